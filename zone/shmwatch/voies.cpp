// The lanes of one zone: a column per writer, time going down, a row per
// event in the words a teacher would say.
#include "compteur.h"
#include "pistage.h"
#include "veille.h"

#include <cstdio>
#include <curses.h>

static constexpr int COLONNES = 4;

// One or two rows: a wipe on its own row under its store, so that a lane
// of 20 columns still says what was wiped.
static int mots(const evenement_trace *e, char *texte, char *suite, std::size_t taille)
{
    suite[0] = '\0';
    if (e->type == TRACE_LECTURE) {
        std::snprintf(texte, taille, "read %d", e->valeur);
        return 1;
    }
    if (e->perdu == 0) {
        std::snprintf(texte, taille, "stored %d", e->valeur);
        return 1;
    }
    std::snprintf(texte, taille, "stored %d over %d", e->valeur, e->dessous);
    std::snprintf(suite, taille, "%s %d", e->perdu > 0 ? "wiped" : "brought back", e->perdu > 0 ? e->perdu : -e->perdu);
    return 2;
}

// The first writer shown: the latest ones when there are more than fit.
static int premier_ecrivain(const zone_vue *z)
{
    return z->numeros > COLONNES ? z->numeros - COLONNES + 1 : 1;
}

// Each column's writer and pid, from the latest row of that writer (a
// writer gone keeps its column), and what each holds now.
static void entetes(const veille *w, const zone_vue *z, int haut, int largeur)
{
    char texte[64];
    int premier = premier_ecrivain(z);
    for (int k = z->nb_recents - 1; k >= 0 && k >= z->nb_recents - 32; k--) {
        const evenement_trace *e = &z->recents[k % 32];
        int col = e->ecrivain - premier;
        if (col < 0 || col >= COLONNES)
            continue;
        std::snprintf(texte, sizeof texte, "W%d %d", e->ecrivain, e->pid);
        mvaddnstr(haut, col * largeur, texte, largeur - 1);
    }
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
    // Followed writers say what they are doing, as it is.
    for (int col = 0; col < COLONNES; col++) {
        pid_t pid = 0;
        if (!pistage_etat(w, z, premier + col, &pid, texte, sizeof texte))
            continue;
        char tete[64];
        std::snprintf(tete, sizeof tete, "W%d %d", premier + col, pid);
        mvaddnstr(haut, col * largeur, tete, largeur - 1);
        mvaddnstr(haut + 1, col * largeur, texte, largeur - 1);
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
    entetes(w, z, haut + 1, largeur);
    int place = bas - haut - 3;
    int n = z->nb_recents < 32 ? z->nb_recents : 32;
    int premier = premier_ecrivain(z);
    int montres = 0;
    char suite[64];
    // The last rows stay in view: count back from the latest.
    int debut = z->nb_recents;
    while (debut > z->nb_recents - n) {
        const evenement_trace *e = &z->recents[(debut - 1) % 32];
        int lignes = e->ecrivain >= premier && e->ecrivain < premier + COLONNES ? mots(e, texte, suite, sizeof texte) : 0;
        if (montres + lignes > place)
            break;
        montres += lignes;
        debut--;
    }
    for (int k = debut, rang = haut + 3; k < z->nb_recents && rang < bas; k++) {
        const evenement_trace *e = &z->recents[k % 32];
        int col = e->ecrivain - premier;
        if (col < 0 || col >= COLONNES)
            continue;
        int lignes = mots(e, texte, suite, sizeof texte);
        mvaddnstr(rang++, col * largeur, texte, largeur - 1);
        if (lignes == 2 && rang < bas)
            mvaddnstr(rang++, col * largeur, suite, largeur - 1);
    }
}
