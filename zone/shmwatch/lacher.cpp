// Part of the follower (pistage.cpp): letting go of every followed
// process, on q or a signal, with the ptrace calls that does.
#include "pistage.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/ptrace.h>
#include <sys/wait.h>

// Those stopped go at once; those running are stopped first. A stop of
// any kind, even a fork's new child, is a place to let go from.
void pistage_lacher(pistage *p)
{
    if (!p->suivi)
        return;
    for (int i = 0; i < p->nb; i++) {
        tache *x = &p->taches[i];
        if (x->e == X_TIENT || x->e == X_APPEL || x->e == X_NEUF)
            ptrace(PTRACE_INTERRUPT, x->pid, nullptr, 0);
        else if (ptrace(PTRACE_DETACH, x->pid, nullptr, x->signal) == 0 || errno == ESRCH)
            x->pid = 0;
    }
    long long limite = horloge() + 2 * SECONDE;
    while (horloge() < limite) {
        int restants = 0;
        for (int i = 0; i < p->nb; i++)
            restants += p->taches[i].pid != 0 ? 1 : 0;
        if (restants == 0)
            break;
        int statut = 0;
        pid_t pid = waitpid(-1, &statut, WNOHANG | __WALL);
        if (pid <= 0) {
            struct timespec pause = {0, MS};
            nanosleep(&pause, nullptr);
            continue;
        }
        tache *x = file_trouver(p, pid);
        if (x == nullptr)
            continue;
        int sig = WIFSTOPPED(statut) && (statut >> 16) == 0 && WSTOPSIG(statut) != (SIGTRAP | 0x80)
                      ? WSTOPSIG(statut) : 0;
        if (WIFSTOPPED(statut))
            ptrace(PTRACE_DETACH, pid, nullptr, sig);
        if (pid == p->commande && !WIFSTOPPED(statut))
            file_fin_commande(p, statut);
        x->pid = 0;
    }
    p->nb = 0;
    p->suivi = false;
}
