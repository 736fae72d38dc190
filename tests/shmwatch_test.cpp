#include "harness.h"
#include "compteur.h"
#include "verrou_rangs.h"
#include "sema.h"
#include "trace.h"

#include <algorithm>
#include <numeric>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace harness;

namespace {

std::string str(long v)
{
    return std::to_string(v);
}

// The summary line of a complete run, or with lost >= 0 of one cut short.
std::string summary(int key, int start, int end, int writers, int lost = -1)
{
    char buf[160];
    int gain = static_cast<int>(static_cast<std::uint32_t>(end) - static_cast<std::uint32_t>(start));
    if (lost >= 0)
        std::snprintf(buf, sizeof buf, "%d: %d -> %d, %+d of %d expected (%d lost, %d not done)", key,
                      start, end, gain, 10 * writers, lost, 10 * writers - gain - lost);
    else
        std::snprintf(buf, sizeof buf, "%d: %d -> %d, %+d of %d expected (%d lost)", key, start, end,
                      gain, 10 * writers, 10 * writers - gain);
    return buf;
}

// The shape every log must have: timed lines whose times never go back,
// then the summary lines, one per key in the order given, and no \r.
::testing::AssertionResult is_timeline(const std::string &out, const std::vector<int> &keys)
{
    if (out.find('\r') != std::string::npos)
        return ::testing::AssertionFailure() << "a \\r in:\n" << out;
    std::vector<std::string> lines = split_lines(out);
    if (lines.size() < keys.size())
        return ::testing::AssertionFailure() << "no summary in:\n" << out;
    std::size_t timed = lines.size() - keys.size();
    // A store that wiped increments is told once its burst is over, with
    // its own time: the lines after it wait for it.
    static const std::regex stamp(R"(^(\d+)\.(\d{6}) -?\d+: \S.*$)");
    long last = -1;
    for (std::size_t i = 0; i < timed; i++) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, stamp))
            return ::testing::AssertionFailure() << "untimed line " << i << ": " << lines[i];
        long t = std::stol(m[1]) * 1000000 + std::stol(m[2]);
        if (t < last)
            return ::testing::AssertionFailure() << "time goes back at: " << lines[i];
        last = t;
    }
    static const std::regex sum(
        R"(^(-?\d+): -?\d+ -> -?\d+, [+-]\d+ of \d+ expected \(-?\d+ lost(, -?\d+ not done)?\)$)");
    for (std::size_t i = 0; i < keys.size(); i++) {
        std::smatch m;
        const std::string &line = lines[timed + i];
        if (!std::regex_match(line, m, sum) || std::stoi(m[1]) != keys[i])
            return ::testing::AssertionFailure() << "not the summary of " << keys[i] << ": " << line;
    }
    return ::testing::AssertionSuccess();
}

// A one-byte go-ahead from the test to a fixture process.
struct Gate {
    int fd[2] = {-1, -1};
    Gate() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Gate()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void open_it() { EXPECT_EQ(write(fd[1], "g", 1), 1); }
    void wait_in_child() const
    {
        char c = 0;
        while (read(fd[0], &c, 1) == -1 && errno == EINTR) {
        }
    }
};

// Runs body in a child that then stays until killed; a privileged body
// drops its capabilities itself once it has used them.
pid_t spawn(const std::function<void()> &body, bool privileged = false)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!privileged)
            drop_capabilities();
        body();
        for (;;)
            pause();
    }
    EXPECT_GT(pid, 0) << std::strerror(errno);
    return pid;
}

