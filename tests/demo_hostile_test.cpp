// ipcdemo on a machine it shares: its temporary directory's name swapped
// mid-run, a picture name it may not replace, a TMPDIR it cannot use or
// that fills up, its output closed, itself stopped for a while. Each run
// is held at the moment it needs (a stand-in that waits, a stopped
// process), never raced.
#include "demo_common.h"
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace harness;
using namespace demo_common;
namespace fs = std::filesystem;

namespace {

// The one entry of dir whose name starts with stem, or "".
std::string entry(const std::string &dir, const std::string &stem)
{
    std::string found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(stem, 0) == 0)
            found = e.path().string();
    }
    return found;
}

// A copy of ipcdemo beside the programs, bumprace a stand-in that, called,
// says so in DIR/held and waits for DIR/go before it runs the real one.
std::string held_at_bumprace(const std::string &dir)
{
    for (const char *p : {"shminit", "shmpeek", "bumplock", "shmwatch", "shmplot"})
        fs::create_symlink(prog(p), dir + "/" + p);
    write_text(dir + "/bumprace", "#!/usr/bin/env bash\n"
                                  ": >\"$HOLD_DIR/held\"\n"
                                  "while [[ ! -e $HOLD_DIR/go ]]; do sleep 0.01; done\n"
                                  "exec \"$REAL_BIN/bumprace\" \"$@\"\n");
    chmod((dir + "/bumprace").c_str(), 0755);
    setenv("REAL_BIN", PROG_DIR, 1);
    setenv("HOLD_DIR", dir.c_str(), 1);
    return beside(dir);
}

class DemoHostile : public Demo {
};

// What takes the name of its directory while the run is held.
enum class Swap { LinkToVictim, EmptyDirectory };

class SwappedName : public Demo, public testing::WithParamInterface<Swap> {
};

