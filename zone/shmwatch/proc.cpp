// Reading /proc: one parser per file, each as small as its file.
#include "proc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool proc_stat(pid_t pid, char *etat, pid_t *ppid, unsigned long long *debut)
{
    processus p = {};
    if (!proc_processus(pid, &p))
        return false;
    *etat = p.etat;
    *ppid = p.ppid;
    *debut = p.debut;
    return true;
}

char proc_etat(pid_t pid)
{
    char etat = 0;
    pid_t ppid = 0;
    unsigned long long debut = 0;
    // No pid: the set's last operation came from another PID namespace.
    if (pid <= 0)
        return '?';
    if (proc_stat(pid, &etat, &ppid, &debut))
        return etat;
    // Hidden from this user (hidepid) is not gone: only the kernel knows.
    if (kill(pid, 0) == 0 || errno == EPERM)
        return '?';
    return 0;
}

// One maps line (start-end perms offset dev inode path): a /SYSV mapping's
// inode (the segment's id) and the key its name gives in hex; false for
// any other line.
static bool segment(const char *ligne, proc_segment *s)
{
    const char *sysv = std::strstr(ligne, " /SYSV");
    const char *perms = std::strchr(ligne, ' ');
    if (sysv == nullptr || perms == nullptr || perms[1] == '\0')
        return false;
    s->ecrit = perms[2] == 'w';
    const char *p = perms + 1;
    for (int champ = 0; champ < 3 && p != nullptr; champ++) {
        p = std::strchr(p, ' ');
        if (p != nullptr)
            p++;
    }
    if (p == nullptr)
        return false;
    s->shmid = static_cast<int>(std::strtol(p, nullptr, 10));
    s->cle = static_cast<key_t>(std::strtoul(sysv + 6, nullptr, 16));
    return true;
}

bool proc_segments(pid_t pid, void (*f)(void *, const proc_segment *), void *contexte)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/maps", pid);
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    char tampon[16384];
    std::size_t garde = 0;
    for (;;) {
        ssize_t n = read(fd, tampon + garde, sizeof tampon - 1 - garde);
        if (n <= 0)
            break;
        std::size_t fin = garde + static_cast<std::size_t>(n);
        tampon[fin] = '\0';
        char *ligne = tampon;
        for (char *nl; (nl = std::strchr(ligne, '\n')) != nullptr; ligne = nl + 1) {
            *nl = '\0';
            proc_segment s = {};
            if (segment(ligne, &s))
                f(contexte, &s);
        }
        garde = fin - static_cast<std::size_t>(ligne - tampon);
        if (garde >= sizeof tampon - 1)
            garde = 0; // a line longer than the buffer holds no zone of ours
        std::memmove(tampon, ligne, garde);
    }
    close(fd);
    return true;
}

namespace {
struct masques {
    const veille *w;
    std::uint64_t ecriture;
    std::uint64_t lecture;
};
} // namespace

std::uint64_t proc_zones(const veille *w, pid_t pid, std::uint64_t *lecture)
{
    masques m = {w, 0, 0};
    proc_segments(pid, [](void *c, const proc_segment *s) {
        auto *mq = static_cast<masques *>(c);
        for (int i = 0; i < mq->w->nb; i++) {
            if (mq->w->zones[i].shmid == s->shmid)
                *(s->ecrit ? &mq->ecriture : &mq->lecture) |= std::uint64_t{1} << i;
        }
    }, &m);
    *lecture = m.lecture;
    return m.ecriture;
}

bool proc_meme_espace(const veille *w, pid_t pid)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/ns/ipc", pid);
    struct stat st = {};
    return stat(chemin, &st) == 0 && st.st_dev == w->ns_dev && st.st_ino == w->ns_ino;
}

// A file kept open read again from its start; false when the process is
// gone or the file empty.
static bool relire(int fd, char *tampon, std::size_t taille)
{
    ssize_t n = pread(fd, tampon, taille - 1, 0);
    if (n <= 0)
        return false;
    tampon[n] = '\0';
    return true;
}

// "run-ns wait-ns times": the third field.
long long proc_passages(int fd)
{
    char tampon[128];
    if (!relire(fd, tampon, sizeof tampon))
        return -1;
    char *p = tampon;
    for (int champ = 0; champ < 2; champ++) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return -1;
        p++;
    }
    return std::strtoll(p, nullptr, 10);
}

etat_tour proc_wchan(int fd, bool *reprise)
{
    char tampon[64];
    *reprise = false;
    if (!relire(fd, tampon, sizeof tampon))
        return T_PARTI;
    if (std::strcmp(tampon, "do_signal_stop") == 0) {
        *reprise = true; // stopped: it goes on where it was once continued
        return T_AILLEURS;
    }
    if (std::strcmp(tampon, "0") == 0)
        return T_ACTIF;
    // A pause stopped and continued goes on in restart_syscall, which
    // shows only the system call's entry: its name on x86-64; on other
    // machines such a pause reads as elsewhere, not as resumed (rule 4).
    if (std::strcmp(tampon, "do_syscall_64") == 0) {
        *reprise = true;
        return T_PAUSE;
    }
    if (std::strstr(tampon, "nanosleep") != nullptr)
        return T_PAUSE;
    if (std::strstr(tampon, "semtimedop") != nullptr)
        return T_VERROU;
    return T_AILLEURS;
}

// "NAME:\tN": a number of /proc/PID/status, kept open; -1 when unreadable.
long long proc_status(int fd, const char *nom)
{
    char tampon[4096];
    char cherche[64];
    if (!relire(fd, tampon, sizeof tampon))
        return -1;
    int n = std::snprintf(cherche, sizeof cherche, "\n%s:", nom);
    const char *p = std::strstr(tampon, cherche);
    if (p == nullptr || n <= 0)
        return -1;
    return std::strtoll(p + n, nullptr, 10);
}

long long proc_status_de(pid_t pid, const char *nom)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/status", pid);
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return -1;
    long long v = proc_status(fd, nom);
    close(fd);
    return v;
}

// The times it gave up the processor itself, once per pause of a racing
// writer.
long long proc_volontaires(int fd)
{
    return proc_status(fd, "voluntary_ctxt_switches");
}
