// shmwatch [--until-done] KEY...: a live view of shared zones while their
// writers run: the counter, its change since the start, the writers
// attached, the lock under KEY + 1, and each overwrite as it is seen.
// It attaches read-only and never creates, changes or removes anything.
#include "zone.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sem.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int MAX_ZONES = 64;
static constexpr int MAX_SUIVIS = 64; // attached processes told apart per zone
static constexpr std::uint32_t VUS = 8192; // values remembered around the start
static constexpr long long MS = 1000000;   // in nanoseconds
// A sample every 2 ms: a store that stays 5 ms is seen even when this
// process is held up for 3 ms; every millisecond would double the cost.
static constexpr long long PERIODE = 2 * MS;
// Writers live for seconds; only the program that forks them is brief,
// and it need not be seen.
static constexpr long long PERIODE_ATTACHES = 50 * MS;
static constexpr long long PERIODE_VERROUS = 100 * MS;
static constexpr long long PERIODE_ECRAN = 100 * MS; // at most 10 redraws a second
// The program that forks the writers is attached and childless only until
// its first fork; a process seen childless for this long is a writer.
static constexpr long long CONFIRMATION = 100 * MS;
static constexpr int JOURNAL = 16; // event lines kept for the screen
static constexpr int LIGNE = 256;

static constexpr const char USAGE[] = "usage: shmwatch [--until-done] KEY...";

enum role : unsigned char { EN_ATTENTE, ECRIVAIN, PARENT };

struct suivi {
    pid_t pid;
    unsigned long long debut; // start time: a reused pid is another process
    long long vu;             // first seen childless
    role r;
    bool present;
};

struct attache {
    pid_t pid;
    pid_t ppid;
    unsigned long long debut;
};

struct verrou {
    bool existe;
    bool libre;
    pid_t detenteur; // last operation's pid: the holder when the value is 0
    int attente;
};

struct zone_vue {
    key_t cle;
    key_t cle_sem;
    int shmid;
    const compteur_t *compteur;
    std::int32_t depart;
    std::int32_t valeur;
    int ecrasements;
    unsigned char vus[VUS / 8];
    // shmctl's view at the last look; any change means attachments changed
    shmatt_t nattch;
    pid_t lpid;
    time_t atime;
    time_t dtime;
    bool supprimee;
    suivi suivis[MAX_SUIVIS];
    int nb_suivis;
    attache attaches[MAX_SUIVIS]; // one census's findings
    int nb_attaches;
    int ecrivains; // attached now
    int passes;    // every writer seen while watching
    long long bouge; // when the counter was first seen to change, or 0
    int semid;
    verrou v;
    pid_t mort;    // a holder found dead at the last look, or 0
    bool mort_dit;
    char alerte[LIGNE]; // the dead-holder notice, shown again at the end
};

struct veille {
    zone_vue zones[MAX_ZONES];
    int nb;
    bool jusqu_au_bout;
    bool ecran;
    bool bloque; // writers reported stuck behind a dead holder
    bool a_dessiner;
    long long debut;
    long long dessine;
    long long prochain_recensement; // a pending writer to confirm, or 0
    long long recense;              // when the attachments were last looked at
    dev_t ns_dev;
    ino_t ns_ino;
    char journal[JOURNAL][LIGNE];
    bool journal_alerte[JOURNAL];
    int nb_journal;
};

static long long horloge()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 * MS + ts.tv_nsec;
}

// The seconds since the start that begin every line but the summary.
static int horodater(const veille *w, char *ligne, std::size_t taille)
{
    long long t = horloge() - w->debut;
    return std::snprintf(ligne, taille, "%lld.%03lld ", t / (1000 * MS), t / MS % 1000);
}

// One event: a line of the timeline off a terminal, a line of the journal
// on it. Plain changes of state are not journalled: the table shows them.
static void publier(veille *w, const char *ligne, bool journal, bool alerte)
{
    if (!w->ecran) {
        std::puts(ligne);
        sortie_verifiee("cannot write standard output");
        return;
    }
    if (!journal && !alerte)
        return;
    int i = w->nb_journal % JOURNAL;
    std::snprintf(w->journal[i], sizeof w->journal[i], "%s", ligne);
    w->journal_alerte[i] = alerte;
    w->nb_journal++;
    w->a_dessiner = true;
}

