// The counter and its overwrite rule, apart from any system call so that a
// table of cases can test them.
#ifndef COMPTEUR_H
#define COMPTEUR_H

#include "trace.h"

#include <cstdint>

inline constexpr int TAMPON = 160; // events of one burst of rounds, before they are written

// a - de in the counter's wrapping arithmetic: the steps from de to a.
inline std::int32_t ecart(std::int32_t de, std::int32_t a)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(de));
}

inline std::int32_t suivant(std::int32_t v, int n = 1)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(n));
}

// Marks valeur as held in a bitmap of taille bits centred on depart; true
// when it was held before. Values far from the start are not remembered.
inline bool deja_tenue(unsigned char *tenues, std::uint32_t taille, std::int32_t depart, std::int32_t valeur)
{
    std::uint32_t i = static_cast<std::uint32_t>(ecart(depart, valeur)) + taille / 2;
    if (i >= taille)
        return false;
    auto bit = static_cast<unsigned char>(1U << (i % 8));
    bool avant = (tenues[i / 8] & bit) != 0;
    tenues[i / 8] = static_cast<unsigned char>(tenues[i / 8] | bit);
    return avant;
}

// Events in time order; at equal times a store before a read, the order
// a writer makes them in.
inline bool avant(const evenement_trace &a, const evenement_trace &b)
{
    if (a.micro != b.micro)
        return a.micro < b.micro;
    return a.type == TRACE_ECRITURE && b.type == TRACE_LECTURE;
}

inline void trier(evenement_trace *e, int n)
{
    for (int i = 1; i < n; i++) {
        evenement_trace x = e[i];
        int j = i;
        for (; j > 0 && avant(x, e[j - 1]); j--)
            e[j] = e[j - 1];
        e[j] = x;
    }
}

// The counter read fin once the burst was over, so the store that left fin
// came last: when the times put another last, the latest store of fin is
// moved after it, with the read of the same writer that followed it.
inline void finir_par(evenement_trace *e, int n, std::int32_t fin)
{
    int dernier = -1;
    int candidat = -1;
    for (int i = 0; i < n; i++) {
        if (e[i].type != TRACE_ECRITURE)
            continue;
        dernier = i;
        if (e[i].valeur == fin)
            candidat = i;
    }
    if (candidat < 0 || candidat == dernier)
        return;
    long long t = e[dernier].micro + 1;
    for (int i = candidat + 1; i < n; i++) {
        if (e[i].ecrivain == e[candidat].ecrivain && e[i].type == TRACE_LECTURE) {
            e[i].micro = t;
            break;
        }
        if (e[i].ecrivain == e[candidat].ecrivain)
            break;
    }
    e[candidat].micro = t;
    trier(e, n);
}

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

// Each store overwrote what the store before it left (courant for the
// first): its over and lost. The value the counter holds after the burst.
inline std::int32_t rejouer(evenement_trace *e, int n, std::int32_t courant, long long *perdus)
{
    for (int i = 0; i < n; i++) {
        if (e[i].type != TRACE_ECRITURE)
            continue;
        e[i].dessous = suivant(courant, 0);
        e[i].perdu = trace_perte(e[i].valeur, courant);
        *perdus += e[i].perdu;
        courant = e[i].valeur;
    }
    return courant;
}

// At the end the counter holds fin, so the last store left it: when the
// replay ends elsewhere, that store is taken to have stored fin, and its
// writer to have read the value before (both then inferred), which keeps
// every store over the one before it. False when the burst has no store.
inline bool finir_a(evenement_trace *e, int n, std::int32_t fin)
{
    for (int i = n - 1; i >= 0; i--) {
        if (e[i].type != TRACE_ECRITURE)
            continue;
        if (e[i].valeur == fin)
            return true;
        e[i].valeur = fin;
        e[i].maniere = TRACE_DEDUIT;
        for (int k = i - 1; k >= 0; k--) {
            if (e[k].ecrivain != e[i].ecrivain)
                continue;
            if (e[k].type == TRACE_LECTURE) {
                e[k].valeur = suivant(fin, -1);
                e[k].maniere = TRACE_DEDUIT;
            }
            break;
        }
        return true;
    }
    return false;
}

// The sum of lost must be what the counts say (stores made minus the
// counter's gain): a difference is put on the burst's last store, which is
// then marked inferred. False when the burst has no store to take it.
inline bool absorber(evenement_trace *e, int n, long long difference)
{
    if (difference == 0)
        return true;
    for (int i = n - 1; i >= 0; i--) {
        if (e[i].type != TRACE_ECRITURE)
            continue;
        e[i].perdu = static_cast<std::int32_t>(e[i].perdu + difference);
        e[i].dessous = suivant(e[i].valeur, e[i].perdu - 1);
        e[i].maniere = TRACE_DEDUIT;
        return true;
    }
    return false;
}

#endif
