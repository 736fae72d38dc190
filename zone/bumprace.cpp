// bumprace KEY: four writers add 1 to the counter ten times each, with no
// lock, so that they lose each other's updates.
#include "descripteurs.h"
#include "zone.h"

#include <ctime>

int main(int argc, char **argv)
{
    boucher_descripteurs();
    key_t cle = zone_cle(argc, argv);
    // Seeded once, before the forks: all writers pause alike, and
    // predictably so; that is the demonstration, not a weakness.
    std::srand(static_cast<unsigned>(std::time(nullptr))); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    compteur_t *compteur = zone_ouvrir(cle);

    bool lances = lancer_ecrivains(compteur, -1);

    std::int32_t valeur = *compteur;
    std::printf("\n Arret processus pid = %d   compteur = ( %d )\n\n", getpid(), valeur);
    return ecrivains_fin(lances);
}
