// The keys and the signals: what ends the watch, how, and with what
// status, and the keys that choose the zone of the lanes.
#include "pistage.h"
#include "veille.h"

#include <cerrno>
#include <csignal>
#include <curses.h>
#include <initializer_list>
#include <sys/signalfd.h>
#include <unistd.h>

// A command that ended in failure having started no writer gives its own.
int statut_fin(const veille *w)
{
    bool ecrivains = false;
    for (int i = 0; i < w->nb; i++)
        ecrivains = ecrivains || w->zones[i].passes > 0 || w->zones[i].pistee;
    if (w->suite != nullptr && w->suite->commande_finie && !ecrivains && w->suite->statut != 0)
        return w->suite->statut;
    return w->bloque ? 2 : 0;
}

static void changer_zone(veille *w, int pas)
{
    if (w->nb == 0)
        return; // a command that attached nothing yet
    w->choisie = (w->choisie + pas + w->nb) % w->nb;
    w->a_dessiner = true;
}

// Keys read from the terminal: q ends, Tab and the arrows choose the zone
// of the lanes, a resize redraws. -1 to go on.
int clavier(veille *w)
{
    for (int touche; (touche = getch()) != ERR;) {
        if (touche == 'q' || touche == 'Q')
            return statut_fin(w);
        if (w->suite != nullptr && pas_touche(w, w->suite, touche))
            continue;
        if (touche == '\t' || touche == KEY_RIGHT || touche == KEY_DOWN)
            changer_zone(w, 1);
        if (touche == KEY_BTAB || touche == KEY_LEFT || touche == KEY_UP)
            changer_zone(w, -1);
        if (touche == KEY_RESIZE)
            w->a_dessiner = true;
    }
    return -1;
}

// A pending signal: its end status, or -1. A stop from the terminal gives
// the terminal back first and takes it again once continued.
int signal_lu(veille *w, int fd)
{
    struct signalfd_siginfo info = {};
    ssize_t n = read(fd, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info))
        return n == -1 && errno == EAGAIN ? -1 : 128 + SIGHUP;
    if (info.ssi_signo == SIGTSTP) {
        if (w->ecran)
            endwin();
        kill(getpid(), SIGSTOP);
        w->a_dessiner = true;
        return -1;
    }
    if (info.ssi_signo == SIGCHLD)
        return -1; // a followed process stopped: the loop reads it
    if (info.ssi_signo == SIGINT)
        return statut_fin(w);
    return 128 + static_cast<int>(info.ssi_signo);
}

// The ends by signal are read from a descriptor in the loop, so that
// nothing runs in a handler and every way out goes through one end.
int signaux_ouvrir()
{
    sigset_t fin;
    sigemptyset(&fin);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGCHLD})
        sigaddset(&fin, s);
    if (sigprocmask(SIG_BLOCK, &fin, nullptr) == -1)
        erreur("cannot block signals");
    int fd_signaux = signalfd(-1, &fin, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_signaux == -1)
        erreur("cannot open a signalfd");
    return fd_signaux;
}
