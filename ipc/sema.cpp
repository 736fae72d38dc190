/*
 * Wraps System V semaphore sets that hold one semaphore. Creation, opening and removal go by key,
 * while P, V and the change of owner take the id that the first two return. Failures come back as
 * -1, and a caller that cannot go on passes its message to one of the two fatal exits while errno
 * still tells the cause.
 */
#include "sema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

// The system documents this argument of semctl but leaves its
// declaration to the caller.
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

static constexpr int SEM_MODE = 0666;

int creat_sem(key_t key, int initial_value)
{
    int semid = semget(key, 1, IPC_CREAT | IPC_EXCL | SEM_MODE);
    if (semid == -1)
        return -1;
    union semun arg = {};
    arg.val = initial_value;
    if (semctl(semid, 0, SETVAL, arg) == -1)
        return -1;
    return semid;
}

int open_sem(key_t key)
{
    return semget(key, 0, 0);
}

int del_sem(key_t key)
{
    int semid = open_sem(key);
    if (semid < 0)
        return -1;
    if (semctl(semid, 0, IPC_RMID, 0) == -1)
        return -1;
    return 0;
}

int chuid_sem(int semid, uid_t uid)
{
    struct semid_ds ds = {};
    union semun arg = {};
    arg.buf = &ds;
    if (semctl(semid, 0, IPC_STAT, arg) == -1)
        return -1;
    // IPC_SET writes the owner, group and mode together, so the other two must be those just read
    // by IPC_STAT.
    ds.sem_perm.uid = uid;
    if (semctl(semid, 0, IPC_SET, arg) == -1)
        return -1;
    return 0;
}

// No SEM_UNDO: a value taken by P stays taken until somebody calls V.
static int sem_op(int semid, short delta)
{
    struct sembuf op = {};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = 0;
    return semop(semid, &op, 1);
}

int P(int semid)
{
    return sem_op(semid, -1);
}

int V(int semid)
{
    return sem_op(semid, 1);
}

static void dire_erreur(const char *message)
{
    // With errno at 0, perror would add a misleading success text.
    if (errno != 0)
        perror(message);
    else
        std::fprintf(stderr, "%s\n", message);
}

void erreur(const char *message)
{
    dire_erreur(message);
    std::exit(1);
}

void erreur_fils(const char *message)
{
    dire_erreur(message);
    _exit(1);
}
