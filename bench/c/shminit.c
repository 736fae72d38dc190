/* The plain C baseline for shminit: the same calls, nothing else. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

int main(int argc, char **argv)
{
    if (argc <= 1)
        return 1;
    int shmid = shmget(atoi(argv[1]), 256, IPC_CREAT | IPC_EXCL | 0777);
    if (shmid == -1) {
        printf(" Erreur  :%d \n", shmid);
        return 1;
    }
    puts(" - Succes !! -");
    void *zone = shmat(shmid, NULL, 0);
    if (zone == (void *)-1) {
        perror("erreur attachement zone partagee");
        return 1;
    }
    memset(zone, 0, 256);
    return fflush(stdout) != 0;
}
