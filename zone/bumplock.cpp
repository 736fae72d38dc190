// bumplock KEY: the four writers of bumprace, each read-pause-store made
// exclusive by a semaphore under KEY + 1, so that all forty updates land.
#include "descripteurs.h"
#include "zone.h"

int main(int argc, char **argv)
{
    boucher_descripteurs();
    key_t cle = zone_cle(argc, argv);
    key_t cle_sem = cle_verrou(cle);
    compteur_t *compteur = zone_ouvrir(cle);

    int verrou = creat_sem(cle_sem, 1);
    if (verrou == -1)
        erreur("erreur creation semaphore");

    bool lances = lancer_ecrivains(compteur, verrou);

    // Read without the lock: a snapshot, not a result.
    std::int32_t valeur = *compteur;
    std::printf("\n Arret processus pid = %d  compteur ( %d ) \n\n", getpid(), valeur);
    return ecrivains_fin(lances);
}
