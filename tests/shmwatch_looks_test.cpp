// The observer's rules fed again with the looks of real runs, recorded by
// shmwatch (SHMWATCH_LOOKS) while writers that log the truth ran, and
// compared with what really happened. Each tests/looks/NAME holds looks
// (shortened by bench/looks_compact.sh: the rules make the same rows from
// it as the run did) and truth (the writers' truth.PID files, joined):
//   race, race_missed_rounds  runs of bench/shmwatch_accuracy.sh with
//                             SHMWATCH_ACCURACY_KEEP, watched from the start
//   late_start                bench/c/truth.c, the watch started 3 ms after
//   found_after_first_rounds  bench/c/pair.c, the watch stopped (SIGSTOP)
//   doubted_past_the_wait     until both first rounds were made: the first
//                             writer holds its own store, not the counter;
//                             in the second, no store of its is seen alone
//                             before the burst would have been written
#include "harness.h"
#include "compteur.h"
#include "trace.h"
#include "veille.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

struct Round {
    int read;
    long long store_ns;
    int over;
};

// truth: "pid round read read_ns store_ns over", a line per round.
std::map<pid_t, std::vector<Round>> read_truth(const std::string &path)
{
    std::map<pid_t, std::vector<Round>> out;
    for (const std::string &l : split_lines(read_file(path))) {
        std::istringstream in(l);
        pid_t pid = 0;
        int round = 0;
        long long read_ns = 0;
        Round r = {};
        in >> pid >> round >> r.read >> read_ns >> r.store_ns >> r.over;
        out[pid].push_back(r);
    }
    return out;
}

// One zone, its rows to a file of the test's own, its lines to the journal.
struct Replay {
    std::unique_ptr<veille> w = std::make_unique<veille>();
    std::string path;

    Replay()
    {
        path = testing::TempDir() + "shmwatch_looks.XXXXXX";
        w->fd_trace = mkstemp(path.data());
        EXPECT_GE(w->fd_trace, 0) << std::strerror(errno);
        w->fd_carnet = -1;
        w->ecran = true;
        w->nb = 1;
        zone_vue *z = &w->zones[0];
        z->cle_sem = IPC_PRIVATE;
        z->semid = -1;
    }
    ~Replay()
    {
        close(w->fd_trace);
        unlink(path.c_str());
    }
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;

    suivi *find(pid_t pid)
    {
        zone_vue *z = &w->zones[0];
        for (int j = 0; j < z->nb_suivis; j++) {
            if (z->suivis[j].pid == pid)
                return &z->suivis[j];
        }
        return nullptr;
    }

    // A census: the writers as it left them, those new as tours_ajouter
    // makes them (open files are a mark here: nothing reads them).
    void census(std::istringstream &in)
    {
        zone_vue *z = &w->zones[0];
        int en_retard = 0;
        int locked = 0;
        int n = 0;
        long long change = 0;
        bool first = w->debut == 0;
        in >> z->cle >> w->debut >> z->depart >> en_retard >> locked >> change >> n;
        if (first)
            z->courant = z->depart; // as the zone was found
        z->en_retard = en_retard != 0;
        z->verrouille = locked != 0;
        z->change = change + w->debut;
        std::vector<suivi> now;
        for (int k = 0; k < n; k++) {
            suivi s = {};
            int kind = 0;
            int open = 0;
            long long apparu = 0;
            in >> s.pid >> s.debut >> apparu >> kind >> open;
            const suivi *old = find(s.pid);
            if (old != nullptr) {
                s = *old;
            } else {
                s.passages = -1;
                s.etat = T_INCONNU;
            }
            s.apparu = apparu + w->debut;
            s.r = static_cast<::role>(kind);
            s.fd_stat = s.fd_wchan = s.fd_status = open != 0 ? 1 : -1;
            now.push_back(s);
        }
        std::copy(now.begin(), now.end(), z->suivis);
        z->nb_suivis = n;
        tours_numeroter(z, nullptr);
    }

    void look(std::istringstream &in)
    {
        zone_vue *z = &w->zones[0];
        regard r = {};
        key_t key = 0;
        pid_t pid = 0;
        int etat = 0;
        int reprise = 0;
        int locked = 0;
        long long change = 0;
        in >> r.t >> key >> pid >> r.compteur >> r.passages >> etat >> reprise >> r.pauses >> locked >> change
            >> r.nb_autres;
        for (int j = 0; j < r.nb_autres; j++)
            in >> r.autres[j];
        r.t += w->debut;
        r.etat = static_cast<etat_tour>(etat);
        r.reprise = reprise != 0;
        z->verrouille = locked != 0;
        z->change = change + w->debut;
        suivi *s = find(pid);
        ASSERT_NE(s, nullptr) << "a look at " << pid << " before its census";
        tours_prendre(w.get(), z, s, &r);
        if (tours_fini(s, &r))
            s->fd_stat = s->fd_wchan = s->fd_status = -1;
    }

    void run(const std::string &looks)
    {
        zone_vue *z = &w->zones[0];
        for (const std::string &l : split_lines(read_file(looks))) {
            std::istringstream in(l);
            char what = 0;
            long long t = 0;
            key_t key = 0;
            std::int32_t c = 0;
            in >> what;
            if (what == 'C') {
                in >> t;
                census(in);
            } else if (what == 'L') {
                look(in);
            } else if (what == 'R' || what == 'F') {
                in >> t >> key >> c;
                evenements_regler(w.get(), z, what == 'F', c, t + w->debut);
            } else if (what == 'V') {
                in >> t >> key >> c;
                evenements_vider(w.get(), z, c);
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
    }

    std::vector<evenement_trace> rows() const
    {
        std::vector<evenement_trace> out;
        for (const std::string &l : split_lines(read_file(path))) {
            evenement_trace e = {};
            if (trace_lire(l.c_str(), &e))
                out.push_back(e);
        }
        return out;
    }
};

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
};

void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.name;
}

class Recorded : public testing::TestWithParam<Fixture> {};

// The rows rebuilt from a run's looks keep what the observer promises
// against what really happened: every writer's ten stores, no value the
// counter never held, the last store the final counter, the sum of lost
// the true one; and where it is exact, every read.
TEST_P(Recorded, TheRowsItsLooksMakeKeepWhatReallyHappened)
{
    const Fixture &f = GetParam();
    std::string dir = std::string(SOURCE_DIR) + "/tests/looks/" + f.name;
    std::map<pid_t, std::vector<Round>> truth = read_truth(dir + "/truth");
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
    if (f.from_the_start) {
        EXPECT_EQ(lost, true_lost) << "the sum of lost";
    }
    EXPECT_EQ(lost, NB_TOURS * writers - ecart(replay.w->zones[0].depart, final_value)) << "the sum of lost, from the start";
}

INSTANTIATE_TEST_SUITE_P(Shmwatch, Recorded,
                         testing::Values(Fixture{"race", true, true, true},
                                         Fixture{"race_missed_rounds", true, true, true},
                                         Fixture{"late_start", false, false, false},
                                         Fixture{"found_after_first_rounds", true, true, true},
                                         Fixture{"doubted_past_the_wait", true, true, true}));

} // namespace
