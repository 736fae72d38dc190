// A burst of the looks' rows, written once it is over: put in time order
// (under the lock in the order of their values, its gaps filled), replayed
// against the counter it left, and at the zone's end completed from each
// writer's counts. The counter and the time come in from the caller, that
// read them: nothing here looks at the writers, the zone or the clock.
#include "compteur.h"
#include "verrou_rangs.h"
#include "veille.h"

#include <algorithm>

static evenement_trace ligne(const veille *w, const zone_vue *z, const suivi *s, long long t, trace_type type,
                             std::int32_t valeur)
{
    return {(t - w->debut) / US, z->cle, zone_verrouillee(z) ? TRACE_VERROU : TRACE_COURSE, s->numero, s->pid,
            type, valeur, 0, 0, TRACE_DEDUIT};
}

// Rule 12: the rounds the look missed, for a zone whose writers are all
// gone: each writer made ten; those it did not see are rebuilt from its
// own counts.
static void completer(veille *w, zone_vue *z, long long t)
{
    for (int j = 0; j < z->nb_suivis; j++) {
        suivi *s = &z->suivis[j];
        if (s->r == PARENT || (s->numero == 0 && s->r != ECRIVAIN))
            continue;
        if (s->numero == 0)
            s->numero = ++z->numeros;
        for (; s->ecrits < NB_TOURS; t += ESPACE) {
            evenement_trace tour[2];
            int n = 0;
            if (!s->tient) {
                s->lu = s->ecrits > 0 ? s->dernier : z->courant;
                tour[n++] = ligne(w, z, s, t, TRACE_LECTURE, s->lu);
            }
            tour[n++] = ligne(w, z, s, t + US, TRACE_ECRITURE, suivant(s->lu));
            evenements_ajouter(w, z, tour, n);
            s->dernier = suivant(s->lu);
            s->ecrits++;
            s->tient = false;
        }
    }
}

// Rule 11: under the lock every increment is a store: one the look missed (a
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
    if (!evenements_loger(z, tour, 2))
        return;
    qui->ecrits++;
    qui->manques = qui->manques > 2 ? qui->manques - 2 : 0;
    qui->dernier = valeur;
}

// Those after the burst's last store only at the end: a store may have
// landed after its writer was looked at.
static void combler(const veille *w, zone_vue *z, std::int32_t c, long long t, bool fin)
{
    std::int32_t attendu = suivant(z->courant);
    int n = z->nb_tampon;
    long long micro = (t - w->debut) / US;
    for (int i = 0; i < n; i++) {
        const evenement_trace *e = &z->tampon[i];
        if (e->type != TRACE_ECRITURE)
            continue;
        for (int k = 0; k < TROUS && ecart(attendu, e->valeur) > 0; k++, attendu = suivant(attendu))
            combler_un(z, attendu, e->micro);
        attendu = suivant(e->valeur);
    }
    for (int k = 0; fin && k < TROUS && ecart(attendu, c) >= 0; k++, attendu = suivant(attendu))
        combler_un(z, attendu, micro);
    ordonner_verrou(z->tampon, z->nb_tampon, z->courant);
}

// The first row of a writer still doubted (rule 8), or n: its rows are
// guesses that its first store seen alone will move, so they wait for it.
static int premier_douteux(const zone_vue *z, int n)
{
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < z->nb_suivis; j++) {
            const suivi *s = &z->suivis[j];
            if (s->douteux && s->r != PARENT && s->numero == z->tampon[i].ecrivain)
                return i;
        }
    }
    return n;
}

// A burst written for want of room has no end of its own: the counter
// tells the end of the rounds, not of those rows. Under the lock, with
// garder, the reads of copies still held stay for the next burst, which
// holds their stores: nobody else's rows can come between a read and its
// store, and a look behind a store drops no read.
static void rafale(veille *w, zone_vue *z, std::int32_t c, long long t, bool fin, bool plein, bool garder)
{
    int n = z->nb_tampon;
    bool verrou = zone_verrouillee(z);
    trier(z->tampon, n);
    if (verrou) {
        ordonner_verrou(z->tampon, n, z->courant);
        combler(w, z, c, t, fin);
        evenement_trace paires[TAMPON];
        int tenus = 0;
        n = apparier_verrou(z->tampon, z->nb_tampon, 0, z->ecrit, garder, paires, &tenus);
        std::copy(paires, paires + n, z->tampon);
        z->nb_tampon = n;
        enchainer_verrou(z->tampon, n, z->courant);
        z->reportes = garder ? tenus : 0;
        n -= z->reportes;
    } else {
        if (!plein)
            finir_par(z->tampon, n, c);
        // Rule 13: in a race a store may land while a burst is written,
        // so only the end settles the counts: there the last store is the
        // counter's value. Until then the last store, and what follows
        // it, wait for the next burst, so that the end has one to settle.
        if (fin)
            finir_a(z->tampon, n, c);
        int dernier = n;
        for (int i = 0; i < n; i++)
            dernier = z->tampon[i].type == TRACE_ECRITURE ? i : dernier;
        // A doubted writer's rows, and those after its first, wait for
        // its first store seen alone; not in a full burst.
        if (!plein)
            dernier = std::min(dernier, premier_douteux(z, n));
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
    if (fin)
        absorber(z->tampon, n, requis - perdus);
    for (int i = 0; i < n; i++)
        evenements_sortir(w, z, &z->tampon[i]);
    // The next burst goes on from the last store written, so that a store
    // missed here, or made meanwhile, shows there.
    z->courant = fin ? c : fin_rafale;
    for (int i = 0; i < z->reportes; i++)
        z->tampon[i] = z->tampon[n + i];
    z->nb_tampon = z->reportes;
}

void evenements_regler(veille *w, zone_vue *z, bool fin, std::int32_t c, long long t)
{
    carnet_reglage(w, z, fin ? 'F' : 'R', c, t);
    // Under the lock the gaps the counter shows are filled first, from the
    // writers with rounds left; what remains is rebuilt after.
    if (fin && zone_verrouillee(z)) {
        trier(z->tampon, z->nb_tampon);
        combler(w, z, c, t, true);
    }
    if (fin)
        completer(w, z, t);
    rafale(w, z, c, t, fin, false, !fin);
    z->retenir = z->retenir && !fin;
}

void evenements_vider(veille *w, zone_vue *z, std::int32_t c)
{
    carnet_reglage(w, z, 'V', c, 0);
    if (z->nb_tampon > 0)
        rafale(w, z, c, 0, false, false, false);
}

// Neither the counter nor the time settles a burst full before its end.
void rafale_pleine(veille *w, zone_vue *z)
{
    rafale(w, z, z->dernier_regard, 0, false, true, true);
}
