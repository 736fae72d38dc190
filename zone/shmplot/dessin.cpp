// The picture: zones in a grid on a 16:9 page, a legend under them. Sizes
// are in the page's own units; a page with many zones grows, text and
// all, so a slide shows it whole and a browser can zoom in.
#include "shmplot.h"

#include <algorithm>
#include <cstring>

// Lays the zones out on the page and writes the whole SVG document. dessiner gets the grid and
// page size from disposer, writes the header, hands each zone its cell through dessiner_zone, then
// adds the legend and closes the root element. The header carries the style classes and the hatch
// pattern that the drawing code refers to by name, so the two must change together. Write errors
// are not looked at here: ecrit_entier checks the stream once dessiner returns.
static constexpr double LARGEUR_MIN = 1600; // the page, 16:9
static constexpr double MARGE = 16;
static constexpr double LEGENDE = 56;
static constexpr double ZONE_LARGEUR_MIN = 760;
static constexpr double CAR = 7.8; // width of a character of the legend's text

struct grille {
    int colonnes;
    int rangees;
    double largeur;
    double hauteur;
};

// The columns that give the smallest page with every zone at least its
// minimum size; fewer columns on a tie, since time runs across.
static grille disposer(const traces *t)
{
    // One height serves every zone, so the one with the most writers sets it. Up to 5 writers the
    // floor of 250 holds; 6 need 170 + 84 = 254.
    int ecrivains = 1;
    for (int i = 0; i < t->nb_zones; i++)
        ecrivains = std::max(ecrivains, t->zones[i].ecrivains);
    double zone_hauteur = std::max(250.0, 170.0 + 14.0 * ecrivains);
    grille g = {1, t->nb_zones, 0, 0};
    for (int c = 1; c <= t->nb_zones; c++) {
        // Rounded up, since the last row may be partly filled. The rows' height is turned into a
        // width at 16:9 to compare like with like: four zones of height 250 need 1934 in one
        // column, 1600 in two and 2312 in three, so two columns win.
        int r = (t->nb_zones + c - 1) / c;
        double w = std::max({LARGEUR_MIN, c * ZONE_LARGEUR_MIN + 2 * MARGE,
                             (r * zone_hauteur + LEGENDE + 2 * MARGE) * 16 / 9});
        // A width of 0 means no candidate yet; the strict comparison is what settles a tie.
        if (g.largeur == 0 || w < g.largeur)
            g = {c, r, w, 0};
    }
    g.hauteur = g.largeur * 9 / 16;
    return g;
}

void ecrire_texte(const char *texte, std::FILE *sortie)
{
    const auto *p = reinterpret_cast<const unsigned char *>(texte);
    while (*p != 0) {
        unsigned char c = *p;
        int suite = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (c >= 0x80) {
            // Bytes 0x80 to 0xC1 start no sequence, have suite 0 and fail at once. The loop also
            // stops on the closing NUL, which is no continuation byte, so p[i] stays inside the
            // string.
            bool entier = suite > 0;
            for (int i = 1; entier && i <= suite; i++)
                entier = (p[i] & 0xC0) == 0x80;
            if (!entier) {
                // Only one byte is skipped, so the next is judged afresh: 0xC3 followed by 'a'
                // gives "?a".
                std::fputc('?', sortie);
                p++;
                continue;
            }
            std::fwrite(p, 1, static_cast<std::size_t>(suite) + 1, sortie);
            p += suite + 1;
            continue;
        }
        if (c == '&')
            std::fputs("&amp;", sortie);
        else if (c == '<')
            std::fputs("&lt;", sortie);
        else if (c == '>')
            std::fputs("&gt;", sortie);
        else if (c == '"')
            std::fputs("&quot;", sortie);
        else if (c < 0x20 || c == 0x7F)
            std::fputc('?', sortie); // not allowed in XML 1.0
        else
            std::fputc(c, sortie);
        p++;
    }
}

