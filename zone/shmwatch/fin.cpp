// The end of a zone: attachments that change, a zone removed, and the
// writers all gone.
#include "veille.h"

#include <sys/shm.h>

// A process attached or detached (fork and exit included) since the last
// look: the count, the last pid or one of the times has moved.
bool attaches_changees(veille *w)
{
    bool change = false;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        struct shmid_ds ds = {};
        if (shmctl(z->shmid, IPC_STAT, &ds) == -1)
            continue;
        if (ds.shm_nattch != z->nattch || ds.shm_lpid != z->lpid || ds.shm_atime != z->atime
            || ds.shm_dtime != z->dtime) {
            z->nattch = ds.shm_nattch;
            z->lpid = ds.shm_lpid;
            z->atime = ds.shm_atime;
            z->dtime = ds.shm_dtime;
            z->change = horloge();
            change = true;
        }
        // Removed, nobody can attach it again: once only this watch is
        // left attached, whoever the others were, it is over.
        if ((ds.shm_perm.mode & SHM_DEST) != 0 && !z->supprimee) {
            z->supprimee = true;
            if (ds.shm_nattch > 1)
                dire(w, true, "%d: zone removed; it goes once the last process detaches", z->cle);
        }
        if (z->supprimee && ds.shm_nattch <= 1 && !z->retiree) {
            z->retiree = true;
            dire(w, true, "%d: zone removed, and its last attachment has gone", z->cle);
        }
    }
    return change;
}

// Writers whose pauses are all 0 come and go between two looks, and only
// their increments show: the counter moved while no writer was seen. They
// are gone once a look taken after the move finds nobody attached.
static bool bouge_sans_ecrivain(const zone_vue *z)
{
    return z->passes == 0 && z->bouge != 0 && !z->pistee;
}

bool zone_a_recenser(const veille *w, const zone_vue *z)
{
    return bouge_sans_ecrivain(z) && w->recense <= z->bouge;
}

// The zone has had writers (followed or not) and all of them have gone (a process still to
// be confirmed may be one more), and nobody it cannot see or could not
// follow is attached; or
// it was removed and nobody is attached any more.
bool zone_finie(const veille *w, const zone_vue *z)
{
    if (z->retiree)
        return true;
    if (z->invisibles > 0 || z->hors_limite > 0 || z->pistes > 0)
        return false;
    if (z->passes == 0 && !z->pistee && !(bouge_sans_ecrivain(z) && w->recense > z->bouge))
        return false;
    for (int j = 0; j < z->nb_suivis; j++) {
        if (z->suivis[j].present && z->suivis[j].r != PARENT)
            return false;
    }
    return true;
}
