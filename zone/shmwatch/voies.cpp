// The lanes of one zone: a column per writer, time going down, a row per
// event in the words a teacher would say. Built as rows of text, so that
// the screen draws them and the end writes the last of them as they were.
#include "compteur.h"
#include "pistage.h"
#include "veille.h"

#include <cstdio>
#include <cstring>

static constexpr int COLONNES = 4;

// Whose increments store k of the latest rows wiped: for each value it
// wiped, the last store of it since the writer's read; 0 where the rows
// kept do not tell.
static int proprietaires(const zone_vue *z, int k, int *qui, int max)
{
    const evenement_trace *e = &z->recents[k % 32];
    if (e->perdu > max)
        return 0;
    for (int j = 0; j < e->perdu; j++) {
        std::int32_t v = suivant(e->valeur, j);
        qui[j] = 0;
        for (int i = k - 1; i >= 0 && i >= z->nb_recents - 32 && qui[j] == 0; i--) {
            const evenement_trace *x = &z->recents[i % 32];
            if (x->ecrivain == e->ecrivain && x->type == TRACE_LECTURE)
                break;
            if (x->ecrivain != e->ecrivain && x->type == TRACE_ECRITURE && x->valeur == v)
                qui[j] = x->ecrivain;
        }
        for (int i = 0; i < j && qui[j] != 0; i++) {
            if (qui[i] == qui[j])
                return 0; // two of one writer's: told by their number
        }
        if (qui[j] == 0)
            return 0;
    }
    return e->perdu;
}

void voies_perte(const zone_vue *z, int k, std::size_t max, char *texte, std::size_t taille)
{
    const evenement_trace *e = &z->recents[k % 32];
    texte[0] = '\0';
    if (e->type != TRACE_ECRITURE || e->perdu == 0)
        return;
    if (e->perdu < 0) {
        std::snprintf(texte, taille, "brought back %d", -e->perdu);
        return;
    }
    int qui[8];
    int n = proprietaires(z, k, qui, 8);
    std::size_t l = 0;
    for (int j = 0; j < n && l < taille; j++) {
        const char *lien = j == 0 ? "" : j == n - 1 ? " and " : ", ";
        int m = std::snprintf(texte + l, taille - l, "%sW%d's", lien, qui[j]);
        l += m > 0 ? static_cast<std::size_t>(m) : 0;
    }
    if (n > 0 && l < taille)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " increment%s lost", n > 1 ? "s" : ""));
    if (n == 0 || l > max)
        std::snprintf(texte, taille, "%d increment%s lost", e->perdu, e->perdu > 1 ? "s" : "");
}

// One or two rows: what a store wiped on its own row under it, so that a
// lane of 20 columns still says it.
static int mots(const zone_vue *z, int k, int largeur, char *texte, char *suite, std::size_t taille)
{
    const evenement_trace *e = &z->recents[k % 32];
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
    voies_perte(z, k, static_cast<std::size_t>(largeur - 1), suite, taille);
    return 2;
}

// The first writer shown: the latest ones when there are more than fit.
static int premier_ecrivain(const zone_vue *z)
{
    return z->numeros > COLONNES ? z->numeros - COLONNES + 1 : 1;
}

// texte in column col of a row, cut to the column less one blank; the row
// padded with blanks up to it.
static void placer(char *ligne, int col, int largeur, const char *texte)
{
    int debut = col * largeur;
    int l = static_cast<int>(std::strlen(ligne));
    if (debut + largeur >= LIGNE)
        return;
    if (l < debut) {
        std::memset(ligne + l, ' ', static_cast<std::size_t>(debut - l));
        l = debut;
    }
    int n = static_cast<int>(std::strlen(texte));
    n = n < largeur - 1 ? n : largeur - 1;
    std::memcpy(ligne + debut, texte, static_cast<std::size_t>(n));
    if (debut + n >= l) {
        ligne[debut + n] = '\0';
    } else {
        // Over what the column held: blank the rest of it.
        int fin = debut + largeur - 1 < l ? debut + largeur - 1 : l;
        if (fin > debut + n)
            std::memset(ligne + debut + n, ' ', static_cast<std::size_t>(fin - debut - n));
    }
}

