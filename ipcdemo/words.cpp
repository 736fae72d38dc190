// Its words: its own wrapped at word boundaries to the width, the
// programs' as they wrote them, and the commands it ran in the order it
// ran them, as a shell would take them back.
#include "ipcdemo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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
