// The lock's pairing of a burst: under the lock the rows are put in the
// order of the counter's values, each read with its store.
#ifndef VERROU_RANGS_H
#define VERROU_RANGS_H

#include "compteur.h"
#include "trace.h"

#include <cstdint>

// Under the lock the stores run one after another from courant: they are
// put in the order of their values, each read after the store whose value
// it read; their times are left for the pairing to settle.
inline void ordonner_verrou(evenement_trace *e, int n, std::int32_t courant)
{
    for (int i = 1; i < n; i++) {
        evenement_trace x = e[i];
        std::uint32_t cle_x = static_cast<std::uint32_t>(ecart(courant, x.valeur)) * 2U
                              + (x.type == TRACE_ECRITURE ? 0U : 1U);
        int j = i;
        for (; j > 0; j--) {
            const evenement_trace &y = e[j - 1];
            std::uint32_t cle_y = static_cast<std::uint32_t>(ecart(courant, y.valeur)) * 2U
                                  + (y.type == TRACE_ECRITURE ? 0U : 1U);
            if (cle_y <= cle_x)
                break;
            e[j] = e[j - 1];
        }
        e[j] = x;
    }
}

// A row of the same writer as e[k] comes after it: later, or at the same
// time and further on.
inline bool relaye(const evenement_trace *e, int n, int k)
{
    for (int q = 0; q < n; q++) {
        if (q != k && e[q].ecrivain == e[k].ecrivain
            && (e[q].micro > e[k].micro || (e[q].micro == e[k].micro && q > k)))
            return true;
    }
    return false;
}

// Under the lock a writer holds its copy alone: its read, then its store,
// before any other writer's read. Once in the order of their values, each
// store is put right after its writer's latest read before it in time (at
// the same time, before it in that order: after it, it is the next
// copy's), or first when its read was written before (tenant: the writer
// whose read was written last with no store after it; 0 for none); a
// read its writer followed with another read is dropped (a look's round
// that was none); the reads of copies still held come last, in time
// order. One at most
// in a burst that is over; more say that the look is behind, a store
// unseen yet (under the lock all but the last of them stored): with
// attendre they all wait for the burst that holds those stores, none
// dropped; without, the latest only is kept. The times of the rows
// written are made to follow that order, none before depuis; those that
// wait keep theirs, which the next burst pairs them by. The rows kept go
// to out; their number; *tenus how many of them, last, are reads of
// copies still held.
inline int apparier_verrou(const evenement_trace *e, int n, int tenant, long long depuis, bool attendre,
                           evenement_trace *out, int *tenus)
{
    n = n < TAMPON ? n : TAMPON;
    bool pris[TAMPON] = {};
    int m = 0;
    for (int i = 0; i < n && tenant != 0; i++) {
        if (e[i].ecrivain != tenant)
            continue;
        if (e[i].type == TRACE_ECRITURE) {
            out[m++] = e[i];
            pris[i] = true;
        }
        break;
    }
    for (int i = 0; i < n; i++) {
        if (e[i].type != TRACE_ECRITURE || pris[i])
            continue;
        int lecture = -1;
        for (int k = 0; k < n; k++) {
            bool avant_lui = e[k].micro < e[i].micro || (e[k].micro == e[i].micro && k < i);
            if (!pris[k] && e[k].type == TRACE_LECTURE && e[k].ecrivain == e[i].ecrivain && avant_lui
                && (lecture < 0 || e[k].micro >= e[lecture].micro))
                lecture = k;
        }
        if (lecture >= 0) {
            out[m++] = e[lecture];
            pris[lecture] = true;
        }
        out[m++] = e[i];
        pris[i] = true;
    }
    int apparies = m;
    for (int k = 0; k < n; k++) {
        if (pris[k] || relaye(e, n, k))
            continue;
        int j = m++;
        for (; j > apparies && e[k].micro < out[j - 1].micro; j--)
            out[j] = out[j - 1];
        out[j] = e[k];
    }
    if (!attendre && m - apparies > 1) {
        out[apparies] = out[m - 1];
        m = apparies + 1;
    }
    *tenus = m - apparies;
    for (int i = 0; i < (attendre ? apparies : m); i++) {
        out[i].micro = out[i].micro > depuis ? out[i].micro : depuis;
        depuis = out[i].micro;
    }
    return m;
}

// Under the lock each store is one more than the one before: once in
// order, the values follow from courant, each read the value of the store
// before it. A round the look gave to the wrong writer, or dated wrong,
// then still reads as the lock made it: one increment after another.
inline void enchainer_verrou(evenement_trace *e, int n, std::int32_t courant)
{
    for (int i = 0; i < n; i++) {
        if (e[i].type == TRACE_ECRITURE)
            courant = suivant(courant);
        e[i].valeur = courant;
    }
}

#endif
