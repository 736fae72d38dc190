/* One-semaphore System V sets used as locks or counters, and the fatal
   error exit shared by the zone programs. For C (C11 and later) and C++. */
#ifndef IPCDEMO_SEMA_H
#define IPCDEMO_SEMA_H

/* <sys/ipc.h> declares key_t and uid_t under any standard, strict ISO C
   included, where <sys/types.h> alone leaves key_t out. */
#include <sys/types.h>
#include <sys/ipc.h>

#if defined(__cplusplus)
#define IPCDEMO_NORETURN [[noreturn]]
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ > 201710L && defined(__has_c_attribute)
#if __has_c_attribute(noreturn)
#define IPCDEMO_NORETURN [[noreturn]]
#endif
#endif
#ifndef IPCDEMO_NORETURN
#define IPCDEMO_NORETURN _Noreturn
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Each returns -1 on failure with errno as the failing call left it. */
int creat_sem(key_t key, int initial_value);
int open_sem(key_t key);
int del_sem(key_t key);
int chuid_sem(int semid, uid_t uid);
int P(int semid);
int V(int semid);

/* Prints message (with the system's text for errno when errno is set) on
   standard error and ends with status 1. */
IPCDEMO_NORETURN void erreur(const char *message);
/* The same for a forked child: _exit, so that the stdio buffers it
   inherited from its parent are not written a second time. */
IPCDEMO_NORETURN void erreur_fils(const char *message);

#ifdef __cplusplus
}
#endif

#endif