void hold_for(ms d)
{
    struct timespec ts = {static_cast<time_t>(d.count() / 1000), (d.count() % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// A writer: attached for writing from its fork on; once let go it stores
// each value and holds it for hold, then stays attached until killed.
pid_t writer(int key, const std::vector<std::int32_t> &values, ms hold, const Gate *gate)
{
    int shmid = shmget(key, 0, 0);
    EXPECT_GE(shmid, 0);
    // Attached in the child alone: the test process never holds the zone,
    // so that only the writer is ever seen attached.
    return spawn([&] {
        void *zone = shmat(shmid, nullptr, 0);
        if (zone == reinterpret_cast<void *>(-1))
            _exit(1);
        auto *counter = static_cast<volatile std::int32_t *>(zone);
        if (gate != nullptr)
            gate->wait_in_child();
        for (std::int32_t v : values) {
            *counter = v;
            hold_for(hold);
        }
    });
}

void set_counter(int key, std::int32_t value)
{
    int shmid = shmget(key, 0, 0);
    ASSERT_GE(shmid, 0);
    void *p = shmat(shmid, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void *>(-1));
    *static_cast<std::int32_t *>(p) = value;
    shmdt(p);
}

void make_zone(int key, std::int32_t value)
{
    ASSERT_GE(zone_at(key, value), 0);
}

int kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return ws;
}

// shmwatch off a terminal, in the background, its output in files of a
// directory of its own.
class Shmwatch : public IpcTest {
protected:
    void SetUp() override
    {
        std::string tmpl = testing::TempDir() + "shmwatch_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
        dir_ = tmpl;
    }

    void TearDown() override
    {
        // Deeper than the fixture's children: they would be adopted only
        // once their parent is gone, too late to be killed with it.
        for (pid_t p : descendants_)
            kill(p, SIGKILL);
        IpcTest::TearDown();
        // A test that skips leaves its trace behind.
        for (const char *f : {"out", "err", "trace.csv"})
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }

    void watch(const std::vector<std::string> &args)
    {
        std::string out = dir_ + "/out";
        std::string err = dir_ + "/err";
        int exe = open(prog("shmwatch").c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(exe, 0) << prog("shmwatch") << ": " << std::strerror(errno);
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (o < 0 || e < 0)
                _exit(126);
            exec_program(exe, "shmwatch", args, o, e);
        }
        close(exe);
        ASSERT_GT(pid_, 0);
    }

    // Two new zones at 0, watched until done, once it has looked at both.
    void watch_new_zones_until_done(int a, int b, const std::vector<std::string> &options = {})
    {
        make_zone(a, 0);
        make_zone(b, 0);
        std::vector<std::string> args = options;
        for (const std::string &k : {std::string("--until-done"), str(a), str(b)})
            args.push_back(k);
        watch(args);
        ASSERT_TRUE(saw(str(b) + ": counter 0, writers 0, no lock\n"));
    }

    std::string out() const { return read_file(dir_ + "/out"); }
    std::string err() const { return read_file(dir_ + "/err"); }

    ::testing::AssertionResult saw(const std::string &needle, ms deadline = 5s)
    {
        return saw_in([this] { return out(); }, needle, deadline, [this] { return "stderr:\n" + err(); });
    }

    // Its exit status once it has ended within deadline, else -1.
    int ended(ms deadline = 5s) { return ended_within(pid_, deadline); }

    std::string dir_;
    pid_t pid_ = -1;
    std::vector<pid_t> descendants_;
};

// --- the overwrite rule ---------------------------------------------------

// A burst of rounds as the look saw them (times in microseconds), the
// counter it left, and what the replay must make of each store.
struct ReplayCase {
    const char *name;
    std::vector<evenement_trace> events;
    std::int32_t start;
    std::int32_t end;        // what the counter read once the burst was over
    long long stores_before; // stores made before the burst
    std::vector<std::int32_t> lost; // per store, in the order written
    std::vector<int> inferred;      // the stores marked inferred, by position
};

void PrintTo(const ReplayCase &c, std::ostream *os)
{
    *os << c.name;
}

evenement_trace rd(long long us, int w, std::int32_t v)
{
    return {us, 1, TRACE_COURSE, w, 100 + w, TRACE_LECTURE, v, 0, 0, TRACE_VU};
}

evenement_trace st(long long us, int w, std::int32_t v)
{
    return {us, 1, TRACE_COURSE, w, 100 + w, TRACE_ECRITURE, v, 0, 0, TRACE_VU};
}

class Replay : public testing::TestWithParam<ReplayCase> {};

// What the trace writes for a burst: put in order, the store that left
// the counter's value last, each store over the one before, and what the
// counts say made exact on the last store.
TEST_P(Replay, EachStoreOverwritesTheOneBeforeAndTheSumIsTheCounts)
{
    const ReplayCase &c = GetParam();
    std::vector<evenement_trace> e = c.events;
    int n = static_cast<int>(e.size());
    trier(e.data(), n);
    finir_par(e.data(), n, c.end);
    long long lost = 0;
    rejouer(e.data(), n, c.start, &lost);
    long long stores = 0;
    for (const auto &x : e)
        stores += x.type == TRACE_ECRITURE ? 1 : 0;
    long long wanted = c.stores_before + stores - ecart(c.start, c.end);
    ASSERT_TRUE(absorber(e.data(), n, wanted - lost));
    std::vector<std::int32_t> got;
    std::vector<int> inferred;
    long long sum = 0;
    std::int32_t last = c.start;
    for (const auto &x : e) {
        if (x.type != TRACE_ECRITURE)
            continue;
        EXPECT_EQ(x.perdu, trace_perte(x.valeur, x.dessous)) << "over and lost disagree";
        if (x.maniere == TRACE_DEDUIT)
            inferred.push_back(static_cast<int>(got.size()));
        got.push_back(x.perdu);
        sum += x.perdu;
        last = x.valeur;
    }
    EXPECT_EQ(got, c.lost);
    EXPECT_EQ(inferred, c.inferred);
    EXPECT_EQ(sum, wanted);
    if (c.inferred.empty()) {
        EXPECT_EQ(last, c.end) << "the last store is not what the counter holds";
    }
    // A writer's read never comes after its own later store.
    for (std::size_t i = 0; i < e.size(); i++) {
        for (std::size_t j = i + 1; j < e.size(); j++) {
            if (e[i].ecrivain == e[j].ecrivain && e[i].type == TRACE_ECRITURE && e[j].type == TRACE_LECTURE) {
                EXPECT_NE(e[j].valeur, e[i].valeur - 1) << "a read moved after the store it led to";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shmwatch, Replay,
    testing::Values(
        ReplayCase{"nothing_lost", {rd(0, 1, 0), st(10, 1, 1), rd(11, 2, 1), st(20, 2, 2)}, 0, 2, 0, {0, 0}, {}},
        // A store 100 ms after another writer read the same value.
        ReplayCase{"a_store_after_another_read", {rd(0, 1, 0), rd(5, 2, 0), st(100000, 1, 1), st(100200, 2, 1)},
                   0, 1, 0, {0, 1}, {}},
        // Three stores 50 us apart, the stale one last: it wipes two.
        ReplayCase{"three_stores_50us_apart",
                   {rd(0, 1, 0), rd(1, 2, 0), st(50, 2, 1), rd(51, 2, 1), st(100, 2, 2), st(150, 1, 1)},
                   0, 1, 0, {0, 0, 2}, {}},
        // A stale store wiped two; a later one of the other writer brings them back.
        ReplayCase{"brought_back",
                   {rd(0, 1, 0), rd(1, 2, 0), st(10, 2, 1), rd(11, 2, 1), st(20, 2, 2), rd(21, 2, 2),
                    st(30, 1, 1), st(40, 2, 3)},
                   0, 3, 0, {0, 0, 2, -1}, {}},
        // Two stores 200 us apart seen at one time: the counter says which came last.
        ReplayCase{"times_tied_the_counter_decides", {rd(0, 1, 4), rd(0, 2, 5), st(200, 1, 5), st(200, 2, 6)},
                   5, 5, 0, {0, 2}, {}},
        // The times put the wrong one last: it is moved after the other.
        ReplayCase{"times_wrong_the_counter_decides", {rd(0, 1, 0), rd(0, 2, 0), st(100, 1, 1), rd(101, 1, 1),
                    st(150, 1, 2), st(120, 2, 1)},
                   0, 1, 0, {0, 0, 2}, {}},
        // A store the look missed: the counts make the last store's figure.
        ReplayCase{"a_store_missed", {rd(0, 1, 0), st(10, 1, 1)}, 0, 1, 1, {1}, {0}},
        ReplayCase{"wraps_past_the_largest", {rd(0, 1, INT32_MAX), rd(1, 2, INT32_MAX), st(10, 1, INT32_MIN),
                    st(20, 2, INT32_MIN)},
                   INT32_MAX, INT32_MIN, 0, {0, 1}, {}}));

// --- the command line ----------------------------------------------------

// Under the lock: a burst as the look saw it, put in the order of its
// values, each store after its own writer's read, then each store one
// more than the one before from the counter's value at the start, each
// read the value of the store before it; the reads of copies still held
// wait for the next burst. The cases are the look's errors that must not
// show: no writer holds a copy while another reads or stores, no store
// goes without its writer's read, no read comes before the store that
// let it in. Each case runs as a burst that may wait and as the last.
TEST(LockReplay, EachStoreIsOneMoreThanTheOneBeforeAndEachCopyIsHeldAlone)
{
    auto lk = [](evenement_trace e) {
        e.genre = TRACE_VERROU;
        return e;
    };
    struct Case {
        const char *name;
        std::vector<evenement_trace> events;
        int tenant;                             // the writer whose read was written before, with no store yet
        std::size_t kept;                       // rows written, then held
        std::vector<int> held;                  // the writers whose reads wait for their stores, in time order
        std::vector<evenement_trace> next = {}; // the next burst's rows, beside those held
    };
    const Case cases[] = {
        {"in_order", {lk(rd(0, 1, 7)), lk(st(10, 1, 8)), lk(rd(11, 2, 8)), lk(st(20, 2, 9))}, 0, 4, {}},
        {"dated_wrong", {lk(rd(0, 2, 8)), lk(st(5, 2, 9)), lk(rd(6, 1, 7)), lk(st(30, 1, 8))}, 0, 4, {}},
        // A round given to the wrong writer: two stores of one value.
        {"a_value_twice", {lk(rd(0, 1, 7)), lk(st(10, 1, 8)), lk(rd(11, 2, 7)), lk(st(20, 2, 8))}, 0, 4, {}},
        {"a_copy_still_held", {lk(rd(0, 1, 7)), lk(st(10, 1, 8)), lk(rd(11, 2, 8))}, 0, 3, {2}},
        // W1 read 7 and stored 11 while three others went through.
        {"a_copy_held_across_others",
         {lk(rd(0, 1, 7)), lk(rd(1, 2, 7)), lk(st(2, 2, 8)), lk(rd(2, 3, 8)), lk(st(3, 3, 9)), lk(rd(3, 4, 9)),
          lk(st(4, 4, 10)), lk(st(1000000, 1, 11))},
         0, 8, {}},
        // The next writer's read seen a microsecond before the store that let it in.
        {"a_read_before_its_store", {lk(rd(0, 2, 7)), lk(st(999, 2, 8)), lk(rd(998, 4, 8)), lk(st(2000, 4, 9))},
         0, 4, {}},
        // W3's read was written with the burst before: its store comes first.
        {"the_copy_held_from_before", {lk(rd(5, 1, 8)), lk(st(10, 1, 9)), lk(st(12, 3, 10))}, 3, 3, {}},
        // Two copies seemingly held at the end: the look is behind W2's
        // store. Both wait for it; the last burst keeps the latest only.
        {"two_copies_held", {lk(rd(0, 1, 7)), lk(st(10, 1, 8)), lk(rd(11, 2, 8)), lk(rd(12, 3, 8))},
         0, 4, {2, 3}},
        // From a run under load: W2's read held from the burst before, W1
        // seen back in its pause (the counter had moved on) before W2's
        // wake was seen; the next burst holds W2's store, dated before W1's
        // read.
        {"a_look_behind_a_store", {lk(rd(3304858, 2, 7)), lk(rd(4319754, 1, 12))}, 0, 3, {1},
         {lk(st(4298327, 2, 8))}},
        // W2's read, dated before the store that let it in, waits for its
        // own store, which the look dated before that store too.
        // W1's store, foreseen for the look's own time, and its next read
        // dated the same microsecond: that read is the next copy's.
        {"a_store_and_the_next_read_at_one_time", {lk(rd(0, 1, 7)), lk(st(1000, 1, 8)), lk(rd(1000, 1, 8))}, 0,
         3, {1}},
        {"a_held_read_keeps_its_time", {lk(rd(0, 1, 7)), lk(st(1000, 1, 8)), lk(rd(900, 2, 8))}, 0, 5, {3},
         {lk(st(950, 2, 9)), lk(rd(2000, 3, 9))}},
    };
    for (const Case &c : cases) {
        for (bool last : {false, true}) {
            std::string name = std::string(c.name) + (last ? ", as the last burst" : "");
            std::int32_t counter = 7;
            long long since = 0;
            int tenant = c.tenant;
            std::vector<evenement_trace> written;
            std::vector<evenement_trace> held;
            // What a burst does with the rows the look made, as the
            // watcher's: the rows kept, written but for those held.
            auto burst = [&](std::vector<evenement_trace> e, bool wait) {
                int n = static_cast<int>(e.size());
                trier(e.data(), n);
                ordonner_verrou(e.data(), n, counter);
                std::vector<evenement_trace> out(e.size());
                int waiting = -1;
                n = apparier_verrou(e.data(), n, tenant, since, wait, out.data(), &waiting);
                ASSERT_GE(waiting, 0) << name;
                ASSERT_LE(waiting, n) << name;
                enchainer_verrou(out.data(), n, counter);
                auto end = out.begin() + (n - waiting);
                for (auto x = out.begin(); x != end; ++x) {
                    counter = x->type == TRACE_ECRITURE ? x->valeur : counter;
                    since = x->micro;
                }
                written.insert(written.end(), out.begin(), end);
                held.assign(end, out.begin() + n);
                tenant = 0;
            };
            if (!c.next.empty()) {
                burst(c.events, true);
                std::vector<evenement_trace> e = held;
                e.insert(e.end(), c.next.begin(), c.next.end());
                burst(e, !last);
            } else {
                burst(c.events, !last);
            }
            // The last burst waits for nothing: of several copies held,
            // the latest only.
            std::vector<int> copies = c.held;
            std::size_t kept = c.kept;
            if (last && copies.size() > 1) {
                kept -= copies.size() - 1;
                copies.erase(copies.begin(), copies.end() - 1);
            }
            EXPECT_EQ(written.size() + held.size(), kept) << name;
            std::vector<int> holders;
            for (const auto &x : held) {
                EXPECT_EQ(x.type, TRACE_LECTURE) << name << ": a store held back";
                holders.push_back(x.ecrivain);
            }
            EXPECT_EQ(holders, copies) << name;
            std::int32_t value = 7;
            int holder = c.tenant;
            long long last_store = -1;
            for (const auto &x : written) {
                if (x.type == TRACE_ECRITURE) {
                    EXPECT_EQ(x.valeur, value + 1) << name << ": a store is not one more than the one before";
                    EXPECT_EQ(holder, x.ecrivain) << name << ": W" << x.ecrivain << " stored holding no copy";
                    value = x.valeur;
                    holder = 0;
                    last_store = x.micro;
                } else {
                    EXPECT_EQ(x.valeur, value) << name << ": a read is not the value of the store before it";
                    EXPECT_EQ(holder, 0) << name << ": W" << x.ecrivain << " read while W" << holder
                                         << " held a copy";
                    EXPECT_GE(x.micro, last_store) << name << ": a read before the store that let it in";
                    holder = x.ecrivain;
                }
            }
            EXPECT_EQ(holder, 0) << name << ": W" << holder << "'s read was written before its store";
            for (std::size_t i = 1; i < written.size(); i++) {
                EXPECT_LE(written[i - 1].micro, written[i].micro) << name << ": times out of order";
            }
        }
    }
}

struct ArgCase {
    const char *name;
    std::vector<std::string> args; // {K} stands for a key with a zone, {M} for one without
    const char *err;
};

void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadCommandLine : public Shmwatch, public testing::WithParamInterface<ArgCase> {};

TEST_P(BadCommandLine, IsStatusOneWithAMessageAndTouchesNothing)
{
    const ArgCase &c = GetParam();
    int k = key(0);
    int m = key(1);
    make_zone(k, 3);
    auto subst = [&](std::string s) {
        for (auto [from, to] : {std::pair{"{K}", k}, std::pair{"{M}", m}}) {
            for (auto at = s.find(from); at != std::string::npos; at = s.find(from))
                s.replace(at, 3, str(to));
        }
        return s;
    };
    std::vector<std::string> args;
    for (const auto &a : c.args)
        args.push_back(subst(a));
    int before = ipc_objects();
    Outcome r = run(prog("shmwatch"), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, subst(c.err) + "\n");
    if (private_ipc()) {
        EXPECT_EQ(ipc_objects(), before) << "something was created or removed";
    }
    EXPECT_LT(semget(sem_key(k), 0, 0), 0) << "a set was created";
}

constexpr const char USAGE[] = "usage: shmwatch [--until-done] [--trace FILE] KEY...\n"
                               "       shmwatch [--step] [--trace FILE] [KEY...] -- COMMAND [ARG...]";

INSTANTIATE_TEST_SUITE_P(
    Shmwatch, BadCommandLine,
    testing::Values(
        ArgCase{"no_key", {}, USAGE},
        ArgCase{"only_the_option", {"--until-done"}, USAGE},
        ArgCase{"unknown_option", {"--once", "{K}"}, USAGE},
        ArgCase{"missing_zone", {"{M}"}, "no zone under key {M}: No such file or directory"},
        ArgCase{"one_of_two_missing", {"{K}", "{M}"}, "no zone under key {M}: No such file or directory"},
        ArgCase{"private_key", {"{K}", "abc"}, "no zone under key abc: it reads as 0, the private key"},
        ArgCase{"trace_without_its_file", {"{K}", "--trace"}, USAGE},
        ArgCase{"no_command_after_the_dashes", {"{K}", "--"}, USAGE},
        ArgCase{"step_without_a_command", {"--step", "{K}"}, USAGE},
        ArgCase{"unwritable_trace", {"--trace", "/nonexistent-dir/t.csv", "{K}"},
                "cannot write the trace /nonexistent-dir/t.csv: No such file or directory"},
        // The keys are looked up before the trace is opened, so that a run
        // refused for a key leaves the trace as it was.
        ArgCase{"a_missing_key_before_the_trace", {"{M}", "--trace", "/nonexistent-dir/t.csv"},
                "no zone under key {M}: No such file or directory"},
        ArgCase{"key_out_of_range", {"99999999999999999999"},
                "no zone under key 99999999999999999999 (it reads as -1): No such file or directory"}));

TEST_F(Shmwatch, AZoneThatCannotBeAttachedIsStatusOne)
{
    // Root may attach anything, so it runs as a user whom the zone shuts
    // out; any other user is shut out of a zone of mode 0, even its own.
    bool root = geteuid() == 0;
    ASSERT_GE(shmget(key(), 256, IPC_CREAT | IPC_EXCL | (root ? 0600 : 0)), 0);
    Outcome r = run(prog("shmwatch"), {str(key())}, {.uid = root ? 65534 : -1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot attach the zone under key " + str(key()) + ": Permission denied\n");
}

// A set this user may not read is not "no lock".
TEST_F(Shmwatch, ASetItCannotReadIsSaidSo)
{
    bool root = geteuid() == 0;
    make_zone(key(), 0);
    ASSERT_GE(semget(sem_key(key()), 1, IPC_CREAT | IPC_EXCL | (root ? 0600 : 0)), 0);
    Outcome r = run(prog("shmwatch"), {str(key())}, {.deadline = 1s, .uid = root ? 65534 : -1});
    EXPECT_NE(r.out.find(str(key()) + ": counter 0, writers 0, a set it cannot read\n"), std::string::npos)
        << r.out << r.err;
}

TEST_F(Shmwatch, OutputThatCannotBeWrittenIsStatusOne)
{
    make_zone(key(), 0);
    Outcome r = run(prog("shmwatch"), {"--until-done", str(key())}, {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
}

// --- watching without touching -------------------------------------------

TEST_F(Shmwatch, AttachesReadOnlyAndChangesNothing)
{
    make_zone(key(), 0);
    int shmid = shmget(key(), 0, 0);
    auto *bytes = static_cast<unsigned char *>(shmat(shmid, nullptr, 0));
    ASSERT_NE(bytes, reinterpret_cast<unsigned char *>(-1));
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> pattern(bytes, bytes + 256);
    std::int32_t start = 0;
    std::memcpy(&start, bytes, sizeof start);
    shmdt(bytes);
    int semid = creat_sem(sem_key(key()), 1);
    ASSERT_GE(semid, 0);
    struct shmid_ds before = {};
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &before), 0);

    watch({str(key())});
    ASSERT_TRUE(saw(str(key()) + ": counter " + str(start) + ", writers 0, lock free\n"));
    // Its one attachment of the zone is read-only.
    std::string maps = read_file("/proc/" + str(pid_) + "/maps");
    std::regex line("^\\S+ (\\S+) \\S+ \\S+ " + str(shmid) + " +/SYSV");
    std::vector<std::string> perms;
    for (const auto &l : split_lines(maps)) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            perms.push_back(m[1]);
    }
    EXPECT_EQ(perms, std::vector<std::string>{"r--s"}) << maps;

    kill(pid_, SIGTERM);
    EXPECT_EQ(ended(), 143);
    EXPECT_TRUE(is_timeline(out(), {key()}));
    EXPECT_EQ(last_line(out()), summary(key(), start, start, 0));

    bytes = static_cast<unsigned char *>(shmat(shmid, nullptr, SHM_RDONLY));
    ASSERT_NE(bytes, reinterpret_cast<unsigned char *>(-1));
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 256), pattern);
    shmdt(bytes);
    struct shmid_ds after = {};
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &after), 0);
    EXPECT_EQ(after.shm_perm.mode, before.shm_perm.mode);
    EXPECT_EQ(after.shm_perm.uid, before.shm_perm.uid);
    struct semid_ds sem = {};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &sem), 0);
    EXPECT_EQ(sem.sem_otime, 0) << "an operation was made on the set";
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
    EXPECT_EQ(semctl(semid, 0, GETPID), getpid()) << "the creator is still the last to touch it";
}

