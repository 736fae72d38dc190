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

long long maintenant(const veille *w)
{
    return (horloge() - w->debut) / US;
}

// The seconds since the start, and a blank: every line but the summary
// begins so, in the trace's own format of the time.
int horodater(const veille *w, char *ligne, std::size_t taille)
{
    int n = trace_secondes(maintenant(w), ligne, taille);
    return n + std::snprintf(ligne + n, taille - static_cast<std::size_t>(n), " ");
}

static void ecrire_ligne(const char *ligne)
{
    std::puts(ligne);
    sortie_verifiee("cannot write standard output");
}

// The oldest line held. One told after a later one was written (its burst
// was held longer than a line may wait) takes that later time, so that
// the seconds never go back, and says its own.
static void sortir(veille *w)
{
    const ligne_retenue *r = &w->retenues[0];
    char quand[32];
    char propre[48] = "";
    long long micro = r->micro > w->dit ? r->micro : w->dit;
    trace_secondes(micro, quand, sizeof quand);
    if (r->micro < w->dit) {
        char vrai[32];
        trace_secondes(r->micro, vrai, sizeof vrai);
        std::snprintf(propre, sizeof propre, " (at %s)", vrai);
    }
    char ligne[2 * LIGNE];
    std::snprintf(ligne, sizeof ligne, "%s %s%s", quand, r->texte, propre);
    w->dit = micro;
    w->nb_retenues--;
    for (int i = 0; i < w->nb_retenues; i++)
        w->retenues[i] = w->retenues[i + 1];
    ecrire_ligne(ligne);
}

// The lines held that may go: with tout all of them; else those past the
// next looks once no burst is open, and any held for long enough.
void liberer(veille *w, bool tout)
{
    bool ouverte = false;
    for (int i = 0; i < w->nb && !tout; i++)
        ouverte = ouverte || w->zones[i].nb_tampon > 0;
    long long t = maintenant(w);
    long long attente = ouverte ? RETENUE : RASSIS;
    while (w->nb_retenues > 0 && (tout || t - w->retenues[0].micro >= attente / US))
        sortir(w);
}

// One event at micro: a line of the timeline off a terminal, in time
// order, a line of the journal on it. Plain changes of state are not
// journalled: the table shows them.
void publier(veille *w, long long micro, const char *texte, bool journal)
{
    if (w->ecran) {
        if (!journal)
            return;
        char *ligne = w->journal[w->nb_journal % JOURNAL];
        int n = trace_secondes(micro, ligne, LIGNE);
        std::snprintf(ligne + n, LIGNE - static_cast<std::size_t>(n), " %s", texte);
        w->nb_journal++;
        w->a_dessiner = true;
        return;
    }
    if (w->nb_retenues == RETENUES)
        sortir(w);
    int i = w->nb_retenues++;
    for (; i > 0 && w->retenues[i - 1].micro > micro; i--)
        w->retenues[i] = w->retenues[i - 1];
    w->retenues[i].micro = micro;
    std::snprintf(w->retenues[i].texte, sizeof w->retenues[i].texte, "%s", texte);
    liberer(w, false);
}

// A notice, stamped already: off a terminal, at once, after what is
// held; on it the notice has its own place at the foot of the screen.
void avertir(veille *w, const char *ligne)
{
    if (w->ecran)
        return;
    liberer(w, true);
    w->dit = maintenant(w);
    ecrire_ligne(ligne);
}

// Variadic in the C way so that the compiler checks each format.
void dire(veille *w, bool journal, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    char texte[LIGNE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(texte, sizeof texte, format, ap);
    va_end(ap);
    publier(w, maintenant(w), texte, journal);
}
