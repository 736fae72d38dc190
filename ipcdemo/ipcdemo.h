// What the parts of ipcdemo share: one record of the whole run, passed
// by pointer, and the functions each file gives the others.
#ifndef IPCDEMO_H
#define IPCDEMO_H

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <termios.h>

inline constexpr int MAX_RUNS = 20;
inline constexpr int MAX_KEYS = 3 * MAX_RUNS; // zones, then a set after each locked zone
inline constexpr int MAX_COMMANDES = 4 * MAX_RUNS + 8;
// What a run removed, as one phrase: its zones, its sets and its files.
inline constexpr int LISTE_KEYS = 2 * MAX_RUNS * 12 + 16; // " -2147483648" a key, up to 40 of them
inline constexpr int RETIRES = 3 * LISTE_KEYS + 16;
inline constexpr std::size_t COMMANDE = 4096; // -n 20 runs on one shell line
inline constexpr int EXPECTED = 40; // four writers, ten increments each
inline constexpr const char *TRACE = "trace.csv"; // in our own directory
inline constexpr const char *ERREURS = "errors";   // there too: the follower's and the writers'

enum genre_run : unsigned char { COURSE, VERROU }; // unlocked, locked

// A zone or a set this run created, by id: the key alone could be anyone's.
struct objet {
    int cle;
    int id;
    bool retire; // removed, by this run
};

// The command the follower runs, every writer program of it and their
// writers in one process group: the shell's, led by the follower's child.
struct groupe {
    pid_t pgid; // 0 until it is known
    bool vide;  // nobody of it is left
    pid_t partis[8 * MAX_RUNS + 8]; // pids of it reaped here: writers, orphaned
    int nb_partis;
};

// A program started and not yet reaped.
struct fils {
    pid_t pid;
    int statut; // exit status, 128 + N for signal N, -1 while it runs
    bool tue;   // ended by a signal: none of its own ends ran
};

struct resume_zone { // shmwatch's last line for a key
    bool vu;
    char texte[160];
};

struct demo {
    // What was asked.
    int runs;
    int premiere; // first key, 0 when picked
    bool cle_donnee;
    const char *image; // --picture FILE as given, or null
    char image_chemin[PATH_MAX]; // FILE from "/": the programs run in our directory
    const char *garde; // --trace FILE, or null
    int fd_garde;      // FILE, opened and checked before anything starts
    dev_t garde_dev;   // FILE as we made it, or 0 when it was there before
    ino_t garde_ino;

    // Where things are.
    char bin[PATH_MAX];   // the directory of this program and of the others
    char montre[PATH_MAX]; // that directory as the student would type it
    char tmp[PATH_MAX];   // our own directory under TMPDIR, "" when none
    char trace[PATH_MAX]; // as shown; reached through tmp_fd
    bool tmp_fait; // made, so that the clean-up can say it removed it
    int tmp_fd; // that directory itself, whatever its name leads to later
    dev_t tmp_dev;
    ino_t tmp_ino;
    int largeur; // of our text

    // The terminal.
    bool direct; // the live view: a terminal, and we own its foreground
    int tty;
    bool tty_sauve;
    termios modes;
    bool vue_lancee;
    char rmcup[64], cnorm[64]; // the terminal's own ways back: normal screen, cursor shown

    // The kernel's means.
    int sfd; // signalfd
    sigset_t bloques;
    long long t0;

    // What this run made, for the clean-up.
    int unlocked[MAX_RUNS], locked[MAX_RUNS];
    objet zones[2 * MAX_RUNS];
    int nb_zones;
    objet sets[MAX_RUNS];
    int nb_sets;
    groupe commande; // the writers' group
    int ecrivains_finis[2];
    fils createur; // shminit still running
    int cle_creee; // the key it is creating
    fils enregistreur, vue; // the recording shmwatch and the live one
    fils *suivi; // the one of them that runs and follows the writers
    int etrangers[MAX_RUNS]; // by locked run: the id of a set found under its key that is not ours, or -1
    int err_suivi; // what it and the writers say on their standard error, read back
    fils autre; // shmpeek or shmplot
    int sortie_enreg; // the recorder's output, a pipe
    char partiel[512];
    std::size_t nb_partiel;
    int erreurs_enreg; // the recorder's errors, a pipe: a full disk cannot take them
    char dit_enreg[512];
    std::size_t nb_dit_enreg;

