// A trace: one CSV row per read and per store of every watched writer.
// shmwatch writes it; shmplot and ipcdemo read it back. The format lives
// here alone so that writer and readers cannot drift apart.
#ifndef TRACE_H
#define TRACE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

inline constexpr const char TRACE_ENTETE[] =
    "seconds,key,kind,writer,pid,event,value,over,lost,how";
inline constexpr std::size_t TRACE_LIGNE = 160; // room for the longest row

enum trace_genre : unsigned char { TRACE_COURSE, TRACE_VERROU };  // race, lock
enum trace_type : unsigned char { TRACE_LECTURE, TRACE_ECRITURE }; // read, store
// seen or inferred by a watch from outside; exact from a followed writer
enum trace_maniere : unsigned char { TRACE_VU, TRACE_DEDUIT, TRACE_EXACT };

struct evenement_trace {
    long long micro; // since the watch started
    key_t cle;
    trace_genre genre;
    int ecrivain; // 1, 2, ... per zone in the order the writers started
    pid_t pid;
    trace_type type;
    std::int32_t valeur; // read, or stored
    std::int32_t dessous; // stores: what the counter held just before
    std::int32_t perdu;   // stores: increments this store wiped
    trace_maniere maniere;
};

// over - value + 1, in the counter's own wrapping arithmetic: 0 when the
// store wiped nothing, N when it wiped N increments made since its read,
// negative when it brought back increments a stale store had wiped.
inline std::int32_t trace_perte(std::int32_t valeur, std::int32_t dessous)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(dessous) -
                                     static_cast<std::uint32_t>(valeur) + 1U);
}

inline const char *trace_nom_genre(trace_genre g) { return g == TRACE_VERROU ? "lock" : "race"; }
inline const char *trace_nom_type(trace_type t) { return t == TRACE_ECRITURE ? "store" : "read"; }
inline const char *trace_nom_maniere(trace_maniere m)
{
    return m == TRACE_DEDUIT ? "inferred" : m == TRACE_EXACT ? "exact" : "seen";
}

// The seconds since the watch started, "S.UUUUUU": the first field of a
// row and the start of every line of shmwatch's timeline, one format for
// both. A time before the start (a pause dated back to its fork) is
// written as the start: the seconds are never negative.
inline int trace_secondes(long long micro, char *tampon, std::size_t taille)
{
    if (micro < 0)
        micro = 0;
    return std::snprintf(tampon, taille, "%lld.%06lld", micro / 1000000, micro % 1000000);
}

// The row for e, with its line feed; its length, or -1 if it did not fit.
inline int trace_formater(const evenement_trace *e, char *tampon, std::size_t taille)
{
    int t = trace_secondes(e->micro, tampon, taille);
    if (t < 0 || static_cast<std::size_t>(t) >= taille)
        return -1;
    char *p = tampon + t;
    std::size_t reste = taille - static_cast<std::size_t>(t);
    int n;
    if (e->type == TRACE_ECRITURE)
        n = std::snprintf(p, reste, ",%d,%s,%d,%d,store,%d,%d,%d,%s\n", static_cast<int>(e->cle),
                          trace_nom_genre(e->genre), e->ecrivain, static_cast<int>(e->pid), e->valeur,
                          e->dessous, e->perdu, trace_nom_maniere(e->maniere));
    else
        n = std::snprintf(p, reste, ",%d,%s,%d,%d,read,%d,,,%s\n", static_cast<int>(e->cle),
                          trace_nom_genre(e->genre), e->ecrivain, static_cast<int>(e->pid), e->valeur,
                          trace_nom_maniere(e->maniere));
    return n > 0 && static_cast<std::size_t>(n) < reste ? t + n : -1;
}

// A whole decimal field from *p up to the next comma (or the end), in
// [min, max]; *p is left after the comma.
inline bool trace_champ_entier(const char **p, long long min, long long max, long long *valeur)
{
    const char *debut = *p;
    if (*debut == '\0' || *debut == ',')
        return false;
    char *fin = nullptr;
    errno = 0;
    long long v = std::strtoll(debut, &fin, 10);
    if (errno != 0 || fin == debut || (*fin != ',' && *fin != '\0') || v < min || v > max)
        return false;
    *valeur = v;
    *p = *fin == ',' ? fin + 1 : fin;
    return true;
}

