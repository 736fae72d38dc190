// What the kernel tells of a process in /proc/PID/stat and of its
// children in /proc/PID/task/PID/children: one parser each, for every
// program that asks.
#ifndef PROCESSUS_H
#define PROCESSUS_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

struct processus {
    char nom[64]; // its program's, which forks keep
    char etat;    // 'R', 'S', ..., 'Z' for a zombie
    pid_t ppid;
    unsigned long long debut; // start time: a reused pid is another process
};

// Reads a small /proc file whole; its length, or -1.
inline ssize_t proc_lire_petit(const char *chemin, char *tampon, std::size_t taille)
{
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return -1;
    ssize_t n = read(fd, tampon, taille - 1);
    close(fd);
    tampon[n > 0 ? n : 0] = '\0';
    return n;
}

// /proc/PID/stat, read even of a zombie; false when it is gone. The name
// may hold blanks and parentheses itself: the fields start after the
// last ')'.
inline bool proc_processus(pid_t pid, processus *p)
{
    char chemin[64];
    char tampon[1024];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/stat", pid);
    if (proc_lire_petit(chemin, tampon, sizeof tampon) <= 0)
        return false;
    const char *debut = std::strchr(tampon, '(');
    const char *c = std::strrchr(tampon, ')');
    if (debut == nullptr || c == nullptr || c < debut || c[1] != ' ' || c[2] == '\0')
        return false;
    std::snprintf(p->nom, sizeof p->nom, "%.*s", static_cast<int>(c - debut - 1), debut + 1);
    p->etat = c[2];
    char *fin = nullptr;
    p->ppid = static_cast<pid_t>(std::strtol(c + 3, &fin, 10));
    // starttime is field 22; the parent was field 4.
    for (int champ = 5; champ <= 22 && fin != nullptr; champ++) {
        const char *q = fin;
        p->debut = std::strtoull(q, &fin, 10);
        if (fin == q)
            return false;
    }
    return true;
}

// /proc/PID/task/PID/children (zombies too): up to max of them; their
// number.
inline int proc_enfants(pid_t pid, pid_t *enfants, int max)
{
    char chemin[64];
    char tampon[4096];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/task/%d/children", pid, pid);
    if (proc_lire_petit(chemin, tampon, sizeof tampon) <= 0)
        return 0;
    int n = 0;
    char *fin = nullptr;
    for (const char *p = tampon; n < max; p = fin) {
        long enfant = std::strtol(p, &fin, 10);
        if (fin == p || enfant <= 0)
            break;
        enfants[n++] = static_cast<pid_t>(enfant);
    }
    return n;
}

#endif
