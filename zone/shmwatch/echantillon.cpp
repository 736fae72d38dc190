// The counter as sampled at each look, and the overwrites it shows.
#include "compteur.h"
#include "veille.h"

// Without lost updates every store gives a value never held before; a
// value held before, lower or not, is an increment that was overwritten.
void echantillonner(veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        std::int32_t valeur = *z->compteur;
        if (valeur == z->valeur)
            continue;
        std::int32_t avant = z->valeur;
        if (z->bouge == 0)
            z->bouge = horloge();
        bool baisse = ecart(avant, valeur) < 0;
        bool revu = deja_tenue(z->tenues, TENUES, z->depart, valeur);
        z->valeur = valeur;
        w->a_dessiner = true;
        if (baisse || revu) {
            z->ecrasements++;
            dire(w, true, "%d: counter %d -> %d (%+d), overwrite (seen: %d)", z->cle, avant,
                 valeur, ecart(z->depart, valeur), z->ecrasements);
        } else {
            dire(w, false, "%d: counter %d -> %d (%+d)", z->cle, avant, valeur,
                 ecart(z->depart, valeur));
        }
    }
}
