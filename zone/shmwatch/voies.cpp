// The lanes of one zone: a column per writer, time going down, a row per
// event in the words a teacher would say.
#include "compteur.h"
#include "veille.h"

#include <cstdio>
#include <curses.h>

static constexpr int COLONNES = 4;

static void mots(const evenement_trace *e, char *texte, std::size_t taille)
{
    if (e->type == TRACE_LECTURE)
        std::snprintf(texte, taille, "read %d", e->valeur);
    else if (e->perdu == 0)
        std::snprintf(texte, taille, "stored %d", e->valeur);
    else
        std::snprintf(texte, taille, "stored %d over %d: %s %d", e->valeur, e->dessous,
                      e->perdu > 0 ? "wiped" : "back", e->perdu > 0 ? e->perdu : -e->perdu);
}

// The first writer shown: the latest ones when there are more than fit.
static int premier_ecrivain(const zone_vue *z)
{
    return z->numeros > COLONNES ? z->numeros - COLONNES + 1 : 1;
}

static void entetes(const zone_vue *z, int haut, int largeur)
{
    char texte[64];
    int premier = premier_ecrivain(z);
    for (int j = 0; j < z->nb_suivis; j++) {
        const suivi *s = &z->suivis[j];
        int col = s->numero - premier;
        if (s->numero == 0 || col < 0 || col >= COLONNES)
            continue;
        std::snprintf(texte, sizeof texte, "W%d %d", s->numero, s->pid);
        mvaddnstr(haut, col * largeur, texte, largeur - 1);
        if (s->tient && s->ecrits < NB_TOURS && s->fd_stat >= 0) {
            std::snprintf(texte, sizeof texte, "holds %d", suivant(s->lu));
            mvaddnstr(haut + 1, col * largeur, texte, largeur - 1);
        }
    }
}

void dessiner_voies(const veille *w, int haut, int bas)
{
    const zone_vue *z = &w->zones[w->choisie];
    int largeur = COLS / COLONNES;
    if (largeur < 8)
        return;
    char texte[64];
    std::snprintf(texte, sizeof texte, "lanes of %d (%s):", z->cle, zone_verrouillee(z) ? "lock" : "race");
    attron(A_BOLD);
    mvaddnstr(haut, 0, texte, COLS);
    attroff(A_BOLD);
    entetes(z, haut + 1, largeur);
    int place = bas - haut - 3;
    int n = z->nb_recents < 32 ? z->nb_recents : 32;
    int premier = premier_ecrivain(z);
    int montres = 0;
    // The last rows stay in view: count back from the latest.
    int debut = z->nb_recents;
    while (debut > z->nb_recents - n && montres < place) {
        const evenement_trace *e = &z->recents[(debut - 1) % 32];
        debut--;
        montres += e->ecrivain >= premier && e->ecrivain < premier + COLONNES ? 1 : 0;
    }
    for (int k = debut, rang = haut + 3; k < z->nb_recents && rang < bas; k++) {
        const evenement_trace *e = &z->recents[k % 32];
        int col = e->ecrivain - premier;
        if (col < 0 || col >= COLONNES)
            continue;
        mots(e, texte, sizeof texte);
        mvaddnstr(rang++, col * largeur, texte, largeur - 1);
    }
}
