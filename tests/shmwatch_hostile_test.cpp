// shmwatch where the machine works against it: a /proc that hides the
// lock's holder, more attached processes than it can follow, and its zone
// removed while it waits for the end.
#include "harness.h"
#include "sema.h"
#include "trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

std::string str(long v)
{
    return std::to_string(v);
}

void sleep_ms(long n)
{
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// A fixture process standing for a student's program: attached to the
// zone, then idle until killed, in no pause a writer makes.

pid_t attached(int shmid, int flags)
{
    pid_t pid = fork();
    if (pid == 0) {
        drop_capabilities();
        if (shmat(shmid, nullptr, flags) == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
            _exit(1);
        for (;;)
            pause();
    }
    EXPECT_GT(pid, 0) << std::strerror(errno);
    return pid;
}

int attach_count(int shmid)
{
    struct shmid_ds ds = {};
    return shmctl(shmid, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
}

void kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// shmwatch with its standard output and error in one pipe that the test
// reads as it goes; the program is opened before any change of user.
class Hostile : public IpcTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(out_[0], F_SETFL, O_NONBLOCK), 0);
        exe_ = open(prog("shmwatch").c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(exe_, 0) << prog("shmwatch") << ": " << std::strerror(errno);
    }

    void TearDown() override
    {
        IpcTest::TearDown();
        for (int fd : {out_[0], out_[1], exe_}) {
            if (fd >= 0)
                close(fd);
        }
    }

    // A new zone at 0 under k; its id.
    static int make_zone(int k) { return zone_at(k); }

    // In a child: becomes shmwatch with args, writing to the pipe.
    [[noreturn]] void exec_watch(const std::vector<std::string> &args) const
    {
        exec_program(exe_, "shmwatch", args, out_[1], out_[1]);
    }

    void watch(const std::vector<std::string> &args)
    {
        pid_ = fork();
        if (pid_ == 0)
            exec_watch(args);
        ASSERT_GT(pid_, 0) << std::strerror(errno);
    }

    const std::string &out()
    {
        char buf[4096];
        for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;)
            text_.append(buf, static_cast<std::size_t>(n));
        return text_;
    }

    ::testing::AssertionResult saw(const std::string &needle, ms deadline = 5s)
    {
        return saw_in([&] { return out(); }, needle, deadline);
    }

    // Its exit status once it has ended within deadline, else -1.
    int ended(ms deadline = 5s) { return ended_within(pid_, deadline); }

    // The last line is key's summary, whatever its figures.
    ::testing::AssertionResult ends_with_summary(int k)
    {
        std::regex sum(str(k) + R"(: -?\d+ -> -?\d+, [+-]\d+ of \d+ expected \(-?\d+ lost(, -?\d+ not done)?\))");
        if (std::regex_match(last_line(out()), sum))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no summary of " << k << " last in:\n" << out();
    }

    int out_[2] = {-1, -1};
    int exe_ = -1;
    pid_t pid_ = -1;
    std::string text_;
};

// --- a /proc that hides other users' processes ------------------------------

// Who the holder and the watch are. As root: users of their own, unknown
// to the system. In a user namespace of its own, which maps one user: the
// holder keeps the namespace's capabilities and may not be dumped, which
// under hidepid=2 hides it from a watch that has neither, just as another
// user's process is hidden.
struct Cast {
    int holder_uid = -1; // -1: this user
    int watch_uid = -1;
};

void become(int uid)
{
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0
                     || setuid(static_cast<uid_t>(uid)) != 0))
        _exit(125);
    if (uid < 0)
        prctl(PR_SET_DUMPABLE, 0);
}

struct Report {
    bool ready = false;
    pid_t holder = 0; // its pid in the namespace; 0 when it is out of it
    char why[200] = {};
};

// A process of the lock, attached to the zone like a writer of bumplock:
// it takes the lock, or waits for it.
pid_t locker(int shmid, int semid, int uid)
{
    pid_t pid = fork();
    if (pid == 0) {
        become(uid);
        if (shmat(shmid, nullptr, 0) == reinterpret_cast<void *>(-1) || P(semid) != 0) // NOLINT(performance-no-int-to-ptr)
            _exit(1);
        for (;;)
            pause();
    }
    return pid;
}

