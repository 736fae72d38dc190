// Test helpers: run the built programs as real processes, keep track of
// the writers they leave behind, and give each test keys of its own.
#ifndef HARNESS_H
#define HARNESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

namespace harness {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

struct Outcome {
    int status = -1;       // exit status, or 128 + signal
    bool timed_out = false; // killed at the deadline
    pid_t pid = -1;
    std::string out;
    std::string err;
};

// Path of a built program.
std::string prog(const char *name);

struct Options {
    ms deadline = 10s;
    const char *stdout_path = nullptr; // instead of capturing standard output
    const char *stderr_path = nullptr; // likewise for standard error
    int uid = -1;                       // run as this user (needs root)
    int nproc = -1;                     // limit on its user's processes
    bool own_userns = false;            // in a user namespace of its own
};

// Options under which a program has at most nproc processes of its user
// at a time, itself included, counted apart from any other process: as
// root, under a user id of this test's own (root itself is never held to
// a limit); otherwise in a user namespace of its own. False, with the
// reason, where neither can be arranged.
bool process_limit(int nproc, Options *opt, std::string *why);

// Runs path with args (argv[0] is path) and returns as soon as that
// process has ended, even when its children still hold its output open.
// Writers that outlive it and print should get a stderr_path: a pipe
// nobody reads any more would kill them with SIGPIPE.
// With a uid, the program is opened before the change of user and runs
// from "/", so it needs no path that user may reach (a script would: its
// interpreter opens it by name).
Outcome run(const std::string &path, const std::vector<std::string> &args,
            const Options &opt = {});

// Polls pred every few milliseconds until it holds or the deadline passes.
bool eventually(const std::function<bool()> &pred, ms deadline);

// In a child: becomes the program opened as exe (O_PATH) with args, its
// standard input /dev/null, its output and errors on out and err.
[[noreturn]] void exec_program(int exe, const char *name, const std::vector<std::string> &args, int out,
                               int err);

// Whether the text that text() gives comes to hold needle within
// deadline; else what it held, and what shown() gives, if any.
::testing::AssertionResult saw_in(const std::function<std::string()> &text, const std::string &needle,
                                  ms deadline, const std::function<std::string()> &shown = {});

// A new zone under key, made by shminit, its counter set to value: its
// id, or -1.
int zone_at(int key, std::int32_t value = 0);

// Reaps the child pid once it has ended within deadline, calling meanwhile
// at every poll: its exit status, 128 + signal, or -1 if it still runs.
int ended_within(pid_t pid, ms deadline, const std::function<void()> &meanwhile = {});

// Direct children of this process; orphaned grandchildren land here too,
// since the test process is a subreaper.
std::vector<pid_t> children();
// Direct children of parent.
std::vector<pid_t> children(pid_t parent);

// Reaps children until none is left; false if some still run at the
// deadline. Exit statuses of those reaped go to statuses when given.
bool reap_children(ms deadline, std::vector<int> *statuses = nullptr);

// SIGKILLs and reaps every child: a failed test leaves nothing running.
void kill_children();

// One-letter state from /proc/PID/stat ('S', 'T', 'Z', ...), or 0.
char proc_state(pid_t pid);

// True when this test process has an IPC namespace of its own.
bool private_ipc();

// Keys nobody else uses while this process lives; each leaves key + 1 free
// for a semaphore set.
int unique_key(int n);

// The semaphore key of a zone key: K + 1, wrapping at the top.
int sem_key(int key);

// bumprace seeds its writers' ten pauses with the second it starts in.
// True when that second's seed draws at least one pause of a second; all
// ten 0 let the writers run through in turn within a millisecond.
bool seed_pauses(long second);

// Waits, up to deadline, for a second from which the next n seconds all
// seed pauses, so that writers started within them take a second at
// least; false when none came.
bool pausing_seconds_ahead(int n, ms deadline);

// Segments and semaphore sets this process can see: all of them in its
// namespace when that is private. Outside one it counts the machine's,
// other jobs' included, so compare it only when private_ipc().
int ipc_objects();

// True when a segment or a semaphore set is under key.
bool ipc_in_use(int key);

// The kernel's listing of segments and semaphore sets, one line each,
// to compare before and after a run.
std::vector<std::string> ipc_rows();

// Of the segments and sets new or changed since before, those that
// process pid created, attached, set or operated on: what one run
// touched, found in any namespace without counting anybody else's.
int ipc_touched_by(pid_t pid, const std::vector<std::string> &before);

// Ids of the segments under key that process pid created since before.
std::vector<int> segments_created_by(pid_t pid, int key, const std::vector<std::string> &before);

// A directory of the test's own, made under base from stem and six random
// characters, removed with all it holds; path is "" (and the test has
// failed) when it could not be made.
struct TempDir {
    std::string path;
    explicit TempDir(const char *stem = "t\xc3\xa9st.", const std::string &base = testing::TempDir());
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// The entries of a directory, each followed by a blank ("" when it cannot
// be read), for messages.
std::string listing(const std::string &dir);

// True when dir is a directory and holds nothing.
bool empty_dir(const std::string &dir);

// A test process that entered a user namespace holds every capability in
// it, and so do its forks; a watcher without them may not read the /proc
// files of such a process. A fixture standing for a student's writer
// drops them, as the exec of a real program does.
void drop_capabilities();

// path made or replaced, holding text; the test fails when it cannot be.
void write_text(const std::string &path, const std::string &text);

// A whole file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// The lines of text, without their line feeds.
std::vector<std::string> split_lines(const std::string &text);

// The last line of text, or "" when it has none.
std::string last_line(const std::string &text);

// The program name as found through PATH, or "" when it is not there.
std::string on_path(const char *name);

// A PNG's width and height from its header, or 0 x 0.
std::pair<unsigned, unsigned> png_size(const std::string &png);

// Removes the segment and the semaphore set under key, if any.
void remove_ipc(int key);

// A tmux server of a test's own, its socket and configuration in a
// directory of the test's: a pane stays after its program ends, so that
// its status and last screen can be read.
struct Tmux {
    std::string socket;
    std::string conf;
    // False when tmux is not installed or the configuration not written.
    bool open(const std::string &dir);
    Outcome operator()(std::vector<std::string> args) const;
    // Ends the server and removes its files.
    void close();
};

// A fixture that hands out keys and, pass or fail, leaves no writer
// running and no kernel object behind.
class IpcTest : public ::testing::Test {
protected:
    int key(int n = 0);
    // Objects the test made under a key of its own choice (k alone, not
    // k + 1), or segments it can only name by id: removed at the end too.
    void adopt_key(int k);
    void adopt_segment(int shmid);
    void TearDown() override;

private:
    std::vector<int> keys_;
    std::vector<int> adopted_;
    std::vector<int> segments_;
};

} // namespace harness

#endif
