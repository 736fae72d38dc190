// The trace: a burst of rounds is written once it is over, put in time
// order and replayed against the counter it left; each row goes to the
// trace file at once, and each store that wiped increments to the
// timeline.
#include "compteur.h"
#include "veille.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static void ecrire_tout(veille *w, const char *texte, std::size_t n)
{
    while (n > 0 && !w->trace_echouee) {
        ssize_t k = write(w->fd_trace, texte, n);
        if (k == -1 && errno == EINTR)
            continue;
        if (k <= 0) {
            w->trace_echouee = true;
            break;
        }
        texte += k;
        n -= static_cast<std::size_t>(k);
    }
}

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

void trace_ecrire(veille *w, zone_vue *z, const evenement_trace *e)
{
    if (w->fd_trace >= 0) {
        char ligne[TRACE_LIGNE];
        int n = trace_formater(e, ligne, sizeof ligne);
        if (n > 0)
            ecrire_tout(w, ligne, static_cast<std::size_t>(n));
    }
    z->recents[z->nb_recents % 32] = *e;
    z->nb_recents++;
    w->a_dessiner = true;
    if (e->type != TRACE_ECRITURE)
        return;
    // A followed writer's rows are told by the follower, in the lanes' words.
    if (e->perdu > 0 && e->maniere != TRACE_EXACT) {
        char qui[64];
        char ligne[LIGNE];
        proprietaires(z, e->ecrivain, e->perdu, qui, sizeof qui);
        // Told with the store's own time, not the time of telling.
        int n = trace_secondes(e->micro, ligne, sizeof ligne);
        std::snprintf(ligne + n, sizeof ligne - static_cast<std::size_t>(n),
                      " %d: W%d stored %d over %d, wiping %d%s", z->cle, e->ecrivain, e->valeur,
                      e->dessous, e->perdu, qui);
        publier(w, ligne, true, false);
    }
    z->derniers[z->nb_derniers % 16] = {e->valeur, e->ecrivain};
    z->nb_derniers++;
}

static void rafale(veille *w, zone_vue *z, bool fin);

// The rounds the look missed, for a zone whose writers are all gone: each
// writer made ten; those it did not see are rebuilt from its own counts.
static void completer(veille *w, zone_vue *z, long long t)
{
    for (int j = 0; j < z->nb_suivis; j++) {
        suivi *s = &z->suivis[j];
        if (s->r == PARENT || (s->numero == 0 && s->r != ECRIVAIN))
            continue;
        if (s->numero == 0)
            s->numero = ++z->numeros;
        for (; s->ecrits < NB_TOURS; t += 2 * US) {
            auto m = TRACE_DEDUIT;
            if (!s->tient) {
                s->lu = s->ecrits > 0 ? s->dernier : z->courant;
                z->tampon[z->nb_tampon++] = {(t - w->debut) / US, z->cle,
                                             zone_verrouillee(z) ? TRACE_VERROU : TRACE_COURSE,
                                             s->numero, s->pid, TRACE_LECTURE, s->lu, 0, 0, m};
            }
            s->dernier = suivant(s->lu);
            s->ecrits++;
            s->tient = false;
            z->tampon[z->nb_tampon++] = {(t + US - w->debut) / US, z->cle,
                                         zone_verrouillee(z) ? TRACE_VERROU : TRACE_COURSE,
                                         s->numero, s->pid, TRACE_ECRITURE, s->dernier, 0, 0, m};
            if (z->nb_tampon >= TAMPON - 2)
                rafale(w, z, false);
        }
    }
}

