// ipcdemo [-n N] [--picture FILE] [--trace FILE] [KEY]: N runs of four
// unlocked writers beside N runs of four locked writers, each on a zone of
// its own, started and followed live by shmwatch; then what each zone
// holds and what that shows. It
// removes only what it made, on every way out it can see.
#include "descripteurs.h"
#include "ipcdemo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static constexpr const char *PROGRAMMES[] = {"shminit", "shmpeek", "bumprace", "bumplock", "shmwatch"};

// The other programs are beside this one: never looked up through PATH.
static void trouver_programmes(demo *d)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        echouer(d, "cannot read /proc/self/exe: %s", std::strerror(errno));
    exe[n] = '\0';
    char *barre = std::strrchr(exe, '/');
    *barre = '\0';
    if (exe[0] == '\0')
        std::memcpy(exe, "/", 2);
    std::memcpy(d->bin, exe, sizeof d->bin);
    for (const char *p : PROGRAMMES) {
        char chemin[PATH_MAX + 32];
        std::snprintf(chemin, sizeof chemin, "%s/%s", d->bin, p);
        if (access(chemin, X_OK) != 0)
            echouer(d, "%s: no such program beside ipcdemo", chemin);
    }
    char plot[PATH_MAX + 32];
    std::snprintf(plot, sizeof plot, "%s/shmplot", d->bin);
    if (d->image != nullptr && access(plot, X_OK) != 0)
        echouer(d, "%s: no such program beside ipcdemo, to draw the picture", plot);
    // Shown as the student would type it: from here when below here.
    char ici[PATH_MAX];
    const char *montre = d->bin;
    if (getcwd(ici, sizeof ici) != nullptr) {
        std::size_t l = std::strlen(ici);
        if (std::strncmp(d->bin, ici, l) == 0 && d->bin[l] == '/' && l > 1)
            montre = d->bin + l + 1;
    }
    citer(montre, d->montre, sizeof d->montre);
}

static void annoncer(demo *d)
{
    if (!d->direct)
        dire(d, "(No live view: shmwatch writes one line per change, each starting with the seconds since it "
                "started.)");
    if (d->runs == 1)
        dire(d, "Two zones: one for four writers with no lock, one for four writers under a semaphore.");
    else
        dire(d, "%d zones: %d for four writers each with no lock, %d for four writers each under a semaphore.",
             2 * d->runs, d->runs, d->runs);
    dire(d, "Each writer adds 1 ten times: every zone should end at 40.\n");
}

bool est_page(const char *image)
{
    std::size_t l = std::strlen(image);
    return l >= 5 && std::strcmp(image + l - 5, ".html") == 0;
}

// shmplot draws every zone from the trace, the race's and the lock's
// side by side, as a picture or as a page that steps through them (it
// takes a FILE ending in .html for the page); said where, or why not.
static void dessiner(demo *d)
{
    if (d->image == nullptr)
        return;
    char cite[PATH_MAX + 8];
    char trace[PATH_MAX + 8];
    citer(d->image, cite, sizeof cite);
    citer(d->trace, trace, sizeof trace);
    commande(d, false, "shmplot", "-o %s %s", cite, trace);
    const char *args[] = {"shmplot", "-o", d->image_chemin, TRACE, nullptr};
    d->autre = {lancer(d, "shmplot", args, -1, -1, -1, true, false), -1, false};
    int s = attendre(d, &d->autre);
    d->autre.pid = 0;
    if (s != 0)
        echouer(d, "shmplot could not draw the %s into %s (status %d)", est_page(d->image) ? "page" : "picture",
                d->image, s);
    if (est_page(d->image))
        dire(d, "The page of the race and of the lock, to step through the run (arrow keys, Space to play): %s",
             d->image);
    else
        dire(d, "The picture of the race and of the lock: %s", d->image);
}

// --trace FILE: the trace written there now, and said where.
static void garder(demo *d)
{
    if (d->garde == nullptr)
        return;
    int e = garde_ecrire(d);
    if (e != 0)
        echouer(d, "cannot write the trace %s: %s", d->garde, std::strerror(e));
    dire(d, "The run's trace, every read and store as CSV: %s", d->garde);
}

int main(int argc, char **argv)
{
    boucher_descripteurs();
    static demo d = {};
    lire_options(&d, argc, argv);
    terminal_garder(&d);
    // FILE refused before anything is said or made.
    garde_ouvrir(&d);
    mettre_en_place(&d);
    trouver_programmes(&d);
    // A taken KEY is named before anything is said or made.
    verifier_cles(&d);
    annoncer(&d);
    reserver(&d);
    courir(&d);
    resumer(&d);
    expliquer(&d);
    dessiner(&d);
    garder(&d);
    nettoyer(&d);
    char retires[RETIRES];
    dire_retires(&d, retires, sizeof retires);
    dire(&d, "\nRemoved %s.", retires);
    if (d.bloque_fin)
        return 2;
    if (d.arrete_tot)
        dire(&d, "Stopped early with q; nothing of it is left.");
    else
        dire(&d, "Next, try the two-pane keyboard echo: %s%ssplitpane (Ctrl-D to quit).", d.montre,
             d.montre[0] != '\0' ? "/" : "");
    return 0;
}
