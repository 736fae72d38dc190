// The first call of every program: a descriptor among 0, 1 and 2 that was
// closed at exec gets /dev/null, so that the first file the program opens
// cannot land on it (a trace taking descriptor 1 would receive the
// output). It is opened the other way round, so that it stays as unusable
// as the closed one was: a read of 0 and a write to 1 or 2 still fail
// with EBADF, and a program whose output could not be written still says
// so. Shared by the programs, not part of the installed toolkit.
#ifndef IPCDEMO_DESCRIPTEURS_H
#define IPCDEMO_DESCRIPTEURS_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

inline void boucher_descripteurs()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open: open() takes the lowest free number.
        int nul = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (nul != fd) {
            std::perror("/dev/null");
            std::exit(1);
        }
    }
}

#endif
