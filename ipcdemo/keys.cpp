// Keys: reserved by creating them (shminit makes a zone, bumplock a set),
// owned by what the kernel says (the zone's creator pid is our shminit;
// the set's last user, see noter_sets, is our bumplock or one of its
// writers); removed by id, in removal.cpp.
#include "ipcdemo.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

// Keys picked for a user start in a range of its own, so that two
// students on one machine do not meet: 1000 keys from 1000000 + 1000 uid.
static constexpr int BASE_CLES = 1000000;
static constexpr int CLES_PAR_USAGER = 1000;

static void disposer(demo *d, int premiere)
{
    d->premiere = premiere;
    for (int i = 0; i < d->runs; i++) {
        d->unlocked[i] = premiere + i;
        d->locked[i] = premiere + d->runs + 2 * i;
        d->etrangers[i] = -1;
    }
}

// Why a key is taken, or null when it is free. Any object under any of
// our keys counts: every key shown is one object of ours.
static const char *prise(int cle)
{
    if (shmget(cle, 0, 0) != -1 || errno != ENOENT)
        return "a shared memory segment exists under it";
    if (semget(cle, 0, 0) != -1 || errno != ENOENT)
        return "a semaphore set exists under it";
    return nullptr;
}

static bool libres(demo *d, int premiere, bool strict)
{
    for (int k = premiere; k < premiere + 3 * d->runs; k++) {
        const char *why = prise(k);
        if (why != nullptr) {
            if (strict)
                echouer(d, "key %d is taken: %s; choose another KEY", k, why);
            return false;
        }
    }
    return true;
}

void verifier_cles(demo *d)
{
    if (d->cle_donnee)
        libres(d, d->premiere, true);
}

const objet *zone_de(const demo *d, int cle)
{
    for (int i = 0; i < d->nb_zones; i++) {
        if (d->zones[i].cle == cle)
            return &d->zones[i];
    }
    return nullptr;
}

// What the shminit that has just ended, or was killed, made.
void regler_createur(demo *d)
{
    fils *c = &d->createur;
    if (c->pid <= 0)
        return;
    int k = d->cle_creee;
    int id = shmget(k, 0, 0);
    shmid_ds ds = {};
    if (id != -1 && shmctl(id, IPC_STAT, &ds) != -1 && ds.shm_cpid == c->pid)
        d->zones[d->nb_zones++] = {k, id, false};
    c->pid = 0;
}

// pid is, or was, of the writers' command.
static bool des_notres(const demo *d, pid_t pid)
{
    const groupe *g = &d->commande;
    if (pid <= 0 || g->pgid <= 0)
        return false;
    if (getpgid(pid) == g->pgid)
        return true;
    for (int i = 0; i < g->nb_partis; i++) {
        if (g->partis[i] == pid)
            return true;
    }
    return false;
}

// The locked runs' sets that are ours, noted by id as they appear. A set
// has no creator pid, but its last user: bumplock sets its value (then
// it is bumplock, which has just attached the zone, so is the zone's last
// attacher until a writer ends), then each writer's P and V. Before the
// value is set it is 0: ours only while our bumplock is still there,
// attached, and the command is about to be stopped. A set is told
// another's only once the command is over or stopped, and stays so.
void noter_sets(demo *d, quand q)
{
    for (int i = 0; i < d->runs; i++) {
        int k = d->locked[i] + 1;
        bool deja = false;
        for (int j = 0; j < d->nb_sets; j++)
            deja = deja || d->sets[j].cle == k;
        int id = deja ? -1 : semget(k, 0, 0);
        const objet *z = zone_de(d, d->locked[i]);
        if (id == -1 || id == d->etrangers[i] || z == nullptr)
            continue;
        shmid_ds ds = {};
        pid_t zone = shmctl(z->id, IPC_STAT, &ds) != -1 ? ds.shm_lpid : 0;
        int dernier = semctl(id, 0, GETPID);
        bool notre = dernier > 0 ? dernier == zone || des_notres(d, dernier) : q == AVANT_ARRET && des_notres(d, zone);
        if (notre)
            d->sets[d->nb_sets++] = {k, id, false};
        else if (q != EN_COURS)
            d->etrangers[i] = id;
    }
}

static bool faire_zone(demo *d, int k)
{
    d->createur = {lancer_cle(d, "shminit", k, false, "shminit.out"), -1, false};
    d->cle_creee = k;
    attendre(d, &d->createur);
    int avant = d->nb_zones;
    regler_createur(d);
    char texte[512];
    lire_fichier(d, "shminit.out", texte, sizeof texte);
    ecrire_tel_quel(d, texte);
    return d->nb_zones > avant;
}

// Stops the writers and removes what this attempt made, for another try.
static void abandonner(demo *d)
{
    arreter_tout(d);
    arreter_veille(d);
    arreter_tout(d);
    retirer_objets(d);
    d->nb_zones = d->nb_sets = 0;
    d->commande = {};
    d->suivi = nullptr;
    if (d->err_suivi >= 0)
        close(d->err_suivi);
    d->err_suivi = -1;
    d->debut[VERROU] = d->debut[COURSE] = d->fin[VERROU] = d->fin[COURSE] = 0;
    d->ecrivains_finis[VERROU] = d->ecrivains_finis[COURSE] = 0;
    d->coupe[VERROU] = d->coupe[COURSE] = false;
}

static bool essayer(demo *d, int premiere)
{
    bool strict = d->cle_donnee;
    disposer(d, premiere);
    if (!libres(d, premiere, strict))
        return false;
    for (int i = 0; i < 2 * d->runs; i++) {
        int k = i < d->runs ? d->unlocked[i] : d->locked[i - d->runs];
        if (!faire_zone(d, k)) {
            if (strict)
                echouer(d, "key %d is taken: shminit could not create a zone under it; choose another KEY", k);
            abandonner(d);
            return false;
        }
    }
    dire(d, "%s", "");
    // The watch counts from the zones' start: it starts the writers.
    lancer_veille(d);
    if (attendre_verrous(d))
        return true;
    int pris = 0;
    for (int i = 0; i < d->runs && pris == 0; i++)
        pris = d->etrangers[i] != -1 ? d->locked[i] + 1 : 0;
    if (pris == 0)
        return true; // not for a key: the run tells what went wrong
    if (strict)
        echouer(d, "key %d is taken: bumplock could not create its semaphore set; choose another KEY", pris);
    abandonner(d);
    return false;
}

void reserver(demo *d)
{
    if (d->cle_donnee) {
        essayer(d, d->premiere);
        return;
    }
    long base = BASE_CLES + static_cast<long>(getuid() % 1000000U) * CLES_PAR_USAGER;
    for (int a = 0; (a + 1) * 3 * d->runs <= CLES_PAR_USAGER; a++) {
        if (essayer(d, static_cast<int>(base + static_cast<long>(a) * 3 * d->runs)))
            return;
    }
    echouer(d, "found no free keys from %ld to %ld, this user's range; give a KEY", base,
            base + CLES_PAR_USAGER - 1);
}
