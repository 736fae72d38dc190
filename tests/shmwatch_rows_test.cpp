// shmwatch's rows on their own: the bursts it holds and writes, fed
// through the same calls as the looks, without a writer or a zone.
#include "harness.h"
#include "compteur.h"
#include "trace.h"
#include "veille.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

// A watch of one zone at 0 whose rows go to a file of the test's own;
// its lines go to the journal, as on a terminal.
struct Bench {
    std::unique_ptr<veille> w = std::make_unique<veille>();
    std::int32_t counter = 0;
    std::string path;

    explicit Bench(bool lock)
    {
        path = testing::TempDir() + "shmwatch_rows.XXXXXX";
        w->fd_trace = mkstemp(path.data());
        w->fd_carnet = -1;
        EXPECT_GE(w->fd_trace, 0) << std::strerror(errno);
        w->debut = horloge() - SECONDE;
        w->ecran = true;
        w->nb = 1;
        zone_vue *z = zone();
        z->cle = 42;
        z->cle_sem = IPC_PRIVATE;
        z->semid = -1;
        z->verrouille = lock;
        z->compteur = &counter;
    }
    ~Bench()
    {
        close(w->fd_trace);
        unlink(path.c_str());
    }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    zone_vue *zone() { return &w->zones[0]; }

    suivi *add_writer()
    {
        zone_vue *z = zone();
        suivi *s = &z->suivis[z->nb_suivis++];
        s->pid = 1000 + z->nb_suivis;
        s->debut = static_cast<unsigned long long>(z->nb_suivis);
        s->r = ECRIVAIN;
        s->numero = ++z->numeros;
        s->fd_stat = s->fd_wchan = s->fd_status = -1;
        return s;
    }

    std::vector<evenement_trace> rows() const
    {
        std::vector<evenement_trace> out;
        std::vector<std::string> lines = split_lines(read_file(path));
        for (const std::string &l : lines) {
            evenement_trace e = {};
            EXPECT_TRUE(trace_lire(l.c_str(), &e)) << l;
            out.push_back(e);
        }
        return out;
    }
};

struct HeldCase {
    const char *name;
    int writers;
    int rounds;    // rounds seen, the writers' in turn
    bool holding;  // and the last one then read again
    bool lock;
    int missed; // the counter at the end past (or short of) where the rows end
};

void PrintTo(const HeldCase &c, std::ostream *os)
{
    *os << c.name;
}

class Held : public testing::TestWithParam<HeldCase> {};

