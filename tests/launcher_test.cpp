// The ./demo launcher, run as its users run it: the first build of a
// clone, shared by launchers at once, cut short and taken up again; a
// clone its user may not write, built in the user's cache as the XDG
// rules find it; a lock held by another build, waited for and named; a
// build/ of another tree, refused with advice that removes only it. The
// cases that fail before any compiler runs use a clone of the launcher
// alone, where a configure fails at once.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class Launcher : public IpcTest {
protected:
    // ipcdemo, run after each build, keeps its temporary files here, which
    // must be empty again at the end.
    TempDir tmp_{"launcher t\xc3\xa9st."};
    std::string base_ = testing::TempDir(); // where the test's own directories go
};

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

// Every program's sources made newer than what was built from them.
void touch_sources(const std::string &clone)
{
    auto now = fs::file_time_type::clock::now();
    for (const char *dir : {"ipc", "zone", "panes", "ipcdemo"}) {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(clone + "/" + dir, ec)) {
            if (e.path().extension() == ".cpp")
                fs::last_write_time(e.path(), now, ec);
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

// The launcher's build, then ipcdemo's own refusal of a taken KEY.
struct Launch {
    std::string clone, build;
    int taken;
    std::string refusal;
    std::string tmpdir; // ipcdemo's
    Outcome go(const std::string &script, const char *out = nullptr, const std::vector<std::string> &env = {}) const
    {
        std::vector<std::string> args = env;
        args.push_back("TMPDIR=" + tmpdir);
        args.push_back(script);
        args.push_back(std::to_string(taken));
        return run("/usr/bin/env", args, {.deadline = 170s, .stdout_path = out});
    }
};

// The launcher of a running ./demo, a child of this test; 0 when none.
pid_t launcher_of(const std::string &script)
{
    pid_t pid = 0;
    for (pid_t k : children()) {
        if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), script))
            pid = k;
    }
    return pid;
}

// A stand-in for cmake in dir, to be put first on PATH: when its
// arguments hold the word HOLD_STEP it stops itself before it becomes the
// real cmake, so that the step stays under way for as long as the test
// needs it; a fast machine would have ended the real one before a look.
// The environment for it, as words for env.
std::vector<std::string> holding_cmake(const std::string &dir, const char *step)
{
    std::string path = dir + "/cmake";
    // The held step leaves a process of its own in its group, as a build
    // does (a compiler): only a launcher that stops the whole group ends it.
    write_text(path, "#!/bin/bash\n"
                     "[[ \" $* \" == *\" $HOLD_STEP \"* ]] && { sleep 600 & kill -STOP $$; }\n"
                     "exec \"$REAL_CMAKE\" \"$@\"\n");
    chmod(path.c_str(), 0755);
    const char *old = std::getenv("PATH");
    return {"PATH=" + dir + ":" + (old != nullptr ? old : "/usr/bin:/bin"), std::string("HOLD_STEP=") + step,
            "REAL_CMAKE=" + on_path("cmake")};
}

// The step of the build (cmake, in a session of its own) under the
// launcher, stopped by holding_cmake.
bool held(pid_t launcher, const char *what)
{
    for (pid_t k : children(launcher)) {
        std::string cmd = read_file("/proc/" + std::to_string(k) + "/cmdline");
        if (has(cmd, "cmake") && has(cmd, what) && proc_state(k) == 'T')
            return true;
    }
    return false;
}

