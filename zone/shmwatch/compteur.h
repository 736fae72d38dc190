// The counter and its overwrite rule, apart from any system call so that a
// table of cases can test them.
#ifndef COMPTEUR_H
#define COMPTEUR_H

#include "trace.h"

#include <cstdint>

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
inline bool deja_vu(unsigned char *vus, std::uint32_t taille, std::int32_t depart, std::int32_t valeur)
{
    std::uint32_t i = static_cast<std::uint32_t>(ecart(depart, valeur)) + taille / 2;
    if (i >= taille)
        return false;
    auto bit = static_cast<unsigned char>(1U << (i % 8));
    bool vu = (vus[i / 8] & bit) != 0;
    vus[i / 8] = static_cast<unsigned char>(vus[i / 8] | bit);
    return vu;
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
// it read, and the times made to agree with that order.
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
    for (int i = 1; i < n; i++)
        e[i].micro = e[i].micro > e[i - 1].micro ? e[i].micro : e[i - 1].micro;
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
