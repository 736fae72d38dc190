// One zone: its summary line as the title, the counter against the line
// it would have followed had nothing been lost, the writers' lanes under
// it, and the time axis in seconds.
#include "shmplot.h"

#include <algorithm>

static constexpr double TITRE = 40;   // the title's band
static constexpr double AXE = 52;     // the time axis' band
static constexpr double ECART = 10;   // between the counter and the lanes
static constexpr double GAUCHE = 150; // room for the lanes' names
static constexpr double DROITE = 44;  // room for a last "-N"

// Stored values as increments over START, in the counter's wrapping sum.
static long long hausse(const zone_trace *z, std::int32_t valeur)
{
    // Subtracting unsigned keeps the step right across the wrap: with START 2147483647, a stored
    // -2147483648 is 1 increment, not a fall.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(valeur) -
                                     static_cast<std::uint32_t>(z->depart));
}

struct echelle_y {
    double haut, bas;
    long long min, max; // increments over START
};

static double y_de(const echelle_y *e, long long v)
{
    // SVG's y grows downward, so bas is the larger number and min lands on it. echelle_compteur
    // keeps max at least 1 and min at most 0, so the divisor is not zero.
    return e->bas - (e->bas - e->haut) * static_cast<double>(v - e->min) /
                        static_cast<double>(e->max - e->min);
}

static void axe_compteur(const zone_trace *z, const echelle *ech, const echelle_y *e, std::FILE *sortie)
{
    long long pas = pas_rond(static_cast<double>(e->max - e->min) / std::max(1.0, (e->bas - e->haut) / 30));
    long long premier = plancher(z->depart + e->min + pas - 1, pas) * pas;
    for (long long v = premier; v <= z->depart + e->max; v += pas) {
        double y = y_de(e, v - z->depart);
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fH%.1f\" class=\"grille\"/><text x=\"%.1f\" y=\"%.1f\" "
                     "text-anchor=\"end\">%lld</text>\n",
                     ech->gauche, y, ech->droite, ech->gauche - 6, y + 7, v);
    }
    std::fprintf(sortie,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000\"/>\n"
                 "<text transform=\"translate(%.1f %.1f) rotate(-90)\" "
                 "text-anchor=\"middle\">counter</text>\n",
                 ech->gauche, e->haut, ech->droite - ech->gauche, e->bas - e->haut,
                 ech->gauche - 90, (e->haut + e->bas) / 2);
}

// A path's pen: across in relative moves from where it is, short numbers
// taken from rounded places so that no error adds up; up and down to the
// value's own height.
struct plume {
    double x, y;
};

static double arrondi(double v)
{
    return static_cast<double>(static_cast<long long>(v * 10 + (v < 0 ? -0.5 : 0.5))) / 10;
}

static void vers_h(plume *p, double x, std::FILE *sortie)
{
    x = arrondi(x);
    std::fprintf(sortie, "h%.1f", x - p->x);
    p->x = x;
}

static void vers_v(plume *p, double y, std::FILE *sortie)
{
    p->y = arrondi(y);
    std::fprintf(sortie, "V%.1f", p->y);
}

static void partir(plume *p, double x, double y, std::FILE *sortie)
{
    p->x = arrondi(x);
    p->y = arrondi(y);
    std::fprintf(sortie, "<path d=\"M%.1f %.1f", p->x, p->y);
}

// The counter's steps: one up per store for the line had nothing been
// lost, else the values stored; backward (up or down, then back in time)
// for the far side of the lost area.
static void marches(const traces *t, const zone_trace *z, const echelle *ech, const echelle_y *e,
                    bool ideal, bool arriere, plume *p, std::FILE *sortie)
{
    long long n = 0;
    int fin = z->premiere + z->nb;
    for (int k = 0; k < z->nb; k++) {
        const evenement_trace *ev = &t->lignes[arriere ? fin - 1 - k : z->premiere + k].e;
        if (ev->type != TRACE_ECRITURE)
            continue;
        double y = y_de(e, ideal ? ++n : hausse(z, ev->valeur));
        double x = echelle_x(ech, ev->micro);
        if (arriere) {
            vers_v(p, y, sortie);
            vers_h(p, x, sortie);
        } else {
            vers_h(p, x, sortie);
            vers_v(p, y, sortie);
        }
    }
}

