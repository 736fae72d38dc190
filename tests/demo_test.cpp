// The demonstration, run as a student would: whole runs off a terminal,
// runs cut short at many moments in a real terminal (tmux), a lock made
// stuck, keys taken before it or under it, and its build step in a copy
// of the clone. Each test gives the demonstration keys of its own and
// checks those, so it needs no private IPC namespace.
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

std::string demo()
{
    return std::string(SOURCE_DIR) + "/demo";
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// No segment and no semaphore set under key.
bool key_free(int key)
{
    return shmget(key, 0, 0) == -1 && semget(key, 0, 0) == -1;
}

// The keys of a demonstration given KEY: unlocked zones KEY..KEY+N-1,
// then each locked zone followed by its semaphore set.
struct Layout {
    std::vector<int> unlocked, locked;
};

Layout layout(int first, int runs)
{
    Layout l;
    for (int i = 0; i < runs; i++) {
        l.unlocked.push_back(first + i);
        l.locked.push_back(first + runs + 2 * i);
    }
    return l;
}

// A directory of the test's own with a blank and a non-ASCII letter in its
// name, removed with all it holds.
struct TempDir {
    std::string path;
    explicit TempDir(const char *stem = "demo t\xc3\xa9st.", const std::string &base = testing::TempDir())
    {
        std::string pattern = base + stem + "XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            path = buf.data();
        else
            ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Entries of a directory ("" when it cannot be read), for messages.
std::string listing(const std::string &dir)
{
    std::string s;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        s += e.path().filename().string() + " ";
    return s;
}

bool empty_dir(const std::string &dir)
{
    std::error_code ec;
    return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

// The counter shmpeek showed for key, or -1000 when it is not there.
int peeked(const std::string &out, int key)
{
    std::regex re("\\$ [^\\n]*/shmpeek " + std::to_string(key)
                  + "\n\n Valeur dans la zone partagee : (-?[0-9]+) \n");
    std::smatch m;
    return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1000;
}

struct Summary {
    bool found = false;
    int start = 0, end = 0, gain = 0, expected = 0, lost = 0;
};

// shmwatch's summary line for key, as the demonstration shows it.
Summary summary(const std::string &out, int key)
{
    std::regex re("\nshmwatch: " + std::to_string(key)
                  + ": (-?[0-9]+) -> (-?[0-9]+), \\+(-?[0-9]+) of ([0-9]+) expected \\((-?[0-9]+) lost\\)\n");
    std::smatch m;
    Summary s;
    if (std::regex_search(out, m, re)) {
        s = {true, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    }
    return s;
}

// The wall times of the table, in tenths of a second; -1 when missing.
std::pair<int, int> wall_times(const std::string &out)
{
    std::regex re("\nwall +([0-9]+)\\.([0-9]) s(?: \\(stopped\\))? +([0-9]+)\\.([0-9]) s");
    std::smatch m;
    if (!std::regex_search(out, m, re))
        return {-1, -1};
    return {std::stoi(m[1]) * 10 + std::stoi(m[2]), std::stoi(m[3]) * 10 + std::stoi(m[4])};
}

class Demo : public IpcTest {
protected:
    void SetUp() override
    {
        base_ = testing::TempDir();
        const char *old = getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (had_tmpdir_)
            old_tmpdir_ = old;
        setenv("DEMO_BIN", PROG_DIR, 1);
        ASSERT_FALSE(tmp_.path.empty());
        setenv("TMPDIR", tmp_.path.c_str(), 1);
    }

    void TearDown() override
    {
        IpcTest::TearDown();
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // KEY for a demonstration of runs; all its keys are the fixture's, so
    // that they are removed whatever happens.
    int keys(int runs)
    {
        int first = key(0);
        for (int i = 1; i <= 3 * runs / 2; i++)
            key(i);
        return first;
    }

    // Nothing of a demonstration on first.. is left: no object on its
    // keys, no temporary file, no process.
    void expect_nothing_left(int first, int runs, ms deadline = 3s)
    {
        for (int k = first; k < first + 3 * runs; k++)
            EXPECT_TRUE(eventually([&] { return key_free(k); }, deadline)) << "key " << k << " left";
        EXPECT_TRUE(empty_dir(tmp_.path)) << "left in TMPDIR: " << listing(tmp_.path);
        EXPECT_TRUE(reap_children(deadline)) << "processes left running";
    }

    TempDir tmp_;
    std::string base_; // where the test's own directories go
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
};

// Every line that shmwatch wrote off a terminal, between its command and
// the summary, starts with the seconds since it started.
void expect_timeline(const std::string &out)
{
    bool in = false;
    int timed = 0;
    std::regex stamp("^[0-9]+\\.[0-9]{3} -?[0-9]+: .+");
    for (const auto &line : split_lines(out)) {
        if (line.rfind("$ ", 0) == 0 && has(line, "/shmwatch --until-done ")) {
            in = true;
            continue;
        }
        if (!in)
            continue;
        if (line.rfind("What each zone holds", 0) == 0 || line.empty())
            break;
        if (line.rfind("$ ", 0) == 0 && has(line, "/bumprace "))
            continue;
        EXPECT_TRUE(std::regex_match(line, stamp)) << "not a timeline line: " << line;
        timed++;
    }
    EXPECT_TRUE(in) << "no shmwatch command shown";
    EXPECT_GT(timed, 0) << "no timeline";
}

// What any finished run must show about its zones, whatever bumprace's
// clock-seeded pauses gave: shmpeek's line and shmwatch's line agree, the
// locked zones hold 40, an unlocked zone between 10 (each writer's own ten
// stores follow one another) and 40, and an explanation that says what
// the numbers say.
void expect_results(const std::string &out, const Layout &l)
{
    int lossy = 0, exact = 0;
    for (int k : l.unlocked) {
        int v = peeked(out, k);
        EXPECT_GE(v, 10) << "unlocked zone " << k << "\n" << out;
        EXPECT_LE(v, 40) << "unlocked zone " << k;
        Summary s = summary(out, k);
        EXPECT_TRUE(s.found) << "no shmwatch summary for " << k;
        EXPECT_EQ(s.end, v) << "shmwatch and shmpeek disagree on " << k;
        EXPECT_EQ(s.expected - s.gain, s.lost);
        (v < 40 ? lossy : exact)++;
    }
    for (int k : l.locked) {
        EXPECT_EQ(peeked(out, k), 40) << "locked zone " << k << "\n" << out;
        Summary s = summary(out, k);
        EXPECT_TRUE(s.found) << "no shmwatch summary for " << k;
        EXPECT_EQ(s.start + s.gain, 40);
        EXPECT_EQ(s.end, 40);
        EXPECT_EQ(s.expected, 40) << "four locked writers, each seen";
        EXPECT_EQ(s.lost, 0);
    }
    EXPECT_TRUE(has(out, "Expected on every zone: 40"));
    EXPECT_EQ(has(out, "lost increments") || has(out, "lost " + std::to_string(40 - peeked(out, l.unlocked[0]))), lossy > 0)
        << "losses told as measured\n" << out;
    EXPECT_EQ(has(out, "lost nothing") || has(out, "no increment was lost"), exact > 0)
        << "an exact unlocked run told as such\n" << out;
    EXPECT_TRUE(has(out, "so every increment landed"));
    auto [unlocked, locked] = wall_times(out);
    EXPECT_GT(unlocked, 0) << "unlocked wall time\n" << out;
    EXPECT_GT(locked, 0) << "locked wall time";
    for (size_t i = 0; i < l.unlocked.size(); i++) {
        std::regex row("\n" + std::to_string(i + 1) + " +[0-9]+ of 40 \\(" + std::to_string(l.unlocked[i])
                       + "\\) +40 of 40 \\(" + std::to_string(l.locked[i]) + ", "
                       + std::to_string(l.locked[i] + 1) + "\\)\n");
        EXPECT_TRUE(std::regex_search(out, row)) << "table row " << i + 1 << "\n" << out;
    }
}

TEST_F(Demo, OneRunShowsEachZoneAndLeavesNothing)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    Outcome r = run(demo(), {std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::string p = "$ " PROG_DIR "/";
    int u = l.unlocked[0], k = l.locked[0];
    for (const std::string &cmd :
         {"shminit " + std::to_string(u), "shminit " + std::to_string(k), "bumplock " + std::to_string(k) + " &",
          "bumprace " + std::to_string(u) + " &",
          "shmwatch --until-done " + std::to_string(u) + " " + std::to_string(k)})
        EXPECT_TRUE(has(r.out, p + cmd + "\n")) << cmd << "\n" << r.out;
    expect_timeline(r.out);
    expect_results(r.out, l);
    EXPECT_TRUE(has(r.out, "Removed zones " + std::to_string(u) + " " + std::to_string(k) + ", semaphore set "
                               + std::to_string(k + 1) + " and temporary files.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "splitpane")) << "the closing hint";
    EXPECT_FALSE(has(r.out, "\r")) << "no carriage return off a terminal";
    expect_nothing_left(first, 1);
}

// bumprace seeds its pauses from the clock's second: each unlocked run
// must start only after the second in which the one before it ended. A
// bumprace in front of the real one notes when each run began and ended.
TEST_F(Demo, SeveralRunsStartInDistinctSecondsAndMakeATable)
{
    TempDir bin("demo bin \xc3\xa9.", base_);
    std::string log = bin.path + "/runs";
    for (const char *p : {"shminit", "shmpeek", "bumplock", "shmwatch"})
        fs::create_symlink(prog(p), bin.path + "/" + p);
    {
        FILE *f = std::fopen((bin.path + "/bumprace").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/usr/bin/env bash\n"
                   "start=$EPOCHREALTIME\n"
                   "\"$REAL_BIN/bumprace\" \"$@\"\n"
                   "status=$?\n"
                   "echo \"$start $EPOCHREALTIME\" >>\"$RUNS_LOG\"\n"
                   "exit $status\n",
                   f);
        std::fclose(f);
        chmod((bin.path + "/bumprace").c_str(), 0755);
    }
    setenv("REAL_BIN", PROG_DIR, 1);
    setenv("RUNS_LOG", log.c_str(), 1);
    setenv("DEMO_BIN", bin.path.c_str(), 1);

    int first = keys(3);
    Layout l = layout(first, 3);
    Outcome r = run(demo(), {"-n", "3", std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_results(r.out, l);

    std::vector<std::pair<double, double>> runs;
    for (const auto &line : split_lines(read_file(log))) {
        double a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &a, &b) == 2)
            runs.emplace_back(a, b);
    }
    ASSERT_EQ(runs.size(), 3u) << read_file(log);
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_GT(static_cast<long>(runs[i].first), static_cast<long>(runs[i - 1].second))
            << "run " << i + 1 << " began in the second in which run " << i << " seeded";
    expect_nothing_left(first, 3);
}

TEST_F(Demo, TenRunsTakeOneLockedRunPlusTenSeconds)
{
    int first = keys(10);
    auto t0 = clock_type::now();
    Outcome r = run(demo(), {"-n", "10", std::to_string(first)}, {.deadline = 150s});
    auto took = std::chrono::duration_cast<ms>(clock_type::now() - t0).count();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_results(r.out, layout(first, 10));
    auto [unlocked, locked] = wall_times(r.out);
    EXPECT_LE(took, locked * 100 + 10000) << "took " << took << " ms; a locked run " << locked * 100 << " ms";
    std::printf("-n 10: %lld ms in all; unlocked %d.%d s, locked %d.%d s\n", static_cast<long long>(took),
                unlocked / 10, unlocked % 10, locked / 10, locked % 10);
    expect_nothing_left(first, 10);
}

// Refusals that must touch nothing: bad arguments, and each key of the
// layout already holding someone else's segment or set.
TEST_F(Demo, RefusesBadArgumentsAndTakenKeysTouchingNothing)
{
    int first = keys(2);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case bad[] = {
        {{"-n", "0"}, "-n takes a number of runs from 1 to 20"},
        {{"-n", "21"}, "-n takes a number of runs from 1 to 20"},
        {{"-n", "two"}, "-n takes a number of runs from 1 to 20"},
        {{"-n"}, "-n needs a value"},
        {{"-x"}, "unknown option -x"},
        {{"abc"}, "KEY must be a decimal number"},
        {{"0"}, "KEY must be a decimal number"},
        {{"2147483647"}, "KEY must be a decimal number"},
        {{"1", "2"}, "too many arguments"},
    };
    for (const auto &c : bad) {
        Outcome r = run(demo(), c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(has(r.err, std::string("demo: ") + c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // -n 2 from first: zones first, first+1 (unlocked), first+2 and
    // first+4 (locked), sets first+3 and first+5.
    struct Taken {
        int offset;
        bool segment;
        const char *why;
    };
    const Taken taken[] = {
        {0, true, "a shared memory segment exists under it"},
        {1, true, "a shared memory segment exists under it"},
        {3, false, "a semaphore set exists under it"},
        {5, false, "a semaphore set exists under it"},
        {2, false, "a semaphore set exists under it"},
        {3, true, "a shared memory segment exists under it"},
    };
    for (const auto &t : taken) {
        int k = first + t.offset;
        int id = t.segment ? shmget(k, 256, IPC_CREAT | IPC_EXCL | 0600) : semget(k, 1, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0) << std::strerror(errno);
        if (t.segment) {
            auto *p = static_cast<int *>(shmat(id, nullptr, 0));
            ASSERT_NE(p, reinterpret_cast<int *>(-1));
            *p = 1234;
            shmdt(p);
        } else {
            ASSERT_EQ(semctl(id, 0, SETVAL, 7), 0);
        }
        Outcome r = run(demo(), {"-n", "2", std::to_string(first)}, {.deadline = 20s});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "demo: key " + std::to_string(k) + " is taken: " + t.why)) << r.err;
        EXPECT_FALSE(has(r.out, "shminit")) << "nothing tried\n" << r.out;
        for (int o = 0; o < 6; o++) {
            if (o != t.offset) {
                EXPECT_TRUE(key_free(first + o)) << "key " << first + o << " made";
            }
        }
        if (t.segment) {
            EXPECT_EQ(shmget(k, 0, 0), id) << "the segment is still the one it was";
            auto *p = static_cast<int *>(shmat(id, nullptr, SHM_RDONLY));
            ASSERT_NE(p, reinterpret_cast<int *>(-1));
            EXPECT_EQ(*p, 1234);
            shmdt(p);
        } else {
            EXPECT_EQ(semget(k, 0, 0), id) << "the set is still the one it was";
            EXPECT_EQ(semctl(id, 0, GETVAL), 7);
        }
        remove_ipc(k);
    }
    expect_nothing_left(first, 2);
}

// A key taken between the check and the creation: shminit or bumplock,
// not the check, is the reservation. The programs are reached through a
// stand-in that, on its first call, lets the test take the key first.
class LastMoment : public Demo, public testing::WithParamInterface<std::tuple<const char *, bool>> {
};

TEST_P(LastMoment, KeyTakenJustBeforeItsCreationIsNotTouched)
{
    auto [program, given] = GetParam();
    bool zone = std::string(program) == "shminit";
    TempDir bin("demo bin \xc3\xa9.", base_);
    for (const char *p : {"shminit", "shmpeek", "bumprace", "bumplock", "shmwatch"}) {
        if (std::string(p) != program)
            fs::create_symlink(prog(p), bin.path + "/" + p);
    }
    std::string stand_in = bin.path + "/" + program;
    FILE *f = std::fopen(stand_in.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "#!/usr/bin/env bash\n"
                 "if mkdir \"$SIGNAL_DIR/first\" 2>/dev/null; then\n"
                 "    echo \"$1\" >\"$SIGNAL_DIR/key.new\"; mv \"$SIGNAL_DIR/key.new\" \"$SIGNAL_DIR/key\"\n"
                 "    while [[ ! -e $SIGNAL_DIR/go ]]; do sleep 0.01; done\n"
                 "fi\n"
                 "exec \"$REAL_BIN/%s\" \"$@\"\n",
                 program);
    std::fclose(f);
    chmod(stand_in.c_str(), 0755);
    setenv("REAL_BIN", PROG_DIR, 1);
    setenv("SIGNAL_DIR", bin.path.c_str(), 1);
    setenv("DEMO_BIN", bin.path.c_str(), 1);

    int first = keys(1);
    std::vector<std::string> args;
    if (given)
        args.push_back(std::to_string(first));
    auto done = std::async(std::launch::async, [&] { return run(demo(), args, {.deadline = 120s}); });

    int theirs = 0;
    bool handed = eventually([&] { return !read_file(bin.path + "/key").empty(); }, 20s);
    if (handed) {
        int k = std::atoi(read_file(bin.path + "/key").c_str());
        theirs = zone ? k : k + 1;
        int id = zone ? shmget(theirs, 256, IPC_CREAT | IPC_EXCL | 0600) : semget(theirs, 1, IPC_CREAT | IPC_EXCL | 0600);
        EXPECT_GE(id, 0) << std::strerror(errno);
        FILE *go = std::fopen((bin.path + "/go").c_str(), "w");
        if (go != nullptr)
            std::fclose(go);
        Outcome r = done.get();
        if (given) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(has(r.err, "demo: key " + std::to_string(theirs) + " is taken")) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(has(r.out, "so every increment landed")) << r.out;
        }
        EXPECT_EQ(zone ? shmget(theirs, 0, 0) : semget(theirs, 0, 0), id) << "the other's object is still there";
        // What it made and removed: every zone and set it named.
        std::smatch m;
        std::string out = r.out;
        std::regex made("\\$ [^\\n]*/(shminit|bumplock) ([0-9]+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), made); it != std::sregex_iterator(); ++it) {
            int k2 = std::stoi((*it)[2]);
            if (k2 != theirs) {
                EXPECT_EQ(shmget(k2, 0, 0), -1) << "zone " << k2 << " left";
            }
            if (k2 + 1 != theirs && (*it)[1] == "bumplock") {
                EXPECT_EQ(semget(k2 + 1, 0, 0), -1) << "set " << k2 + 1 << " left";
            }
        }
        if (zone)
            shmctl(shmget(theirs, 0, 0), IPC_RMID, nullptr);
        else
            semctl(semget(theirs, 0, 0), 0, IPC_RMID);
    } else {
        ADD_FAILURE() << "the stand-in was never called";
        FILE *go = std::fopen((bin.path + "/go").c_str(), "w");
        if (go != nullptr)
            std::fclose(go);
        done.get();
    }
    EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
    EXPECT_TRUE(reap_children(3s));
}

INSTANTIATE_TEST_SUITE_P(Demo, LastMoment,
                         testing::Combine(testing::Values("shminit", "bumplock"), testing::Bool()),
                         [](const auto &p) {
                             return std::string(std::get<0>(p.param))
                                 + (std::get<1>(p.param) ? "_KeyGiven" : "_KeysPicked");
                         });

// The holder of a lock killed while it holds it: the others wait for ever.
// The run must end within 15 s, with shmwatch's explanation.
TEST_F(Demo, StuckLockEndsTheRunWithTheExplanation)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    int set_key = l.locked[0] + 1;
    auto done = std::async(std::launch::async,
                           [&] { return run(demo(), {std::to_string(first)}, {.deadline = 120s}); });

    // The holder is the last to have taken the value to 0; stopped, it
    // cannot give it back, so what is seen then is sure.
    pid_t holder = 0;
    auto killed_at = clock_type::now();
    bool got = eventually(
        [&] {
            int id = semget(set_key, 0, 0);
            if (id < 0 || semctl(id, 0, GETVAL) != 0)
                return false;
            int pid = semctl(id, 0, GETPID);
            if (pid <= 0 || kill(pid, SIGSTOP) != 0)
                return false;
            std::this_thread::sleep_for(20ms);
            if (semctl(id, 0, GETVAL) == 0 && semctl(id, 0, GETPID) == pid && semctl(id, 0, GETNCNT) > 0) {
                kill(pid, SIGKILL);
                killed_at = clock_type::now();
                holder = pid;
                return true;
            }
            kill(pid, SIGCONT);
            return false;
        },
        30s);
    ASSERT_TRUE(got) << "no holder caught";
    Outcome r = done.get();
    auto after = std::chrono::duration_cast<ms>(clock_type::now() - killed_at).count();
    EXPECT_LE(after, 15000) << "ended " << after << " ms after the holder's death";
    std::printf("stuck lock: the run ended %lld ms after the holder's death\n", static_cast<long long>(after));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "A lock is stuck; shmwatch says:")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::to_string(l.locked[0]) + ": lock held by "
                                                    + std::to_string(holder) + ", which is (gone|a zombie): .*ipcrm -S "
                                                    + std::to_string(set_key))))
        << r.out;
    int v = peeked(r.out, l.locked[0]);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 40);
    EXPECT_FALSE(has(r.out, "every increment landed")) << r.out;
    EXPECT_TRUE(has(r.out, "(" + std::to_string(l.locked[0]) + " did not reach 40)")) << r.out;
    EXPECT_FALSE(has(r.out, "Without the lock the writers lost")) << "a stopped run is no result\n" << r.out;
    EXPECT_TRUE(has(r.out, "Removed zones")) << r.out;
    expect_nothing_left(first, 1);
}


// --- in a real terminal -------------------------------------------------

enum class Cut { CtrlC, QuitKey, Term, Hangup };

const char *cut_name(Cut c)
{
    switch (c) {
    case Cut::CtrlC:
        return "CtrlC";
    case Cut::QuitKey:
        return "QuitKey";
    case Cut::Term:
        return "Term";
    case Cut::Hangup:
        return "Hangup";
    }
    return "?";
}

// Processes whose parent is pid.
std::vector<pid_t> kids_of(pid_t parent)
{
    std::vector<pid_t> kids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return kids;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto paren = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (paren != std::string::npos && std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2
            && ppid == parent)
            kids.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return kids;
}

bool gone(pid_t pid)
{
    char s = proc_state(pid);
    return s == 0 || s == 'Z';
}

// A word of `stty -a`, on its own.
bool stty_has(const std::string &stty, const std::string &word)
{
    return std::regex_search(stty, std::regex("(^|[ ;\n])" + word + "([ ;\n]|$)"));
}

struct Cuts {
    Cut cut;
    const char *name;
    std::vector<int> moments; // ms after the demonstration started
};

void PrintTo(const Cuts &c, std::ostream *os)
{
    *os << c.name;
}

class Interrupted : public Demo, public testing::WithParamInterface<Cuts> {
protected:
    Outcome tmux(const std::string &sock, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-S", sock, "-f", "/dev/null"});
        return run("tmux", args, {.deadline = 10s});
    }
};

// Each moment: a demonstration started from an interactive shell in a
// private tmux server, cut at that moment, then checked: within 3 s it has
// ended, its writers are gone, its keys are free and its temporary files
// removed; the shell then finds the status 128 + N and a sane terminal.
TEST_P(Interrupted, AtAnyMomentLeavesNothing)
{
    const Cuts &c = GetParam();
    unsetenv("TMUX");
    int first = keys(1);
    for (int moment : c.moments) {
        SCOPED_TRACE(std::string(cut_name(c.cut)) + " at " + std::to_string(moment) + " ms");
        TempDir t("demo tty \xc3\xa9.", base_);
        std::string sock = t.path + "/s", st = t.path + "/status", tt = t.path + "/stty";
        Outcome r = tmux(sock, {"new-session", "-d", "-s", "d", "-x", "200", "-y", "50", "-e", "DEMO=" + demo(),
                                "-e", "ST=" + st, "-e", "TT=" + tt, "-e", "PS1=ready$ ", "-e", "HISTFILE=", "--",
                                "bash", "--norc", "--noprofile"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto screen = [&] { return tmux(sock, {"capture-pane", "-p", "-J", "-t", "d"}).out; };
        ASSERT_TRUE(eventually([&] { return has(screen(), "ready$"); }, 10s)) << screen();
        pid_t shell = std::atoi(tmux(sock, {"display", "-p", "-t", "d", "#{pane_pid}"}).out.c_str());
        pid_t server = std::atoi(tmux(sock, {"display", "-p", "-t", "d", "#{pid}"}).out.c_str());
        ASSERT_GT(shell, 0);
        tmux(sock, {"send-keys", "-t", "d", "-l", "\"$DEMO\" " + std::to_string(first)});
        tmux(sock, {"send-keys", "-t", "d", "Enter"});
        pid_t pid = 0;
        ASSERT_TRUE(eventually(
            [&] {
                for (pid_t k : kids_of(shell)) {
                    if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "/demo"))
                        pid = k;
                }
                return pid > 0;
            },
            10s));
        std::this_thread::sleep_for(ms(moment));
        auto cut_at = clock_type::now();
        switch (c.cut) {
        case Cut::CtrlC:
            tmux(sock, {"send-keys", "-t", "d", "C-c"});
            break;
        case Cut::QuitKey:
            tmux(sock, {"send-keys", "-t", "d", "q"});
            break;
        case Cut::Term:
            kill(pid, SIGTERM);
            break;
        case Cut::Hangup:
            tmux(sock, {"kill-session", "-t", "d"});
            break;
        }
        auto left = [&] { return std::chrono::duration_cast<ms>(cut_at + 3s - clock_type::now()); };
        EXPECT_TRUE(eventually([&] { return gone(pid); }, left())) << "still running after 3 s\n" << screen();
        auto ended_in = std::chrono::duration_cast<ms>(clock_type::now() - cut_at).count();
        for (int k = first; k < first + 3; k++)
            EXPECT_TRUE(eventually([&] { return key_free(k); }, left())) << "key " << k << " left";
        EXPECT_TRUE(eventually([&] { return empty_dir(tmp_.path); }, left())) << listing(tmp_.path);
        // The writers were adopted here; the tmux server is the only child
        // that may remain.
        auto others = [&] {
            int w = 0;
            while (waitpid(-1, &w, WNOHANG) > 0) {
            }
            auto kids = children();
            return std::count_if(kids.begin(), kids.end(), [&](pid_t k) { return k != server; });
        };
        auto listed = [&] {
            std::string l;
            for (pid_t k : children()) {
                if (k != server)
                    l += " " + std::to_string(k) + " " + read_file("/proc/" + std::to_string(k) + "/cmdline") + ";";
            }
            return l;
        };
        EXPECT_TRUE(eventually([&] { return others() == 0; }, std::max(left(), ms(100))))
            << "processes left:" << listed();

        std::string status = "?";
        if (c.cut == Cut::Hangup) {
            EXPECT_TRUE(eventually([&] { return gone(server); }, 3s));
        } else {
            tmux(sock, {"send-keys", "-t", "d", "-l", "s=$?; stty -a >\"$TT\"; echo $s >\"$ST\""});
            tmux(sock, {"send-keys", "-t", "d", "Enter"});
            EXPECT_TRUE(eventually([&] { return has(read_file(st), "\n"); }, 5s)) << screen();
            status = read_file(st);
            status.erase(status.find_last_not_of('\n') + 1);
            int want = c.cut == Cut::Term ? 143 : 130;
            EXPECT_EQ(status, std::to_string(want)) << screen();
            std::string stty = read_file(tt);
            for (const char *w : {"icanon", "echo", "isig", "icrnl"})
                EXPECT_TRUE(stty_has(stty, w)) << "terminal left without " << w << ":\n" << stty;
            // Once it has surely set its traps, the one line that says what went.
            if (moment >= 500) {
                std::string why = c.cut == Cut::Term ? "terminated" : "interrupted";
                std::regex line("\ndemo: " + why + ": (writers stopped; )?removed ([^\n]*)\n");
                std::smatch m;
                std::string text = screen();
                EXPECT_TRUE(std::regex_search(text, m, line)) << text;
                EXPECT_TRUE(m.size() > 2 && (m[2] == "nothing" || m[2].str().find("temporary files") != std::string::npos))
                    << text;
            }
            tmux(sock, {"kill-server"});
        }
        std::printf("%s at %5d ms: ended %4lld ms later, status %s\n", cut_name(c.cut), moment,
                    static_cast<long long>(ended_in), status.c_str());
        reap_children(3s);
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Interrupted,
    // The first tens of milliseconds, where zones and sets are being made,
    // get a moment every few milliseconds.
    testing::Values(Cuts{Cut::CtrlC, "CtrlCStart", {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47, 53, 59, 65, 71}},
                    Cuts{Cut::Term, "TermStart", {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46, 50, 56, 62, 68}},
                    Cuts{Cut::CtrlC, "CtrlCEarly", {0, 10, 25, 50, 80, 120, 170, 250, 350, 500, 700, 1000}},
                    Cuts{Cut::CtrlC, "CtrlCMiddle", {1400, 2000, 3000, 4500, 7000}},
                    Cuts{Cut::CtrlC, "CtrlCLate", {10000, 15000, 22000}},
                    Cuts{Cut::Term, "TermEarly", {0, 5, 15, 35, 60, 100, 140, 200, 300, 420, 600, 850}},
                    Cuts{Cut::Term, "TermMiddle", {1200, 1700, 2500, 3800, 6000}},
                    Cuts{Cut::Term, "TermLate", {9000, 13000, 20000}},
                    Cuts{Cut::Hangup, "HangupEarly", {0, 15, 30, 65, 90, 130, 190, 280, 400, 550, 780, 1100}},
                    Cuts{Cut::Hangup, "HangupMiddle", {1600, 2300, 3400, 5000, 8000}},
                    Cuts{Cut::Hangup, "HangupLate", {11000, 17000, 24000}},
                    Cuts{Cut::QuitKey, "QuitKey", {150, 1500, 6000}}),
    [](const auto &p) { return std::string(p.param.name); });


// --- the build step -------------------------------------------------------

// A copy of the clone's sources, without its build trees.
bool copy_sources(const std::string &to)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const auto &e : fs::directory_iterator(SOURCE_DIR, ec)) {
        std::string name = e.path().filename().string();
        if (name == ".git" || name.rfind("build", 0) == 0)
            continue;
        fs::copy(e.path(), to + "/" + name, fs::copy_options::recursive, ec);
        if (ec) {
            ADD_FAILURE() << "copy " << e.path() << ": " << ec.message();
            return false;
        }
    }
    return !ec;
}

void touch_sources(const std::string &clone)
{
    auto later = fs::file_time_type::clock::now() + std::chrono::seconds(1);
    for (const char *dir : {"ipc", "zone", "panes"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(clone + "/" + dir, ec)) {
            if (e.path().extension() == ".cpp")
                fs::last_write_time(e.path(), later, ec);
        }
    }
}

bool newer_than(const std::string &program, const std::string &source)
{
    std::error_code ec1, ec2;
    auto p = fs::last_write_time(program, ec1);
    auto s = fs::last_write_time(source, ec2);
    return !ec1 && !ec2 && p >= s;
}

// Several demonstrations at once in an unbuilt clone share one build; a
// build cut short, a half-made build/ and sources newer than the programs
// are taken care of; a build/ copied from another clone is refused with
// what to remove. A taken KEY ends each run right after its build step.
TEST_F(Demo, BuildStepIsSharedRecoversAndRefusesAForeignTree)
{
    unsetenv("DEMO_BIN");
    TempDir outer("demo clone \xc3\xa9.", base_);
    std::string clone = outer.path + "/my clone \xc3\xa9";
    ASSERT_TRUE(copy_sources(clone));
    std::string script = clone + "/demo";
    int taken = key(0);
    ASSERT_GE(shmget(taken, 256, IPC_CREAT | IPC_EXCL | 0600), 0);
    std::string refusal = "demo: key " + std::to_string(taken) + " is taken";
    auto demo_here = [&](const std::string &path) { return run(path, {std::to_string(taken)}, {.deadline = 170s}); };

    std::vector<std::future<Outcome>> at_once;
    for (int i = 0; i < 3; i++)
        at_once.push_back(std::async(std::launch::async, [&] { return demo_here(script); }));
    for (auto &f : at_once) {
        Outcome r = f.get();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, refusal)) << "the build failed:\n" << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "Built target")) << "build output shown when all is well";
    }
    for (const char *p : {"shminit", "shmpeek", "bumprace", "bumplock", "shmwatch", "splitpane"})
        EXPECT_TRUE(fs::exists(clone + "/build/bin/" + p)) << p;
    EXPECT_FALSE(fs::exists(clone + "/build/tests/demo_test")) << "only the programs are built";

    // Up to date: quiet, but for the notice of a check that took over a
    // second on a loaded machine.
    Outcome r = demo_here(script);
    EXPECT_TRUE(r.out.empty() || r.out == "Building the programs in build/ ...\n") << r.out;
    EXPECT_TRUE(has(r.err, refusal)) << r.err;

    // Cut short while it builds: the whole build stops with it.
    touch_sources(clone);
    std::string out = outer.path + "/out";
    auto cut = std::async(std::launch::async, [&] {
        return run(script, {std::to_string(taken)}, {.deadline = 170s, .stdout_path = out.c_str()});
    });
    pid_t pid = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (pid_t k : children()) {
                if (read_file("/proc/" + std::to_string(k) + "/cmdline").find(script) != std::string::npos)
                    pid = k;
            }
            return pid > 0;
        },
        10s));
    EXPECT_TRUE(eventually([&] { return has(read_file(out), "Building the programs"); }, 20s)) << read_file(out);
    kill(pid, SIGTERM);
    auto t0 = clock_type::now();
    r = cut.get();
    EXPECT_LE(clock_type::now() - t0, 3s);
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_TRUE(reap_children(3s)) << "the build went on";

    // A configure cut short, then one that left no Makefile: each time
    // configured again.
    fs::remove(clone + "/build/Makefile");
    std::remove(out.c_str());
    cut = std::async(std::launch::async, [&] {
        return run(script, {std::to_string(taken)}, {.deadline = 170s, .stdout_path = out.c_str()});
    });
    EXPECT_TRUE(eventually([&] { return has(read_file(out), "Configuring"); }, 20s)) << read_file(out);
    pid = 0;
    eventually(
        [&] {
            for (pid_t k : children()) {
                if (read_file("/proc/" + std::to_string(k) + "/cmdline").find(script) != std::string::npos)
                    pid = k;
            }
            return pid > 0;
        },
        2s);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGTERM);
    r = cut.get();
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_TRUE(reap_children(3s)) << "the configure went on";
    r = demo_here(script);
    EXPECT_TRUE(has(r.err, refusal)) << r.out << r.err;
    fs::remove(clone + "/build/Makefile");
    r = demo_here(script);
    EXPECT_TRUE(has(r.err, refusal)) << r.out << r.err;
    EXPECT_TRUE(fs::exists(clone + "/build/Makefile"));
    for (const char *p : {"shminit", "shmwatch", "splitpane"})
        EXPECT_TRUE(newer_than(clone + "/build/bin/" + p, clone + "/zone/shminit.cpp")) << p << " older than its sources";

    // Someone else's build/: refused, named, left alone.
    std::string other = outer.path + "/other clone";
    std::error_code ec;
    fs::copy(clone, other, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    r = demo_here(other + "/demo");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "build/ was made for another source tree (" + clone + "); remove it (rm -rf build)"))
        << r.err;
    EXPECT_FALSE(has(r.out, "shminit")) << "the other tree's programs were run";
    EXPECT_TRUE(fs::exists(other + "/build/CMakeCache.txt")) << "what it did not make stays";
    EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
}

} // namespace
