// The runs: the watch started on the zones, the locked writers together,
// the unlocked ones each in a clock second of its own (bumprace seeds its
// pauses from the second), until every writer has been reaped, a lock is
// stuck, or the student quits the live view.
#include "ipcdemo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// shmwatch records every read and store it sees; the demonstration's
// explanation and its picture are drawn from that trace.
static constexpr bool AVEC_TRACE = true;

void ranger_groupe(demo *d, pid_t pid, pid_t pgid)
{
    for (int g = 0; g < 2; g++) {
        for (int i = 0; i < d->nb_groupes[g]; i++) {
            groupe *gr = &d->groupes[g][i];
            if (gr->pgid != pgid && gr->pgid != pid)
                continue;
            if (gr->nb_membres < static_cast<int>(sizeof gr->membres / sizeof gr->membres[0]))
                gr->membres[gr->nb_membres++] = pid;
            if (pid != gr->pgid)
                d->ecrivains_finis[g]++;
        }
    }
}

// Marks the groups nobody is left in, and the end of a kind all of whose
// runs have started and ended.
static void voir_groupes(demo *d)
{
    for (int g = 0; g < 2; g++) {
        bool tous = d->nb_groupes[g] == d->runs;
        for (int i = 0; i < d->nb_groupes[g]; i++) {
            groupe *gr = &d->groupes[g][i];
            if (!gr->vide && kill(-gr->pgid, 0) == -1 && errno == ESRCH && kill(gr->pgid, 0) == -1)
                gr->vide = true;
            tous = tous && gr->vide;
        }
        if (tous && d->fin[g] == 0 && !d->coupe[g])
            d->fin[g] = maintenant();
    }
}

void arreter_tout(demo *d)
{
    for (int g = 0; g < 2; g++) {
        for (int i = 0; i < d->nb_groupes[g]; i++) {
            if (!d->groupes[g][i].vide) {
                d->coupe[g] = true;
                kill(d->groupes[g][i].pgid, SIGKILL);
                kill(-d->groupes[g][i].pgid, SIGKILL);
            }
        }
    }
    long long limite = maintenant() + 2000000;
    for (;;) {
        voir_groupes(d);
        bool reste = false;
        for (int g = 0; g < 2; g++) {
            for (int i = 0; i < d->nb_groupes[g]; i++)
                reste = reste || !d->groupes[g][i].vide;
        }
        if (!reste || maintenant() > limite)
            return;
        veiller(d, 10);
    }
}

static void ajouter_cles(const demo *d, char *texte, std::size_t taille)
{
    std::size_t l = std::strlen(texte);
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->unlocked[i]));
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->locked[i]));
}

void lancer_veille(demo *d)
{
    const char *args[2 * MAX_RUNS + 6];
    int n = 0;
    args[n++] = "shmwatch";
    args[n++] = "--until-done";
    if (AVEC_TRACE) {
        args[n++] = "--trace";
        args[n++] = d->trace;
    }
    for (int i = 0; i < 2 * d->runs; i++) {
        std::snprintf(d->args_cles[i], sizeof d->args_cles[0], "%d", i < d->runs ? d->unlocked[i] : d->locked[i - d->runs]);
        args[n++] = d->args_cles[i];
    }
    args[n] = nullptr;
    char texte[COMMANDE] = "--until-done";
    if (AVEC_TRACE) {
        char cite[PATH_MAX + 8];
        citer(d->trace, cite, sizeof cite);
        if (std::snprintf(texte, sizeof texte, "--until-done --trace %s", cite) >= static_cast<int>(sizeof texte))
            echouer(d, "the trace's name is too long: %s", d->trace);
    }
    ajouter_cles(d, texte, sizeof texte);
    commande(d, true, "shmwatch", "%s", texte);
    int tuyau[2];
    if (pipe2(tuyau, O_CLOEXEC) == -1)
        echouer(d, "cannot make a pipe: %s", std::strerror(errno));
    int err = ouvrir_fichier(d, "watch.err", O_WRONLY | O_CREAT | O_TRUNC);
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    d->enregistreur = {lancer(d, "shmwatch", args, nul, tuyau[1], err, true, true), -1};
    close(tuyau[1]);
    close(err);
    close(nul);
    fcntl(tuyau[0], F_SETFL, O_NONBLOCK);
    d->sortie_enreg = tuyau[0];
    d->nb_partiel = 0;
    if (d->direct) {
        // The live view: the same watch, without the trace, on the terminal.
        if (AVEC_TRACE) {
            args[2] = "shmwatch";
            args[3] = "--until-done";
            vue_lancer(d, args + 2);
        } else {
            vue_lancer(d, args);
        }
    }
}

void arreter_veille(demo *d)
{
    for (fils *f : {&d->enregistreur, &d->vue}) {
        if (f->pid > 0 && f->statut == -1)
            kill(f->pid, SIGTERM);
    }
    long long limite = maintenant() + 1000000;
    while ((d->enregistreur.statut == -1 && d->enregistreur.pid > 0) || (d->vue.statut == -1 && d->vue.pid > 0)) {
        if (maintenant() > limite) {
            kill(d->enregistreur.pid, SIGKILL);
            if (d->vue.pid > 0)
                kill(d->vue.pid, SIGKILL);
        }
        veiller(d, 10);
    }
    if (d->vue.pid > 0)
        vue_finie(d);
    while (d->sortie_enreg >= 0)
        lire_enregistreur(d);
}

