// Writing the picture or the page: to a new file in FILE's own directory,
// renamed onto FILE's own name once whole, so that a failed or interrupted
// write leaves the old file (or none) and never half a picture. A link is
// never followed to a file: the rename replaces the link, not its target.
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

static bool ecrit_entier(const traces *t, bool page, std::FILE *f)
{
    if (page)
        ecrire_page(t, f);
    else
        dessiner(t, false, f);
    return std::fflush(f) == 0 && std::ferror(f) == 0;
}

// A device or a pipe (/dev/stdout, a fifo) is written in place: renaming
// over it would replace the node itself. It is opened without truncating
// and refused if what opened is not the node looked at (a link swapped
// since).
static void ecrire_en_place(const traces *t, bool page, const char *chemin, const struct stat *vu)
{
    int fd = open(chemin, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st = {};
    if (fd == -1 || fstat(fd, &st) != 0)
        echec("cannot write %s: %s", chemin, std::strerror(errno));
    if (st.st_dev != vu->st_dev || st.st_ino != vu->st_ino) {
        close(fd);
        echec("cannot write %s: it changed while being opened", chemin);
    }
    std::FILE *f = fdopen(fd, "w");
    if (f == nullptr)
        echec("cannot write %s: %s", chemin, std::strerror(errno));
    bool ok = ecrit_entier(t, page, f);
    int erreur = errno;
    if (std::fclose(f) != 0 || !ok)
        echec("cannot write %s: %s", chemin, std::strerror(ok ? errno : erreur));
}

// The signals that end a run are held while the new file exists, so that
// none leaves it behind; one that came meanwhile takes effect once it is
// gone, and the target is left as it was.
static void ecrire_remplacer(const traces *t, bool page, const char *chemin, mode_t mode)
{
    char provisoire[PATH_MAX];
    if (std::snprintf(provisoire, sizeof provisoire, "%s.XXXXXX", chemin) >= static_cast<int>(sizeof provisoire))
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
        if (fchmod(fd, mode) != 0 || !ecrit_entier(t, page, f) || fsync(fd) != 0)
            erreur = errno != 0 ? errno : EIO;
        if (std::fclose(f) != 0 && erreur == 0)
            erreur = errno;
    }
    sigset_t venus;
    sigpending(&venus);
    bool interrompu = false;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        interrompu = interrompu || sigismember(&venus, s) == 1;
    if (erreur == 0 && !interrompu && rename(provisoire, chemin) == -1)
        erreur = errno;
    if (erreur != 0 || interrompu) {
        unlink(provisoire);
        sigprocmask(SIG_SETMASK, &avant, nullptr);
        echec("cannot write %s: %s", chemin, interrompu ? "interrupted" : std::strerror(erreur));
    }
    sigprocmask(SIG_SETMASK, &avant, nullptr);
}

// The node is our standard output or error itself.
static bool notre_sortie(const struct stat *vise)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st = {};
        if (fstat(fd, &st) == 0 && st.st_dev == vise->st_dev && st.st_ino == vise->st_ino)
            return true;
    }
    return false;
}

void ecrire_image(const traces *t, const char *chemin, bool page)
{
    if (chemin == nullptr) {
        if (!ecrit_entier(t, page, stdout))
            echec("cannot write the %s to standard output: %s", page ? "page" : "picture",
                  std::strerror(errno));
        return;
    }
    mode_t masque = umask(0);
    umask(masque);
    mode_t mode = 0666 & ~masque;
    struct stat st = {};
    struct stat vise = {};
    if (lstat(chemin, &st) == 0) {
        bool lien = S_ISLNK(st.st_mode);
        bool noeud = stat(chemin, &vise) == 0 && !S_ISREG(vise.st_mode) && !S_ISDIR(vise.st_mode);
        // Another user's link (in a sticky directory, say) is refused
        // before anything is written through it, even to a device (a
        // disk): its owner meant it, and replacing it would be no better.
        // The system's links to our own output (/dev/stdout) are others'
        // too, and lead nowhere else.
        if (lien && st.st_uid != geteuid() && !(noeud && notre_sortie(&vise)))
            echec("cannot write %s: a link of another user's, not followed", chemin);
        if (noeud) { // a device or a pipe, or a link to one
            ecrire_en_place(t, page, chemin, &vise);
            return;
        }
        if (!lien)
            mode = st.st_mode & 07777; // a file replaced keeps its mode
    }
    ecrire_remplacer(t, page, chemin, mode);
}