// One entry of the legend at x: its sample, then its words.
static double entree(int sorte, const char *mots, double x, double y, std::FILE *sortie)
{
    double milieu = y - 5;
    switch (sorte) {
    case 0:
        std::fprintf(sortie, "<path d=\"M%.1f %.1fH%.1f\" stroke=\"#000\" stroke-width=\"2.5\"/>\n", x,
                     milieu, x + 40);
        break;
    case 1:
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fH%.1f\" stroke=\"#666\" stroke-width=\"2\" "
                     "stroke-dasharray=\"8 5\"/>\n",
                     x, milieu, x + 40);
        break;
    case 2:
        std::fprintf(sortie, "<rect x=\"%.1f\" y=\"%.1f\" width=\"40\" height=\"14\" fill=\"#d0d0d0\"/>\n",
                     x, milieu - 7);
        break;
    case 3:
    case 4:
        std::fprintf(sortie,
                     "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"40\" height=\"16\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"middle\">5</text>\n",
                     sorte == 3 ? "vu" : "deduit", x, milieu - 8, x + 20, milieu + 4);
        break;
    default:
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fV%.1f\" class=\"perte\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" class=\"moins\">-2</text>\n",
                     x + 4, milieu - 9, milieu + 9, x + 8, milieu + 5);
        break;
    }
    // The words go out unescaped, so they must hold no markup character, and strlen counts bytes,
    // so the width is right for ASCII only. "counter" at x = 16 returns 16 + 48 + 54.6 + 28 =
    // 146.6.
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\">%s</text>\n", x + 48, y, mots);
    return x + 48 + CAR * static_cast<double>(std::strlen(mots)) + 28;
}

static void legende(const grille *g, std::FILE *sortie)
{
    // The index of each text picks its sample in entree, so both must keep the same order.
    static constexpr const char *MOTS[] = {
        "counter",
        "had nothing been lost",
        "lost increments",
        "copy held from read to store, with the value read",
        "inferred round (not seen)",
        "store that wiped 2 increments",
    };
    double x = MARGE;
    double y = g->hauteur - MARGE - LEGENDE + 32;
    std::fputs("<g class=\"legend\">\n", sortie);
    for (int i = 0; i < 6; i++) {
        double fin = x + 48 + CAR * static_cast<double>(std::strlen(MOTS[i]));
        // On the narrowest page the last entry ends at 1582.8 against a limit of 1584, so all six
        // just share one line. The band has room for a second line, not for a third.
        if (i > 0 && fin > g->largeur - MARGE) {
            x = MARGE;
            y += 24;
        }
        x = entree(i, MOTS[i], x, y, sortie);
    }
    std::fputs("</g>\n", sortie);
}

// Styles by class, so that the many bars stay short; the hatching tells
// an inferred round from a seen one without colour.
static constexpr const char ENTETE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" "
    "height=\"%.0f\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
    "<title>%d zone%s drawn by shmplot</title>\n"
    "<defs>\n"
    "<pattern id=\"hachures\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fff\"/>"
    "<path d=\"M0 0V6\" stroke=\"#707070\" stroke-width=\"2.5\"/></pattern>\n"
    "<style>\n"
    ".vu{fill:#bdbdbd;stroke:#000;stroke-width:0.8}\n"
    ".deduit{fill:url(#hachures);stroke:#000;stroke-width:0.8;stroke-dasharray:3 2}\n"
    ".ouvert{fill:#fff;stroke:#000;stroke-width:0.8;stroke-dasharray:1 2}\n"
    ".perte{stroke:#000;stroke-width:2.5}\n"
    ".moins{font-size:12px;font-weight:bold;stroke:#fff;stroke-width:3px;paint-order:stroke}\n"
    ".grille{stroke:#e4e4e4;stroke-width:1}\n"
    ".lu{text-anchor:middle}\n"
    "</style>\n"
    "</defs>\n"
    "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n";

void dessiner(const traces *t, std::FILE *sortie)
{
    grille g = disposer(t);
    std::fprintf(sortie, ENTETE, g.largeur, g.hauteur, g.largeur, g.hauteur, t->nb_zones,
                 t->nb_zones == 1 ? "" : "s");
    // The cells stretch to fill the page: four zones on 1600 by 900 get 784 by 406 each, and zone
    // 3 starts at x = 800, y = 422.
    double w = (g.largeur - 2 * MARGE) / g.colonnes;
    double h = (g.hauteur - 2 * MARGE - LEGENDE) / g.rangees;
    for (int i = 0; i < t->nb_zones; i++) {
        int rangee = i / g.colonnes;
        double x = MARGE + static_cast<double>(i - rangee * g.colonnes) * w;
        double y = MARGE + static_cast<double>(rangee) * h;
        dessiner_zone(t, &t->zones[i], x, y, w, h, sortie);
    }
    legende(&g, sortie);
    std::fputs("</svg>\n", sortie);
}
