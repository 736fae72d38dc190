// Following the command's processes from their start (pistage.cpp, the
// one place that stops and resumes them) and stepping through their
// events by hand (pas.cpp).
#ifndef PISTAGE_H
#define PISTAGE_H

#include "troncons.h"
#include "veille.h"

#include <cstdint>
#include <sys/types.h>

inline constexpr int MAX_TACHES = 256;

enum etat_tache : unsigned char {
    X_NEUF,    // known from its parent's fork, its first stop not seen yet
    X_RETENU,  // at its first stop while its parent is still forking
    X_ATTEND,  // stopped before user code, waiting for its turn
    X_TIENT,   // running user code: the turn is its own
    X_APPEL,   // in a system call
    X_ARRETE,  // stopped by a signal, listening
};

struct tache {
    pid_t pid;
    pid_t parent;      // the task that forked it
    etat_tache e;
    bool vu;           // its first stop was seen
    long nr;           // the call it is in, or was in at its last stop
    long long arg0;    // that call's first argument: shmat's shmid
    int signal;        // to deliver when resumed
    int zone;          // the watched zone it has attached, or -1
    int numero;        // W1, W2, ... in a zone; 0 for the others
    int zone_numero;   // that zone, or -1
    bool ecrivain;     // forked with a zone attached
    bool permis;       // --step: may make its next event
    bool libre;        // a vfork's child: never held at its first stop
    bool forke;        // its last call was a fork: its children are held
    troncon t;         // the stretch it runs, or will run next
    long long arrivee; // when it became ready: the order of turns
    bool a_lu;         // holds a copy: read, not yet stored
    std::int32_t lu;
};

struct pistage {
    tache taches[MAX_TACHES];
    int nb;
    char **commande_argv;
    pid_t commande;
    bool commande_finie;
    int statut;        // the command's, as a shell would give it
    int tour;          // the task that holds the turn, or -1
    long long arrivees;
    bool suivi;        // following; false where it was refused
    bool enfants;      // refused: some of the command's tree still runs
    long long cherche; // refused: when to look for its zones again
    long long alerte;  // refused: looked at without pause until then
    pid_t arbre[MAX_TACHES]; // refused: its processes at the last look
    int nb_arbre;
    bool pas;          // --step, until c
    int ecrivains;     // writers started
    bool execute;      // the command's exec is done
    // On a terminal the screen would draw over what the command writes:
    // its output comes through a pipe to the events, and its latest part
    // is written out again once the screen is gone.
    int fd_sortie;     // or -1
    char sortie[2048];
    int nb_sortie;
    char ligne[LIGNE];
    int nb_ligne;
};

// Starts argv as a child of its own process group, followed where
// following is allowed (else one line says why); false, with a message,
// when it cannot be started.
bool pistage_lancer(veille *w, pistage *p, char **argv, bool capter);
// What the command wrote since the last call, to the events.
void pistage_sortie(veille *w, pistage *p);
// Its latest output, written out again on standard error.
void pistage_redire(const pistage *p);
// What it writes from now on, passed on to the terminal after the end.
void pistage_relayer(pistage *p);
// Every stop since the last call: rows made, turns handed on.
void pistage_avancer(veille *w, pistage *p);
// Lets go of every followed process; none is killed (lacher.cpp).
void pistage_lacher(pistage *p);
// The command and all it started have ended.
bool pistage_fini(const pistage *p);
// pid is followed: the looks from /proc leave it out.
bool pistage_suit(const pistage *p, pid_t pid);
// The zone under shmid, watched from now if it was not: its index, or -1.
int pistage_zone(veille *w, int shmid);
// The state of writer numero of zone z in the lanes' words, or false.
bool pistage_etat(const veille *w, const zone_vue *z, int numero, pid_t *pid, char *texte,
                  std::size_t taille);
// The lanes' words for what store k of z's latest rows wiped: "W2's
// increment lost", "W2's and W3's increments lost", or past max (or
// whose not known) "2 increments lost"; "brought back 2"; "" for nothing
// (voies.cpp).
void voies_perte(const zone_vue *z, int k, std::size_t max, char *texte, std::size_t taille);
// The turns (attente.cpp): a task by pid, added when new; nullptr when full.
tache *file_trouver(pistage *p, pid_t pid);
void file_oublier(pistage *p, tache *x);
// Stopped before its own code: in the queue for its turn.
void file_attendre(pistage *p, tache *x);
// Its turn is over.
void file_rendre(pistage *p, const tache *x);
// The new processes parent held go into the queue.
void file_liberer(pistage *p, pid_t parent);
// A new process at its first stop waits while its parent forks.
bool file_retenir(const pistage *p, const tache *x);
// The task whose turn comes next, or -1.
int file_suivant(const pistage *p);
// The command ended with this wait status.
void file_fin_commande(pistage *p, int statut);
// Refused (refus.cpp): the ends of the command's tree waited for, and
// the zones it attaches found.
void refus_avancer(veille *w, pistage *p);
// When the loop must come back for it at the latest.
long long pistage_prochain(const pistage *p);
// --step: a key; true when it was one of its own.
bool pas_touche(veille *w, pistage *p, int touche);
// --step: whether x may run its next stretch now.
bool pas_permis(const pistage *p, const tache *x);

#endif
