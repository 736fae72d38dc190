// The unlocked zones' rounds, read back from shmwatch's trace: how many
// increments their stores wiped and how many stale stores brought back,
// and one round that really happened to tell as an example, found where
// a replay of the trace shows it (its step).
#include "ipcdemo.h"

#include "trace.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// What the replay knows just before a row: each writer's last read and
// whether a watch saw it, the last store and whether its round was seen.
struct suivi {
    int lu[16];
    bool lu_vu[16];
    int dernier_auteur;
    bool dernier_vu;
    int dernier_lu, dernier_valeur; // that store's read and value
};

static constexpr int RANGS = 512; // rows of one zone kept; four writers make 80

// A row a watch saw or a followed writer made: a round that really happened.
static bool reel(const evenement_trace *e)
{
    return e->maniere != TRACE_DEDUIT;
}

// The textbook case: another writer read v - 1 and stored v, then this
// one, which had read v - 1 as well, stored v over it; every row of both
// rounds real.
static bool exemple_net(const suivi *s, const evenement_trace *e)
{
    return e->perdu == 1 && e->dessous == e->valeur && s->lu[e->ecrivain] == e->valeur - 1 &&
           s->dernier_auteur > 0 && s->dernier_auteur != e->ecrivain && s->dernier_vu &&
           s->dernier_valeur == e->valeur && s->dernier_lu == e->valeur - 1;
}

// The first real round that lost updates, unless a later one shows the
// textbook case.
static void noter_ecriture(vu_course *v, const suivi *s, const evenement_trace *e, int pas)
{
    if (e->perdu <= 0 || !reel(e) || !s->lu_vu[e->ecrivain] || (v->exemple && (v->net || !exemple_net(s, e))))
        return;
    v->exemple = true;
    v->net = exemple_net(s, e);
    v->cle = static_cast<int>(e->cle);
    v->auteur = e->ecrivain;
    v->lu = s->lu[e->ecrivain];
    v->valeur = e->valeur;
    v->dessous = e->dessous;
    v->perdu = e->perdu;
    v->autre = s->dernier_auteur;
    v->micro = e->micro;
    v->pas = pas;
}

// One unlocked zone of the trace: its wipes and returns counted over every
// row, and an example looked for in the order of its steps.
static void lire_zone(const demo *d, int cle, vu_course *v)
{
    int fd = openat(d->tmp_fd, TRACE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    evenement_trace rangs[RANGS];
    int n = 0;
    bool tous = true;
    char ligne[TRACE_LIGNE];
    while (std::fgets(ligne, sizeof ligne, f) != nullptr) {
        evenement_trace e = {};
        // Every row of the key is a step, whatever its kind.
        if (!trace_lire(ligne, &e) || e.cle != cle)
            continue;
        bool course = e.genre == TRACE_COURSE && e.type == TRACE_ECRITURE;
        if (course && e.perdu > 0) {
            v->ecrasements++;
            v->efface += e.perdu;
        } else if (course && e.perdu < 0) {
            v->retours++;
            v->rendu -= e.perdu;
        }
        if (n < RANGS)
            rangs[n++] = e;
        else
            tous = false;
    }
    std::fclose(f);
    if (!tous)
        return; // its steps would be miscounted
    trace_ordonner(rangs, n);
    suivi s = {};
    for (int i = 0; i < n; i++) {
        const evenement_trace *e = &rangs[i];
        if (e->ecrivain < 1 || e->ecrivain >= 16 || e->genre != TRACE_COURSE)
            continue;
        if (e->type == TRACE_LECTURE) {
            s.lu[e->ecrivain] = e->valeur;
            s.lu_vu[e->ecrivain] = reel(e);
            continue;
        }
        noter_ecriture(v, &s, e, i + 1);
        s.dernier_auteur = e->ecrivain;
        s.dernier_vu = reel(e) && s.lu_vu[e->ecrivain];
        s.dernier_lu = s.lu[e->ecrivain];
        s.dernier_valeur = e->valeur;
    }
}

vu_course lire_courses(const demo *d)
{
    vu_course v = {};
    for (int i = 0; i < d->runs; i++)
        lire_zone(d, d->unlocked[i], &v);
    return v;
}
