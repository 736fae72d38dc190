// One-semaphore System V sets used as locks or counters, and the fatal
// error exit shared by the zone programs.
#ifndef IPCDEMO_SEMA_H
#define IPCDEMO_SEMA_H

#include <sys/types.h>

// Each returns -1 on failure with errno as the failing call left it.
int creat_sem(key_t key, int initial_value);
int open_sem(key_t key);
int del_sem(key_t key);
int chuid_sem(int semid, uid_t uid);
int P(int semid);
int V(int semid);

// Prints message (with the system's text for errno when errno is set) on
// standard error and ends with status 1.
[[noreturn]] void erreur(const char *message);
// The same for a forked child: _exit, so that the stdio buffers it
// inherited from its parent are not written a second time.
[[noreturn]] void erreur_fils(const char *message);

#endif
