// One zone: its summary line as the title, the counter against the line
// it would have followed had nothing been lost, the writers' lanes under
// it, and the time axis in seconds.
#include "shmplot.h"

#include <algorithm>
#include <initializer_list>

// Draws one zone's panel as SVG inside the box it is given. dessiner_zone splits the height into
// title, counter curve, lanes and time axis, and builds two scales: echelle turns microseconds
// into x, echelle_y turns increments over START into y. The axes, the curves and the lanes share
// the time scale, so a store stands at the same x in each. The rows must already be sorted and the
// zone's figures computed by ranger_traces. Grids are written before curves, because later SVG
// elements cover earlier ones.
static constexpr double TITRE = 36;   // the title's band
static constexpr double AXE = 34;     // the time axis' band
static constexpr double ECART = 10;   // between the counter and the lanes
static constexpr double GAUCHE = 74;  // room for the lanes' names
static constexpr double DROITE = 30; // room for a last "-N"

// 1, 2, 5, 10, 20, ...: the first at least brut.
static long long pas_rond(double brut)
{
    // The steps grow without gaps, so the first that reaches brut is the smallest: 340 gives 500,
    // and anything up to 1 gives 1.
    for (long long p = 1;; p *= 10)
        for (long long m : {1, 2, 5})
            if (static_cast<double>(p * m) >= brut)
                return p * m;
}

static long long plancher(long long a, long long b)
{
    // Division in C++ truncates toward zero, so an inexact quotient of mixed signs is lowered by
    // one: -7 / 5 gives -1, then -2.
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

double echelle_x(const echelle *ech, long long micro)
{
    // Needs t1 above t0; the margin added in dessiner_zone ensures it even for a zone with a
    // single row.
    return ech->gauche + (ech->droite - ech->gauche) * static_cast<double>(micro - ech->t0) /
                             static_cast<double>(ech->t1 - ech->t0);
}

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

static void axe_temps(const echelle *ech, double haut, double bas, std::FILE *sortie)
{
    // The time covered by 90 units, rounded up, so that labels stand at least that far apart. For
    // 102000 microseconds over 680 units it is 13500, which gives a step of 20000.
    long long pas = pas_rond(static_cast<double>(ech->t1 - ech->t0) /
                             std::max(1.0, (ech->droite - ech->gauche) / 90));
    int decimales = 0;
    // Just enough digits to tell two marks apart: a step of 20000 microseconds takes 2, as in
    // 0.02.
    for (long long p = 1000000; p > pas && decimales < 6; p /= 10)
        decimales++;
    std::fprintf(sortie, "<path d=\"M%.1f %.1fH%.1f\" stroke=\"#000\"/>\n", ech->gauche, bas,
                 ech->droite);
    // Adding pas - 1 before the floor rounds up to the first multiple inside the axis: 1234 with a
    // step of 500 starts at 1500.
    for (long long t = plancher(ech->t0 + pas - 1, pas) * pas; t <= ech->t1; t += pas) {
        double x = echelle_x(ech, t);
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fV%.1f\" class=\"grille\"/><path d=\"M%.1f %.1fv5\" "
                     "stroke=\"#000\"/><text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" "
                     "text-anchor=\"middle\">%.*f</text>\n",
                     x, haut, bas, x, bas, x, bas + 18, decimales, static_cast<double>(t) / 1e6);
    }
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\" text-anchor=\"end\">seconds</text>\n",
                 ech->droite, bas + 32);
}

static void axe_compteur(const zone_trace *z, const echelle *ech, const echelle_y *e, std::FILE *sortie)
{
    long long pas = pas_rond(static_cast<double>(e->max - e->min) / std::max(1.0, (e->bas - e->haut) / 24));
    // Marks are round in the counter's own values, not in increments: START 103 with a step of 5
    // begins at 105, drawn 2 increments up.
    long long premier = plancher(z->depart + e->min + pas - 1, pas) * pas;
    for (long long v = premier; v <= z->depart + e->max; v += pas) {
        double y = y_de(e, v - z->depart);
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fH%.1f\" class=\"grille\"/><text x=\"%.1f\" y=\"%.1f\" "
                     "font-size=\"12\" text-anchor=\"end\">%lld</text>\n",
                     ech->gauche, y, ech->droite, ech->gauche - 6, y + 4, v);
    }
    std::fprintf(sortie,
                 "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000\"/>\n"
                 "<text transform=\"translate(%.1f %.1f) rotate(-90)\" font-size=\"12\" "
                 "text-anchor=\"middle\">counter</text>\n",
                 ech->gauche, e->haut, ech->droite - ech->gauche, e->bas - e->haut,
                 ech->gauche - 50, (e->haut + e->bas) / 2);
}

