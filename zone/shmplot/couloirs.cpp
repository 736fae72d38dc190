// The writers' lanes: a bar for each copy held from its read to its
// store, labelled with the value read; "-N" where the store wiped N
// increments, each store its own (the time scale magnifies the stretches
// where they would touch); hatched when the round was inferred, not seen.
#include "shmplot.h"

#include <algorithm>
#include <initializer_list>

struct couloir {
    double haut;
    double hauteur;
    int ouverte;  // the row of the copy read and not yet stored, or -1
    double libre; // where the last mark's words end: a value is written right of it
};

static double taille_texte(const couloir *c)
{
    return std::min(20.0, c->hauteur - 4);
}

static void marquer(const couloir *c, double x, int perdu, std::FILE *sortie)
{
    std::fprintf(sortie, "<path d=\"M%.1f %.1fv%.1f\" class=\"perte\"/><text x=\"%.1f\" y=\"%.1f\" "
                         "font-size=\"%.0f\" class=\"moins\">%+d</text>\n",
                 x, c->haut, c->hauteur, x + 3, c->haut + c->hauteur / 2 + taille_texte(c) * 0.36,
                 taille_texte(c), -perdu);
}

// The bar's tooltip: its times and values.
static void bulle(const evenement_trace *e, const evenement_trace *lu, const evenement_trace *ecrit,
                  bool deduit, std::FILE *sortie)
{
    std::fprintf(sortie, "W%d", e->ecrivain);
    if (lu != nullptr)
        std::fprintf(sortie, " read %d at %.6f s", lu->valeur, static_cast<double>(lu->micro) / 1e6);
    if (ecrit == nullptr)
        std::fputs(", never stored", sortie);
    else
        std::fprintf(sortie, "%s stored %d at %.6f s over %d: wiped %d", lu != nullptr ? "," : "",
                     ecrit->valeur, static_cast<double>(ecrit->micro) / 1e6, ecrit->dessous, ecrit->perdu);
    std::fprintf(sortie, "%s</title></rect>\n", deduit ? " (inferred)" : "");
}

// What one walk over the copies draws: each bar whole, its tooltip and
// its value; or, for a page, where the replay tells each row, the bars of
// one kind as one path, then the values.
enum trait : unsigned char { TRAIT_VU, TRAIT_DEDUIT, TRAIT_OUVERT, TRAIT_TOUT, TRAIT_VALEURS };
static constexpr const char *CLASSES[] = {"vu", "deduit", "ouvert"};

// A copy: its read (null when the trace holds only the store), its store
// (null when it was never stored); e is the first of the two. True when
// it is of the kind drawn (sortie null: only said).
static bool barre(const evenement_trace *e, const evenement_trace *lu, const evenement_trace *ecrit,
                  const echelle *ech, couloir *c, long long fin, trait quoi, std::FILE *sortie)
{
    double x0 = echelle_x(ech, e->micro);
    double x1 = echelle_x(ech, ecrit != nullptr ? ecrit->micro : fin);
    double largeur = std::max(1.5, x1 - x0);
    bool deduit = (lu != nullptr && lu->maniere == TRACE_DEDUIT) ||
                  (ecrit != nullptr && ecrit->maniere == TRACE_DEDUIT);
    trait sorte = ecrit == nullptr ? TRAIT_OUVERT : deduit ? TRAIT_DEDUIT : TRAIT_VU;
    if (quoi < TRAIT_TOUT) {
        if (quoi == sorte && sortie != nullptr)
            std::fprintf(sortie, "M%.1f %.1fh%.1fv%.1fh%.1fz", std::min(x0, x1 - 1.5), c->haut + 2, largeur,
                         c->hauteur - 4, -largeur);
        return quoi == sorte;
    }
    if (quoi == TRAIT_TOUT) {
        std::fprintf(sortie, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>",
                     CLASSES[sorte], std::min(x0, x1 - 1.5), c->haut + 2, largeur, c->hauteur - 4);
        bulle(e, lu, ecrit, deduit, sortie);
    }
    double taille = taille_texte(c);
    int chiffres = std::snprintf(nullptr, 0, "%d", lu != nullptr ? lu->valeur : 0);
    // The value in what the bar leaves clear of the mark before it, which
    // runs right of its tick.
    double debut = std::max(x0, c->libre);
    if (lu != nullptr && taille >= 7 && x1 - debut >= chiffres * taille * 0.65 + 4)
        std::fprintf(sortie, "<text class=\"lu\" x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\">%d</text>\n",
                     (debut + x1) / 2, c->haut + c->hauteur / 2 + taille * 0.36, taille, lu->valeur);
    // A bold sign and digits, a little wider than the value's, and a gap so
    // that "+1" then "9" never reads as "+19".
    if (ecrit != nullptr && ecrit->perdu != 0)
        c->libre = x1 + 3 + taille * (0.8 * std::snprintf(nullptr, 0, "%+d", -ecrit->perdu) + 0.4);
    return true;
}

