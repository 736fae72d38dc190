// shmwatch [--until-done] [--trace FILE] KEY...: a live view of shared
// zones while their writers run: the counter, the writers and each of
// their rounds, the lock under KEY + 1, and each lost update as it happens.
// It attaches read-only and never creates, changes or removes anything.
// After --, it runs a command and follows all it starts.
#include "compteur.h"
#include "descripteurs.h"
#include "ipcdemo_version.h"
#include "pistage.h"
#include "veille.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int veiller(veille *w);
void resumer(veille *w);

static constexpr const char USAGE[] =
    "usage: shmwatch [--until-done] [--trace FILE] KEY...\n"
    "       shmwatch [--step] [--trace FILE] [KEY...] -- COMMAND [ARG...]";
static constexpr const char AIDE[] =
    "usage: shmwatch [--until-done] [--trace FILE] KEY...\n"
    "       shmwatch [--step] [--trace FILE] [KEY...] -- COMMAND [ARG...]\n"
    "Watch the shared zones under each KEY while their writers run: the counter,\n"
    "each writer's rounds (what it read, what its store overwrote), the lock under\n"
    "KEY+1, and each lost update as it happens.\n"
    "  --until-done  end once every zone has had writers and all have gone\n"
    "  --trace FILE  write every read and store as CSV rows to FILE\n"
    "  -- COMMAND    run COMMAND and follow it and all it starts, watching every\n"
    "                zone they attach too; their rows are exact: read off the\n"
    "                counter as each runs alone. Ends when they all have. Writers\n"
    "                started elsewhere are still watched from /proc (seen or\n"
    "                inferred rows), as is COMMAND where following is refused\n"
    "  --step        with --, hold each writer at each of its events: Space or\n"
    "                Enter lets the next go, 1-9 that writer's, c runs on, q quits\n"
    "  --help        show this help\n"
    "  --version     show the version\n";

static void ouvrir_zone(zone_vue *z, const char *argument)
{
    char message[2 * LIGNE];
    z->cle = zone_cle_texte(argument);
    errno = 0;
    if (z->cle == IPC_PRIVATE) {
        std::snprintf(message, sizeof message, "no zone under key %s: it reads as 0, the private key",
                      argument);
        erreur(message);
    }
    // What was typed, and the key it reads as when they differ.
    char ecrit[32];
    std::snprintf(ecrit, sizeof ecrit, "%d", z->cle);
    char nom[LIGNE];
    if (std::strcmp(ecrit, argument) == 0)
        std::snprintf(nom, sizeof nom, "key %d", z->cle);
    else
        std::snprintf(nom, sizeof nom, "key %.64s (it reads as %d)", argument, z->cle);
    int shmid = zone_trouver(z->cle);
    if (shmid == -1) {
        std::snprintf(message, sizeof message, "no zone under %s", nom);
        erreur(message);
    }
    if (!zone_brancher(z, z->cle, shmid)) {
        std::snprintf(message, sizeof message, "cannot attach the zone under %s", nom);
        erreur(message);
    }
}

// A row that could not be written: the file and the system's reason.
static void trace_refusee(const veille *w)
{
    char message[LIGNE];
    std::snprintf(message, sizeof message, "cannot write the trace %s", w->nom_trace);
    errno = w->trace_erreur;
    erreur(message);
}

// Created, or emptied once the keys are found, before anything is
// watched, its header row first. Never through a link, and never another
// user's file or anything but a plain file: the checks are made on the
// file opened, and only then is it emptied.
static void ouvrir_trace(veille *w, const char *fichier)
{
    char message[LIGNE];
    std::snprintf(message, sizeof message, "cannot write the trace %s", fichier);
    // Not blocked by a FIFO in its place: refused below, as any other
    // file that is not a plain one.
    int fd = open(fichier, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd == -1)
        erreur(message);
    struct stat st = {};
    if (fstat(fd, &st) == -1)
        erreur(message);
    errno = 0;
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(message, sizeof message, "cannot write the trace %s: not a regular file", fichier);
        erreur(message);
    }
    if (st.st_uid != geteuid()) {
        std::snprintf(message, sizeof message, "cannot write the trace %s: it belongs to another user", fichier);
        erreur(message);
    }
    if (ftruncate(fd, 0) == -1)
        erreur(message);
    w->fd_trace = fd;
    w->nom_trace = fichier;
    w->trace_taille = 0;
    trace_entete(w);
    if (w->trace_erreur != 0)
        trace_refusee(w);
}

static void sans_message(int statut, const char *texte)
{
    std::fputs(texte, stdout);
    sortie_verifiee("cannot write standard output");
    std::exit(statut);
}

// The options, then the keys, then after -- the command; the trace file
// is opened before the zones. The command, or nullptr.
static char **lire_arguments(veille *w, int argc, char **argv, bool *pas)
{
    const char *cles[MAX_ZONES];
    const char *trace = nullptr;
    char **commande = nullptr;
    int nb = 0;
    for (int i = 1; i < argc && commande == nullptr; i++) {
        errno = 0;
        if (std::strcmp(argv[i], "--help") == 0)
            sans_message(0, AIDE);
        if (std::strcmp(argv[i], "--version") == 0)
            sans_message(0, "shmwatch " IPCDEMO_VERSION "\n");
        if (std::strcmp(argv[i], "--until-done") == 0) {
            w->jusqu_au_bout = true;
        } else if (std::strcmp(argv[i], "--step") == 0) {
            *pas = true;
        } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc && trace == nullptr) {
            trace = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            commande = argv + i + 1;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            erreur(USAGE);
        } else if (nb == MAX_ZONES) {
            erreur("too many keys: at most 64");
        } else {
            cles[nb++] = argv[i];
        }
    }
    errno = 0;
    if ((nb == 0 && commande == nullptr) || (*pas && commande == nullptr))
        erreur(USAGE);
    bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
    errno = 0;
    if (*pas && !terminal)
        erreur("--step needs a terminal: it waits for a key at each event");
    // The keys first: a run refused for a key leaves the trace as it was.
    for (int i = 0; i < nb; i++)
        ouvrir_zone(&w->zones[w->nb++], cles[i]);
    w->fd_trace = -1;
    carnet_ouvrir(w);
    if (trace != nullptr)
        ouvrir_trace(w, trace);
    return commande;
}

int main(int argc, char **argv)
{
    boucher_descripteurs();
    // Large for a stack frame, small for a process: no allocation needed.
    static_assert(sizeof(veille) < std::size_t{4} << 20);
    static veille w = {}; // NOLINT: one record for the run, too big for the stack
    static pistage p = {}; // NOLINT: likewise, for the command followed
    bool pas = false;
    char **commande = lire_arguments(&w, argc, argv, &pas);
    if (commande != nullptr) {
        p.commande_argv = commande;
        p.pas = pas;
        w.suite = &p;
    }
    struct stat ns = {};
    if (stat("/proc/self/ns/ipc", &ns) == -1)
        erreur("cannot read /proc/self/ns/ipc");
    w.ns_dev = ns.st_dev;
    w.ns_ino = ns.st_ino;
    int statut = veiller(&w);
    if (statut == -1)
        erreur("cannot wait for events");
    resumer(&w);
    sortie_verifiee("cannot write standard output");
    if (w.trace_erreur != 0)
        trace_refusee(&w);
    return statut;
}
