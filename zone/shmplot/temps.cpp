// A zone's time across the panel: to scale, but for the stretches where
// stores come too close to tell apart (rounds of no pause, many in a
// fraction of a millisecond). Each such stretch is magnified, a row a
// step, so that every store that wiped increments keeps its own mark; the
// axis breaks around it and says how long it lasted.
#include "shmplot.h"

#include <algorithm>
#include <initializer_list>

static constexpr double SEUIL = 34; // closer marks of one lane would touch
static constexpr double BORD = 12;  // inside a stretch, before its first row and after its last
static constexpr double PAS = 18;   // a row's width in a stretch, at most
static constexpr double PAS_MIN = 2;
static constexpr double PAS_LISIBLE = 14; // two rows of it hold a "-1" and its tick
static constexpr double PART = 0.5; // of the panel's width for all the stretches, as a rule,
static constexpr double PART_MAX = 0.8; // and at most, for rows that need it to stay apart

long long pas_rond(double brut)
{
    for (long long p = 1;; p *= 10)
        for (long long m : {1, 2, 5})
            if (static_cast<double>(p * m) >= brut)
                return p * m;
}

long long plancher(long long a, long long b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

static double largeur_loupe(const loupe *l, double pas)
{
    return 2 * BORD + pas * static_cast<double>(l->fin - l->debut);
}

// The stretches where, at pente units a microsecond, two stores of one
// writer that wiped increments would lie closer than SEUIL: runs of rows
// each closer than that to the one before.
static int trouver_loupes(const traces *t, const zone_trace *z, double pente, loupe *loupes)
{
    int n = 0;
    int fin = z->premiere + z->nb;
    for (int i = z->premiere; i < fin && n < MAX_LOUPES;) {
        int j = i;
        while (j + 1 < fin &&
               static_cast<double>(t->lignes[j + 1].e.micro - t->lignes[j].e.micro) * pente < SEUIL)
            j++;
        long long dernier[MAX_ECRIVAINS]; // the writer's last such store, or -1
        std::fill(dernier, dernier + MAX_ECRIVAINS, -1LL);
        bool serre = false;
        for (int k = i; k <= j && !serre; k++) {
            const evenement_trace *e = &t->lignes[k].e;
            if (e->type != TRACE_ECRITURE || e->perdu == 0)
                continue;
            long long *d = &dernier[e->ecrivain - 1];
            serre = *d >= 0 && static_cast<double>(e->micro - *d) * pente < SEUIL;
            *d = e->micro;
        }
        if (serre)
            loupes[n++] = {i, j, t->lignes[i].e.micro, t->lignes[j].e.micro, 0, 0};
        i = j + 1;
    }
    return n;
}

// Places the stretches and the scale of the rest: found again at the
// smaller scale the stretches leave, until none more appears.
echelle echelle_temps(const traces *t, const zone_trace *z, double gauche, double droite, long long t0,
                      long long t1)
{
    echelle ech = {gauche, droite, t0, t1, t->lignes, 0, {}, 0, PAS};
    double largeur = droite - gauche;
    ech.pente = largeur / static_cast<double>(std::max(1LL, t1 - t0));
    for (int essai = 0; essai < 4; essai++) {
        loupe loupes[MAX_LOUPES];
        int n = trouver_loupes(t, z, ech.pente, loupes);
        if (n == 0 || (n == ech.nb_loupes && loupes[n - 1].fin == ech.loupes[n - 1].fin))
            break;
        double lignes = 0;
        long long duree = 0;
        for (int i = 0; i < n; i++) {
            lignes += static_cast<double>(loupes[i].fin - loupes[i].debut);
            duree += loupes[i].t1 - loupes[i].t0;
        }
        // Half the panel, or more where a step would be too narrow for a
        // writer's two stores a read apart to keep their marks apart. Too
        // many rows to give each a step: the scale stays as it was.
        double place = std::max(largeur * PART, std::min(largeur * PART_MAX, 2 * BORD * n + PAS_LISIBLE * lignes));
        double pas = std::min(PAS, (place - 2 * BORD * n) / std::max(1.0, lignes));
        if (pas < PAS_MIN)
            break;
        double prises = 0;
        for (int i = 0; i < n; i++)
            prises += largeur_loupe(&loupes[i], pas);
        ech.nb_loupes = n;
        ech.pas = pas;
        std::copy(loupes, loupes + n, ech.loupes);
        ech.pente = (largeur - prises) / static_cast<double>(std::max(1LL, t1 - t0 - duree));
    }
    double x = gauche;
    long long avant = t0;
    for (int i = 0; i < ech.nb_loupes; i++) {
        loupe *l = &ech.loupes[i];
        l->x0 = x + static_cast<double>(l->t0 - avant) * ech.pente;
        l->x1 = l->x0 + largeur_loupe(l, ech.pas);
        x = l->x1;
        avant = l->t1;
    }
    return ech;
}

double echelle_x(const echelle *ech, long long micro)
{
    double x = ech->gauche;
    long long avant = ech->t0;
    for (int i = 0; i < ech->nb_loupes; i++) {
        const loupe *l = &ech->loupes[i];
        if (micro < l->t0)
            break;
        if (micro <= l->t1) {
            // The first row at micro or after it, and the one before.
            int k = l->debut;
            while (ech->lignes[k].e.micro < micro)
                k++;
            double xk = l->x0 + BORD + ech->pas * static_cast<double>(k - l->debut);
            if (k == l->debut || ech->lignes[k].e.micro == micro)
                return xk;
            long long ta = ech->lignes[k - 1].e.micro;
            return xk - ech->pas * static_cast<double>(ech->lignes[k].e.micro - micro) /
                            static_cast<double>(ech->lignes[k].e.micro - ta);
        }
        x = l->x1;
        avant = l->t1;
    }
    return x + static_cast<double>(micro - avant) * ech->pente;
}

// Whether a tick at x would touch a stretch or the length written under
// it (about 80 units wide, whatever the stretch's own width).
static bool pres_loupe(const echelle *ech, double x)
{
    for (int i = 0; i < ech->nb_loupes; i++) {
        const loupe *l = &ech->loupes[i];
        double milieu = (l->x0 + l->x1) / 2;
        if ((x > l->x0 - 30 && x < l->x1 + 30) || (x > milieu - 90 && x < milieu + 90))
            return true;
    }
    return false;
}

void fonds_loupes(const echelle *ech, double haut, double bas, std::FILE *sortie)
{
    for (int i = 0; i < ech->nb_loupes; i++)
        std::fprintf(sortie, "<rect class=\"loupe\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
                     ech->loupes[i].x0, haut, ech->loupes[i].x1 - ech->loupes[i].x0, bas - haut);
}

// How long a stretch lasted, in the unit that reads best.
static void duree(long long micro, std::FILE *sortie)
{
    if (micro < 1000)
        std::fprintf(sortie, "%lld \xc2\xb5s", micro);
    else if (micro < 1000000)
        std::fprintf(sortie, "%.1f ms", static_cast<double>(micro) / 1000);
    else
        std::fprintf(sortie, "%.1f s", static_cast<double>(micro) / 1000000);
}

void axe_temps(const echelle *ech, double haut, double bas, std::FILE *sortie)
{
    long long pas = pas_rond(120 / std::max(1e-9, ech->pente));
    int decimales = 0;
    for (long long p = 1000000; p > pas && decimales < 6; p /= 10)
        decimales++;
    std::fprintf(sortie, "<path d=\"M%.1f %.1fH%.1f\" stroke=\"#000\"/>\n", ech->gauche, bas,
                 ech->droite);
    for (long long t = plancher(ech->t0 + pas - 1, pas) * pas; t <= ech->t1; t += pas) {
        double x = echelle_x(ech, t);
        if (pres_loupe(ech, x))
            continue;
        std::fprintf(sortie,
                     "<path d=\"M%.1f %.1fV%.1f\" class=\"grille\"/><path d=\"M%.1f %.1fv5\" "
                     "stroke=\"#000\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.*f</text>\n",
                     x, haut, bas, x, bas, x, bas + 22, decimales, static_cast<double>(t) / 1e6);
    }
    for (int i = 0; i < ech->nb_loupes; i++) {
        const loupe *l = &ech->loupes[i];
        for (double x : {l->x0, l->x1})
            std::fprintf(sortie, "<path d=\"M%.1f %.1fl4 -8M%.1f %.1fl4 -8\" class=\"coupure\"/>\n", x - 5,
                         bas + 4, x + 1, bas + 4);
        std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (l->x0 + l->x1) / 2,
                     bas + 22);
        duree(l->t1 - l->t0, sortie);
        std::fputs("</text>\n", sortie);
    }
    std::fprintf(sortie, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">seconds</text>\n", ech->droite,
                 bas + 44);
}
