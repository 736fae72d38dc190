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
    // A writer's own rows keep their order: a store of fin followed by
    // another of its writer stays, and the end settles it.
    int lecture = -1;
    for (int i = candidat + 1; i < n; i++) {
        if (e[i].ecrivain != e[candidat].ecrivain)
            continue;
        if (e[i].type == TRACE_ECRITURE || lecture >= 0)
            return;
        lecture = i;
    }
    long long t = e[dernier].micro + 1;
    if (lecture >= 0)
        e[lecture].micro = t;
    e[candidat].micro = t;
    trier(e, n);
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
