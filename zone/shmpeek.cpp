// shmpeek KEY: print the counter of the shared zone under KEY.
#include "descripteurs.h"
#include "zone.h"

int main(int argc, char **argv)
{
    boucher_descripteurs();
    key_t cle = zone_cle(argc, argv);
    compteur_t *compteur = zone_ouvrir(cle);

    std::int32_t valeur = *compteur;
    std::printf("\n Valeur dans la zone partagee : %d \n\n", valeur);
    return zone_fin();
}
