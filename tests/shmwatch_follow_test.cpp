// shmwatch -- COMMAND: the writers it starts, followed from their start.
// Their rows are checked against writers that log the truth, against the
// counter's own history for the real bumprace and bumplock, and step by
// step on a real terminal; where following is refused the command still
// runs, watched from /proc; a signal lets the writers go and they finish.
#include "harness.h"
#include "trace.h"
#include "trace_rows.h"
#include "troncons.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <regex>
#include <string>
#include <sys/sem.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace harness;

namespace {

std::string str(long v)
{
    return std::to_string(v);
}

// A followed run's rows tell the counter's whole history: each read is
// what the counter held, each store overwrote what it held and left its
// value; every row is exact and in time order; each writer alternates a
// read and its store, ten rounds. Under the lock nobody else moves
// between a writer's read and its store.
::testing::AssertionResult history(const std::vector<evenement_trace> &rows, int start, int end, bool lock)
{
    std::int32_t cur = start;
    long long last = 0;
    std::map<int, int> reads;
    std::map<int, int> stores;
    int holder = 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        const evenement_trace &e = rows[i];
        auto fail = [&] { return ::testing::AssertionFailure() << "row " << i + 1 << " (W" << e.ecrivain << ", counter " << cur << "): "; };
        if (e.maniere != TRACE_EXACT)
            return fail() << "not exact";
        if (e.micro < last)
            return fail() << "time goes back";
        if (e.genre != (lock ? TRACE_VERROU : TRACE_COURSE))
            return fail() << "wrong kind";
        last = e.micro;
        if (lock && holder != 0 && holder != e.ecrivain)
            return fail() << "W" << holder << " holds a copy";
        if (e.type == TRACE_LECTURE) {
            if (e.valeur != cur || reads[e.ecrivain] != stores[e.ecrivain])
                return fail() << "read " << e.valeur;
            reads[e.ecrivain]++;
            holder = e.ecrivain;
        } else {
            if (e.dessous != cur || stores[e.ecrivain] + 1 != reads[e.ecrivain]
                || e.perdu != trace_perte(e.valeur, e.dessous) || (lock && e.valeur != cur + 1))
                return fail() << "stored " << e.valeur << " over " << e.dessous;
            cur = e.valeur;
            stores[e.ecrivain]++;
            holder = 0;
        }
    }
    if (cur != end)
        return ::testing::AssertionFailure() << "the rows end at " << cur << ", the counter at " << end;
    if (stores.size() != 4)
        return ::testing::AssertionFailure() << stores.size() << " writers";
    for (auto [w, n] : stores) {
        if (n != 10)
            return ::testing::AssertionFailure() << "W" << w << " made " << n << " stores";
    }
    return ::testing::AssertionSuccess();
}

// The timeline's lines (the command's own output between them aside)
// never go back in time, whatever told them: a fork, an end, the counter
// seen to move, a store that wiped increments.
::testing::AssertionResult in_time_order(const std::string &out)
{
    static const std::regex stamp(R"(^(\d+)\.(\d{6}) .*)");
    long long last = -1;
    std::string before;
    for (const std::string &line : split_lines(out)) {
        std::smatch m;
        if (!std::regex_match(line, m, stamp))
            continue;
        long long t = std::stoll(m[1]) * 1000000 + std::stoll(m[2]);
        if (t < last)
            return ::testing::AssertionFailure() << "time goes back from\n" << before << "\nto\n" << line;
        last = t;
        before = line;
    }
    return ::testing::AssertionSuccess();
}

