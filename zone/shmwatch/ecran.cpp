// The screen: a table of the zones, the lanes of one zone's writers, the
// latest events, and a dead-holder notice that is always in view; at its
// end, the table and the lanes written once more on the normal screen.
#include "compteur.h"
#include "pistage.h"
#include "veille.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <curses.h>

static constexpr int RANGS_VOIES = 3 + 64; // title, writers, copies, two rows per event

static void dessiner_voies(veille *w, int haut, int bas)
{
    char lignes[RANGS_VOIES][LIGNE];
    int n = voies_lignes(w, COLS, bas - haut - 3, lignes, RANGS_VOIES);
    for (int r = 0; r < n; r++) {
        if (r == 0)
            attron(A_BOLD);
        mvaddnstr(haut + r, 0, lignes[r], COLS);
        if (r == 0)
            attroff(A_BOLD);
    }
    w->place_voies = bas - haut - 3;
}

static void ligne_zone(const zone_vue *z, char *ligne, std::size_t taille)
{
    char texte[64];
    texte_verrou(&z->v, texte, sizeof texte);
    char attente[16] = "-";
    if (z->v.e != V_AUCUN && z->v.e != V_ILLISIBLE)
        std::snprintf(attente, sizeof attente, "%d", z->v.attente);
    std::snprintf(ligne, taille, "%-11d %11d %+7d %-4s %7d %-20.20s %4s %4d %4lld", z->cle,
                  z->valeur, ecart(z->depart, z->valeur), zone_verrouillee(z) ? "lock" : "race",
                  z->ecrivains + z->pistes, texte, attente, z->ecrasements, z->perdus);
}

// The notices at the foot, bold, whole where they fit, else cut to the
// width: they are always in view. The rows they take.
static int dessiner_alertes(const veille *w)
{
    int rang = LINES;
    for (int i = w->nb - 1; i >= 0 && rang > 1 && COLS > 0; i--) {
        const char *texte = w->zones[i].alerte;
        if (texte[0] == '\0')
            continue;
        // Its time is for the log; on the screen the words come first.
        const char *mots = std::strchr(texte, ' ');
        texte = mots != nullptr ? mots + 1 : texte;
        int n = static_cast<int>(std::strlen(texte));
        int lignes = (n + COLS - 1) / COLS;
        lignes = lignes <= rang / 2 ? lignes : 1;
        rang -= lignes;
        attron(A_BOLD);
        for (int k = 0; k < lignes; k++)
            mvaddnstr(rang + k, 0, texte + static_cast<std::ptrdiff_t>(k) * COLS, COLS);
        attroff(A_BOLD);
    }
    return LINES - rang;
}

// The table, and a "+N more" row for the zones that do not fit. The row
// after it.
static void titre_table(char *ligne, std::size_t taille)
{
    std::snprintf(ligne, taille, "%-11s %11s %7s %-4s %7s %-20s %4s %4s %4s", "KEY", "COUNTER", "CHANGE",
                  "KIND", "WRITERS", "LOCK", "WAIT", "OVER", "LOST");
}

static int dessiner_table(const veille *w, int bas)
{
    char ligne[LIGNE];
    titre_table(ligne, sizeof ligne);
    attron(A_BOLD);
    mvaddnstr(2, 0, ligne, COLS);
    attroff(A_BOLD);
    int rang = 3;
    int place = bas - rang;
    int montres = w->nb <= place ? w->nb : place - 1;
    for (int i = 0; i < montres; i++, rang++) {
        ligne_zone(&w->zones[i], ligne, sizeof ligne);
        mvaddnstr(rang, 0, ligne, COLS);
    }
    if (montres < w->nb && montres >= 0) {
        std::snprintf(ligne, sizeof ligne, "+%d more", w->nb - montres);
        mvaddnstr(rang++, 0, ligne, COLS);
    }
    return rang;
}

// The latest events that fit between haut and bas.
static void dessiner_journal(const veille *w, int haut, int bas)
{
    int place = bas - haut - 1;
    if (place <= 0 || w->nb_journal == 0)
        return;
    int premier = w->nb_journal - (place < JOURNAL ? place : JOURNAL);
    premier = premier > 0 ? premier : 0;
    mvaddnstr(haut, 0, "events:", COLS);
    for (int k = premier, rang = haut + 1; k < w->nb_journal; k++, rang++)
        mvaddnstr(rang, 0, w->journal[k % JOURNAL], COLS);
}

void dessiner(veille *w, long long t)
{
    char ligne[LIGNE];
    erase();
    bool pas = w->suite != nullptr && w->suite->pas && w->suite->suivi;
    std::snprintf(ligne, sizeof ligne, "shmwatch   %lld s   q: quit   Tab: next zone%s",
                  (t - w->debut) / SECONDE, pas ? "   Space: next event   1-9: that writer's   c: run on" : "");
    mvaddnstr(0, 0, ligne, COLS);
    int bas = LINES - dessiner_alertes(w);
    int rang = dessiner_table(w, bas) + 1;
    int voies = (bas - rang) * 2 / 3;
    w->place_voies = 0;
    if (voies >= 4 && w->nb > 0) {
        dessiner_voies(w, rang, rang + voies);
        rang += voies + 1;
    }
    dessiner_journal(w, rang, bas);
    refresh();
    w->dessine = t;
    w->a_dessiner = false;
}

// Once the screen is gone: its table, every zone, and the lanes' last rows
// as they were in view, so that the end state stays above the summary.
void ecrire_fin(const veille *w, long long t)
{
    char ligne[LIGNE];
    std::printf("shmwatch   %lld s   the last screen:\n", (t - w->debut) / SECONDE);
    titre_table(ligne, sizeof ligne);
    std::puts(ligne);
    for (int i = 0; i < w->nb; i++) {
        ligne_zone(&w->zones[i], ligne, sizeof ligne);
        std::puts(ligne);
    }
    char lignes[RANGS_VOIES][LIGNE];
    int n = w->nb > 0 ? voies_lignes(w, COLS, w->place_voies, lignes, RANGS_VOIES) : 0;
    if (n > 0)
        std::puts("");
    for (int r = 0; r < n; r++)
        std::puts(lignes[r]);
}
