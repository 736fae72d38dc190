// Reading traces back: each row through the trace format's own reader, a
// zone per key and file, and every fault named by file and line.
#include "shmplot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// One line without its line feed: 1, 0 at the end of the file, -1 for a
// line too long for any row or one holding a NUL byte.
static int lire_ligne(std::FILE *f, char *tampon, std::size_t taille)
{
    std::size_t n = 0;
    bool mauvaise = false;
    int c = std::getc(f);
    // Only an end met before any character gives 0: a last line without a line feed is still
    // returned, and an empty line gives 1.
    if (c == EOF)
        return 0;
    // A bad line is still read to its end, so the next call starts on a fresh one. One byte is
    // kept for the closing NUL; a NUL in the data is refused because the string functions used on
    // the line would stop there.
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        if (c == '\0' || n + 1 >= taille)
            mauvaise = true;
        else
            tampon[n++] = static_cast<char>(c);
    }
    tampon[n] = '\0';
    return mauvaise ? -1 : 1;
}

static zone_trace *zone_de(traces *t, const char *fichier, long numero, const evenement_trace *e)
{
    for (int i = 0; i < t->nb_zones; i++) {
        zone_trace *z = &t->zones[i];
        if (z->fichier == fichier && z->cle == e->cle) {
            // The set under K + 1 may be seen only after the first rows:
            // a zone with a lock at any time is a locked zone.
            if (e->genre == TRACE_VERROU)
                z->genre = TRACE_VERROU;
            return z;
        }
    }
    if (t->nb_zones == MAX_ZONES)
        echec("%s:%ld: more than %d zones: a picture holds at most %d", fichier, numero, MAX_ZONES,
              MAX_ZONES);
    zone_trace *z = &t->zones[t->nb_zones++];
    *z = {};
    z->fichier = fichier;
    z->rang = t->nb_fichiers;
    z->cle = e->cle;
    z->genre = e->genre;
    return z;
}

static void ajouter(traces *t, const char *fichier, long numero, const evenement_trace *e)
{
    if (t->nb == MAX_LIGNES)
        echec("%s:%ld: more than %d rows in all: a picture holds at most %d", fichier, numero,
              MAX_LIGNES, MAX_LIGNES);
    zone_trace *z = zone_de(t, fichier, numero, e);
    if (e->ecrivain > MAX_ECRIVAINS)
        echec("%s:%ld: writer %d: a zone is drawn with at most %d writers", fichier, numero,
              e->ecrivain, MAX_ECRIVAINS);
    // Writer numbers start at 1. A pid of 0 marks a writer not seen yet; after that, its number
    // must keep the same pid throughout the zone.
    pid_t *pid = &z->pids[e->ecrivain - 1];
    if (*pid != 0 && *pid != e->pid)
        echec("%s:%ld: writer %d of key %d is pid %d above, pid %d here", fichier, numero,
              e->ecrivain, static_cast<int>(e->cle), static_cast<int>(*pid), static_cast<int>(e->pid));
    *pid = e->pid;
    // The highest number, not a count: writers 1 and 3 alone give 3.
    z->ecrivains = std::max(z->ecrivains, e->ecrivain);
    ligne_trace *l = &t->lignes[t->nb++];
    l->e = *e;
    l->zone = static_cast<int>(z - t->zones);
    l->ordre = static_cast<int>(numero);
}

void lire_trace(const char *fichier, traces *t)
{
    std::FILE *f = std::fopen(fichier, "r");
    if (f == nullptr)
        echec("cannot read %s: %s", fichier, std::strerror(errno));
    t->nb_fichiers++;
    char ligne[TRACE_LIGNE];
    long numero = 0;
    int lue;
    while ((lue = lire_ligne(f, ligne, sizeof ligne)) != 0) {
        numero++;
        std::size_t n = std::strlen(ligne);
        // Traces with CRLF line ends are accepted, header included.
        if (lue > 0 && n > 0 && ligne[n - 1] == '\r')
            ligne[n - 1] = '\0';
        if (numero == 1) {
            if (lue < 0 || std::strcmp(ligne, TRACE_ENTETE) != 0)
                echec("%s:1: not a trace: the first line must be \"%s\"", fichier, TRACE_ENTETE);
            continue;
        }
        evenement_trace e{};
        if (lue < 0 || !trace_lire(ligne, &e))
            echec("%s:%ld: malformed row", fichier, numero);
        ajouter(t, fichier, numero, &e);
    }
    // lire_ligne returns 0 for a read error as well as for the end, so this comes before the tests
    // for an empty trace.
    if (std::ferror(f) != 0)
        echec("cannot read %s: %s", fichier, std::strerror(errno));
    std::fclose(f);
    if (numero == 0)
        echec("%s:1: empty trace: not even the header", fichier);
    // With this, each file read gives at least one row and so one zone, which the layout and
    // chiffrer rely on.
    if (numero == 1)
        echec("%s:2: empty trace: no row after the header", fichier);
}