// Each store of the rows that wiped increments has its line, in the
// lanes' words: whose increments where the rows tell, else how many.
::testing::AssertionResult wipes_told(const std::string &out, const std::vector<evenement_trace> &rows)
{
    static const std::regex told(R"(^\d+\.\d{6} -?\d+: W(\d+) stored (-?\d+) over (-?\d+): )"
                                 R"(((W\d+'s(, | and ))*W\d+'s increments? lost|(\d+) increments? lost)$)");
    std::vector<std::string> want;
    for (const evenement_trace &e : rows) {
        if (e.type == TRACE_ECRITURE && e.perdu > 0)
            want.push_back("W" + str(e.ecrivain) + " " + str(e.valeur) + " " + str(e.dessous));
    }
    std::vector<std::string> got;
    for (const std::string &line : split_lines(out)) {
        std::smatch m;
        if (line.find(" stored ") == std::string::npos)
            continue;
        if (!std::regex_match(line, m, told))
            return ::testing::AssertionFailure() << "not in the lanes' words: " << line;
        got.push_back("W" + m.str(1) + " " + m.str(2) + " " + m.str(3));
        int named = static_cast<int>(std::count(line.begin(), line.end(), '\''));
        int lost = m[7].matched ? std::stoi(m[7]) : named;
        if (lost != trace_perte(std::stoi(m[2]), std::stoi(m[3])))
            return ::testing::AssertionFailure() << "the wrong count: " << line;
    }
    if (got != want)
        return ::testing::AssertionFailure() << got.size() << " stores told, " << want.size() << " wiped:\n" << out;
    return ::testing::AssertionSuccess();
}

