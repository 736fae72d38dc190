// The live view: shmwatch on the terminal, in our foreground group so that
// it reads the keys, told to end when we die (PR_SET_PDEATHSIG), and the
// terminal put back whatever way it ended: normal screen, cursor, modes.
#include "ipcdemo.h"

#include <cstdio>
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
    if (d->vue_lancee) {
        for (const char *s : {d->rmcup, d->cnorm}) {
            if (s[0] != '\0' && write(STDOUT_FILENO, s, std::strlen(s)) < 0)
                break;
        }
    }
    if (d->tty_sauve)
        tcsetattr(d->tty, TCSADRAIN, &d->modes);
}

void vue_lancer(demo *d, const char *const *args)
{
    char texte[COMMANDE] = "";
    std::size_t l = 0;
    for (int i = 1; args[i] != nullptr && l < sizeof texte; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, sizeof texte - l, "%s%s", i > 1 ? " " : "", args[i]));
    commande(d, false, "shmwatch", "%s", texte);
    vider(d);
    d->retenir = true;
    d->vue_lancee = true;
    d->vue = {lancer(d, "shmwatch", args, -1, -1, -1, false, true), -1};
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
}
