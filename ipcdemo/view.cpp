// The watch: one shmwatch records the timeline and the trace for the
// summary; on a terminal a second one is the live view, in our foreground
// group so that it reads the keys. Both are told to end when we die
// (PR_SET_PDEATHSIG), and the terminal is put back whatever way the live
// view ended: normal screen, cursor, modes. Its line in the transcript is
// marked for a second terminal: typed in one shell, it would hold that
// shell until writers end that were never started.
#include "ipcdemo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

void vue_lancer(demo *d, const char *const *args)
{
    char texte[COMMANDE] = "";
    std::size_t l = 0;
    for (int i = 1; args[i] != nullptr && l < sizeof texte; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, sizeof texte - l, "%s%s", i > 1 ? " " : "", args[i]));
    remarque(d, "live view: in a second terminal");
    commande(d, false, "shmwatch", "%s", texte);
    vider(d);
    d->retenir = true;
    d->vue_lancee = true;
    d->vue = {lancer(d, "shmwatch", args, -1, -1, -1, false, true), -1, false};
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

static void ajouter_cles(const demo *d, char *texte, std::size_t taille)
{
    std::size_t l = std::strlen(texte);
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->unlocked[i]));
    for (int i = 0; i < d->runs && l < taille; i++)
        l += static_cast<std::size_t>(std::snprintf(texte + l, taille - l, " %d", d->locked[i]));
}

// The recorder: shmwatch --until-done --trace TRACE KEY..., its lines
// read through a pipe; the explanation and the picture come from its
// trace. Then, on a terminal, the live view on the same keys.
void lancer_veille(demo *d)
{
    const char *args[2 * MAX_RUNS + 6] = {"shmwatch", "--until-done", "--trace", TRACE};
    int n = 4;
    for (int i = 0; i < 2 * d->runs; i++) {
        std::snprintf(d->args_cles[i], sizeof d->args_cles[0], "%d",
                      i < d->runs ? d->unlocked[i] : d->locked[i - d->runs]);
        args[n++] = d->args_cles[i];
    }
    args[n] = nullptr;
    char cite[PATH_MAX + 8];
    char texte[COMMANDE];
    citer(d->trace, cite, sizeof cite);
    if (std::snprintf(texte, sizeof texte, "--until-done --trace %s", cite) >= static_cast<int>(sizeof texte))
        echouer(d, "the trace's name is too long: %s", d->trace);
    ajouter_cles(d, texte, sizeof texte);
    commande(d, true, "shmwatch", "%s", texte);
    int tuyau[2];
    faire_tuyau(d, tuyau);
    int err = tuyau_erreurs(d);
    int nul = hors_standard(open("/dev/null", O_RDONLY | O_CLOEXEC));
    d->enregistreur = {lancer(d, "shmwatch", args, nul, tuyau[1], err, true, true), -1, false};
    close(tuyau[1]);
    close(err);
    close(nul);
    d->sortie_enreg = tuyau[0];
    d->nb_partiel = 0;
    if (d->direct) {
        args[2] = "shmwatch";
        args[3] = "--until-done";
        vue_lancer(d, args + 2);
    }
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

