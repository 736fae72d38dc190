// What it says: its own words wrapped at word boundaries to the width,
// the programs' words as they wrote them, the commands it ran in the
// order it ran them, and at the end what each zone holds, in a table.
#include "ipcdemo.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

void vider(demo *d)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        echouer(d, "cannot write the output: %s", std::strerror(errno));
}

void ecrire_tel_quel(demo *d, const char *texte)
{
    if (std::fputs(texte, stdout) == EOF)
        echouer(d, "cannot write the output: %s", std::strerror(errno));
    vider(d);
}

// One line of text, broken before the word that would pass the width (a
// word longer than the line gets one of its own); a continued command
// ends its lines with " \" as a shell reads them, and is broken only
// between its words: inside a quoted one the shell would keep the
// backslash and the line feed.
static void couper(demo *d, const char *ligne, bool commande_shell)
{
    int largeur = d->largeur - (commande_shell ? 2 : 0);
    const char *debut = ligne;
    int retrait = 0;
    while (static_cast<int>(std::strlen(debut)) + retrait > largeur) {
        const char *coupe = nullptr;
        bool cite = false;
        for (const char *p = debut; *p != '\0'; p++) {
            bool tient = p < debut + largeur - retrait;
            if (!tient && coupe != nullptr)
                break;
            if (commande_shell && *p == '\\' && !cite && p[1] != '\0') {
                p++;
            } else if (commande_shell && *p == '\'') {
                cite = !cite;
            } else if (*p == ' ' && p > debut && !cite && !(commande_shell && p == ligne + 1)) {
                coupe = p; // not after the prompt's "$"
                if (!tient)
                    break;
            }
        }
        if (coupe == nullptr)
            break; // one word to the end
        std::printf("%*s%.*s%s\n", retrait, "", static_cast<int>(coupe - debut), debut, commande_shell ? " \\" : "");
        debut = coupe + 1;
        retrait = commande_shell ? 4 : 0;
    }
    std::printf("%*s%s\n", retrait, "", debut);
}

void dire(demo *d, const char *format, ...) // NOLINT(cert-dcl50-cpp): printf-checked through its declaration
{
    char texte[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(texte, sizeof texte, format, ap);
    va_end(ap);
    char *ligne = texte;
    for (;;) {
        char *fin = std::strchr(ligne, '\n');
        if (fin != nullptr)
            *fin = '\0';
        couper(d, ligne, false);
        if (fin == nullptr)
            break;
        ligne = fin + 1;
    }
    vider(d);
}

// A word as the shell would take it back: quoted when it holds anything
// but letters, digits and . _ / -.
void citer(const char *mot, char *texte, std::size_t taille)
{
    bool simple = mot[0] != '\0';
    for (const char *p = mot; *p != '\0'; p++) {
        char c = *p;
        simple = simple && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '_' || c == '/' || c == '-');
    }
    if (simple) {
        std::snprintf(texte, taille, "%s", mot);
        return;
    }
    std::size_t l = 0;
    texte[l++] = '\'';
    for (const char *p = mot; *p != '\0' && l + 5 < taille; p++) {
        if (*p == '\'') {
            std::memcpy(texte + l, "'\\''", 4);
            l += 4;
        } else {
            texte[l++] = *p;
        }
    }
    texte[l++] = '\'';
    texte[l] = '\0';
}

void montrer_commandes(demo *d)
{
    for (; d->montrees < d->nb_commandes; d->montrees++) {
        const char *c = d->commandes[d->montrees];
        // A comment is never continued: the shell would take the next line
        // for a command.
        if (c[0] == '#')
            std::printf("%s\n", c);
        else
            couper(d, c, true);
    }
    vider(d);
}

// A comment among the commands, in its place in their order.
void remarque(demo *d, const char *texte)
{
    if (d->nb_commandes == MAX_COMMANDES)
        return;
    std::snprintf(d->commandes[d->nb_commandes++], COMMANDE, "# %s", texte);
    if (!d->retenir)
        montrer_commandes(d);
}