// Variadic in the C way so that the compiler checks each format.
__attribute__((format(printf, 3, 4))) static void dire( // NOLINT(cert-dcl50-cpp)
    veille *w, bool journal, const char *format, ...)
{
    char ligne[LIGNE];
    int n = horodater(w, ligne, sizeof ligne);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(ligne + n, sizeof ligne - static_cast<std::size_t>(n), format, ap);
    va_end(ap);
    publier(w, ligne, journal, false);
}

// --- the counter -------------------------------------------------------

// Marks valeur as held; true when it was held before. Values far from the
// start are not remembered.
static bool deja_vu(zone_vue *z, std::int32_t valeur)
{
    std::uint32_t i = static_cast<std::uint32_t>(valeur) - static_cast<std::uint32_t>(z->depart) + VUS / 2;
    if (i >= VUS)
        return false;
    auto bit = static_cast<unsigned char>(1U << (i % 8));
    bool vu = (z->vus[i / 8] & bit) != 0;
    z->vus[i / 8] = static_cast<unsigned char>(z->vus[i / 8] | bit);
    return vu;
}

static std::int32_t ecart(std::int32_t de, std::int32_t a)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(de));
}

// Without lost updates every store gives a value never held before; a
// value held before, lower or not, is an increment that was overwritten.
static void echantillonner(veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        std::int32_t valeur = *z->compteur;
        if (valeur == z->valeur)
            continue;
        std::int32_t avant = z->valeur;
        if (z->bouge == 0)
            z->bouge = horloge();
        bool baisse = ecart(avant, valeur) < 0;
        bool revu = deja_vu(z, valeur);
        z->valeur = valeur;
        w->a_dessiner = true;
        if (baisse || revu) {
            z->ecrasements++;
            dire(w, true, "%d: counter %d -> %d (%+d), overwrite (seen: %d)", z->cle, avant,
                 valeur, ecart(z->depart, valeur), z->ecrasements);
        } else {
            dire(w, false, "%d: counter %d -> %d (%+d)", z->cle, avant, valeur,
                 ecart(z->depart, valeur));
        }
    }
}

// --- processes ---------------------------------------------------------

// Reads a small /proc file whole; its length, or -1.
static ssize_t lire_petit(const char *chemin, char *tampon, std::size_t taille)
{
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return -1;
    ssize_t n = read(fd, tampon, taille - 1);
    close(fd);
    if (n >= 0)
        tampon[n] = '\0';
    return n;
}

// State, parent and start time from /proc/PID/stat; the fields after the
// name, which may hold blanks and parentheses itself. False when gone.
static bool lire_stat(pid_t pid, char *etat, pid_t *ppid, unsigned long long *debut)
{
    char chemin[64];
    char tampon[1024];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/stat", pid);
    if (lire_petit(chemin, tampon, sizeof tampon) <= 0)
        return false;
    const char *p = std::strrchr(tampon, ')');
    if (p == nullptr || p[1] != ' ' || p[2] == '\0')
        return false;
    *etat = p[2];
    p += 3;
    char *fin = nullptr;
    *ppid = static_cast<pid_t>(std::strtol(p, &fin, 10));
    // starttime is field 22; the parent was field 4.
    for (int champ = 5; champ <= 22 && fin != nullptr; champ++) {
        p = fin;
        *debut = std::strtoull(p, &fin, 10);
        if (fin == p)
            return false;
    }
    return true;
}

// 0 when the process is gone, else its state letter ('Z' for a zombie).
static char etat_processus(pid_t pid)
{
    char etat = 0;
    pid_t ppid = 0;
    unsigned long long debut = 0;
    if (pid <= 0 || !lire_stat(pid, &etat, &ppid, &debut))
        return 0;
    return etat;
}