// --- the counter and its overwrites --------------------------------------

struct StoreCase {
    const char *name;
    std::int32_t start;
    std::vector<std::int32_t> stores;
    std::vector<int> overwrites; // indexes into stores of those that are overwrites
};

void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << c.name;
}

class Stores : public Shmwatch, public testing::WithParamInterface<StoreCase> {};

// Each store stays 20 ms: the rule, not the timing, is under test here (a
// loaded machine may hold the watcher up for more than the 3 ms of slack
// a 5 ms store leaves; bench/shmwatch.sh measures that bound).
TEST_P(Stores, EachStoreIsSeenAndEachRepeatedValueIsAnOverwrite)
{
    const StoreCase &c = GetParam();
    make_zone(key(), c.start);
    Gate gate;
    pid_t w = writer(key(), c.stores, 20ms, &gate);
    watch({str(key())});
    ASSERT_TRUE(saw(str(key()) + ": writers 1 (1 so far)\n"));
    gate.open_it();
    ASSERT_TRUE(saw("-> " + str(c.stores.back()) + " "));

    std::string expected;
    std::int32_t before = c.start;
    int seen = 0;
    for (std::size_t i = 0; i < c.stores.size(); i++) {
        std::int32_t v = c.stores[i];
        char buf[160];
        int change = static_cast<int>(static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(c.start));
        std::snprintf(buf, sizeof buf, "%d: counter %d -> %d (%+d)", key(), before, v, change);
        expected += buf;
        bool overwrite = false;
        for (int o : c.overwrites)
            overwrite = overwrite || o == static_cast<int>(i);
        if (overwrite)
            expected += ", overwrite (seen: " + str(++seen) + ")";
        expected += "\n";
        before = v;
    }
    std::string counter_lines;
    for (const auto &l : split_lines(out())) {
        auto at = l.find(' ');
        if (l.find(": counter ", at) != std::string::npos && l.find(" -> ") != std::string::npos)
            counter_lines += l.substr(at + 1) + "\n";
    }
    EXPECT_EQ(counter_lines, expected);

    kill_and_reap(w);
    kill(pid_, SIGINT);
    EXPECT_EQ(ended(), 0);
    EXPECT_TRUE(is_timeline(out(), {key()}));
    EXPECT_EQ(last_line(out()), summary(key(), c.start, c.stores.back(), 1));
}

INSTANTIATE_TEST_SUITE_P(
    Shmwatch, Stores,
    testing::Values(StoreCase{"every_increment_lands", 0, {1, 2, 3, 4, 5}, {}},
                    StoreCase{"a_drop", 0, {1, 2, 3, 2, 4}, {3}},
                    StoreCase{"rises_to_values_held_before", 0, {1, 2, 3, 1, 2, 3, 4}, {3, 4, 5}},
                    StoreCase{"below_the_start", 10, {9, 8, 11}, {0, 1}},
                    StoreCase{"back_to_the_start", 10, {11, 10}, {1}},
                    StoreCase{"wraps_past_the_largest", INT32_MAX - 1,
                              {INT32_MAX, INT32_MIN, INT32_MIN + 1}, {}}));

// Stopped, it cannot sample; continued, the end signal already waiting
// comes first, so only the last read can find the new value.
TEST_F(Shmwatch, TheSummaryReadsEachCounterOnceMore)
{
    make_zone(key(), 5);
    watch({str(key())});
    ASSERT_TRUE(saw(str(key()) + ": counter 5, writers 0, no lock\n"));
    kill(pid_, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return proc_state(pid_) == 'T'; }, 2s));
    set_counter(key(), 9);
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    EXPECT_EQ(ended(), 143);
    // A rise with no writer seen is taken as one writer's, at the least.
    // Its writer still attached: the run is cut short, and what it did not
    // see done is not done, not lost.
    EXPECT_EQ(last_line(out()), summary(key(), 5, 9, 1, 0));
}

// --- writers -------------------------------------------------------------

// Writers already at work when it starts: it says so at once and in the
// notes before the summary.
TEST_F(Shmwatch, StartedAfterTheWritersSaysSo)
{
    make_zone(key(), 7);
    writer(key(), {}, 0ms, nullptr);
    hold_for(30ms); // start times count in ticks of 10 ms
    watch({str(key())});
    ASSERT_TRUE(saw(str(key()) + ": started after its writers: their rounds before it are not seen; "
                    "figures count from 7\n"));
    kill(pid_, SIGINT);
    EXPECT_EQ(ended(), 0);
    EXPECT_NE(out().find(str(key()) + ": note: started after its writers; figures count from 7\n"),
              std::string::npos) << out();
    EXPECT_TRUE(is_timeline(out(), {key()}));
}

