// splitpane: two bordered panes, EMISSION above and RECEPTION below; each
// key goes to one of them, lowercase letters up, the rest down, until
// Ctrl-D.
#include "descripteurs.h"
#include "geometrie.h"
#include "terminal.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

static constexpr int OCTET_FIN = 4;                 // what Ctrl-D sends
static constexpr int STATUT_RACCROCHE = 128 + SIGHUP; // the terminal is gone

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
    mvwprintw(cadre, 0, colonne_titre(COLS, title), "%.*s", largeur_titre(COLS, title), title);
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

static void redimensionner(panneaux *p)
{
    struct winsize taille = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &taille) == 0 && taille.ws_row > 0 && taille.ws_col > 0)
        resizeterm(taille.ws_row, taille.ws_col);
    ouvrir_panneaux(p);
}

// Draws one key; the screen is brought up to date later, by the caller.
static void afficher(const panneaux *p, unsigned char octet, int effacement)
{
    if (p->reception == nullptr)
        return;
    // The terminal's erase character is what its Backspace key sends.
    if (octet == effacement) {
        waddch(p->reception, '\b');
        return;
    }
    // A byte above 127 is never lowercase here. It is drawn in its
    // printable form (M-i for 0xE9): as a chtype its high bits would read
    // as attributes, and once curses runs unctrl hands the raw byte back,
    // which a UTF-8 terminal swallows; keyname does not.
    WINDOW *cible = octet < 128 && std::islower(octet) != 0 ? p->emission : p->reception;
    if (octet < 128)
        waddch(cible, octet);
    else
        waddstr(cible, keyname(octet));
}

// 0 on Ctrl-D, 1 when the keyboard cannot be read, 129 when the terminal
// is gone, 128 + N on signal N.
static int boucle(panneaux *p, int fd_signaux)
{
    // -1 when the terminal has no erase character (0 turns it off).
    int effacement = static_cast<unsigned char>(erasechar());
    if (effacement == 0)
        effacement = -1;
    bool a_montrer = false; // drawn but not yet on the screen
    for (;;) {
        // Keys that keep coming are only drawn; the screen is updated once
        // none is pending, so a paste costs one update, not one per key.
        struct pollfd attente[2] = {{fd_signaux, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int prets = poll(attente, 2, a_montrer ? 0 : -1);
        if (prets == -1) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (prets == 0) {
            doupdate();
            a_montrer = false;
            continue;
        }
        if ((attente[0].revents & POLLIN) != 0) {
            struct signalfd_siginfo info = {};
            if (read(fd_signaux, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                return 1;
            if (info.ssi_signo != SIGWINCH)
                return 128 + static_cast<int>(info.ssi_signo);
            redimensionner(p);
            a_montrer = false;
            continue;
        }
        // A hang-up shows here even when SIGHUP is ignored.
        if ((attente[1].revents & (POLLHUP | POLLERR)) != 0)
            return STATUT_RACCROCHE;
        if ((attente[1].revents & POLLNVAL) != 0)
            return 1;

        // The terminal reads without waiting: Ctrl-C empties its queue,
        // and a read that then found nothing must not wait for a key.
        unsigned char octets[4096];
        ssize_t lus = read(STDIN_FILENO, octets, sizeof octets);
        if (lus == -1) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == EIO ? STATUT_RACCROCHE : 1;
        }
        for (ssize_t i = 0; i < lus; i++) {
            // Each byte as wgetch would hand it over: cbreak has turned the
            // terminal's own CR to NL mapping off, and curses in its
            // default nl mode maps CR itself.
            unsigned char octet = octets[i] == '\r' ? '\n' : octets[i];
            if (octet == OCTET_FIN)
                return 0;
            afficher(p, octet, effacement);
        }
        if (p->reception != nullptr) {
            wnoutrefresh(p->emission);
            // Last, so that the cursor waits in the lower pane.
            wnoutrefresh(p->reception);
        }
        a_montrer = true;
    }
}

int main()
{
    boucher_descripteurs();
    // Nothing is touched unless both ends are a terminal.
    if (isatty(STDIN_FILENO) == 0) {
        std::fputs("erreur entree standard: pas un terminal\n", stderr);
        return 1;
    }
    if (isatty(STDOUT_FILENO) == 0) {
        std::fputs("erreur sortie standard: pas un terminal\n", stderr);
        return 1;
    }

    // The ends by signal and the resizes are read from a descriptor in the
    // loop, so that nothing runs in a handler and the terminal is restored
    // below.
    sigset_t fin;
    sigemptyset(&fin);
    for (int signal : SIGNAUX_FIN)
        sigaddset(&fin, signal);
    sigaddset(&fin, SIGWINCH);
    if (sigprocmask(SIG_BLOCK, &fin, nullptr) == -1) {
        std::perror("erreur masque des signaux");
        return 1;
    }
    int fd_signaux = signalfd(-1, &fin, SFD_CLOEXEC);
    if (fd_signaux == -1) {
        std::perror("erreur signalfd");
        return 1;
    }

    struct sigaction continuer = {};
    continuer.sa_handler = reprise;
    continuer.sa_flags = SA_RESTART;
    if (sigaction(SIGCONT, &continuer, nullptr) == -1) {
        std::perror("erreur signal de reprise");
        return 1;
    }

    if (demarrer_curses() == nullptr)
        return 1;
    noecho();
    cbreak();
    if (modes_lecture() == -1) {
        int cause = errno;
        endwin();
        errno = cause;
        std::perror("erreur mode du terminal");
        return 1;
    }
    panneaux p = {nullptr, nullptr};
    ouvrir_panneaux(&p);

    int statut = boucle(&p, fd_signaux);

    fermer_panneaux(&p);
    int restaure = endwin();
    return statut != 0 ? statut : restaure;
}
