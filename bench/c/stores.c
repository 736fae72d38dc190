/* stores KEY N MS: stores 1, 2, ..., N into the counter, each held for MS
 * milliseconds, so that a watcher's sampling can be checked against it. */
#include "zone_c.h"

#include <time.h>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 1;
    volatile int *counter = attach_zone((key_t)atoi(argv[1]));
    int n = atoi(argv[2]);
    struct timespec hold = {0, atol(argv[3]) * 1000000L};
    for (int i = 1; i <= n; i++) {
        *counter = i;
        nanosleep(&hold, NULL);
    }
    return 0;
}
