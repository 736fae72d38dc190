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

// One whole row or none: a row the disk takes only in part is cut back,
// so that the file always ends with a whole row, and the watch ends.
static void ecrire_ligne(veille *w, const char *texte, std::size_t n)
{
    std::size_t reste = n;
    while (reste > 0 && w->trace_erreur == 0) {
        ssize_t k = write(w->fd_trace, texte + (n - reste), reste);
        if (k == -1 && errno == EINTR)
            continue;
        if (k <= 0) {
            w->trace_erreur = k == 0 ? ENOSPC : errno;
            break;
        }
        reste -= static_cast<std::size_t>(k);
    }
    if (w->trace_erreur == 0) {
        w->trace_taille += static_cast<off_t>(n);
        return;
    }
    if (ftruncate(w->fd_trace, w->trace_taille) == 0)
        lseek(w->fd_trace, w->trace_taille, SEEK_SET);
}

void trace_entete(veille *w)
{
    char ligne[sizeof TRACE_ENTETE + 1];
    int n = std::snprintf(ligne, sizeof ligne, "%s\n", TRACE_ENTETE);
    ecrire_ligne(w, ligne, static_cast<std::size_t>(n));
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
    if (w->fd_trace >= 0 && w->trace_erreur == 0) {
        char ligne[TRACE_LIGNE];
        int n = trace_formater(e, ligne, sizeof ligne);
        if (n > 0)
            ecrire_ligne(w, ligne, static_cast<std::size_t>(n));
    }
    z->ecrit = e->micro;
    z->recents[z->nb_recents % 32] = *e;
    z->nb_recents++;
    w->a_dessiner = true;
    if (e->type != TRACE_ECRITURE)
        return;
    if (e->perdu > 0) {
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

static void rafale(veille *w, zone_vue *z, bool fin, bool plein, bool garder);

// The one place rows enter a zone's burst, n at a time, so that a
// round's read and store go in together or not at all: false when they do
// not fit.
static bool loger(zone_vue *z, const evenement_trace *e, int n)
{
    if (n < 0 || z->nb_tampon + n > TAMPON)
        return false;
    for (int i = 0; i < n; i++)
        z->tampon[z->nb_tampon++] = e[i];
    return true;
}

// Rows held in the burst; a full burst is written first.
bool trace_retenir(veille *w, zone_vue *z, const evenement_trace *e, int n)
{
    if (loger(z, e, n))
        return true;
    rafale(w, z, false, true, true);
    return loger(z, e, n);
}

static evenement_trace ligne(const veille *w, const zone_vue *z, const suivi *s, long long t, trace_type type,
                             std::int32_t valeur)
{
    return {(t - w->debut) / US, z->cle, zone_verrouillee(z) ? TRACE_VERROU : TRACE_COURSE, s->numero, s->pid,
            type, valeur, 0, 0, TRACE_DEDUIT};
}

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
            evenement_trace tour[2];
            int n = 0;
            if (!s->tient) {
                s->lu = s->ecrits > 0 ? s->dernier : z->courant;
                tour[n++] = ligne(w, z, s, t, TRACE_LECTURE, s->lu);
            }
            tour[n++] = ligne(w, z, s, t + US, TRACE_ECRITURE, suivant(s->lu));
            trace_retenir(w, z, tour, n);
            s->dernier = suivant(s->lu);
            s->ecrits++;
            s->tient = false;
        }
    }
}

