// The pace of the looks at the writers: spinning around a round, a look
// every 2 ms between rounds, rarer while every writer sleeps in a long
// pause whose end is foreseen.
#include "compteur.h"
#include "veille.h"

#include <algorithm>

static constexpr long long AVANCE = 4 * MS;       // spinning starts before a predicted wake
static constexpr long long RETARD = 20 * MS;      // and gives up after it
static constexpr long long COURTE = 2 * MS;       // a pause this young may be one of 0 s
static constexpr long long LOIN = 50 * MS;       // a look at a writer in a long pause
static constexpr long long SOMME = 10 * MS;      // the longest wait between two looks

static bool suivable(const suivi *s)
{
    return s->fd_stat >= 0 && s->r != PARENT && s->etat != T_PARTI && s->ecrits < NB_TOURS;
}

// A round may be under way: running (not for long: a process that computes
// is no writer of ours), just woken, or in a pause that may be one of 0 s.
static bool en_cours(const suivi *s, long long t)
{
    if (s->etat == T_INCONNU)
        return true;
    if (s->etat == T_ACTIF)
        return t - s->actif < 5 * MS;
    return s->tient && s->etat == T_PAUSE && t - s->endormi < COURTE;
}

static bool de_pres(const suivi *s, long long t)
{
    if (!suivable(s))
        return false;
    if (en_cours(s, t))
        return true;
    long long fin = s->endormi + SECONDE;
    return s->tient && t >= fin - AVANCE && t < fin + RETARD;
}

// Between rounds a writer in a long pause is looked at now and then only
// (a stop and a continue can wake it early); its predicted wake is watched.
static bool a_regarder(const suivi *s, long long t)
{
    return de_pres(s, t) || !s->tient || s->etat != T_PAUSE || t - s->sonde >= LOIN;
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
            if (!suivable(s) || !a_regarder(s, t))
                continue;
            // Each its own time: the order of wakes within one pass counts.
            tours_sonder(w, z, s, horloge());
            // A writer found after it read keeps the burst until its
            // first store tells what it read.
            calme = calme && !(suivable(s) && (en_cours(s, t) || s->douteux));
            pres = pres || de_pres(s, t);
        }
        if (calme && z->nb_tampon > 0)
            tours_regler(w, z, false);
    }
    return pres;
}

long long tours_prochain(const veille *w, long long t)
{
    // While every writer sleeps in a long pause whose end is foreseen, the
    // looks between rounds can be rarer.
    bool dormants = true;
    long long prochain = t + SOMME;
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        dormants = dormants && z->nb_suivis > 0;
        for (int j = 0; j < z->nb_suivis; j++) {
            const suivi *s = &z->suivis[j];
            if (!suivable(s))
                continue;
            long long debut = s->endormi + SECONDE - AVANCE;
            dormants = dormants && s->tient && s->etat == T_PAUSE;
            if (s->tient && debut > t)
                prochain = std::min(prochain, debut);
        }
    }
    return dormants ? prochain : std::min(prochain, t + PERIODE);
}
