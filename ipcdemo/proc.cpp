// What the kernel tells of processes, from /proc: a process's children
// and the name of its program.
#include "ipcdemo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The children of parent, from the kernel's list of them (zombies too):
// how many, at most max.
int enfants(pid_t parent, pid_t *pids, int max)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/task/%d/children", parent, parent);
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return 0;
    char texte[4096];
    ssize_t n = read(fd, texte, sizeof texte - 1);
    close(fd);
    texte[n > 0 ? n : 0] = '\0';
    int nb = 0;
    for (char *p = texte; nb < max;) {
        char *fin = nullptr;
        long pid = std::strtol(p, &fin, 10);
        if (fin == p)
            break;
        if (pid > 0)
            pids[nb++] = static_cast<pid_t>(pid);
        p = fin;
    }
    return nb;
}

// The name the kernel gives pid (its program's, forks keep it), read
// even of a zombie; false when it is gone.
bool nom_processus(pid_t pid, char *nom, std::size_t taille)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/stat", pid);
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    char texte[256];
    ssize_t n = read(fd, texte, sizeof texte - 1);
    close(fd);
    texte[n > 0 ? n : 0] = '\0';
    const char *debut = std::strchr(texte, '(');
    const char *fin = std::strrchr(texte, ')');
    if (debut == nullptr || fin == nullptr || fin < debut)
        return false;
    std::snprintf(nom, taille, "%.*s", static_cast<int>(fin - debut - 1), debut + 1);
    return true;
}
