// Wall times, as they happened: each kind's from its writers' start to
// the look that saw them all gone, a range when that look came late (we
// were stopped, or our output was not read), and a line that says so.
#include "ipcdemo.h"
#include "processus.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// The kind a writer's program makes, or -1 for none.
int genre_de(const char *nom)
{
    return std::strcmp(nom, "bumprace") == 0 ? COURSE : std::strcmp(nom, "bumplock") == 0 ? VERROU : -1;
}

// Writers of each kind ended by this look: those reaped, and those ended
// and not yet ours to reap, for the follower learns of an end first and
// hands the writer on only once it has dealt with it, which may come
// after a stop of ours is over.
static void finis_vus(const demo *d, int finis[2])
{
    finis[COURSE] = d->ecrivains_finis[COURSE];
    finis[VERROU] = d->ecrivains_finis[VERROU];
    pid_t enfants[64];
    int n = d->commande.pgid > 0 ? proc_enfants(getpid(), enfants, 64) : 0;
    for (int i = 0; i < n; i++) {
        processus p = {};
        int k = proc_processus(enfants[i], &p) && p.etat == 'Z' ? genre_de(p.nom) : -1;
        if (k >= 0 && getpgid(enfants[i]) == d->commande.pgid)
            finis[k]++;
    }
}

// A kind all of whose writers have ended, or whose group is empty, ended
// between the look before (avant) and this one.
void noter_fins(demo *d, long long avant)
{
    int finis[2];
    finis_vus(d, finis);
    for (int k = 0; k < 2; k++) {
        if (d->fin[k] == 0 && !d->coupe[k] && d->debut[k] != 0 &&
            (d->commande.vide || finis[k] >= 4 * d->runs)) {
            d->fin[k] = d->vu_groupes;
            d->fin_tot[k] = avant > d->debut[k] ? avant : d->debut[k];
        }
    }
}

// A kind whose end came while we could not look (stopped, or our output
// not read, as by a pager that waits): seen running before, seen ended
// after, its end is known only to lie between.
bool fin_incertaine(const demo *d, int genre)
{
    return d->fin[genre] != 0 &&
           (d->reprise > d->fin_tot[genre] || d->fin[genre] - d->fin_tot[genre] > 2000000);
}

static void dixiemes(long long us, char *texte, std::size_t taille)
{
    long long t = (us + 50000) / 100000;
    std::snprintf(texte, taille, "%lld.%lld", t / 10, t % 10);
}

void duree(const demo *d, int g, long long fin, char *texte, std::size_t taille)
{
    if (d->debut[g] == 0) {
        std::snprintf(texte, taille, "-");
        return;
    }
    char t[24];
    dixiemes((d->fin[g] != 0 ? d->fin[g] : fin) - d->debut[g], t, sizeof t);
    if (fin_incertaine(d, g)) {
        char tot[24];
        dixiemes(d->fin_tot[g] - d->debut[g], tot, sizeof tot);
        std::snprintf(texte, taille, "%s to %s s", tot, t);
        return;
    }
    std::snprintf(texte, taille, "%s s%s", t, d->fin[g] == 0 ? " (stopped)" : "");
}

// Wall times say what happened: a stop of ours is told, and an end we
// could not see is no figure.
void dire_arret(demo *d)
{
    bool u = fin_incertaine(d, COURSE);
    bool l = fin_incertaine(d, VERROU);
    char t[24];
    dixiemes(d->arrete, t, sizeof t);
    if (d->arrete != 0 && !u && !l) {
        dire(d, "ipcdemo itself was stopped for %s s during the run; the writers went on meanwhile, and their "
                "wall times count that time as any other.", t);
        return;
    }
    if (!u && !l)
        return;
    char pourquoi[160];
    if (d->arrete != 0) {
        std::snprintf(pourquoi, sizeof pourquoi, "ipcdemo itself was stopped for %s s during the run", t);
    } else {
        long long aveugle = 0;
        for (int g = 0; g < 2; g++) {
            if (fin_incertaine(d, g) && d->fin[g] - d->fin_tot[g] > aveugle)
                aveugle = d->fin[g] - d->fin_tot[g];
        }
        dixiemes(aveugle, t, sizeof t);
        std::snprintf(pourquoi, sizeof pourquoi,
                      "ipcdemo could not look at its writers for %s s (its output was not read, or the machine "
                      "was too busy)", t);
    }
    dire(d, "%s, and the %s writers ended meanwhile: %s known only to lie in the range shown, so this run does "
            "not tell what the lock cost.",
         pourquoi, u && l ? "unlocked and the locked" : u ? "unlocked" : "locked",
         u && l ? "their wall times are" : "their wall time is");
}
