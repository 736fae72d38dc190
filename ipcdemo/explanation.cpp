// The explanation, in the run's own words: what the unlocked zones hold
// and why, an overwrite the trace saw, what the locked zones hold, and
// what the lock cost in time.
#include "ipcdemo.h"

#include "trace.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

struct vu_course {
    int ecrasements; // stores that wiped at least one increment
    long long perdus;
    bool exemple;
    bool net; // the example is the textbook case
    int cle, auteur, lu, valeur, dessous, perdu, autre;
};

// The last read of each writer and the last store in each unlocked zone,
// to tell one overwrite as it happened.
struct suivi {
    int lu[16];
    int dernier_auteur, derniere_valeur;
};

static int indice_course(const demo *d, int cle)
{
    for (int i = 0; i < d->runs; i++) {
        if (d->unlocked[i] == cle)
            return i;
    }
    return -1;
}

// The textbook case: another writer stored v, then this one, which had
// read v - 1 as well, stored v over it.
static bool exemple_net(const suivi *s, const evenement_trace *e)
{
    return e->perdu == 1 && e->dessous == e->valeur && s->lu[e->ecrivain] == e->valeur - 1 &&
           s->dernier_auteur > 0 && s->dernier_auteur != e->ecrivain;
}

static void noter_ecriture(vu_course *v, const suivi *s, const evenement_trace *e)
{
    if (e->perdu <= 0)
        return;
    v->ecrasements++;
    v->perdus += e->perdu;
    // Only a round that was seen makes an example; the first one seen,
    // unless a later one shows the textbook case.
    if (e->ecrivain >= 16 || e->maniere != TRACE_VU || (v->exemple && (v->net || !exemple_net(s, e))))
        return;
    *v = {v->ecrasements, v->perdus, true, exemple_net(s, e), static_cast<int>(e->cle), e->ecrivain,
          s->lu[e->ecrivain], e->valeur, e->dessous, e->perdu, s->dernier_auteur};
}

static vu_course lire_trace(const demo *d)
{
    vu_course v = {};
    int fd = openat(d->tmp_fd, TRACE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        return v;
    }
    suivi s[MAX_RUNS] = {};
    char ligne[TRACE_LIGNE];
    while (std::fgets(ligne, sizeof ligne, f) != nullptr) {
        evenement_trace e = {};
        int i = trace_lire(ligne, &e) && e.genre == TRACE_COURSE ? indice_course(d, e.cle) : -1;
        if (i < 0 || e.ecrivain < 1)
            continue;
        if (e.type == TRACE_LECTURE) {
            if (e.ecrivain < 16)
                s[i].lu[e.ecrivain] = e.valeur;
            continue;
        }
        noter_ecriture(&v, &s[i], &e);
        s[i].dernier_auteur = e.ecrivain;
        s[i].derniere_valeur = e.valeur;
    }
    std::fclose(f);
    return v;
}

static void dire_ecrasement(demo *d, const vu_course *v)
{
    if (v->ecrasements == 0)
        return;
    dire(d, "shmwatch's trace saw %d store%s overwrite increments made since the writer's read (%lld "
            "increments wiped, some brought back by later stale stores).%s",
         v->ecrasements, v->ecrasements == 1 ? "" : "s", v->perdus,
         v->exemple ? " For instance:" : "");
    if (!v->exemple)
        return;
    if (v->net)
        dire(d, "zone %d: W%d read %d, W%d read %d, both stored %d: one update lost.", v->cle, v->autre,
             v->lu, v->auteur, v->lu, v->valeur);
    else
        dire(d, "zone %d: W%d read %d and stored %d over %d: %d update%s lost.", v->cle, v->auteur, v->lu,
             v->valeur, v->dessous, v->perdu, v->perdu == 1 ? "" : "s");
}