// TMPDIR world-writable without the sticky bit: anyone may rename the
// run's directory and put something else under its name. The run writes
// and removes only through its own directory, wherever it went, and of
// the name only says that it left it alone; the victim's files, named as
// its own are, stay as they were.
TEST_P(SwappedName, IsLeftAloneAndNothingOfTheVictimsIsTouched)
{
    Swap swap = GetParam();
    ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
    TempDir bin("demo bin \xc3\xa9.", base_);
    TempDir victim("demo victim \xc3\xa9.", base_);
    TempDir pictures("demo picture \xc3\xa9.", base_);
    const std::vector<std::string> names = {"trace.csv", "shmpeek.out", "shminit.out", "bumprace.err", "keep"};
    for (const std::string &n : names)
        write_text(victim.path + "/" + n, "the victim's " + n + "\n");
    std::string ipcdemo = held_at_bumprace(bin.path);
    int first = keys(1);
    std::string picture = pictures.path + "/runs.svg";
    auto done = std::async(std::launch::async,
                           [&] { return run(ipcdemo, {"--picture", picture, std::to_string(first)}, {.deadline = 120s}); });

    bool held = eventually([&] { return fs::exists(bin.path + "/held"); }, 20s);
    std::string ours = entry(tmp_.path, "ipcdemo.");
    std::string moved = tmp_.path + "/moved";
    EXPECT_TRUE(held) << "the stand-in was never called";
    EXPECT_FALSE(ours.empty()) << listing(tmp_.path);
    if (held && !ours.empty()) {
        EXPECT_EQ(rename(ours.c_str(), moved.c_str()), 0) << std::strerror(errno);
        if (swap == Swap::LinkToVictim)
            EXPECT_EQ(symlink(victim.path.c_str(), ours.c_str()), 0) << std::strerror(errno);
        else
            EXPECT_EQ(mkdir(ours.c_str(), 0755), 0) << std::strerror(errno);
    }
    write_text(bin.path + "/go", "");
    Outcome r = done.get();

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(said(r.out, "so every increment landed")) << r.out;
    // Drawn from its own trace, not from the victim's.
    EXPECT_EQ(read_file(picture).rfind("<?xml", 0), 0u) << r.err;
    for (const std::string &n : names)
        EXPECT_EQ(read_file(victim.path + "/" + n), "the victim's " + n + "\n") << n;
    EXPECT_EQ(std::distance(fs::directory_iterator(victim.path), fs::directory_iterator()),
              static_cast<long>(names.size()))
        << listing(victim.path);
    struct stat st = {};
    ASSERT_EQ(lstat(ours.c_str(), &st), 0) << "the name someone else put there was removed";
    EXPECT_TRUE(swap == Swap::LinkToVictim ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_TRUE(empty_dir(moved)) << "its own directory, emptied where it went: " << listing(moved);
    EXPECT_EQ(r.err, "ipcdemo: " + ours + " is no longer this run's temporary directory: left alone; this run's, "
                         "emptied, is now " + moved + "\n");
    for (int k = first; k < first + 3; k++)
        EXPECT_TRUE(key_free(k)) << "key " << k << " left";
    EXPECT_TRUE(reap_children(3s));
}

INSTANTIATE_TEST_SUITE_P(DemoHostile, SwappedName, testing::Values(Swap::LinkToVictim, Swap::EmptyDirectory),
                         [](const auto &p) {
                             return p.param == Swap::LinkToVictim ? std::string("LinkToVictim")
                                                                  : std::string("EmptyDirectory");
                         });

// A --picture the run could not or must not replace at its end: said
// before anything is made, status 1, and the name left as it was.
TEST_F(DemoHostile, PictureItMayNotReplaceIsRefusedBeforeAnythingStarts)
{
    TempDir dir("demo picture \xc3\xa9.", base_);
    bool root = geteuid() == 0;
    std::string device = dir.path + "/full";
    // A node of the full device of its own; a FIFO where nodes cannot be made.
    if (!root || mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        ASSERT_EQ(mkfifo(device.c_str(), 0666), 0) << std::strerror(errno);
    }
    std::string sticky = dir.path + "/shared";
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    std::string theirs = sticky + "/theirs.svg";
    std::string their_link = sticky + "/link.svg";
    write_text(theirs, "another user's picture\n");
    ASSERT_EQ(symlink(theirs.c_str(), their_link.c_str()), 0);
    if (root) {
        // Another user's, as a lab server's shared directory holds them.
        ASSERT_EQ(lchown(theirs.c_str(), 4242, 4242), 0);
        ASSERT_EQ(lchown(their_link.c_str(), 4242, 4242), 0);
    }
    struct Case {
        std::string file;
        std::string why;
        bool root_only;
    };
    const Case cases[] = {
        {dir.path, "a directory", false},
        {dir.path + "/missing/runs.svg", "cannot make it in " + dir.path + "/missing: No such file or directory", false},
        {device, "not a regular file", false},
        {theirs, "another user's file, which the picture would replace", true},
        {their_link, "a link of another user's, which the picture would replace", true},
    };
    int first = keys(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (c.root_only && !root) {
            std::printf("not tried as an ordinary user, who cannot give a file away: %s\n", c.why.c_str());
            continue;
        }
        Outcome r = run(demo(), {"--picture", c.file, std::to_string(first)}, {.deadline = 20s});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "ipcdemo: --picture " + c.file + ": " + c.why + "\n");
        EXPECT_EQ(r.out, "") << "nothing started";
        EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
    }
    EXPECT_EQ(read_file(theirs), "another user's picture\n");
    struct stat st = {};
    ASSERT_EQ(lstat(their_link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    expect_nothing_left(first, 1);
}

// ipcdemo with TMPDIR the mount point of a tmpfs of its own in a mount
// namespace of its own (as root, or as the root of a user namespace),
// mounted with options and filled with fill bytes; what is left in the
// tmpfs afterwards is listed on standard output. Nullopt, with the
// reason, where no mount namespace can be had.
std::optional<Outcome> in_tmpfs(const std::string &mount_dir, const std::string &options, long fill,
                                const std::vector<std::string> &args, std::string *why)
{
    std::string unshare = on_path("unshare");
    if (unshare.empty()) {
        *why = "unshare (Debian package util-linux) is not installed";
        return std::nullopt;
    }
    std::vector<std::string> ns = {geteuid() == 0 ? "--mount" : "--map-root-user", "--mount"};
    Outcome probe = run(unshare, {ns[0], ns[1], "true"});
    if (probe.status != 0) {
        *why = "no mount namespace can be made here: " + probe.err;
        return std::nullopt;
    }
    const std::string script = "mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 99\n"
                               "if (($3 > 0)); then head -c \"$3\" /dev/zero >\"$2/fill\" || exit 98; fi\n"
                               "TMPDIR=$2 \"$4\" \"${@:5}\"\n"
                               "s=$?; ls -A \"$2\"; exit $s\n";
    std::vector<std::string> a = {ns[0], ns[1], "bash", "-c", script, "in-tmpfs", options, mount_dir,
                                  std::to_string(fill), demo()};
    a.insert(a.end(), args.begin(), args.end());
    return run(unshare, a, {.deadline = 120s});
}

// A TMPDIR it cannot use: one line that says which and why, status 1,
// nothing made.
TEST_F(DemoHostile, TmpdirItCannotUseIsNamedWithTheReason)
{
    TempDir dir("demo tmpdir \xc3\xa9.", base_);
    std::string file = dir.path + "/a file";
    write_text(file, "");
    std::string long_name = dir.path + "/" + std::string(300, 'n');
    std::string too_long = dir.path;
    while (too_long.size() < 4090)
        too_long += "/dd";
    struct Case {
        std::string tmpdir;
        std::string message;
    };
    const Case cases[] = {
        {dir.path + "/missing", "cannot make a temporary directory in TMPDIR " + dir.path
                                    + "/missing: No such file or directory"},
        {file, "cannot make a temporary directory in TMPDIR " + file + ": Not a directory"},
        {long_name, "cannot make a temporary directory in TMPDIR " + long_name + ": File name too long"},
        {too_long, "TMPDIR is too long a name (" + std::to_string(too_long.size()) + " bytes; at most 4064): "
                       + too_long.substr(0, 60) + "..."},
    };
    int first = keys(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tmpdir.substr(0, 80));
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        Outcome r = run(demo(), {std::to_string(first)}, {.deadline = 20s});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "ipcdemo: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    setenv("TMPDIR", tmp_.path.c_str(), 1);
    EXPECT_EQ(listing(dir.path), "a file ");

    // Read-only: a file system mounted so, which binds root as well.
    std::string mount_dir = dir.path + "/ro";
    ASSERT_EQ(mkdir(mount_dir.c_str(), 0755), 0);
    std::string why;
    std::optional<Outcome> r = in_tmpfs(mount_dir, "ro,size=64k", 0, {std::to_string(first)}, &why);
    if (r) {
        EXPECT_EQ(r->status, 1) << r->out << r->err;
        EXPECT_EQ(r->err, "ipcdemo: cannot make a temporary directory in TMPDIR " + mount_dir
                              + ": Read-only file system\n");
        EXPECT_EQ(r->out, "");
    } else {
        std::printf("read-only TMPDIR not tried: %s\n", why.c_str());
    }
    expect_nothing_left(first, 1);
}

// TMPDIR on a full disk: the trace cannot be written, and the run says
// what failed, where, and what the recorder said, not an empty reason.
TEST_F(DemoHostile, FullDiskNamesWhatFailedAndWhy)
{
    TempDir dir("demo full \xc3\xa9.", base_);
    std::string mount_dir = dir.path + "/tmp";
    ASSERT_EQ(mkdir(mount_dir.c_str(), 0755), 0);
    int first = keys(1);
    std::string why;
    // Two pages left: the header and the first rows fit, the run's do not.
    std::optional<Outcome> r = in_tmpfs(mount_dir, "size=64k", 56L * 1024, {std::to_string(first)}, &why);
    if (!r)
        GTEST_SKIP() << why;
    EXPECT_EQ(r->status, 1) << r->out << r->err;
    std::smatch m;
    std::regex said_why("\nipcdemo: shmwatch, recording " + std::regex_replace(mount_dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")
                        + "/ipcdemo\\.[A-Za-z0-9]{6}/trace\\.csv, failed: ([^\n]+)\n$");
    std::string err = "\n" + r->err;
    EXPECT_TRUE(std::regex_search(err, m, said_why)) << r->err;
    EXPECT_TRUE(m.size() < 2 || has(m[1].str(), "trace")) << "shmwatch's own words: " << r->err;
    EXPECT_EQ(last_line(r->out), "fill") << "its directory left on the full disk:\n" << r->out;
    expect_nothing_left(first, 1);
}

// Standard output closed: none of its own descriptors takes its place;
// it fails saying so, with status 1.
TEST_F(DemoHostile, ClosedOutputEndsCleanly)
{
    int first = keys(1);
    Outcome r = run("/bin/bash", {"-c", "exec \"$0\" \"$@\" >&-", demo(), std::to_string(first)}, {.deadline = 60s});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "ipcdemo: cannot write the output: Bad file descriptor\n")
        << "its output into a descriptor of its own, or a success claimed";
    expect_nothing_left(first, 1);
}

// The unlocked writers, those bumprace forked, children of ipcdemo (a
// subreaper) once bumprace has ended (bumprace itself is the child of the
// shell that the follower runs): how many, and how many of them still run.
std::pair<int, int> unlocked_writers(pid_t demo_pid)
{
    int all = 0, running = 0;
    for (pid_t k : children(demo_pid)) {
        if (read_file("/proc/" + std::to_string(k) + "/comm") == "bumprace\n") {
            all++;
            running += proc_state(k) != 'Z' ? 1 : 0;
        }
    }
    return {all, running};
}

// ipcdemo stopped just before its unlocked writers start, held stopped
// until they have all ended, then continued: their end, which it could
// not see, is no figure, and the stop is told with its length.
TEST_F(DemoHostile, StoppedRunSaysSoInItsWallTimes)
{
    TempDir bin("demo bin \xc3\xa9.", base_);
    std::string ipcdemo = held_at_bumprace(bin.path);
    std::string out = bin.path + "/out";
    int first = keys(1);
    auto done = std::async(std::launch::async, [&] {
        return run(ipcdemo, {std::to_string(first)}, {.deadline = 120s, .stdout_path = out.c_str()});
    });
    pid_t pid = 0;
    bool held = eventually(
        [&] {
            for (pid_t k : children()) {
                if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "/ipcdemo"))
                    pid = k;
            }
            return pid > 0 && fs::exists(bin.path + "/held");
        },
        20s);
    if (held) {
        EXPECT_EQ(kill(pid, SIGSTOP), 0);
        EXPECT_TRUE(eventually([&] { return proc_state(pid) == 'T'; }, 5s)) << "ipcdemo never stopped";
    }
    auto stopped_at = clock_type::now();
    write_text(bin.path + "/go", "");
    ASSERT_TRUE(held) << "the stand-in was never called";
    // bumprace's four writers ended, none reaped: ipcdemo is
    // stopped. Two seconds at least, so that the stop is plain.
    bool ended = eventually(
        [&] { return unlocked_writers(pid) == std::pair(4, 0) && clock_type::now() - stopped_at >= 2s; }, 30s);
    auto stop = static_cast<int>(std::chrono::duration_cast<ms>(clock_type::now() - stopped_at).count());
    kill(pid, SIGCONT);
    ASSERT_TRUE(ended) << "the unlocked writers never ended";
    Outcome r = done.get();
    std::string text = read_file(out);
    ASSERT_EQ(r.status, 0) << text << r.err;

    std::smatch m;
    std::string told = flat(text);
    ASSERT_TRUE(std::regex_search(told, m, std::regex("ipcdemo itself was stopped for ([0-9]+)\\.([0-9]) s during the "
                                                      "run, and the unlocked writers ended meanwhile")))
        << text;
    int said_stop = std::stoi(m[1]) * 1000 + std::stoi(m[2]) * 100;
    EXPECT_NEAR(said_stop, stop, 400) << "stopped " << stop << " ms\n" << text;
    // Their end lies somewhere in the stop: the range says as much.
    ASSERT_TRUE(std::regex_search(
        text, m, std::regex("\nwall +([0-9]+)\\.([0-9]) to ([0-9]+)\\.([0-9]) s +[0-9]+\\.[0-9] s\n")))
        << text;
    int low = std::stoi(m[1]) * 1000 + std::stoi(m[2]) * 100;
    int high = std::stoi(m[3]) * 1000 + std::stoi(m[4]) * 100;
    EXPECT_GE(high - low, stop - 300) << m[0];
    EXPECT_FALSE(said(text, "What the lock cost")) << "a figure of the stop compared as the lock's\n" << text;
    expect_nothing_left(first, 1);
}