// The zones (bit i for zone i) that pid has attached for writing, from the
// /SYSV lines of its maps, whose inode field is the segment id.
static std::uint64_t zones_attachees(const veille *w, pid_t pid)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/maps", pid);
    int fd = open(chemin, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return 0;
    std::uint64_t masque = 0;
    char tampon[16384];
    std::size_t garde = 0;
    for (;;) {
        ssize_t n = read(fd, tampon + garde, sizeof tampon - 1 - garde);
        if (n <= 0)
            break;
        std::size_t fin = garde + static_cast<std::size_t>(n);
        tampon[fin] = '\0';
        char *ligne = tampon;
        for (char *nl; (nl = std::strchr(ligne, '\n')) != nullptr; ligne = nl + 1) {
            *nl = '\0';
            // start-end perms offset dev inode path
            char *sysv = std::strstr(ligne, " /SYSV");
            char *perms = std::strchr(ligne, ' ');
            if (sysv == nullptr || perms == nullptr || perms[2] != 'w')
                continue;
            char *p = perms + 1;
            for (int champ = 0; champ < 3 && p != nullptr; champ++) {
                p = std::strchr(p, ' ');
                if (p != nullptr)
                    p++;
            }
            if (p == nullptr)
                continue;
            long inode = std::strtol(p, nullptr, 10);
            for (int i = 0; i < w->nb; i++) {
                if (w->zones[i].shmid == inode)
                    masque |= std::uint64_t{1} << i;
            }
        }
        garde = fin - static_cast<std::size_t>(ligne - tampon);
        if (garde >= sizeof tampon - 1)
            garde = 0; // a line longer than the buffer holds no zone of ours
        std::memmove(tampon, ligne, garde);
    }
    close(fd);
    return masque;
}

static bool meme_espace_ipc(const veille *w, pid_t pid)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/ns/ipc", pid);
    struct stat st = {};
    return stat(chemin, &st) == 0 && st.st_dev == w->ns_dev && st.st_ino == w->ns_ino;
}

// Who has each zone attached for writing, in this IPC namespace (the maps
// of every namespace show the same ids for other segments).
static void trouver_attaches(veille *w)
{
    for (int i = 0; i < w->nb; i++)
        w->zones[i].nb_attaches = 0;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc == -1)
        return;
    pid_t moi = getpid();
    alignas(8) char tampon[32768];
    for (;;) {
        ssize_t n = getdents64(proc, tampon, sizeof tampon);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(tampon + at);
            at += e->d_reclen;
            char *fin = nullptr;
            long pid = std::strtol(e->d_name, &fin, 10);
            if (*fin != '\0' || pid <= 0 || pid == moi)
                continue;
            auto p = static_cast<pid_t>(pid);
            if (!meme_espace_ipc(w, p))
                continue;
            std::uint64_t masque = zones_attachees(w, p);
            char etat = 0;
            attache a = {p, 0, 0};
            if (masque == 0 || !lire_stat(p, &etat, &a.ppid, &a.debut))
                continue;
            for (int i = 0; i < w->nb; i++) {
                zone_vue *z = &w->zones[i];
                if ((masque & (std::uint64_t{1} << i)) != 0 && z->nb_attaches < MAX_SUIVIS)
                    z->attaches[z->nb_attaches++] = a;
            }
        }
    }
    close(proc);
}

static suivi *trouver_suivi(zone_vue *z, const attache *a)
{
    for (int i = 0; i < z->nb_suivis; i++) {
        if (z->suivis[i].pid == a->pid && z->suivis[i].debut == a->debut)
            return &z->suivis[i];
    }
    if (z->nb_suivis == MAX_SUIVIS)
        return nullptr;
    suivi *s = &z->suivis[z->nb_suivis++];
    *s = suivi{a->pid, a->debut, 0, EN_ATTENTE, false};
    return s;
}