// START is what the first store overwrote: what the counter held before
// any store, as the watcher read it. The first read says the same when it
// was seen, but a read rebuilt after the fact may not; without a store,
// the first read.
static void chiffrer(traces *t, zone_trace *z)
{
    bool lecture = false;
    for (int i = z->premiere; i < z->premiere + z->nb; i++) {
        const evenement_trace *e = &t->lignes[i].e;
        if (e->type == TRACE_LECTURE && !lecture && z->ecritures == 0) {
            lecture = true;
            z->depart = e->valeur;
        } else if (e->type == TRACE_ECRITURE) {
            if (z->ecritures == 0)
                z->depart = e->dessous;
            z->ecritures++;
            z->perdus += e->perdu;
        }
    }
    z->t0 = t->lignes[z->premiere].e.micro;
    z->t1 = t->lignes[z->premiere + z->nb - 1].e.micro;
}

void ranger_traces(traces *t)
{
    int place[MAX_ZONES]; // a zone's index once sorted, by its index as read
    for (int i = 0; i < t->nb_zones; i++)
        place[i] = i;
    auto avant = [t](int a, int b) {
        const zone_trace *za = &t->zones[a];
        const zone_trace *zb = &t->zones[b];
        return za->rang != zb->rang ? za->rang < zb->rang : za->cle < zb->cle;
    };
    std::sort(place, place + t->nb_zones, avant);
    zone_trace rangees[MAX_ZONES];
    int nouveau[MAX_ZONES];
    for (int i = 0; i < t->nb_zones; i++) {
        rangees[i] = t->zones[place[i]];
        nouveau[place[i]] = i;
    }
    for (int i = 0; i < t->nb_zones; i++)
        t->zones[i] = rangees[i];
    for (int i = 0; i < t->nb; i++)
        t->lignes[i].zone = nouveau[t->lignes[i].zone];
    std::sort(t->lignes, t->lignes + t->nb, [](const ligne_trace &a, const ligne_trace &b) {
        return a.zone != b.zone ? a.zone < b.zone : trace_avant(&a.e, a.ordre, &b.e, b.ordre);
    });
    for (int i = 0; i < t->nb; i++) {
        zone_trace *z = &t->zones[t->lignes[i].zone];
        if (z->nb++ == 0)
            z->premiere = i;
    }
    for (int i = 0; i < t->nb_zones; i++)
        chiffrer(t, &t->zones[i]);
}

void resume_zone(const zone_trace *z, char *tampon, std::size_t taille)
{
    long long attendu = static_cast<long long>(TOURS_PAR_ECRIVAIN) * z->ecrivains;
    long long gain = z->ecritures - z->perdus;
    // The sum is made unsigned so that it wraps as the counter does: from 2147483647, a gain of 1
    // ends at -2147483648. With START 0, two writers, 18 stores and 5 lost, the line reads 0 ->
    // 13, +13 of 20 expected, 2 not done.
    auto fin = static_cast<std::int32_t>(static_cast<std::uint32_t>(z->depart) +
                                         static_cast<std::uint32_t>(gain));
    int n = std::snprintf(tampon, taille, "%d: %d -> %d, %+lld of %lld expected (%lld lost",
                          static_cast<int>(z->cle), z->depart, fin, gain, attendu, z->perdus);
    if (n < 0 || static_cast<std::size_t>(n) >= taille)
        return;
    if (z->ecritures < attendu)
        std::snprintf(tampon + n, taille - static_cast<std::size_t>(n), ", %lld not done)",
                      attendu - z->ecritures);
    else
        std::snprintf(tampon + n, taille - static_cast<std::size_t>(n), ")");
}
