// splitpane's terminal, as the shell hands it over.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <termcap.h>
#include <termios.h>
#include <unistd.h>

// Curses is started only on a terminal type that can draw the panes. The
// type is looked up first, while the terminal is still as the shell left
// it, so that a refusal is splitpane's own and changes nothing.
SCREEN *demarrer_curses()
{
    const char *type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        std::fputs("erreur terminal: TERM non defini\n", stderr);
        return nullptr;
    }
    if (tgetent(nullptr, type) != 1) {
        std::fprintf(stderr, "erreur terminal: type %s inconnu\n", type);
        return nullptr;
    }
    if (tigetstr("cup") == nullptr) {
        std::fprintf(stderr, "erreur terminal: type %s sans adressage du curseur\n", type);
        return nullptr;
    }
    SCREEN *ecran = newterm(nullptr, stdout, stdin);
    if (ecran == nullptr)
        std::fprintf(stderr, "erreur terminal: type %s inutilisable\n", type);
    return ecran;
}

// Reads then return at once with what is pending, or with nothing; and
// Ctrl-S and Ctrl-Q are keys, not the terminal's flow control, which
// would freeze the screen. endwin gives the shell's modes back.
int modes_lecture()
{
    struct termios modes = {};
    if (tcgetattr(STDIN_FILENO, &modes) == -1)
        return -1;
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == -1)
        return -1;
    // Curses puts back this mode, not its own, after a stop and continue.
    return def_prog_mode() == OK ? 0 : -1;
}

// In the background, a change of the terminal's modes stops the program
// (tty output) and is made again once it continues, so an end signal
// waiting in the descriptor would never be read: `kill %1` sends one with
// the continue. The terminal then belongs to the foreground: it is left as
// it is, and the program ends at once with the signal's status.
void reprise(int)
{
    // A terminal whose group cannot be read (one gone, one that is not
    // the controlling terminal) is left to the loop.
    int cause = errno; // the interrupted code may still read it
    pid_t devant = tcgetpgrp(STDIN_FILENO);
    sigset_t en_attente;
    if (devant != -1 && devant != getpgrp() && sigpending(&en_attente) == 0) {
        for (int signal : SIGNAUX_FIN) {
            if (sigismember(&en_attente, signal) == 1)
                _exit(128 + signal);
        }
    }
    errno = cause;
}
