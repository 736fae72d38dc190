// Writing the picture: to a new file beside the target, renamed over it
// once whole, so that a failed or interrupted write leaves the old file
// (or none) and never half a picture.
#include "shmplot.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

static bool ecrit_entier(const traces *t, std::FILE *f)
{
    dessiner(t, f);
    return std::fflush(f) == 0 && std::ferror(f) == 0;
}

// A device or a pipe (/dev/stdout, a fifo) is written in place: renaming
// over it would replace the node itself.
static void ecrire_en_place(const traces *t, const char *chemin)
{
    std::FILE *f = std::fopen(chemin, "w");
    if (f == nullptr)
        echec("cannot write %s: %s", chemin, std::strerror(errno));
    bool ok = ecrit_entier(t, f);
    int erreur = errno;
    if (std::fclose(f) != 0 || !ok)
        echec("cannot write %s: %s", chemin, std::strerror(ok ? errno : erreur));
}

// The signals that end a run are held while the new file exists, so that
// none leaves it behind; one that came meanwhile takes effect once it is
// gone, and the target is left as it was.
static void ecrire_remplacer(const traces *t, const char *chemin, const char *cible, mode_t mode)
{
    char provisoire[PATH_MAX];
    if (std::snprintf(provisoire, sizeof provisoire, "%s.XXXXXX", cible) >= static_cast<int>(sizeof provisoire))
        echec("cannot write %s: the name is too long", chemin);
    sigset_t fins;
    sigset_t avant;
    sigemptyset(&fins);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&fins, s);
    sigprocmask(SIG_BLOCK, &fins, &avant);
    int fd = mkstemp(provisoire);
    if (fd == -1)
        echec("cannot write %s: no new file beside it: %s", chemin, std::strerror(errno));
    int erreur = 0;
    std::FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        erreur = errno;
        close(fd);
    } else {
        errno = 0;
        if (fchmod(fd, mode) != 0 || !ecrit_entier(t, f) || fsync(fd) != 0)
            erreur = errno != 0 ? errno : EIO;
        if (std::fclose(f) != 0 && erreur == 0)
            erreur = errno;
    }
    sigset_t venus;
    sigpending(&venus);
    bool interrompu = false;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        interrompu = interrompu || sigismember(&venus, s) == 1;
    if (erreur == 0 && !interrompu && rename(provisoire, cible) == -1)
        erreur = errno;
    if (erreur != 0 || interrompu) {
        unlink(provisoire);
        sigprocmask(SIG_SETMASK, &avant, nullptr);
        echec("cannot write %s: %s", chemin, interrompu ? "interrupted" : std::strerror(erreur));
    }
    sigprocmask(SIG_SETMASK, &avant, nullptr);
}

void ecrire_image(const traces *t, const char *chemin)
{
    if (chemin == nullptr) {
        if (!ecrit_entier(t, stdout))
            echec("cannot write the picture to standard output: %s", std::strerror(errno));
        return;
    }
    // Through a symbolic link to the file it names, as an open would.
    char cible[PATH_MAX];
    struct stat st = {};
    if (lstat(chemin, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (realpath(chemin, cible) == nullptr)
            echec("cannot write %s: %s", chemin, std::strerror(errno));
    } else if (std::snprintf(cible, sizeof cible, "%s", chemin) >= static_cast<int>(sizeof cible)) {
        echec("cannot write %s: the name is too long", chemin);
    }
    mode_t masque = umask(0);
    umask(masque);
    mode_t mode = 0666 & ~masque;
    if (stat(cible, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            ecrire_en_place(t, cible);
            return;
        }
        mode = st.st_mode & 07777; // a file replaced keeps its mode
    }
    ecrire_remplacer(t, chemin, cible, mode);
}
