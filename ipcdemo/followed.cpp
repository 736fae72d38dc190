// The watch, started: one shmwatch starts the writers and follows them,
// writing the trace; off a terminal it is also the recorder, whose lines
// give the timeline and the summaries. On a terminal it is the live view
// and a recorder watches beside it. Both are told to end when we die
// (PR_SET_PDEATHSIG). The live view's line in the transcript is marked
// for a second terminal: the recorder writes its timeline in the first.
#include "ipcdemo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

static void ajouter_cles(const demo *d, char *texte, std::size_t taille)
{
    std::size_t l = std::strlen(texte);
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->unlocked[i]));
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->locked[i]));
}

// The writers as one shell line, from the directory dossier (as the
// shell would take it): the locked runs together, then the unlocked ones
// each a second after the one before, for bumprace seeds its pauses from
// the clock's second and a sleep of 1 s always ends in a later one; the
// errors into the file erreurs (the shell runs in our directory, where
// it is ERREURS). &&
// stops at the first that fails: nothing after it starts. What the
// programs say at their start is of no use here; their errors go to our
// file of errors, beside the follower's, not through the follower, which
// would keep a process of its own to pass them on once it let them go.
static void ligne_ecrivains(demo *d, const char *erreurs, const char *dossier, char *texte, std::size_t taille)
{
    char cite[PATH_MAX + 64];
    citer(erreurs, cite, sizeof cite);
    std::size_t l =
        static_cast<std::size_t>(std::snprintf(texte, taille, "exec >/dev/null 2>>%s; cd %s", cite, dossier));
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " && ./bumplock %d", d->locked[i]));
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(
            std::snprintf(texte + l, taille - l, "%s && ./bumprace %d", i > 0 ? " && sleep 1" : "", d->unlocked[i]));
    if (l >= taille)
        echouer(d, "the writers' command is too long for %d runs from %s", d->runs, d->bin);
}

// The follower: shmwatch --until-done --trace TRACE KEY... -- sh -c LINE,
// which starts the writers and follows them (the live view on a
// terminal, else the recorder); its standard error and the writers' into
// a file of ours, said again on ours when the live view is not on the
// screen.
static void lancer_suivi(demo *d, fils *f, const char **args, int n, int sortie)
{
    char ligne[COMMANDE];
    char ici[PATH_MAX + 8];
    citer(d->bin, ici, sizeof ici);
    ligne_ecrivains(d, ERREURS, ici, ligne, sizeof ligne);
    args[n++] = "--";
    args[n++] = "sh";
    args[n++] = "-c";
    args[n++] = ligne;
    args[n] = nullptr;
    char montre[COMMANDE];
    char cite[COMMANDE + 64];
    char trace[PATH_MAX + 8];
    char erreurs[PATH_MAX + 16];
    std::snprintf(erreurs, sizeof erreurs, "%s/%s", d->tmp, ERREURS);
    ligne_ecrivains(d, erreurs, d->montre[0] != '\0' ? d->montre : ".", montre, sizeof montre);
    citer(montre, cite, sizeof cite);
    citer(d->trace, trace, sizeof trace);
    char texte[COMMANDE];
    if (std::snprintf(texte, sizeof texte, "--until-done --trace %s", trace) >= static_cast<int>(sizeof texte))
        echouer(d, "the trace's name is too long: %s", d->trace);
    ajouter_cles(d, texte, sizeof texte);
    std::size_t l = std::strlen(texte);
    if (std::snprintf(texte + l, sizeof texte - l, " -- sh -c %s", cite) >= static_cast<int>(sizeof texte - l))
        echouer(d, "the follower's command is too long for %d runs", d->runs);
    // Off a terminal the follower is the recorder: its errors come through
    // the recorder's pipe, which a full disk cannot stop.
    int err = ouvrir_fichier(d, ERREURS, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
    d->err_suivi = ouvrir_fichier(d, ERREURS, O_RDONLY);
    if (f == &d->enregistreur) {
        close(err);
        err = tuyau_erreurs(d);
    }
    d->suivi = f;
    d->debut[COURSE] = d->debut[VERROU] = maintenant();
    if (f == &d->vue) {
        remarque(d, "live view: in a second terminal");
        commande(d, false, "shmwatch", "%s", texte);
        vider(d);
        d->retenir = true;
        d->vue_lancee = true;
        d->vue = {lancer(d, "shmwatch", args, -1, -1, err, false, true), -1, false};
    } else {
        commande(d, false, "shmwatch", "%s", texte);
        int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        *f = {lancer(d, "shmwatch", args, nul, sortie, err, true, true), -1, false};
        close(nul);
    }
    close(err);
}

// The recorder attached to every zone before the writers start: a
// locked zone's last attacher is then its bumplock (see noter_sets).
static void attendre_attaches(demo *d)
{
    for (long long limite = maintenant() + 2000000; d->enregistreur.statut == -1 && maintenant() < limite;) {
        bool toutes = true;
        for (int i = 0; i < d->nb_zones; i++) {
            shmid_ds ds = {};
            toutes = toutes && shmctl(d->zones[i].id, IPC_STAT, &ds) != -1 && ds.shm_nattch > 0;
        }
        if (toutes)
            return;
        veiller(d, 5);
    }
}

// The recorder: shmwatch --until-done KEY..., its lines read through a
// pipe for the summaries and, off a terminal, the timeline. Off a
// terminal it is the follower too; on one the live view is, and the
// recorder watches beside it from /proc.
void lancer_veille(demo *d)
{
    const char *args[2 * MAX_RUNS + 12] = {"shmwatch", "--until-done", "--trace", TRACE};
    int n = 4;
    for (int i = 0; i < 2 * d->runs; i++) {
        std::snprintf(d->args_cles[i], sizeof d->args_cles[0], "%d",
                      i < d->runs ? d->unlocked[i] : d->locked[i - d->runs]);
        args[n++] = d->args_cles[i];
    }
    args[n] = nullptr;
    int tuyau[2];
    faire_tuyau(d, tuyau);
    if (d->direct) {
        char texte[COMMANDE] = "--until-done";
        ajouter_cles(d, texte, sizeof texte);
        commande(d, true, "shmwatch", "%s", texte);
        int err = tuyau_erreurs(d);
        int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        args[2] = "shmwatch";
        args[3] = "--until-done";
        d->enregistreur = {lancer(d, "shmwatch", args + 2, nul, tuyau[1], err, true, true), -1, false};
        close(err);
        close(nul);
        attendre_attaches(d);
        args[2] = "--trace";
        args[3] = TRACE;
        lancer_suivi(d, &d->vue, args, n, -1);
    } else {
        lancer_suivi(d, &d->enregistreur, args, n, tuyau[1]);
    }
    close(tuyau[1]);
    d->sortie_enreg = tuyau[0];
    d->nb_partiel = 0;
}

// What the follower and the writers said on their standard error, as
// they said it, once the live view no longer has the screen.
void relayer(demo *d)
{
    if (d->err_suivi < 0 || (d->vue_lancee && d->vue.statut == -1))
        return;
    char texte[1024];
    for (ssize_t n; (n = read(d->err_suivi, texte, sizeof texte)) > 0;) {
        if (write(STDERR_FILENO, texte, static_cast<std::size_t>(n)) < 0)
            break;
    }
}

