/* The plain C baseline for bumprace (built as is) and bumplock (built
 * with -DLOCKED). */
#include <errno.h>
#include "zone_c.h"
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

/* Retries a wait that a signal interrupts; any other failure, such as the set being removed, ends
   the child with _exit. */
static void op(int semid, short delta)
{
    struct sembuf b = {0, delta, 0};
    while (semop(semid, &b, 1) == -1)
        if (errno != EINTR)
            _exit(1);
}

int main(int argc, char **argv)
{
    if (argc <= 1)
        return 1;
    key_t key = atoi(argv[1]);
#ifndef LOCKED
    /* Seeded once before the forks, so the four children inherit the same state and draw the same
       pauses. */
    srand((unsigned)time(NULL));
#endif
    volatile int *counter = attach_zone(key);
    int semid = -1;
#ifdef LOCKED
    /* The set's key is the zone's plus one, added unsigned so that INT_MAX does not overflow; an
       existing set is an error. */
    semid = semget((key_t)((unsigned)key + 1u), 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semid == -1 || semctl(semid, 0, SETVAL, 1) == -1) {
        perror("erreur creation semaphore");
        return 1;
    }
#endif
    for (int i = 0; i < 4; i++) {
        if (fork() == 0) {
            for (int t = 0; t < 10; t++) {
                if (semid >= 0)
                    op(semid, -1);
                unsigned copy = (unsigned)*counter + 1u;
                sleep((unsigned)(rand() % 2));
                *counter = (int)copy;
                if (semid >= 0)
                    op(semid, 1);
            }
            _exit(0);
        }
    }
    /* Nothing has waited for the children, so this is the count just after the forks, not
       necessarily the final one. */
    int value = *counter;
#ifdef LOCKED
    printf("\n Arret processus pid = %d  compteur ( %d ) \n\n", getpid(), value);
#else
    printf("\n Arret processus pid = %d   compteur = ( %d )\n\n", getpid(), value);
#endif
    return fflush(stdout) != 0;
}
