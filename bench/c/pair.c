/* pair KEY DIR: two writers found only after their first rounds, telling
 * the truth as truth.c does (DIR/truth.PID, one line per round:
 * pid round read read_ns store_ns over). A makes a round of no pause, then
 * B, forked once A has stored; then pauses of a second, A's ending first,
 * so that each of A's stores after the first stores what the counter
 * already holds. Started with its watcher stopped until both first rounds
 * are made, it is the moment where a writer found holding its own store
 * must not be taken to hold the counter. */
#include "zone_c.h"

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

static void writer(volatile int *counter, const char *dir)
{
    struct round r[10];
    for (int t = 0; t < 10; t++) {
        r[t].read = __atomic_load_n((int *)counter, __ATOMIC_SEQ_CST);
        r[t].read_ns = now_ns();
        /* A nap, not a sleep of 0 s, which may not leave the processor. */
        struct timespec moment = {0, 200000};
        if (t == 0)
            nanosleep(&moment, NULL);
        else
            sleep(1);
        r[t].over = __atomic_exchange_n((int *)counter, r[t].read + 1, __ATOMIC_SEQ_CST);
        r[t].store_ns = now_ns();
    }
    shmdt((const void *)counter);
    char path[4096];
    snprintf(path, sizeof path, "%s/truth.%d", dir, (int)getpid());
    FILE *f = fopen(path, "w");
    if (f == NULL)
        _exit(1);
    for (int t = 0; t < 10; t++)
        fprintf(f, "%d %d %d %lld %lld %d\n", (int)getpid(), t, r[t].read, r[t].read_ns, r[t].store_ns, r[t].over);
    _exit(fclose(f) != 0);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 1;
    volatile int *counter = attach_zone((key_t)atoi(argv[1]));
    int start = *counter;
    for (int i = 0; i < 2; i++) {
        if (fork() == 0)
            writer(counter, argv[2]);
        while (*counter == start) {
        }
    }
    return 0;
}
