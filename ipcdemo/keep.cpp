// --trace FILE: the run's trace kept in FILE. FILE is opened before
// anything starts, never through a link and without truncating, and is
// refused unless it is a file of the user's own; the watch writes its
// trace in our own directory, and that is copied into FILE through the
// descriptor checked at the start, on every way out once the watch began.
#include "ipcdemo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

[[noreturn]] static void garde_refusee(const char *garde, const char *pourquoi)
{
    std::fprintf(stderr, "ipcdemo: --trace %s: %s\n", garde, pourquoi);
    std::exit(1);
}

void garde_ouvrir(demo *d)
{
    d->fd_garde = -1;
    if (d->garde == nullptr)
        return;
    // Non-blocking: a fifo named FILE must not hold the start. Made
    // here only where nothing was: a run that fails before its watch
    // takes away what it made, and only that.
    int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(d->garde, flags);
    bool fait = fd == -1 && errno == ENOENT;
    if (fait)
        fd = open(d->garde, flags | O_CREAT | O_EXCL, 0666);
    int e = errno;
    struct stat st = {};
    if (fd == -1 && e == ELOOP)
        garde_refusee(d->garde, "a link, not followed");
    if (fd == -1 && e == EISDIR)
        garde_refusee(d->garde, "a directory");
    if (fd == -1)
        garde_refusee(d->garde, std::strerror(e));
    if (fstat(fd, &st) == -1 || !S_ISREG(st.st_mode))
        garde_refusee(d->garde, "not a regular file");
    if (st.st_uid != geteuid())
        garde_refusee(d->garde, "another user's file");
    d->fd_garde = fd;
    d->garde_dev = fait ? st.st_dev : 0;
    d->garde_ino = fait ? st.st_ino : 0;
}

// No watch began: FILE goes if we made it and it is still the one we made.
static void garde_retirer(const demo *d)
{
    struct stat st = {};
    if (d->garde_dev != 0 && lstat(d->garde, &st) == 0 && st.st_dev == d->garde_dev && st.st_ino == d->garde_ino &&
        st.st_size == 0)
        unlink(d->garde);
}

// The trace so far into FILE, once; 0, or the error that stopped it.
// Nothing is written when no watch began: FILE is left as it was.
int garde_ecrire(demo *d)
{
    int fd = d->fd_garde;
    if (fd < 0)
        return 0;
    d->fd_garde = -1;
    int in = d->tmp_fd < 0 ? -1 : openat(d->tmp_fd, TRACE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    int e = 0;
    if (in == -1) {
        close(fd);
        garde_retirer(d);
        return 0;
    }
    if (ftruncate(fd, 0) == -1)
        e = errno;
    char bloc[8192];
    for (ssize_t n; e == 0 && (n = read(in, bloc, sizeof bloc)) != 0;) {
        if (n == -1) {
            e = errno;
            break;
        }
        for (ssize_t fait = 0; fait < n && e == 0;) {
            ssize_t k = write(fd, bloc + fait, static_cast<std::size_t>(n - fait));
            if (k == -1 && errno != EINTR && errno != EAGAIN)
                e = errno;
            fait += k > 0 ? k : 0;
        }
    }
    close(in);
    if (close(fd) == -1 && e == 0)
        e = errno;
    return e;
}