// Writers: the attached processes with no attached child, once seen so
// for long enough; a process once seen with an attached child never is.
static void recenser(veille *w, long long t)
{
    trouver_attaches(w);
    w->recense = t;
    w->prochain_recensement = 0;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        for (int j = 0; j < z->nb_suivis; j++)
            z->suivis[j].present = false;
        for (int j = 0; j < z->nb_attaches; j++) {
            const attache *a = &z->attaches[j];
            bool enfant = false;
            for (int k = 0; k < z->nb_attaches; k++)
                enfant = enfant || z->attaches[k].ppid == a->pid;
            suivi *s = trouver_suivi(z, a);
            if (s == nullptr)
                continue;
            if (!s->present && s->vu == 0)
                s->vu = t;
            s->present = true;
            if (enfant)
                s->r = PARENT;
            else if (s->r == EN_ATTENTE && t - s->vu >= CONFIRMATION) {
                s->r = ECRIVAIN;
                z->passes++;
            }
        }
        int ecrivains = 0;
        int garde = 0;
        for (int j = 0; j < z->nb_suivis; j++) {
            const suivi *s = &z->suivis[j];
            if (!s->present)
                continue; // gone: detached or ended
            if (s->r == ECRIVAIN)
                ecrivains++;
            if (s->r == EN_ATTENTE) {
                long long echeance = s->vu + CONFIRMATION;
                if (w->prochain_recensement == 0 || echeance < w->prochain_recensement)
                    w->prochain_recensement = echeance;
            }
            z->suivis[garde++] = *s;
        }
        z->nb_suivis = garde;
        if (ecrivains != z->ecrivains) {
            z->ecrivains = ecrivains;
            w->a_dessiner = true;
            dire(w, true, "%d: writers %d (%d so far)", z->cle, ecrivains, z->passes);
        }
    }
}

// A process attached or detached (fork and exit included) since the last
// look: the count, the last pid or one of the times has moved.
static bool attaches_changees(veille *w)
{
    bool change = false;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        struct shmid_ds ds = {};
        if (shmctl(z->shmid, IPC_STAT, &ds) == -1)
            continue;
        if (ds.shm_nattch != z->nattch || ds.shm_lpid != z->lpid || ds.shm_atime != z->atime
            || ds.shm_dtime != z->dtime) {
            z->nattch = ds.shm_nattch;
            z->lpid = ds.shm_lpid;
            z->atime = ds.shm_atime;
            z->dtime = ds.shm_dtime;
            change = true;
        }
        if ((ds.shm_perm.mode & SHM_DEST) != 0 && !z->supprimee) {
            z->supprimee = true;
            dire(w, true, "%d: zone removed; it goes once the last process detaches",
                 z->cle);
        }
    }
    return change;
}

// --- the lock ----------------------------------------------------------

static void texte_verrou(const verrou *v, char *texte, std::size_t taille)
{
    int n = 0;
    if (!v->existe)
        n = std::snprintf(texte, taille, "no lock");
    else if (v->libre)
        n = std::snprintf(texte, taille, "lock free");
    else
        n = std::snprintf(texte, taille, "lock held by %d", v->detenteur);
    if (v->existe && v->attente > 0)
        std::snprintf(texte + n, taille - static_cast<std::size_t>(n), ", %d waiting", v->attente);
}

static verrou lire_verrou(zone_vue *z)
{
    verrou v = {false, false, 0, 0};
    // The key after the largest is the private key, which finds nothing.
    if (z->semid < 0 && z->cle_sem != IPC_PRIVATE)
        z->semid = open_sem(z->cle_sem);
    if (z->semid < 0)
        return v;
    // A free lock has nobody waiting for long, and no holder.
    int valeur = semctl(z->semid, 0, GETVAL);
    int pid = valeur == 0 ? semctl(z->semid, 0, GETPID) : 0;
    int attente = valeur == 0 ? semctl(z->semid, 0, GETNCNT) : 0;
    if (valeur == -1 || pid == -1 || attente == -1) {
        z->semid = -1; // removed; one may come back under the key
        return v;
    }
    v = {true, valeur > 0, static_cast<pid_t>(pid), attente};
    return v;
}

