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
    long long avant = d->vu_groupes;
    d->vu_groupes = maintenant();
    for (int g = 0; g < 2; g++) {
        bool tous = d->nb_groupes[g] == d->runs;
        for (int i = 0; i < d->nb_groupes[g]; i++) {
            groupe *gr = &d->groupes[g][i];
            if (!gr->vide && kill(-gr->pgid, 0) == -1 && errno == ESRCH && kill(gr->pgid, 0) == -1)
                gr->vide = true;
            tous = tous && gr->vide;
        }
        if (tous && d->fin[g] == 0 && !d->coupe[g]) {
            // The end lies between the look before and this one.
            d->fin[g] = d->vu_groupes;
            d->fin_tot[g] = avant > d->debut[g] ? avant : d->debut[g];
        }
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
    d->autre = {demarrer_ecrivains(d, COURSE, k), -1, false};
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
        if (s == 1)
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
    d->seconde_graine = -1;
    bool bloque = courir_jusqu_au_bout(d);
    // Writers stuck behind a dead holder, or cut short by q: stopped here.
    arreter_tout(d);
    arreter_veille(d);
    d->retenir = false;
    montrer_commandes(d);
    d->bloque_fin = bloque || d->nb_bloque > 0;
}
