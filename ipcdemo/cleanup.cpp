// The clean-up: every way out comes here, by an error, a signal or the
// end of the run; writers are stopped before what they use is removed.
#include "ipcdemo.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

// Waits up to delai for the processes of this run to end, reaping them;
// signals are not read meanwhile: this is the clean-up.
static bool tous_finis(demo *d, long long delai)
{
    long long fin = maintenant() + delai;
    for (;;) {
        recolter(d);
        groupe *gr = &d->commande;
        noter_groupe_vide(gr);
        bool reste = gr->pgid > 0 && !gr->vide;
        for (const fils *f : {&d->createur, &d->enregistreur, &d->vue, &d->autre})
            reste = reste || (f->pid > 0 && f->statut == -1);
        if (!reste || maintenant() >= fin)
            return !reste;
        timespec pas = {0, 5000000};
        nanosleep(&pas, nullptr);
    }
}

static void tuer(pid_t pid, int sig, bool groupe)
{
    if (pid <= 0)
        return;
    kill(pid, sig);
    if (groupe)
        kill(-pid, sig);
}

// Removes everything this run made; safe to call twice; prints nothing
// but a line when its directory's name was swapped.
void nettoyer(demo *d)
{
    static_cast<void>(sigprocmask(SIG_BLOCK, &d->bloques, nullptr));
    // Writers first: none may run on, or wait on a set, once it is gone.
    tuer(d->createur.statut == -1 ? d->createur.pid : 0, SIGKILL, true);
    // What a creator made is read once it is surely gone, however slow.
    siginfo_t si = {};
    if (d->createur.pid > 0 && d->createur.statut == -1)
        waitid(P_PID, static_cast<id_t>(d->createur.pid), &si, WEXITED | WNOWAIT);
    // The sets are told ours while what made them is still there.
    trouver_commande(d);
    bool vivante = d->commande.pgid > 0 && kill(-d->commande.pgid, 0) == 0;
    noter_sets(d, vivante ? AVANT_ARRET : FINI);
    if (!d->commande.vide)
        tuer(d->commande.pgid, SIGKILL, true);
    for (const fils *f : {&d->enregistreur, &d->vue})
        tuer(f->statut == -1 ? f->pid : 0, SIGTERM, false);
    tuer(d->autre.statut == -1 ? d->autre.pid : 0, SIGKILL, true);
    if (!tous_finis(d, 1000)) {
        for (const fils *f : {&d->enregistreur, &d->vue})
            tuer(f->statut == -1 ? f->pid : 0, SIGKILL, false);
        tous_finis(d, 1000);
    }
    // What the follower let go before its command was known to us has
    // come back here: stopped too.
    for (long long fin = maintenant() + 1000000; tuer_errants(d) && maintenant() < fin;) {
        timespec pas = {0, 5000000};
        nanosleep(&pas, nullptr);
        recolter(d);
    }
    regler_createur(d);
    retirer_objets(d);
    terminal_rendre(d);
    garde_ecrire(d);
    vider_repertoire(d);
    d->tmp[0] = '\0';
}
