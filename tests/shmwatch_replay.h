// A recorded notebook of shmwatch's looks (SHMWATCH_LOOKS) fed again to
// the observer's rules, one zone, its rows to a file of the test's own; and
// the truth its writers logged (bench/c/truth.c).
#ifndef SHMWATCH_REPLAY_H
#define SHMWATCH_REPLAY_H

#include "harness.h"
#include "trace.h"
#include "trace_rows.h"
#include "veille.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace looks {

using harness::read_file;
using harness::split_lines;

// One logged round: the counter value read, the time of the store, and the value that store landed
// on. The stored value isn't kept, as callers take it as suivant(read). The loss is the distance
// from read to over: a round that read 3 and stored over 5 lost 2.
struct Round {
    int read;
    long long store_ns;
    int over;
};

// truth: "pid round read read_ns store_ns over", a line per round.
inline std::map<pid_t, std::vector<Round>> read_truth(const std::string &path)
{
    std::map<pid_t, std::vector<Round>> out;
    for (const std::string &l : split_lines(read_file(path))) {
        std::istringstream in(l);
        pid_t pid = 0;
        // round and read_ns are parsed only to reach the fields after them. Rounds stay in file
        // order for each pid, and the test pairs them by index with the rebuilt stores.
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
    // make_unique value-initialises the watch, and census relies on debut being zero until the
    // first C line.
    std::unique_ptr<veille> w = std::make_unique<veille>();
    std::string path;

    Replay()
    {
        path = testing::TempDir() + "shmwatch_looks.XXXXXX";
        // mkstemp fills in the X's in place, so path names the real file from here on, for rows()
        // and the destructor.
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
    // The destructor closes the descriptor and removes the file, so each must have one owner.
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;

    // The pointer goes into the zone's array, which the next census overwrites: don't keep it
    // across one.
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
        // Must be taken before the extraction below, which sets debut.
        bool first = w->debut == 0;
        in >> z->cle >> w->debut >> z->depart >> en_retard >> locked >> change >> n;
        if (first)
            z->courant = z->depart; // as the zone was found
        z->en_retard = en_retard != 0;
        z->verrouille = locked != 0;
        // Times in the notebook count from debut, so it is added back: with debut 5000, a recorded
        // 200 becomes 5200.
        z->change = change + w->debut;
        // Built aside because find must still search the old array while state is carried over. A
        // writer not listed in this census is dropped.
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
            // Set for known writers too: the census overrides these fields in the copied state.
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
        // ASSERT_NE returns from look alone, which is why run checks for a fatal failure after
        // each line.
        ASSERT_NE(s, nullptr) << "a look at " << pid << " before its census";
        tours_prendre(w.get(), z, s, &r);
        if (tours_fini(s, &r))
            s->fd_stat = s->fd_wchan = s->fd_status = -1;
    }

    // Replays the notebook in file order, the first letter choosing the call. A C line must come
    // first, since it sets debut and the writers that looks refer to.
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
            // The line's own time is read only to step past it.
            if (what == 'C') {
                in >> t;
                census(in);
            } else if (what == 'L') {
                look(in);
            } else if (what == 'R' || what == 'F') {
                in >> t >> key >> c;
                // R and F differ only in the flag, true for F.
                evenements_regler(w.get(), z, what == 'F', c, t + w->debut);
            } else if (what == 'V') {
                in >> t >> key >> c;
                evenements_vider(w.get(), z, c);
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
    }

    // Parses the file afresh at each call, so it gives what has been written so far.
    std::vector<evenement_trace> rows() const { return trace_rows(path); }
};

} // namespace looks

#endif
