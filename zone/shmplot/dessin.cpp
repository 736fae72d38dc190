// The picture: zones in a grid on a 16:9 page, a legend under them. Sizes
// are in the page's own units; a page with many zones grows, text and
// all, so a slide shows it whole and a browser can zoom in.
#include "shmplot.h"

#include <algorithm>
#include <cstring>

static constexpr double LARGEUR_MIN = 1600; // the page, 16:9
static constexpr double MARGE = 16;
static constexpr double LEGENDE = 80; // two rows
static constexpr double ZONE_LARGEUR_MIN = 900;
static constexpr double CAR = 11.2; // width of a character of the legend's text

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
    int ecrivains = 1;
    for (int i = 0; i < t->nb_zones; i++)
        ecrivains = std::max(ecrivains, t->zones[i].ecrivains);
    double zone_hauteur = std::max(250.0, 170.0 + 14.0 * ecrivains);
    grille g = {1, t->nb_zones, 0, 0};
    for (int c = 1; c <= t->nb_zones; c++) {
        int r = (t->nb_zones + c - 1) / c;
        double w = std::max({LARGEUR_MIN, c * ZONE_LARGEUR_MIN + 2 * MARGE,
                             (r * zone_hauteur + LEGENDE + 2 * MARGE) * 16 / 9});
        if (g.largeur == 0 || w < g.largeur)
            g = {c, r, w, 0};
    }
    g.largeur = 16 * static_cast<double>(static_cast<long long>((g.largeur + 15) / 16)); // 16:9 exactly
    g.hauteur = g.largeur * 9 / 16;
    return g;
}

// One entry of the legend at x: its sample, then its words.
static double entree(int sorte, const char *mots, double x, double y, std::FILE *sortie)
{
    double milieu = y - 7;
    switch (sorte) {
    case 0:
    case 1:
        std::fprintf(sortie, "<path d=\"M%.1f %.1fh40\" class=\"%s\"/>\n", x, milieu,
                     sorte == 0 ? "compteur" : "ideal");
        break;
    case 2:
        std::fprintf(sortie, "<rect x=\"%.1f\" y=\"%.1f\" width=\"40\" height=\"16\" fill=\"#d0d0d0\"/>\n",
                     x, milieu - 8);
        break;
    case 3:
    case 4:
    case 5:
        std::fprintf(sortie,
                     "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"40\" height=\"22\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">5</text>\n",
                     sorte == 3 ? "vu" : sorte == 4 ? "deduit" : "ouvert", x, milieu - 11, x + 20, milieu + 7);
        break;
    case 6:
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fv22\" class=\"perte\"/>"
                     "<text x=\"%.1f\" y=\"%.1f\" class=\"moins\">-2</text>\n",
                     x + 4, milieu - 11, x + 8, milieu + 7);
        break;
    default:
        std::fprintf(sortie,
                     "<rect class=\"loupe\" x=\"%.1f\" y=\"%.1f\" width=\"40\" height=\"22\"/>"
                     "<path d=\"M%.1f %.1fl4 -8M%.1f %.1fl4 -8\" class=\"coupure\"/>\n",
                     x, milieu - 11, x - 5, milieu + 15, x + 1, milieu + 15);
        break;
    }
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 48, y, mots);
    return x + 48 + CAR * static_cast<double>(std::strlen(mots)) + 28;
}

static constexpr const char *MOTS[] = {
    "counter",
    "had nothing been lost",
    "lost increments",
    "copy held from read to store, value read",
    "inferred round (not seen)",
    "read, never stored",
    "store that wiped 2 increments (+N: brought N back)",
    "too quick to scale: a row a step, its length under it",
};
static constexpr int ENTREES = sizeof MOTS / sizeof MOTS[0];

// The entries, in rows across the page: the last one only when some zone
// has a magnified stretch.
static void legende(const grille *g, bool loupes, std::FILE *sortie)
{
    double x = MARGE;
    double y = g->hauteur - MARGE - LEGENDE + 30;
    std::fputs("<g class=\"legend\">\n", sortie);
    for (int i = 0; i < (loupes ? ENTREES : ENTREES - 1); i++) {
        double fin = x + 48 + CAR * static_cast<double>(std::strlen(MOTS[i]));
        if (i > 0 && fin > g->largeur - MARGE) {
            x = MARGE;
            y += 32;
        }
        x = entree(i, MOTS[i], x, y, sortie);
    }
    std::fputs("</g>\n", sortie);
}

// Styles by class, so that the many bars stay short; the hatching tells
// an inferred round from a seen one without colour.
static constexpr const char DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// No width nor height: the picture takes the width it is given, a slide's
// or a window's, and keeps its shape.
static constexpr const char ENTETE[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"20\">\n"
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
    ".moins{font-weight:bold;stroke:#fff;stroke-width:4px;paint-order:stroke}\n"
    ".grille{stroke:#e4e4e4;stroke-width:1}\n"
    ".lu{text-anchor:middle}\n"
    ".compteur{fill:none;stroke:#000;stroke-width:2.5}\n"
    ".ideal{fill:none;stroke:#666;stroke-width:2;stroke-dasharray:8 5}\n"
    ".loupe{fill:#f0f0f0;stroke:#888;stroke-dasharray:2 3}\n"
    ".coupure{stroke:#000;stroke-width:2}\n"
    "</style>\n"
    "</defs>\n"
    "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n";

void dessiner(const traces *t, bool dans_page, std::FILE *sortie)
{
    grille g = disposer(t);
    if (!dans_page)
        std::fputs(DECLARATION, sortie);
    std::fprintf(sortie, ENTETE, g.largeur, g.hauteur, t->nb_zones,
                 t->nb_zones == 1 ? "" : "s");
    double w = (g.largeur - 2 * MARGE) / g.colonnes;
    double h = (g.hauteur - 2 * MARGE - LEGENDE) / g.rangees;
    bool loupes = false;
    for (int i = 0; i < t->nb_zones; i++) {
        int rangee = i / g.colonnes;
        double x = MARGE + static_cast<double>(i - rangee * g.colonnes) * w;
        double y = MARGE + static_cast<double>(rangee) * h;
        loupes = dessiner_zone(t, &t->zones[i], x, y, w, h, !dans_page, sortie) || loupes;
    }
    legende(&g, loupes, sortie);
    std::fputs("</svg>\n", sortie);
}
