// The trace file: whole rows, after a header.
#include "veille.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// One whole row or none: a row the disk takes only in part is cut back,
// so that the file always ends with a whole row, and the watch ends.
static void ecrire_ligne(veille *w, const char *texte, std::size_t n)
{
    std::size_t reste = n;
    while (reste > 0 && w->trace_erreur == 0) {
        ssize_t k = write(w->fd_trace, texte + (n - reste), reste);
        if (k == -1 && errno == EINTR)
            continue;
        if (k <= 0) {
            w->trace_erreur = k == 0 ? ENOSPC : errno;
            break;
        }
        reste -= static_cast<std::size_t>(k);
    }
    if (w->trace_erreur == 0) {
        w->trace_taille += static_cast<off_t>(n);
        return;
    }
    if (ftruncate(w->fd_trace, w->trace_taille) == 0)
        lseek(w->fd_trace, w->trace_taille, SEEK_SET);
}

void trace_entete(veille *w)
{
    char ligne[sizeof TRACE_ENTETE + 1];
    int n = std::snprintf(ligne, sizeof ligne, "%s\n", TRACE_ENTETE);
    ecrire_ligne(w, ligne, static_cast<std::size_t>(n));
}

void trace_ligne(veille *w, const evenement_trace *e)
{
    if (w->fd_trace < 0 || w->trace_erreur != 0)
        return;
    char ligne[TRACE_LIGNE];
    int n = trace_formater(e, ligne, sizeof ligne);
    if (n > 0)
        ecrire_ligne(w, ligne, static_cast<std::size_t>(n));
}