static void courbes(const traces *t, const zone_trace *z, const echelle *ech, const echelle_y *e,
                    std::FILE *sortie)
{
    double x0 = echelle_x(ech, z->t0);
    double x1 = echelle_x(ech, z->t1);
    double y0 = y_de(e, 0);
    plume p = {};
    partir(&p, x0, y0, sortie);
    marches(t, z, ech, e, true, false, &p, sortie);
    vers_h(&p, x1, sortie);
    marches(t, z, ech, e, false, true, &p, sortie);
    std::fprintf(sortie, "V%.1fZ\" fill=\"#d0d0d0\"/>\n", arrondi(y0));
    partir(&p, x0, y0, sortie);
    marches(t, z, ech, e, true, false, &p, sortie);
    vers_h(&p, x1, sortie);
    std::fputs("\" class=\"ideal\"/>\n", sortie);
    partir(&p, x0, y0, sortie);
    marches(t, z, ech, e, false, false, &p, sortie);
    vers_h(&p, x1, sortie);
    std::fputs("\" fill=\"none\" stroke=\"#000\" stroke-width=\"2.5\"/>\n", sortie);
}

static echelle_y echelle_compteur(const traces *t, const zone_trace *z, double haut, double bas)
{
    // The ideal line climbs to the number of stores, and the curve starts at 0, so both are in
    // range before any row is looked at. A value below START pulls min under zero.
    echelle_y e = {haut, bas, 0, std::max(1LL, z->ecritures)};
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        long long v = hausse(z, t->lignes[i].e.valeur);
        e.min = std::min(e.min, v);
        e.max = std::max(e.max, v);
    }
    return e;
}

static void titre(const traces *t, const zone_trace *z, double x, double y, double w, std::FILE *sortie)
{
    char resume[160];
    resume_zone(z, resume, sizeof resume);
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"22\" font-weight=\"bold\">%s</text>\n",
                 x + 10, y + 28, resume);
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s, %d writer%s",
                 x + w - DROITE, y + 28, z->genre == TRACE_VERROU ? "locked" : "race, no lock",
                 z->ecrivains, z->ecrivains == 1 ? "" : "s");
    if (t->nb_fichiers > 1) {
        std::fputs(", ", sortie);
        ecrire_texte(z->fichier, sortie);
    }
    std::fputs("</text>\n", sortie);
}

bool dessiner_zone(const traces *t, const zone_trace *z, double x, double y, double w, double h,
                   bool bulles, std::FILE *sortie)
{
    long long marge = std::max(2000LL, (z->t1 - z->t0) / 50);
    echelle ech = echelle_temps(t, z, x + GAUCHE, x + w - DROITE, std::max(0LL, z->t0 - marge),
                                z->t1 + marge);
    double utile = h - TITRE - AXE - ECART;
    double couloir = std::clamp(utile * 0.42 / z->ecrivains, 6.0, 30.0);
    double bas_courbe = y + h - AXE - ECART - couloir * z->ecrivains;
    std::fprintf(sortie, "<g class=\"zone\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"none\" stroke=\"#c8c8c8\"/>\n", x + 2, y + 2, w - 4, h - 4);
    fonds_loupes(&ech, y + TITRE, y + h - AXE, sortie);
    titre(t, z, x, y, w, sortie);
    axe_temps(&ech, y + TITRE, y + h - AXE, sortie);
    echelle_y e = echelle_compteur(t, z, y + TITRE, bas_courbe);
    axe_compteur(z, &ech, &e, sortie);
    courbes(t, z, &ech, &e, sortie);
    dessiner_couloirs(t, z, &ech, bas_courbe + ECART, couloir, x, bulles, sortie);
    std::fputs("</g>\n", sortie);
    return ech.nb_loupes > 0;
}