// args run as a child, not waited for, its output to the files out and
// err, after before() has run in it.
pid_t spawn(std::vector<std::string> args, const std::string &out, const std::string &err,
            const std::function<void()> &before = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        if (before)
            before();
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

class Follow : public IpcTest {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/shmwatch follow.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The leak check at a sanitized program's exit stops its threads
        // with ptrace, which a process already followed cannot do.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }

    void TearDown() override
    {
        IpcTest::TearDown();
        run("rm", {"-rf", dir_});
    }

    int zone(int n = 0)
    {
        int k = key(n);
        Outcome r = run(prog("shminit"), {str(k)});
        EXPECT_EQ(r.status, 0) << r.err;
        return k;
    }

    static int counter(int k)
    {
        int shmid = shmget(k, 0, 0);
        const void *p = shmid == -1 ? nullptr : shmat(shmid, nullptr, SHM_RDONLY);
        if (p == nullptr || p == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
            return -1;
        int v = *static_cast<const volatile int *>(p);
        shmdt(p);
        return v;
    }

    // shmwatch with args, not waited for; its output to out and err.
    pid_t start(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = args;
        all.insert(all.begin(), prog("shmwatch"));
        return spawn(all, out(), err());
    }

    std::string out() const { return dir_ + "/out"; }
    std::string err() const { return dir_ + "/err"; }
    std::string trace() const { return dir_ + "/trace.csv"; }

    // The line that says following was refused, or "".
    static std::string refusal(const std::string &err)
    {
        std::smatch m;
        static const std::regex re("shmwatch: not following [^\n]*");
        return std::regex_search(err, m, re) ? m.str() : "";
    }

    std::string dir_;
};

// Stops in, rows out: each stretch with the call it began after (and what
// that call returned), the counter at its start, the call it ended at and
// the counter there.
TEST(Stretches, TheStopsAroundEachStretchGiveItsRows)
{
    struct Case {
        const char *what;
        long after; // -1: the stretch began at a fork
        long long rval;
        std::int32_t before;
        long until;
        std::int32_t after_value;
        std::vector<std::string> rows; // "read V" or "store V over O lost L"
    };
    const Case cases[] = {
        {"a writer's first stretch, from its fork to its pause", -1, 0, 5, SYS_clock_nanosleep, 5, {"read 5"}},
        {"from a pause to the next: its store, then its next read", SYS_clock_nanosleep, 0, 5,
         SYS_clock_nanosleep, 6, {"store 6 over 5 lost 0", "read 6"}},
        {"a store over another's: the increment wiped", SYS_clock_nanosleep, 0, 6, SYS_clock_nanosleep, 6,
         {"store 6 over 6 lost 1", "read 6"}},
        {"the last store, ended by the exit", SYS_clock_nanosleep, 0, 9, SYS_exit_group, 10,
         {"store 10 over 9 lost 0"}},
        {"under the lock: the store ends at the V", SYS_clock_nanosleep, 0, 3, SYS_semop, 4, {"store 4 over 3 lost 0"}},
        {"under the lock: from the P to the pause, a read", SYS_semop, 0, 4, SYS_clock_nanosleep, 4, {"read 4"}},
        {"between the V and the next P, nothing", SYS_semop, 0, 4, SYS_semop, 4, {}},
        {"a pause cut by a stop is not over", SYS_clock_nanosleep, -516, 4, SYS_restart_syscall, 7, {}},
        {"nor when the kernel calls it again", SYS_clock_nanosleep, -514, 4, SYS_clock_nanosleep, 7, {}},
        {"a restarted pause that ends: the store", SYS_restart_syscall, 0, 7, SYS_clock_nanosleep, 5,
         {"store 5 over 7 lost 3", "read 5"}},
        {"a pause that failed is over too", SYS_clock_nanosleep, -4, 2, SYS_exit_group, 3, {"store 3 over 2 lost 0"}},
        {"a program that never pauses", SYS_write, 0, 2, SYS_write, 9, {}},
        {"a store that wraps", SYS_clock_nanosleep, 0, INT32_MAX, SYS_exit_group, INT32_MIN,
         {"store -2147483648 over 2147483647 lost 0"}},
    };
    for (const Case &c : cases) {
        troncon t = {c.after < 0 ? B_AUTRE : bord_sortie(c.after, c.rval), c.before};
        evenement_trace lignes[2];
        int n = troncon_lignes(&t, c.until, c.after_value, 200, lignes);
        std::vector<std::string> got;
        for (int k = 0; k < n; k++) {
            const evenement_trace &e = lignes[k];
            EXPECT_EQ(e.maniere, TRACE_EXACT) << c.what;
            EXPECT_EQ(e.micro, 200) << c.what << ": dated at the stop that tells it";
            got.push_back(e.type == TRACE_LECTURE ? "read " + str(e.valeur)
                                                  : "store " + str(e.valeur) + " over " + str(e.dessous)
                                                        + " lost " + str(e.perdu));
        }
        EXPECT_EQ(got, c.rows) << c.what;
    }
}

// Writers that log what they read and what each store overwrote: every
// read and store of the trace is theirs, value and over alike.
TEST_F(Follow, EachRowIsWhatTheWritersReallyDid)
{
    int k = zone();
    Outcome r = run(prog("shmwatch"), {"--trace", trace(), "--", TRUTH_FIXTURE, str(k), dir_}, {30s});
    ASSERT_FALSE(r.timed_out);
    if (!refusal(r.err).empty())
        GTEST_SKIP() << refusal(r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    // The writers write their logs once detached: after their last row.
    std::map<int, std::vector<std::vector<long long>>> truth;
    ASSERT_TRUE(eventually([&] {
        truth.clear();
        int n = 0;
        for (const std::string &line : split_lines(run("sh", {"-c", "cat \"$0\"/truth.*", dir_}).out)) {
            // pid round read read_ns store_ns over
            std::vector<long long> f;
            const char *p = line.c_str();
            for (char *end = nullptr;; p = end) {
                long long v = std::strtoll(p, &end, 10);
                if (end == p)
                    break;
                f.push_back(v);
            }
            if (f.size() == 6) {
                truth[static_cast<int>(f[0])].push_back({f[2], f[5]});
                n++;
            }
        }
        return n == 40;
    }, 10s)) << "the writers left no truth";
    EXPECT_TRUE(in_time_order(r.out));
    std::vector<evenement_trace> rows = trace_rows(trace());
    ASSERT_EQ(rows.size(), 80U) << read_file(trace());
    std::map<int, int> reads;
    std::map<int, int> stores;
    for (const evenement_trace &e : rows) {
        ASSERT_TRUE(truth.count(e.pid)) << "a row for " << e.pid << ", no writer";
        const auto &rounds = truth[e.pid];
        EXPECT_EQ(e.maniere, TRACE_EXACT);
        if (e.type == TRACE_LECTURE) {
            int i = reads[e.pid]++;
            ASSERT_LT(i, 10);
            EXPECT_EQ(e.valeur, rounds[static_cast<std::size_t>(i)][0]) << e.pid << "'s read " << i;
        } else {
            int i = stores[e.pid]++;
            ASSERT_LT(i, 10);
            EXPECT_EQ(e.valeur, rounds[static_cast<std::size_t>(i)][0] + 1) << e.pid << "'s store " << i;
            EXPECT_EQ(e.dessous, rounds[static_cast<std::size_t>(i)][1]) << e.pid << "'s over " << i;
        }
    }
}

// The real programs, with no key given: the zone they attach is found,
// its rows tell the counter's whole history, and the summary agrees.
TEST_F(Follow, RaceAndLockNeedNoKeyAndTheirRowsTellTheCountersHistory)
{
    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "bumplock" : "bumprace");
        int k = zone(lock ? 1 : 0);
        Outcome r = run(prog("shmwatch"), {"--trace", trace(), "--", prog(lock ? "bumplock" : "bumprace"), str(k)},
                        {60s});
        ASSERT_FALSE(r.timed_out);
        if (!refusal(r.err).empty())
            GTEST_SKIP() << refusal(r.err);
        ASSERT_EQ(r.status, 0) << r.err;
        int end = counter(k);
        EXPECT_TRUE(history(trace_rows(trace()), 0, end, lock)) << read_file(trace());
        EXPECT_TRUE(in_time_order(r.out));
        EXPECT_TRUE(wipes_told(r.out, trace_rows(trace())));
        std::string sum = str(k) + ": 0 -> " + str(end) + ", +" + str(end) + " of 40 expected (" + str(40 - end) + " lost)";
        EXPECT_EQ(last_line(r.out), sum) << r.out;
        if (lock) {
            EXPECT_EQ(end, 40);
        }
    }
}

// shmwatch under a filter that refuses ptrace, as some containers set:
// its status (125: no filter could be set), its output in out and err.
int under_filter(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    pid_t pid = spawn(args, out, err, [] {
        struct sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog filter = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(125);
    });
    return ended_within(pid, 60s);
}

// bumprace copied as a set-user-ID program of root's into dir, which the
// user uid may enter; its path, or "" where it cannot be made.
std::string setuid_copy(const std::string &dir)
{
    std::string copy = dir + "/bumprace";
    std::string bytes = read_file(prog("bumprace"));
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    bool ok = fd >= 0 && !bytes.empty() && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        close(fd);
    return ok && chmod(copy.c_str(), 04755) == 0 && chmod(dir.c_str(), 0755) == 0 ? copy : "";
}

// The one line that says following was refused, for why.
bool said_why(const std::string &err, const std::string &why)
{
    return std::regex_match(err, std::regex("shmwatch: not following .*bumprace: " + why
                                            + "; it runs unfollowed, watched from /proc\n"));
}

// Where following is refused (a tracer already there, a filter, a
// set-user-ID program) one line says so and why; the command runs all the
// same, its zone watched from /proc, its rows seen or inferred, none exact;
// given no key, the zone is found in the maps of the command's writers.
TEST_F(Follow, WhereFollowingIsRefusedTheCommandRunsWatchedFromProc)
{
    enum How { TRACED, FILTERED, SETUID };
    struct Case {
        How how;
        bool key; // given before --
        std::string why;
    };
    const Case cases[] = {
        {TRACED, false, "it is already followed by process [0-9]+ \\(a debugger\\?\\)"},
        {FILTERED, true, "a system-call filter forbids it \\(a container's\\?\\)"},
        {FILTERED, false, "a system-call filter forbids it \\(a container's\\?\\)"},
        {SETUID, false, "it is set-user-ID, and followed it would lose its privileges"},
    };
    // Refused already for another reason, the reasons below cannot show.
    std::string here = refusal(run(prog("shmwatch"), {"--", "true"}).err);
    if (!here.empty())
        GTEST_SKIP() << here;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why + (c.key ? ", a key given" : ", no key"));
        int k = zone(static_cast<int>(&c - cases));
        std::remove(trace().c_str());
        std::vector<std::string> args = {prog("shmwatch"), "--trace", trace(), "--", prog("bumprace"), str(k)};
        if (c.key)
            args.insert(args.begin() + 3, str(k));
        Outcome r;
        if (c.how == TRACED) {
            std::string strace = on_path("strace");
            if (strace.empty()) {
                std::printf("skipped: strace is not installed\n");
                continue;
            }
            std::vector<std::string> traced = {"-f", "-o", "/dev/null"};
            traced.insert(traced.end(), args.begin(), args.end());
            r = run(strace, traced, {60s});
            if (r.err.find("strace: ") != std::string::npos) {
                std::printf("skipped: strace cannot trace here: %s\n", r.err.c_str());
                continue;
            }
        } else if (c.how == FILTERED) {
            r.status = under_filter(args, out(), err());
            if (r.status == 125) {
                std::printf("skipped: no system-call filter can be set here\n");
                continue;
            }
            r.err = read_file(err());
            r.out = read_file(out());
        } else {
            // Only root can make a program of root's that another user runs,
            // and only where that user exists (not in a namespace of one).
            bool other = geteuid() == 0 && run("/bin/true", {}, {.uid = 65534}).status == 0;
            std::string copy = other ? setuid_copy(dir_) : "";
            if (copy.empty()) {
                std::printf("skipped: a set-user-ID program of root's run by another user needs root to set up\n");
                continue;
            }
            // Root's writers are not another user's to see: no zone
            // found, the watch ends with them.
            r = run(prog("shmwatch"), {"--", copy, str(k)}, {.deadline = 30s, .uid = 65534});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(said_why(r.err, c.why)) << r.err;
            EXPECT_TRUE(eventually([&] { return counter(k) > 0; }, 10s)) << "the command did not run";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(said_why(r.err, c.why)) << r.err;
        std::vector<evenement_trace> rows = trace_rows(trace());
        EXPECT_FALSE(rows.empty());
        for (const evenement_trace &e : rows) {
            EXPECT_NE(e.maniere, TRACE_EXACT);
            EXPECT_EQ(e.cle, k);
        }
        // Watched to the writers' end: the summary of the zone, all done.
        int end = counter(k);
        EXPECT_GT(end, 0);
        EXPECT_TRUE(std::regex_match(last_line(r.out), std::regex(str(k) + ": -?[0-9]+ -> " + str(end) + ", .* lost\\)")))
            << r.out;
    }
}

