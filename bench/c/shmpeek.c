/* The plain C baseline for shmpeek. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>

int main(int argc, char **argv)
{
    if (argc <= 1)
        return 1;
    int shmid = shmget(atoi(argv[1]), 0, 0);
    if (shmid == -1) {
        perror("erreur ouverture zone partagee");
        return 1;
    }
    volatile int *counter = shmat(shmid, NULL, 0);
    if (counter == (void *)-1) {
        perror("erreur attachement zone partagee");
        return 1;
    }
    printf("\n Valeur dans la zone partagee : %d \n\n", *counter);
    return fflush(stdout) != 0;
}
