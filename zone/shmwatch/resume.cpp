// The summary: one line per key, after everything else, from one last read
// of each counter, with its notes before it.
#include "compteur.h"
#include "veille.h"

#include <algorithm>
#include <cstdio>

// Each writer adds ten at most: a gain beyond that came from writers too
// brief to be seen, at least one per ten.
static long long attendus(const zone_vue *z, std::int32_t gain)
{
    long long ecrivains = std::max(z->passes, z->numeros);
    if (gain > 0)
        ecrivains = std::max(ecrivains, (static_cast<long long>(gain) + NB_TOURS - 1) / NB_TOURS);
    return NB_TOURS * ecrivains;
}

static void notes(veille *w, const zone_vue *z)
{
    if (z->en_retard)
        dire(w, false, "%d: note: started after its writers; figures count from %d", z->cle, z->depart);
    if (z->limite)
        dire(w, false, "%d: note: more than %d attached processes: the limit it can follow was reached; "
                       "figures leave the others out", z->cle, MAX_SUIVIS);
    if (z->invisibles > 0)
        dire(w, false, "%d: note: %d attached that it could not see; figures leave them out", z->cle,
             z->invisibles);
}

void resumer(veille *w)
{
    // One last look: writers that have just gone make a run complete.
    if (attaches_changees(w))
        recenser(w, horloge());
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        bool finie = zone_finie(w, z);
        evenements_regler(w, z, finie && !z->complete, *z->compteur, horloge());
        evenements_vider(w, z, *z->compteur);
        notes(w, z);
    }
    liberer(w, true);
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        std::int32_t fin = *z->compteur;
        std::int32_t gain = ecart(z->depart, fin);
        long long attendu = attendus(z, gain);
        // Cut short, what was not done is not counted as lost.
        if (zone_finie(w, z) || attendu - gain == z->perdus)
            std::printf("%d: %d -> %d, %+d of %lld expected (%lld lost)\n", z->cle, z->depart, fin,
                        gain, attendu, attendu - gain);
        else
            std::printf("%d: %d -> %d, %+d of %lld expected (%lld lost, %lld not done)\n", z->cle,
                        z->depart, fin, gain, attendu, z->perdus, attendu - gain - z->perdus);
    }
}
