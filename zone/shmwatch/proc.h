// Reading /proc: one parser per file.
#ifndef PROC_H
#define PROC_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "processus.h"
#include "veille.h"

// /proc/PID/stat: state, parent and start time; false when unreadable.
bool proc_stat(pid_t pid, char *etat, pid_t *ppid, unsigned long long *debut);
// 0 when the process is gone, '?' when it lives but cannot be read or
// has no pid here, else its state letter ('Z' for a zombie).
char proc_etat(pid_t pid);
// A System V segment attached: its id, its key, for writing or not.
struct proc_segment {
    int shmid;
    key_t cle;
    bool ecrit;
};
// /proc/PID/maps: f(contexte, segment) for each segment pid has attached;
// false when unreadable.
bool proc_segments(pid_t pid, void (*f)(void *, const proc_segment *), void *contexte);
// The zones (bit i for zone i) pid has attached for writing; *lecture
// gets those it has attached read-only.
std::uint64_t proc_zones(const veille *w, pid_t pid, std::uint64_t *lecture);
// /proc/PID/ns/ipc: whether pid shares this IPC namespace.
bool proc_meme_espace(const veille *w, pid_t pid);
// /proc/PID/schedstat, kept open: the times it was scheduled, or -1.
long long proc_passages(int fd);
// /proc/PID/status, kept open: the number after "NAME:", or -1.
long long proc_status(int fd, const char *nom);
// The same, opened for this one reading.
long long proc_status_de(pid_t pid, const char *nom);
// /proc/PID/status, kept open: the times it gave up the processor
// itself, or -1.
long long proc_volontaires(int fd);
// /proc/PID/wchan, kept open: where it waits; *reprise when it is
// stopped, or in a pause it was stopped in and then continued.
etat_tour proc_wchan(int fd, bool *reprise);

#endif