// The draws of bumprace's ten pauses for a second's seed: its last pause is
// one of a second, so that its writers cannot end within a second of their
// start.
bool last_pause_long(long second)
{
    std::srand(static_cast<unsigned>(second));
    int last = 0;
    for (int i = 0; i < 10; i++)
        last = std::rand() % 2; // NOLINT(cert-msc30-c,cert-msc50-cpp): bumprace's own draw
    return last == 1;
}

// A signal ends the watch and lets go of the writers: they are no longer
// followed, nothing is killed, they finish their rounds, and the summary
// says what was not done while it watched.
TEST_F(Follow, ASignalLetsGoOfTheWritersWhichFinish)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int k = zone(sig);
        // Started at the beginning of a second whose seed draws a last
        // pause of a second: the writers are still at work when signalled.
        long s = 0;
        ASSERT_TRUE(eventually([&] {
            long now = time(nullptr);
            if (now == s || s == 0) {
                s = now;
                return false;
            }
            s = now;
            return last_pause_long(now);
        }, 20s));
        std::remove(trace().c_str());
        pid_t watch = start({"--trace", trace(), "--", prog("bumprace"), str(k)});
        ASSERT_TRUE(eventually([&] { return trace_rows(trace()).size() >= 4; }, 10s)) << read_file(err());
        if (!refusal(read_file(err())).empty())
            GTEST_SKIP() << refusal(read_file(err()));
        ASSERT_EQ(kill(watch, sig), 0);
        int st = ended_within(watch, 10s);
        EXPECT_EQ(st, sig == SIGINT ? 0 : 128 + sig) << read_file(err());
        // bumprace's own line shares the output and may come after it.
        std::string said = read_file(out());
        EXPECT_TRUE(std::regex_search(said, std::regex("(^|\n)" + str(k) + ": 0 -> [0-9]+, .* not done\\)\n"))) << said;
        // Its writers, orphaned here: none followed any more, all end well.
        for (pid_t c : children()) {
            std::string status = read_file("/proc/" + str(c) + "/status");
            EXPECT_TRUE(status.empty() || status.find("TracerPid:\t0\n") != std::string::npos) << status;
        }
        std::vector<int> statuses;
        ASSERT_TRUE(reap_children(30s, &statuses));
        EXPECT_GE(statuses.size(), 4U);
        for (int code : statuses)
            EXPECT_EQ(code, 0);
        int end = counter(k);
        EXPECT_GE(end, 10);
        EXPECT_LE(end, 40);
    }
}

