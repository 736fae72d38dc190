/* truth KEY DIR [SEED [lock|pair]]: bumprace's writers, telling the truth. The same calls as
 * the real loop (four forks, each ten rounds of read, +1, sleep(rand() % 2)
 * seeded by the time before the forks, store), but the store is an atomic
 * exchange, so each writer knows what it overwrote. Each writer keeps its
 * rounds in memory and, once detached, writes them to DIR/truth.PID, one
 * line per round:
 *   pid round read read_ns store_ns over
 * with times on CLOCK_MONOTONIC, read through the vDSO: no system call is
 * added to the round, so a watcher sees the same states as with bumprace.
 * SEED replaces the time as the seed, so that two watchers can be compared
 * over the same runs. With lock, bumplock's writers: each round under a
 * set it makes under KEY + 1 (of one semaphore at 1), left for the caller
 * to remove. With pair, two writers found only after their first rounds:
 * A makes a round of no pause (a nap: a sleep of 0 s may not leave the
 * processor), then B, forked once A has stored; then pauses of a second,
 * A's ending first, so that each of A's stores after the first stores
 * what the counter already holds. */
#include "zone_c.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

struct round {
    int read;
    long long read_ns;
    long long store_ns;
    int over;
};

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* P (-1) or V (+1) on the lock, when there is one; a stop and a continue
 * cut a P short. */
static void lock_op(int set, short op)
{
    struct sembuf b = {0, op, SEM_UNDO};
    while (set >= 0 && semop(set, &b, 1) == -1 && errno == EINTR) {
    }
}

enum mode { RACE, LOCK, PAIR };

static void pause_of(enum mode m, int round)
{
    struct timespec moment = {0, 200000};
    if (m != PAIR)
        sleep((unsigned)(rand() % 2));
    else if (round == 0)
        nanosleep(&moment, NULL);
    else
        sleep(1);
}

static void writer(volatile int *counter, const char *dir, int set, enum mode m)
{
    struct round r[10];
    for (int t = 0; t < 10; t++) {
        lock_op(set, -1);
        r[t].read = *counter;
        r[t].read_ns = now_ns();
        int copy = (int)((unsigned)r[t].read + 1u);
        pause_of(m, t);
        r[t].over = __atomic_exchange_n((int *)counter, copy, __ATOMIC_SEQ_CST);
        r[t].store_ns = now_ns();
        lock_op(set, 1);
    }
    shmdt((const void *)counter);
    char path[4096];
    snprintf(path, sizeof path, "%s/truth.%d", dir, (int)getpid());
    FILE *f = fopen(path, "w");
    if (f == NULL)
        _exit(1);
    for (int t = 0; t < 10; t++)
        fprintf(f, "%d %d %d %lld %lld %d\n", (int)getpid(), t, r[t].read, r[t].read_ns,
                r[t].store_ns, r[t].over);
    _exit(fclose(f) != 0);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 1;
    key_t key = (key_t)atoi(argv[1]);
    srand(argc > 3 ? (unsigned)strtoul(argv[3], NULL, 10) : (unsigned)time(NULL));
    volatile int *counter = attach_zone(key);
    enum mode m = argc <= 4 ? RACE : strcmp(argv[4], "lock") == 0 ? LOCK : strcmp(argv[4], "pair") == 0 ? PAIR : RACE;
    int set = -1;
    if (m == LOCK) {
        set = semget((key_t)((unsigned)key + 1u), 1, IPC_CREAT | IPC_EXCL | 0600);
        if (set == -1 || semctl(set, 0, SETVAL, 1) == -1) {
            perror("truth: cannot make the lock");
            return 1;
        }
    }
    int start = *counter;
    for (int i = 0; i < (m == PAIR ? 2 : 4); i++) {
        if (fork() == 0)
            writer(counter, argv[2], set, m);
        while (m == PAIR && *counter == start) {
        }
    }
    return 0;
}