bool until(const std::function<bool()> &pred)
{
    for (int i = 0; i < 400; i++) {
        if (pred())
            return true;
        sleep_ms(5);
    }
    return false;
}

// The lock held by one process of uid, and waited for by another: the
// holder's pid, or -1.
pid_t lock_up(int shmid, int semid, int uid)
{
    pid_t holder = locker(shmid, semid, uid);
    bool held = until([&] { return semctl(semid, 0, GETVAL) == 0; });
    locker(shmid, semid, uid);
    return held && until([&] { return semctl(semid, 0, GETNCNT) == 1; }) ? holder : -1;
}

struct HiddenCase {
    const char *name;
    bool outside; // the lock's processes are out of the watch's PID namespace
};

void PrintTo(const HiddenCase &c, std::ostream *os)
{
    *os << c.name;
}

class Hidden : public Hostile, public testing::WithParamInterface<HiddenCase> {
protected:
    // Init of a PID namespace with a mount namespace of its own, where
    // /proc is mounted anew with hidepid=2: the lock held and waited for
    // unless that is done outside, then the watch; it ends with the
    // watch's status, and the namespace with it.
    [[noreturn]] void world(int k, int shmid, int semid, const Cast &cast, int report) const
    {
        Report r;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0) {
            std::snprintf(r.why, sizeof r.why, "cannot mount a /proc of its own with hidepid=2: %s",
                          std::strerror(errno));
            (void)!write(report, &r, sizeof r);
            _exit(77);
        }
        r.holder = GetParam().outside ? 0 : lock_up(shmid, semid, cast.holder_uid);
        r.ready = r.holder >= 0;
        (void)!write(report, &r, sizeof r);
        pid_t watch = fork();
        if (watch == 0) {
            become(cast.watch_uid);
            if (chdir("/") != 0)
                _exit(125);
            exec_watch({"--until-done", str(k)});
        }
        for (;;) {
            int ws = 0;
            pid_t p = wait(&ws);
            if (p == watch)
                _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
            if (p == -1 && errno != EINTR)
                _exit(126);
        }
    }

    // The world started, and what it reported: false when it could not
    // be made here, with why.
    bool start_world(int k, int shmid, int semid, const Cast &cast, Report *r, std::string *why)
    {
        int report[2];
        EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
        // A fork into new namespaces: the test's child, killed with the rest.
        pid_ = static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr,
                                          nullptr, nullptr, nullptr));
        if (pid_ == 0)
            world(k, shmid, semid, cast, report[1]);
        int made = errno;
        close(report[1]);
        ssize_t n = pid_ > 0 ? read(report[0], r, sizeof *r) : -1;
        close(report[0]);
        if (pid_ < 0)
            *why = std::string("cannot make a PID and mount namespace of its own: ") + std::strerror(made);
        else
            *why = r->why;
        EXPECT_TRUE(pid_ < 0 || n == static_cast<ssize_t>(sizeof *r)) << "its init ended before its report";
        return why->empty();
    }
};