// A holder that has ended leaves the value at 0 for good: the writers
// waiting will wait forever. Seen twice in a row, a tenth of a second
// apart, so that the three separate reads cannot make it up.
static void surveiller_verrous(veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        verrou v = lire_verrou(z);
        if (v.existe != z->v.existe || v.libre != z->v.libre || v.detenteur != z->v.detenteur
            || v.attente != z->v.attente) {
            char texte[64];
            texte_verrou(&v, texte, sizeof texte);
            bool apparu = v.existe != z->v.existe;
            z->v = v;
            w->a_dessiner = true;
            dire(w, apparu, "%d: %s", z->cle, texte);
        }
        pid_t mort = 0;
        char etat = 0;
        if (v.existe && !v.libre && v.attente > 0) {
            etat = etat_processus(v.detenteur);
            if (etat == 0 || etat == 'Z')
                mort = v.detenteur;
        }
        if (mort == 0 || mort != z->mort) {
            z->mort = mort;
            if (mort == 0)
                z->mort_dit = false;
            continue;
        }
        if (z->mort_dit)
            continue;
        z->mort_dit = true;
        w->bloque = true;
        int n = horodater(w, z->alerte, sizeof z->alerte);
        std::snprintf(z->alerte + n, sizeof z->alerte - static_cast<std::size_t>(n),
                      "%d: lock held by %d, which is %s: %d waiting writer%s will wait forever; "
                      "free them with: ipcrm -S %d",
                      z->cle, mort, etat == 0 ? "gone" : "a zombie", v.attente,
                      v.attente == 1 ? "" : "s", z->cle_sem);
        publier(w, z->alerte, true, true);
    }
}

// --- the screen --------------------------------------------------------

static void dessiner(veille *w, long long t)
{
    char ligne[LIGNE];
    erase();
    std::snprintf(ligne, sizeof ligne, "shmwatch   %lld s   q: quit", (t - w->debut) / (1000 * MS));
    mvaddnstr(0, 0, ligne, COLS);
    std::snprintf(ligne, sizeof ligne, "%-11s %11s %8s %7s  %-18s %7s %10s", "KEY", "COUNTER",
                  "CHANGE", "WRITERS", "LOCK", "WAITING", "OVERWRITES");
    attron(A_BOLD);
    mvaddnstr(2, 0, ligne, COLS);
    attroff(A_BOLD);
    int rang = 3;
    for (int i = 0; i < w->nb; i++, rang++) {
        const zone_vue *z = &w->zones[i];
        char texte[32] = "none";
        if (z->mort_dit)
            std::snprintf(texte, sizeof texte, "dead holder %d", z->v.detenteur);
        else if (z->v.existe && z->v.libre)
            std::snprintf(texte, sizeof texte, "free");
        else if (z->v.existe)
            std::snprintf(texte, sizeof texte, "held by %d", z->v.detenteur);
        char attente[16] = "-";
        if (z->v.existe)
            std::snprintf(attente, sizeof attente, "%d", z->v.attente);
        std::snprintf(ligne, sizeof ligne, "%-11d %11d %+8d %7d  %-18s %7s %10d", z->cle, z->valeur,
                      ecart(z->depart, z->valeur), z->ecrivains, texte, attente, z->ecrasements);
        if (z->mort_dit)
            attron(A_BOLD);
        mvaddnstr(rang, 0, ligne, COLS);
        attroff(A_BOLD);
    }
    rang++;
    // The latest events that fit; a notice is never cut, it wraps.
    int place = LINES - rang - 1;
    int premier = w->nb_journal;
    int lignes = 0;
    for (int k = w->nb_journal - 1; k >= 0 && k >= w->nb_journal - JOURNAL; k--) {
        int j = k % JOURNAL;
        int n = 1;
        if (w->journal_alerte[j] && COLS > 0)
            n = (static_cast<int>(std::strlen(w->journal[j])) + COLS - 1) / COLS;
        if (lignes + n > place)
            break;
        lignes += n;
        premier = k;
    }
    if (premier < w->nb_journal)
        mvaddnstr(rang++, 0, "events:", COLS);
    for (int k = premier; k < w->nb_journal; k++) {
        int j = k % JOURNAL;
        if (w->journal_alerte[j]) {
            attron(A_BOLD);
            mvaddstr(rang, 0, w->journal[j]);
            attroff(A_BOLD);
            rang += (static_cast<int>(std::strlen(w->journal[j])) + COLS - 1) / COLS;
        } else {
            mvaddnstr(rang++, 0, w->journal[j], COLS);
        }
    }
    refresh();
    w->dessine = t;
    w->a_dessiner = false;
}

// --- the watch ---------------------------------------------------------

// Writers whose pauses are all 0 come and go between two looks, and only
// their increments show: the counter moved while no writer was seen. They
// are gone once a look taken after the move finds nobody attached.
static bool bouge_sans_ecrivain(const zone_vue *z)
{
    return z->passes == 0 && z->bouge != 0;
}