// ./demo in an unbuilt clone: several at once share one build, which
// builds the programs only, without the tests (so without GoogleTest);
// an up-to-date build is quiet; a build or a configure cut short stops
// with it and is taken up again; a build/ copied from another clone is
// refused with what to remove. A taken KEY ends each run right after its
// build, in ipcdemo.
TEST_F(Launcher, BuildIsSharedRecoversAndRefusesAForeignTree)
{
    TempDir outer("demo clone \xc3\xa9.", base_);
    ASSERT_FALSE(tmp_.path.empty());
    Launch l{outer.path + "/my clone \xc3\xa9", "", key(0), "", tmp_.path};
    l.build = l.clone + "/build";
    l.refusal = "ipcdemo: key " + std::to_string(l.taken) + " is taken";
    ASSERT_TRUE(copy_sources(l.clone));
    std::string script = l.clone + "/demo";
    ASSERT_GE(shmget(l.taken, 256, IPC_CREAT | IPC_EXCL | 0600), 0);

    // Arguments of the wrong shape: refused before any build.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-x"}, {"--bogus"}, {"-n"}, {"1", "--picture"}, {"--trace"}}) {
        Outcome r = run(script, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(has(r.err, "demo: ") && has(r.err, "usage: ./demo [-n N] [--picture FILE] [--trace FILE] [KEY]")) << r.err;
        EXPECT_FALSE(fs::exists(l.build)) << "built for arguments it refused";
    }

    std::vector<std::future<Outcome>> at_once;
    for (int i = 0; i < 3; i++)
        at_once.push_back(std::async(std::launch::async, [&] { return l.go(script); }));
    for (auto &f : at_once) {
        Outcome r = f.get();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, l.refusal)) << "the build failed:\n" << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "Built target")) << "build output shown when all is well";
    }
    for (const char *p : {"shminit", "shmpeek", "bumprace", "bumplock", "shmwatch", "shmplot", "splitpane", "ipcdemo"})
        EXPECT_TRUE(fs::exists(l.build + "/bin/" + p)) << p;
    EXPECT_FALSE(fs::exists(l.build + "/tests")) << "only the programs are built";
    std::string cache = read_file(l.build + "/CMakeCache.txt");
    EXPECT_TRUE(has(cache, "IPCDEMO_TESTS:BOOL=OFF"));
    EXPECT_FALSE(has(cache, "GTest")) << "GoogleTest looked for";

    // Up to date: quiet, but for the notice of a check that took over a
    // second on a loaded machine.
    Outcome r = l.go(script);
    EXPECT_TRUE(r.out.empty() || r.out.rfind("Built the programs in ", 0) == 0) << r.out;
    EXPECT_TRUE(has(r.err, l.refusal)) << r.err;
    // Each of ipcdemo's options reaches it, in either shape.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--trace", tmp_.path + "/t.csv"}, {"--trace=" + tmp_.path + "/t.csv"},
             {"--picture", tmp_.path + "/p.svg"}, {"-n", "1"}, {"-n1"}}) {
        std::vector<std::string> all = {"TMPDIR=" + l.tmpdir, script};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(std::to_string(l.taken));
        Outcome o = run("/usr/bin/env", all, {.deadline = 170s});
        EXPECT_TRUE(has(o.err, l.refusal)) << args[0] << ": " << o.err;
    }

    // Cut short while it builds, the build held: the whole build stops
    // with it.
    touch_sources(l.clone);
    TempDir hold("launcher hold \xc3\xa9.", base_);
    auto cut = std::async(std::launch::async, [&] { return l.go(script, nullptr, holding_cmake(hold.path, "--build")); });
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = launcher_of(script)) > 0 && held(pid, "--build"); }, 60s));
    kill(pid, SIGTERM);
    auto t0 = clock_type::now();
    r = cut.get();
    EXPECT_LE(clock_type::now() - t0, 3s);
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_TRUE(reap_children(3s)) << "the build went on";

    // A configure cut short, held as it starts, then one that left no
    // Makefile: each time configured again.
    fs::remove(l.build + "/Makefile");
    cut = std::async(std::launch::async, [&] { return l.go(script, nullptr, holding_cmake(hold.path, "--preset")); });
    ASSERT_TRUE(eventually([&] { return (pid = launcher_of(script)) > 0 && held(pid, "--preset"); }, 60s));
    kill(pid, SIGTERM);
    r = cut.get();
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_TRUE(has(r.out, "Configuring")) << r.out;
    EXPECT_TRUE(reap_children(3s)) << "the configure went on";
    r = l.go(script);
    EXPECT_TRUE(has(r.err, l.refusal)) << r.out << r.err;
    fs::remove(l.build + "/Makefile");
    r = l.go(script);
    EXPECT_TRUE(has(r.err, l.refusal)) << r.out << r.err;
    EXPECT_TRUE(fs::exists(l.build + "/Makefile"));
    for (const char *p : {"shminit", "shmwatch", "splitpane", "ipcdemo"})
        EXPECT_TRUE(newer_than(l.build + "/bin/" + p, l.clone + "/zone/shminit.cpp")) << p << " older than its sources";

    // The README's test command afterwards turns the tests on again.
    r = run("cmake", {"-S", l.clone, "--preset", "default"}, {.deadline = 120s});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(read_file(l.build + "/CMakeCache.txt"), "IPCDEMO_TESTS:BOOL=ON"));

    // Someone else's build/: refused, named, left alone.
    std::string other = outer.path + "/other clone";
    std::error_code ec;
    fs::copy(l.clone, other, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    r = l.go(other + "/demo");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "was made for another source tree (" + l.clone + "); remove it")) << r.err;
    EXPECT_FALSE(has(r.out, "shminit")) << "the other tree's programs were run";
    EXPECT_TRUE(fs::exists(other + "/build/CMakeCache.txt")) << "what it did not make stays";
    EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
}

