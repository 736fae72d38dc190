// The watch's ends (followed.cpp starts it): the live view on a
// terminal, in our foreground group so that it reads the keys; the
// terminal put back whatever way the live view ended (normal screen,
// cursor, modes); the recorder's lines read for the summaries and, off a
// terminal, the timeline.
#include "ipcdemo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

static void copier_cap(const char *nom, char *dest, std::size_t taille)
{
    char *cap = tigetstr(nom); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    dest[0] = '\0';
    if (cap != nullptr && cap != reinterpret_cast<char *>(-1)) // NOLINT(performance-no-int-to-ptr)
        std::snprintf(dest, taille, "%s", cap);
}

// The live view needs the terminal, and the terminal in our hands: in the
// background it would be stopped at its first read.
void terminal_garder(demo *d)
{
    d->largeur = 80;
    d->tty = -1;
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)
        return;
    winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20)
        d->largeur = ws.ws_col < 100 ? ws.ws_col : 100;
    if (tcgetpgrp(STDIN_FILENO) != getpgrp())
        return;
    d->tty = STDIN_FILENO;
    d->tty_sauve = tcgetattr(d->tty, &d->modes) == 0;
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) == 0) {
        copier_cap("rmcup", d->rmcup, sizeof d->rmcup);
        copier_cap("cnorm", d->cnorm, sizeof d->cnorm);
    }
    d->direct = true;
}

void terminal_rendre(demo *d)
{
    if (d->tty < 0)
        return;
    // A live view that reached its own end has left the alternate screen
    // and shown the cursor; leaving it again would take the cursor back up
    // and write the transcript over the live view's last table.
    if (d->vue_lancee && (d->vue.statut == -1 || d->vue.tue)) {
        for (const char *s : {d->rmcup, d->cnorm}) {
            if (s[0] != '\0' && write(STDOUT_FILENO, s, std::strlen(s)) < 0)
                break;
        }
    }
    if (d->tty_sauve)
        tcsetattr(d->tty, TCSADRAIN, &d->modes);
}

// Whatever way it ended, even killed: the terminal is ours again.
void vue_finie(demo *d)
{
    if (d->vue.pid <= 0)
        return;
    terminal_rendre(d);
    d->vue.pid = 0;
    d->vue_lancee = false;
    d->direct = false;
    d->retenir = false;
    montrer_commandes(d);
    relayer(d);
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
    while (d->erreurs_enreg >= 0)
        lire_erreurs_enreg(d);
    // The follower's words when it was the recorder (that it could not
    // follow, say): said as it said them; a failure of its own says them
    // in its message instead.
    int s = d->enregistreur.statut;
    if (d->suivi == &d->enregistreur && d->nb_dit_enreg > 0 && (s == 0 || s == 2 || d->enregistreur.tue)) {
        ssize_t k = write(STDERR_FILENO, d->dit_enreg, d->nb_dit_enreg);
        static_cast<void>(k);
    }
    d->nb_dit_enreg = 0;
    relayer(d);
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
    if (!d->direct && !d->muet) {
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

