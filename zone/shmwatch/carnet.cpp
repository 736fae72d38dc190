// The looks' notebook: with SHMWATCH_LOOKS=FILE in its environment, each
// record the observer's rules take in (a census of a zone's writers, a look
// at one, a burst settled) is written to FILE as a line, in the order they
// come, so that a run's observations can be fed again to the rules without
// a writer (the tests' recorded fixtures). A bench hook, not in --help:
// FILE must not exist, and is made for this user alone. Its lines, times in
// nanoseconds since DEBUT, the watch's start on the monotonic clock:
//   C T KEY DEBUT DEPART EN_RETARD VERROUILLEE CHANGE N {PID START APPARU ROLE OPEN}...
//   L T KEY PID COUNTER PASSAGES ETAT REPRISE PAUSES VERROUILLEE CHANGE N {AUTRE}...
//   R|F|V T KEY COUNTER   (a burst settled; at the zone's end; flushed)
#include "veille.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

void carnet_ouvrir(veille *w)
{
    const char *fichier = std::getenv("SHMWATCH_LOOKS");
    w->fd_carnet = fichier == nullptr || fichier[0] == '\0'
                       ? -1
                       : open(fichier, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A line that does not fit, or a failed write, loses the notebook, not
// the watch.
__attribute__((format(printf, 2, 3))) static void noter(veille *w, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    char ligne[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(ligne, sizeof ligne, format, args);
    va_end(args);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof ligne
        || write(w->fd_carnet, ligne, static_cast<std::size_t>(n)) != n) {
        close(w->fd_carnet);
        w->fd_carnet = -1;
    }
}

void carnet_recensement(veille *w, const zone_vue *z, long long t)
{
    if (w->fd_carnet < 0)
        return;
    // At most MAX_SUIVIS entries of at most 5 numbers each.
    char ligne[MAX_SUIVIS * 56] = "";
    int n = 0;
    for (int j = 0; j < z->nb_suivis && n >= 0 && static_cast<std::size_t>(n) < sizeof ligne; j++) {
        const suivi *s = &z->suivis[j];
        n += std::snprintf(ligne + n, sizeof ligne - static_cast<std::size_t>(n), " %d %llu %lld %d %d", s->pid,
                           s->debut, s->apparu - w->debut, static_cast<int>(s->r), s->fd_stat >= 0 ? 1 : 0);
    }
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof ligne) {
        close(w->fd_carnet); // cut short, the line would lie
        w->fd_carnet = -1;
        return;
    }
    noter(w, "C %lld %d %lld %d %d %d %lld %d%s\n", t - w->debut, z->cle, w->debut, z->depart,
          z->en_retard ? 1 : 0, zone_verrouillee(z) ? 1 : 0, z->change - w->debut, z->nb_suivis, ligne);
}

void carnet_regard(veille *w, const zone_vue *z, const suivi *s, const regard *r)
{
    if (w->fd_carnet < 0)
        return;
    char autres[1536] = "";
    int n = 0;
    for (int j = 0; j < r->nb_autres && n >= 0 && static_cast<std::size_t>(n) < sizeof autres; j++)
        n += std::snprintf(autres + n, sizeof autres - static_cast<std::size_t>(n), " %lld", r->autres[j]);
    noter(w, "L %lld %d %d %d %lld %d %d %lld %d %lld %d%s\n", r->t - w->debut, z->cle, s->pid, r->compteur,
          r->passages, static_cast<int>(r->etat), r->reprise ? 1 : 0, r->pauses, zone_verrouillee(z) ? 1 : 0,
          z->change - w->debut, r->nb_autres, autres);
}

void carnet_reglage(veille *w, const zone_vue *z, char quoi, std::int32_t c, long long t)
{
    if (w->fd_carnet >= 0)
        noter(w, "%c %lld %d %d\n", quoi, t - w->debut, z->cle, c);
}
