// splitpane: two bordered panes, EMISSION above and RECEPTION below; each
// key goes to one of them, lowercase letters up, the rest down, until
// Ctrl-D.
#include "geometrie.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <curses.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

static constexpr int OCTET_FIN = 4; // what Ctrl-D sends

struct panneaux {
    WINDOW *emission;  // interiors; both null when the screen is too small
    WINDOW *reception;
};

static WINDOW *creation_fenetre(int lines, int top_row, const char *title)
{
    WINDOW *cadre = newwin(lines, COLS, top_row, 0);
    if (cadre == nullptr)
        return nullptr;
    wborder(cadre, 0, 0, 0, 0, 0, 0, 0, 0);
    int colonne = colonne_titre(COLS, title);
    mvwprintw(cadre, 0, colonne, "%.*s", COLS - colonne, title);
    wrefresh(cadre);
    // What it drew stays on the screen; the window itself is not needed.
    delwin(cadre);

    WINDOW *interieur = newwin(lines - 2, COLS - 2, top_row + 1, 1);
    if (interieur == nullptr)
        return nullptr;
    idlok(interieur, TRUE);
    scrollok(interieur, TRUE);
    wclear(interieur);
    wrefresh(interieur);
    return interieur;
}

static void fermer_panneaux(panneaux *p)
{
    if (p->reception != nullptr)
        delwin(p->reception);
    if (p->emission != nullptr)
        delwin(p->emission);
    p->emission = nullptr;
    p->reception = nullptr;
}

// First drawing and every resize go through here.
static void ouvrir_panneaux(panneaux *p)
{
    fermer_panneaux(p);
    clear();
    refresh();
    geometrie g = calcul_geometrie(LINES, COLS);
    if (!g.tient) {
        mvprintw(0, 0, "%.*s", COLS, "terminal trop petit");
        refresh();
        return;
    }
    p->emission = creation_fenetre(g.moitie, g.haut_emission, "EMISSION");
    p->reception = creation_fenetre(g.moitie, g.haut_reception, "RECEPTION");
    if (p->emission == nullptr || p->reception == nullptr)
        fermer_panneaux(p);
}

static void afficher(const panneaux *p, int touche)
{
    if (p->reception == nullptr)
        return;
    auto octet = static_cast<unsigned char>(touche);
    // A byte above 127 is never lowercase here. It is drawn in its
    // printable form (M-i for 0xE9): as a chtype its high bits would read
    // as attributes, and once curses runs unctrl hands the raw byte back,
    // which a UTF-8 terminal swallows; keyname does not.
    WINDOW *cible = octet < 128 && std::islower(octet) != 0 ? p->emission : p->reception;
    if (octet < 128)
        waddch(cible, octet);
    else
        waddstr(cible, keyname(octet));
    wrefresh(cible);
}

// 0 on Ctrl-D, 1 when the keyboard cannot be read, 128 + N on signal N.
static int boucle(panneaux *p, int fd_signaux)
{
    for (;;) {
        struct pollfd attente[2] = {{STDIN_FILENO, POLLIN, 0}, {fd_signaux, POLLIN, 0}};
        bool interrompu = false;
        if (poll(attente, 2, -1) == -1) {
            if (errno != EINTR)
                return 1;
            // A resize interrupts the wait; curses then has it as a key.
            interrompu = true;
        } else if ((attente[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo info = {};
            if (read(fd_signaux, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                return 1;
            return 128 + static_cast<int>(info.ssi_signo);
        } else if (attente[0].revents == 0) {
            continue;
        }

        WINDOW *clavier = p->reception != nullptr ? p->reception : stdscr;
        // After an interruption only look: there may be nothing to read.
        nodelay(clavier, interrompu);
        errno = 0;
        int touche = wgetch(clavier);
        if (touche == ERR) {
            if (interrompu || errno == EINTR)
                continue;
            return 1;
        }
        if (touche == KEY_RESIZE) {
            ouvrir_panneaux(p);
            continue;
        }
        if (static_cast<signed char>(touche) == OCTET_FIN)
            return 0;
        afficher(p, touche);
    }
}

int main()
{
    // The ends by signal are read from a descriptor in the loop, so that
    // nothing runs in a handler and the terminal is restored below.
    sigset_t fin;
    sigemptyset(&fin);
    sigaddset(&fin, SIGINT);
    sigaddset(&fin, SIGQUIT);
    sigaddset(&fin, SIGHUP);
    sigaddset(&fin, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &fin, nullptr) == -1) {
        perror("erreur masque des signaux");
        return 1;
    }
    int fd_signaux = signalfd(-1, &fin, SFD_CLOEXEC);
    if (fd_signaux == -1) {
        perror("erreur signalfd");
        return 1;
    }

    initscr();
    noecho();
    cbreak();
    panneaux p = {nullptr, nullptr};
    ouvrir_panneaux(&p);

    int statut = boucle(&p, fd_signaux);

    fermer_panneaux(&p);
    int restaure = endwin();
    return statut != 0 ? statut : restaure;
}
