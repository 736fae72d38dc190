// The writers' rounds as rows of the trace: its number, its reads and its
// stores. What the looks at it make of them
// is regards.cpp's; how often they are made, rythme.cpp's.
#include "compteur.h"
#include "veille.h"

#include <algorithm>
#include <cstdio>

static void noter(veille *w, zone_vue *z, const suivi *s, trace_type type, long long t,
                  std::int32_t valeur, trace_maniere m)
{
    t = std::max(t, w->debut); // nothing is dated before the watch began
    evenement_trace e = {(t - w->debut) / US, z->cle, !zone_verrouillee(z) ? TRACE_COURSE : TRACE_VERROU,
                         s->numero, s->pid, type, valeur, 0, 0, m};
    evenements_ajouter(w, z, &e, 1);
}

// W1, W2, ... in the order the writers started, once each has shown
// itself a writer by a pause or a wait for the lock (the program that
// forks them does neither), and s at once.
void tours_numeroter(zone_vue *z, const suivi *s)
{
    for (;;) {
        suivi *premier = nullptr;
        for (int j = 0; j < z->nb_suivis; j++) {
            suivi *c = &z->suivis[j];
            bool ecrivain = c == s || c->etat == T_PAUSE || c->etat == T_VERROU;
            if (c->numero != 0 || c->r == PARENT || !ecrivain)
                continue;
            if (premier == nullptr || c->debut < premier->debut
                || (c->debut == premier->debut && c->pid < premier->pid))
                premier = c;
        }
        if (premier == nullptr)
            return;
        premier->numero = ++z->numeros;
    }
}

static void numeroter(zone_vue *z, const suivi *s)
{
    if (s->numero == 0)
        tours_numeroter(z, s);
}

void tours_lire(veille *w, zone_vue *z, suivi *s, long long t, std::int32_t valeur, trace_maniere m)
{
    numeroter(z, s);
    s->lu = valeur;
    s->tient = true;
    s->arrete = false;
    s->endormi = t;
    s->avant_veille = false;
    noter(w, z, s, TRACE_LECTURE, t, valeur, m);
}

void tours_stocker(veille *w, zone_vue *z, suivi *s, long long t, trace_maniere m)
{
    numeroter(z, s);
    s->dernier = suivant(s->lu);
    s->ecrits++;
    s->tient = false;
    noter(w, z, s, TRACE_ECRITURE, t, s->dernier, m);
    z->retenir = z->retenir || s->ecrits == NB_TOURS;
}

// Rule 10: a writer found after rounds of no pause, the last of them
// followed by a pause of a second: its wake, at ts, tells when that pause
// began, and its rounds are put back from there, each a round of no pause
// before the next. Its read before the pause is its last row before ts.
void tours_dater(veille *w, zone_vue *z, const suivi *s, long long ts)
{
    evenements_dater(z, s->numero, (ts - PAUSE / 2 - w->debut) / US, (ts - PAUSE - w->debut) / US, TOUR_NUL / US);
}

// A round's own read: in a race the writer reads back its own store, a few
// instructions after it; under the lock, or for its first, the counter.
std::int32_t tours_valeur_lue(const zone_vue *z, const suivi *s, std::int32_t compteur)
{
    return !zone_verrouillee(z) && s->ecrits > 0 ? s->dernier : compteur;
}