// Everything in a FIFO so far, read without waiting, appended to text.
void drain_fifo(int fd, std::string *text)
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text->append(buf, static_cast<std::size_t>(n));
}

// Its output read by nobody for a while, as a pager waits for a key:
// held at the unlocked writers' start, its output full until they have
// ended. What it could not see is told as such, as for a stop.
TEST_F(DemoHostile, UnreadOutputMakesNoFigureOfWhatItCouldNotSee)
{
    TempDir bin("demo bin \xc3\xa9.", base_);
    std::string ipcdemo = held_at_bumprace(bin.path);
    std::string fifo = bin.path + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int wr = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // the test's own, to fill it
    ASSERT_GE(rd, 0) << std::strerror(errno);
    ASSERT_GE(wr, 0) << std::strerror(errno);
    int first = keys(1);
    auto done = std::async(std::launch::async, [&] {
        return run(ipcdemo, {std::to_string(first)}, {.deadline = 120s, .stdout_path = fifo.c_str()});
    });
    std::string text;
    pid_t pid = 0;
    bool held = eventually(
        [&] {
            drain_fifo(rd, &text);
            for (pid_t k : children()) {
                if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "/ipcdemo"))
                    pid = k;
            }
            return pid > 0 && fs::exists(bin.path + "/held");
        },
        20s);
    // Full: its next line of the locked writers' timeline blocks it.
    std::string filler(4096, '.');
    while (held && write(wr, filler.data(), filler.size()) > 0) {
    }
    std::string wchan;
    bool blocked = held && eventually(
        [&] {
            wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
            return has(wchan, "pipe_write");
        },
        20s);
    auto blocked_at = clock_type::now();
    write_text(bin.path + "/go", "");
    ASSERT_TRUE(held) << "the stand-in was never called";
    if (!blocked) {
        drain_fifo(rd, &text);
        while (done.wait_for(10ms) != std::future_status::ready)
            drain_fifo(rd, &text);
        GTEST_SKIP() << "its blocked write cannot be seen here (wchan: '" << wchan << "')";
    }
    bool ended = eventually(
        [&] { return unlocked_writers(pid) == std::pair(4, 0) && clock_type::now() - blocked_at >= 3s; }, 30s);
    EXPECT_TRUE(ended) << "the unlocked writers never ended";
    close(wr);
    while (done.wait_for(10ms) != std::future_status::ready)
        drain_fifo(rd, &text);
    Outcome r = done.get();
    drain_fifo(rd, &text);
    close(rd);
    ASSERT_EQ(r.status, 0) << text << r.err;
    EXPECT_TRUE(said(text, "ipcdemo could not look at its writers for")) << text;
    EXPECT_TRUE(said(text, "(its output was not read, or the machine was too busy), and the unlocked writers ended "
                           "meanwhile"))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nwall +[0-9]+\\.[0-9] to [0-9]+\\.[0-9] s +[0-9]+\\.[0-9] s\n")))
        << text;
    EXPECT_FALSE(said(text, "What the lock cost")) << text;
    expect_nothing_left(first, 1);
}

} // namespace
