// What a writer's store seen tells of its values: for one found after its
// read, what it read (rule 8 of regles.h); for any other, whether it read
// its own store back (rule 9). Only a store made while no other writer can
// have stored is taken as fact: the counter is then that store, whether it
// changed or not.
#include "compteur.h"
#include "veille.h"

#include <algorithm>

// Nobody else can have stored since s was last seen asleep: each other
// writer was last seen moving before that, and either cannot store now or
// was asleep at its last look and has not been scheduled since (as this
// look read: one looked at later in the same pass may have woken
// meanwhile). The counter is then s's own store, even one that changed
// nothing (it stored the value the counter held).
static bool seul_a_bouger(const zone_vue *z, const suivi *s, const regard *r)
{
    long long t = r->t;
    if (s->dort == 0)
        return false;
    for (int j = 0; j < z->nb_suivis; j++) {
        const suivi *o = &z->suivis[j];
        if (o == s || o->r == PARENT)
            continue;
        if (o->bouge >= s->dort)
            return false;
        if (tours_immobile(z, o, t))
            continue;
        if (!o->tient || o->etat != T_PAUSE || j >= r->nb_autres || r->autres[j] != o->passages)
            return false;
    }
    return true;
}

// The counter shows c as its latest store: its rows from depuis (trace
// microseconds) on move by the difference. Its reads that moved were not
// seen, nor its stores where the whole chain was a guess (tout).
static void decaler(zone_vue *z, suivi *s, std::int32_t c, long long depuis, bool tout)
{
    std::int32_t d = ecart(s->dernier, c);
    // Started after the watch, it cannot have read below the start: a
    // move that says so was made by another's store, not its own.
    if (d == 0 || !evenements_decaler(z, s->numero, depuis, d, tout))
        return;
    s->lu = suivant(s->lu, d);
    s->dernier = c;
}

// A writer found after it read: its first store seen alone tells what it
// read. Back in its pause, or the counter changed during the look, the
// counter is that store; its rows not yet written move with it, as
// inferred.
void tours_recaler(zone_vue *z, suivi *s, const regard *r)
{
    long long t = r->t;
    std::int32_t c = r->compteur;
    if (zone_verrouillee(z) || !s->douteux || (s->etat != T_PAUSE && c == z->dernier_regard))
        return;
    // Until it is seen alone, a short look, or one through which the
    // counter held still, is taken for now, once: another's store may have
    // landed beside its own. Started late, when its wakes cannot be
    // foreseen and so are seen through long looks, one through which every
    // other writer surely slept will do.
    bool seul = seul_a_bouger(z, s, r);
    if (!seul) {
        bool endormis = z->en_retard;
        for (int j = 0; j < z->nb_suivis && endormis; j++)
            endormis = &z->suivis[j] == s || tours_immobile(z, &z->suivis[j], t);
        if (s->provisoire || (t - s->sonde > PRECIS && c != s->vu_sonde && !endormis))
            return;
    }
    s->douteux = !seul;
    s->provisoire = !seul;
    decaler(z, s, c, 0, true); // its read was a guess: all its rows move
}

// Alone since it was last seen asleep, it read back its own store: a
// counter still at its store before the latest says that the latest round
// was none (a preemption taken for a pause of 0 s), and its rows go.
static bool oter_fantome(const veille *w, zone_vue *z, suivi *s, std::int32_t c)
{
    if (s->ecrits >= NB_TOURS || !evenements_oter_tour(z, s->numero, c, (s->dort - w->debut) / US))
        return false;
    s->ecrits--;
    s->dernier = c;
    s->lu = suivant(c, -1);
    return true;
}

// A writer whose read is known, seen storing alone: the counter is its
// store. When it is not the one foreseen, another's store landed between
// its last store and its read back, and it read that one: its rows since
// that read move by the difference.
void tours_verifier(veille *w, zone_vue *z, suivi *s, const regard *r, long long lecture)
{
    std::int32_t c = r->compteur;
    if (zone_verrouillee(z) || s->douteux || s->ecrits == 0 || (s->etat != T_PAUSE && c == z->dernier_regard)
        || !seul_a_bouger(z, s, r))
        return;
    if (s->dernier == c || oter_fantome(w, z, s, c))
        return;
    decaler(z, s, c, (std::max(lecture, w->debut) - w->debut) / US, false);
}