// The word field from *p that equals one of the names: its index, or -1.
template <std::size_t N>
inline int trace_champ_mot(const char **p, const char *const (&noms)[N])
{
    const char *fin = std::strchr(*p, ',');
    std::size_t n = fin != nullptr ? static_cast<std::size_t>(fin - *p) : std::strlen(*p);
    for (std::size_t i = 0; i < N; i++) {
        if (n == std::strlen(noms[i]) && std::strncmp(*p, noms[i], n) == 0) {
            *p = fin != nullptr ? fin + 1 : *p + n;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// "S.UUUUUU" with exactly six decimals.
inline bool trace_champ_secondes(const char **p, long long *micro)
{
    long long s = 0;
    const char *point = std::strchr(*p, '.');
    const char *virgule = std::strchr(*p, ',');
    if (point == nullptr || virgule == nullptr || virgule < point)
        return false;
    for (const char *c = *p; c < point; c++) {
        if (*c < '0' || *c > '9' || s > 1000000000LL)
            return false;
        s = s * 10 + (*c - '0');
    }
    if (point == *p)
        return false;
    long long us = 0;
    const char *c = point + 1;
    for (int i = 0; i < 6; i++, c++) {
        if (*c < '0' || *c > '9')
            return false;
        us = us * 10 + (*c - '0');
    }
    if (*c != ',')
        return false;
    *micro = s * 1000000 + us;
    *p = c + 1;
    return true;
}

// The order of a zone's steps, for every reader that numbers them (the
// page's address KEY:STEP): by time, ties in the file's order; rang is a
// row's place in its file. The rows of one key in this order are its
// steps 1, 2, ...
inline bool trace_avant(const evenement_trace *a, long rang_a, const evenement_trace *b, long rang_b)
{
    return a->micro != b->micro ? a->micro < b->micro : rang_a < rang_b;
}

// Rows read in their file's order put in the order of their steps: each
// key's rows then come as its steps 1, 2, ... Every row moved past came
// earlier in the file, so ties keep the file's order.
inline void trace_ordonner(evenement_trace *e, int n)
{
    for (int i = 1; i < n; i++) {
        evenement_trace x = e[i];
        int j = i;
        for (; j > 0 && trace_avant(&x, i, &e[j - 1], j - 1); j--)
            e[j] = e[j - 1];
        e[j] = x;
    }
}

// Reads one row (with or without its line feed) into e; false for the
// header row or anything malformed.
inline bool trace_lire(const char *ligne, evenement_trace *e)
{
    char copie[TRACE_LIGNE];
    std::size_t n = std::strcspn(ligne, "\r\n");
    if (n >= sizeof copie)
        return false;
    std::memcpy(copie, ligne, n);
    copie[n] = '\0';
    const char *p = copie;
    long long cle = 0;
    long long ecrivain = 0;
    long long pid = 0;
    long long valeur = 0;
    long long dessous = 0;
    long long perdu = 0;
    if (!trace_champ_secondes(&p, &e->micro) ||
        !trace_champ_entier(&p, INT32_MIN, INT32_MAX, &cle))
        return false;
    static constexpr const char *genres[] = {"race", "lock"};
    static constexpr const char *types[] = {"read", "store"};
    static constexpr const char *manieres[] = {"seen", "inferred", "exact"};
    int genre = trace_champ_mot(&p, genres);
    if (genre < 0 || !trace_champ_entier(&p, 1, INT32_MAX, &ecrivain) ||
        !trace_champ_entier(&p, 1, INT32_MAX, &pid))
        return false;
    int type = trace_champ_mot(&p, types);
    if (type < 0 || !trace_champ_entier(&p, INT32_MIN, INT32_MAX, &valeur))
        return false;
    if (type == 1) {
        // A lost figure that does not follow from the two values is a
        // damaged row, not a fact.
        if (!trace_champ_entier(&p, INT32_MIN, INT32_MAX, &dessous) ||
            !trace_champ_entier(&p, INT32_MIN, INT32_MAX, &perdu) ||
            perdu != trace_perte(static_cast<std::int32_t>(valeur),
                                 static_cast<std::int32_t>(dessous)))
            return false;
    } else if (std::strncmp(p, ",,", 2) == 0) {
        p += 2;
    } else {
        return false;
    }
    int maniere = trace_champ_mot(&p, manieres);
    if (maniere < 0 || *p != '\0')
        return false;
    e->cle = static_cast<key_t>(cle);
    e->genre = genre == 1 ? TRACE_VERROU : TRACE_COURSE;
    e->ecrivain = static_cast<int>(ecrivain);
    e->pid = static_cast<pid_t>(pid);
    e->type = type == 1 ? TRACE_ECRITURE : TRACE_LECTURE;
    e->valeur = static_cast<std::int32_t>(valeur);
    e->dessous = static_cast<std::int32_t>(dessous);
    e->perdu = static_cast<std::int32_t>(perdu);
    e->maniere = static_cast<trace_maniere>(maniere); // in the enum's order
    return true;
}

#endif
