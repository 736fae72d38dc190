// The clock and the lines: the timeline off a terminal, the journal of
// events on it.
#include "veille.h"

#include <cstdarg>
#include <cstdio>

long long horloge()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * SECONDE + ts.tv_nsec;
}

// The seconds since the start, and a blank: every line but the summary
// begins so, in the trace's own format of the time.
int horodater(const veille *w, char *ligne, std::size_t taille)
{
    int n = trace_secondes((horloge() - w->debut) / US, ligne, taille);
    return n + std::snprintf(ligne + n, taille - static_cast<std::size_t>(n), " ");
}

// One event: a line of the timeline off a terminal, a line of the journal
// on it. Plain changes of state are not journalled: the table shows them.
void publier(veille *w, const char *ligne, bool journal, bool alerte)
{
    if (!w->ecran) {
        std::puts(ligne);
        sortie_verifiee("cannot write standard output");
        return;
    }
    // A notice has its own place at the foot of the screen.
    if (!journal || alerte)
        return;
    int i = w->nb_journal % JOURNAL;
    std::snprintf(w->journal[i], sizeof w->journal[i], "%s", ligne);
    w->journal_alerte[i] = alerte;
    w->nb_journal++;
    w->a_dessiner = true;
}

// Variadic in the C way so that the compiler checks each format.
void dire(veille *w, bool journal, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    char ligne[LIGNE];
    int n = horodater(w, ligne, sizeof ligne);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(ligne + n, sizeof ligne - static_cast<std::size_t>(n), format, ap);
    va_end(ap);
    publier(w, ligne, journal, false);
}