// Under the lock every increment is a store: one the look missed (a
// round of no pause between two looks) leaves a gap in the values, filled
// with an inferred round of the writer most likely to have made it, the
// one woken most often without a round seen.
static void combler_un(zone_vue *z, std::int32_t valeur, long long micro)
{
    suivi *qui = nullptr;
    for (int j = 0; j < z->nb_suivis; j++) {
        suivi *s = &z->suivis[j];
        if (s->numero != 0 && s->r != PARENT && !s->tient && s->ecrits < NB_TOURS
            && (qui == nullptr || s->manques > qui->manques))
            qui = s;
    }
    if (qui == nullptr)
        return;
    evenement_trace tour[2] = {
        {micro - 1, z->cle, TRACE_VERROU, qui->numero, qui->pid, TRACE_LECTURE, suivant(valeur, -1), 0, 0,
         TRACE_DEDUIT},
        {micro, z->cle, TRACE_VERROU, qui->numero, qui->pid, TRACE_ECRITURE, valeur, 0, 0, TRACE_DEDUIT}};
    // While the burst is put in order no room can be made: a gap that
    // does not fit stays a gap.
    if (!loger(z, tour, 2))
        return;
    qui->ecrits++;
    qui->manques = qui->manques > 2 ? qui->manques - 2 : 0;
    qui->dernier = valeur;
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
            combler_un(z, attendu, e->micro);
        attendu = suivant(e->valeur);
    }
    for (int k = 0; fin && k < 8 && ecart(attendu, c) >= 0; k++, attendu = suivant(attendu))
        combler_un(z, attendu, micro);
    ordonner_verrou(z->tampon, z->nb_tampon, z->courant);
}

// A burst written for want of room has no end of its own: the counter
// tells the end of the rounds, not of those rows. Under the lock, with
// garder, the read of the copy still held stays for the next burst, which
// holds its store: nobody else's rows can come between them.
static void rafale(veille *w, zone_vue *z, bool fin, bool plein, bool garder)
{
    std::int32_t c = *z->compteur;
    int n = z->nb_tampon;
    bool verrou = zone_verrouillee(z);
    trier(z->tampon, n);
    if (verrou) {
        ordonner_verrou(z->tampon, n, z->courant);
        combler(w, z, c, fin);
        evenement_trace paires[TAMPON];
        int tenu = 0;
        n = apparier_verrou(z->tampon, z->nb_tampon, 0, z->ecrit, paires, &tenu);
        std::copy(paires, paires + n, z->tampon);
        z->nb_tampon = n;
        enchainer_verrou(z->tampon, n, z->courant);
        z->reportes = garder && tenu != 0 ? 1 : 0;
        n -= z->reportes;
    } else {
        if (!plein)
            finir_par(z->tampon, n, c);
        // In a race a store may land while a burst is written, so only
        // the end settles the counts: there the last store is the
        // counter's value. Until then the last store, and what follows
        // it, wait for the next burst, so that the end has one to settle.
        if (fin)
            finir_a(z->tampon, n, c);
        int dernier = n;
        for (int i = 0; i < n; i++)
            dernier = z->tampon[i].type == TRACE_ECRITURE ? i : dernier;
        z->reportes = garder && dernier < n ? n - dernier : 0;
        n -= z->reportes;
    }
    // Under the lock the values follow one another, so the replay finds
    // nothing lost.
    long long perdus = z->perdus;
    std::int32_t fin_rafale = rejouer(z->tampon, n, z->courant, &perdus);
    int stores = 0;
    for (int i = 0; i < n; i++)
        stores += z->tampon[i].type == TRACE_ECRITURE ? 1 : 0;
    // Over the stores made so far, the sum of lost is their count minus
    // the counter's gain: under the lock, what the replay could not place
    // is put on the burst's last store.
    long long requis = z->stockes + stores - ecart(z->depart, c);
    if (fin && absorber(z->tampon, n, requis - perdus))
        perdus = requis;
    for (int i = 0; i < n; i++)
        trace_ecrire(w, z, &z->tampon[i]);
    z->perdus = perdus;
    z->stockes += stores;
    // The next burst goes on from the last store written, so that a store
    // missed here, or made meanwhile, shows there.
    z->courant = fin ? c : fin_rafale;
    for (int i = 0; i < z->reportes; i++)
        z->tampon[i] = z->tampon[n + i];
    z->nb_tampon = z->reportes;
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
    rafale(w, z, fin, false, !fin);
    z->retenir = z->retenir && !fin;
}

void tours_vider(veille *w, zone_vue *z)
{
    if (z->nb_tampon > 0)
        rafale(w, z, false, false, false);
}