// Every zone has had writers and all of them have gone; a process still
// to be confirmed may be one more.
static bool tout_fini(const veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        if (z->passes == 0 && !(bouge_sans_ecrivain(z) && w->recense > z->bouge))
            return false;
        for (int j = 0; j < z->nb_suivis; j++) {
            if (z->suivis[j].r != PARENT)
                return false;
        }
    }
    return true;
}

static int statut_fin(const veille *w)
{
    return w->bloque ? 2 : 0;
}

// Keys read from the terminal: q ends, a resize redraws. -1 to go on.
static int clavier(veille *w)
{
    for (;;) {
        int touche = getch();
        if (touche == ERR)
            return -1;
        if (touche == 'q' || touche == 'Q')
            return statut_fin(w);
        if (touche == KEY_RESIZE)
            w->a_dessiner = true;
    }
}

static int boucle(veille *w, int fd_signaux)
{
    long long t = horloge();
    long long echantillon = t;
    long long attaches = t + PERIODE_ATTACHES;
    long long verrous = t + PERIODE_VERROUS;
    struct pollfd attente[2] = {{fd_signaux, POLLIN, 0}, {w->ecran ? STDIN_FILENO : -1, POLLIN, 0}};
    for (;;) {
        t = horloge();
        if (t >= echantillon) {
            echantillonner(w);
            echantillon += PERIODE;
            if (echantillon <= t) // held up: catch up from now, not in a burst
                echantillon = t + PERIODE;
        }
        if (t >= attaches) {
            bool echeance = w->prochain_recensement != 0 && t >= w->prochain_recensement;
            for (int i = 0; i < w->nb && w->jusqu_au_bout; i++) {
                const zone_vue *z = &w->zones[i];
                echeance = echeance || (bouge_sans_ecrivain(z) && w->recense <= z->bouge);
            }
            if (attaches_changees(w) || echeance)
                recenser(w, t);
            attaches = t + PERIODE_ATTACHES;
        }
        if (t >= verrous) {
            surveiller_verrous(w);
            verrous = t + PERIODE_VERROUS;
        }
        if (w->jusqu_au_bout && (w->bloque || tout_fini(w)))
            return statut_fin(w);
        if (w->ecran && (t - w->debut) / (1000 * MS) != (w->dessine - w->debut) / (1000 * MS))
            w->a_dessiner = true; // the clock in the heading
        if (w->ecran && w->a_dessiner && t - w->dessine >= PERIODE_ECRAN)
            dessiner(w, t);

        long long reste = echantillon - horloge();
        struct timespec delai = {0, reste > 0 ? reste : 0};
        int n = ppoll(attente, 2, &delai, nullptr);
        if (n == -1) {
            if (errno != EINTR)
                return -1;
            // A resize interrupts the wait; curses then has it as a key.
            if (w->ecran && clavier(w) >= 0)
                return statut_fin(w);
            continue;
        }
        if ((attente[0].revents & POLLIN) != 0) {
            struct signalfd_siginfo info = {};
            if (read(fd_signaux, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                return -1;
            if (info.ssi_signo == SIGINT)
                return statut_fin(w);
            return 128 + static_cast<int>(info.ssi_signo);
        }
        if ((attente[1].revents & POLLIN) != 0) {
            int fin = clavier(w);
            if (fin >= 0)
                return fin;
        } else if (attente[1].revents != 0) {
            attente[1].fd = -1; // the terminal is gone; a hang-up follows
        }
    }
}

static void ouvrir_zone(zone_vue *z, const char *argument)
{
    char message[LIGNE];
    z->cle = zone_cle_texte(argument);
    z->cle_sem = cle_semaphore(z->cle);
    z->semid = -1;
    if (z->cle == IPC_PRIVATE) {
        errno = 0;
        std::snprintf(message, sizeof message, "no zone under key %s: it reads as 0, the private key",
                      argument);
        erreur(message);
    }
    z->shmid = zone_trouver(z->cle);
    if (z->shmid == -1) {
        std::snprintf(message, sizeof message, "no zone under key %d", z->cle);
        erreur(message);
    }
    z->compteur = zone_attacher_lecture(z->shmid);
    if (z->compteur == nullptr) {
        std::snprintf(message, sizeof message, "cannot attach the zone under key %d", z->cle);
        erreur(message);
    }
    z->depart = *z->compteur;
    z->valeur = z->depart;
    deja_vu(z, z->depart);
}

static void ligne_depart(veille *w, const zone_vue *z)
{
    char texte[64];
    texte_verrou(&z->v, texte, sizeof texte);
    dire(w, false, "%d: counter %d, writers %d, %s", z->cle, z->valeur, z->ecrivains, texte);
}

// One line per key, after everything else, from one last read of each
// counter; every writer is taken to have made its ten increments.
static void resumer(const veille *w)
{
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        std::int32_t fin = *z->compteur;
        std::int32_t gain = ecart(z->depart, fin);
        // Each writer adds ten at most: a gain beyond that came from
        // writers too brief to be seen, at least one per ten.
        long long ecrivains = z->passes;
        if (gain > 0)
            ecrivains = std::max(ecrivains, (static_cast<long long>(gain) + NB_TOURS - 1) / NB_TOURS);
        long long attendu = NB_TOURS * ecrivains;
        std::printf("%d: %d -> %d, %+d of %lld expected (%lld lost)\n", z->cle, z->depart, fin,
                    gain, attendu, attendu - gain);
    }
}

int main(int argc, char **argv)
{
    // Large for a stack frame, small for a process: no allocation needed.
    static_assert(sizeof(veille) < std::size_t{1} << 20);
    veille w = {};
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--until-done") == 0) {
            w.jusqu_au_bout = true;
            continue;
        }
        errno = 0;
        if (std::strncmp(argv[i], "--", 2) == 0)
            erreur(USAGE);
        if (w.nb == MAX_ZONES)
            erreur("too many keys: at most 64");
        ouvrir_zone(&w.zones[w.nb++], argv[i]);
    }
    if (w.nb == 0) {
        errno = 0;
        erreur(USAGE);
    }
    struct stat ns = {};
    if (stat("/proc/self/ns/ipc", &ns) == -1)
        erreur("cannot read /proc/self/ns/ipc");
    w.ns_dev = ns.st_dev;
    w.ns_ino = ns.st_ino;

    // The ends by signal are read from a descriptor in the loop, so that
    // nothing runs in a handler and every way out goes through the end below.
    sigset_t fin;
    sigemptyset(&fin);
    sigaddset(&fin, SIGINT);
    sigaddset(&fin, SIGQUIT);
    sigaddset(&fin, SIGHUP);
    sigaddset(&fin, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &fin, nullptr) == -1)
        erreur("cannot block signals");
    int fd_signaux = signalfd(-1, &fin, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_signaux == -1)
        erreur("cannot open a signalfd");

    w.debut = horloge();
    SCREEN *ecran = nullptr;
    // Off a terminal, or on one curses does not know: a timeline.
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1)
        ecran = newterm(nullptr, stdout, stdin);
    w.ecran = ecran != nullptr;
    int curseur = ERR;
    if (w.ecran) {
        cbreak();
        noecho();
        nodelay(stdscr, TRUE);
        keypad(stdscr, TRUE);
        curseur = curs_set(0);
    }

    for (int i = 0; i < w.nb; i++)
        w.zones[i].v = lire_verrou(&w.zones[i]);
    attaches_changees(&w);
    recenser(&w, w.debut);
    for (int i = 0; i < w.nb; i++)
        ligne_depart(&w, &w.zones[i]);
    w.a_dessiner = true;

    int statut = boucle(&w, fd_signaux);

    if (w.ecran) {
        if (curseur != ERR)
            curs_set(curseur);
        // Not delscreen: curses' resize and suspend handlers stay set and
        // would reach freed memory; the process ends in a moment anyway.
        endwin();
        // The screen is gone; what it told that matters most stays.
        for (int i = 0; i < w.nb; i++) {
            if (w.zones[i].alerte[0] != '\0')
                std::puts(w.zones[i].alerte);
        }
    }
    if (statut == -1)
        erreur("cannot wait for events");
    resumer(&w);
    sortie_verifiee("cannot write standard output");
    return statut;
}
