// Starting the programs: each from our directory, with its descriptors
// set, and the ones run on a key shown as the student would type them.
#include "ipcdemo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

pid_t lancer(demo *d, const char *programme, const char *const *args, int entree, int sortie, int err,
             bool groupe_propre, bool mort_avec_nous)
{
    char chemin[PATH_MAX + 32];
    std::snprintf(chemin, sizeof chemin, "%s/%s", d->bin, programme);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == -1)
        echouer(d, "cannot start %s: %s", programme, std::strerror(errno));
    if (pid == 0) {
        if (groupe_propre)
            setpgid(0, 0);
        // In our directory by its descriptor: the trace is named from there.
        if (d->tmp_fd >= 0 && fchdir(d->tmp_fd) == -1)
            _exit(127);
        // The live view must not outlive us on the terminal.
        if (mort_avec_nous && (prctl(PR_SET_PDEATHSIG, SIGTERM) == -1 || getppid() != parent))
            _exit(1);
        if ((entree >= 0 && dup2(entree, 0) == -1) || (sortie >= 0 && dup2(sortie, 1) == -1) ||
            (err >= 0 && dup2(err, 2) == -1))
            _exit(127);
        sigset_t aucun;
        sigemptyset(&aucun);
        sigprocmask(SIG_SETMASK, &aucun, nullptr);
        execv(chemin, const_cast<char *const *>(args)); // NOLINT(cppcoreguidelines-pro-type-const-cast)
        _exit(127);
    }
    // Set on both sides: the group exists before either goes on.
    if (groupe_propre)
        setpgid(pid, pid);
    return pid;
}

// programme KEY, shown as run, in a process group of its own; its output
// into the file sortie of our directory, all of it, or for writers in the
// background (fond) only its errors.
pid_t lancer_cle(demo *d, const char *programme, int cle, bool fond, const char *sortie)
{
    commande(d, fond, programme, "%d", cle);
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    int out = ouvrir_fichier(d, sortie, O_WRONLY | O_CREAT | O_TRUNC);
    char texte[16];
    std::snprintf(texte, sizeof texte, "%d", cle);
    const char *args[] = {programme, texte, nullptr};
    pid_t pid = lancer(d, programme, args, nul, fond ? nul : out, out, true, false);
    close(nul);
    close(out);
    return pid;
}
