// The lines at the start: each zone as found, and writers that were
// there before the watch.
#include "compteur.h"
#include "proc.h"
#include "veille.h"

#include <sys/shm.h>

#include <unistd.h>

void ligne_depart(veille *w, const zone_vue *z)
{
    char texte[64];
    texte_verrou(&z->v, texte, sizeof texte);
    dire(w, false, "%d: counter %d, writers %d, %s", z->cle, z->valeur, z->ecrivains, texte);
}

// Writers that started before it have made rounds it did not see: say so
// once. Start times count in clock ticks: one started in the same tick is
// taken to be later.
void deja_partis(veille *w)
{
    char etat = 0;
    pid_t ppid = 0;
    unsigned long long moi = 0;
    if (!proc_stat(getpid(), &etat, &ppid, &moi))
        return;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        for (int j = 0; j < z->nb_suivis && !z->en_retard; j++)
            z->en_retard = z->suivis[j].r != PARENT && z->suivis[j].debut < moi;
        // The census before was noted with the zone taken as on time.
        if (z->en_retard)
            carnet_recensement(w, z, w->debut);
        if (z->en_retard)
            dire(w, true, "%d: started after its writers: their rounds before it are not seen; "
                          "figures count from %d", z->cle, z->depart);
    }
}

// Watched read-only from now: the kernel refuses any store through this
// attachment. False when it cannot be attached.
bool zone_brancher(zone_vue *z, key_t cle, int shmid)
{
    z->cle = cle;
    z->cle_sem = cle_semaphore(cle);
    z->semid = -1;
    z->shmid = shmid;
    const void *zone = shmat(shmid, nullptr, SHM_RDONLY);
    if (zone == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
        return false;
    z->compteur = static_cast<const compteur_t *>(zone);
    z->depart = *z->compteur;
    z->valeur = z->depart;
    z->courant = z->depart;
    deja_tenue(z->tenues, TENUES, z->depart, z->depart);
    return true;
}