// Under the lock every increment is a store: one the look missed (a
// round of no pause between two looks) leaves a gap in the values, filled
// with an inferred round of the writer most likely to have made it, the
// one woken most often without a round seen.
static void combler_un(veille *w, zone_vue *z, std::int32_t valeur, long long micro)
{
    suivi *qui = nullptr;
    for (int j = 0; j < z->nb_suivis; j++) {
        suivi *s = &z->suivis[j];
        if (s->numero != 0 && s->r != PARENT && !s->tient && s->ecrits < NB_TOURS
            && (qui == nullptr || s->manques > qui->manques))
            qui = s;
    }
    if (qui == nullptr || z->nb_tampon > TAMPON - 2)
        return;
    qui->ecrits++;
    qui->manques = qui->manques > 2 ? qui->manques - 2 : 0;
    qui->dernier = valeur;
    z->tampon[z->nb_tampon++] = {micro - 1, z->cle, TRACE_VERROU, qui->numero, qui->pid, TRACE_LECTURE,
                                 suivant(valeur, -1), 0, 0, TRACE_DEDUIT};
    z->tampon[z->nb_tampon++] = {micro, z->cle, TRACE_VERROU, qui->numero, qui->pid, TRACE_ECRITURE,
                                 valeur, 0, 0, TRACE_DEDUIT};
    (void)w;
}

// Those after the burst's last store only at the end: a store may have
// landed after its writer was looked at.
static void combler(veille *w, zone_vue *z, std::int32_t c, bool fin)
{
    std::int32_t attendu = suivant(z->courant);
    int n = z->nb_tampon;
    long long micro = (horloge() - w->debut) / US;
    for (int i = 0; i < n; i++) {
        const evenement_trace *e = &z->tampon[i];
        if (e->type != TRACE_ECRITURE)
            continue;
        for (int k = 0; k < 8 && ecart(attendu, e->valeur) > 0; k++, attendu = suivant(attendu))
            combler_un(w, z, attendu, e->micro);
        attendu = suivant(e->valeur);
    }
    for (int k = 0; fin && k < 8 && ecart(attendu, c) >= 0; k++, attendu = suivant(attendu))
        combler_un(w, z, attendu, micro);
    ordonner_verrou(z->tampon, z->nb_tampon, z->courant);
}

static void rafale(veille *w, zone_vue *z, bool fin)
{
    std::int32_t c = *z->compteur;
    int n = z->nb_tampon;
    bool verrou = zone_verrouillee(z);
    trier(z->tampon, n);
    if (verrou) {
        ordonner_verrou(z->tampon, n, z->courant);
        combler(w, z, c, fin);
        n = z->nb_tampon;
        enchainer_verrou(z->tampon, n, z->courant);
    } else {
        finir_par(z->tampon, n, c);
    }
    // Under the lock the values follow one another, so the replay finds
    // nothing lost; only the end settles the counts.
    long long perdus = z->perdus;
    std::int32_t fin_rafale = rejouer(z->tampon, n, z->courant, &perdus);
    int stores = 0;
    for (int i = 0; i < n; i++)
        stores += z->tampon[i].type == TRACE_ECRITURE ? 1 : 0;
    // Over the stores made so far, the sum of lost is their count minus
    // the counter's gain: what the replay could not place is put on the
    // burst's last store.
    long long requis = z->stockes + stores - ecart(z->depart, c);
    if ((fin || !verrou) && absorber(z->tampon, n, requis - perdus))
        perdus = requis;
    for (int i = 0; i < n; i++)
        trace_ecrire(w, z, &z->tampon[i]);
    z->perdus = perdus;
    z->stockes += stores;
    // Under the lock the next burst goes on from the last store written, so
    // that a store missed here shows as a gap there.
    z->courant = verrou && !fin ? fin_rafale : c;
    z->nb_tampon = 0;
}

void tours_regler(veille *w, zone_vue *z, bool fin)
{
    // Under the lock the gaps the counter shows are filled first, from the
    // writers with rounds left; what remains is rebuilt after.
    if (fin && zone_verrouillee(z)) {
        trier(z->tampon, z->nb_tampon);
        combler(w, z, *z->compteur, true);
    }
    if (fin)
        completer(w, z, horloge());
    rafale(w, z, fin);
    z->retenir = z->retenir && !fin;
}