static void dire_course(demo *d)
{
    int lossy = 0;
    int exact = 0;
    int bas = INT_MAX;
    int haut = INT_MIN;
    for (int i = 0; i < d->runs; i++) {
        int v = d->valeurs[i];
        if (v == INT_MIN)
            continue;
        if (v < EXPECTED) {
            lossy++;
            bas = v < bas ? v : bas;
            haut = v > haut ? v : haut;
        } else if (v == EXPECTED) {
            exact++;
        }
    }
    if (lossy == d->runs && d->runs == 1)
        dire(d, "Without the lock the writers lost %d of their %d increments: the counter ended at %d.",
             EXPECTED - bas, EXPECTED, bas);
    else if (lossy == d->runs && bas == haut)
        dire(d, "Without the lock every run lost increments (each ended at %d of %d).", bas, EXPECTED);
    else if (lossy == d->runs)
        dire(d, "Without the lock every run lost increments (they ended between %d and %d of %d).", bas, haut,
             EXPECTED);
    else if (lossy > 0)
        dire(d, "Without the lock %d of %d runs lost increments (down to %d of %d).", lossy, d->runs, bas, EXPECTED);
    if (lossy > 0) {
        dire(d, "A writer reads the counter, pauses, and stores its copy plus one; another that read the same "
                "value during that pause stores the same number, and one update is lost.");
        if (bas <= 13)
            dire(d, "Why so near 10: the four writers draw the same pauses (bumprace seeds them from one clock "
                    "second), so they read, pause and store in step. Each writer's reads return its own stores, "
                    "so the last writer to store wins with its own ten.");
    }
    if (exact > 0)
        dire(d, "%s lost nothing this time: the writers' pauses did not put a read of one between the read and "
                "the store of another (they come from the clock's second).",
             d->runs == 1 ? "Without the lock the run" : "Some unlocked runs");
    vu_course v = lire_trace(d);
    dire_ecrasement(d, &v);
}

static void dire_verrou(demo *d)
{
    int bons = 0;
    char rates[MAX_RUNS * 12] = "";
    std::size_t l = 0;
    for (int i = 0; i < d->runs; i++) {
        if (d->valeurs[d->runs + i] == EXPECTED)
            bons++;
        else if (l < sizeof rates)
            l += static_cast<std::size_t>(
                std::snprintf(rates + l, sizeof rates - l, "%s%d", l > 0 ? " " : "", d->locked[i]));
    }
    if (d->bloque_fin)
        dire(d, "With the lock: a writer died holding the lock, and the writers behind it could only wait; "
                "the locked runs were stopped (%s did not reach 40).", rates);
    else if (bons == d->runs)
        dire(d, "%s: only one writer at a time stood between its read and its store, so every increment landed.",
             d->runs == 1 ? "With the lock all 40 landed" : "With the lock every run reached 40");
    else if (d->arrete_tot)
        dire(d, "With the lock the runs were stopped before their end (%s did not reach 40 yet).", rates);
    else
        dire(d, "With the lock: %s did not reach 40, so not every increment landed there; something outside "
                "this demonstration changed or removed the zone.", rates);
}

static void dire_cout(demo *d)
{
    // An end that fell while we were stopped is no figure to compare.
    if (d->fin[COURSE] == 0 || d->fin[VERROU] == 0 || fin_incertaine(d, COURSE) || fin_incertaine(d, VERROU))
        return;
    long long u = (d->fin[COURSE] - d->debut[COURSE] + 50000) / 100000;
    long long v = (d->fin[VERROU] - d->debut[VERROU] + 50000) / 100000;
    dire(d, "What the lock cost: %lld.%lld s with the lock against %lld.%lld s without. A writer takes its pause "
            "while it holds the lock, so under the lock the pauses of the four writers add up one after another "
            "(about four times one writer's); without it the four pause at the same time, and a run takes about "
            "as long as one writer's ten pauses.",
         v / 10, v % 10, u / 10, u % 10);
}

void expliquer(demo *d)
{
    dire(d, "%s", "");
    if ((d->bloque_fin || d->arrete_tot) && d->fin[COURSE] == 0)
        dire(d, "The unlocked runs were stopped before their end: their counts are no results.");
    else
        dire_course(d);
    dire_verrou(d);
    dire_cout(d);
}
