// The observer's rules fed again with the looks of real runs, recorded by
// shmwatch (SHMWATCH_LOOKS) while writers that log the truth ran, and
// compared with what really happened. Each tests/looks/NAME holds looks
// (shortened by bench/looks_compact.sh: the rules of the run make the
// same rows from it as from the whole) and truth (the writers' truth.PID
// files, joined):
//   race, race_missed_rounds  runs of bench/shmwatch_accuracy.sh with
//                             SHMWATCH_ACCURACY_KEEP, watched from the start
//   late_start                bench/c/truth.c, the watch started 3 ms after
//   lock                      bench/c/truth.c KEY DIR SEED lock, watched
//                             from the start
//   found_after_first_rounds  bench/c/truth.c KEY DIR SEED pair, the watch
//   doubted_past_the_wait     stopped (SIGSTOP) until both first rounds
//                             were made: the first writer holds its own
//                             store, not the counter; in the second, no
//                             store of its is seen alone before the burst
//                             would have been written
#include "harness.h"
#include "compteur.h"
#include "shmwatch_replay.h"
#include "trace.h"
#include "veille.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using looks::Replay;
using looks::Round;

namespace {

struct Fixture {
    const char *name;
    // Where the observer is exact on it: each writer's reads and stores,
    // in order.
    bool rounds_exact;
    // Started before the first store: the true sum of lost is the trace's.
    // Started after it, the trace counts from the value it found.
    bool from_the_start;
    // Every store a value the counter held: not yet after a late start,
    // where the rounds rebuilt from before the watch come out one too high.
    bool values_held;
    // Under the lock: the rows a staircase, one copy held at a time.
    bool lock;
};

void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.name;
}

class Recorded : public testing::TestWithParam<Fixture> {};

// Under the lock each store is over the one before it and is one more,
// and between a read and its store nobody else reads: no two writers hold
// a copy at once, and no read comes before the store that let it in.
void expect_staircase(const std::vector<evenement_trace> &rows, std::int32_t from)
{
    std::int32_t counter = from;
    int holder = 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        const evenement_trace &e = rows[i];
        if (e.type == TRACE_LECTURE) {
            EXPECT_EQ(holder, 0) << "row " << i << ": W" << e.ecrivain << " read while W" << holder << " held a copy";
            EXPECT_EQ(e.valeur, counter)
                << "row " << i << ": W" << e.ecrivain << " read before the store that let it in";
            holder = e.ecrivain;
            continue;
        }
        EXPECT_TRUE(holder == 0 || holder == e.ecrivain)
            << "row " << i << ": W" << e.ecrivain << " stored while W" << holder << " held a copy";
        EXPECT_EQ(e.valeur, suivant(counter)) << "row " << i;
        EXPECT_EQ(e.dessous, counter) << "row " << i;
        counter = e.valeur;
        holder = 0;
    }
}

// The rows rebuilt from a run's looks keep what the observer promises
// against what really happened: every writer's ten stores, no value the
// counter never held, the last store the final counter, the sum of lost
// the true one; and where it is exact, every read.
TEST_P(Recorded, TheRowsItsLooksMakeKeepWhatReallyHappened)
{
    const Fixture &f = GetParam();
    std::string dir = std::string(SOURCE_DIR) + "/tests/looks/" + f.name;
    std::map<pid_t, std::vector<Round>> truth = looks::read_truth(dir + "/truth");
    ASSERT_GE(truth.size(), 2U);
    auto writers = static_cast<int>(truth.size());
    Replay replay;
    replay.run(dir + "/looks");
    if (HasFatalFailure())
        return;

    std::vector<int> held = {0}; // the values the counter held
    long long last_ns = -1;
    std::int32_t final_value = 0;
    long long true_lost = 0;
    for (const auto &[pid, rounds] : truth) {
        for (const Round &r : rounds) {
            held.push_back(suivant(r.read));
            true_lost += ecart(r.read, r.over);
            if (r.store_ns > last_ns) {
                last_ns = r.store_ns;
                final_value = suivant(r.read);
            }
        }
    }
    std::map<pid_t, std::vector<std::int32_t>> reads;
    std::map<pid_t, std::vector<std::int32_t>> stores;
    std::map<pid_t, std::vector<const evenement_trace *>> store_rows;
    long long lost = 0;
    std::int32_t last = 0;
    std::vector<evenement_trace> rows = replay.rows();
    for (const evenement_trace &e : rows) {
        ASSERT_EQ(truth.count(e.pid), 1U) << "a row for " << e.pid << ", no writer";
        if (e.type == TRACE_LECTURE) {
            reads[e.pid].push_back(e.valeur);
            continue;
        }
        stores[e.pid].push_back(e.valeur);
        store_rows[e.pid].push_back(&e);
        lost += e.perdu;
        last = e.valeur;
        EXPECT_TRUE(!f.values_held || std::find(held.begin(), held.end(), e.valeur) != held.end())
            << "W" << e.ecrivain << " stored " << e.valeur << ", a value the counter never held";
    }
    for (const auto &[pid, rounds] : truth) {
        EXPECT_EQ(stores[pid].size(), static_cast<std::size_t>(NB_TOURS)) << pid;
        if (!f.rounds_exact)
            continue;
        std::vector<std::int32_t> read;
        std::vector<std::int32_t> stored;
        for (const Round &r : rounds) {
            read.push_back(r.read);
            stored.push_back(suivant(r.read));
        }
        EXPECT_EQ(reads[pid], read) << pid << "'s reads";
        EXPECT_EQ(stores[pid], stored) << pid << "'s stores";
        // A store seen is dated within the looks around it, at most LOIN
        // apart.
        for (std::size_t k = 0; k < rounds.size() && k < store_rows[pid].size(); k++) {
            const evenement_trace *e = store_rows[pid][k];
            long long error = e->micro * US + replay.w->debut - rounds[k].store_ns;
            EXPECT_TRUE(e->maniere != TRACE_VU || (error > -LOIN && error < LOIN))
                << pid << "'s store " << k + 1 << " dated " << error / US << " us from the truth";
        }
    }
    EXPECT_EQ(last, final_value) << "the last store is not the final counter";
    if (f.lock)
        expect_staircase(rows, replay.w->zones[0].depart);
    if (f.from_the_start) {
        EXPECT_EQ(lost, true_lost) << "the sum of lost";
    }
    EXPECT_EQ(lost, NB_TOURS * writers - ecart(replay.w->zones[0].depart, final_value))
        << "the sum of lost, from the start";
}

INSTANTIATE_TEST_SUITE_P(Shmwatch, Recorded,
                         testing::Values(Fixture{"race", true, true, true, false},
                                         Fixture{"race_missed_rounds", true, true, true, false},
                                         Fixture{"late_start", false, false, false, false},
                                         Fixture{"found_after_first_rounds", true, true, true, false},
                                         Fixture{"doubted_past_the_wait", true, true, true, false},
                                         Fixture{"lock", false, true, true, true}));

} // namespace