// The lane's name, ending well left of the lanes, where no bar or mark
// reaches; its pid when there is room for it.
static void nommer(const zone_trace *z, int w, const couloir *c, double x, double gauche, std::FILE *sortie)
{
    double taille = std::min(20.0, c->hauteur - 2);
    std::fprintf(sortie,
                 "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\"><tspan font-weight=\"bold\">W%d</tspan>",
                 x + 10, c->haut + c->hauteur / 2 + taille * 0.36, taille, w);
    int chiffres = std::snprintf(nullptr, 0, "W%d %d", w, static_cast<int>(z->pids[w - 1]));
    if (c->hauteur >= 12 && z->pids[w - 1] != 0 && x + 10 + chiffres * taille * 0.64 < gauche - 16)
        std::fprintf(sortie, " %d", static_cast<int>(z->pids[w - 1]));
    std::fputs("</text>\n", sortie);
}

// Each copy of the zone, lane by lane in time order; how many were of the
// kind drawn.
static int parcourir(const traces *t, const zone_trace *z, const echelle *ech, couloir *couloirs, trait quoi,
                     std::FILE *sortie)
{
    int n = 0;
    for (int w = 0; w < z->ecrivains; w++) {
        couloirs[w].ouverte = -1;
        couloirs[w].libre = 0;
    }
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        const evenement_trace *e = &t->lignes[i].e;
        couloir *c = &couloirs[e->ecrivain - 1];
        const evenement_trace *lu = c->ouverte >= 0 ? &t->lignes[c->ouverte].e : nullptr;
        if (e->type == TRACE_ECRITURE) {
            n += barre(lu != nullptr ? lu : e, lu, e, ech, c, 0, quoi, sortie) ? 1 : 0;
            c->ouverte = -1;
        } else {
            // Two reads in a row: the first copy was never stored.
            if (lu != nullptr)
                n += barre(lu, lu, nullptr, ech, c, e->micro, quoi, sortie) ? 1 : 0;
            c->ouverte = i;
        }
    }
    for (int w = 0; w < z->ecrivains; w++) {
        couloir *c = &couloirs[w];
        if (c->ouverte >= 0)
            n += barre(&t->lignes[c->ouverte].e, &t->lignes[c->ouverte].e, nullptr, ech, c, z->t1, quoi, sortie)
                     ? 1
                     : 0;
    }
    return n;
}

void dessiner_couloirs(const traces *t, const zone_trace *z, const echelle *ech, double haut,
                       double hauteur, double x_zone, bool bulles, std::FILE *sortie)
{
    couloir couloirs[MAX_ECRIVAINS];
    for (int w = 0; w < z->ecrivains; w++) {
        couloir *c = &couloirs[w];
        *c = {haut + w * hauteur, hauteur, -1, 0};
        nommer(z, w + 1, c, x_zone, ech->gauche, sortie);
        std::fprintf(sortie, "<path d=\"M%.1f %.1fH%.1f\" class=\"grille\"/>\n", ech->gauche,
                     c->haut + hauteur, ech->droite);
    }
    if (bulles) {
        parcourir(t, z, ech, couloirs, TRAIT_TOUT, sortie);
    } else {
        for (trait k : {TRAIT_VU, TRAIT_DEDUIT, TRAIT_OUVERT}) {
            if (parcourir(t, z, ech, couloirs, k, nullptr) == 0)
                continue;
            std::fprintf(sortie, "<path class=\"%s\" d=\"", CLASSES[k]);
            parcourir(t, z, ech, couloirs, k, sortie);
            std::fputs("\"/>\n", sortie);
        }
        parcourir(t, z, ech, couloirs, TRAIT_VALEURS, sortie);
    }
    // The marks over every bar, so that none hides one.
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        const evenement_trace *e = &t->lignes[i].e;
        if (e->type == TRACE_ECRITURE && e->perdu != 0)
            marquer(&couloirs[e->ecrivain - 1], echelle_x(ech, e->micro), e->perdu, sortie);
    }
}