void commande(demo *d, bool fond, const char *programme, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    if (d->nb_commandes == MAX_COMMANDES)
        return;
    char args[COMMANDE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    char *c = d->commandes[d->nb_commandes++];
    std::size_t l = 0;
    for (const char *morceau : {"$ ", static_cast<const char *>(d->montre), d->montre[0] != '\0' ? "/" : "", programme, " ",
                                static_cast<const char *>(args), fond ? " &" : ""}) {
        std::size_t n = std::strlen(morceau);
        if (l + n >= COMMANDE)
            break;
        std::memcpy(c + l, morceau, n);
        l += n;
    }
    c[l] = '\0';
    if (!d->retenir)
        montrer_commandes(d);
}

// The counter of a zone this run made, read through its id; INT_MIN when
// the zone is gone or no longer under its key.
static int lire_zone(const objet *z)
{
    shmid_ds ds = {};
    if (shmctl(z->id, IPC_STAT, &ds) == -1 || ds.shm_perm.__key != z->cle)
        return INT_MIN;
    const void *p = shmat(z->id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
        return INT_MIN;
    int v = *static_cast<const volatile int *>(p);
    shmdt(p);
    return v;
}

// shmpeek K, shown as the check a student would make, on our zone only.
static void regarder(demo *d, int i, int cle)
{
    const objet *z = zone_de(d, cle);
    d->valeurs[i] = z != nullptr ? lire_zone(z) : INT_MIN;
    if (z == nullptr || d->valeurs[i] == INT_MIN || shmget(cle, 0, 0) != z->id) {
        d->valeurs[i] = INT_MIN;
        dire(d, "Zone %d is no longer the one this run made (someone removed it): it has no result.", cle);
        return;
    }
    d->autre = {lancer_cle(d, "shmpeek", cle, false, "shmpeek.out"), -1, false};
    attendre(d, &d->autre);
    d->autre.pid = 0;
    char texte[512];
    lire_fichier(d, "shmpeek.out", texte, sizeof texte);
    ecrire_tel_quel(d, texte);
}

static void tableau(demo *d)
{
    dire(d, "%s", "");
    dire(d, "Expected on every zone: %d (4 writers x 10 increments).", EXPECTED);
    std::printf("%-6s  %-22s  %s\n", "run", "unlocked (zone)", "locked (zone, set)");
    for (int i = 0; i < d->runs; i++) {
        char u[40];
        char l[40];
        int vu = d->valeurs[i];
        int vl = d->valeurs[d->runs + i];
        if (vu == INT_MIN)
            std::snprintf(u, sizeof u, "? of %d (%d)", EXPECTED, d->unlocked[i]);
        else
            std::snprintf(u, sizeof u, "%d of %d (%d)", vu, EXPECTED, d->unlocked[i]);
        if (vl == INT_MIN)
            std::snprintf(l, sizeof l, "? of %d (%d, %d)", EXPECTED, d->locked[i], d->locked[i] + 1);
        else
            std::snprintf(l, sizeof l, "%d of %d (%d, %d)", vl, EXPECTED, d->locked[i], d->locked[i] + 1);
        std::printf("%-6d  %-22s  %s\n", i + 1, u, l);
    }
    char wu[64];
    char wl[64];
    long long fin = maintenant();
    duree(d, COURSE, fin, wu, sizeof wu);
    duree(d, VERROU, fin, wl, sizeof wl);
    std::printf("%-6s  %-22s  %s\n", "wall", wu, wl);
    vider(d);
    dire_arret(d);
    dire(d, "Writers reaped as they ended: %d unlocked and %d locked, of %d each.", d->ecrivains_finis[COURSE],
         d->ecrivains_finis[VERROU], 4 * d->runs);
}

void resumer(demo *d)
{
    if (d->bloque_fin) {
        dire(d, "\nA lock is stuck; shmwatch says:");
        for (int i = 0; i < d->nb_bloque; i++) {
            ecrire_tel_quel(d, "  ");
            ecrire_tel_quel(d, d->bloque[i]);
            ecrire_tel_quel(d, "\n");
        }
        dire(d, "So the demonstration stops all its writers here; the counts below are where they stopped.");
    }
    if (d->arrete_tot)
        dire(d, "\nStopped early from the live view (q): the counts below are where the writers stopped.");
    dire(d, "\nWhat each zone holds (shmpeek, the check you would make) and what shmwatch saw:");
    for (int i = 0; i < 2 * d->runs; i++) {
        int k = i < d->runs ? d->unlocked[i] : d->locked[i - d->runs];
        dire(d, "%s", "");
        regarder(d, i, k);
        if (d->resumes[i].vu) {
            ecrire_tel_quel(d, "shmwatch: ");
            ecrire_tel_quel(d, d->resumes[i].texte);
            ecrire_tel_quel(d, "\n");
        }
        else
            dire(d, "shmwatch: no summary line for %d", k);
    }
    tableau(d);
}
