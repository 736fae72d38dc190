// The command after --: started as shmwatch's child in a process group of
// its own (Ctrl-C at the terminal ends the watch, not the writers), and
// followed where the kernel allows it; where it does not, one line says
// why and the command runs as it would have.
#include "pistage.h"
#include "proc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

bool pistage_saisir(pistage *p, pid_t pid);
void refus_dire(pistage *p, const char *commande, bool droits, int erreur_seize);
void pistage_jusqu_a_exec(veille *w, pistage *p);

// The file execvp would run: a name with a slash as given, else the first
// of PATH's that is executable; false when there is none.
static bool chercher(const char *nom, struct stat *st)
{
    if (std::strchr(nom, '/') != nullptr)
        return stat(nom, st) == 0;
    const char *chemin = std::getenv("PATH");
    for (const char *p = chemin != nullptr ? chemin : "/usr/bin:/bin"; *p != '\0';) {
        const char *fin = std::strchr(p, ':');
        std::size_t n = fin != nullptr ? static_cast<std::size_t>(fin - p) : std::strlen(p);
        char fichier[4096];
        int k = std::snprintf(fichier, sizeof fichier, "%.*s/%s", static_cast<int>(n), n > 0 ? p : ".", nom);
        if (k > 0 && static_cast<std::size_t>(k) < sizeof fichier && access(fichier, X_OK) == 0)
            return stat(fichier, st) == 0;
        p += n + (fin != nullptr ? 1 : 0);
    }
    return false;
}

// A set-user-ID or set-group-ID program that would not get its privileges
// while followed: the kernel drops them for a tracer without the right.
static bool droits_perdus(const char *nom)
{
    struct stat st = {};
    if (!chercher(nom, &st) || geteuid() == 0)
        return false;
    return ((st.st_mode & S_ISUID) != 0 && st.st_uid != geteuid())
           || ((st.st_mode & S_ISGID) != 0 && st.st_gid != getegid());
}

[[noreturn]] static void enfant(char **argv, const int go[2], const int echec[2], const int sortie[2])
{
    close(go[1]);
    close(echec[0]);
    if (sortie[1] >= 0 && (dup2(sortie[1], STDOUT_FILENO) == -1 || dup2(sortie[1], STDERR_FILENO) == -1))
        _exit(126);
    setpgid(0, 0);
    sigset_t vide;
    sigemptyset(&vide);
    sigprocmask(SIG_SETMASK, &vide, nullptr);
    signal(SIGTTOU, SIG_DFL);
    char c = 0;
    while (read(go[0], &c, 1) == -1 && errno == EINTR) {
    }
    execvp(argv[0], argv);
    int e = errno;
    ssize_t n = write(echec[1], &e, sizeof e);
    _exit(n == static_cast<ssize_t>(sizeof e) ? 127 : 126);
}

bool pistage_lancer(veille *w, pistage *p, char **argv, bool capter)
{
    p->tour = -1;
    int go[2];
    int echec[2];
    int sortie[2] = {-1, -1};
    if (pipe2(go, O_CLOEXEC) == -1 || pipe2(echec, O_CLOEXEC) == -1
        || (capter && pipe2(sortie, O_CLOEXEC) == -1))
        return false;
    bool droits = droits_perdus(argv[0]);
    pid_t pid = fork();
    if (pid == 0)
        enfant(argv, go, echec, sortie);
    int e = errno;
    close(go[0]);
    close(echec[1]);
    if (capter)
        close(sortie[1]);
    p->fd_sortie = sortie[0];
    if (p->fd_sortie >= 0)
        fcntl(p->fd_sortie, F_SETFL, O_NONBLOCK);
    if (pid == -1) {
        close(go[1]);
        close(echec[0]);
        errno = e;
        return false;
    }
    setpgid(pid, pid);
    p->commande = pid;
    errno = 0;
    if (droits || !pistage_saisir(p, pid))
        refus_dire(p, argv[0], droits, errno);
    close(go[1]);
    pistage_jusqu_a_exec(w, p);
    ssize_t n;
    while ((n = read(echec[0], &e, sizeof e)) == -1 && errno == EINTR) {
    }
    close(echec[0]);
    if (n != static_cast<ssize_t>(sizeof e))
        return true;
    // It never ran: nothing of it to watch or let go.
    int statut = 0;
    pistage_lacher(p);
    waitpid(pid, &statut, 0);
    errno = e;
    return false;
}

static void garder(pistage *p, const char *texte, std::size_t n)
{
    auto place = sizeof p->sortie;
    if (n >= place) {
        texte += n - place;
        n = place;
    }
    auto reste = static_cast<std::size_t>(p->nb_sortie);
    if (reste + n > place) {
        std::size_t perdu = reste + n - place;
        std::memmove(p->sortie, p->sortie + perdu, reste - perdu);
        reste -= perdu;
    }
    std::memcpy(p->sortie + reste, texte, n);
    p->nb_sortie = static_cast<int>(reste + n);
}

static void dire_ligne(veille *w, pistage *p)
{
    p->ligne[p->nb_ligne] = '\0';
    if (p->nb_ligne > 0)
        dire(w, true, "%s", p->ligne);
    p->nb_ligne = 0;
}

void pistage_sortie(veille *w, pistage *p)
{
    char tampon[512];
    ssize_t n = 0;
    while (p->fd_sortie >= 0 && (n = read(p->fd_sortie, tampon, sizeof tampon)) > 0) {
        garder(p, tampon, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; i++) {
            if (tampon[i] == '\n' || p->nb_ligne == LIGNE - 1)
                dire_ligne(w, p);
            if (tampon[i] != '\n')
                p->ligne[p->nb_ligne++] = tampon[i];
        }
    }
    if (p->fd_sortie >= 0 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
        dire_ligne(w, p);
        close(p->fd_sortie);
        p->fd_sortie = -1;
    }
}

void pistage_redire(const pistage *p)
{
    // After what the screen left to write, the terminal's own again.
    std::fflush(stdout);
    for (int fait = 0; fait < p->nb_sortie;) {
        ssize_t k = write(STDERR_FILENO, p->sortie + fait, static_cast<std::size_t>(p->nb_sortie - fait));
        if (k <= 0)
            return;
        fait += static_cast<int>(k);
    }
}

// Let go while it still writes: its output goes on to the terminal through
// a process of its own until the command closes it, rather than to a pipe
// nobody reads, where a write would kill the writer.
void pistage_relayer(pistage *p)
{
    if (p->fd_sortie < 0)
        return;
    if (fork() == 0) {
        char tampon[4096];
        for (ssize_t n; (n = read(p->fd_sortie, tampon, sizeof tampon)) != 0;) {
            if (n == -1 && errno == EAGAIN) {
                struct pollfd attente = {p->fd_sortie, POLLIN, 0};
                poll(&attente, 1, -1);
                continue;
            }
            if (n == -1 || write(STDERR_FILENO, tampon, static_cast<std::size_t>(n)) != n)
                break;
        }
        _exit(0);
    }
    close(p->fd_sortie);
    p->fd_sortie = -1;
}
