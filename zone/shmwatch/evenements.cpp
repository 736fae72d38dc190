// The rows of the trace, the one place they are added, amended and
// written, whoever made them: a followed writer's rows are what happened
// and go out at once; the looks' rows are held in a burst of rounds
// (rafale.cpp), amended there as later looks tell more, until it is
// written. Each row written goes to the trace file, to the lanes, to the
// zone's counts, and each store that wiped increments to the timeline.
#include "compteur.h"
#include "veille.h"

#include <algorithm>
#include <cstdio>

// "(W1's)", "(W1's and W2's)": whose latest stores this one wiped.
static void proprietaires(const zone_vue *z, int ecrivain, int perdus, char *texte, std::size_t taille)
{
    int vus[8] = {};
    int nb = 0;
    for (int k = 0; k < std::min(perdus, z->nb_derniers) && nb < 8; k++) {
        int qui = z->derniers[(z->nb_derniers - 1 - k) % 16].ecrivain;
        if (qui != ecrivain && std::find(vus, vus + nb, qui) == vus + nb)
            vus[nb++] = qui;
    }
    texte[0] = '\0';
    int n = 0;
    for (int k = 0; k < nb && n >= 0 && static_cast<std::size_t>(n) < taille; k++) {
        const char *lien = k == 0 ? " (" : k == nb - 1 ? " and " : ", ";
        n += std::snprintf(texte + n, taille - static_cast<std::size_t>(n), "%sW%d's", lien, vus[k]);
    }
    if (nb > 0 && n >= 0 && static_cast<std::size_t>(n) < taille)
        std::snprintf(texte + n, taille - static_cast<std::size_t>(n), ")");
}

// A row out: to the trace file, the lanes and the zone's counts; a store
// that wiped increments to the timeline too.
void evenements_sortir(veille *w, zone_vue *z, const evenement_trace *e)
{
    trace_ligne(w, e);
    z->ecrit = e->micro;
    z->recents[z->nb_recents % 32] = *e;
    z->nb_recents++;
    w->a_dessiner = true;
    if (e->type != TRACE_ECRITURE)
        return;
    z->stockes++;
    z->perdus += e->perdu;
    // A followed writer's rows are told by the follower, in the lanes' words.
    if (e->perdu > 0 && e->maniere != TRACE_EXACT) {
        char qui[64];
        char texte[LIGNE];
        proprietaires(z, e->ecrivain, e->perdu, qui, sizeof qui);
        std::snprintf(texte, sizeof texte, "%d: W%d stored %d over %d, wiping %d%s", z->cle, e->ecrivain,
                      e->valeur, e->dessous, e->perdu, qui);
        // Told with the store's own time, not the time of telling.
        publier(w, e->micro, texte, true);
    }
    z->derniers[z->nb_derniers % 16] = {e->valeur, e->ecrivain};
    z->nb_derniers++;
}

// Rows enter a zone's burst here only, n at a time, so that a round's
// read and store go in together or not at all: false when they do not
// fit.
bool evenements_loger(zone_vue *z, const evenement_trace *e, int n)
{
    if (n < 0 || z->nb_tampon + n > TAMPON)
        return false;
    for (int i = 0; i < n; i++)
        z->tampon[z->nb_tampon++] = e[i];
    return true;
}

// Exact rows are what happened: nothing can amend them, and they go out
// at once, in the order they came. Others are held in the burst; a full
// burst is written first.
bool evenements_ajouter(veille *w, zone_vue *z, const evenement_trace *e, int n)
{
    bool exacts = n > 0;
    for (int i = 0; i < n; i++)
        exacts = exacts && e[i].maniere == TRACE_EXACT;
    if (exacts) {
        for (int i = 0; i < n; i++)
            evenements_sortir(w, z, &e[i]);
        return true;
    }
    if (evenements_loger(z, e, n))
        return true;
    rafale_pleine(w, z);
    return evenements_loger(z, e, n);
}

// A writer's held rows from depuis (trace microseconds) on, moved by d:
// its reads become inferred, and with tout its stores too. Refused, false,
// for one started after the watch when a row would go below the start.
bool evenements_decaler(zone_vue *z, int ecrivain, long long depuis, std::int32_t d, bool tout)
{
    for (int i = 0; i < z->nb_tampon && !z->en_retard; i++) {
        const evenement_trace *e = &z->tampon[i];
        if (e->ecrivain == ecrivain && e->micro >= depuis && ecart(z->depart, suivant(e->valeur, d)) < 0)
            return false;
    }
    for (int i = 0; i < z->nb_tampon; i++) {
        evenement_trace *e = &z->tampon[i];
        if (e->ecrivain != ecrivain || e->micro < depuis)
            continue;
        e->valeur = suivant(e->valeur, d);
        if (tout || e->type == TRACE_LECTURE)
            e->maniere = TRACE_DEDUIT;
    }
    return true;
}

// A writer's latest round held, dropped: its latest store and the read
// before, when the store before them left c, at depuis (trace
// microseconds) or later. False, and nothing dropped, otherwise.
bool evenements_oter_tour(zone_vue *z, int ecrivain, std::int32_t c, long long depuis)
{
    int rangs[3] = {-1, -1, -1}; // its latest store, the read before, the store before that
    int n = 0;
    for (int i = z->nb_tampon - 1; i >= 0 && n < 3; i--) {
        if (z->tampon[i].ecrivain != ecrivain)
            continue;
        if (z->tampon[i].type != (n == 1 ? TRACE_LECTURE : TRACE_ECRITURE))
            return false;
        rangs[n++] = i;
    }
    if (n < 3 || z->tampon[rangs[2]].valeur != c || z->tampon[rangs[2]].micro < depuis)
        return false;
    int garde = 0;
    for (int i = 0; i < z->nb_tampon; i++) {
        if (i != rangs[0] && i != rangs[1])
            z->tampon[garde++] = z->tampon[i];
    }
    z->nb_tampon = garde;
    return true;
}

// A writer's held rows before avant (trace microseconds) dated back from
// fin, its read there, each round pas before the next. False, and none
// moved, when it has none or the first would fall before the start.
bool evenements_dater(zone_vue *z, int ecrivain, long long avant, long long fin, long long pas)
{
    int lignes[TAMPON];
    int n = 0;
    for (int i = 0; i < z->nb_tampon; i++) {
        if (z->tampon[i].ecrivain == ecrivain && z->tampon[i].micro < avant)
            lignes[n++] = i;
    }
    if (n == 0 || fin - (n / 2) * pas < 0)
        return false;
    for (int k = n - 1; k >= 0; k--) {
        int avant_fin = n - 1 - k; // rows between this one and the read
        long long tours = avant_fin / 2;
        z->tampon[lignes[k]].micro = fin - tours * pas - (avant_fin % 2 == 1 ? 1 : 0);
    }
    return true;
}
