// The writers: the processes of this IPC namespace that have a zone
// attached for writing and no attached child, told apart by pid and start
// time; and the attachments it cannot see.
#include "pistage.h"
#include "proc.h"
#include "veille.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// The attachments of one process, added to each zone's census.
static void compter(veille *w, pid_t p, int *trouves)
{
    std::uint64_t lecture = 0;
    std::uint64_t masque = proc_zones(w, p, &lecture);
    char etat = 0;
    attache a = {p, 0, 0};
    if ((masque | lecture) == 0 || !proc_stat(p, &etat, &a.ppid, &a.debut))
        return;
    // Followed from its start, its rows are exact: the looks leave it out.
    // A child just forked is ours before its first stop is read: the
    // kernel names its tracer at once.
    bool suivi = w->suite != nullptr && (pistage_suit(w->suite, p) || proc_status_de(p, "TracerPid") == getpid());
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        std::uint64_t bit = std::uint64_t{1} << i;
        if ((masque | lecture) & bit)
            trouves[i]++;
        if ((masque & bit) == 0 || suivi)
            continue;
        if (z->nb_attaches < MAX_SUIVIS) {
            z->attaches[z->nb_attaches++] = a;
        } else {
            z->limite = true;
            z->hors_limite++;
        }
    }
}

static void ajouter(pid_t *pids, int *n, pid_t p)
{
    if (p <= 0 || *n == 2 * MAX_SUIVIS)
        return;
    for (int i = 0; i < *n; i++) {
        if (pids[i] == p)
            return;
    }
    pids[(*n)++] = p;
}

// The last process to attach, those followed, and their children: a fork
// found in microseconds, where a look through all of /proc takes
// milliseconds while the writers make their first rounds unseen. True
// when they hold every attachment the kernel counts (itself apart).
static bool trouver_proches(veille *w, int *trouves)
{
    pid_t pids[2 * MAX_SUIVIS];
    int n = 0;
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        ajouter(pids, &n, z->lpid);
        for (int j = 0; j < z->nb_suivis; j++)
            ajouter(pids, &n, z->suivis[j].pid);
    }
    pid_t moi = getpid();
    for (int k = 0; k < n; k++) {
        pid_t enfants[MAX_SUIVIS];
        int m = pids[k] == moi ? 0 : proc_enfants(pids[k], enfants, MAX_SUIVIS);
        for (int e = 0; e < m; e++)
            ajouter(pids, &n, enfants[e]);
    }
    for (int k = 0; k < n; k++) {
        if (pids[k] != moi && proc_meme_espace(w, pids[k]))
            compter(w, pids[k], trouves);
    }
    bool tous = true;
    for (int i = 0; i < w->nb; i++)
        tous = tous && trouves[i] >= static_cast<int>(w->zones[i].nattch) - 1 && !w->zones[i].limite;
    return tous;
}

// Every process of this IPC namespace (the maps of every namespace show
// the same ids for other segments).
static void parcourir(veille *w, int *trouves)
{
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc == -1)
        return;
    pid_t moi = getpid();
    alignas(8) char tampon[32768];
    for (ssize_t n; (n = getdents64(proc, tampon, sizeof tampon)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(tampon + at);
            at += e->d_reclen;
            char *fin = nullptr;
            long pid = std::strtol(e->d_name, &fin, 10);
            if (*fin == '\0' && pid > 0 && pid != moi && proc_meme_espace(w, static_cast<pid_t>(pid)))
                compter(w, static_cast<pid_t>(pid), trouves);
        }
    }
    close(proc);
}

static void vider(veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        w->zones[i].nb_attaches = 0;
        w->zones[i].hors_limite = 0;
    }
}

