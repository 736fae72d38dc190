/* The plain C baseline for shmpeek. */
#include "zone_c.h"

int main(int argc, char **argv)
{
    if (argc <= 1)
        return 1;
    volatile int *counter = attach_zone(atoi(argv[1]));
    printf("\n Valeur dans la zone partagee : %d \n\n", *counter);
    return fflush(stdout) != 0;
}
