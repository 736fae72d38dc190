/*
 * Runs programs as child processes, gathers their output and exit status, and inspects and clears
 * away the processes and System V IPC objects they leave. run() forks, prepares the child and
 * execs, while the parent polls two pipes until that one process ends or its deadline passes. Most
 * waiting elsewhere goes through eventually(), whose predicate may itself do the reaping. main()
 * first tries to enter a private IPC namespace and makes the process a subreaper, so orphaned
 * writers become its children and kill_children() can find them. IpcTest remembers keys and
 * segment ids as a test takes them, and TearDown() kills the children before removing the objects.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <grp.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace harness {

namespace {

using clock = std::chrono::steady_clock;

// Folds a wait status into one number, as a shell does: exit(3) gives 3, death by SIGKILL (9)
// gives 137. A program that itself exits with 137 looks the same as a killed one.
int decode(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

// Appends what can be read now. End of file, an empty pipe (EAGAIN) and a real error all end it
// alike, so fd must be non-blocking, or the call would wait for the writers to close.
void drain(int fd, std::string &into)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

bool write_file(const char *path, const std::string &text)
{
    // No O_CREAT: the targets are /proc files that exist already. The text goes out in a single
    // write because the kernel accepts an id map in one write only, so a short count is a failure
    // and is not continued.
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A user namespace in which this process keeps its own ids, plus the
// namespaces in flags.
bool own_user_namespace(int flags)
{
    // Read before unshare(): inside the new namespace the ids are unmapped until the maps are
    // written, and geteuid() would return the overflow id instead.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | flags) != 0)
        return false;
    // Without privilege the kernel refuses a gid_map until setgroups is denied, so this comes
    // first. Its own result is ignored, as the gid_map write below decides.
    write_file("/proc/self/setgroups", "deny");
    // A map line is inside id, outside id, length: uid 1000 gives "1000 1000 1", so just that one
    // id exists in the namespace.
    return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
        && write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// Root gets a plain IPC namespace; others try one inside a user namespace.
bool enter_private_ipc()
{
    return unshare(CLONE_NEWIPC) == 0 || own_user_namespace(CLONE_NEWIPC);
}

// State and parent of a process, from the fields after its name, which
// may itself hold blanks and parentheses.
bool read_stat(pid_t pid, char *state, int *ppid)
{
    // The search runs from the end so that a name with a parenthesis does not mislead it: "7 (a)
    // b) S 1 ..." is cut after the last ")" and yields state S and parent 1. A process that is
    // gone reads as "" and gives false.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    char s = 0;
    int p = 0;
    if (paren == std::string::npos || std::sscanf(stat.c_str() + paren + 1, " %c %d", &s, &p) != 2)
        return false;
    if (state != nullptr)
        *state = s;
    if (ppid != nullptr)
        *ppid = p;
    return true;
}

// Holds the answer of enter_private_ipc(): main() stores it before the tests run, and
// private_ipc() reads it.
bool &private_flag()
{
    static bool flag = false;
    return flag;
}

} // namespace

std::string prog(const char *name)
{
    return std::string(PROG_DIR) + "/" + name;
}

Outcome run(const std::string &path, const std::vector<std::string> &args, const Options &opt)
{
    Outcome r;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the program. The copies that dup2
    // makes on 1 and 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    // The pointers lead into path and args, which the caller keeps alive through the call; fork
    // gives the child its own copy of them.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // Opened while the path is still within reach: a build under a
    // mode-0700 directory stays out of reach of the user it runs as.
    int exe = -1;
    if (opt.uid >= 0) {
        exe = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (exe < 0) {
            ADD_FAILURE() << path << ": " << std::strerror(errno);
            close(out[0]);
            close(out[1]);
            close(err[0]);
            close(err[1]);
            return r;
        }
    }

    pid_t pid = fork();
    if (pid == 0) {
        int fd = out[1];
        int efd = err[1];
        if (opt.stdout_path != nullptr)
            fd = open(opt.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (opt.stderr_path != nullptr)
            efd = open(opt.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A child that fails before its program starts reports it through its status: 126 for
        // redirection, 124 for the namespace or the process limit, 125 for the change of user, 127
        // for the exec. A test that sees one of these may be seeing the setup and not the program.
        if (fd < 0 || efd < 0 || dup2(fd, 1) < 0 || dup2(efd, 2) < 0)
            _exit(126);
        if (opt.own_userns && !own_user_namespace(0))
            _exit(124);
        if (opt.nproc >= 0) {
            // A sanitized build checks for leaks at exit from a thread of
            // its own, which the limit refuses.
            const char *asan = getenv("ASAN_OPTIONS");
            // Appended last so that it overrides an earlier detect_leaks in the caller's own
            // options, which otherwise stay in force.
            std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            auto n = static_cast<rlim_t>(opt.nproc);
            struct rlimit limit = {n, n};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0)
                _exit(124);
        }
        // Groups and gid change before the uid, since after setuid() the process no longer has the
        // privilege to change them.
        if (opt.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(opt.uid)) != 0
                             || setuid(static_cast<uid_t>(opt.uid)) != 0 || chdir("/") != 0))
            _exit(125);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // fexecve uses the descriptor opened before the change of user. execvp searches PATH for a
        // name without a slash, which is how run("tmux", ...) works.
        if (exe >= 0)
            fexecve(exe, argv.data(), environ);
        else
            execvp(path.c_str(), argv.data());
        _exit(127);
    }
    if (exe >= 0)
        close(exe);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.pid = pid;
    // Needed by drain(). The flag is set on the read ends alone, so the program's writes still
    // block normally.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    auto end = clock::now() + opt.deadline;
    int wstatus = 0;
    for (;;) {
        // The wait is for this pid and not for any child, so writers adopted meanwhile keep their
        // statuses for reap_children().
        pid_t w = waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) {
            r.status = decode(wstatus);
            break;
        }
        // Only the program itself is killed, not its children. status keeps its initial -1 here,
        // so timed_out is what tells this case.
        if (clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        // Waits at most 5 ms for output before looking at the process again. Draining on each turn
        // also keeps a full pipe from blocking a program that prints a lot.
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, 2, 5);
        drain(out[0], r.out);
        drain(err[0], r.err);
    }
    // What the process wrote before it ended is in the pipes already;
    // its children may hold them open, so read without waiting for EOF.
    drain(out[0], r.out);
    drain(err[0], r.err);
    close(out[0]);
    close(err[0]);
    return r;
}

bool process_limit(int nproc, Options *opt, std::string *why)
{
    opt->nproc = nproc;
    // Root, where every id is mapped, may take up any user id.
    bool root = geteuid() == 0
        && read_file("/proc/self/uid_map").find("4294967295") != std::string::npos;
    // The pid makes the user id differ between test processes running at once: pid 1234 gives
    // 1342177280 + 1234 = 1342178514.
    if (root) {
        // Unused by anything else: its count starts from the program.
        opt->uid = 0x50000000 + getpid();
        return true;
    }
    // Tried in a throwaway child, because unshare() would move the test process itself into the
    // new namespace for good. run() repeats the step in the real child when own_userns is set.
    pid_t pid = fork();
    if (pid == 0)
        _exit(own_user_namespace(0) ? 0 : 1);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
        opt->own_userns = true;
        return true;
    }
    *why = "no user namespace can be made here, and a limit outside one would count "
           "this user's other processes too";
    return false;
}

// The predicate is tested before the clock, so it runs at least once even with a deadline of zero.
// The deadline does not interrupt a predicate that is slow itself.
bool eventually(const std::function<bool()> &pred, ms deadline)
{
    auto end = clock::now() + deadline;
    for (;;) {
        if (pred())
            return true;
        if (clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

void exec_program(int exe, const char *name, const std::vector<std::string> &args, int out, int err)
{
    // argv needs writable strings, hence the copies of the const arguments.
    std::vector<std::string> copy = args;
    std::string first = name;
    std::vector<char *> argv = {first.data()};
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in = open("/dev/null", O_RDONLY);
    // The descriptors are replaced in the order 0, 1, 2, so out must not be 0, nor err 0 or 1: by
    // its turn such a number would already refer to something else. _exit below is reached only on
    // failure and skips the exit handlers inherited from the test process.
    if (in >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2)
        fexecve(exe, argv.data(), environ);
    _exit(127);
}

::testing::AssertionResult saw_in(const std::function<std::string()> &text, const std::string &needle,
                                  ms deadline, const std::function<std::string()> &shown)
{
    // text() is called afresh at each poll, and once more for the failure message, which may
    // therefore show slightly more than the last poll saw.
    if (eventually([&] { return text().find(needle) != std::string::npos; }, deadline))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << needle << "\" in:\n"
                                         << text() << (shown ? shown() : std::string());
}

int zone_at(int key, std::int32_t value)
{
    Outcome r = run(prog("shminit"), {std::to_string(key)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Size 0 and flags 0 look up an existing segment without creating one.
    int shmid = shmget(key, 0, 0);
    EXPECT_GE(shmid, 0) << "no zone under " << key;
    // A failed lookup is given shmat's own failure value, so the one test below covers both cases.
    void *p = shmid >= 0 ? shmat(shmid, nullptr, 0) : reinterpret_cast<void *>(-1); // NOLINT(performance-no-int-to-ptr)
    if (p == reinterpret_cast<void *>(-1)) // NOLINT(performance-no-int-to-ptr)
        return -1;
    *static_cast<std::int32_t *>(p) = value;
    shmdt(p);
    return shmid;
}

int ended_within(pid_t pid, ms deadline, const std::function<void()> &meanwhile)
{
    int status = -1;
    // The predicate reaps as a side effect. It runs meanwhile before each waitpid, so also on the
    // poll that finds the child ended. If the deadline passes, the child stays unreaped and still
    // belongs to the caller.
    eventually(
        [&] {
            if (meanwhile)
                meanwhile();
            int ws = 0;
            if (waitpid(pid, &ws, WNOHANG) != pid)
                return false;
            status = decode(ws);
            return true;
        },
        deadline);
    return status;
}

std::vector<pid_t> children()
{
    return children(getpid());
}

std::vector<pid_t> children(pid_t parent)
{
    std::vector<pid_t> kids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return kids;
    while (struct dirent *e = readdir(d)) {
        char *endp = nullptr;
        long pid = std::strtol(e->d_name, &endp, 10);
        // Skips entries that are not wholly a number, such as "self". A process that ends between
        // readdir and read_stat is skipped too, so the result is a snapshot; zombies are still in
        // it.
        if (*endp != '\0' || pid <= 0)
            continue;
        int ppid = 0;
        if (read_stat(static_cast<pid_t>(pid), nullptr, &ppid) && ppid == parent)
            kids.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return kids;
}

bool reap_children(ms deadline, std::vector<int> *statuses)
{
    return eventually(
        [statuses] {
            // Takes whatever has ended in one go. A waitpid result of 0 means that some child
            // still runs and the poll goes on; ECHILD means none is left. Statuses arrive in the
            // order of reaping, and any child is taken, including one the caller meant to wait for
            // by pid.
            for (;;) {
                int wstatus = 0;
                pid_t w = waitpid(-1, &wstatus, WNOHANG);
                if (w > 0) {
                    if (statuses != nullptr)
                        statuses->push_back(decode(wstatus));
                    continue;
                }
                return w < 0 && errno == ECHILD;
            }
        },
        deadline);
}

void kill_children()
{
    for (pid_t p : children())
        kill(p, SIGKILL);
    reap_children(5s);
}

char proc_state(pid_t pid)
{
    char state = 0;
    return read_stat(pid, &state, nullptr) ? state : 0;
}

bool private_ipc()
{
    return private_flag();
}

int unique_key(int n)
{
    // pid_max is at most 2^22, so this stays a positive 31-bit key.
    auto base = 0x40000000u + (static_cast<unsigned>(getpid()) << 8);
    // Each pid owns 256 keys, and steps of 2 leave the odd ones for semaphores. With pid 1000 the
    // base is 0x4003E800 and n = 3 gives 0x4003E806. n must stay within 0 to 127, as 128 would be
    // the first key of the next pid.
    return static_cast<int>(base + 2u * static_cast<unsigned>(n));
}

int sem_key(int key)
{
    // Added as unsigned because signed overflow is undefined: 0x7FFFFFFF becomes the lowest int.
    return static_cast<int>(static_cast<unsigned>(key) + 1U);
}

bool seed_pauses(long second)
{
    // Reseeds this process's own rand(), so a caller's random sequence is lost. The forecast holds
    // only while the program draws from the same rand() in the same way.
    std::srand(static_cast<unsigned>(second));
    int pauses = 0;
    for (int i = 0; i < 10; i++)
        pauses += std::rand() % 2;
    return pauses > 0;
}

bool pausing_seconds_ahead(int n, ms deadline)
{
    return eventually(
        [n] {
            // The current second counts as the first: at second 100 with n = 3, the seconds 100,
            // 101 and 102 must all seed a pause.
            std::time_t now = std::time(nullptr);
            bool all = true;
            for (int i = 0; i < n; i++)
                all = all && seed_pauses(now + i);
            return all;
        },
        deadline);
}

int ipc_objects()
{
    int n = 0;
    for (const char *path : {"/proc/sysvipc/shm", "/proc/sysvipc/sem"}) {
        FILE *f = std::fopen(path, "r");
        if (f == nullptr)
            continue;
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr)
            n++;
        n--; // the heading
        std::fclose(f);
    }
    return n;
}

bool ipc_in_use(int key)
{
    return shmget(key, 0, 0) >= 0 || semget(key, 0, 0) >= 0;
}

namespace {

// Besides naming the files, these paths are the tags that ipc_listing() puts before each row, so
// one vector can hold both listings without a segment's row matching a set's.
constexpr const char *SHM_LIST = "/proc/sysvipc/shm";
constexpr const char *SEM_LIST = "/proc/sysvipc/sem";

// Columns of the listings.
constexpr size_t KEY = 0, ID = 1, SHM_CPID = 4, SHM_LPID = 5;

// The rows of a listing, less its heading, each tagged with the listing.
std::vector<std::string> ipc_listing(const char *path)
{
    std::vector<std::string> rows;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        rows.push_back(std::string(path) + " " + line);
    return rows;
}

// The numbers of the rows of listing path that are not in before.
std::vector<std::vector<long long>> new_rows(const char *path, const std::vector<std::string> &before)
{
    std::vector<std::vector<long long>> rows;
    for (const auto &row : ipc_listing(path)) {
        // Whole rows are compared, so an old object counts as new once any column has changed,
        // such as its last pid or a time.
        if (std::find(before.begin(), before.end(), row) != before.end())
            continue;
        // The tag is cut off first, since reading numbers stops at the first field that is not
        // one.
        std::istringstream fields(row.substr(std::strlen(path)));
        std::vector<long long> numbers;
        for (long long v = 0; fields >> v;)
            numbers.push_back(v);
        rows.push_back(numbers);
    }
    return rows;
}

} // namespace

std::vector<std::string> ipc_rows()
{
    std::vector<std::string> rows = ipc_listing(SHM_LIST);
    std::vector<std::string> sems = ipc_listing(SEM_LIST);
    rows.insert(rows.end(), sems.begin(), sems.end());
    return rows;
}

int ipc_touched_by(pid_t pid, const std::vector<std::string> &before)
{
    int n = 0;
    for (const auto &row : new_rows(SHM_LIST, before)) {
        if (row.size() > SHM_LPID && (row[SHM_CPID] == pid || row[SHM_LPID] == pid))
            n++;
    }
    // A set's row changes with its times: when it is made, and when it is
    // set or operated on in a later second than before.
    for (const auto &row : new_rows(SEM_LIST, before)) {
        // GETPID names the last process to operate on semaphore 0 alone. A set removed meanwhile
        // gives -1, which matches no pid.
        if (row.size() > ID && semctl(static_cast<int>(row[ID]), 0, GETPID) == pid)
            n++;
    }
    return n;
}

std::vector<int> segments_created_by(pid_t pid, int key, const std::vector<std::string> &before)
{
    std::vector<int> ids;
    for (const auto &row : new_rows(SHM_LIST, before)) {
        if (row.size() > SHM_CPID && row[KEY] == key && row[SHM_CPID] == pid)
            ids.push_back(static_cast<int>(row[ID]));
    }
    return ids;
}

TempDir::TempDir(const char *stem, const std::string &base)
{
    // Plain concatenation, so base must end in a slash: "/tmp" with stem "t" would give
    // "/tmptXXXXXX". mkdtemp then fills in the X's in place, which is why it gets a writable,
    // terminated copy.
    std::string pattern = base + stem + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        path = buf.data();
    else
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
}

TempDir::~TempDir()
{
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

std::string listing(const std::string &dir)
{
    std::string s;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        s += e.path().filename().string() + " ";
    return s;
}

bool empty_dir(const std::string &dir)
{
    std::error_code ec;
    // is_empty alone would also be true of a regular file of zero bytes.
    return std::filesystem::is_directory(dir, ec) && std::filesystem::is_empty(dir, ec);
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return;
    }
    bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a full disk may show only here.
    if (std::fclose(f) != 0 || !whole)
        ADD_FAILURE() << path << ": " << std::strerror(errno);
}

void drop_capabilities()
{
    // Version 3 splits each capability set into two 32-bit halves, hence the array of two. Pid 0
    // means the calling thread.
    struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] = {};
    syscall(SYS_capset, &head, none);
}

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    // Reads until nothing comes instead of asking for the size first, as /proc files report a size
    // of 0.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and the final line feed adds no
    // empty line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string last_line(const std::string &text)
{
    std::vector<std::string> lines = split_lines(text);
    return lines.empty() ? std::string() : lines.back();
}

std::string on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // For "/a:/b" the entries start at 0 and 3, and at = 6 then passes the length 5 and ends the
    // loop. The first match wins, as in a shell.
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string p = dirs.substr(at, end - at) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
        at = end + 1;
    }
    return "";
}

std::pair<unsigned, unsigned> png_size(const std::string &png)
{
    // 24 bytes cover the 8-byte signature, the first chunk's length and type, then width at 16 and
    // height at 20.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {0, 0};
    auto be = [&](std::size_t at) {
        unsigned v = 0;
        // Big-endian: the bytes 00 00 02 80 give 640. The cast stops bytes above 0x7F from being
        // sign-extended over the higher ones.
        for (std::size_t i = 0; i < 4; i++)
            v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be(16), be(20)};
}

void remove_ipc(int key)
{
    int shmid = shmget(key, 0, 0);
    // A segment still attached somewhere is only marked here and goes with its last detach.
    if (shmid >= 0)
        shmctl(shmid, IPC_RMID, nullptr);
    int semid = semget(key, 0, 0);
    if (semid >= 0)
        semctl(semid, 0, IPC_RMID);
}

int IpcTest::key(int n)
{
    int k = unique_key(n);
    // Recorded at once, before anything exists under the key, so a test that fails halfway is
    // still cleaned up. Asking for the same n twice is harmless, since the second removal finds
    // nothing.
    keys_.push_back(k);
    return k;
}

void IpcTest::adopt_key(int k)
{
    adopted_.push_back(k);
}

void IpcTest::adopt_segment(int shmid)
{
    segments_.push_back(shmid);
}

bool Tmux::open(const std::string &dir)
{
    // A probe: without tmux the exec fails and the status is 127. No server is started here.
    if (run("tmux", {"-V"}).status != 0)
        return false;
    socket = dir + "/tmux.sock";
    conf = dir + "/tmux.conf";
    FILE *f = std::fopen(conf.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fputs("set -g remain-on-exit on\nset -g default-terminal screen\n", f);
    return std::fclose(f) == 0;
}

Outcome Tmux::operator()(std::vector<std::string> args) const
{
    // Options for tmux itself must come before its command, so kill-server becomes "-S socket -f
    // conf kill-server". args is a copy, so the caller's list is unchanged.
    args.insert(args.begin(), {"-S", socket, "-f", conf});
    return run("tmux", args);
}

void Tmux::close()
{
    if (socket.empty())
        return;
    (*this)({"kill-server"});
    std::remove(socket.c_str());
    std::remove(conf.c_str());
    // An empty socket marks the server as closed, which makes a second close() do nothing.
    socket.clear();
}

void IpcTest::TearDown()
{
    // Comes first: a writer still alive could go on using the objects, and its attachment would
    // keep a removed segment in being.
    kill_children();
    for (int k : keys_) {
        remove_ipc(k);
        remove_ipc(sem_key(k));
    }
    for (int k : adopted_)
        remove_ipc(k);
    for (int shmid : segments_)
        shmctl(shmid, IPC_RMID, nullptr);
}

} // namespace harness

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Done before any test runs or starts a thread: a user namespace can be entered only by a
    // single-threaded process, and programs forked later inherit the IPC namespace.
    harness::private_flag() = harness::enter_private_ipc();
    // Writers outlive the program that forked them; adopt them here so
    // that tests can wait for them and reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return RUN_ALL_TESTS();
}