// Each column's writer and pid, from the latest row of that writer (a
// writer gone keeps its column), and what each holds now.
static void entetes(const veille *w, const zone_vue *z, char *noms, char *copies, int largeur)
{
    char texte[64];
    int premier = premier_ecrivain(z);
    for (int k = z->nb_recents - 1; k >= 0 && k >= z->nb_recents - 32; k--) {
        const evenement_trace *e = &z->recents[k % 32];
        int col = e->ecrivain - premier;
        if (col < 0 || col >= COLONNES)
            continue;
        std::snprintf(texte, sizeof texte, "W%d %d", e->ecrivain, e->pid);
        placer(noms, col, largeur, texte);
    }
    for (int j = 0; j < z->nb_suivis; j++) {
        const suivi *s = &z->suivis[j];
        int col = s->numero - premier;
        if (s->numero == 0 || col < 0 || col >= COLONNES)
            continue;
        std::snprintf(texte, sizeof texte, "W%d %d", s->numero, s->pid);
        placer(noms, col, largeur, texte);
        if (s->tient && s->ecrits < NB_TOURS && s->fd_stat >= 0) {
            std::snprintf(texte, sizeof texte, "holds %d", suivant(s->lu));
            placer(copies, col, largeur, texte);
        }
    }
    // Followed writers say what they are doing, as it is.
    for (int col = 0; col < COLONNES; col++) {
        pid_t pid = 0;
        if (!pistage_etat(w, z, premier + col, &pid, texte, sizeof texte))
            continue;
        char tete[64];
        std::snprintf(tete, sizeof tete, "W%d %d", premier + col, pid);
        placer(noms, col, largeur, tete);
        placer(copies, col, largeur, texte);
    }
}

int voies_lignes(const veille *w, int colonnes, int place, char (*lignes)[LIGNE], int max)
{
    const zone_vue *z = &w->zones[w->choisie];
    int largeur = (colonnes < LIGNE ? colonnes : LIGNE - 1) / COLONNES;
    if (largeur < 8 || max < 3)
        return 0;
    for (int r = 0; r < max; r++)
        lignes[r][0] = '\0';
    std::snprintf(lignes[0], LIGNE, "lanes of %d (%s):", z->cle, zone_verrouillee(z) ? "lock" : "race");
    entetes(w, z, lignes[1], lignes[2], largeur);
    place = place < max - 3 ? place : max - 3;
    int n = z->nb_recents < 32 ? z->nb_recents : 32;
    int premier = premier_ecrivain(z);
    int montres = 0;
    char texte[64];
    char suite[64];
    // The last rows stay in view: count back from the latest.
    int debut = z->nb_recents;
    while (debut > z->nb_recents - n) {
        const evenement_trace *e = &z->recents[(debut - 1) % 32];
        int lignes_e = e->ecrivain >= premier && e->ecrivain < premier + COLONNES
                           ? mots(z, debut - 1, largeur, texte, suite, sizeof texte)
                           : 0;
        if (montres + lignes_e > place)
            break;
        montres += lignes_e;
        debut--;
    }
    int rang = 3;
    for (int k = debut; k < z->nb_recents && rang < 3 + place; k++) {
        const evenement_trace *e = &z->recents[k % 32];
        int col = e->ecrivain - premier;
        if (col < 0 || col >= COLONNES)
            continue;
        int lignes_e = mots(z, k, largeur, texte, suite, sizeof texte);
        placer(lignes[rang++], col, largeur, texte);
        if (lignes_e == 2 && rang < 3 + place)
            placer(lignes[rang++], col, largeur, suite);
    }
    return rang;
}