// The counter's steps: one up per store for the line had nothing been
// lost, else the values stored; backward ("V y H x") for the far side of
// the lost area.
static void marches(const traces *t, const zone_trace *z, const echelle *ech, const echelle_y *e,
                    bool ideal, bool arriere, std::FILE *sortie)
{
    long long n = 0;
    int fin = z->premiere + z->nb;
    for (int k = 0; k < z->nb; k++) {
        const evenement_trace *ev = &t->lignes[arriere ? fin - 1 - k : z->premiere + k].e;
        if (ev->type != TRACE_ECRITURE)
            continue;
        // The ideal line ignores the value stored and counts stores from the first, so ideal must
        // not be combined with arriere, which walks from the last.
        double y = y_de(e, ideal ? ++n : hausse(z, ev->valeur));
        double x = echelle_x(ech, ev->micro);
        if (arriere)
            std::fprintf(sortie, "V%.1fH%.1f", y, x);
        else
            std::fprintf(sortie, "H%.1fV%.1f", x, y);
    }
}

static void courbes(const traces *t, const zone_trace *z, const echelle *ech, const echelle_y *e,
                    std::FILE *sortie)
{
    double x0 = echelle_x(ech, z->t0);
    double x1 = echelle_x(ech, z->t1);
    double y0 = y_de(e, 0);
    // The grey area runs forward along the ideal steps, then back along the stored values to
    // START. If two stores both write START + 1, the ideal reaches 2 and the curve stays at 1,
    // leaving a band one increment high. It is drawn first so that both lines stay visible over
    // it.
    std::fprintf(sortie, "<path d=\"M%.1f %.1f", x0, y0);
    marches(t, z, ech, e, true, false, sortie);
    std::fprintf(sortie, "H%.1f", x1);
    marches(t, z, ech, e, false, true, sortie);
    std::fprintf(sortie, "V%.1fZ\" fill=\"#d0d0d0\"/>\n", y0);
    std::fprintf(sortie, "<path d=\"M%.1f %.1f", x0, y0);
    marches(t, z, ech, e, true, false, sortie);
    std::fprintf(sortie, "H%.1f\" fill=\"none\" stroke=\"#666\" stroke-width=\"2\" stroke-dasharray=\"8 5\"/>\n",
                 x1);
    std::fprintf(sortie, "<path d=\"M%.1f %.1f", x0, y0);
    marches(t, z, ech, e, false, false, sortie);
    std::fprintf(sortie, "H%.1f\" fill=\"none\" stroke=\"#000\" stroke-width=\"2.5\"/>\n", x1);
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
    // The summary needs no escaping: it holds numbers and fixed words, and its > is legal in XML
    // text. A file name can hold anything, so it goes through ecrire_texte.
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"17\" font-weight=\"bold\">%s</text>\n",
                 x + 10, y + 22, resume);
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\" text-anchor=\"end\">%s, %d writer%s",
                 x + w - DROITE, y + 22, z->genre == TRACE_VERROU ? "locked" : "race, no lock",
                 z->ecrivains, z->ecrivains == 1 ? "" : "s");
    if (t->nb_fichiers > 1) {
        std::fputs(", ", sortie);
        ecrire_texte(z->fichier, sortie);
    }
    std::fputs("</text>\n", sortie);
}

void dessiner_zone(const traces *t, const zone_trace *z, double x, double y, double w, double h,
                   std::FILE *sortie)
{
    // A fiftieth of the duration on each side, at least 2 ms, though the axis does not start
    // before 0.
    long long marge = std::max(2000LL, (z->t1 - z->t0) / 50);
    echelle ech = {x + GAUCHE, x + w - DROITE, std::max(0LL, z->t0 - marge), z->t1 + marge};
    double utile = h - TITRE - AXE - ECART;
    // The lanes share 42 % of the usable height, within limits for each. At h = 406, two writers
    // would get 68 each and are held to 24, so the curve ends at y + 314. With 64 writers, the
    // smallest height disposer allows, 1066, still gives 6.47.
    double couloir = std::clamp(utile * 0.42 / z->ecrivains, 6.0, 24.0);
    double bas_courbe = y + h - AXE - ECART - couloir * z->ecrivains;
    std::fprintf(sortie, "<g class=\"zone\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"none\" stroke=\"#c8c8c8\"/>\n", x + 2, y + 2, w - 4, h - 4);
    titre(t, z, x, y, w, sortie);
    axe_temps(&ech, y + TITRE, y + h - AXE, sortie);
    echelle_y e = echelle_compteur(t, z, y + TITRE, bas_courbe);
    axe_compteur(z, &ech, &e, sortie);
    courbes(t, z, &ech, &e, sortie);
    dessiner_couloirs(t, z, &ech, bas_courbe + ECART, couloir, x, sortie);
    std::fputs("</g>\n", sortie);
}
