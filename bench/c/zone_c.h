/* The look-up and attachment the C baselines share. */
#ifndef ZONE_C_H
#define ZONE_C_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>

static volatile int *attach_zone(key_t key)
{
    /* Size 0 without IPC_CREAT only looks the segment up: a key nobody has created ends the
       program here. */
    int shmid = shmget(key, 0, 0);
    if (shmid == -1) {
        perror("erreur ouverture zone partagee");
        exit(1);
    }
    volatile int *counter = shmat(shmid, NULL, 0);
    if (counter == (void *)-1) {
        perror("erreur attachement zone partagee");
        exit(1);
    }
    return counter;
}

#endif