// More rows held than a burst takes, then the zone's end with every
// writer short of its rounds: whatever fills the burst, the rows are the
// writers' own (no writer made up), every store is over the one before
// it, and the sum of lost is the counts'.
TEST_P(Held, RowsBeyondTheBurstAreWrittenAndNoneIsMadeUp)
{
    const HeldCase &c = GetParam();
    Bench b(c.lock);
    veille *w = b.w.get();
    zone_vue *z = b.zone();
    std::vector<suivi *> ws;
    ws.reserve(static_cast<std::size_t>(c.writers));
    for (int j = 0; j < c.writers; j++)
        ws.push_back(b.add_writer());
    long long t = w->debut + MS;
    for (int r = 0; r < c.rounds; r++) {
        suivi *s = ws[static_cast<std::size_t>(r % c.writers)];
        tours_lire(w, z, s, t += 10 * US, b.counter, TRACE_VU);
        tours_stocker(w, z, s, t += 10 * US, TRACE_VU);
        b.counter = s->dernier;
    }
    if (c.holding)
        tours_lire(w, z, ws.back(), t += 10 * US, b.counter, TRACE_VU);
    z->retenir = true;
    // The counter as the writers left it: under the lock one more per
    // round; in a race, what the last rebuilt round of the last stored.
    const suivi *last = ws.back();
    b.counter = c.lock ? NB_TOURS * c.writers
                       : suivant(last->tient ? last->lu : last->dernier, NB_TOURS - last->ecrits);
    b.counter = suivant(b.counter, c.missed);
    evenements_regler(w, z, true, b.counter, horloge());

    std::vector<evenement_trace> rows = b.rows();
    ASSERT_FALSE(rows.empty());
    std::vector<int> stores(static_cast<std::size_t>(c.writers) + 1, 0);
    std::vector<bool> holds(static_cast<std::size_t>(c.writers) + 1, false);
    std::int32_t before = 0;
    long long lost = 0;
    trace_maniere last_way = TRACE_VU;
    // Under the lock each store is one over the one before, so a counter
    // elsewhere at the end is a store nobody made or one undone: the last
    // store keeps its value and takes the difference as lost.
    bool absorbed = c.lock && c.missed != 0;
    std::size_t final_store = rows.size();
    for (std::size_t i = 0; i < rows.size(); i++)
        final_store = rows[i].type == TRACE_ECRITURE ? i : final_store;
    for (std::size_t i = 0; i < rows.size(); i++) {
        const evenement_trace &e = rows[i];
        ASSERT_TRUE(e.ecrivain >= 1 && e.ecrivain <= c.writers) << "row " << i << ": a writer made up";
        EXPECT_EQ(e.cle, 42) << "row " << i;
        auto k = static_cast<std::size_t>(e.ecrivain);
        if (e.type == TRACE_LECTURE) {
            EXPECT_FALSE(holds[k]) << "row " << i << ": W" << k << " read twice";
            holds[k] = true;
            continue;
        }
        EXPECT_TRUE(holds[k] || stores[k] == 0) << "row " << i << ": W" << k << " stored without a read";
        holds[k] = false;
        stores[k]++;
        if (!absorbed || i != final_store) {
            EXPECT_EQ(e.dessous, before) << "row " << i << ": over is not the store before";
        }
        EXPECT_EQ(e.perdu, trace_perte(e.valeur, e.dessous)) << "row " << i;
        lost += e.perdu;
        before = e.valeur;
        last_way = e.maniere;
    }
    for (int j = 1; j <= c.writers; j++)
        EXPECT_EQ(stores[static_cast<std::size_t>(j)], NB_TOURS) << "W" << j;
    EXPECT_EQ(before, absorbed ? NB_TOURS * c.writers : b.counter) << "the last store is not what the counter holds";
    if (c.missed != 0) {
        EXPECT_EQ(last_way, TRACE_DEDUIT) << "the last store was settled on the counter yet not marked inferred";
    }
    EXPECT_EQ(lost, NB_TOURS * c.writers - ecart(0, b.counter));
    EXPECT_EQ(z->nb_tampon, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shmwatch, Held,
    testing::Values(HeldCase{"one_short_of_full", 16, 79, true, false, 0},
                    HeldCase{"full", 16, 80, false, false, 0},
                    HeldCase{"full_and_one", 16, 80, true, false, 0},
                    HeldCase{"twice_full", 32, 160, false, false, 0},
                    HeldCase{"full_under_the_lock", 16, 80, false, true, 0},
                    HeldCase{"one_short_of_full_under_the_lock", 16, 79, true, true, 0},
                    // A store the looks missed: the counter ends past the
                    // rows, or short of them (a store overwritten unseen).
                    HeldCase{"a_store_missed_above", 16, 80, false, false, 1},
                    HeldCase{"a_store_missed_below", 16, 80, false, false, -1},
                    HeldCase{"held_and_a_store_missed_above", 16, 79, true, false, 1},
                    HeldCase{"held_and_a_store_missed_below", 16, 79, true, false, -1},
                    HeldCase{"a_store_undone_under_the_lock", 16, 80, false, true, -1},
                    HeldCase{"a_store_from_nowhere_under_the_lock", 16, 79, true, true, 1}));

// A followed writer's rows and the looks' go through the same calls: the
// exact ones go out at once, as they came, counted in the zone's figures,
// while the looks' rows stay held in their burst, neither replayed against
// the exact ones nor written before the burst is over.
TEST(ShmwatchRows, ExactRowsGoOutAtOnceAndHeldRowsStayHeld)
{
    Bench b(false);
    veille *w = b.w.get();
    zone_vue *z = b.zone();
    suivi *seen = b.add_writer();
    tours_lire(w, z, seen, w->debut + 2 * MS, 0, TRACE_VU);
    ASSERT_EQ(z->nb_tampon, 1);

    // A store that wiped 3 of a followed W2, over a value no replay of
    // the held rows would give.
    evenement_trace round[2] = {
        {3000, 42, TRACE_COURSE, 2, 2002, TRACE_LECTURE, 4, 0, 0, TRACE_EXACT},
        {3100, 42, TRACE_COURSE, 2, 2002, TRACE_ECRITURE, 5, 7, trace_perte(5, 7), TRACE_EXACT}};
    ASSERT_TRUE(evenements_ajouter(w, z, round, 2));

    std::vector<evenement_trace> rows = b.rows();
    ASSERT_EQ(rows.size(), 2U) << read_file(b.path);
    EXPECT_EQ(rows[0].type, TRACE_LECTURE);
    EXPECT_EQ(rows[0].valeur, 4);
    EXPECT_EQ(rows[1].valeur, 5);
    EXPECT_EQ(rows[1].dessous, 7);
    EXPECT_EQ(rows[1].perdu, 3);
    EXPECT_EQ(rows[1].maniere, TRACE_EXACT);
    EXPECT_EQ(z->stockes, 1);
    EXPECT_EQ(z->perdus, 3);
    EXPECT_EQ(z->nb_tampon, 1) << "the held read was written or dropped with the exact rows";
    EXPECT_EQ(z->tampon[0].ecrivain, seen->numero);
    EXPECT_EQ(z->nb_recents, 2) << "the lanes do not have the exact rows";
}

} // namespace
