// The runs, as one command that the follower starts and follows: until
// every writer has been reaped, a lock is stuck, or the student quits the
// live view; the writers' group stopped here whatever way it ends.
#include "ipcdemo.h"
#include "processus.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <unistd.h>

// A process of the writers' command reaped here: an orphaned writer,
// counted by the program it was forked from; the shell that leads the
// group is none.
void ranger_groupe(demo *d, pid_t pid, pid_t pgid, const char *nom)
{
    groupe *g = &d->commande;
    if (g->pgid <= 0 || pgid != g->pgid)
        return;
    if (g->nb_partis < static_cast<int>(sizeof g->partis / sizeof g->partis[0]))
        g->partis[g->nb_partis++] = pid;
    int k = genre_de(nom);
    if (pid != g->pgid && k >= 0)
        d->ecrivains_finis[k]++;
}

// Our children that are none of the programs we started: processes of
// the writers' command, orphaned here once the follower let them go or
// died. How many, at most max.
static int errants(const demo *d, pid_t *pids, int max)
{
    pid_t tous[64];
    int n = proc_enfants(getpid(), tous, 64);
    int nb = 0;
    for (int i = 0; i < n && nb < max; i++) {
        bool connu = false;
        for (const fils *f : {&d->createur, &d->enregistreur, &d->vue, &d->autre})
            connu = connu || f->pid == tous[i];
        if (!connu)
            pids[nb++] = tous[i];
    }
    return nb;
}

// The writers' group: the follower's child leads it, in a group of its
// own from its start; once the follower is gone, whatever is left of it
// came back here.
void trouver_commande(demo *d)
{
    const fils *f = d->suivi;
    if (d->commande.pgid != 0 || f == nullptr || f->pid <= 0)
        return;
    // Its leader once in a group of its own: before its exec the follower
    // may be a script whose own children are no command of its.
    pid_t pid = 0;
    if (f->statut == -1 && proc_enfants(f->pid, &pid, 1) == 1) {
        if (getpgid(pid) == pid)
            d->commande.pgid = pid;
        return;
    }
    pid_t pgid = errants(d, &pid, 1) == 1 ? getpgid(pid) : 0;
    if (pgid > 0 && pgid != getpgrp())
        d->commande.pgid = pgid;
}

// The writers' group, known and now with nobody in it, leader included:
// marked empty for good.
void noter_groupe_vide(groupe *g)
{
    if (!g->vide && g->pgid > 0 && kill(-g->pgid, 0) == -1 && errno == ESRCH && kill(g->pgid, 0) == -1)
        g->vide = true;
}

// Marks the group once nobody is left in it (or the follower went
// before it was known: what is left of it came back here, see
// tuer_errants), and the end of a kind all of whose writers have ended.
static void voir_groupe(demo *d)
{
    trouver_commande(d);
    long long avant = d->vu_groupes;
    d->vu_groupes = maintenant();
    groupe *g = &d->commande;
    const fils *f = d->suivi;
    noter_groupe_vide(g);
    pid_t errant = 0;
    if (!g->vide && g->pgid == 0 && f != nullptr && f->pid > 0 && f->statut != -1 && errants(d, &errant, 1) == 0)
        g->vide = true;
    noter_fins(d, avant);
}

// What is left of the writers' command here, stopped; false when none.
bool tuer_errants(demo *d)
{
    pid_t pids[64];
    int n = errants(d, pids, 64);
    trouver_commande(d);
    if (n > 0)
        noter_sets(d, AVANT_ARRET);
    for (int i = 0; i < n; i++) {
        pid_t pgid = getpgid(pids[i]);
        if (pgid > 0 && pgid != getpgrp())
            kill(-pgid, SIGKILL);
        kill(pids[i], SIGKILL);
    }
    return n > 0;
}

void arreter_tout(demo *d)
{
    trouver_commande(d);
    groupe *g = &d->commande;
    if (g->pgid > 0 && !g->vide) {
        noter_sets(d, AVANT_ARRET);
        for (int k = 0; k < 2; k++)
            d->coupe[k] = d->coupe[k] || d->fin[k] == 0;
        kill(g->pgid, SIGKILL);
        kill(-g->pgid, SIGKILL);
    }
    long long limite = maintenant() + 2000000;
    for (;;) {
        bool errants = tuer_errants(d);
        voir_groupe(d);
        if ((g->vide || g->pgid == 0) && !errants)
            return;
        if (maintenant() > limite)
            return;
        veiller(d, 10);
    }
}

// The locked runs' sets, made by the bumplocks at the head of the
// command: true once each is there and ours; false once the command has
// stopped short of one (a bumplock failed: its key was taken).
bool attendre_verrous(demo *d)
{
    for (;;) {
        trouver_commande(d);
        noter_sets(d, EN_COURS);
        if (d->nb_sets == d->runs)
            return true;
        const fils *f = d->suivi;
        bool fini = f->statut != -1 || (d->commande.pgid > 0 && kill(d->commande.pgid, 0) == -1);
        if (fini) {
            noter_sets(d, FINI);
            return d->nb_sets == d->runs;
        }
        veiller(d, 10);
    }
}

// The live view ended: q before the writers' end stops the demonstration
// early; any other end leaves the run going, shown as lines.
static bool vue_terminee(demo *d, bool *bloque)
{
    if (d->vue.pid <= 0 || d->vue.statut == -1)
        return false;
    int s = d->vue.statut;
    // Its own end comes a moment before ours: its writers' ends reach
    // the follower first.
    for (long long limite = maintenant() + 500000; s == 0 && (d->fin[COURSE] == 0 || d->fin[VERROU] == 0) &&
                                                   !d->commande.vide && maintenant() < limite;) {
        veiller(d, 10);
        voir_groupe(d);
    }
    d->muet = s == 0 || s == 2;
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

// The recorder ended on an error: what it said, which is all it said
// once its pipe is closed, and where it was writing.
[[noreturn]] static void echec_enregistreur(demo *d)
{
    while (d->erreurs_enreg >= 0)
        lire_erreurs_enreg(d);
    char *texte = d->dit_enreg;
    std::size_t l = std::strlen(texte);
    while (l > 0 && (texte[l - 1] == '\n' || texte[l - 1] == ' '))
        texte[--l] = '\0';
    if (l == 0)
        echouer(d, "shmwatch, recording %s, failed (status 1) and said nothing", d->trace);
    echouer(d, "shmwatch, recording %s, failed: %s", d->trace, texte);
}

// true: a lock is stuck.
bool courir_jusqu_au_bout(demo *d)
{
    long long grace = 0;
    bool bloque = false;
    for (;;) {
        noter_sets(d, EN_COURS);
        voir_groupe(d);
        if (vue_terminee(d, &bloque))
            break;
        int s = d->enregistreur.statut;
        if (s == 2) {
            bloque = true;
            break;
        }
        if (s == 1 || s > 2)
            echec_enregistreur(d);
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
    bool bloque = courir_jusqu_au_bout(d);
    // Writers stuck behind a dead holder, or cut short by q: stopped here.
    arreter_tout(d);
    arreter_veille(d);
    d->retenir = false;
    montrer_commandes(d);
    d->bloque_fin = bloque || d->nb_bloque > 0;
}
