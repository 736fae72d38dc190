// The explanation, in the run's own words: what the unlocked zones hold
// and why, an overwrite the trace saw, what the locked zones hold, and
// what the lock cost in time.
#include "ipcdemo.h"

#include "trace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// shmwatch's summary of zone i: its expected and its lost, as it says
// them; false for none, or one cut short.
static bool lire_resume(const demo *d, int i, long long *attendus, long long *perdus)
{
    const char *de = d->resumes[i].vu ? std::strstr(d->resumes[i].texte, " of ") : nullptr;
    if (de == nullptr)
        return false;
    char *fin = nullptr;
    *attendus = std::strtoll(de + 4, &fin, 10);
    if (std::strncmp(fin, " expected (", 11) != 0)
        return false;
    const char *p = fin + 11;
    *perdus = std::strtoll(p, &fin, 10);
    return fin != p && std::strcmp(fin, " lost)") == 0;
}

// The increments the summaries count lost on the unlocked zones, in all;
// -1 when a zone has no such figure.
static long long perdus_resumes(const demo *d)
{
    long long total = 0;
    for (int i = 0; i < d->runs; i++) {
        long long attendus = 0;
        long long perdus = 0;
        if (!lire_resume(d, i, &attendus, &perdus))
            return -1;
        total += perdus;
    }
    return total;
}

// The page's address at a step, as a browser opens it from a terminal or
// its address bar: file:// and the page's whole path, every byte but the
// unreserved ones escaped (a name's blanks would cut it in two).
static void adresse(const char *chemin, int cle, int pas, char *texte, std::size_t taille)
{
    std::size_t l = static_cast<std::size_t>(std::snprintf(texte, taille, "file://"));
    for (const char *c = chemin; *c != '\0' && l + 4 < taille; c++) {
        auto o = static_cast<unsigned char>(*c);
        bool garde = (o >= 'a' && o <= 'z') || (o >= 'A' && o <= 'Z') || (o >= '0' && o <= '9') ||
                     std::strchr("/-._~", o) != nullptr;
        l += static_cast<std::size_t>(garde ? std::snprintf(texte + l, taille - l, "%c", o)
                                            : std::snprintf(texte + l, taille - l, "%%%02X", o));
    }
    if (l < taille)
        std::snprintf(texte + l, taille - l, "#%d:%d", cle, pas);
}

// Words that add up: the wiped, the brought back, and what is left of
// them, which is what the summary counts lost.
static void dire_ecrasement(demo *d, const vu_course *v)
{
    if (v->ecrasements == 0)
        return;
    long long net = v->efface - v->rendu;
    long long resume = perdus_resumes(d);
    const char *accord = resume != net      ? ""
                         : d->runs == 1     ? ", as the summary counts"
                                            : ", as the summaries count in all";
    // Where the trace and the summary do not meet, both are said: neither
    // is made to fit the other.
    char fin[160] = "";
    if (resume >= 0 && resume != net)
        std::snprintf(fin, sizeof fin, "; the summary%s %lld lost, from the counter",
                      d->runs == 1 ? " counts" : "s count", resume);
    if (v->retours > 0)
        dire(d, "In shmwatch's trace %d store%s wiped %lld increment%s made since the writer's read, and %d stale "
                "store%s brought %lld of them back: %lld - %lld = %lld lost%s%s.",
             v->ecrasements, v->ecrasements == 1 ? "" : "s", v->efface, v->efface == 1 ? "" : "s", v->retours,
             v->retours == 1 ? "" : "s", v->rendu, v->efface, v->rendu, net, accord, fin);
    else
        dire(d, "In shmwatch's trace %d store%s wiped %lld increment%s made since the writer's read: %lld lost%s%s.",
             v->ecrasements, v->ecrasements == 1 ? "" : "s", v->efface, v->efface == 1 ? "" : "s", net, accord, fin);
    if (!v->exemple)
        return;
    char quand[32];
    trace_secondes(v->micro, quand, sizeof quand);
    char ou[3 * PATH_MAX + 96] = "";
    if (d->image != nullptr && est_page(d->image)) {
        char url[3 * PATH_MAX + 48];
        adresse(d->image_chemin, v->cle, v->pas, url, sizeof url);
        std::snprintf(ou, sizeof ou, " (step %d of the page: %s)", v->pas, url);
    }
    if (v->net)
        dire(d, "For instance, zone %d at %s s: W%d read %d, W%d read %d, both stored %d: one update lost%s.", v->cle,
             quand, v->autre, v->lu, v->auteur, v->lu, v->valeur, ou);
    else
        dire(d, "For instance, zone %d at %s s: W%d read %d and stored %d over %d: %d update%s lost%s.", v->cle,
             quand, v->auteur, v->lu, v->valeur, v->dessous, v->perdu, v->perdu == 1 ? "" : "s", ou);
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
    // The lost as the summaries count them, for the words below to add up to.
    long long attendus = EXPECTED;
    long long perdus = EXPECTED - bas;
    if (d->runs == 1)
        lire_resume(d, 0, &attendus, &perdus);
    long long total = perdus_resumes(d);
    char en_tout[48] = "";
    if (d->runs > 1 && total >= 0)
        std::snprintf(en_tout, sizeof en_tout, ": %lld lost in all", total);
    if (lossy == d->runs && d->runs == 1)
        dire(d, "Without the lock the writers lost %lld of their %lld increments: the counter ended at %d.", perdus,
             attendus, bas);
    else if (lossy == d->runs && bas == haut)
        dire(d, "Without the lock every run lost increments (each ended at %d of %d)%s.", bas, EXPECTED, en_tout);
    else if (lossy == d->runs)
        dire(d, "Without the lock every run lost increments (they ended between %d and %d of %d)%s.", bas, haut,
             EXPECTED, en_tout);
    else if (lossy > 0)
        dire(d, "Without the lock %d of %d runs lost increments (down to %d of %d)%s.", lossy, d->runs, bas,
             EXPECTED, en_tout);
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
    vu_course v = lire_courses(d);
    dire_ecrasement(d, &v);
}

// Locked counters sit in the second half of valeurs, after the d->runs unlocked ones. An unknown
// counter is listed with those that fell short.
static void dire_verrou(demo *d)
{
    int bons = 0;
    // Twelve bytes a run hold a space and the longest int, 11 characters with its sign; the first
    // key has no space, which leaves room for the terminator.
    char rates[MAX_RUNS * 12] = "";
    std::size_t l = 0;
    for (int i = 0; i < d->runs; i++) {
        if (d->valeurs[d->runs + i] == EXPECTED)
            bons++;
        else if (l < sizeof rates)
            l += static_cast<std::size_t>(
                std::snprintf(rates + l, sizeof rates - l, "%s%d", l > 0 ? " " : "", d->locked[i]));
    }
    // The order matters: a stuck lock outranks everything, and full counts are tested before an
    // early stop, so that runs which all landed are still reported as such after q.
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
    // Unlocked runs that had already ended keep their results even when the locked ones were stuck
    // or stopped, hence the test on fin. The two calls after this need no such guard, as they
    // handle those cases themselves.
    if ((d->bloque_fin || d->arrete_tot) && d->fin[COURSE] == 0)
        dire(d, "The unlocked runs were stopped before their end: their counts are no results.");
    else
        dire_course(d);
    dire_verrou(d);
    dire_cout(d);
}
