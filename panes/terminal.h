// splitpane's terminal: the start of curses with its refusals, the read
// modes, and the ends by signal that arrive with a continue.
#ifndef TERMINAL_H
#define TERMINAL_H

#include <csignal>
#include <curses.h>

// The signals that end the program, with 128 + N, in the order the kernel
// delivers them when several wait.
inline constexpr int SIGNAUX_FIN[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

SCREEN *demarrer_curses();
int modes_lecture();
void reprise(int);

#endif