// Attached by a process it may not see (another user's): it says how
// many and leaves them out.
TEST_F(Shmwatch, AttachmentsItCannotSeeAreCountedAndWaitedFor)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the watch as another user";
    make_zone(key(), 0);
    int shmid = shmget(key(), 0, 0);
    pid_t other = spawn([&] { shmat(shmid, nullptr, 0); }, true);
    ASSERT_TRUE(eventually([&] {
        struct shmid_ds ds = {};
        return shmctl(shmid, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1;
    }, 2s));
    Outcome r = run(prog("shmwatch"), {"--until-done", str(key())}, {.deadline = 1500ms, .uid = 65534});
    EXPECT_TRUE(r.timed_out) << r.out;
    EXPECT_NE(r.out.find(str(key()) + ": 1 attached that it cannot see (another user's?): its figures leave them out\n"),
              std::string::npos) << r.out;
    kill_and_reap(other);
}

TEST_F(Shmwatch, WritersAreTheAttachedWithoutAnAttachedChild)
{
    make_zone(key(), 0);
    int shmid = shmget(key(), 0, 0);
    // A forks B, B forks C, all three attached; D is a reader; E was
    // attached and detached again. Only C is a writer.
    void *rw = shmat(shmid, nullptr, 0);
    ASSERT_NE(rw, reinterpret_cast<void *>(-1));
    int pids[2];
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    pid_t a = spawn([&] {
        spawn([&] {
            pid_t bc[2] = {getpid(), spawn([] {})};
            (void)!write(pids[1], bc, sizeof bc);
        });
    });
    pid_t e = spawn([&] { shmdt(rw); });
    shmdt(rw);
    void *ro = shmat(shmid, nullptr, SHM_RDONLY);
    ASSERT_NE(ro, reinterpret_cast<void *>(-1));
    pid_t d = spawn([] {});
    shmdt(ro);
    pid_t bc[2] = {-1, -1};
    ASSERT_EQ(read(pids[0], bc, sizeof bc), static_cast<ssize_t>(sizeof bc));
    close(pids[0]);
    close(pids[1]);
    descendants_ = {bc[0], bc[1]};
    pid_t c = bc[1];
    ASSERT_GT(c, 0);
    ASSERT_TRUE(eventually([&] { return proc_state(e) == 'S'; }, 2s));

    // Already running when it starts, they count.
    watch({"--until-done", str(key())});
    ASSERT_TRUE(saw(str(key()) + ": writers 1 (1 so far)\n"));
    kill_and_reap(c);
    // A and B stay attached; having forked, they are not writers, so the
    // only writer has gone and the watch is done.
    EXPECT_EQ(ended(), 0);
    EXPECT_TRUE(saw(str(key()) + ": writers 0 (1 so far)\n"));
    EXPECT_TRUE(is_timeline(out(), {key()}));
    EXPECT_EQ(last_line(out()), summary(key(), 0, 0, 1));
    EXPECT_NE(proc_state(a), 0);
    EXPECT_NE(proc_state(d), 0);
}

TEST_F(Shmwatch, AProcessOfAnotherIpcNamespaceIsNoWriter)
{
    make_zone(key(), 0);
    int shmid = shmget(key(), 0, 0);
    // E, in a namespace of its own, attaches a segment that has the same
    // id there as the zone here: its maps line looks just like a writer's.
    int res[2];
    ASSERT_EQ(pipe2(res, O_CLOEXEC), 0);
    spawn([&] {
        int made = -1;
        if (unshare(CLONE_NEWIPC) == 0) {
            for (int i = 0; i < 64 && made != shmid; i++)
                made = shmget(IPC_PRIVATE, 256, 0600);
        }
        bool same = made == shmid && shmat(made, nullptr, 0) != reinterpret_cast<void *>(-1);
        drop_capabilities();
        (void)!write(res[1], &same, 1);
    }, true);
    bool same = false;
    ASSERT_EQ(read(res[0], &same, 1), 1);
    close(res[0]);
    close(res[1]);
    if (!same)
        GTEST_SKIP() << "no namespace of its own with the id " << shmid << " for the fixture";

    pid_t w = writer(key(), {}, 0ms, nullptr);
    watch({"--until-done", str(key())});
    ASSERT_TRUE(saw(str(key()) + ": writers 1 (1 so far)\n"));
    kill_and_reap(w);
    EXPECT_EQ(ended(), 0) << "the other namespace's process kept it watching";
    EXPECT_EQ(last_line(out()), summary(key(), 0, 0, 1));
}

TEST_F(Shmwatch, UntilDoneWaitsForEveryZoneToHaveHadWritersThatAllWent)
{
    int x = key(0);
    int y = key(1);
    ASSERT_NO_FATAL_FAILURE(watch_new_zones_until_done(x, y));

    pid_t wx = writer(x, {1}, 0ms, nullptr);
    ASSERT_TRUE(saw(str(x) + ": writers 1 (1 so far)\n"));
    kill_and_reap(wx);
    ASSERT_TRUE(saw(str(x) + ": writers 0 (1 so far)\n"));
    EXPECT_EQ(ended(300ms), -1) << "ended before the second zone had writers";

    pid_t w1 = writer(y, {2}, 0ms, nullptr);
    pid_t w2 = writer(y, {}, 0ms, nullptr);
    ASSERT_TRUE(saw(str(y) + ": writers 2 (2 so far)\n"));
    kill_and_reap(w1);
    ASSERT_TRUE(saw(str(y) + ": writers 1 (2 so far)\n"));
    EXPECT_EQ(ended(300ms), -1) << "ended while a writer was still attached";
    kill_and_reap(w2);
    EXPECT_EQ(ended(), 0);
    EXPECT_TRUE(is_timeline(out(), {x, y}));
    std::vector<std::string> lines = split_lines(out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], summary(x, 0, 1, 1));
    EXPECT_EQ(lines.back(), summary(y, 0, 2, 2));
}

// The real writers, side by side as a class would run them.
TEST_F(Shmwatch, RaceAndLockRunsEndWithTheirTrueFigures)
{
    int race = key(0);
    int lock = key(1);
    std::string trace = dir_ + "/trace.csv";
    ASSERT_NO_FATAL_FAILURE(watch_new_zones_until_done(race, lock, {"--trace", trace}));
    // Started in a second that, like the next, draws a pause: writers that
    // never pause end before they can be seen (the next test has those).
    ASSERT_TRUE(eventually(
        [] {
            std::time_t now = std::time(nullptr);
            return seed_pauses(now) && seed_pauses(now + 1);
        },
        5s));
    ASSERT_EQ(run(prog("bumprace"), {str(race)}).status, 0);
    ASSERT_EQ(run(prog("bumplock"), {str(lock)}).status, 0);
    std::vector<pid_t> writers = children();

    EXPECT_EQ(ended(90s), 0) << out() << err();
    EXPECT_TRUE(is_timeline(out(), {race, lock}));
    std::string log = out();
    EXPECT_NE(log.find(str(race) + ": writers 4 (4 so far)\n"), std::string::npos) << log;
    EXPECT_NE(log.find(str(lock) + ": writers 4 (4 so far)\n"), std::string::npos) << log;
    // The lock is seen held, by one of the writers, with the others waiting.
    std::smatch m;
    std::regex held(str(lock) + R"(: lock held by (\d+), 3 waiting\n)");
    ASSERT_TRUE(std::regex_search(log, m, held)) << log;
    EXPECT_NE(std::find(writers.begin(), writers.end(), std::stoi(m[1])), writers.end());
    // The last writer let it go before it ended, however soon the end.
    std::string last;
    std::regex lock_line(R"(^\d+\.\d{6} )" + str(lock) + ": (lock .*)$");
    for (const auto &l : split_lines(log)) {
        if (std::regex_search(l, m, lock_line))
            last = m[1];
    }
    EXPECT_EQ(last, "lock free") << log;

    std::vector<std::string> lines = split_lines(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), summary(lock, 0, 40, 4));
    int32_t end = 0;
    int shmid = shmget(race, 0, 0);
    auto *c = static_cast<std::int32_t *>(shmat(shmid, nullptr, SHM_RDONLY));
    ASSERT_NE(c, reinterpret_cast<std::int32_t *>(-1));
    end = *c;
    shmdt(c);
    EXPECT_EQ(lines[lines.size() - 2], summary(race, 0, end, 4));
    // What it saw of the losses can only be less than what was lost.
    int seen = 0;
    std::regex over(str(race) + R"(: counter .*, overwrite \(seen: (\d+)\))");
    for (const auto &l : lines) {
        if (std::regex_search(l, m, over))
            seen = std::stoi(m[1]);
    }
    EXPECT_LE(seen, 40 - end);
    std::regex lock_over(str(lock) + R"(: counter .*overwrite)");
    EXPECT_FALSE(std::regex_search(log, lock_over)) << "an overwrite under the lock:\n" << log;

    // The trace: every row well formed; ten stores per writer; the sum of
    // lost is the summary's figure; under the lock nothing is lost.
    std::string rows = read_file(trace);
    std::remove(trace.c_str());
    std::vector<std::string> t = split_lines(rows);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], TRACE_ENTETE);
    long lost[2] = {0, 0};
    int stores[2] = {0, 0};
    std::vector<std::int32_t> locked;
    // Under the lock one copy at a time, each read after the store that
    // let it in, each store its holder's, one more than what it read.
    int holder = 0;
    std::int32_t copy = 0;
    long long let_in = 0;
    for (std::size_t i = 1; i < t.size(); i++) {
        evenement_trace e = {};
        ASSERT_TRUE(trace_lire(t[i].c_str(), &e)) << "row " << i << ": " << t[i];
        ASSERT_TRUE(e.cle == race || e.cle == lock) << t[i];
        EXPECT_EQ(e.genre, e.cle == lock ? TRACE_VERROU : TRACE_COURSE) << t[i];
        EXPECT_GE(e.ecrivain, 1);
        EXPECT_LE(e.ecrivain, 4);
        if (e.cle == lock && e.type == TRACE_LECTURE) {
            EXPECT_EQ(holder, 0) << "row " << i << ": W" << e.ecrivain << " read while W" << holder
                                 << " held a copy:\n" << rows;
            EXPECT_GE(e.micro, let_in) << "row " << i << ": a read before the store that let it in:\n" << rows;
            holder = e.ecrivain;
            copy = e.valeur;
        } else if (e.cle == lock) {
            EXPECT_EQ(holder, e.ecrivain)
                << "row " << i << ": W" << e.ecrivain << " stored while W" << holder << " held a copy:\n" << rows;
            EXPECT_EQ(e.valeur, copy + 1) << "row " << i << ": a store not one more than its read:\n" << rows;
            holder = 0;
            let_in = e.micro;
        }
        if (e.type != TRACE_ECRITURE)
            continue;
        int z = e.cle == lock ? 1 : 0;
        lost[z] += e.perdu;
        stores[z]++;
        if (z == 1) {
            EXPECT_EQ(e.perdu, 0) << t[i];
            locked.push_back(e.valeur);
        }
    }
    EXPECT_EQ(holder, 0) << "W" << holder << "'s copy never stored:\n" << rows;
    EXPECT_EQ(stores[0], 40);
    EXPECT_EQ(stores[1], 40);
    EXPECT_EQ(lost[0], 40 - end) << rows;
    EXPECT_EQ(lost[1], 0);
    // The staircase: 1, 2, ... 40 in the order written, whichever writer
    // the look gave each round to.
    std::vector<std::int32_t> staircase(40);
    std::iota(staircase.begin(), staircase.end(), 1);
    EXPECT_EQ(locked, staircase) << rows;
}

