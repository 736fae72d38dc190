// Supervision by the kernel's means: the demonstration is a child
// subreaper, so every writer comes back to it to be reaped; the writers'
// command is in a process group of its own; signals are read from a
// signalfd in the one poll loop; every way out goes through the clean-up.
#include "ipcdemo.h"
#include "processus.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

// Signals that end the demonstration, each after the clean-up.
static constexpr int FINS[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM};

long long maintenant()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

static int statut_de(int w)
{
    if (WIFEXITED(w))
        return WEXITSTATUS(w);
    return 128 + WTERMSIG(w);
}

void mettre_en_place(demo *d)
{
    d->t0 = maintenant();
    d->tmp_fd = -1;
    sigemptyset(&d->bloques);
    for (int s : FINS)
        sigaddset(&d->bloques, s);
    sigaddset(&d->bloques, SIGCHLD);
    // Still continues us when blocked; read, it tells that we were stopped.
    sigaddset(&d->bloques, SIGCONT);
    sigset_t tous = d->bloques;
    // Putting the terminal back from the background must not stop us.
    sigaddset(&tous, SIGTTOU);
    sigaddset(&tous, SIGTTIN);
    if (sigprocmask(SIG_BLOCK, &tous, nullptr) == -1)
        echouer(d, "cannot block signals: %s", std::strerror(errno));
    d->sfd = signalfd(-1, &d->bloques, SFD_CLOEXEC | SFD_NONBLOCK);
    if (d->sfd == -1)
        echouer(d, "cannot open a signalfd: %s", std::strerror(errno));
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == -1)
        echouer(d, "cannot become a subreaper: %s", std::strerror(errno));
    d->sortie_enreg = -1;
    d->err_suivi = -1;
    d->erreurs_enreg = -1;
    faire_repertoire(d);
}

static void noter(fils *f, pid_t pid, int w)
{
    if (f->pid == pid && f->pid > 0 && f->statut == -1) {
        f->statut = statut_de(w);
        f->tue = WIFSIGNALED(w);
    }
}

// Reaps whoever has ended: a zombie's group is read before it goes.
void recolter(demo *d)
{
    for (;;) {
        siginfo_t si = {};
        if (waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) == -1 || si.si_pid == 0)
            return;
        pid_t pid = si.si_pid;
        pid_t pgid = getpgid(pid);
        processus p = {};
        proc_processus(pid, &p);
        const char *nom = p.nom;
        int w = 0;
        if (waitpid(pid, &w, 0) != pid)
            return;
        noter(&d->createur, pid, w);
        noter(&d->enregistreur, pid, w);
        noter(&d->vue, pid, w);
        noter(&d->autre, pid, w);
        ranger_groupe(d, pid, pgid, nom);
    }
}

[[noreturn]] static void fin_par_signal(demo *d, int sig)
{
    trouver_commande(d);
    bool ecrivains = d->commande.pgid > 0 && !d->commande.vide;
    nettoyer(d);
    char nom[32];
    std::snprintf(nom, sizeof nom, "SIG%s", sigabbrev_np(sig));
    const char *pourquoi = sig == SIGINT    ? "interrupted"
                           : sig == SIGHUP  ? "terminal closed"
                           : sig == SIGTERM ? "terminated"
                                            : nom;
    char retires[RETIRES];
    dire_retires(d, retires, sizeof retires);
    std::fprintf(stderr, "\nipcdemo: %s: %sremoved %s\n", pourquoi, ecrivains ? "writers stopped; " : "", retires);
    // The same end as the signal's, without a core file in the user's way.
    rlimit rien = {0, 0};
    setrlimit(RLIMIT_CORE, &rien);
    std::signal(sig, SIG_DFL);
    sigset_t un;
    sigemptyset(&un);
    sigaddset(&un, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &un, nullptr);
    _exit(128 + sig);
}

// A pipe whose ends are kept off 0-2; the reading end does not wait.
void faire_tuyau(demo *d, int t[2])
{
    if (pipe2(t, O_CLOEXEC) == -1)
        echouer(d, "cannot make a pipe: %s", std::strerror(errno));
    fcntl(t[0], F_SETFL, O_NONBLOCK);
}

// The recorder's error pipe: the writing end for it, the other kept here.
int tuyau_erreurs(demo *d)
{
    int t[2];
    faire_tuyau(d, t);
    d->erreurs_enreg = t[0];
    d->nb_dit_enreg = 0;
    d->dit_enreg[0] = '\0';
    return t[1];
}

// What the recorder said on its errors: the first words kept, the
// pipe closed once it has ended.
void lire_erreurs_enreg(demo *d)
{
    while (d->erreurs_enreg >= 0) {
        char morceau[512];
        ssize_t n = read(d->erreurs_enreg, morceau, sizeof morceau);
        if (n == -1 && errno == EAGAIN)
            return;
        if (n <= 0) {
            close(d->erreurs_enreg);
            d->erreurs_enreg = -1;
            return;
        }
        std::size_t place = sizeof d->dit_enreg - 1 - d->nb_dit_enreg;
        std::size_t k = static_cast<std::size_t>(n) < place ? static_cast<std::size_t>(n) : place;
        std::memcpy(d->dit_enreg + d->nb_dit_enreg, morceau, k);
        d->nb_dit_enreg += k;
        d->dit_enreg[d->nb_dit_enreg] = '\0';
    }
}

// Continued after a stop: how long since we last ran is how long we were
// stopped, to within one wait. A SIGCONT while running is no stop.
static void repris(demo *d, long long avant, int delai_ms)
{
    long long t = maintenant();
    long long arret = t - avant;
    if (arret <= 1000LL * delai_ms + 100000)
        return;
    d->arrete += arret;
    d->reprise = t;
}

void veiller(demo *d, int delai_ms)
{
    long long avant = d->dernier_reveil != 0 ? d->dernier_reveil : d->t0;
    pollfd p[3] = {{d->sfd, POLLIN, 0}, {d->sortie_enreg, POLLIN, 0}, {d->erreurs_enreg, POLLIN, 0}};
    if (poll(p, 3, delai_ms) == -1 && errno != EINTR)
        echouer(d, "cannot wait for events: %s", std::strerror(errno));
    if (p[1].revents != 0)
        lire_enregistreur(d);
    if (p[2].revents != 0)
        lire_erreurs_enreg(d);
    relayer(d);
    signalfd_siginfo si = {};
    while (read(d->sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGCHLD)
            recolter(d);
        else if (si.ssi_signo == SIGCONT)
            repris(d, avant, delai_ms);
        else
            fin_par_signal(d, static_cast<int>(si.ssi_signo));
    }
    d->dernier_reveil = maintenant();
}

int attendre(demo *d, fils *f)
{
    while (f->pid > 0 && f->statut == -1)
        veiller(d, 100);
    return f->statut;
}

void echouer(demo *d, const char *format, ...) // NOLINT(cert-dcl50-cpp): printf-checked through its declaration
{
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    nettoyer(d);
    std::fprintf(stderr, "ipcdemo: %s\n", message);
    std::exit(1);
}
