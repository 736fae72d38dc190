// What the looks at a writer make of it, each look a record the outer
// look (sonde.cpp) read. wchan tells a pause (holding a copy) from a wait
// for the lock and from running; schedstat's count of times scheduled
// rises once per wake, so that a round too short to be seen is still
// counted; and where wakes are ambiguous, the count of pauses in status
// says how many rounds there were. Rules 2 to 7 of regles.h (rule 1 is
// decouverte.cpp's).
#include "compteur.h"
#include "veille.h"

#include <algorithm>

// In a race, seen in a pause or just out of one: its count of pauses the
// look read, or -1. Each round has one, so in a pause its stores are that
// count plus a base, set once the trace holds all its rounds so far; out
// of it, one more.
long long tours_pauses(const zone_vue *z, const suivi *s, const regard *r)
{
    if (zone_verrouillee(z) || (s->etat != T_PAUSE && s->etat != T_ACTIF))
        return -1;
    return r->pauses;
}

void tours_caler(const zone_vue *z, suivi *s, const regard *r, long long v)
{
    if (s->pauses_connues || !s->tient)
        return;
    v = v >= 0 ? v : tours_pauses(z, s, r);
    if (v >= 0) {
        s->pauses_connues = true;
        s->pauses_base = s->ecrits - v;
    }
}

// The stores it made that the trace does not hold yet; -1 when not known.
static long long dus(const suivi *s, long long v)
{
    if (v < 0 || !s->pauses_connues)
        return -1;
    return std::clamp(v + s->pauses_base - s->ecrits, 0LL, static_cast<long long>(NB_TOURS - s->ecrits));
}

// The time a store made between two looks most likely had: the predicted
// end of its pause, within the window.
static long long estimer(const suivi *s, long long t)
{
    long long duree = t - s->endormi > PAUSE / 2 ? PAUSE : PAUSE_NULLE;
    return std::clamp(s->endormi + duree, s->sonde + 1, t);
}

// Rules 2 and 3: a writer that held a copy and was scheduled since
// stored. Several wakes in a race, back in a pause, are as many rounds of
// no pause.
static void reveille(veille *w, zone_vue *z, suivi *s, const regard *r, long long reveils)
{
    long long t = r->t;
    std::int32_t c = r->compteur;
    // One wake is one round. More may be rounds of no pause, or wakes
    // that were none (a preemption, a stop and a continue): its pauses
    // tell, back in one with no pause begun since its read.
    long long v = reveils > 1 ? tours_pauses(z, s, r) : -1;
    long long d = dus(s, v);
    // Out of its pause, it stores in a moment: that store counts too.
    if (d >= 0 && s->etat == T_ACTIF)
        d = std::min(d + 1, static_cast<long long>(NB_TOURS - s->ecrits));
    if (d == 0)
        return;
    if (d > 0)
        reveils = d;
    else if (s->arrete)
        reveils = 1; // a stop's wakes are among them, and nothing tells them apart
    s->arrete = false;
    long long lecture = s->endormi;
    long long ts = s->eveil;
    if (ts == 0) {
        ts = estimer(s, t);
        s->flou = t - s->sonde;
    }
    s->eveil = 0;
    tours_stocker(w, z, s, ts, TRACE_VU);
    // Its wake from a pause of a second dates what it did before it was
    // found: the looks did not see it.
    if (s->a_dater && ts - s->endormi > PAUSE / 2)
        tours_dater(w, z, s, ts);
    s->a_dater = false;
    // Under the lock, back in its pause it holds the counter; increments
    // since its store are rounds the look missed, its own or another's:
    // the gap they leave is filled when the burst is written.
    if (zone_verrouillee(z))
        reveils = 1;
    bool compte = s->etat == T_PAUSE || d > 0;
    for (long long k = 1; compte && k < reveils && s->ecrits < NB_TOURS; k++) {
        tours_lire(w, z, s, ts + US, s->dernier, TRACE_VU);
        ts = std::min(t, ts + PAUSE_NULLE);
        tours_stocker(w, z, s, ts, TRACE_VU);
    }
    tours_recaler(z, s, r);
    tours_verifier(w, z, s, r, lecture);
    // Its next read comes after its store, however late the look: under
    // the lock, once the lock came back to it, between the two looks.
    long long apres = std::min(t, ts + US);
    if (s->etat == T_PAUSE && s->ecrits < NB_TOURS)
        tours_lire(w, z, s, !zone_verrouillee(z) ? apres : std::max(apres, (s->sonde + t) / 2), tours_valeur_lue(z, s, c), TRACE_VU);
    tours_caler(z, s, r, v);
}

