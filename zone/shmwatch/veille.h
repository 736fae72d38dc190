// shmwatch's records, shared by its parts: the watch, its zones, the
// writers of each and their rounds.
//
// The words of its names:
//   veille      the watch; zone (zone_vue) a shared zone under a key
//   suivi       a process attached to a zone, told apart from the others;
//               ecrivain a writer; parent the process that forks them
//   tour        a writer's round: a read (lecture, lu), a pause, a store
//               (ecriture, stocker); ecrits its stores so far
//   tenir       to hold a copy, read and not yet stored; tenues the values
//               the counter has held
//   regard      a look at a writer's /proc files (sonder: to take one);
//               passages the times it was scheduled; eveil, reveil a wake;
//               carnet the looks noted to a file; regles the rules that
//               make rows of them (regles.h)
//   caler       to set a writer's count of pauses against its stores;
//               douteux a writer whose read is a guess; decouvrir to take
//               one in at its first look
//   rafale      a burst of rounds; tampon its rows held until written;
//               retenir to hold rows (or a line) back
//   dessous     what a store overwrote (the trace's over); perdu its lost
//   evenement   a row of the trace, a read or a store; exact, vu, deduit
//               one known from a followed writer, seen, or inferred (the
//               trace's how)
//   verrou      the lock, the set under KEY + 1; detenteur its holder
//   recenser    to look at who is attached (a census)
//   journal     the events on the screen; voies the lanes; ligne a line
#ifndef VEILLE_H
#define VEILLE_H

#include "compteur.h"
#include "regles.h"
#include "trace.h"
#include "zone.h"

#include <cstdint>
#include <ctime>
#include <sys/shm.h>
#include <sys/types.h>

inline constexpr int MAX_ZONES = 64;
inline constexpr int MAX_SUIVIS = 64; // attached processes told apart per zone
inline constexpr std::uint32_t TENUES = 8192; // values held, remembered around the start
// The times the observer's rules use are regles.h's.
inline constexpr long long PERIODE_VERROUS = 100 * MS;
inline constexpr long long PERIODE_ECRAN = 100 * MS; // at most 10 redraws a second
// The program that forks the writers is attached and childless only until
// its first fork; a process seen childless for this long is a writer.
inline constexpr long long CONFIRMATION = 100 * MS;
inline constexpr int JOURNAL = 16; // event lines kept for the screen
inline constexpr int LIGNE = 256;
// Off a terminal a line waits while a burst is open, so that a wipe told
// with its store's own time comes before the lines after it; not longer.
// Even with none open it waits for the next looks: a store made before
// it may be seen only then.
inline constexpr int RETENUES = 64;
inline constexpr long long RETENUE = 2 * SECONDE;
inline constexpr long long RASSIS = 50 * MS;

enum role : unsigned char { EN_ATTENTE, ECRIVAIN, PARENT };

// What /proc/PID/wchan says a process is doing.
enum etat_tour : unsigned char { T_INCONNU, T_PAUSE, T_VERROU, T_ACTIF, T_AILLEURS, T_PARTI };

struct suivi {
    pid_t pid;
    unsigned long long debut; // start time: a reused pid is another process
    long long apparu;         // first seen childless
    role r;
    bool present;
    // its rounds
    int numero;          // W1, W2, ... once it shows a round; 0 before
    int fd_stat;         // /proc/PID/schedstat, kept open; -1 when closed
    int fd_wchan;        // /proc/PID/wchan
    int fd_status;       // /proc/PID/status
    // In a race each round has one pause: in a pause, its stores so far
    // are its voluntary switches plus this; pauses_connues before it is known.
    bool pauses_connues;
    long long pauses_base;
    long long passages;  // times scheduled, -1 before the first look
    etat_tour etat;
    bool tient;          // holds a copy: read, not yet stored
    bool illisible;      // its /proc files cannot be read
    bool douteux;        // its read was made before it was found
    bool provisoire;     // that read taken from a look others may have shared
    bool a_dater;        // its rounds before it was found wait for its first wake
    bool arrete;         // stopped and continued in this pause: its wakes are not all rounds
    std::int32_t lu;     // the value it read
    std::int32_t dernier; // the value it last stored
    int ecrits;          // stores so far, seen or inferred
    long long endormi;   // when its pause began
    long long flou;      // or up to this much before: what the looks left open
    bool avant_veille;   // found in a pause begun before the watch: when, unknown
    long long sonde;     // the last look at it
    std::int32_t vu_sonde; // the counter at that look
    long long dort;      // the last look that saw it asleep, not woken since
    long long bouge;     // the last look after which it may have stored
    long long actif;     // running since, or 0
    int manques;         // wakes with no round seen: rounds the look may have missed
    long long eveil;     // woken from its pause at about, its store not yet seen; or 0
};

