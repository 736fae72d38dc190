// shmplot's parts: the traces read back, zone by zone, and the picture and
// the page drawn from them. Everything lives in one record of fixed size.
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
    int rang;            // that trace's rank on the command line
    key_t cle;
    trace_genre genre;
    int premiere; // its rows, in time order: lignes[premiere, premiere + nb)
    int nb;
    int ecrivains; // the highest writer number seen
    pid_t pids[MAX_ECRIVAINS];
    std::int32_t depart; // START: what the first store overwrote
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
// Once every file is read: the zones trace by trace in the order of their
// keys, as shmwatch's summary lines come, their rows in time order, and
// each zone's figures.
void ranger_traces(traces *t);

// The summary line, in shmwatch's words: "KEY: START -> END, +GAIN of
// EXPECTED expected (LOST lost)", with ", N not done" when rounds are
// missing from the trace.
void resume_zone(const zone_trace *z, char *tampon, std::size_t taille);

// The whole picture as SVG on sortie; inside a page (dans_page), without
// the XML declaration and without a tooltip per bar: the replay tells each
// row.
void dessiner(const traces *t, bool dans_page, std::FILE *sortie);
// Draws one zone in the box (x, y, w, h); true when its time has a
// magnified stretch.
bool dessiner_zone(const traces *t, const zone_trace *z, double x, double y, double w, double h,
                   bool bulles, std::FILE *sortie);
// Its time across [gauche, droite]: to scale but for magnified stretches
// (loupes), where each row takes a step of its own.
inline constexpr int MAX_LOUPES = 16;
struct loupe {
    int debut, fin;   // its rows, lignes[debut, fin]
    long long t0, t1; // their times
    double x0, x1;
};
struct echelle {
    double gauche, droite;
    long long t0, t1;
    const ligne_trace *lignes;
    int nb_loupes;
    loupe loupes[MAX_LOUPES];
    double pente; // units a microsecond, out of the stretches
    double pas;   // a row's width in them
};
echelle echelle_temps(const traces *t, const zone_trace *z, double gauche, double droite, long long t0,
                      long long t1);
double echelle_x(const echelle *ech, long long micro);
// The stretches' shaded bands, under everything else of the panel.
void fonds_loupes(const echelle *ech, double haut, double bas, std::FILE *sortie);
// The axis along bas, its ticks' lines up to haut; broken around each
// stretch, which is labelled with how long it lasted.
void axe_temps(const echelle *ech, double haut, double bas, std::FILE *sortie);
// 1, 2, 5, 10, 20, ...: the first at least brut.
long long pas_rond(double brut);
// a / b rounded down.
long long plancher(long long a, long long b);
// Its lanes, one per writer, from haut down.
void dessiner_couloirs(const traces *t, const zone_trace *z, const echelle *ech, double haut,
                       double hauteur, double x_zone, bool bulles, std::FILE *sortie);
// Text as XML character data: markup escaped, bytes that are not UTF-8
// replaced, so that any file name makes a valid document.
void ecrire_texte(const char *texte, std::FILE *sortie);

// The page: the picture, then a replay of every zone, one row a step;
// the style and the script it holds inline.
void ecrire_page(const traces *t, std::FILE *sortie);
extern const char PAGE_STYLE[];
extern const char PAGE_SCRIPT[];

// Writes the picture, or the page, to chemin (standard output when null),
// whole or not at all.
void ecrire_image(const traces *t, const char *chemin, bool page);

#endif
