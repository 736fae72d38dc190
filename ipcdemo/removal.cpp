// Removal: what this run made, removed by id and only while its key is
// still the one it was made under, and the words that tell what went.
#include "ipcdemo.h"

#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

void retirer_objets(demo *d)
{
    for (int i = 0; i < d->nb_sets; i++) {
        objet *o = &d->sets[i];
        semid_ds ds = {};
        if (!o->retire && semctl(o->id, 0, IPC_STAT, &ds) != -1 && ds.sem_perm.__key == o->cle &&
            semctl(o->id, 0, IPC_RMID) != -1)
            o->retire = true;
    }
    for (int i = 0; i < d->nb_zones; i++) {
        objet *o = &d->zones[i];
        shmid_ds ds = {};
        if (!o->retire && shmctl(o->id, IPC_STAT, &ds) != -1 && ds.shm_perm.__key == o->cle &&
            shmctl(o->id, IPC_RMID, nullptr) != -1)
            o->retire = true;
    }
}

// "zone 5", "zones 5 7", or "" when none of them was removed.
static void liste(const objet *o, int n, const char *un, const char *plusieurs, char *texte, std::size_t taille)
{
    int retires = 0;
    for (int i = 0; i < n; i++)
        retires += o[i].retire ? 1 : 0;
    texte[0] = '\0';
    if (retires == 0)
        return;
    std::size_t l = static_cast<std::size_t>(std::snprintf(texte, taille, "%s", retires == 1 ? un : plusieurs));
    for (int i = 0; i < n && l < taille; i++) {
        if (o[i].retire)
            l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", o[i].cle));
    }
}

// What the clean-up removed, in words: "zones 1 2, semaphore set 3 and
// temporary files", or "nothing".
void dire_retires(const demo *d, char *texte, std::size_t taille)
{
    char parts[3][LISTE_KEYS];
    liste(d->zones, d->nb_zones, "zone", "zones", parts[0], sizeof parts[0]);
    liste(d->sets, d->nb_sets, "semaphore set", "semaphore sets", parts[1], sizeof parts[1]);
    std::snprintf(parts[2], sizeof parts[2], "%s", d->tmp_fait ? "temporary files" : "");
    const char *dits[3];
    int n = 0;
    for (const char *p : parts) {
        if (p[0] != '\0')
            dits[n++] = p;
    }
    std::snprintf(texte, taille, "%s", n == 0 ? "nothing" : dits[0]);
    for (int i = 1; i < n; i++) {
        std::size_t l = std::strlen(texte);
        std::snprintf(texte + l, taille - l, "%s%s", i == n - 1 ? " and " : ", ", dits[i]);
    }
}
