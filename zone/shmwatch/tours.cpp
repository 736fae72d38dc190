// The writers' rounds as rows of the trace: each writer's /proc files,
// its number, its reads and its stores. What the looks at it make of them
// is regards.cpp's; how often they are made, rythme.cpp's.
#include "compteur.h"
#include "veille.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

void tours_fermer(suivi *s)
{
    if (s->fd_stat >= 0)
        close(s->fd_stat);
    if (s->fd_wchan >= 0)
        close(s->fd_wchan);
    if (s->fd_status >= 0)
        close(s->fd_status);
    s->fd_stat = -1;
    s->fd_wchan = -1;
    s->fd_status = -1;
}

static int ouvrir_proc(pid_t pid, const char *fichier)
{
    char chemin[64];
    std::snprintf(chemin, sizeof chemin, "/proc/%d/%s", pid, fichier);
    return open(chemin, O_RDONLY | O_CLOEXEC);
}

void tours_ajouter(suivi *s)
{
    s->fd_stat = ouvrir_proc(s->pid, "schedstat");
    s->fd_wchan = ouvrir_proc(s->pid, "wchan");
    s->fd_status = ouvrir_proc(s->pid, "status");
    s->pauses_connues = false;
    s->illisible = s->fd_stat < 0 || s->fd_wchan < 0;
    if (s->illisible)
        tours_fermer(s);
    s->passages = -1;
    s->etat = T_INCONNU;
}


static void noter(veille *w, zone_vue *z, const suivi *s, trace_type type, long long t,
                  std::int32_t valeur, trace_maniere m)
{
    t = std::max(t, w->debut); // nothing is dated before the watch began
    evenement_trace e = {(t - w->debut) / US, z->cle, !zone_verrouillee(z) ? TRACE_COURSE : TRACE_VERROU,
                         s->numero, s->pid, type, valeur, 0, 0, m};
    trace_retenir(w, z, &e, 1);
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
    if (s->ecrits == NB_TOURS) {
        tours_fermer(s); // it ends now
        z->retenir = true;
    }
}

// A writer found after rounds of no pause, the last of them followed by a
// pause of a second: its wake, at ts, tells when that pause began, and its
// rounds are put back from there, each a round of no pause before the
// next. Its read before the pause is its last row before ts.
void tours_dater(veille *w, zone_vue *z, const suivi *s, long long ts)
{
    int lignes[TAMPON];
    int n = 0;
    for (int i = 0; i < z->nb_tampon; i++) {
        const evenement_trace *e = &z->tampon[i];
        if (e->ecrivain == s->numero && e->micro < (ts - PAUSE / 2 - w->debut) / US)
            lignes[n++] = i;
    }
    long long fin = (ts - PAUSE - w->debut) / US;
    if (n == 0 || fin - (n / 2) * (TOUR_NUL / US) < 0)
        return;
    for (int k = n - 1; k >= 0; k--) {
        int avant_fin = n - 1 - k; // rows between this one and the read
        long long tours = avant_fin / 2;
        z->tampon[lignes[k]].micro = fin - tours * (TOUR_NUL / US) - (avant_fin % 2 == 1 ? 1 : 0);
    }
}

// A round's own read: in a race the writer reads back its own store, a few
// instructions after it; under the lock, or for its first, the counter.
std::int32_t tours_valeur_lue(const zone_vue *z, const suivi *s, std::int32_t compteur)
{
    return !zone_verrouillee(z) && s->ecrits > 0 ? s->dernier : compteur;
}

