// shmplot's parts: the traces read back, zone by zone, and the picture
// drawn from them. Everything lives in one record of fixed size.
#ifndef SHMPLOT_H
#define SHMPLOT_H

#include "trace.h"

#include <cstdint>
#include <cstdio>

inline constexpr int MAX_ZONES = 64;       // zones in one picture
inline constexpr int MAX_ECRIVAINS = 64;   // writers, so lanes, per zone
inline constexpr int MAX_LIGNES = 16384;   // rows of all the traces together
inline constexpr int TOURS_PAR_ECRIVAIN = 10;

struct ligne_trace {
    evenement_trace e;
    int zone;  // index in traces::zones
    int ordre; // rank in its file: breaks ties between equal times
};

struct zone_trace {
    const char *fichier; // the trace it came from
    key_t cle;
    trace_genre genre;
    int premiere; // its rows, in time order: lignes[premiere, premiere + nb)
    int nb;
    int ecrivains; // the highest writer number seen
    pid_t pids[MAX_ECRIVAINS];
    std::int32_t depart; // START: the first read
    long long ecritures;
    long long perdus; // the sum of lost over its stores
    long long t0, t1; // first and last row, in microseconds
};

struct traces {
    ligne_trace lignes[MAX_LIGNES];
    int nb;
    zone_trace zones[MAX_ZONES];
    int nb_zones;
    int nb_fichiers;
};

// Prints "shmplot: " and the message on standard error, ends with status 1.
[[noreturn]] void echec(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads one trace file into t, or ends with a message naming the file and
// the line at fault.
void lire_trace(const char *fichier, traces *t);
// Once every file is read: the rows in time order zone by zone, and each
// zone's figures.
void ranger_traces(traces *t);

// The summary line, in shmwatch's words: "KEY: START -> END, +GAIN of
// EXPECTED expected (LOST lost)", with ", N not done" when rounds are
// missing from the trace.
void resume_zone(const zone_trace *z, char *tampon, std::size_t taille);

// The whole picture as SVG on sortie.
void dessiner(const traces *t, std::FILE *sortie);
// Draws one zone in the box (x, y, w, h).
void dessiner_zone(const traces *t, const zone_trace *z, double x, double y, double w, double h,
                   std::FILE *sortie);
// Its lanes, one per writer, across [gauche, droite] from haut down.
struct echelle {
    double gauche, droite;
    long long t0, t1;
};
double echelle_x(const echelle *ech, long long micro);
void dessiner_couloirs(const traces *t, const zone_trace *z, const echelle *ech, double haut,
                       double hauteur, double x_zone, std::FILE *sortie);
// Text as XML character data: markup escaped, bytes that are not UTF-8
// replaced, so that any file name makes a valid document.
void ecrire_texte(const char *texte, std::FILE *sortie);

// Writes the picture to chemin (standard output when null), whole or not
// at all.
void ecrire_image(const traces *t, const char *chemin);

#endif