// Rule 5: stored, then seen running; now in a pause: it read. Woken
// since, it may have made rounds of no pause the looks missed: its pauses
// tell.
static void rendormi(veille *w, zone_vue *z, suivi *s, const regard *r, bool reveille)
{
    long long t = r->t;
    std::int32_t c = r->compteur;
    long long v = reveille ? tours_pauses(z, s, r) : -1;
    long long lecture = s->endormi;
    long long ti = (s->sonde + t) / 2;
    for (long long k = dus(s, v); k > 0 && s->ecrits < NB_TOURS; k--) {
        tours_lire(w, z, s, ti, tours_valeur_lue(z, s, c), TRACE_DEDUIT);
        tours_stocker(w, z, s, ti + US, TRACE_DEDUIT);
        ti = std::min(t, ti + PAUSE_NULLE);
    }
    tours_recaler(z, s, r);
    tours_verifier(w, z, s, r, lecture);
    if (s->ecrits < NB_TOURS)
        tours_lire(w, z, s, ti, tours_valeur_lue(z, s, c), TRACE_VU);
    s->flou = t - s->sonde;
    tours_caler(z, s, r, v);
}

// Just woken from a pause: its store lands in a moment; the next look,
// which counts this wake again, tells.
static void eveiller(suivi *s, long long t, long long avant)
{
    s->eveil = estimer(s, t);
    s->flou = t - s->sonde;
    s->passages = avant;
}

// Rule 4: in a pause of a second that cannot have ended yet, woken: stopped and
// continued (or another signal), not a round. The pause goes on where it
// was; its count of pauses, which the stop moved, is taken again.
static bool interrompu(const zone_vue *z, suivi *s, const regard *r)
{
    if (r->passages <= s->passages || !r->reprise || !tours_immobile(z, s, r->t) || r->etat == T_ACTIF)
        return false;
    s->passages = r->passages;
    s->bouge = r->t;
    s->arrete = true;
    s->pauses_connues = false;
    if (r->etat == T_PAUSE)
        tours_caler(z, s, r, -1);
    return true;
}

void tours_prendre(veille *w, zone_vue *z, suivi *s, const regard *r)
{
    long long t = r->t;
    long long n = r->passages;
    etat_tour e = r->etat;
    std::int32_t c = r->compteur;
    if (e != T_PARTI && interrompu(z, s, r)) {
        s->sonde = t;
        s->vu_sonde = c;
        z->dernier_regard = c;
        return;
    }
    s->etat = e;
    if (e == T_PARTI) {
        s->bouge = t;
        // Rule 6: its last store is the last thing it does: gone with a
        // copy held after nine, it made it; sooner, it was killed before
        // its store.
        if (s->tient && s->ecrits == NB_TOURS - 1)
            tours_stocker(w, z, s, s->eveil != 0 ? s->eveil : estimer(s, t), TRACE_VU);
        return;
    }
    long long avant = s->passages;
    // Stopped when first seen: what it holds shows once it is continued.
    if (avant < 0 && e == T_AILLEURS && r->reprise)
        return;
    s->passages = n;
    if (avant < 0) {
        s->sonde = t;
        tours_decouvrir(w, z, s, r);
    } else if (s->tient && n > avant && e == T_ACTIF && s->eveil == 0) {
        eveiller(s, t, avant);
    } else if (s->tient && n > avant) {
        reveille(w, z, s, r, n - avant);
    } else if (!s->tient && e == T_PAUSE) {
        rendormi(w, z, s, r, n > avant);
    } else if (!s->tient && s->ecrits > 0 && n > avant && e == T_ACTIF && !zone_verrouillee(z)) {
        // Rule 7: seen after its store, now woken again: in between it
        // read its store back and made a pause of 0 s.
        tours_lire(w, z, s, std::min(t, s->sonde + US), tours_valeur_lue(z, s, c), TRACE_VU);
        eveiller(s, t, avant);
    } else if (!s->tient && n > avant) {
        s->manques += static_cast<int>(n - avant);
    }
    s->actif = e != T_ACTIF ? 0 : s->actif != 0 ? s->actif : t;
    if (avant < 0 || n > avant || e == T_ACTIF)
        s->bouge = t;
    if (s->tient && e == T_PAUSE)
        s->dort = t;
    s->sonde = t;
    s->vu_sonde = c;
    z->dernier_regard = c;
}
