// A followed writer's stretches: what it ran alone between a stop at the
// exit of a system call (or at its birth) and the entry of the next, told
// by the counter at both ends. No system call here, so that a table of
// stop sequences can test it.
//   1. A stretch that begins where a pause ends holds a store: over is
//      the counter at its start, the value stored the counter at its end.
//   2. A stretch that ends where a pause begins holds a read: the counter
//      there (the copy the writer holds through its pause).
//   3. A pause the kernel will restart (a stop in the middle of it) has
//      not ended: the stretch after it holds nothing, and the restarted
//      call's entry is no new read.
//   4. Both rows are dated at the stop that ends the stretch, where they
//      become known: a line told while the stretch ran (another's fork or
//      end, the counter seen to move) comes before them, never after.
// So a writer's first read is in the stretch after its fork, its last
// store in the stretch that ends at its exit.
#ifndef TRONCONS_H
#define TRONCONS_H

#include "trace.h"

#include <cstdint>
#include <sys/syscall.h>

enum bord : unsigned char {
    B_AUTRE,   // the exit of any other call, or a stop between two
    B_REVEIL,  // the end of a pause
    B_REPRISE, // a pause interrupted, to be restarted
};

// What one task ran alone: how it began and the counter then.
struct troncon {
    bord b;
    std::int32_t avant;
};

inline bool appel_pause(long nr)
{
#ifdef SYS_nanosleep
    if (nr == SYS_nanosleep)
        return true;
#endif
    return nr == SYS_clock_nanosleep;
}

// The values at or below -512 that only a tracer sees: the kernel will
// restart the call.
inline bool appel_repris(long long rval)
{
    return rval <= -512 && rval >= -516;
}

// How the stretch after the exit of call nr, which returned rval, begins.
inline bord bord_sortie(long nr, long long rval)
{
    if (!appel_pause(nr) && nr != SYS_restart_syscall)
        return B_AUTRE;
    return appel_repris(rval) ? B_REPRISE : B_REVEIL;
}

// The rows of the stretch t, ended at the entry of call nr with the
// counter at compteur, micro since the watch began: its store, then its
// read; how many. The caller names the zone and the writer.
inline int troncon_lignes(const troncon *t, long nr, std::int32_t compteur, long long micro,
                          evenement_trace lignes[2])
{
    int n = 0;
    if (t->b == B_REVEIL) {
        evenement_trace *e = &lignes[n++];
        *e = {};
        e->micro = micro;
        e->type = TRACE_ECRITURE;
        e->valeur = compteur;
        e->dessous = t->avant;
        e->perdu = trace_perte(compteur, t->avant);
        e->maniere = TRACE_EXACT;
    }
    if (appel_pause(nr) && t->b != B_REPRISE) {
        evenement_trace *e = &lignes[n++];
        *e = {};
        e->micro = micro;
        e->type = TRACE_LECTURE;
        e->valeur = compteur;
        e->maniere = TRACE_EXACT;
    }
    return n;
}

#endif