    // What was seen.
    resume_zone resumes[2 * MAX_RUNS];
    char bloque[4][200]; // shmwatch's lines about a stuck lock
    int nb_bloque;
    bool arrete_tot; // q in the live view
    bool muet; // the timeline no longer shown: the run is over
    bool bloque_fin; // a lock was stuck
    bool vue_perdue;
    long long debut[2], fin[2]; // microseconds, per genre_run; 0 unset
    bool coupe[2]; // stopped by us before their end: no end time
    long long vu_groupes; // when the group was last looked at
    long long fin_tot[2]; // the last time each kind was seen still running
    long long dernier_reveil; // the end of the last wait: we ran then
    long long reprise; // when we were last continued after a stop
    long long arrete; // microseconds we were stopped (SIGSTOP, Ctrl-Z)
    int valeurs[2 * MAX_RUNS]; // counters at the end, by zone index; INT_MIN unknown

    char args_cles[2 * MAX_RUNS][16]; // shmwatch's arguments

    // The commands run, in order, to show.
    char commandes[MAX_COMMANDES][COMMANDE];
    int nb_commandes;
    int montrees; // how many were already printed
    bool retenir; // the live view has the screen: print them afterwards
};

// options.cpp
void lire_options(demo *d, int argc, char **argv);

// ipcdemo.cpp: a --picture FILE ending in .html is the page, else the SVG
bool est_page(const char *image);

// words.cpp: our own words, wrapped, and the programs' words as they are
void dire(demo *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ecrire_tel_quel(demo *d, const char *texte);
void vider(demo *d);
void commande(demo *d, bool fond, const char *programme, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void montrer_commandes(demo *d);
void remarque(demo *d, const char *texte);
void citer(const char *mot, char *texte, std::size_t taille);

// summary.cpp
void resumer(demo *d);

// wall.cpp
int genre_de(const char *nom);
void noter_fins(demo *d, long long avant);
bool fin_incertaine(const demo *d, int genre);
void duree(const demo *d, int g, long long fin, char *texte, std::size_t taille);
void dire_arret(demo *d);

// explanation.cpp
void expliquer(demo *d);

// What the unlocked zones' trace shows of their stores, and one to tell.
struct vu_course {
    int ecrasements; // stores that wiped at least one increment
    long long efface;  // the increments they wiped
    int retours;       // stale stores that brought increments back
    long long rendu;   // the increments they brought back
    bool exemple;
    bool net; // the example is the textbook case
    int cle, auteur, lu, valeur, dessous, perdu, autre;
    long long micro; // the example's store, since the watch started
    int pas;         // its step in the zone's replay, from 1
};

// rounds.cpp
vu_course lire_courses(const demo *d);

// supervision.cpp
void mettre_en_place(demo *d);
[[noreturn]] void echouer(demo *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
void veiller(demo *d, int delai_ms);
int attendre(demo *d, fils *f);
void recolter(demo *d);
long long maintenant();
void faire_tuyau(demo *d, int t[2]);
int tuyau_erreurs(demo *d);
void lire_erreurs_enreg(demo *d);

// launch.cpp
pid_t lancer(demo *d, const char *programme, const char *const *args, int entree, int sortie, int err,
             bool groupe_propre, bool mort_avec_nous);
pid_t lancer_cle(demo *d, const char *programme, int cle, bool fond, const char *sortie);

// directory.cpp
void faire_repertoire(demo *d);
int ouvrir_fichier(demo *d, const char *nom, int flags);
void lire_fichier(demo *d, const char *nom, char *texte, std::size_t taille);
void vider_repertoire(demo *d);

// cleanup.cpp
void nettoyer(demo *d);

// keep.cpp: --trace FILE
void garde_ouvrir(demo *d);
int garde_ecrire(demo *d);

// keys.cpp
void verifier_cles(demo *d);
void reserver(demo *d);
void regler_createur(demo *d);
enum quand : unsigned char { EN_COURS, FINI, AVANT_ARRET }; // the writers' command
void noter_sets(demo *d, quand q);
const objet *zone_de(const demo *d, int cle);

// removal.cpp
void retirer_objets(demo *d);
void dire_retires(const demo *d, char *texte, std::size_t taille);

// runs.cpp
void courir(demo *d);
bool courir_jusqu_au_bout(demo *d);
void arreter_tout(demo *d);
void ranger_groupe(demo *d, pid_t pid, pid_t pgid, const char *nom);
void noter_groupe_vide(groupe *g);
void trouver_commande(demo *d);
bool tuer_errants(demo *d);
bool attendre_verrous(demo *d);

// followed.cpp
void lancer_veille(demo *d);
void relayer(demo *d);

// view.cpp
void terminal_garder(demo *d);
void terminal_rendre(demo *d);
void vue_finie(demo *d);
void arreter_veille(demo *d);
void lire_enregistreur(demo *d);

#endif
