// Where following is refused: one line says why, and the command runs
// unfollowed, watched as without --. Its zones are found in the maps of
// its processes: shmwatch takes in those orphaned (bumprace's writers
// outlive their parent), so that the command's whole tree stays its
// descendants to look through, and waits for them all.
#include "pistage.h"
#include "processus.h"
#include "proc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void pourquoi(pid_t pid, bool droits, int erreur_seize, char *texte, std::size_t taille)
{
    long long traceur = droits ? 0 : proc_status_de(pid, "TracerPid");
    char nombre[16] = {};
    long long yama = proc_lire_petit("/proc/sys/kernel/yama/ptrace_scope", nombre, sizeof nombre) > 0
                         ? std::strtoll(nombre, nullptr, 10)
                         : -1;
    if (droits)
        std::snprintf(texte, taille, "it is set-user-ID, and followed it would lose its privileges");
    else if (traceur > 0)
        std::snprintf(texte, taille, "it is already followed by process %lld (a debugger?)", traceur);
    else if (yama >= 2)
        std::snprintf(texte, taille, "the kernel forbids it (kernel.yama.ptrace_scope is %lld)", yama);
    else if (proc_status_de(getpid(), "Seccomp") == 2)
        std::snprintf(texte, taille, "a system-call filter forbids it (a container's?)");
    else
        std::snprintf(texte, taille, "%s", std::strerror(erreur_seize));
}

// Before the command's exec: none of its processes is orphaned yet.
void refus_dire(pistage *p, const char *commande, bool droits, int erreur_seize)
{
    char texte[LIGNE];
    pourquoi(p->commande, droits, erreur_seize, texte, sizeof texte);
    std::fprintf(stderr, "shmwatch: not following %s: %s; it runs unfollowed, watched from /proc\n",
                 commande, texte);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    p->enfants = true;
}

// Every child that has ended, the command's status kept; none left, the
// tree is done.
static void attendre(pistage *p)
{
    for (;;) {
        int statut = 0;
        pid_t pid = waitpid(-1, &statut, WNOHANG);
        if (pid == p->commande && !p->commande_finie)
            file_fin_commande(p, statut);
        if (pid == -1 && errno == ECHILD) {
            p->enfants = false;
            if (!p->commande_finie)
                file_fin_commande(p, 0);
        }
        if (pid <= 0)
            return;
    }
}

static void segment_vu(void *contexte, const proc_segment *s)
{
    // The private key names no zone anyone could give.
    if (s->cle != IPC_PRIVATE)
        pistage_zone(static_cast<veille *>(contexte), s->shmid);
}

// Its processes, from shmwatch's children down, and each System V
// segment they have attached: a zone watched from now, as if given as KEY.
// True when one of them was not there at the last look.
static bool chercher(veille *w, pistage *p)
{
    pid_t pids[MAX_TACHES];
    int n = proc_enfants(getpid(), pids, MAX_TACHES);
    for (int k = 0; k < n; k++)
        n += proc_enfants(pids[k], pids + n, MAX_TACHES - n);
    bool nouveau = false;
    for (int k = 0; k < n; k++) {
        if (proc_meme_espace(w, pids[k]))
            proc_segments(pids[k], segment_vu, w);
        bool connu = false;
        for (int i = 0; i < p->nb_arbre && !connu; i++)
            connu = p->arbre[i] == pids[k];
        nouveau = nouveau || !connu;
    }
    std::memcpy(p->arbre, pids, static_cast<std::size_t>(n) * sizeof pids[0]);
    p->nb_arbre = n;
    return nouveau;
}

// A new process attaches its zone within moments of its start, and its
// first writer's first store comes a fork later: for a while after one
// appears, it is looked at without pause; else every look of the counter.
static constexpr long long ALERTE = 100 * MS;

void refus_avancer(veille *w, pistage *p)
{
    attendre(p);
    long long t = horloge();
    if (!p->enfants || t < p->cherche)
        return;
    if (chercher(w, p))
        p->alerte = t + ALERTE;
    p->cherche = t < p->alerte ? t : t + PERIODE;
}

long long pistage_prochain(const pistage *p)
{
    return p->suivi || !p->enfants ? LLONG_MAX : p->cherche;
}
