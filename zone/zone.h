// What the zone programs agree on: the key, the shared zone and its
// counter, the start-up they share, and the four writers.
#ifndef ZONE_H
#define ZONE_H

#include "sema.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

inline constexpr std::size_t ZONE_TAILLE = 256;
inline constexpr int ZONE_MODE = 0777;
inline constexpr int NB_ECRIVAINS = 4;
inline constexpr int NB_TOURS = 10;
// A writer's pause, drawn anew each round: 0 or this many seconds.
inline constexpr int PAUSE_MAX = 1;

// Volatile: every read and store of the counter is a real memory access,
// or the compiler could fold a writer's read and store into nothing and
// the race would vanish.
using compteur_t = volatile std::int32_t;

// strtol then a cast is what atoi does, minus atoi's undefined behaviour
// on overflow.
inline key_t zone_cle_texte(const char *texte)
{
    return static_cast<key_t>(std::strtol(texte, nullptr, 10));
}

// Ends silently with status 1 when the key is missing.
inline key_t zone_cle(int argc, char **argv)
{
    if (argc <= 1)
        std::exit(1);
    return zone_cle_texte(argv[1]);
}

// K + 1, wrapping from the largest key to the smallest.
inline key_t cle_semaphore(key_t cle)
{
    return static_cast<key_t>(static_cast<std::uint32_t>(cle) + 1U);
}

inline void *zone_attacher(int shmid)
{
    void *zone = shmat(shmid, nullptr, 0);
    if (zone == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
        erreur("erreur attachement zone partagee");
    return zone;
}

// The existing zone under cle, never creating one: its id, or -1.
inline int zone_trouver(key_t cle)
{
    return shmget(cle, 0, 0);
}

// Looks up the existing zone under cle and attaches it.
inline compteur_t *zone_ouvrir(key_t cle)
{
    int shmid = zone_trouver(cle);
    if (shmid == -1)
        erreur("erreur ouverture zone partagee");
    return static_cast<compteur_t *>(zone_attacher(shmid));
}

// The exit status of a program whose work is done: a lost line on
// standard output must not pass for success.
inline void sortie_verifiee(const char *message)
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        erreur(message);
}

inline int zone_fin()
{
    sortie_verifiee("erreur ecriture sortie standard");
    return 0;
}

// A stop and a continue cut a blocked P short with EINTR; only a real
// failure (the set removed) ends the writer, and never while unlocked.
inline void ecrivain_prendre(int verrou)
{
    while (P(verrou) == -1) {
        if (errno != EINTR)
            erreur_fils("erreur attente semaphore");
    }
}

// verrou < 0: no lock, the writers race.
[[noreturn]] inline void ecrivain(compteur_t *compteur, int verrou)
{
    for (int tour = 0; tour < NB_TOURS; tour++) {
        if (verrou >= 0)
            ecrivain_prendre(verrou);
        auto copie = static_cast<std::uint32_t>(*compteur);
        copie += 1U; // wraps instead of overflowing
        // A coin toss per pause; its quality does not matter.
        sleep(static_cast<unsigned>(std::rand() % (PAUSE_MAX + 1))); // NOLINT(cert-msc30-c,cert-msc50-cpp)
        *compteur = static_cast<std::int32_t>(copie);
        if (verrou >= 0 && V(verrou) == -1)
            erreur_fils("erreur liberation semaphore");
    }
    _exit(0);
}

// False once a fork has failed: that is reported, no further writer is
// started, and those already started go on. The caller still prints its
// line, then ends with status 1.
[[nodiscard]] inline bool lancer_ecrivains(compteur_t *compteur, int verrou)
{
    for (int i = 0; i < NB_ECRIVAINS; i++) {
        pid_t pid = fork();
        if (pid == 0)
            ecrivain(compteur, verrou);
        if (pid == -1) {
            std::perror("erreur creation processus");
            return false;
        }
    }
    return true;
}

// The exit status of a program that started its writers: a failed fork
// or a lost line on standard output is not a success.
inline int ecrivains_fin(bool lances)
{
    int statut = zone_fin();
    return lances ? statut : 1;
}

// bumplock's lock under K + 1 must not fall on the private key 0: each run
// would make a set of its own there, which locks nothing and which nobody
// can find again. Refused before anything is looked up or created.
inline key_t cle_verrou(key_t cle)
{
    key_t verrou = cle_semaphore(cle);
    if (verrou == IPC_PRIVATE) {
        std::fprintf(stderr, "erreur cle semaphore: %d + 1 donne la cle privee 0\n", cle);
        std::exit(1);
    }
    return verrou;
}

#endif