// A clone its user may not write (a teacher's, a read-only mount): the
// build goes to the user's cache, one directory per clone, and the clone
// is left as it was. As root, the clone is run by another user.
TEST_F(Launcher, BuildsAReadOnlyCloneIntoTheCache)
{
    TempDir outer("demo ro \xc3\xa9.", base_);
    std::string clone = outer.path + "/shared clone";
    std::string cache = outer.path + "/cache";
    ASSERT_TRUE(copy_sources(clone));
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    // As root, the clone is another user's where that user can reach it;
    // under a parent of mode 0700, it is root's own, made read-only, and
    // root runs the launcher without the capabilities that pass over modes.
    bool reachable = true;
    for (fs::path p = fs::path(base_).lexically_normal(); p.has_relative_path(); p = p.parent_path()) {
        struct stat st = {};
        reachable = reachable && stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
    }
    int as = -1;
    std::vector<std::string> launch = {"/bin/bash", clone + "/demo", "--version"};
    if (geteuid() == 0 && reachable) {
        as = 65534;
        ASSERT_EQ(chmod(outer.path.c_str(), 0755), 0);
        ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0);
    } else {
        if (geteuid() == 0)
            launch.insert(launch.begin(), {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"});
        for (const auto &e : fs::recursive_directory_iterator(clone))
            fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        fs::permissions(clone, fs::perms::owner_write, fs::perm_options::remove);
    }
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    Outcome r = run(launch[0], std::vector<std::string>(launch.begin() + 1, launch.end()),
                    {.deadline = 170s, .uid = as});
    unsetenv("XDG_CACHE_HOME");
    if (as < 0)
        fs::permissions(clone, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "ipcdemo ")) << r.out;
    EXPECT_TRUE(has(r.out, "Configuring and building the programs in " + cache + "/ipcdemo/shared clone-")) << r.out;
    EXPECT_FALSE(fs::exists(clone + "/build")) << "the clone was written";
    int builds = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(cache + "/ipcdemo", ec)) {
        builds++;
        EXPECT_TRUE(fs::exists(e.path() / "bin" / "ipcdemo")) << e.path();
    }
    EXPECT_EQ(builds, 1) << "one build directory for the clone";
    if (as < 0) {
        for (const auto &e : fs::recursive_directory_iterator(clone, ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
}

// --- a clone of the launcher alone ----------------------------------------

// dir made, holding a copy of the launcher; its path.
std::string launcher_clone(const std::string &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(SOURCE_DIR "/demo", dir + "/demo", ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
    return dir + "/demo";
}

// The launcher from dir, its environment changed by env's words (-u NAME
// first, then NAME=VALUE), its output in out when given. As root, without the
// capabilities that pass over modes: a mode then holds for it as for any
// user.
Outcome launch(const std::string &script, const std::string &dir, const std::vector<std::string> &env,
               const char *out = nullptr)
{
    std::vector<std::string> args = {"-C", dir};
    args.insert(args.end(), env.begin(), env.end());
    if (geteuid() == 0)
        args.insert(args.end(), {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"});
    args.push_back(script);
    return run("/usr/bin/env", args, {.deadline = 60s, .stdout_path = out});
}

// The name stat gives the owner of a process of this test's user.
std::string user_name()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "UNKNOWN";
}

// A build/ made for another tree, in clones whose paths a shell would
// read as several words, a home, a command or a pattern: the advice,
// pasted into a shell, removes that build/ and nothing else. Refused
// before anything is written in it.
TEST_F(Launcher, AForeignBuildIsRefusedWithAdviceThatRemovesOnlyIt)
{
    TempDir outer("launcher advice \xc3\xa9.", base_);
    std::string home = outer.path + "/home";
    ASSERT_TRUE(fs::create_directories(home + "/kept"));
    for (const char *name : {"adv-a' ~ 'b", "~", "x $(touch made) `touch made`; touch made", "* \"q\" \\ e\xcc\x81",
                             "tab\there", "-rf"}) {
        SCOPED_TRACE(name);
        std::string clone = outer.path + "/" + name;
        std::string build = clone + "/build";
        std::string script = launcher_clone(clone);
        ASSERT_TRUE(fs::create_directories(build));
        write_text(build + "/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + outer.path + "/other\n");
        Outcome r = launch(script, outer.path, {"HOME=" + home});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("was made for another source tree \\(" + std::regex_replace(
            outer.path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/other\\); remove it \\((rm -rf .*)\\) and run \\./demo again\n$")))
            << r.err;
        EXPECT_FALSE(fs::exists(build + "/demo.log")) << "written in before the refusal";
        Outcome rm = run("/usr/bin/env", {"-C", outer.path, "HOME=" + home, "bash", "-c", m[1]});
        EXPECT_EQ(rm.status, 0) << m[1] << "\n" << rm.err;
        EXPECT_FALSE(fs::exists(build)) << m[1];
        EXPECT_TRUE(fs::exists(script)) << m[1];
        EXPECT_TRUE(fs::exists(home + "/kept")) << m[1];
        EXPECT_FALSE(fs::exists(outer.path + "/made")) << m[1];
    }
}

// A clone shared by a group, whose build.lock another user made: the lock
// cannot be opened, so the build goes to the user's cache as for a clone
// it may not write, and the clone's build/ is left as it was.
TEST_F(Launcher, ALockItMayNotOpenSendsTheBuildToTheCache)
{
    TempDir outer("launcher lock \xc3\xa9.", base_);
    std::string clone = outer.path + "/group clone";
    std::string script = launcher_clone(clone);
    std::string lock = clone + "/build/build.lock";
    ASSERT_TRUE(fs::create_directories(clone + "/build"));
    write_text(lock, "");
    if (geteuid() == 0)
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0) << std::strerror(errno);
    else
        ASSERT_EQ(chmod(lock.c_str(), 0444), 0);
    std::string cache = outer.path + "/cache";
    Outcome r = launch(script, outer.path, {"HOME=" + outer.path, "XDG_CACHE_HOME=" + cache});
    // The configure of a clone without sources fails at once.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Configuring and building the programs in " + cache + "/ipcdemo/group clone-")) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "Permission denied")) << r.err;
    EXPECT_EQ(listing(clone + "/build"), "build.lock ");
    EXPECT_EQ(read_file(lock), "");
}

// A child of the test that holds the lock of build until released.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;
    explicit LockHolder(const std::string &lock)
    {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            int fd = open(lock.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1)
                _exit(1);
            char c = 0;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1) << "the lock was not taken";
        close(ready[0]);
    }
    void let_go()
    {
        if (release >= 0)
            close(release);
        release = -1;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() { let_go(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
};

// A lock held by another process, whichever: the launcher says that it
// waits, for whom (pid and user), and goes on once the lock is free. Held
// by a child of the test, by flock(1), then by another launcher whose
// configure is held stopped: that launcher is named, not the process it
// locks through.
TEST_F(Launcher, ALockHeldElsewhereIsWaitedForAndItsHolderNamed)
{
    TempDir outer("launcher wait \xc3\xa9.", base_);
    std::string clone = outer.path + "/my clone";
    std::string build = clone + "/build";
    std::string script = launcher_clone(clone);
    ASSERT_TRUE(fs::create_directories(build));
    std::string out = outer.path + "/out";
    const std::string waits = "Another build of the programs is under way in " + build + " (pid ";
    auto check_waits = [&](const std::function<void()> &free_it, pid_t holder) {
        std::remove(out.c_str());
        auto r = std::async(std::launch::async, [&] { return launch(script, outer.path, {"HOME=" + outer.path}, out.c_str()); });
        EXPECT_TRUE(eventually([&] { return has(read_file(out), "waiting for it to end"); }, 20s)) << read_file(out);
        EXPECT_EQ(read_file(out), waits + std::to_string(holder) + ", user " + user_name() + "); waiting for it to end ...\n");
        free_it();
        Outcome o = r.get();
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(has(read_file(out), "...\nConfiguring and building the programs in " + build)) << read_file(out);
    };

    {
        LockHolder child(build + "/build.lock");
        ASSERT_GT(child.pid, 0);
        check_waits([&] { child.let_go(); }, child.pid);
    }

    // Held by flock(1), whose parent is no launcher: the flock is named.
    {
        std::string lock = build + "/build.lock";
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        pid_t flock_pid = fork();
        if (flock_pid == 0) {
            dup2(in[0], STDIN_FILENO);
            execlp("flock", "flock", lock.c_str(), "cat", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        int probe = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        auto taken = [&] {
            if (flock(probe, LOCK_EX | LOCK_NB) == 0)
                return flock(probe, LOCK_UN) != 0;
            return errno == EWOULDBLOCK;
        };
        EXPECT_TRUE(eventually(taken, 10s)) << "flock never took the lock";
        close(probe);
        check_waits([&] { close(in[1]); waitpid(flock_pid, nullptr, 0); }, flock_pid);
    }

    TempDir hold("launcher hold \xc3\xa9.", base_);
    std::vector<std::string> env = holding_cmake(hold.path, "--preset");
    env.push_back("HOME=" + outer.path);
    auto first = std::async(std::launch::async, [&] { return launch(script, outer.path, env); });
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = launcher_of(script)) > 0 && held(pid, "--preset"); }, 20s));
    check_waits([&] { kill(pid, SIGTERM); }, pid);
    EXPECT_EQ(first.get().status, 143);
    EXPECT_TRUE(reap_children(3s));
}

// A clone its user may not write, built in the user's cache: the cache is
// XDG_CACHE_HOME when absolute, a relative one ignored as the XDG rules
// say, else ~/.cache; with neither, a message says what to set.
TEST_F(Launcher, TheCacheFollowsTheXdgRules)
{
    TempDir outer("launcher xdg \xc3\xa9.", base_);
    std::string clone = outer.path + "/ro clone";
    std::string script = launcher_clone(clone);
    std::string home = outer.path + "/home", xdg = outer.path + "/xdg";
    ASSERT_EQ(chmod(clone.c_str(), 0555), 0);
    struct Case {
        std::vector<std::string> env;
        std::string cache; // "" when there is none
    };
    const std::string none = "demo: " + clone + " may not be written, and HOME is not set (to an absolute path) to "
                             "find the user's cache: set HOME or XDG_CACHE_HOME and run ./demo again\n";
    const Case cases[] = {
        {{"-u", "XDG_CACHE_HOME", "HOME=" + home}, home + "/.cache"},
        {{"HOME=" + home, "XDG_CACHE_HOME="}, home + "/.cache"},
        {{"HOME=" + home, "XDG_CACHE_HOME=relative/cache"}, home + "/.cache"},
        {{"HOME=" + home, "XDG_CACHE_HOME=" + xdg}, xdg},
        {{"-u", "HOME", "XDG_CACHE_HOME=" + xdg}, xdg},
        {{"-u", "HOME", "-u", "XDG_CACHE_HOME"}, ""},
        {{"HOME=", "XDG_CACHE_HOME=relative/cache"}, ""},
        {{"-u", "XDG_CACHE_HOME", "HOME=relative/home"}, ""},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &w : c.env)
            words += w + " ";
        SCOPED_TRACE(words);
        Outcome r = launch(script, outer.path, c.env);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (c.cache.empty()) {
            EXPECT_EQ(r.err, none);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_TRUE(has(r.out, "Configuring and building the programs in " + c.cache + "/ipcdemo/ro clone-"))
                << r.out << r.err;
        }
        EXPECT_FALSE(fs::exists(outer.path + "/relative")) << "a cache under the current directory";
        EXPECT_FALSE(fs::exists(clone + "/build"));
    }
    chmod(clone.c_str(), 0755);
}

} // namespace
