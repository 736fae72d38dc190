// The watch: the terminal taken only in the foreground, the loop of looks
// at counters, writers and locks, and the end.
#include "compteur.h"
#include "pistage.h"
#include "veille.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <term.h>
#include <curses.h>
#include <poll.h>
#include <unistd.h>

// In the background a write to the terminal stops the process, and a
// stopped process cannot read the signal that would end it.
static bool premier_plan()
{
    return tcgetpgrp(STDOUT_FILENO) == getpgrp();
}

// Zones whose writers have all gone get their missing rounds rebuilt
// once; true when every zone is done.
static bool finir_zones(veille *w)
{
    bool toutes = true;
    for (int i = 0; i < w->nb; i++) {
        zone_vue *z = &w->zones[i];
        bool finie = zone_finie(w, z);
        if (finie && !z->complete)
            evenements_regler(w, z, true, *z->compteur, horloge());
        z->complete = finie;
        toutes = toutes && finie;
    }
    return toutes;
}

// After --: the command and all it started have ended, and the zones'
// other writers have all gone; a zone where no writer was ever told
// apart (too brief to be seen) does not hold the end.
static bool commande_finie(const veille *w)
{
    if (w->suite == nullptr || !pistage_fini(w->suite))
        return false;
    for (int i = 0; i < w->nb; i++) {
        const zone_vue *z = &w->zones[i];
        if (!zone_finie(w, z) && !(z->passes == 0 && z->nb_suivis == 0 && z->pistes == 0))
            return false;
    }
    return true;
}

static void regarder(veille *w, long long t, long long *attaches, long long *verrous)
{
    if (t >= *attaches) {
        bool echeance = w->prochain_recensement != 0 && t >= w->prochain_recensement;
        for (int i = 0; i < w->nb && w->jusqu_au_bout; i++)
            echeance = echeance || zone_a_recenser(w, &w->zones[i]);
        if (attaches_changees(w) || echeance)
            recenser(w, t);
        // Every look while few zones are watched: writers are found as
        // they fork; a census of /proc follows only a change.
        *attaches = t + (w->nb <= 4 ? PERIODE : 25 * PERIODE);
    }
    if (t >= *verrous) {
        surveiller_verrous(w);
        *verrous = t + PERIODE_VERROUS;
    }
}

// Where every zone's writers are followed, their stops wake the loop:
// the counter and the attachments are looked at as often as the screen
// is drawn, no more (a writer started elsewhere is found that much later).
static long long prochain(const veille *w, long long t)
{
    bool suivies = w->suite != nullptr && w->suite->suivi && w->nb > 0;
    for (int i = 0; i < w->nb && suivies; i++)
        suivies = w->zones[i].pistee && w->zones[i].nb_suivis == 0;
    long long prochain = suivies ? t + PERIODE_ECRAN : tours_prochain(w, t);
    return w->suite != nullptr ? std::min(prochain, pistage_prochain(w->suite)) : prochain;
}

static int boucle(veille *w, int fd_signaux)
{
    long long t = horloge();
    long long attaches = t;
    long long verrous = t + PERIODE_VERROUS;
    struct pollfd attente[3] = {{fd_signaux, POLLIN, 0}, {w->ecran ? STDIN_FILENO : -1, POLLIN, 0}, {-1, POLLIN, 0}};
    bool signal = true;
    for (;;) {
        // A signal first, before anything is written: continued in the
        // background after a stop, it must end before it writes.
        int fin = signal ? signal_lu(w, fd_signaux) : -1;
        if (fin >= 0)
            return fin;
        if (w->suite != nullptr)
            pistage_avancer(w, w->suite);
        t = horloge();
        bool pres = tours_suivre(w, t);
        echantillonner(w);
        regarder(w, t, &attaches, &verrous);
        if (finir_zones(w) && w->jusqu_au_bout && (w->suite == nullptr || pistage_fini(w->suite)))
            return statut_fin(w);
        if (commande_finie(w))
            return statut_fin(w);
        if (w->jusqu_au_bout && w->bloque)
            return statut_fin(w);
        if (w->trace_erreur != 0)
            return 1; // said once the screen is gone

        if (w->ecran && t / SECONDE != w->dessine / SECONDE)
            w->a_dessiner = true; // the clock in the heading
        if (w->ecran && w->a_dessiner && t - w->dessine >= PERIODE_ECRAN && premier_plan())
            dessiner(w, t);

        attente[1].fd = w->ecran && premier_plan() ? STDIN_FILENO : -1;
        attente[2].fd = w->suite != nullptr ? w->suite->fd_sortie : -1;
        long long reste = pres ? 0 : prochain(w, t) - horloge();
        struct timespec delai = {0, reste > 0 ? reste : 0};
        int n = ppoll(attente, 3, &delai, nullptr);
        if (n == -1 && errno != EINTR)
            return -1;
        signal = n != 0;
        if (n <= 0)
            continue;
        if ((attente[2].revents & (POLLIN | POLLHUP)) != 0)
            pistage_sortie(w, w->suite);
        if ((attente[1].revents & POLLIN) != 0) {
            fin = clavier(w);
            if (fin >= 0)
                return fin;
        }
    }
}