// A burst held for seconds: one writer has made its last store, so the
// rows wait for the zone's end, while the other's pauses of a second go
// on and the counter's lines with them. The wipes, told at the end with
// their own times, must not take the timeline back.
TEST_F(Shmwatch, TheTimelineNeverGoesBackInTime)
{
    int k = key();
    make_zone(k, 0);
    watch({"--until-done", str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    int shmid = shmget(k, 0, 0);
    // B tells when it holds its first copy, so that A starts after it.
    int b_read[2];
    ASSERT_EQ(pipe2(b_read, O_CLOEXEC), 0);
    auto round = [&](volatile std::int32_t *c, ms pause, bool tell) {
        std::int32_t copy = *c + 1;
        if (tell && write(b_read[1], "r", 1) != 1)
            _exit(1);
        hold_for(pause);
        *c = copy;
    };
    auto start = [&](const std::function<void(volatile std::int32_t *)> &rounds) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            drop_capabilities();
            auto *c = static_cast<volatile std::int32_t *>(shmat(shmid, nullptr, 0));
            if (c == reinterpret_cast<volatile std::int32_t *>(-1))
                _exit(1);
            rounds(c);
            _exit(0);
        }
        return pid;
    };
    // B reads 0 and sleeps a second; meanwhile A makes its rounds and
    // ends; B's store of 1 wipes them.
    pid_t b = start([&](volatile std::int32_t *c) {
        for (int r = 0; r < 10; r++)
            round(c, r < 3 ? 1000ms : 0ms, r == 0);
    });
    ASSERT_GT(b, 0);
    close(b_read[1]);
    struct pollfd told = {b_read[0], POLLIN, 0};
    char byte = 0;
    ASSERT_TRUE(poll(&told, 1, 10000) == 1 && read(b_read[0], &byte, 1) == 1) << "B never read";
    close(b_read[0]);
    pid_t a = start([&](volatile std::int32_t *c) {
        for (int r = 0; r < 10; r++)
            round(c, 50ms, false);
    });
    ASSERT_GT(a, 0);
    EXPECT_EQ(waitpid(a, nullptr, 0), a);
    EXPECT_EQ(waitpid(b, nullptr, 0), b);

    EXPECT_EQ(ended(15s), 0) << out() << err();
    EXPECT_TRUE(is_timeline(out(), {k}));
    EXPECT_TRUE(std::regex_search(out(), std::regex(R"( W\d stored 1 over 10, wiping 10)"))) << out();
}

// The trace of one race zone, read back: the sum of its lost, and the
// first row that says what the counter never held, or "": a store not
// over the store before it, or a value below the start or above the
// highest store (a count that went up by ones held each value between).
struct RaceRows {
    long lost = 0;
    int stores = 0;
    std::string made_up;
};

RaceRows race_rows(const std::string &rows, std::int32_t start)
{
    RaceRows r;
    std::vector<std::string> t = split_lines(rows);
    std::vector<evenement_trace> e(t.size());
    std::int32_t top = start;
    for (std::size_t i = 1; i < t.size(); i++) {
        if (!trace_lire(t[i].c_str(), &e[i]))
            r.made_up = "malformed: " + t[i];
        else if (e[i].type == TRACE_ECRITURE)
            top = std::max(top, e[i].valeur);
    }
    std::int32_t before = start;
    for (std::size_t i = 1; i < t.size(); i++) {
        std::int32_t read = e[i].type == TRACE_LECTURE ? e[i].valeur : e[i].valeur - 1;
        bool bad = read < start || read >= top;
        if (e[i].type == TRACE_ECRITURE)
            bad = bad || e[i].dessous != before;
        if (bad && r.made_up.empty())
            r.made_up = t[i];
        if (e[i].type != TRACE_ECRITURE)
            continue;
        r.lost += e[i].perdu;
        r.stores++;
        before = e[i].valeur;
    }
    return r;
}

