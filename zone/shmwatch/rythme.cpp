// The pace of the looks (rule 14 of regles.h): spinning around a round, a
// look every 2 ms between rounds; a writer asleep in a long pause whose
// end is foreseen, or waiting for the lock behind one, is looked at now
// and then only.
#include "compteur.h"
#include "veille.h"

#include <algorithm>

static const marges &marges_de(const zone_vue *z)
{
    return zone_verrouillee(z) ? VERROU : COURSE;
}

// In a race a wake seen late leaves the next one as uncertain: the
// spinning starts that much sooner. Under the lock the values order the
// rounds, not their times.
static long long avance(const zone_vue *z, const suivi *s)
{
    return marges_de(z).avance + (!zone_verrouillee(z) ? s->flou : 0);
}

static bool suivable(const suivi *s)
{
    return s->fd_stat >= 0 && s->r != PARENT && s->etat != T_PARTI && s->ecrits < NB_TOURS;
}

// A round may be under way: running (not for long: a process that computes
// is no writer of ours), just woken, or in a pause that may be one of 0 s.
static bool en_cours(const zone_vue *z, const suivi *s, long long t)
{
    if (s->etat == T_INCONNU)
        return true;
    if (s->etat == T_ACTIF)
        return t - s->actif < TOUR_MAX;
    return s->tient && s->etat == T_PAUSE && t - s->endormi < marges_de(z).courte;
}

static bool de_pres(const zone_vue *z, const suivi *s, long long t)
{
    if (!suivable(s))
        return false;
    if (en_cours(z, s, t))
        return true;
    long long fin = s->endormi + PAUSE;
    return s->tient && t >= fin - avance(z, s) && t < fin + marges_de(z).retard;
}

// Rule 14: it cannot store now: gone, done, the program that forks the
// writers, or in a pause old enough to be one of a second, which cannot
// end before a second has passed since it began, at the soonest it may
// have begun.
bool tours_immobile(const zone_vue *z, const suivi *s, long long t)
{
    if (!suivable(s))
        return true;
    return s->tient && s->etat == T_PAUSE && !en_cours(z, s, t) && !s->avant_veille
           && t < s->endormi - s->flou + PAUSE;
}

// Under the lock, a writer waiting its turn while the holder sleeps in a
// long pause, far from its wake: nothing can move before that wake.
static bool attend_loin(const zone_vue *z, const suivi *s, long long t)
{
    if (!zone_verrouillee(z) || s->tient || s->etat != T_VERROU)
        return false;
    for (int j = 0; j < z->nb_suivis; j++) {
        const suivi *d = &z->suivis[j];
        if (suivable(d) && d->tient && d->etat == T_PAUSE && !de_pres(z, d, t))
            return true;
    }
    return false;
}

// Between rounds a writer in a long pause, or one waiting behind it, is
// looked at now and then only (a stop and a continue can wake it early);
// the predicted wake is watched.
static bool dormant(const zone_vue *z, const suivi *s, long long t)
{
    return (s->tient && s->etat == T_PAUSE) || attend_loin(z, s, t);
}

static bool a_regarder(const zone_vue *z, const suivi *s, long long t)
{
    return de_pres(z, s, t) || !dormant(z, s, t) || t - s->sonde >= LOIN;
}

bool tours_suivre(veille *w, long long t)
{
    bool pres = false;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        // Once a writer has made its last store, the rows wait for the
        // zone's end: the last of them takes what the replay missed.
        bool calme = !z->retenir;
        for (int j = 0; j < z->nb_suivis; j++) {
            suivi *s = &z->suivis[j];
            // One found after it read holds the burst until its first
            // store tells what it read (rule 8), asleep or not; stopped,
            // not for long.
            calme = calme && !(suivable(s) && s->douteux && t - s->apparu < ATTENTE_DOUTE);
            if (!suivable(s) || !a_regarder(z, s, t))
                continue;
            // Each its own time: the order of wakes within one pass counts.
            tours_sonder(w, z, s, horloge());
            calme = calme && !(suivable(s) && en_cours(z, s, t));
            pres = pres || de_pres(z, s, t);
        }
        if (calme && z->nb_tampon > z->reportes)
            evenements_regler(w, z, false, *z->compteur, horloge());
    }
    liberer(w, false);
    return pres;
}

long long tours_prochain(const veille *w, long long t)
{
    // The counter is looked at every 2 ms whatever the writers do, so that
    // a store that stays 5 ms is seen; a foreseen wake sooner than that
    // starts the spinning on time.
    long long prochain = t + PERIODE;
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        for (int j = 0; j < z->nb_suivis; j++) {
            const suivi *s = &z->suivis[j];
            long long debut = s->endormi + PAUSE - avance(z, s);
            if (suivable(s) && s->tient && debut > t)
                prochain = std::min(prochain, debut);
        }
    }
    return prochain;
}