// A command that cannot be started, one that fails before it starts any
// writer, and one that fails with nothing to watch: each ends with its
// own words and status.
TEST_F(Follow, ACommandThatCannotRunOrFailsEndsTheWatchWithItsStatus)
{
    int k = zone();
    int set = semget(sem_key(k), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(set, 0) << std::strerror(errno);
    struct Case {
        std::vector<std::string> command;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"/nonexistent dir/prog"}, 1, "shmwatch: cannot run /nonexistent dir/prog: No such file or directory\n"},
        {{dir_}, 1, "shmwatch: cannot run " + dir_ + ": Permission denied\n"},
        {{prog("bumplock"), str(k)}, 1, "erreur creation semaphore: File exists\n"},
        {{"sh", "-c", "echo why >&2; exit 3"}, 3, "why\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[0]);
        std::vector<std::string> args = {"--"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Outcome r = run(prog("shmwatch"), args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string err = r.err;
        std::string line = refusal(err);
        if (!line.empty())
            err.erase(err.find(line), line.size() + 1);
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(counter(k), 0);
}

TEST_F(Follow, StepOffATerminalIsRefusedBeforeAnythingRuns)
{
    int k = zone();
    Outcome r = run(prog("shmwatch"), {"--step", "--", prog("bumprace"), str(k)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--step needs a terminal: it waits for a key at each event\n");
    EXPECT_EQ(counter(k), 0);
    Outcome alone = run(prog("shmwatch"), {"--step", str(k)});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("usage:"), std::string::npos);
}

// --step on a real terminal (tmux): nothing moves without a key; Space
// lets the writer ready first make its event, a digit that writer's; c
// runs on to the end.
class Step : public Follow {
protected:
    void SetUp() override
    {
        Follow::SetUp();
        if (!tmux_.open(dir_))
            GTEST_SKIP() << "tmux is not installed";
    }

    void TearDown() override
    {
        tmux_.close();
        Follow::TearDown();
    }

    Outcome tmux(std::vector<std::string> args) { return tmux_(std::move(args)); }

    std::string screen() { return tmux({"capture-pane", "-p"}).out; }

    ::testing::AssertionResult shows(const std::string &pattern, ms deadline = 10s)
    {
        std::regex re(pattern);
        std::string last;
        if (eventually([&] { return std::regex_search(last = screen(), re); }, deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no /" << pattern << "/ on:\n" << last;
    }

    Tmux tmux_;
};

TEST_F(Step, NothingMovesWithoutAKeyAndEachKeyLetsOneEventGo)
{
    int k = zone();
    Outcome r = tmux({"new-session", "-d", "-x", "120", "-y", "40", "--", "env", "ASAN_OPTIONS=detect_leaks=0",
                      prog("shmwatch"), "--step", "--trace", trace(), "--", prog("bumprace"), str(k)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(shows("W4 [0-9]+"));
    if (screen().find("not following") != std::string::npos)
        GTEST_SKIP() << "following refused: " << screen();
    ASSERT_TRUE(shows("to read"));
    // Held: the one span this test must wait out.
    struct timespec three = {3, 0};
    nanosleep(&three, nullptr);
    EXPECT_TRUE(trace_rows(trace()).empty()) << read_file(trace());
    EXPECT_EQ(counter(k), 0);
    std::string held = screen();
    EXPECT_FALSE(std::regex_search(held, std::regex("W[0-9] read "))) << "an event on the screen:\n" << held;

    // Space lets go the writer first ready, whichever the machine made
    // that; a number then names another one.
    ASSERT_EQ(tmux({"send-keys", "Space"}).status, 0);
    ASSERT_TRUE(eventually([&] { return trace_rows(trace()).size() == 1; }, 5s));
    int first = trace_rows(trace())[0].ecrivain;
    int other = first == 3 ? 2 : 3;
    ASSERT_EQ(tmux({"send-keys", str(other)}).status, 0);
    ASSERT_TRUE(eventually([&] { return trace_rows(trace()).size() == 2; }, 5s));
    std::vector<evenement_trace> rows = trace_rows(trace());
    EXPECT_EQ(rows[1].ecrivain, other);
    for (const evenement_trace &e : rows) {
        EXPECT_EQ(e.type, TRACE_LECTURE);
        EXPECT_EQ(e.valeur, 0);
        EXPECT_EQ(e.maniere, TRACE_EXACT);
    }
    EXPECT_TRUE(shows("W" + str(first) + " read 0"));
    EXPECT_TRUE(shows("W" + str(other) + " read 0"));
    EXPECT_TRUE(shows("holds 1, pausing|to store 1"));
    // Still held: two events, no more.
    EXPECT_EQ(trace_rows(trace()).size(), 2U);

    // Both pause alike (one seed); once both are over, the first stores
    // and reads again, then the other's store wipes its increment. Each
    // in the lanes' words: nothing after a store that wiped nothing.
    std::string one = str(first);
    std::string two = str(other);
    ASSERT_TRUE(shows("to store 1 .*to store 1"));
    ASSERT_EQ(tmux({"send-keys", one}).status, 0);
    ASSERT_TRUE(eventually([&] { return trace_rows(trace()).size() == 4; }, 5s)) << screen();
    ASSERT_EQ(tmux({"send-keys", two}).status, 0);
    ASSERT_TRUE(eventually([&] { return trace_rows(trace()).size() == 6; }, 5s)) << screen();
    rows = trace_rows(trace());
    EXPECT_EQ(rows[4].ecrivain, other);
    EXPECT_EQ(rows[4].valeur, 1);
    EXPECT_EQ(rows[4].dessous, 1);
    EXPECT_EQ(rows[4].perdu, 1);
    EXPECT_TRUE(shows(str(k) + ": W" + one + " stored 1 over 0 *\n"));
    EXPECT_TRUE(shows(str(k) + ": W" + two + " stored 1 over 1: W" + one + "'s increment lost *\n"));
    EXPECT_TRUE(shows("stored 1 over 1 *\n *W" + one + "'s increment lost"));

    ASSERT_EQ(tmux({"send-keys", "c"}).status, 0);
    ASSERT_TRUE(eventually([&] { return tmux({"display-message", "-p", "#{pane_dead}"}).out == "1\n"; }, 30s))
        << screen();
    EXPECT_TRUE(history(trace_rows(trace()), 0, counter(k), false)) << read_file(trace());
}

} // namespace