// A storm of stops and continues on the writers, 10 ms stopped and 30 ms
// running, as a loaded or mischievous machine makes: a wake from a stop
// is no round, and the trace still adds up.
TEST_F(Shmwatch, WritersStoppedAndContinuedLeaveTheFiguresTrue)
{
    int k = key();
    make_zone(k, 0);
    std::string trace = dir_ + "/trace.csv";
    watch({"--until-done", "--trace", trace, str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    ASSERT_TRUE(eventually(
        [] {
            std::time_t now = std::time(nullptr);
            return seed_pauses(now) && seed_pauses(now + 1);
        },
        5s));
    ASSERT_EQ(run(prog("bumprace"), {str(k)}).status, 0);
    std::vector<pid_t> writers = children();
    std::erase(writers, pid_);
    ASSERT_FALSE(writers.empty());
    auto live = [&] {
        int n = 0;
        for (pid_t p : writers) {
            char st = proc_state(p);
            n += st != 0 && st != 'Z' ? 1 : 0;
        }
        return n;
    };
    int storms = 0;
    for (; live() > 0 && storms < 1000; storms++) {
        for (pid_t p : writers)
            kill(p, SIGSTOP);
        hold_for(10ms);
        for (pid_t p : writers)
            kill(p, SIGCONT);
        hold_for(30ms);
    }
    for (pid_t p : writers)
        kill(p, SIGCONT);
    EXPECT_GT(storms, 20);

    EXPECT_EQ(ended(30s), 0) << out() << err();
    std::vector<std::string> lines = split_lines(out());
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    std::regex sum(str(k) + R"(: 0 -> (-?\d+), [+-]\d+ of (\d+) expected \((-?\d+) lost\))");
    ASSERT_TRUE(std::regex_match(lines.back(), m, sum)) << out();
    int end = std::stoi(m[1]);
    int expected = std::stoi(m[2]);
    EXPECT_EQ(expected, 40) << out();
    std::string rows = read_file(trace);
    RaceRows r = race_rows(rows, 0);
    EXPECT_EQ(r.stores, 40) << rows;
    EXPECT_EQ(r.lost, expected - end) << "the trace's lost do not add up to the summary's:\n" << rows;
    EXPECT_EQ(r.lost, std::stol(m[3]));
    EXPECT_EQ(r.made_up, "") << "a value the counter never held:\n" << rows;
}

// Writers that never pause come and go between two looks at the
// attachments; their increments still show that they ran.
TEST_F(Shmwatch, WritersTooBriefToBeSeenAreCountedFromTheirIncrements)
{
    int k = key();
    make_zone(k, 0);
    watch({"--until-done", str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    int shmid = shmget(k, 0, 0);
    auto *counter = static_cast<volatile std::int32_t *>(shmat(shmid, nullptr, 0));
    ASSERT_NE(counter, reinterpret_cast<volatile std::int32_t *>(-1));
    // All four attached before any runs, so that no look can come between
    // two of them and find the zone done; each increment whole, so that
    // none is lost.
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    pid_t pids[4];
    for (pid_t &pid : pids) {
        pid = fork();
        if (pid == 0) {
            char c = 0;
            close(gate[1]);
            while (read(gate[0], &c, 1) == -1 && errno == EINTR) {
            }
            for (int i = 0; i < 10; i++)
                __atomic_fetch_add(const_cast<std::int32_t *>(counter), 1, __ATOMIC_SEQ_CST);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    shmdt(const_cast<std::int32_t *>(counter));

    EXPECT_EQ(ended(), 0) << "--until-done must see that they have gone\n" << out();
    std::vector<std::string> lines = split_lines(out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), summary(k, 0, 40, 4));
}

// An attached process that runs and waits elsewhere, never in a pause (as
// the program that forks the writers does before its first fork), makes
// no rounds: it gets no rows, however often it is woken.
TEST_F(Shmwatch, AProcessThatNeverPausesMakesNoRounds)
{
    int k = key();
    make_zone(k, 0);
    int shmid = shmget(k, 0, 0);
    std::string trace = dir_ + "/trace.csv";
    watch({"--trace", trace, str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    int done[2];
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_t busy = spawn([&] {
        if (shmat(shmid, nullptr, 0) == reinterpret_cast<void *>(-1))
            _exit(1);
        struct timespec t0 = {};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            struct timespec t = {};
            clock_gettime(CLOCK_MONOTONIC, &t);
            long long us = (t.tv_sec - t0.tv_sec) * 1000000LL + (t.tv_nsec - t0.tv_nsec) / 1000;
            if (us > 500000)
                break;
            if (us % 1000 > 700)
                poll(nullptr, 0, 1);
        }
        (void)!write(done[1], "d", 1);
    });
    char c = 0;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    close(done[0]);
    close(done[1]);
    ASSERT_TRUE(saw(str(k) + ": writers 1 (1 so far)\n"));
    EXPECT_EQ(read_file(trace), std::string(TRACE_ENTETE) + "\n");
    kill_and_reap(busy);
    kill(pid_, SIGINT);
    EXPECT_EQ(ended(), 0);
    std::remove(trace.c_str());
}

// Writers that made rounds before it started: it rebuilds those rounds
// from the writers' own counts, and each writer's first store seen tells
// what it read for every row of it, though it sleeps while the other's
// first store is awaited.
TEST_F(Shmwatch, RoundsMadeBeforeItStartedTakeEachWritersOwnValues)
{
    int k = key();
    make_zone(k, 0);
    int shmid = shmget(k, 0, 0);
    // As bumprace, one attached process forks the writers, each the real
    // round with its own pauses: three of none, then seven of one second.
    // Each tells its pid on its own pipe as it begins its first pause of a
    // second; the second is forked in the first's: they read 0 and 3.
    int endormi[2][2];
    ASSERT_EQ(pipe2(endormi[0], O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(endormi[1], O_CLOEXEC), 0);
    pid_t parent = spawn([&] {
        auto *c = static_cast<volatile std::int32_t *>(shmat(shmid, nullptr, 0));
        if (c == reinterpret_cast<volatile std::int32_t *>(-1))
            _exit(1);
        for (int w = 0; w < 2; w++) {
            if (fork() == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                pid_t moi = getpid();
                for (int round = 0; round < 10; round++) {
                    std::int32_t copy = *c + 1;
                    if (round == 3 && write(endormi[w][1], &moi, sizeof moi) != sizeof moi)
                        _exit(1);
                    sleep(round < 3 ? 0 : 1);
                    *c = copy;
                }
                _exit(0);
            }
            pid_t w1 = 0;
            if (w == 0 && read(endormi[0][0], &w1, sizeof w1) != sizeof w1)
                _exit(1);
            // Their pauses apart, so that each wake is seen alone.
            hold_for(300ms);
        }
    });
    ASSERT_GT(parent, 0);
    // The watch starts once both are in their pauses of a second, before
    // the first of them ends.
    struct pollfd pret = {endormi[1][0], POLLIN, 0};
    ASSERT_EQ(poll(&pret, 1, 10000), 1) << "the second writer never began its pauses";
    std::vector<pid_t> writers = children(parent);
    ASSERT_EQ(writers.size(), 2U);
    ASSERT_TRUE(eventually([&] {
        return proc_state(writers[0]) == 'S' && proc_state(writers[1]) == 'S';
    }, 5s));
    for (auto &p : endormi) {
        close(p[0]);
        close(p[1]);
    }
    std::string trace = dir_ + "/trace.csv";
    watch({"--until-done", "--trace", trace, str(k)});

    EXPECT_EQ(ended(15s), 0) << out() << err();
    std::vector<std::string> rows = split_lines(read_file(trace));
    std::remove(trace.c_str());
    // Each writer's rows in the order it made them: a read, its store.
    std::vector<std::int32_t> stored[3];
    trace_type last[3] = {TRACE_ECRITURE, TRACE_ECRITURE, TRACE_ECRITURE};
    for (std::size_t i = 1; i < rows.size(); i++) {
        evenement_trace e = {};
        ASSERT_TRUE(trace_lire(rows[i].c_str(), &e)) << rows[i];
        ASSERT_TRUE(e.ecrivain == 1 || e.ecrivain == 2) << rows[i];
        EXPECT_NE(e.type, last[e.ecrivain]) << "row " << i << ": " << rows[i];
        last[e.ecrivain] = e.type;
        if (e.type == TRACE_ECRITURE)
            stored[e.ecrivain].push_back(e.valeur);
    }
    std::vector<std::int32_t> first(10);
    std::vector<std::int32_t> second(10);
    std::iota(first.begin(), first.end(), 1);
    std::iota(second.begin(), second.end(), 4);
    std::string all = read_file(dir_ + "/out");
    // Its first look must come before the first writer's pause ends.
    if (all.find(str(k) + ": counter 6,") == std::string::npos)
        GTEST_SKIP() << "the watch started after the first writer's pause had ended:\n" << all;
    EXPECT_EQ(stored[1], first) << all;
    EXPECT_EQ(stored[2], second) << all;
}

// A store of the value the counter already holds changes nothing, yet it
// is the store of the only writer awake: it tells what that writer read.
TEST_F(Shmwatch, AStoreThatChangesNothingStillTellsWhatItsWriterRead)
{
    int k = key();
    make_zone(k, 0);
    int shmid = shmget(k, 0, 0);
    // Each store the writers really made, with its pid.
    struct vrai {
        pid_t pid;
        std::int32_t valeur;
        long long ns;    // when, on the monotonic clock
        long sommeils;   // times it went to sleep of itself so far
    };
    int truth[2];
    ASSERT_EQ(pipe2(truth, O_CLOEXEC | O_NONBLOCK), 0);
    // Watched from the start, one process attaches and forks the writers,
    // as bumprace does. A makes a round of no pause, then B, forked once A
    // has stored; then pauses of a second, A's ending first. B's stores
    // stay one ahead: each of A's after the first stores what the counter
    // already holds.
    Gate gate;
    pid_t parent = spawn([&] {
        gate.wait_in_child();
        auto *c = static_cast<std::int32_t *>(shmat(shmid, nullptr, 0));
        if (c == reinterpret_cast<std::int32_t *>(-1))
            _exit(1);
        for (int w = 0; w < 2; w++) {
            if (fork() == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (int round = 0; round < 10; round++) {
                    std::int32_t copy = __atomic_load_n(c, __ATOMIC_SEQ_CST) + 1;
                    // The round of no pause sleeps a moment: a sleep of 0 s
                    // may return without being scheduled out, and then
                    // leaves no count that the round was made.
                    struct timespec moment = {0, 200000};
                    if (round < 1)
                        nanosleep(&moment, nullptr);
                    else
                        sleep(1);
                    __atomic_store_n(c, copy, __ATOMIC_SEQ_CST);
                    struct timespec quand = {};
                    clock_gettime(CLOCK_MONOTONIC, &quand);
                    rusage u = {};
                    getrusage(RUSAGE_SELF, &u);
                    vrai v = {getpid(), copy, quand.tv_sec * 1000000000LL + quand.tv_nsec, u.ru_nvcsw};
                    if (write(truth[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v))
                        _exit(1);
                }
                _exit(0);
            }
            while (__atomic_load_n(c, __ATOMIC_SEQ_CST) == 0) {
            }
        }
    });
    ASSERT_GT(parent, 0);
    close(truth[1]);
    std::string trace = dir_ + "/trace.csv";
    watch({"--until-done", "--trace", trace, str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    gate.open_it();

    EXPECT_EQ(ended(20s), 0) << out() << err();
    std::map<pid_t, std::vector<std::int32_t>> made;
    std::vector<pid_t> order; // A, then B: by their first stores
    std::map<pid_t, std::vector<long long>> when;
    std::map<pid_t, std::vector<long>> sleeps;
    for (vrai v = {}; read(truth[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v);) {
        if (made[v.pid].empty())
            order.push_back(v.pid);
        sleeps[v.pid].push_back(v.sommeils);
        made[v.pid].push_back(v.valeur);
        when[v.pid].push_back(v.ns);
    }
    close(truth[0]);
    ASSERT_EQ(order.size(), 2U);
    const std::vector<long long> &a = when[order[0]];
    const std::vector<long long> &b = when[order[1]];
    ASSERT_EQ(a.size(), 10U);
    ASSERT_EQ(b.size(), 10U);
    // The race this test needs: both first rounds made before a look can
    // find the writers (B forked within a moment of A's store), then A's
    // pauses ending first. A loaded machine can do otherwise.
    if (b[0] - a[0] > 2000000)
        GTEST_SKIP() << "the machine took " << (b[0] - a[0]) / 1000
                     << " us to fork the second writer: the race this test needs did not happen";
    // A sleep that is no pause (a fault on the page the writers share, a
    // lock of the runtime) looks like one more round to whoever counts
    // sleeps from outside: nothing seen can tell them apart. One sleep a
    // round, up to the first look.
    for (std::size_t w = 0; w < order.size(); w++) {
        const std::vector<long> &n = sleeps[order[w]];
        if (n[0] != 1 || n[1] != 2)
            GTEST_SKIP() << "writer " << w + 1 << " slept " << n[1]
                         << " times in its first two rounds of one pause each: the race this test needs did not happen";
    }
    for (std::size_t r = 1; r < a.size(); r++) {
        if (a[r] > b[r])
            GTEST_SKIP() << "round " << r + 1 << ": the second writer woke first: the race this test needs did not happen";
    }
    std::vector<std::string> rows = split_lines(read_file(trace));
    std::remove(trace.c_str());
    std::map<pid_t, std::vector<std::int32_t>> stored;
    for (std::size_t i = 1; i < rows.size(); i++) {
        evenement_trace e = {};
        ASSERT_TRUE(trace_lire(rows[i].c_str(), &e)) << rows[i];
        if (e.type == TRACE_ECRITURE)
            stored[e.pid].push_back(e.valeur);
    }
    EXPECT_EQ(stored, made) << out();
}

// --- the lock -------------------------------------------------------------

// The lock of zone key held by a fixture, with another waiting behind it.
void held_lock(int key, pid_t *holder)
{
    int semid = creat_sem(sem_key(key), 1);
    ASSERT_GE(semid, 0);
    *holder = spawn([&] { P(semid); });
    ASSERT_TRUE(eventually([&] { return semctl(semid, 0, GETVAL) == 0; }, 2s));
    spawn([&] { P(semid); });
    ASSERT_TRUE(eventually([&] { return semctl(semid, 0, GETNCNT) == 1; }, 2s));
}

struct DeadCase {
    const char *name;
    bool reap;        // gone; else left a zombie
    bool until_done;  // ends by itself; else by Ctrl-C
};

void PrintTo(const DeadCase &c, std::ostream *os)
{
    *os << c.name;
}

class DeadHolder : public Shmwatch, public testing::WithParamInterface<DeadCase> {};

TEST_P(DeadHolder, IsReportedWithinTwoSecondsWithTheWayOutAndStatusTwo)
{
    const DeadCase &c = GetParam();
    make_zone(key(), 0);
    int semid = creat_sem(sem_key(key()), 1);
    ASSERT_GE(semid, 0);
    watch(c.until_done ? std::vector<std::string>{"--until-done", str(key())}
                       : std::vector<std::string>{str(key())});
    ASSERT_TRUE(saw(str(key()) + ": counter 0, writers 0, lock free\n"));

    pid_t holder = spawn([&] { P(semid); });
    ASSERT_TRUE(saw(str(key()) + ": lock held by " + str(holder) + "\n"));
    spawn([&] { P(semid); });
    ASSERT_TRUE(saw(str(key()) + ": lock held by " + str(holder) + ", 1 waiting\n"));
    EXPECT_FALSE(saw("which is", 1s)) << "a live holder with a writer waiting is no news";

    kill(holder, SIGKILL);
    if (c.reap)
        waitpid(holder, nullptr, 0);
    else
        ASSERT_TRUE(eventually([&] { return proc_state(holder) == 'Z'; }, 2s));
    std::string notice = str(key()) + ": lock held by " + str(holder) + ", which is "
        + (c.reap ? "gone" : "a zombie") + ": 1 waiting writer will wait forever; free them with: "
        + "ipcrm -S " + str(sem_key(key())) + "\n";
    EXPECT_TRUE(saw(notice, 2s));

    if (!c.until_done)
        kill(pid_, SIGINT);
    EXPECT_EQ(ended(), 2);
    EXPECT_EQ(out().find("which is", out().find("which is") + 1), std::string::npos)
        << "said more than once";
    EXPECT_TRUE(is_timeline(out(), {key()}));
    EXPECT_EQ(last_line(out()), summary(key(), 0, 0, 0));
    EXPECT_EQ(semctl(semid, 0, GETVAL), 0) << "the lock was touched";
}

INSTANTIATE_TEST_SUITE_P(Shmwatch, DeadHolder,
                         testing::Values(DeadCase{"zombie_then_ctrl_c", false, false},
                                         DeadCase{"gone_until_done", true, true}));

TEST_F(Shmwatch, ALockSetThatComesAndGoesIsFollowed)
{
    make_zone(key(), 0);
    watch({str(key())});
    ASSERT_TRUE(saw(str(key()) + ": counter 0, writers 0, no lock\n"));
    int semid = creat_sem(sem_key(key()), 1);
    ASSERT_GE(semid, 0);
    ASSERT_TRUE(saw(str(key()) + ": lock free\n"));
    ASSERT_EQ(del_sem(sem_key(key())), 0);
    ASSERT_TRUE(saw(str(key()) + ": no lock\n"));
    ASSERT_GE(creat_sem(sem_key(key()), 0), 0);
    EXPECT_TRUE(saw(str(key()) + ": lock held by " + str(getpid()) + "\n"));
    kill(pid_, SIGHUP);
    EXPECT_EQ(ended(), 129);
    EXPECT_TRUE(is_timeline(out(), {key()}));
}

// --- ends by signal ---------------------------------------------------------

struct EndCase {
    const char *name;
    int sig;
    int status;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndsBySignal : public Shmwatch, public testing::WithParamInterface<EndCase> {};

TEST_P(EndsBySignal, WithItsStatusAndTheSummaryLast)
{
    auto [name, sig, status] = GetParam();
    int x = key(0);
    int y = key(1);
    make_zone(x, -3);
    make_zone(y, 7);
    watch({str(x), str(y)});
    ASSERT_TRUE(saw(str(y) + ": counter 7, writers 0, no lock\n"));
    kill(pid_, sig);
    EXPECT_EQ(ended(), status);
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(is_timeline(out(), {x, y}));
    std::vector<std::string> lines = split_lines(out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], summary(x, -3, -3, 0));
    EXPECT_EQ(lines.back(), summary(y, 7, 7, 0));
}

INSTANTIATE_TEST_SUITE_P(Shmwatch, EndsBySignal,
                         testing::Values(EndCase{"interrupt", SIGINT, 0},
                                         EndCase{"hangup", SIGHUP, 129},
                                         EndCase{"quit", SIGQUIT, 131},
                                         EndCase{"terminate", SIGTERM, 143}));

// --- on a terminal -------------------------------------------------------

// shmwatch alone in a pane of a private tmux server whose socket and
// configuration live in the test's directory; the pane stays after the
// program ends, so that its status and last screen can be read.
class OnTerminal : public Shmwatch {
protected:
    void SetUp() override
    {
        Shmwatch::SetUp();
        if (!tmux_.open(dir_))
            GTEST_SKIP() << "tmux is not installed";
    }

    void TearDown() override
    {
        tmux_.close();
        Shmwatch::TearDown();
    }

    Outcome tmux(std::vector<std::string> args) { return tmux_(std::move(args)); }

    // opts: tmux's own, the size first.
    void start(std::vector<std::string> args, std::vector<std::string> opts = {"-x", "100", "-y", "30"})
    {
        args.insert(args.begin(), prog("shmwatch"));
        args.insert(args.begin(), "--");
        args.insert(args.begin(), opts.begin(), opts.end());
        args.insert(args.begin(), {"new-session", "-d"});
        Outcome r = tmux(args);
        ASSERT_EQ(r.status, 0) << r.err;
        pid_ = std::atoi(format("#{pane_pid}").c_str());
        ASSERT_GT(pid_, 0);
    }

    std::string format(const std::string &f) { return tmux({"display-message", "-p", f}).out; }

    // With the history, where the lines printed last may have gone, and
    // with the lines the terminal wrapped joined again.
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-"}).out; }

    // The screen's rows end to end, blanks kept: a line that curses
    // wrapped at the edge reads whole again.
    std::string rows_joined()
    {
        std::string s = tmux({"capture-pane", "-p", "-N"}).out;
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        return s;
    }

    ::testing::AssertionResult shows(const std::string &pattern, ms deadline = 5s, bool joined = false)
    {
        std::regex re(pattern);
        std::string last;
        if (eventually([&] { return std::regex_search(last = joined ? rows_joined() : screen(), re); },
                       deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no /" << pattern << "/ on:\n" << last;
    }

    // Whether the program has ended. Its status is read elsewhere: tmux
    // does not always get hold of it.
    bool pane_gone(ms deadline = 5s)
    {
        return eventually([&] { return format("#{pane_dead}") == "1\n"; }, deadline);
    }

    // A dead pane shows the cursor as hidden whatever the program did, so
    // only the screen is checked here; the ways out and their statuses are
    // checked on a terminal of the test's own below.
    void expect_restored() { EXPECT_EQ(format("#{alternate_on}"), "0\n") << "alternate screen on"; }

    Tmux tmux_;
};

TEST_F(OnTerminal, ATableRedrawnInPlaceThenTheSummaryOnQ)
{
    int x = key(0);
    int y = key(1);
    make_zone(x, 0);
    make_zone(y, 5);
    ASSERT_GE(creat_sem(sem_key(y), 1), 0);
    start({str(x), str(y)});
    auto table_row = [&](int k, int value, const char *change, const char *kind, int writers,
                         const char *lock, const char *waiting, int overwrites) {
        char buf[256];
        std::snprintf(buf, sizeof buf, R"(\n%d +%d +%s +%s +%d +%s +%s +%d +\d+ *\n)", k, value,
                      change, kind, writers, lock, waiting, overwrites);
        return std::string(buf);
    };
    ASSERT_TRUE(shows(R"(KEY +COUNTER +CHANGE +KIND +WRITERS +LOCK +WAIT +OVER +LOST)"));
    EXPECT_TRUE(shows(table_row(x, 0, "\\+0", "race", 0, "no lock", "-", 0)));
    EXPECT_TRUE(shows(table_row(y, 5, "\\+0", "lock", 0, "lock free", "0", 0)));
    EXPECT_EQ(format("#{alternate_on}"), "1\n");

    Gate gate;
    writer(x, {1, 2, 1}, 20ms, &gate);
    EXPECT_TRUE(shows(table_row(x, 0, "\\+0", "race", 1, "no lock", "-", 0)));
    gate.open_it();
    EXPECT_TRUE(shows(table_row(x, 1, "\\+1", "race", 1, "no lock", "-", 1)));
    EXPECT_TRUE(shows(R"(\n\d+\.\d{6} )" + str(x) + R"(: counter 2 -> 1 \(\+1\), overwrite \(seen: 1\))"));
    // One screen, redrawn: the heading is there once.
    std::string s = screen();
    EXPECT_EQ(s.find("KEY"), s.rfind("KEY")) << s;

    ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
    EXPECT_TRUE(pane_gone());
    expect_restored();
    s = screen();
    // Its writer still attached, x's run is cut short.
    EXPECT_NE(s.find(str(x) + ": 0 -> 1, +1 of 10 expected ("), std::string::npos) << s;
    EXPECT_NE(s.find(" not done)\n" + summary(y, 5, 5, 0) + "\n"), std::string::npos) << s;
    // The last screen's table and lanes stay on the normal screen, once,
    // above the summary.
    std::size_t table = s.find("\nKEY ");
    ASSERT_NE(table, std::string::npos) << s;
    EXPECT_EQ(table, s.rfind("\nKEY ")) << s;
    std::string end = s.substr(table, s.find("\n" + str(x) + ": 0 -> 1") - table + 1);
    EXPECT_TRUE(std::regex_search(end, std::regex(table_row(x, 1, "\\+1", "race", 1, "no lock", "-", 1)))) << end;
    EXPECT_TRUE(std::regex_search(end, std::regex(table_row(y, 5, "\\+0", "lock", 0, "lock free", "0", 0)))) << end;
    EXPECT_TRUE(std::regex_search(end, std::regex("\nlanes of " + str(x) + R"( \(race\):\nW1 \d+ *\n)"))) << end;
}

TEST_F(OnTerminal, ADeadHolderIsShownAndToldAgainAfterTheScreen)
{
    make_zone(key(), 0);
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(held_lock(key(), &holder));
    start({str(key())});
    ASSERT_TRUE(shows("held by " + str(holder) + " +1 "));
    kill_and_reap(holder);
    std::string notice = str(key()) + ": lock held by " + str(holder)
        + ", which is gone: 1 waiting writer will wait forever; free them with: ipcrm -S "
        + str(sem_key(key()));
    EXPECT_TRUE(shows("dead holder " + str(holder)));
    // In view at the foot, whole where it fits.
    EXPECT_TRUE(shows(notice, 5s, true));
    ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
    EXPECT_TRUE(pane_gone());
    std::string s = screen();
    EXPECT_NE(s.find(notice + "\n" + summary(key(), 0, 0, 0) + "\n"), std::string::npos) << s;
}

// The last writer lets the lock go and ends at once, sooner than the
// next look at the lock: the last screen says it free all the same.
TEST_F(OnTerminal, TheLastScreenTellsTheLockAsTheWritersLeftIt)
{
    make_zone(key(), 0);
    int semid = creat_sem(sem_key(key()), 1);
    ASSERT_GE(semid, 0);
    start({"--until-done", str(key())});
    ASSERT_TRUE(shows(R"(\n)" + str(key()) + R"( +0 +\+0 +lock +0 +lock free )"));
    int shmid = shmget(key(), 0, 0);
    ASSERT_GE(shmid, 0);
    Gate gate;
    pid_t holder = spawn([&] {
        void *zone = shmat(shmid, nullptr, 0);
        if (zone == reinterpret_cast<void *>(-1) || P(semid) == -1)
            _exit(1);
        *static_cast<volatile std::int32_t *>(zone) = 1;
        gate.wait_in_child();
        _exit(V(semid) == -1 ? 1 : 0);
    });
    ASSERT_TRUE(shows(R"(\n)" + str(key()) + R"( +1 +\+1 +lock +1 +lock held by )" + str(holder) + " "));
    gate.open_it();
    int ws = -1;
    ASSERT_EQ(waitpid(holder, &ws, 0), holder);
    EXPECT_EQ(ws, 0);
    EXPECT_TRUE(pane_gone());
    std::string s = screen();
    std::size_t table = s.find("\nKEY ");
    ASSERT_NE(table, std::string::npos) << s;
    std::string end = s.substr(table, s.find("\n" + str(key()) + ": 0 -> 1") - table + 1);
    EXPECT_TRUE(std::regex_search(end, std::regex(R"(\n)" + str(key()) + R"( +1 +\+1 +lock +0 +lock free +0 )")))
        << end;
}

// A terminal curses cannot draw on (an editor's shell buffer) gets the
// timeline, as off a terminal.
TEST_F(OnTerminal, ADumbTerminalGetsTheTimeline)
{
    make_zone(key(), 0);
    Outcome r = tmux({"new-session", "-d", "-x", "100", "-y", "30", "--", "env", "TERM=dumb",
                      prog("shmwatch"), str(key())});
    ASSERT_EQ(r.status, 0) << r.err;
    pid_ = std::atoi(format("#{pane_pid}").c_str());
    EXPECT_TRUE(shows(R"(\d+\.\d{6} )" + str(key()) + ": counter 0, writers 0, no lock"));
    EXPECT_EQ(format("#{alternate_on}"), "0\n");
    ASSERT_EQ(tmux({"send-keys", "C-c"}).status, 0);
    EXPECT_TRUE(pane_gone());
}

// At 80x24 the zones that do not fit are counted, never dropped silently.
TEST_F(OnTerminal, ZonesThatDoNotFitAreCounted)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 30; i++) {
        make_zone(key(i), 0);
        keys.push_back(str(key(i)));
    }
    start(keys, {"-x", "80", "-y", "24"});
    std::smatch m;
    ASSERT_TRUE(shows(R"(\n\+\d+ more *\n)"));
    std::string rows = tmux({"capture-pane", "-p"}).out;
    ASSERT_TRUE(std::regex_search(rows, m, std::regex(R"(\n\+(\d+) more)")));
    int shown = 0;
    for (const auto &k : keys)
        shown += rows.find("\n" + k + " ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(shown + std::stoi(m[1]), 30) << rows;
    EXPECT_GT(shown, 0) << rows;
}

// On a terminal of 20x8 the dead-holder notice is still in view, cut.
TEST_F(OnTerminal, TheDeadHolderNoticeStaysInViewOnASmallTerminal)
{
    make_zone(key(), 0);
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(held_lock(key(), &holder));
    start({str(key())}, {"-x", "20", "-y", "8"});
    ASSERT_TRUE(eventually([&] { return rows_joined().find("KEY") != std::string::npos; }, 5s));
    kill_and_reap(holder);
    EXPECT_TRUE(eventually(
        [&] { return rows_joined().find(str(key()) + ": lock") != std::string::npos; }, 5s))
        << rows_joined();
    ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
    EXPECT_TRUE(pane_gone());
}

// Stopped in the background (Ctrl-Z), it still ends on the shell's kill,
// which sends SIGTERM then SIGCONT: it must not write to the terminal
// before reading the signal, or it is stopped again for good.
TEST_F(OnTerminal, EndsOnKillWhileStoppedInTheBackground)
{
    make_zone(key(), 0);
    // The path reaches the shell through the environment: a clone's path
    // may hold blanks.
    Outcome r = tmux({"new-session", "-d", "-x", "100", "-y", "30", "--", "env", "SW=" + prog("shmwatch"), "bash",
                      "--norc", "--noprofile", "-i"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tmux({"send-keys", "-l", "\"$SW\" " + str(key())}).status, 0);
    ASSERT_EQ(tmux({"send-keys", "Enter"}).status, 0);
    ASSERT_TRUE(shows("KEY +COUNTER"));
    std::string pid = tmux({"display-message", "-p", "#{pane_pid}"}).out;
    ASSERT_EQ(tmux({"send-keys", "C-z"}).status, 0);
    ASSERT_TRUE(shows("Stopped"));
    ASSERT_EQ(tmux({"send-keys", "kill %1", "Enter"}).status, 0);
    EXPECT_TRUE(shows(str(key()) + ": 0 -> 0, \\+0 of 0 expected \\(0 lost\\)")) << "it stayed stopped";
    ASSERT_EQ(tmux({"send-keys", "exit", "Enter"}).status, 0);
}

// shmwatch on a pseudo-terminal of the test's own, as TERM=screen: the
// modes it leaves and the last sequences it sends can be read exactly.
class OnPty : public Shmwatch {
protected:
    void TearDown() override
    {
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
        Shmwatch::TearDown();
    }

    void start(const std::vector<std::string> &args)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0) << std::strerror(errno);
        struct winsize size = {30, 100, 0, 0};
        ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        ASSERT_EQ(fcntl(master_, F_SETFL, O_NONBLOCK), 0);
        std::string path = prog("shmwatch");
        std::vector<std::string> copy = args;
        std::vector<char *> argv = {path.data()};
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) < 0 || dup2(slave_, 0) < 0
                || dup2(slave_, 1) < 0 || dup2(slave_, 2) < 0)
                _exit(126);
            setenv("TERM", "screen", 1);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    void drain()
    {
        char buf[4096];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            out_.append(buf, static_cast<std::size_t>(n));
    }

    bool shown(const std::string &needle, ms deadline = 5s)
    {
        return eventually(
            [&] {
                drain();
                return out_.find(needle) != std::string::npos;
            },
            deadline);
    }

    // Read on while waiting: a terminal nobody reads stops its writer.
    int pty_ended(ms deadline = 5s)
    {
        int status = ended_within(pid_, deadline, [&] { drain(); });
        drain();
        return status;
    }

    int master_ = -1;
    int slave_ = -1;
    struct termios before_ = {};
    std::string out_;
};

// The last time the program set a mode, it unset it again afterwards.
::testing::AssertionResult undone(const std::string &out, const char *what, const std::string &set,
                                  const std::string &unset)
{
    auto on = out.rfind(set);
    if (on == std::string::npos)
        return ::testing::AssertionFailure() << what << " was never set";
    auto off = out.rfind(unset);
    if (off == std::string::npos || off < on)
        return ::testing::AssertionFailure() << what << " was left set";
    return ::testing::AssertionSuccess();
}

struct WayOut {
    const char *name;
    const char *typed; // typed on the terminal, or empty for the signal
    int sig;
    int status;
};

void PrintTo(const WayOut &c, std::ostream *os)
{
    *os << c.name;
}

class EveryWayOut : public OnPty, public testing::WithParamInterface<WayOut> {};

TEST_P(EveryWayOut, RestoresTheTerminalThenPrintsTheSummary)
{
    auto [name, typed, sig, status] = GetParam();
    make_zone(key(), 4);
    start({str(key())});
    ASSERT_TRUE(shown("LOST")) << out_;
    if (*typed != '\0')
        ASSERT_EQ(write(master_, typed, std::strlen(typed)), static_cast<ssize_t>(std::strlen(typed)));
    else
        ASSERT_EQ(kill(pid_, sig), 0);
    EXPECT_EQ(pty_ended(), status);

    struct termios after = {};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    const tcflag_t lmodes = ICANON | ECHO | ISIG | IEXTEN;
    EXPECT_EQ(after.c_lflag & lmodes, before_.c_lflag & lmodes) << "line editing, echo, signals";
    EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before_.c_iflag & (ICRNL | IXON));
    EXPECT_EQ(after.c_oflag & (OPOST | ONLCR), before_.c_oflag & (OPOST | ONLCR));
    EXPECT_TRUE(undone(out_, "the alternate screen", "\033[?1049h", "\033[?1049l"));
    EXPECT_TRUE(undone(out_, "the hidden cursor", "\033[?25l", "\033[?25h"));
    EXPECT_TRUE(undone(out_, "the keypad mode", "\033[?1h\033=", "\033[?1l\033>"));
    // On the terminal's own screen, after all of that.
    std::string tail = out_.substr(out_.rfind("\033[?1049l"));
    auto at = tail.find(summary(key(), 4, 4, 0) + "\r\n");
    EXPECT_NE(at, std::string::npos) << tail;
    EXPECT_EQ(tail.size(), at + summary(key(), 4, 4, 0).size() + 2) << "more after the summary";
}

INSTANTIATE_TEST_SUITE_P(Shmwatch, EveryWayOut,
                         testing::Values(WayOut{"q", "q", 0, 0}, WayOut{"ctrl_c", "\003", 0, 0},
                                         WayOut{"ctrl_backslash", "\034", 0, 131},
                                         WayOut{"hangup", "", SIGHUP, 129},
                                         WayOut{"terminate", "", SIGTERM, 143}));

TEST_F(OnPty, ADeadHolderMakesTheEndStatusTwoAndIsToldAgainAfterTheScreen)
{
    make_zone(key(), 0);
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(held_lock(key(), &holder));
    start({str(key())});
    ASSERT_TRUE(shown("LOST")) << out_;
    kill_and_reap(holder);
    ASSERT_TRUE(shown("dead holder " + str(holder))) << out_;
    ASSERT_EQ(write(master_, "q", 1), 1);
    EXPECT_EQ(pty_ended(), 2);
    std::string notice = str(key()) + ": lock held by " + str(holder)
        + ", which is gone: 1 waiting writer will wait forever; free them with: ipcrm -S "
        + str(sem_key(key())) + "\r\n";
    std::string tail = out_.substr(out_.rfind("\033[?1049l"));
    EXPECT_NE(tail.find(notice + summary(key(), 0, 0, 0) + "\r\n"), std::string::npos) << tail;
}

} // namespace
