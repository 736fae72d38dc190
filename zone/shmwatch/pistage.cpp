// Following: the command and all it starts, through ptrace. At most one
// of them runs its own code at a time: the turn passes at every entry into
// a system call and is never kept across one (a writer blocked in the
// lock's P would hold everybody), so that what each ran between two stops
// is told by the counter at both ends. The one place that stops and
// resumes processes, with its letting go in lacher.cpp; what the stretches
// become is pistes.cpp's.
#include "pistage.h"

#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>

void pistes_ouvrir(veille *w, tache *x);
void pistes_fermer(veille *w, pistage *p, tache *x, long nr);
void pistes_sortie(veille *w, tache *x, long long rval);
void pistes_naitre(veille *w, const tache *parent, tache *x);
void pistes_finir(veille *w, tache *x);

static constexpr unsigned OPTIONS = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK
                                    | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT;

// Gone meanwhile, it reports its end to the wait that follows.
static void reprendre(tache *x)
{
    int signal = x->signal;
    x->signal = 0;
    ptrace(PTRACE_SYSCALL, x->pid, nullptr, signal);
}

static bool appel_fork(long nr)
{
#ifdef SYS_fork
    if (nr == SYS_fork || nr == SYS_vfork)
        return true;
#endif
    return nr == SYS_clone || nr == SYS_clone3;
}

static void appel(veille *w, pistage *p, tache *x)
{
    struct __ptrace_syscall_info info = {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, x->pid, sizeof info, &info) <= 0) {
        reprendre(x);
        return;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        x->nr = static_cast<long>(info.entry.nr);
        x->arg0 = static_cast<long long>(info.entry.args[0]);
        if (x->e == X_TIENT)
            pistes_fermer(w, p, x, x->nr);
        file_rendre(p, x);
        x->forke = appel_fork(x->nr);
        if (!x->forke)
            file_liberer(p, x->pid);
        x->e = X_APPEL;
        reprendre(x);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        pistes_sortie(w, x, info.exit.rval);
        file_attendre(p, x);
    } else {
        reprendre(x);
    }
}

static void evenement(veille *w, pistage *p, tache *x, int ev, int sig)
{
    unsigned long msg = 0;
    if (ev == PTRACE_EVENT_FORK || ev == PTRACE_EVENT_VFORK || ev == PTRACE_EVENT_CLONE) {
        ptrace(PTRACE_GETEVENTMSG, x->pid, nullptr, &msg);
        tache *n = file_trouver(p, static_cast<pid_t>(msg));
        if (n != nullptr) {
            n->parent = x->pid;
            pistes_naitre(w, x, n);
            // A vfork's parent waits for its child: holding the child
            // would hold both.
            n->libre = ev == PTRACE_EVENT_VFORK;
            if (n->libre && n->e == X_RETENU)
                file_attendre(p, n);
        }
        reprendre(x);
    } else if (ev == PTRACE_EVENT_EXEC) {
        x->zone = -1; // an exec drops every attachment
        p->execute = p->execute || x->pid == p->commande;
        reprendre(x);
    } else if (ev == PTRACE_EVENT_EXIT) {
        file_rendre(p, x); // killed in its own code
        x->forke = false;
        file_liberer(p, x->pid);
        reprendre(x);
    } else if (ev == PTRACE_EVENT_STOP && !x->vu) {
        // A new process: its first stretch begins here. Its parent's
        // fork event may come before or after.
        x->vu = true;
        x->t.b = B_AUTRE;
        if (file_retenir(p, x))
            x->e = X_RETENU;
        else
            file_attendre(p, x);
    } else if (ev == PTRACE_EVENT_STOP && (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)) {
        file_rendre(p, x);
        x->e = X_ARRETE;
        ptrace(PTRACE_LISTEN, x->pid, nullptr, 0);
    } else if (x->e == X_ARRETE) {
        file_attendre(p, x); // continued after a stop: back to its own code
    } else {
        reprendre(x);
    }
}

static void arret(veille *w, pistage *p, pid_t pid, int statut)
{
    tache *x = file_trouver(p, pid);
    if (x == nullptr) {
        // Beyond what it can follow: let go, as left stopped it would hold.
        if (WIFSTOPPED(statut))
            ptrace(PTRACE_DETACH, pid, nullptr, 0);
        return;
    }
    if (WIFEXITED(statut) || WIFSIGNALED(statut)) {
        if (pid == p->commande)
            file_fin_commande(p, statut);
        file_rendre(p, x);
        file_liberer(p, pid);
        pistes_finir(w, x);
        file_oublier(p, x);
        return;
    }
    if (!WIFSTOPPED(statut))
        return;
    int sig = WSTOPSIG(statut);
    int ev = statut >> 16;
    if (sig == (SIGTRAP | 0x80)) {
        appel(w, p, x);
    } else if (ev != 0) {
        evenement(w, p, x, ev, sig);
    } else if (x->e == X_TIENT) {
        x->signal = sig;
        reprendre(x);
    } else {
        x->signal = sig;
        file_attendre(p, x);
    }
}

static void donner(veille *w, pistage *p)
{
    if (p->tour >= 0)
        return;
    int i = file_suivant(p);
    if (i < 0)
        return;
    tache *x = &p->taches[i];
    p->tour = i;
    x->e = X_TIENT;
    pistes_ouvrir(w, x);
    reprendre(x);
}

void pistage_avancer(veille *w, pistage *p)
{
    if (!p->suivi) {
        refus_avancer(w, p);
        return;
    }
    for (;;) {
        int statut = 0;
        pid_t pid = waitpid(-1, &statut, WNOHANG | __WALL);
        if (pid <= 0)
            break;
        arret(w, p, pid, statut);
        donner(w, p);
    }
    donner(w, p);
}

// Seized before it runs anything of the command's: stopped at once, then
// taken through shmwatch's own code in it up to the exec or its end.
bool pistage_saisir(pistage *p, pid_t pid)
{
    if (ptrace(PTRACE_SEIZE, pid, nullptr, OPTIONS) == -1)
        return false;
    int statut = 0;
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, 0) == -1 || waitpid(pid, &statut, __WALL) != pid) {
        ptrace(PTRACE_DETACH, pid, nullptr, 0);
        return false;
    }
    tache *x = file_trouver(p, pid); // the first: there is room
    if (x == nullptr)
        return false;
    x->vu = true;
    x->e = X_APPEL;
    p->suivi = true;
    reprendre(x);
    return true;
}

void pistage_jusqu_a_exec(veille *w, pistage *p)
{
    while (p->suivi && !p->execute && !p->commande_finie) {
        int statut = 0;
        pid_t pid = waitpid(p->commande, &statut, __WALL);
        if (pid != p->commande)
            break;
        arret(w, p, pid, statut);
        donner(w, p);
    }
}
