// Its temporary directory: made under TMPDIR, kept by its descriptor from
// the moment it is made, its files reached through it, and its name
// removed only while it still leads there.
#include "ipcdemo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file of our directory, reached through the directory itself: its
// name under TMPDIR may since lead elsewhere.
int ouvrir_fichier(demo *d, const char *nom, int flags)
{
    int fd = openat(d->tmp_fd, nom, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1)
        echouer(d, "cannot open %s/%s: %s", d->tmp, nom, std::strerror(errno));
    return fd;
}

// Our own directory under TMPDIR, kept by its descriptor; a TMPDIR it
// cannot use is named with the reason.
void faire_repertoire(demo *d)
{
    const char *base = getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0')
        base = "/tmp";
    char modele[PATH_MAX];
    int n = std::snprintf(modele, sizeof modele, "%s/ipcdemo.XXXXXX", base);
    // Room for the longest name of a file of ours under it.
    if (n < 0 || static_cast<std::size_t>(n) + 16 >= sizeof modele)
        echouer(d, "TMPDIR is too long a name (%zu bytes; at most %zu): %.60s...", std::strlen(base),
                sizeof modele - 32, base);
    if (mkdtemp(modele) == nullptr)
        echouer(d, "cannot make a temporary directory in TMPDIR %s: %s", base, std::strerror(errno));
    // Under a directory others may write, the name could already lead
    // elsewhere: what is opened must be a directory of ours, as made.
    int fd = open(modele, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        echouer(d, "cannot open %s, just made: %s", modele, std::strerror(errno));
    struct stat st = {};
    if (fstat(fd, &st) == -1 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        echouer(d, "%s, just made, was swapped for something else at once; left alone", modele);
    }
    d->tmp_fd = fd;
    d->tmp_dev = st.st_dev;
    d->tmp_ino = st.st_ino;
    std::memcpy(d->tmp, modele, sizeof d->tmp);
    d->tmp_fait = true;
    if (std::snprintf(d->trace, sizeof d->trace, "%s/%s", d->tmp, TRACE) >= static_cast<int>(sizeof d->trace))
        echouer(d, "the temporary directory's name is too long: %s", d->tmp);
}

void lire_fichier(demo *d, const char *nom, char *texte, std::size_t taille)
{
    int in = ouvrir_fichier(d, nom, O_RDONLY);
    ssize_t n = read(in, texte, taille - 1);
    close(in);
    texte[n > 0 ? n : 0] = '\0';
}

// What the run made is removed through its own directory; the name is
// removed only while it still leads there: under a TMPDIR others may
// write, it may have been swapped for someone else's directory.
void vider_repertoire(demo *d)
{
    if (d->tmp_fd < 0)
        return;
    int fd = openat(d->tmp_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *r = fd >= 0 ? fdopendir(fd) : nullptr;
    if (r != nullptr) {
        while (dirent *e = readdir(r)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(r), e->d_name, 0);
        }
        closedir(r);
    } else if (fd >= 0) {
        close(fd);
    }
    struct stat nom = {};
    if (lstat(d->tmp, &nom) == 0 && nom.st_dev == d->tmp_dev && nom.st_ino == d->tmp_ino) {
        rmdir(d->tmp);
    } else {
        // Where ours went, emptied, as the kernel knows it.
        char lien[64];
        char ici[PATH_MAX];
        std::snprintf(lien, sizeof lien, "/proc/self/fd/%d", d->tmp_fd);
        ssize_t n = readlink(lien, ici, sizeof ici - 1);
        ici[n > 0 ? n : 0] = '\0';
        std::fprintf(stderr, "ipcdemo: %s is no longer this run's temporary directory: left alone%s%s\n", d->tmp,
                     n > 0 ? "; this run's, emptied, is now " : "", ici);
    }
    close(d->tmp_fd);
    d->tmp_fd = -1;
}
