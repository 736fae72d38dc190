// The first look at a writer (rule 1 of regles.h): what it holds,
// and the rounds it made before it was found.
#include "compteur.h"
#include "veille.h"

#include <algorithm>

// First look at a process: in a pause, it has read; each wake before this
// look was a round it made unseen, rebuilt from its own read.
void tours_decouvrir(veille *w, zone_vue *z, suivi *s, const regard *r)
{
    long long t = r->t;
    long long n = r->passages;
    std::int32_t c = r->compteur;
    // Wakes count preemptions too, pauses other sleeps: the fewer of the two.
    long long v = tours_pauses(z, s, r);
    long long faits = std::clamp(std::min(n, v >= 0 ? v : n) - 1, 0LL, static_cast<long long>(NB_TOURS - 1));
    if (zone_verrouillee(z) || s->etat != T_PAUSE)
        faits = 0; // under the lock its wakes are not rounds; its rounds are counted at the end
    // Started after the watch, it cannot have read below the start (wakes
    // from a stop count too).
    if (!z->en_retard)
        faits = std::min(faits, std::max(0LL, static_cast<long long>(ecart(z->depart, c))));
    std::int32_t lu = suivant(c, static_cast<int>(-faits));
    for (long long k = 0; k < faits; k++) {
        long long ti = t - (faits - k) * ESPACE;
        tours_lire(w, z, s, ti, lu, TRACE_DEDUIT);
        tours_stocker(w, z, s, ti + US, TRACE_DEDUIT);
        lu = s->dernier;
    }
    if (s->etat != T_PAUSE)
        return;
    // A first pause began at the fork, before the look that saw the
    // attachments change; after rounds, it began after the last of them.
    long long debut = z->change != 0 && faits == 0 ? std::min(t, z->change - PERIODE) : t;
    tours_lire(w, z, s, debut, c, faits > 0 ? TRACE_DEDUIT : TRACE_VU);
    s->flou = faits > 0 && z->change != 0 ? t - (z->change - PERIODE) : 0;
    // After rounds it was not seen making, its pause began when nobody
    // knows (the look that saw the fork may itself have come late): it may
    // end at any time, as one begun before the watch.
    s->avant_veille = z->en_retard || faits > 0;
    // Read before it was found: the counter it read is known only while
    // nobody has stored yet.
    s->douteux = faits > 0 || c != z->depart || z->en_retard;
    s->a_dater = s->douteux && !zone_verrouillee(z) && !z->en_retard;
    tours_caler(z, s, r, v);
}