// The holder is another user's live process that the watch cannot read,
// or one it cannot even name (of another PID namespace: the set gives its
// pid as 0): unknown, so never reported dead, and the run is not over.
// Once a holder it can name has truly gone, it is dead.
TEST_P(Hidden, AHolderItCannotReadIsAliveUntilItIsTrulyGone)
{
    bool root = geteuid() == 0
        && read_file("/proc/self/uid_map").find("4294967295") != std::string::npos;
    if (geteuid() == 0 && !root)
        GTEST_SKIP() << "root of a user namespace that maps too few users to run the watch as another";
    if (!root && !private_ipc())
        GTEST_SKIP() << "neither root nor in a user namespace of its own: cannot mount /proc anew with hidepid=2";
    Cast cast;
    if (root)
        cast = {0x51000000 + getpid(), 0x52000000 + getpid()};
    int k = key();
    int shmid = make_zone(k);
    ASSERT_GE(shmid, 0);
    int semid = creat_sem(sem_key(k), 1);
    ASSERT_GE(semid, 0);
    if (GetParam().outside) {
        ASSERT_GT(lock_up(shmid, semid, cast.holder_uid), 0);
    }
    Report r;
    std::string why;
    if (!start_world(k, shmid, semid, cast, &r, &why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(r.ready) << "the fixture's lock was not taken and waited for";

    std::string k_ = str(k);
    std::string held = r.holder > 0 ? "lock held by " + str(r.holder) : "lock held by unseen";
    ASSERT_TRUE(saw(k_ + ": counter 0, writers 0, " + held + "\n"));
    // Proof that the fixture holds: the watch cannot see the two of them.
    ASSERT_TRUE(saw(k_ + ": 2 attached that it cannot see"));
    EXPECT_FALSE(saw("which is", 1500ms)) << "a live holder it cannot read was taken for dead";
    EXPECT_EQ(ended(0ms), -1) << "ended while they were attached";
    if (r.holder == 0)
        return;

    // Gone for good (reaped by the namespace's init): now it is dead.
    kill(semctl(semid, 0, GETPID), SIGKILL);
    EXPECT_TRUE(saw(k_ + ": lock held by " + str(r.holder) + ", which is gone: 1 waiting writer will "
                    "wait forever; free them with: ipcrm -S " + str(sem_key(k)) + "\n", 3s));
    EXPECT_EQ(ended(), 2);
    EXPECT_TRUE(ends_with_summary(k));
}

INSTANTIATE_TEST_SUITE_P(Hostile, Hidden,
                         testing::Values(HiddenCase{"under_hidepid", false},
                                         HiddenCase{"of_another_pid_namespace", true}),
                         [](const testing::TestParamInfo<HiddenCase> &i) { return std::string(i.param.name); });

// --- more attached processes than it can follow -----------------------------

// 64 writers followed, 16 more that find no place: it waits for those too,
// and the notes say the limit was reached.
TEST_F(Hostile, MoreWritersThanItCanFollowAreWaitedForAndNoted)
{
    int k = key();
    int shmid = make_zone(k);
    ASSERT_GE(shmid, 0);
    watch({"--until-done", str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    std::vector<pid_t> followed(64);
    for (pid_t &p : followed)
        p = attached(shmid, 0);
    ASSERT_TRUE(saw(str(k) + ": writers 64 (64 so far)\n", 10s));
    std::vector<pid_t> more(16);
    for (pid_t &p : more)
        p = attached(shmid, 0);
    ASSERT_TRUE(eventually([&] { return attach_count(shmid) == 81; }, 5s));

    // Gone before their rounds, the 64 keep their places.
    for (pid_t p : followed)
        kill_and_reap(p);
    ASSERT_TRUE(saw(str(k) + ": writers 0 (64 so far)\n"));
    EXPECT_EQ(ended(1s), -1) << "ended while 16 writers were still attached:\n" << out();
    // Each went while it looked: none of them was another user's.
    EXPECT_EQ(out().find("that it cannot see"), std::string::npos) << out();
    for (pid_t p : more)
        kill_and_reap(p);
    EXPECT_EQ(ended(), 0);
    std::string note = str(k) + ": note: more than 64 attached processes: the limit it can follow was "
                                "reached; figures leave the others out\n";
    EXPECT_NE(out().find(note), std::string::npos) << out();
    EXPECT_TRUE(ends_with_summary(k));
}

// --- the zone removed while it waits for the end ----------------------------

struct RemovedCase {
    const char *name;
    int flags; // of the attachment left when the zone is removed; -1 for none
};

void PrintTo(const RemovedCase &c, std::ostream *os)
{
    *os << c.name;
}

class Removed : public Hostile, public testing::WithParamInterface<RemovedCase> {};

// Nobody can attach a removed zone any more: once its last attachment
// (a writer, a reader, or none at all) is gone, the run is over.
TEST_P(Removed, EndsOnceItsLastAttachmentHasGone)
{
    const RemovedCase &c = GetParam();
    int k = key();
    int shmid = make_zone(k);
    ASSERT_GE(shmid, 0);
    watch({"--until-done", str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    pid_t other = c.flags >= 0 ? attached(shmid, c.flags) : -1;
    if (c.flags == 0) {
        ASSERT_TRUE(saw(str(k) + ": writers 1 (1 so far)\n"));
    }
    ASSERT_TRUE(eventually([&] { return attach_count(shmid) == (other > 0 ? 2 : 1); }, 2s));
    ASSERT_EQ(shmctl(shmid, IPC_RMID, nullptr), 0);

    std::string gone = str(k) + ": zone removed, and its last attachment has gone\n";
    if (other > 0) {
        EXPECT_TRUE(saw(str(k) + ": zone removed; it goes once the last process detaches\n"));
        EXPECT_EQ(ended(1s), -1) << "ended while the zone was still attached:\n" << out();
        EXPECT_EQ(out().find(gone), std::string::npos);
        kill_and_reap(other);
    }
    EXPECT_TRUE(saw(gone));
    EXPECT_EQ(ended(), 0);
    EXPECT_TRUE(ends_with_summary(k));
}

INSTANTIATE_TEST_SUITE_P(Hostile, Removed,
                         testing::Values(RemovedCase{"by_a_writer", 0}, RemovedCase{"by_a_reader", SHM_RDONLY},
                                         RemovedCase{"by_nobody", -1}),
                         [](const testing::TestParamInfo<RemovedCase> &i) { return std::string(i.param.name); });

// --- the trace file on a shared machine --------------------------------------

// path in dir, holding text.
std::string put(const TempDir &dir, const char *name, const std::string &text)
{
    std::string path = dir.path + "/" + name;
    write_text(path, text);
    return path;
}

// What --trace is given on a machine shared with others: a run refused
// for its key, a link planted in its place, something that is not a plain
// file. Each is refused with the file and why, status 1, and whatever the
// name led to is left as it was.
TEST_F(Hostile, ATraceItMustNotWriteIsLeftAsItWas)
{
    int k = key(0);
    int missing = key(1);
    ASSERT_GE(make_zone(k), 0);
    TempDir s("shmwatch_trace.");
    const std::string precious = "seconds,key\n0.1,precious\n";
    std::string keep = put(s, "keep.csv", precious);
    std::string victim = put(s, "victim", precious);
    std::string link = s.path + "/link.csv";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    std::string fifo = s.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::string trace;
        int key;
        std::string err;
        std::string kept; // a file that must still hold precious
    };
    const Case cases[] = {
        {"no_zone_under_the_key", keep, missing, "no zone under key " + str(missing) + ": No such file or directory",
         keep},
        {"a_link", link, k, "cannot write the trace " + link + ": Too many levels of symbolic links", victim},
        // Not waited on for a reader: refused at once.
        {"a_fifo", fifo, k, "cannot write the trace " + fifo + ": No such device or address", ""},
        {"a_directory", s.path, k, "cannot write the trace " + s.path + ": Is a directory", ""},
        {"a_device", "/dev/null", k, "cannot write the trace /dev/null: not a regular file", ""},
    };
    for (const Case &c : cases) {
        Outcome r = run(prog("shmwatch"), {"--trace", c.trace, str(c.key)});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err + "\n") << c.name;
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(c.kept), precious) << c.name;
        }
    }
    struct stat st = {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";

    // The user's own file, once the key has its zone: emptied, then the
    // header.
    watch({"--trace", keep, str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    EXPECT_EQ(read_file(keep), std::string(TRACE_ENTETE) + "\n");
    kill(pid_, SIGTERM);
    EXPECT_EQ(ended(), 128 + SIGTERM);
}

// Another user's file in a directory open to all, such as /tmp: root
// most of all must not empty it.
TEST_F(Hostile, AnotherUsersTraceIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file to another user";
    int k = key();
    ASSERT_GE(make_zone(k), 0);
    TempDir s("shmwatch_trace.");
    std::string theirs = put(s, "theirs.csv", "theirs\n");
    auto other = static_cast<uid_t>(0x53000000 + getpid());
    if (chown(theirs.c_str(), other, other) != 0)
        GTEST_SKIP() << "this user namespace maps no other user: " << std::strerror(errno);
    Outcome r = run(prog("shmwatch"), {"--trace", theirs, str(k)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write the trace " + theirs + ": it belongs to another user\n");
    EXPECT_EQ(read_file(theirs), "theirs\n");
}

// A process that mounts a tmpfs of one page on dir in a mount namespace
// of its own (and a user namespace where it needs one), then waits to be
// killed: the mount is reached through /proc/PID/root. Its pid, or -1 with
// the reason.
pid_t small_disk(const std::string &dir, std::string *why)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    uid_t uid = getuid();
    gid_t gid = getgid();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        auto fail = [&](const char *what) {
            char text[200];
            std::snprintf(text, sizeof text, "%s: %s", what, std::strerror(errno));
            (void)!write(report[1], text, std::strlen(text));
            _exit(1);
        };
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                fail("no mount namespace of its own");
            std::string map = "0 " + std::to_string(uid) + " 1";
            std::string gmap = "0 " + std::to_string(gid) + " 1";
            int fd = open("/proc/self/setgroups", O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, "deny", 4);
                close(fd);
            }
            for (auto [file, text] : {std::pair{"/proc/self/uid_map", map}, std::pair{"/proc/self/gid_map", gmap}}) {
                fd = open(file, O_WRONLY);
                if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                    fail("cannot map the user");
                close(fd);
            }
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("cannot make the mounts private");
        // A change of user namespace makes a process undumpable, and its
        // root then out of reach of the watch.
        prctl(PR_SET_DUMPABLE, 1);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0)
            fail("cannot mount a tmpfs");
        // Nor may a process without capabilities reach one that has more.
        drop_capabilities();
        (void)!write(report[1], "ok", 2);
        for (;;)
            pause();
    }
    close(report[1]);
    char text[200] = {};
    ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    if (pid > 0 && (n != 2 || std::strncmp(text, "ok", 2) != 0)) {
        *why = n > 0 ? text : "the mounting process ended";
        kill_and_reap(pid);
        return -1;
    }
    return pid;
}

// A full disk: said at once, the file named with the system's reason, and
// the file left with whole rows only.
TEST_F(Hostile, AFullDiskEndsTheWatchAtOnceAndLeavesWholeRows)
{
    TempDir s("shmwatch_trace.");
    std::string mnt = s.path + "/small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    std::string why;
    pid_t disk = small_disk(mnt, &why);
    if (disk < 0)
        GTEST_SKIP() << "no small disk to fill: " << why;
    std::string trace = "/proc/" + str(disk) + "/root" + mnt + "/trace.csv";
    int k = key();
    int shmid = make_zone(k);
    ASSERT_GE(shmid, 0);
    watch({"--trace", trace, str(k)});
    ASSERT_TRUE(saw(str(k) + ": counter 0, writers 0, no lock\n"));
    // Sixteen writers of rounds of a second, that stay attached: far more
    // rows than a page holds within a few rounds.
    std::vector<pid_t> writers;
    for (int j = 0; j < 16; j++) {
        pid_t w = fork();
        if (w == 0) {
            drop_capabilities();
            auto *c = static_cast<volatile std::int32_t *>(shmat(shmid, nullptr, 0));
            if (c == reinterpret_cast<volatile std::int32_t *>(-1)) // NOLINT(performance-no-int-to-ptr)
                _exit(1);
            for (int i = 0; i < 10; i++) {
                std::int32_t copy = *c + 1;
                sleep_ms(1000);
                *c = copy;
            }
            for (;;)
                pause();
        }
        ASSERT_GT(w, 0);
        writers.push_back(w);
    }
    EXPECT_EQ(ended(8s), 1) << out();
    // Their rounds not half done: it ended at once.
    auto *c = static_cast<const std::int32_t *>(shmat(shmid, nullptr, SHM_RDONLY));
    ASSERT_NE(c, reinterpret_cast<const std::int32_t *>(-1)); // NOLINT(performance-no-int-to-ptr)
    EXPECT_LT(*c, 5) << "the writers were half done: not at once";
    shmdt(c);
    EXPECT_NE(out().find("cannot write the trace " + trace + ": No space left on device\n"), std::string::npos)
        << out();
    std::string rows = read_file(trace);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), '\n') << "a cut row at the end";
    std::vector<std::string> lines = split_lines(rows);
    EXPECT_EQ(lines[0], TRACE_ENTETE);
    EXPECT_GT(lines.size(), 10U);
    for (std::size_t i = 1; i < lines.size(); i++) {
        evenement_trace e = {};
        EXPECT_TRUE(trace_lire(lines[i].c_str(), &e)) << "row " << i << ": " << lines[i];
    }
    for (pid_t w : writers)
        kill_and_reap(w);
    kill_and_reap(disk);
}

} // namespace