struct attache {
    pid_t pid;
    pid_t ppid;
    unsigned long long debut;
};

// The set under K + 1.
enum etat_verrou : unsigned char { V_AUCUN, V_ILLISIBLE, V_LIBRE, V_TENU, V_MORT };

struct verrou {
    etat_verrou e;
    pid_t detenteur; // last operation's pid: the holder when the value is 0
    int attente;
    bool zombie; // a dead holder that is a zombie, not gone
};

struct zone_vue {
    key_t cle;
    key_t cle_sem;
    int shmid;
    const compteur_t *compteur;
    std::int32_t depart;
    std::int32_t valeur;
    int ecrasements;
    unsigned char tenues[TENUES / 8]; // the values it has held
    // shmctl's view at the last look; any change means attachments changed
    shmatt_t nattch;
    pid_t lpid;
    time_t atime;
    time_t dtime;
    long long change; // when the attachments were last seen to change
    bool supprimee;
    bool retiree; // gone from the kernel with its last attachment
    bool complete; // its writers all gone, their rounds all counted
    bool en_retard; // writers already there when it started
    bool verrouille; // a set was found under KEY + 1 when a writer was
    suivi suivis[MAX_SUIVIS];
    int nb_suivis;
    bool limite; // more processes than it can tell apart
    int hors_limite; // attached for writing, left out at the last census
    attache attaches[MAX_SUIVIS]; // one census's findings
    int nb_attaches;
    int ecrivains; // attached now
    int passes;    // every writer seen while watching
    int invisibles; // attached, not found in /proc
    int invisibles_dits; // that count, once found twice
    long long bouge; // when the counter was first seen to change, or 0
    int semid;
    verrou v;
    pid_t mort;    // a holder found dead at the last look, or 0
    char alerte[LIGNE]; // the dead-holder notice, shown again at the end
    // the rows, owned by evenements.cpp and rafale.cpp
    int numeros;          // writers numbered so far
    std::int32_t dernier_regard; // the counter at the last look at any of its writers
    std::int32_t courant; // what the counter held after the last store written
    long long perdus;     // the sum of lost over the stores written
    int stockes;          // stores written
    evenement_trace tampon[TAMPON];
    int nb_tampon;
    int reportes;  // rows held for the next burst: a read whose store is not seen yet
    long long ecrit; // the time of its latest row written, in microseconds
    bool retenir; // a writer made its last store: the rows wait for the end
    struct { std::int32_t valeur; int ecrivain; } derniers[16]; // latest stores
    int nb_derniers;
    evenement_trace recents[32]; // the latest rows, for the lanes
    int nb_recents;
    bool pistee; // has had writers followed from their start
    int pistes;  // of those, the ones not ended
};

struct pistage;

// A line of the timeline held back: its time, in microseconds since the
// start, and its words.
struct ligne_retenue {
    long long micro;
    char texte[LIGNE];
};

struct veille {
    zone_vue zones[MAX_ZONES];
    int nb;
    bool jusqu_au_bout;
    bool ecran;
    bool bloque; // writers reported stuck behind a dead holder
    bool a_dessiner;
    long long debut;
    long long dessine;
    long long prochain_recensement; // a pending writer to confirm, or 0
    long long recense;              // when the attachments were last looked at
    dev_t ns_dev;
    ino_t ns_ino;
    int fd_trace; // -1 without --trace
    int fd_carnet; // the looks' notebook (carnet.cpp), or -1
    const char *nom_trace;
    off_t trace_taille; // its whole rows so far, in bytes
    int trace_erreur;   // why a row could not be written, or 0
    int choisie; // the zone whose lanes are shown
    int place_voies; // the rows of events the lanes had on the last drawing
    char journal[JOURNAL][LIGNE];
    int nb_journal;
    pistage *suite; // the command followed after --, or nullptr
    ligne_retenue retenues[RETENUES]; // in time order
    int nb_retenues;
    long long dit; // the time of the latest line written, in microseconds
};

// A lock zone, where the set under KEY + 1 exists.
inline bool zone_verrouillee(const zone_vue *z)
{
    return z->v.e != V_AUCUN || z->verrouille;
}

// the screen (ecran.cpp; its lanes, voies.cpp)
void dessiner(veille *w, long long t);
void ecrire_fin(const veille *w, long long t);
int voies_lignes(const veille *w, int colonnes, int place, char (*lignes)[LIGNE], int max);

// the declarations of the other parts
#include "parties.h"

#endif