// One line of the recorder: a summary is kept for the end, a stuck lock's
// words too, and off a terminal the timeline is shown as it comes.
static void prendre_ligne(demo *d, const char *ligne)
{
    // "KEY: START -> END, +GAIN of N expected (LOST lost...)": shown as is.
    char *apres = nullptr;
    long cle = std::strtol(ligne, &apres, 10);
    std::size_t l = std::strlen(ligne);
    if (apres != ligne && std::strncmp(apres, ": ", 2) == 0 && std::strstr(apres, " expected (") != nullptr &&
        std::strstr(apres, " lost") != nullptr && ligne[l - 1] == ')') {
        for (int i = 0; i < 2 * d->runs; i++) {
            int k = i < d->runs ? d->unlocked[i] : d->locked[i - d->runs];
            if (k == cle) {
                d->resumes[i].vu = true;
                std::snprintf(d->resumes[i].texte, sizeof d->resumes[i].texte, "%s", ligne);
            }
        }
        return;
    }
    if (std::strstr(ligne, "ipcrm -S") != nullptr && d->nb_bloque < 4)
        std::snprintf(d->bloque[d->nb_bloque++], sizeof d->bloque[0], "%s", ligne);
    if (!d->direct) {
        ecrire_tel_quel(d, ligne);
        ecrire_tel_quel(d, "\n");
    }
}

void lire_enregistreur(demo *d)
{
    if (d->sortie_enreg < 0)
        return;
    for (;;) {
        char morceau[1024];
        ssize_t n = read(d->sortie_enreg, morceau, sizeof morceau);
        if (n == -1 && errno == EAGAIN)
            return;
        if (n <= 0) {
            if (d->nb_partiel > 0) {
                d->partiel[d->nb_partiel] = '\0';
                prendre_ligne(d, d->partiel);
            }
            close(d->sortie_enreg);
            d->sortie_enreg = -1;
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (morceau[i] == '\n' || d->nb_partiel == sizeof d->partiel - 1) {
                d->partiel[d->nb_partiel] = '\0';
                prendre_ligne(d, d->partiel);
                d->nb_partiel = 0;
            }
            if (morceau[i] != '\n')
                d->partiel[d->nb_partiel++] = morceau[i];
        }
    }
}

// bumprace K or bumplock K, its writers in a process group of their own.
pid_t demarrer_ecrivains(demo *d, genre_run genre, int cle)
{
    const char *programme = genre == VERROU ? "bumplock" : "bumprace";
    pid_t pid = lancer_cle(d, programme, cle, true, genre == VERROU ? "bumplock.err" : "bumprace.err");
    d->groupes[genre][d->nb_groupes[genre]++] = {pid, false, {}, 0};
    if (d->debut[genre] == 0)
        d->debut[genre] = maintenant();
    return pid;
}

static void demarrer_course(demo *d)
{
    int k = d->unlocked[d->lances];
    d->autre = {demarrer_ecrivains(d, COURSE, k), -1};
    if (attendre(d, &d->autre) != 0) {
        char texte[256];
        lire_fichier(d, "bumprace.err", texte, sizeof texte);
        echouer(d, "bumprace %d failed: %s", k, texte);
    }
    d->autre.pid = 0;
    d->seconde_graine = static_cast<long long>(time(nullptr));
    d->lances++;
}

// The live view ended: q before the writers' end stops the demonstration
// early; any other end leaves the run going, shown as lines.
static bool vue_terminee(demo *d, bool *bloque)
{
    if (d->vue.pid <= 0 || d->vue.statut == -1)
        return false;
    int s = d->vue.statut;
    vue_finie(d);
    if (s == 2) {
        *bloque = true;
        return true;
    }
    if (s == 0 && (d->fin[COURSE] == 0 || d->fin[VERROU] == 0)) {
        d->arrete_tot = true;
        return true;
    }
    if (s != 0)
        dire(d, "The live view ended (status %d); the demonstration goes on without it.", s);
    return false;
}

// true: a lock is stuck.
bool courir_jusqu_au_bout(demo *d)
{
    long long grace = 0;
    bool bloque = false;
    for (;;) {
        if (d->lances < d->runs && static_cast<long long>(time(nullptr)) > d->seconde_graine)
            demarrer_course(d);
        voir_groupes(d);
        if (vue_terminee(d, &bloque))
            break;
        int s = d->enregistreur.statut;
        if (s == 2) {
            bloque = true;
            break;
        }
        if (s == 1) {
            char texte[512];
            lire_fichier(d, "watch.err", texte, sizeof texte);
            echouer(d, "shmwatch failed: %s", texte);
        }
        if (d->fin[COURSE] != 0 && d->fin[VERROU] != 0) {
            // Writers all gone: the watches get two seconds to see it.
            if (grace == 0)
                grace = maintenant() + 2000000;
            bool finis = s != -1 && (d->vue.pid <= 0 || d->vue.statut != -1);
            if (finis || maintenant() >= grace)
                break;
        }
        veiller(d, 100);
    }
    return bloque;
}

void courir(demo *d)
{
    d->seconde_graine = -1;
    bool bloque = courir_jusqu_au_bout(d);
    // Writers stuck behind a dead holder, or cut short by q: stopped here.
    arreter_tout(d);
    arreter_veille(d);
    d->retenir = false;
    montrer_commandes(d);
    d->bloque_fin = bloque || d->nb_bloque > 0;
}