// Who has each zone attached: those it knows of first, all of /proc only
// when they do not make the kernel's count; what the kernel counts beyond
// that is attached by processes it may not see.
static void trouver_attaches(veille *w)
{
    int trouves[MAX_ZONES] = {};
    vider(w);
    if (!trouver_proches(w, trouves)) {
        std::fill(trouves, trouves + MAX_ZONES, 0);
        vider(w);
        parcourir(w, trouves);
    }
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        // Those that detached during the look made the count it began
        // with too high: the lower of that and the count now.
        struct shmid_ds ds = {};
        int compte = static_cast<int>(z->nattch);
        if (shmctl(z->shmid, IPC_STAT, &ds) == 0)
            compte = std::min(compte, static_cast<int>(ds.shm_nattch));
        int invisibles = compte - 1 - trouves[i];
        invisibles = invisibles > 0 ? invisibles : 0;
        // A process on its way out leaves /proc's maps before the kernel's
        // count: only what the next census finds again is told.
        if (invisibles > 0 && invisibles == z->invisibles && invisibles != z->invisibles_dits)
            dire(w, true, "%d: %d attached that it cannot see (another user's?): its figures leave them out",
                 z->cle, invisibles);
        z->invisibles_dits = invisibles == z->invisibles ? invisibles : z->invisibles_dits;
        z->invisibles = invisibles;
    }
}

static suivi *trouver_suivi(zone_vue *z, const attache *a)
{
    for (int i = 0; i < z->nb_suivis; i++) {
        if (z->suivis[i].pid == a->pid && z->suivis[i].debut == a->debut)
            return &z->suivis[i];
    }
    if (z->nb_suivis == MAX_SUIVIS) {
        z->limite = true;
        return nullptr;
    }
    suivi *s = &z->suivis[z->nb_suivis++];
    *s = suivi{};
    s->pid = a->pid;
    s->debut = a->debut;
    tours_ajouter(s);
    return s;
}

// One census's findings for one zone: roles, and the processes gone.
static void classer(zone_vue *z, long long t)
{
    for (int j = 0; j < z->nb_suivis; j++)
        z->suivis[j].present = false;
    for (int j = 0; j < z->nb_attaches; j++) {
        const attache *a = &z->attaches[j];
        bool enfant = false;
        for (int k = 0; k < z->nb_attaches; k++)
            enfant = enfant || z->attaches[k].ppid == a->pid;
        suivi *s = trouver_suivi(z, a);
        if (s == nullptr) {
            z->hors_limite++; // no place left: not followed, but still attached
            continue;
        }
        if (!s->present && s->apparu == 0)
            s->apparu = t;
        s->present = true;
        if (enfant && s->r != PARENT) {
            s->r = PARENT;
            tours_fermer(s);
        } else if (s->r == EN_ATTENTE && t - s->apparu >= CONFIRMATION) {
            s->r = ECRIVAIN;
            z->passes++;
        }
    }
    tours_numeroter(z, nullptr);
}

// Writers: the attached processes with no attached child, once seen so
// for long enough; a process once seen with an attached child never is.
// A writer gone is kept while its rounds are not all counted.
void recenser(veille *w, long long t)
{
    trouver_attaches(w);
    w->recense = t;
    w->prochain_recensement = 0;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        classer(z, t);
        int ecrivains = 0;
        int garde = 0;
        for (int j = 0; j < z->nb_suivis; j++) {
            suivi *s = &z->suivis[j];
            if (!s->present && (s->r == PARENT || (s->numero == 0 && s->r != ECRIVAIN) || s->ecrits >= NB_TOURS)) {
                tours_fermer(s);
                continue; // gone, nothing left to count
            }
            ecrivains += s->present && s->r == ECRIVAIN ? 1 : 0;
            if (s->present && s->r == EN_ATTENTE) {
                long long echeance = s->apparu + CONFIRMATION;
                if (w->prochain_recensement == 0 || echeance < w->prochain_recensement)
                    w->prochain_recensement = echeance;
            }
            z->suivis[garde++] = *s;
        }
        z->nb_suivis = garde;
        if (z->invisibles != z->invisibles_dits) {
            long long echeance = t + CONFIRMATION;
            if (w->prochain_recensement == 0 || echeance < w->prochain_recensement)
                w->prochain_recensement = echeance;
        }
        carnet_recensement(w, z, t);
        if (ecrivains != z->ecrivains) {
            z->ecrivains = ecrivains;
            w->a_dessiner = true;
            dire(w, true, "%d: writers %d (%d so far)", z->cle, ecrivains, z->passes);
        }
    }
}
