// The outer look at a writer: the one place the looks read its /proc
// files, kept open (its times scheduled in schedstat, its state in wchan,
// its pauses in status), the other writers' times scheduled, the counter
// and the lock; what it saw goes to the rules (regards.cpp) as a record,
// and they read nothing else.
#include "proc.h"
#include "veille.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

void tours_fermer(suivi *s)
{
    if (s->fd_stat >= 0)
        close(s->fd_stat);
    if (s->fd_wchan >= 0)
        close(s->fd_wchan);
    if (s->fd_status >= 0)
        close(s->fd_status);
    s->fd_stat = -1;
    s->fd_wchan = -1;
    s->fd_status = -1;
}

static int ouvrir_proc(pid_t pid, const char *fichier)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/%s", pid, fichier);
    return open(chemin, O_RDONLY | O_CLOEXEC);
}

void tours_ajouter(suivi *s)
{
    s->fd_stat = ouvrir_proc(s->pid, "schedstat");
    s->fd_wchan = ouvrir_proc(s->pid, "wchan");
    s->fd_status = ouvrir_proc(s->pid, "status");
    s->pauses_connues = false;
    s->illisible = s->fd_stat < 0 || s->fd_wchan < 0;
    if (s->illisible)
        tours_fermer(s);
    s->passages = -1;
    s->etat = T_INCONNU;
}

// Its count of pauses is read only where a rule asks it (reading status
// costs ten times schedstat, and a long look blurs the next): at the first
// look, after several wakes holding a copy, back in a pause after a wake
// or a stop, and while that count is not known yet. Under the lock it
// never tells.
static bool pauses_a_lire(const zone_vue *z, const suivi *s, const regard *r)
{
    if (zone_verrouillee(z) || s->fd_status < 0 || r->etat == T_PARTI)
        return false;
    long long avant = s->passages;
    bool reveils = r->passages > avant;
    bool rendormi = !s->tient && r->etat == T_PAUSE;
    return avant < 0 || (s->tient && r->passages - avant > 1) || (rendormi && reveils)
           || (r->reprise && reveils && r->etat == T_PAUSE) || (!s->pauses_connues && (reveils || rendormi));
}

// Whether the others slept through its store is asked only when it may
// have stored (scheduled since holding a copy, or back in a pause), and
// only of those that may have slept through it: holding a copy in a pause
// that may end now.
static void autres_lire(const zone_vue *z, const suivi *s, regard *r)
{
    bool utile = !zone_verrouillee(z) && s->dort != 0 && s->passages >= 0
                 && ((s->tient && r->passages > s->passages) || (!s->tient && r->etat == T_PAUSE));
    r->nb_autres = utile ? z->nb_suivis : 0;
    for (int j = 0; j < r->nb_autres; j++) {
        const suivi *o = &z->suivis[j];
        bool dort = o != s && o->r != PARENT && o->tient && o->etat == T_PAUSE && !tours_immobile(z, o, r->t);
        r->autres[j] = dort ? proc_passages(o->fd_stat) : -1;
    }
}

void tours_sonder(veille *w, zone_vue *z, suivi *s, long long t)
{
    regard r = {};
    r.t = t;
    r.passages = proc_passages(s->fd_stat);
    // In its pause, or waiting for the lock, and not scheduled since: still
    // there. Reading wchan costs three times schedstat; a short look orders
    // close stores.
    bool encore = r.passages >= 0 && r.passages == s->passages
                  && ((s->tient && s->etat == T_PAUSE) || (!s->tient && s->etat == T_VERROU));
    r.etat = r.passages < 0 ? T_PARTI : encore ? s->etat : proc_wchan(s->fd_wchan, &r.reprise);
    r.compteur = *z->compteur;
    // The lock is looked at ten times a second; a writer found may come
    // first (not one found stopped: it is taken in once continued).
    bool neuf = s->passages < 0 && r.etat != T_PARTI && !(r.etat == T_AILLEURS && r.reprise);
    if (neuf && !z->verrouille && z->cle_sem != IPC_PRIVATE)
        z->verrouille = semget(z->cle_sem, 0, 0) >= 0 || errno == EACCES;
    r.pauses = pauses_a_lire(z, s, &r) ? proc_volontaires(s->fd_status) : -1;
    autres_lire(z, s, &r);
    carnet_regard(w, z, s, &r);
    tours_prendre(w, z, s, &r);
    if (tours_fini(s, &r))
        tours_fermer(s);
}
