// The writers' lanes: a bar for each copy held from its read to its
// store, labelled with the value read; "-N" where the store wiped N
// increments, each store its own (the time scale magnifies the stretches
// where they would touch); hatched when the round was inferred, not seen.
#include "shmplot.h"

#include <algorithm>

struct couloir {
    double haut;
    double hauteur;
    int ouverte;  // the row of the copy read and not yet stored, or -1
    bool bulles;  // a tooltip on each bar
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

// A copy: its read (null when the trace holds only the store), its store
// (null when it was never stored); e is the first of the two.
static void barre(const evenement_trace *e, const evenement_trace *lu, const evenement_trace *ecrit,
                  const echelle *ech, couloir *c, long long fin, std::FILE *sortie)
{
    double x0 = echelle_x(ech, e->micro);
    double x1 = echelle_x(ech, ecrit != nullptr ? ecrit->micro : fin);
    double largeur = std::max(1.5, x1 - x0);
    bool deduit = (lu != nullptr && lu->maniere == TRACE_DEDUIT) ||
                  (ecrit != nullptr && ecrit->maniere == TRACE_DEDUIT);
    const char *classe = ecrit == nullptr ? "ouvert" : deduit ? "deduit" : "vu";
    std::fprintf(sortie, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"%s",
                 classe, std::min(x0, x1 - 1.5), c->haut + 2, largeur, c->hauteur - 4,
                 c->bulles ? "><title>" : "/>\n");
    if (c->bulles)
        bulle(e, lu, ecrit, deduit, sortie);
    double taille = taille_texte(c);
    int chiffres = std::snprintf(nullptr, 0, "%d", lu != nullptr ? lu->valeur : 0);
    // The value in what the bar leaves clear of the mark before it, which
    // runs right of its tick.
    double debut = std::max(x0, c->libre);
    if (lu != nullptr && taille >= 7 && x1 - debut >= chiffres * taille * 0.65 + 4)
        std::fprintf(sortie, "<text class=\"lu\" x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\">%d</text>\n",
                     (debut + x1) / 2, c->haut + c->hauteur / 2 + taille * 0.36, taille, lu->valeur);
    if (ecrit != nullptr && ecrit->perdu != 0)
        c->libre = x1 + 3 + taille * 0.7 * std::snprintf(nullptr, 0, "%+d", -ecrit->perdu);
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

void dessiner_couloirs(const traces *t, const zone_trace *z, const echelle *ech, double haut,
                       double hauteur, double x_zone, bool bulles, std::FILE *sortie)
{
    couloir couloirs[MAX_ECRIVAINS];
    for (int w = 0; w < z->ecrivains; w++) {
        couloir *c = &couloirs[w];
        *c = {haut + w * hauteur, hauteur, -1, bulles, 0};
        nommer(z, w + 1, c, x_zone, ech->gauche, sortie);
        std::fprintf(sortie, "<path d=\"M%.1f %.1fH%.1f\" class=\"grille\"/>\n", ech->gauche,
                     c->haut + hauteur, ech->droite);
    }
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        const evenement_trace *e = &t->lignes[i].e;
        couloir *c = &couloirs[e->ecrivain - 1];
        const evenement_trace *lu = c->ouverte >= 0 ? &t->lignes[c->ouverte].e : nullptr;
        if (e->type == TRACE_ECRITURE) {
            barre(lu != nullptr ? lu : e, lu, e, ech, c, 0, sortie);
            c->ouverte = -1;
        } else {
            // Two reads in a row: the first copy was never stored.
            if (lu != nullptr)
                barre(lu, lu, nullptr, ech, c, e->micro, sortie);
            c->ouverte = i;
        }
    }
    for (int w = 0; w < z->ecrivains; w++) {
        couloir *c = &couloirs[w];
        if (c->ouverte >= 0)
            barre(&t->lignes[c->ouverte].e, &t->lignes[c->ouverte].e, nullptr, ech, c, z->t1, sortie);
    }
    // The marks over every bar, so that none hides one.
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        const evenement_trace *e = &t->lignes[i].e;
        if (e->type == TRACE_ECRITURE && e->perdu != 0)
            marquer(&couloirs[e->ecrivain - 1], echelle_x(ech, e->micro), e->perdu, sortie);
    }
}
