// shminit KEY: create the 256-byte shared zone under KEY and clear it.
#include "descripteurs.h"
#include "zone.h"

#include <cstring>

int main(int argc, char **argv)
{
    boucher_descripteurs();
    key_t cle = zone_cle(argc, argv);

    int shmid = shmget(cle, ZONE_TAILLE, IPC_CREAT | IPC_EXCL | ZONE_MODE);
    if (shmid == -1) {
        std::printf(" Erreur  :%d \n", shmid);
        zone_fin();
        return 1;
    }
    std::puts(" - Succes !! -");

    std::memset(zone_attacher(shmid), 0, ZONE_TAILLE);
    return zone_fin();
}