// Off a terminal, or on one curses does not know or cannot draw on
// (TERM=dumb): a timeline.
static bool terminal()
{
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)
        return false;
    const char *type = std::getenv("TERM");
    return type != nullptr && std::strcmp(type, "dumb") != 0;
}

static SCREEN *ecran_ouvrir()
{
    if (!terminal())
        return nullptr;
    SCREEN *ecran = newterm(nullptr, stdout, stdin);
    const char *cup = ecran != nullptr ? tigetstr("cup") : nullptr;
    if (ecran != nullptr && (cup == nullptr || cup == reinterpret_cast<char *>(-1))) { // NOLINT(performance-no-int-to-ptr)
        endwin();
        return nullptr;
    }
    return ecran;
}

// Before the screen, so that what it says stays in view.
static void lancer(veille *w, pistage *p)
{
    if (!pistage_lancer(w, p, p->commande_argv, terminal() && premier_plan())) {
        char message[LIGNE];
        std::snprintf(message, sizeof message, "shmwatch: cannot run %s", p->commande_argv[0]);
        erreur(message);
    }
    // Not followed, its writers are watched from /proc to their end.
    if (!p->suivi)
        w->jusqu_au_bout = true;
}

int veiller(veille *w)
{
    int fd_signaux = signaux_ouvrir();
    w->debut = horloge();
    if (w->suite != nullptr)
        lancer(w, w->suite);
    // Started in the background, it waits for the foreground to draw.
    SCREEN *ecran = premier_plan() || isatty(STDOUT_FILENO) != 1 ? ecran_ouvrir() : nullptr;
    w->ecran = ecran != nullptr;
    if (!w->ecran)
        signal(SIGTTOU, SIG_IGN); // a timeline in the background goes on
    int curseur = ERR;
    if (w->ecran) {
        cbreak();
        noecho();
        nodelay(stdscr, TRUE);
        keypad(stdscr, TRUE);
        curseur = curs_set(0);
    }
    for (int i = 0; i < w->nb; i++)
        w->zones[i].v = lire_verrou(&w->zones[i]);
    attaches_changees(w);
    recenser(w, w->debut);
    deja_partis(w);
    for (int i = 0; i < w->nb; i++)
        ligne_depart(w, &w->zones[i]);
    w->a_dessiner = true;

    int statut = boucle(w, fd_signaux);
    // The loop may end between two looks at the locks, a moment after the
    // last writer let its lock go: the end tells the lock as it is.
    surveiller_verrous(w);
    if (w->suite != nullptr)
        pistage_lacher(w->suite);

    // Stopped in the background, it still ends: what it writes now
    // restores the terminal as far as it can.
    signal(SIGTTOU, SIG_IGN);
    if (w->ecran) {
        if (curseur != ERR)
            curs_set(curseur);
        // Not delscreen: curses' resize and suspend handlers stay set and
        // would reach freed memory; the process ends in a moment anyway.
        endwin();
        // The screen is gone; what it showed last stays in view, on the
        // normal screen, unless another program has the terminal now.
        if (premier_plan())
            ecrire_fin(w, horloge());
        // And what it told that matters most.
        for (int i = 0; i < w->nb; i++) {
            if (w->zones[i].alerte[0] != '\0')
                std::puts(w->zones[i].alerte);
        }
        if (w->suite != nullptr) {
            pistage_sortie(w, w->suite);
            pistage_redire(w->suite);
            pistage_relayer(w->suite);
        }
    }
    return statut;
}
