// Summary: at the end, what each zone holds, in a table.
#include "ipcdemo.h"

#include <climits>
#include <cstdio>
#include <sys/shm.h>

// The counter of a zone this run made, read through its id; INT_MIN when
// the zone is gone or no longer under its key.
static int lire_zone(const objet *z)
{
    shmid_ds ds = {};
    // The id alone is not enough: Linux keeps a removed segment alive while a process is attached
    // to it, but resets its key to IPC_PRIVATE, so the comparison turns such a zone away.
    if (shmctl(z->id, IPC_STAT, &ds) == -1 || ds.shm_perm.__key != z->cle)
        return INT_MIN;
    const void *p = shmat(z->id, nullptr, SHM_RDONLY);
    // shmat reports failure as -1 cast to a pointer, never as null.
    if (p == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
        return INT_MIN;
    int v = *static_cast<const volatile int *>(p);
    shmdt(p);
    return v;
}

// shmpeek K, shown as the check a student would make, on our zone only.
static void regarder(demo *d, int i, int cle)
{
    const objet *z = zone_de(d, cle);
    d->valeurs[i] = z != nullptr ? lire_zone(z) : INT_MIN;
    // shmpeek is given the key, not the id, so the key must still lead to our zone. shmget with
    // size 0 and no IPC_CREAT only looks it up: a zone made anew under the same key has another id
    // and is refused.
    if (z == nullptr || d->valeurs[i] == INT_MIN || shmget(cle, 0, 0) != z->id) {
        d->valeurs[i] = INT_MIN;
        dire(d, "Zone %d is no longer the one this run made (someone removed it): it has no result.", cle);
        return;
    }
    // A statut of -1 means still running: attendre loops on it until recolter reaps the child and
    // noter fills it in.
    d->autre = {lancer_cle(d, "shmpeek", cle, false, "shmpeek.out"), -1, false};
    attendre(d, &d->autre);
    // Back to 0, so that noter cannot match a later process that gets the same pid.
    d->autre.pid = 0;
    char texte[512];
    lire_fichier(d, "shmpeek.out", texte, sizeof texte);
    ecrire_tel_quel(d, texte);
}

// Reads d->valeurs, so regarder must have run for every zone first.
static void tableau(demo *d)
{
    dire(d, "%s", "");
    dire(d, "Expected on every zone: %d (4 writers x 10 increments).", EXPECTED);
    std::printf("%-6s  %-22s  %s\n", "run", "unlocked (zone)", "locked (zone, set)");
    for (int i = 0; i < d->runs; i++) {
        char u[40];
        char l[40];
        int vu = d->valeurs[i];
        // Locked zones follow the unlocked ones: with 3 runs, row 1 pairs valeurs[0] with
        // valeurs[3].
        int vl = d->valeurs[d->runs + i];
        if (vu == INT_MIN)
            std::snprintf(u, sizeof u, "? of %d (%d)", EXPECTED, d->unlocked[i]);
        else
            std::snprintf(u, sizeof u, "%d of %d (%d)", vu, EXPECTED, d->unlocked[i]);
        // A locked zone's semaphore set is shown under the next key: zone 2 goes with set 3.
        if (vl == INT_MIN)
            std::snprintf(l, sizeof l, "? of %d (%d, %d)", EXPECTED, d->locked[i], d->locked[i] + 1);
        else
            std::snprintf(l, sizeof l, "%d of %d (%d, %d)", vl, EXPECTED, d->locked[i], d->locked[i] + 1);
        std::printf("%-6d  %-22s  %s\n", i + 1, u, l);
    }
    char wu[64];
    char wl[64];
    long long fin = maintenant();
    duree(d, COURSE, fin, wu, sizeof wu);
    duree(d, VERROU, fin, wl, sizeof wl);
    std::printf("%-6s  %-22s  %s\n", "wall", wu, wl);
    vider(d);
    dire_arret(d);
    dire(d, "Writers reaped as they ended: %d unlocked and %d locked, of %d each.", d->ecrivains_finis[COURSE],
         d->ecrivains_finis[VERROU], 4 * d->runs);
}

void resumer(demo *d)
{
    if (d->bloque_fin) {
        dire(d, "\nA lock is stuck; shmwatch says:");
        for (int i = 0; i < d->nb_bloque; i++) {
            ecrire_tel_quel(d, "  ");
            ecrire_tel_quel(d, d->bloque[i]);
            ecrire_tel_quel(d, "\n");
        }
        dire(d, "So the demonstration stops all its writers here; the counts below are where they stopped.");
    }
    if (d->arrete_tot)
        dire(d, "\nStopped early from the live view (q): the counts below are where the writers stopped.");
    dire(d, "\nWhat each zone holds (shmpeek, the check you would make) and what shmwatch saw:");
    // Same numbering as in prendre_ligne, so valeurs[i] and resumes[i] speak of one zone: with 3
    // runs, i = 4 is locked[1].
    for (int i = 0; i < 2 * d->runs; i++) {
        int k = i < d->runs ? d->unlocked[i] : d->locked[i - d->runs];
        dire(d, "%s", "");
        regarder(d, i, k);
        if (d->resumes[i].vu) {
            ecrire_tel_quel(d, "shmwatch: ");
            ecrire_tel_quel(d, d->resumes[i].texte);
            ecrire_tel_quel(d, "\n");
        }
        else
            dire(d, "shmwatch: no summary line for %d", k);
    }
    tableau(d);
}
