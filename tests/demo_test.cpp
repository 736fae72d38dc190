// ipcdemo, run as a student would: whole runs off a terminal, runs cut
// short at many moments in a real terminal (tmux), its live view killed,
// itself killed, a lock made stuck, keys taken before it or under it.
// Each test gives the demonstration keys of its own and checks those, so
// it needs no private IPC namespace. The ./demo launcher is tested in
// launcher_test.cpp.
#include "cdp.h"
#include "demo_common.h"
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace harness;
using namespace demo_common;
namespace fs = std::filesystem;

namespace {

// The commands shown, each line that ends in a blank and a backslash
// joined to the next, as a shell reads them back.
std::string joined(const std::string &text)
{
    return std::regex_replace(text, std::regex(" \\\\\n +"), " ");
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

// Each program of the suite in dir as a script that notes "TICKS PID NAME
// ARGS" in log and becomes the real one, so that what ran is known in the
// order it was started (TICKS, its start in clock ticks, is set at the
// fork); shmplot also keeps a copy of the trace it draws, as trace.csv in
// dir.
void logging_bin(const std::string &dir, const std::string &log)
{
    for (const char *p : {"shminit", "shmpeek", "bumplock", "bumprace", "shmwatch", "shmplot"}) {
        std::string path = dir + "/" + p;
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fprintf(f, "#!/bin/sh\necho \"$(cut -d' ' -f22 /proc/$$/stat) $$ %s $*\" >>'%s'\n", p, log.c_str());
        if (std::strcmp(p, "shmplot") == 0)
            std::fprintf(f, "for last; do :; done\ncp \"$last\" '%s/trace.csv'\n", dir.c_str());
        std::fprintf(f, "exec '%s' \"$@\"\n", prog(p).c_str());
        std::fclose(f);
        chmod(path.c_str(), 0755);
    }
}

// The lines of the log in the order their processes were started: by
// start time; within one clock tick by pid, which the kernel hands out in
// turn, going round from pid_max to the start (and never all the way
// round within a tick).
std::vector<std::string> started(const std::string &log)
{
    long top = std::atol(read_file("/proc/sys/kernel/pid_max").c_str());
    struct Start {
        long long ticks;
        long pid;
        std::string what;
    };
    std::vector<Start> rows;
    for (const auto &line : split_lines(read_file(log))) {
        long long ticks = 0;
        long pid = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "%lld %ld %n", &ticks, &pid, &n) == 2)
            rows.push_back({ticks, pid, line.substr(static_cast<std::size_t>(n))});
    }
    std::stable_sort(rows.begin(), rows.end(), [top](const Start &a, const Start &b) {
        if (a.ticks != b.ticks)
            return a.ticks < b.ticks;
        return a.pid != b.pid && ((b.pid - a.pid) % top + top) % top < top / 2;
    });
    std::vector<std::string> names;
    for (const auto &r : rows)
        names.push_back(r.what);
    return names;
}

// The counter shmpeek showed for key, or -1000 when it is not there.
int peeked(const std::string &out, int key)
{
    std::regex re("\\$ [^\\n]*/shmpeek " + std::to_string(key)
                  + "\n\n Valeur dans la zone partagee : (-?[0-9]+) \n");
    std::smatch m;
    std::string text = joined(out);
    return std::regex_search(text, m, re) ? std::stoi(m[1]) : -1000;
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

// The picture of a finished run: one panel per zone, the race's and the
// lock's, each titled with shmwatch's own summary line and its kind; a
// locked zone's counter climbs one step per store, to 40. And a real
// renderer draws it on a 16:9 page.
void expect_picture(const std::string &path, const std::string &out, const Layout &l)
{
    std::string svg = read_file(path);
    ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 200);
    std::vector<std::string> panels;
    const std::string open = "<g class=\"zone\">";
    for (std::size_t at = svg.find(open); at != std::string::npos;) {
        std::size_t next = svg.find(open, at + 1);
        panels.push_back(svg.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    EXPECT_EQ(panels.size(), l.unlocked.size() + l.locked.size()) << svg;
    auto panel = [&](int key) {
        std::string title = ">" + std::to_string(key) + ": ";
        for (const std::string &p : panels)
            if (has(p, title))
                return p;
        return std::string();
    };
    static const std::regex counter(R"(<path d="M[^"]*" fill="none" stroke="#000" stroke-width="2.5"/>)");
    for (int k : l.unlocked) {
        std::string p = panel(k);
        std::smatch said_line;
        std::regex line("\nshmwatch: (" + std::to_string(k) + ": [^\n]*)\n");
        ASSERT_TRUE(std::regex_search(out, said_line, line)) << out;
        EXPECT_TRUE(has(p, ">" + said_line[1].str() + "</text>")) << "race " << k << ":\n" << p;
        EXPECT_TRUE(has(p, ">race, no lock, 4 writers</text>")) << p;
    }
    for (int k : l.locked) {
        std::string p = panel(k);
        EXPECT_TRUE(has(p, ">" + std::to_string(k) + ": 0 -> 40, +40 of 40 expected (0 lost)</text>"))
            << "lock " << k << ":\n" << p;
        EXPECT_TRUE(has(p, ">locked, 4 writers</text>")) << p;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(p, m, counter)) << p;
        std::string steps = m.str();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), 'V'), 40) << steps;
    }
    std::string rsvg = on_path("rsvg-convert");
    if (rsvg.empty()) {
        std::printf("picture not rendered: rsvg-convert (Debian package librsvg2-bin) is not installed\n");
        return;
    }
    Outcome r = run(rsvg, {"-o", path + ".png", path}, {.deadline = 60s});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::pair<unsigned, unsigned> size = png_size(read_file(path + ".png"));
    EXPECT_GE(size.first, 1600u);
    EXPECT_EQ(size.first * 9, size.second * 16) << "not 16:9";
    fs::remove(path + ".png");
}

// Every line that shmwatch wrote off a terminal, between its command and
// the summary, starts with the seconds since it started.
void expect_timeline(const std::string &out)
{
    bool in = false;
    int timed = 0;
    std::regex stamp("^[0-9]+\\.[0-9]{6} -?[0-9]+: .+");
    for (const auto &line : split_lines(out)) {
        if (line.rfind("$ ", 0) == 0 && has(line, "/shmwatch --until-done ")) {
            in = true;
            continue;
        }
        if (!in)
            continue;
        if (line.rfind("What each zone holds", 0) == 0 || line.empty())
            break;
        if (line.rfind("$ ", 0) == 0 && (has(line, "/bumprace ") || has(line, "/bumplock ")))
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
    EXPECT_TRUE(said(out, "Expected on every zone: 40"));
    EXPECT_EQ(said(out, "lost increments") || said(out, "lost " + std::to_string(40 - peeked(out, l.unlocked[0]))), lossy > 0)
        << "losses told as measured\n" << out;
    EXPECT_EQ(said(out, "lost nothing") || said(out, "no increment was lost"), exact > 0)
        << "an exact unlocked run told as such\n" << out;
    EXPECT_TRUE(said(out, "so every increment landed"));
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

// Nothing on the standard error but, where the kernel refuses following,
// the follower's one line that says so.
void expect_quiet(const std::string &err)
{
    std::string rest = std::regex_replace(err, std::regex("shmwatch: not following sh: [^\n]*\n"), "");
    EXPECT_EQ(rest, "") << err;
}

// A shell word list with one level of quoting taken off: '...' and \x.
std::string unquoted(const std::string &text)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\'')
            quoted = !quoted;
        else if (c == '\\' && !quoted && i + 1 < text.size())
            out += text[++i];
        else
            out += c;
    }
    return out;
}

// A line that no wrapping can shorten: one word, quoted or not, after
// the prompt or a continued command's indent and before its " \".
bool one_word(const std::string &line)
{
    std::string word = std::regex_replace(line, std::regex("^ *(\\$ )?| \\\\$"), "");
    bool quoted = false;
    for (char c : word) {
        if (c == '\'')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            return false;
    }
    return true;
}

TEST_F(Demo, OneRunShowsEachZoneAndLeavesNothing)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    TempDir pictures("demo picture \xc3\xa9.", base_);
    std::string picture = pictures.path + "/runs.svg";
    // Run from a directory whose name is long and holds blanks, wherever
    // the build is: the commands shown are quoted and continued.
    TempDir bin("demo bin \xc3\xa9, a directory whose name is long enough to continue each command.", base_);
    for (const char *p : {"shminit", "shmpeek", "bumplock", "bumprace", "shmwatch", "shmplot"})
        fs::create_symlink(prog(p), bin.path + "/" + p);
    Outcome r = run(beside(bin.path), {"--picture", picture, std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_quiet(r.err);
    // The picture of both zones, drawn by shmplot from the trace, and said
    // where.
    expect_picture(picture, r.out, l);
    EXPECT_TRUE(said(r.out, "The picture of the race and of the lock: " + picture)) << r.out;
    // The commands it ran, in the order it ran them, each as it could be
    // typed again: continued only between words, never inside a quoted
    // one, where the shell would keep the backslash.
    for (const auto &line : split_lines(r.out)) {
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, " \\") == 0) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\'') % 2, 0) << "a quoted word cut:\n" << line;
        }
    }
    std::string out = joined(r.out);
    std::string p = "$ '" + bin.path + "'/";
    int u = l.unlocked[0], k = l.locked[0];
    size_t at = 0;
    // The writers are started by the follower, in one shell line.
    for (const std::string &cmd : std::vector<std::string>{"shminit " + std::to_string(u) + "\n", "shminit " + std::to_string(k) + "\n",
          "shmwatch --until-done ", " " + std::to_string(u) + " " + std::to_string(k) + " -- sh -c '",
          " ./bumplock " + std::to_string(k) + " && ./bumprace " + std::to_string(u) + "'\n",
          "shmpeek " + std::to_string(u) + "\n", "shmpeek " + std::to_string(k) + "\n"}) {
        size_t found = out.find(cmd[0] == ' ' ? cmd : p + cmd, at);
        EXPECT_NE(found, std::string::npos) << cmd << " after offset " << at << "\n" << out;
        if (found != std::string::npos)
            at = found;
    }
    expect_timeline(out);
    expect_results(out, l);
    // An overwrite the trace saw, told in this run's own numbers, which
    // must agree with each other: a copy stores its read plus one.
    std::smatch m;
    std::string told = std::regex_replace(r.out, std::regex("\n"), " ");
    if (std::regex_search(told, m, std::regex("For instance, zone (-?\\d+) at \\d+\\.\\d{6} s: W([1-4]) read (-?\\d+), W([1-4]) "
                                              "read (-?\\d+), both stored (-?\\d+): one update lost\\."))) {
        EXPECT_EQ(std::stoi(m[1]), u);
        EXPECT_NE(m[2], m[4]);
        EXPECT_EQ(m[3], m[5]);
        EXPECT_EQ(std::stoi(m[6]), std::stoi(m[3]) + 1) << m[0];
    } else if (std::regex_search(told, m, std::regex("For instance, zone (-?\\d+) at \\d+\\.\\d{6} s: W[1-4] read (-?\\d+) "
                                                     "and stored (-?\\d+) over (-?\\d+): (\\d+) updates? lost\\."))) {
        EXPECT_EQ(std::stoi(m[1]), u);
        EXPECT_EQ(std::stoi(m[3]), std::stoi(m[2]) + 1) << m[0];
        EXPECT_EQ(std::stoi(m[5]), std::stoi(m[4]) - std::stoi(m[3]) + 1) << m[0];
        EXPECT_GT(std::stoi(m[5]), 0) << m[0];
    } else {
        EXPECT_FALSE(has(told, "For instance")) << "an example announced but not told:\n" << r.out;
    }
    EXPECT_TRUE(said(r.out, "Removed zones " + std::to_string(u) + " " + std::to_string(k) + ", semaphore set "
                               + std::to_string(k + 1) + " and temporary files.\n"))
        << r.out;
    EXPECT_TRUE(said(r.out, "splitpane")) << "the closing hint";
    EXPECT_FALSE(has(r.out, "\r")) << "no carriage return off a terminal";
    // Its own words, from the table on, wrapped to 80 columns at word
    // boundaries off a terminal.
    for (const auto &line : split_lines(r.out.substr(r.out.find("\nwall ")))) {
        if (!one_word(line)) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
    expect_nothing_left(first, 1);
}

// A row of a trace, read with no help from the programs' own parser.
struct TraceRow {
    std::string seconds, kind, event, how;
    long key = 0;
    int writer = 0;
    long value = 0, over = 0, lost = 0;
    double time = 0;
};

std::vector<TraceRow> trace_rows(const std::string &csv, long key)
{
    std::vector<TraceRow> rows;
    for (const auto &line : split_lines(csv)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ',');)
            f.push_back(field);
        if (f.size() == 9 && line.back() == ',')
            f.emplace_back();
        if (f.size() != 10 || f[0] == "seconds" || std::atol(f[1].c_str()) != key)
            continue;
        TraceRow r{f[0], f[2], f[5], f[9], std::atol(f[1].c_str()), std::atoi(f[3].c_str()), std::atol(f[6].c_str()),
              f[7].empty() ? 0 : std::atol(f[7].c_str()), f[8].empty() ? 0 : std::atol(f[8].c_str()),
              std::stod(f[0])};
        rows.push_back(r);
    }
    // The steps of the page: by time, rows of the same time in the file's order.
    std::stable_sort(rows.begin(), rows.end(), [](const TraceRow &a, const TraceRow &b) { return a.time < b.time; });
    return rows;
}

// The explanation's figures on a real run, against the trace that
// shmplot drew: the stores that wiped and the stale ones that brought
// back add up to the summary's LOST, and the example is a round that a
// watch saw, at the time and the step of the page it names.
TEST_F(Demo, TheExplanationAddsUpAndItsExampleIsARealRoundOfThePage)
{
    int first = keys(1);
    int u = layout(first, 1).unlocked[0];
    TempDir bin("demo bin \xc3\xa9.", base_);
    std::string log = bin.path + "/started";
    logging_bin(bin.path, log);
    TempDir pictures("demo page \xc3\xa9.", base_);
    std::string page = pictures.path + "/runs.html";
    Outcome r = run(beside(bin.path), {"--picture", page, std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> ran = started(log);
    EXPECT_TRUE(std::any_of(ran.begin(), ran.end(), [&](const auto &c) { return c.rfind("shmplot -o " + page + " ", 0) == 0; }))
        << "the page asked of shmplot by its name\n" << read_file(log);
    EXPECT_TRUE(said(r.out, "The page of the race and of the lock, to step through the run")) << r.out;
    std::vector<TraceRow> rows = trace_rows(read_file(bin.path + "/trace.csv"), u);
    ASSERT_FALSE(rows.empty()) << "no trace kept";
    int wiping = 0, stale = 0;
    long wiped = 0, back = 0;
    for (const TraceRow &x : rows) {
        if (x.event == "store" && x.lost > 0) {
            wiping++;
            wiped += x.lost;
        } else if (x.event == "store" && x.lost < 0) {
            stale++;
            back -= x.lost;
        }
    }
    if (wiping == 0)
        GTEST_SKIP() << "this run's clock second drew pauses under which no store wiped another's increment";
    Summary sum = summary(r.out, u);
    ASSERT_TRUE(sum.found) << r.out;
    std::string told = flat(r.out);
    std::smatch m;
    std::string n = "(\\d+)";
    if (stale > 0) {
        ASSERT_TRUE(std::regex_search(told, m, std::regex("In shmwatch's trace " + n + " stores? wiped " + n
                                                          + " increments? made since the writer's read, and " + n
                                                          + " stale stores? brought " + n + " of them back: " + n
                                                          + " - " + n + " = " + n + " lost, as the summary counts\\.")))
            << r.out;
        EXPECT_EQ(std::stol(m[3]), stale);
        EXPECT_EQ(std::stol(m[4]), back);
        EXPECT_EQ(m[5], m[2]);
        EXPECT_EQ(m[6], m[4]);
        EXPECT_EQ(std::stol(m[7]), std::stol(m[2]) - std::stol(m[4]));
        EXPECT_EQ(std::stol(m[7]), sum.lost) << "the words add up to the summary's LOST";
    } else {
        ASSERT_TRUE(std::regex_search(told, m, std::regex("In shmwatch's trace " + n + " stores? wiped " + n
                                                          + " increments? made since the writer's read: " + n
                                                          + " lost, as the summary counts\\.")))
            << r.out;
        EXPECT_EQ(m[3], m[2]);
        EXPECT_EQ(std::stol(m[3]), sum.lost) << "the words add up to the summary's LOST";
    }
    EXPECT_EQ(std::stol(m[1]), wiping);
    EXPECT_EQ(std::stol(m[2]), wiped);

    std::regex example("For instance, zone " + std::to_string(u) + " at ([0-9]+\\.[0-9]{6}) s: (W([1-4]) read " + n
                       + ", W([1-4]) read " + n + ", both stored " + n + ": one update lost|W([1-4]) read " + n
                       + " and stored " + n + " over " + n + ": " + n + " updates? lost) \\(step " + n
                       + " of the page: (file://[^ #]+#" + std::to_string(u) + ":" + n + ")\\)\\.");
    if (!std::regex_search(told, m, example)) {
        EXPECT_FALSE(has(told, "For instance")) << "an example told otherwise:\n" << r.out;
        for (const TraceRow &x : rows)
            EXPECT_FALSE(x.event == "store" && x.lost > 0 && x.how != "inferred")
                << "a round seen that wiped, and no example of it: " << x.seconds;
        return;
    }
    std::size_t step = std::stoul(m[13]);
    EXPECT_EQ(m[13], m[15]);
    std::string address = m[14];
    EXPECT_EQ(address.substr(0, address.find('#')), cdp::file_url(page)) << "the page's own address";
    ASSERT_GE(step, 1u);
    ASSERT_LE(step, rows.size());
    const TraceRow &store = rows[step - 1];
    EXPECT_EQ(store.seconds, m[1]) << "the example's time is its store's";
    EXPECT_EQ(store.event, "store");
    EXPECT_NE(store.how, "inferred") << "an example is a round that was seen";
    // What the writer read last before its store, in the page's order.
    auto read_before = [&](std::size_t at, int writer) -> const TraceRow * {
        for (std::size_t i = at; i-- > 0;)
            if (rows[i].writer == writer && rows[i].event == "read")
                return &rows[i];
        return nullptr;
    };
    bool textbook = m[3].matched;
    int writer = std::stoi(textbook ? m[5] : m[8]);
    long read = std::stol(textbook ? m[6] : m[9]);
    long value = std::stol(textbook ? m[7] : m[10]);
    EXPECT_EQ(store.writer, writer);
    EXPECT_EQ(store.value, value);
    const TraceRow *own = read_before(step - 1, writer);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->value, read);
    EXPECT_NE(own->how, "inferred");
    if (textbook) {
        EXPECT_EQ(store.lost, 1);
        EXPECT_EQ(store.over, value);
        // The store just before it in the page: the other writer's, of the same value.
        const TraceRow *before = nullptr;
        for (std::size_t i = step - 1; i-- > 0 && before == nullptr;)
            if (rows[i].event == "store")
                before = &rows[i];
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->writer, std::stoi(m[3]));
        EXPECT_EQ(before->value, value);
        EXPECT_NE(before->how, "inferred");
        EXPECT_EQ(std::stol(m[4]), read);
        // And the other writer had read what the sentence says it read.
        const TraceRow *other = read_before(static_cast<std::size_t>(before - rows.data()), before->writer);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->value, read);
        EXPECT_NE(other->how, "inferred");
    } else {
        EXPECT_EQ(store.over, std::stol(m[11]));
        EXPECT_EQ(store.lost, std::stol(m[12]));
        EXPECT_GT(store.lost, 0);
    }
    // The address, opened in a browser, shows that very store.
    std::string why;
    std::string browser = cdp::find_browser(&why);
    if (browser.empty())
        GTEST_SKIP() << "the address is not opened: " << why;
    cdp::Browser b;
    ASSERT_TRUE(cdp::start(&b, browser, pictures.path, &why)) << why << "\n" << b.log;
    ASSERT_FALSE(cdp::call(&b, "Page.navigate", "{\"url\":\"" + address + "\"}").empty());
    std::string shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown = cdp::eval(&b, "document.getElementById('ou').textContent + '|' + "
                                  "document.getElementById('phrase').textContent");
            return !shown.empty() && shown[0] != '|'; // the step shown
        },
        10s));
    EXPECT_EQ(shown.rfind("step " + std::to_string(step) + " of ", 0), 0u) << shown;
    EXPECT_TRUE(has(shown, store.seconds + " s|W" + std::to_string(writer) + " stores " + std::to_string(value) +
                               " over " + std::to_string(store.over)))
        << shown;
    cdp::stop(&b);
    expect_nothing_left(first, 1);
}

// The line that says following was refused, or "".
std::string refused(const std::string &err)
{
    std::smatch m;
    return std::regex_search(err, m, std::regex("shmwatch: not following [^\n]*")) ? m.str() : "";
}

// --trace FILE keeps the run's trace, in place of what FILE held: every
// row exact where the writers could be followed, the locked zone's
// stores a staircase from 1 to 40, and the unlocked one's last store the
// value shmpeek reads.
TEST_F(Demo, ItsTraceIsKeptInFileAndEveryRowIsExact)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    int u = l.unlocked[0], k = l.locked[0];
    TempDir kept("demo kept \xc3\xa9.", base_);
    std::string file = kept.path + "/the trace.csv";
    {
        std::string old(100000, 'x');
        FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(old.c_str(), f);
        std::fclose(f);
    }
    Outcome r = run(demo(), {"--trace", file, std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_quiet(r.err);
    EXPECT_TRUE(said(r.out, "The run's trace, every read and store as CSV: " + file)) << r.out;
    std::string csv = read_file(file);
    ASSERT_EQ(csv.rfind("seconds,key,kind,writer,pid,event,value,over,lost,how\n", 0), 0u) << csv.substr(0, 200);
    EXPECT_FALSE(has(csv, "xxx")) << "what FILE held is replaced";
    std::vector<TraceRow> race = trace_rows(csv, u), lock = trace_rows(csv, k);
    std::vector<long> steps;
    for (const TraceRow &x : lock)
        if (x.event == "store")
            steps.push_back(x.value);
    ASSERT_EQ(steps.size(), 40u) << csv;
    for (std::size_t i = 0; i < steps.size(); i++)
        EXPECT_EQ(steps[i], static_cast<long>(i) + 1) << "store " << i + 1 << " under the lock";
    long last = -1;
    for (const TraceRow &x : race)
        if (x.event == "store")
            last = x.value;
    EXPECT_EQ(last, peeked(r.out, u)) << csv;
    expect_nothing_left(first, 1);
    std::string why = refused(r.err);
    if (!why.empty())
        GTEST_SKIP() << "following refused here, so the rows are seen or inferred: " << why;
    int inexact = 0;
    for (const auto *rows : {&race, &lock})
        for (const TraceRow &x : *rows)
            inexact += x.how != "exact" ? 1 : 0;
    EXPECT_EQ(inexact, 0) << csv;
    EXPECT_EQ(race.size(), 80u) << "four writers' ten reads and ten stores\n" << csv;
    EXPECT_EQ(lock.size(), 80u) << csv;
}

// --trace FILE that cannot be written, or that is not the user's own to
// write, is refused before anything starts: nothing made, nothing said on
// the standard output, and FILE as it was.
TEST_F(Demo, ATraceFileItCannotWriteIsRefusedBeforeAnythingStarts)
{
    int first = keys(1);
    TempDir dir("demo refused \xc3\xa9.", base_);
    std::string target = dir.path + "/target.csv";
    auto put = [](const std::string &path, const std::string &text) {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    put(target, "the user's own\n");
    ASSERT_EQ(symlink(target.c_str(), (dir.path + "/link.csv").c_str()), 0);
    ASSERT_EQ(symlink((dir.path + "/nowhere.csv").c_str(), (dir.path + "/dangling.csv").c_str()), 0);
    struct Case {
        std::string file, why, kept; // kept: the file whose content must stay
    };
    std::vector<Case> cases = {
        {dir.path, "a directory", ""},
        {dir.path + "/no such dir/t.csv", "No such file or directory", ""},
        {dir.path + "/link.csv", "a link, not followed", target},
        {dir.path + "/dangling.csv", "a link, not followed", ""},
    };
    // Another user's file in a sticky directory: only root can make one.
    std::string sticky = dir.path + "/sticky";
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        put(sticky + "/theirs.csv", "another user's\n");
        ASSERT_EQ(chown((sticky + "/theirs.csv").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((sticky + "/theirs.csv").c_str(), 0666), 0);
        cases.push_back({sticky + "/theirs.csv", "", sticky + "/theirs.csv"});
    } else {
        std::printf("another user's file not tried: only root can give one away\n");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string before = c.kept.empty() ? "" : read_file(c.kept);
        Outcome r = run(demo(), {"--trace", c.file, std::to_string(first)}, {.deadline = 20s});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (c.why.empty())
            EXPECT_TRUE(has(r.err, "ipcdemo: --trace " + c.file + ": ")) << r.err;
        else
            EXPECT_EQ(r.err, "ipcdemo: --trace " + c.file + ": " + c.why + "\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(c.kept), before) << "changed";
        }
        for (int key = first; key < first + 3; key++)
            EXPECT_TRUE(key_free(key)) << "key " << key << " made";
        EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
    }
    EXPECT_FALSE(fs::exists(dir.path + "/nowhere.csv")) << "made through a link";
    EXPECT_TRUE(reap_children(3s));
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
    std::string ipcdemo = beside(bin.path);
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

    int first = keys(3);
    Layout l = layout(first, 3);
    Outcome r = run(ipcdemo, {"-n", "3", std::to_string(first)}, {.deadline = 120s});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_results(r.out, l);

    std::vector<std::pair<double, double>> runs;
    for (const auto &line : split_lines(read_file(log))) {
        double a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &a, &b) == 2)
            runs.emplace_back(a, b);
    }
    ASSERT_EQ(runs.size(), 3u) << read_file(log);
    // bumprace and ipcdemo read the second through time(), whose coarse
    // clock lags the shell's by up to a tick (4.7 ms measured): an end in
    // a second's first hundredths may still be the second before, for them.
    constexpr double tick = 0.02;
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_GT(static_cast<long>(runs[i].first), static_cast<long>(runs[i - 1].second - tick))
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
        {{"--trace"}, "--trace needs a FILE"},
        {{"-x"}, "unknown option -x"},
        {{"abc"}, "KEY must be a decimal number"},
        {{"0"}, "KEY must be a decimal number"},
        {{"2147483647"}, "KEY must be a decimal number"},
        {{"1", "2"}, "too many arguments"},
    };
    for (const auto &c : bad) {
        Outcome r = run(demo(), c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(has(r.err, std::string("ipcdemo: ") + c.message)) << r.err;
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
        EXPECT_TRUE(has(r.err, "ipcdemo: key " + std::to_string(k) + " is taken: " + t.why)) << r.err;
        EXPECT_FALSE(said(r.out, "shminit")) << "nothing tried\n" << r.out;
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

TEST_F(Demo, HelpAndVersionOnStandardOutput)
{
    Outcome r = run(demo(), {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: ipcdemo [-n N] [--picture FILE] [--trace FILE] [KEY]\n", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "ipcdemo(1)")) << r.out;
    r = run(demo(), {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("ipcdemo [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"))) << r.out;
    EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
}

// Output it cannot write: status 1, after the same clean-up as ever.
TEST_F(Demo, OutputItCannotWriteEndsItWithOne)
{
    int first = keys(1);
    Outcome r = run(demo(), {std::to_string(first)}, {.deadline = 60s, .stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "ipcdemo: cannot write the output")) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "one complaint, not one per line\n" << r.err;
    expect_nothing_left(first, 1);
}

// The other signals it catches end it the same way: within 3 s, nothing
// left, the status 128 + N, one line naming the signal.
TEST_F(Demo, OtherSignalsEndItCleanly)
{
    for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        int first = keys(1);
        TempDir errs("demo err \xc3\xa9.", base_);
        std::string err = errs.path + "/err";
        auto done = std::async(std::launch::async, [&] {
            return run(demo(), {std::to_string(first)}, {.deadline = 60s, .stderr_path = err.c_str()});
        });
        pid_t pid = 0;
        ASSERT_TRUE(eventually(
            [&] {
                for (pid_t k : children()) {
                    if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "/ipcdemo"))
                        pid = k;
                }
                return pid > 0 && semget(first + 2, 0, 0) >= 0;
            },
            20s));
        kill(pid, sig);
        auto t0 = clock_type::now();
        Outcome r = done.get();
        EXPECT_LE(clock_type::now() - t0, 3s);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_TRUE(has(read_file(err), std::string("ipcdemo: SIG") + sigabbrev_np(sig) + ": writers stopped; removed "))
            << read_file(err);
        for (int k = first; k < first + 3; k++)
            EXPECT_TRUE(key_free(k)) << "key " << k << " left";
        EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
        EXPECT_TRUE(reap_children(3s));
    }
}

// Its zone and its set removed by hand mid-run, and someone else's put at
// those keys: it neither reads them as its own nor removes them, and says
// only what it did remove.
TEST_F(Demo, ForeignObjectsAtItsKeysAreNeitherCountedNorRemoved)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    int u = l.unlocked[0], k = l.locked[0];
    // Writers seeded with no pause would be done before a look.
    ASSERT_TRUE(pausing_seconds_ahead(3, 10s));
    auto done = std::async(std::launch::async, [&] { return run(demo(), {std::to_string(first)}, {.deadline = 120s}); });
    // The watch and the unlocked writers under way, each attached, so that
    // the zone under the key is no longer what they look at or write: the
    // watch's maps hold the zone, and four more attachments (bumprace's,
    // then its writers') are there beside it, ipcdemo making none until
    // the end. The set exists only once bumplock, whose writers share it,
    // has made it.
    auto watched = [](int id) {
        std::regex mapped("\\s" + std::to_string(id) + "\\s+/SYSV");
        for (pid_t demo_pid : children()) {
            for (pid_t w : children(demo_pid)) {
                std::string proc = "/proc/" + std::to_string(w);
                if (has(read_file(proc + "/cmdline"), "shmwatch") && std::regex_search(read_file(proc + "/maps"), mapped))
                    return true;
            }
        }
        return false;
    };
    auto attached = [](int id) {
        struct shmid_ds ds = {};
        return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : 0;
    };
    ASSERT_TRUE(eventually(
        [&] {
            int id = shmget(u, 0, 0);
            return semget(k + 1, 0, 0) >= 0 && attached(id) >= 5 && watched(id);
        },
        20s));
    ASSERT_EQ(shmctl(shmget(u, 0, 0), IPC_RMID, nullptr), 0);
    ASSERT_EQ(semctl(semget(k + 1, 0, 0), 0, IPC_RMID), 0);
    int zone = shmget(u, 256, IPC_CREAT | IPC_EXCL | 0600);
    int set = semget(k + 1, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(zone, 0);
    ASSERT_GE(set, 0);
    auto *p = static_cast<int *>(shmat(zone, nullptr, 0));
    ASSERT_NE(p, reinterpret_cast<int *>(-1));
    *p = 1234;
    shmdt(p);
    ASSERT_EQ(semctl(set, 0, SETVAL, 7), 0);
    Outcome r = done.get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(said(r.out, "Zone " + std::to_string(u) + " is no longer the one this run made")) << r.out;
    EXPECT_TRUE(has(r.out, "? of 40 (" + std::to_string(u) + ")")) << r.out;
    // The value as a number of its own, not the digits of a timeline's
    // microseconds (2.001234).
    EXPECT_FALSE(std::regex_search(r.out, std::regex(R"((^|[^0-9.])1234($|[^0-9]))")))
        << "the other's zone read as its own\n" << r.out;
    EXPECT_TRUE(said(r.out, "Removed zone " + std::to_string(k) + " and temporary files.")) << r.out;
    EXPECT_EQ(shmget(u, 0, 0), zone) << "the other's zone removed";
    EXPECT_EQ(semget(k + 1, 0, 0), set) << "the other's set removed";
    EXPECT_EQ(semctl(set, 0, GETVAL), 7);
    EXPECT_TRUE(empty_dir(tmp_.path)) << listing(tmp_.path);
    EXPECT_TRUE(reap_children(3s));
}

// A key taken between the check and the creation: shminit or bumplock,
// not the check, is the reservation. The programs are reached through a
// stand-in that, on its first call, lets the test take the key first.
class LastMoment : public Demo, public testing::WithParamInterface<std::tuple<const char *, bool>> {
};

// The keys a demonstration picks are its user's own: two cases of one
// user that let it pick, in one suite or two run at once, would be handed
// the same keys, unless each has an IPC namespace of its own. Held while
// such a case runs outside one: the name of an abstract socket, one per
// user, which the kernel frees however the test ends.
struct PickedKeys {
    int fd = -1;
    PickedKeys()
    {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::string name = "ipcdemo tests: keys picked by uid " + std::to_string(getuid());
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        bool held = eventually(
            [&] {
                fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&a), len) == 0)
                    return true;
                if (fd >= 0)
                    close(fd);
                fd = -1;
                return false;
            },
            150s);
        EXPECT_TRUE(held) << "the keys of uid " << getuid() << " were never free";
    }
    ~PickedKeys()
    {
        if (fd >= 0)
            close(fd);
    }
    PickedKeys(const PickedKeys &) = delete;
    PickedKeys &operator=(const PickedKeys &) = delete;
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
    std::string ipcdemo = beside(bin.path);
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

    std::optional<PickedKeys> picking;
    if (!given && !harness::private_ipc())
        picking.emplace();
    int first = keys(1);
    std::vector<std::string> args;
    if (given)
        args.push_back(std::to_string(first));
    auto done = std::async(std::launch::async, [&] { return run(ipcdemo, args, {.deadline = 120s}); });

    int theirs = 0;
    bool handed = eventually([&] { return !read_file(bin.path + "/key").empty(); }, 20s);
    if (handed) {
        int k = std::atoi(read_file(bin.path + "/key").c_str());
        if (!given) {
            // Picked from the user's own range, so that two students meet not.
            long base = 1000000 + 1000L * (getuid() % 1000000);
            EXPECT_GE(k, base);
            EXPECT_LT(k, base + 1000);
        }
        theirs = zone ? k : k + 1;
        int id = zone ? shmget(theirs, 256, IPC_CREAT | IPC_EXCL | 0600) : semget(theirs, 1, IPC_CREAT | IPC_EXCL | 0600);
        EXPECT_GE(id, 0) << std::strerror(errno);
        FILE *go = std::fopen((bin.path + "/go").c_str(), "w");
        if (go != nullptr)
            std::fclose(go);
        Outcome r = done.get();
        if (given) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(has(r.err, "ipcdemo: key " + std::to_string(theirs) + " is taken")) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(said(r.out, "so every increment landed")) << r.out;
        }
        EXPECT_EQ(zone ? shmget(theirs, 0, 0) : semget(theirs, 0, 0), id) << "the other's object is still there";
        // What it made and removed: every zone and set it named.
        std::smatch m;
        std::string out = joined(r.out);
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
    EXPECT_TRUE(said(r.out, "A lock is stuck; shmwatch says:")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::to_string(l.locked[0]) + ": lock held by "
                                                    + std::to_string(holder) + ", which is (gone|a zombie): .*ipcrm -S "
                                                    + std::to_string(set_key))))
        << r.out;
    int v = peeked(r.out, l.locked[0]);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 40);
    EXPECT_FALSE(said(r.out, "every increment landed")) << r.out;
    EXPECT_TRUE(said(r.out, "(" + std::to_string(l.locked[0]) + " did not reach 40)")) << r.out;
    EXPECT_FALSE(said(r.out, "Without the lock the writers lost")) << "a stopped run is no result\n" << r.out;
    EXPECT_TRUE(said(r.out, "Removed zones")) << r.out;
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

// A demonstration started from an interactive shell in a private tmux
// server of the test's own.
class DemoLive : public Demo {
protected:
    void SetUp() override
    {
        Demo::SetUp();
        unsetenv("TMUX");
        ASSERT_FALSE(dir_.path.empty());
        sock_ = dir_.path + "/s";
    }

    Outcome tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-S", sock_, "-f", "/dev/null"});
        return run("tmux", args, {.deadline = 10s});
    }

    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-t", "d"}).out; }
    std::string format(const char *f) { return tmux({"display", "-p", "-t", "d", f}).out; }

    // Starts `ipcdemo args` in the shell; its pid, or 0.
    pid_t start(const std::string &args, const std::string &program = demo())
    {
        Outcome r = tmux({"new-session", "-d", "-s", "d", "-x", "200", "-y", "50", "-e", "DEMO=" + program, "-e",
                          "ST=" + dir_.path + "/status", "-e", "TT=" + dir_.path + "/stty", "-e", "PS1=ready$ ",
                          "-e", "HISTFILE=", "--", "bash", "--norc", "--noprofile"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(eventually([&] { return has(screen(), "ready$"); }, 10s)) << screen();
        shell_ = std::atoi(format("#{pane_pid}").c_str());
        server_ = std::atoi(format("#{pid}").c_str());
        tmux({"send-keys", "-t", "d", "-l", "\"$DEMO\" " + args});
        tmux({"send-keys", "-t", "d", "Enter"});
        pid_t pid = 0;
        eventually(
            [&] {
                for (pid_t k : children(shell_)) {
                    if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "/ipcdemo"))
                        pid = k;
                }
                return pid > 0;
            },
            10s);
        return pid;
    }

    // The shell's $? and the terminal's modes once it is back.
    std::string status_and_modes(std::string *stty)
    {
        tmux({"send-keys", "-t", "d", "-l", "s=$?; stty -a >\"$TT\"; echo $s >\"$ST\""});
        tmux({"send-keys", "-t", "d", "Enter"});
        std::string st = dir_.path + "/status";
        EXPECT_TRUE(eventually([&] { return has(read_file(st), "\n"); }, 5s)) << screen();
        std::string status = read_file(st);
        status.erase(status.find_last_not_of('\n') + 1);
        *stty = read_file(dir_.path + "/stty");
        return status;
    }

    void expect_sane(const std::string &stty)
    {
        for (const char *w : {"icanon", "echo", "isig", "icrnl"})
            EXPECT_TRUE(stty_has(stty, w)) << "terminal left without " << w << ":\n" << stty;
    }

    // Children of this test but the tmux server.
    std::string others()
    {
        int w = 0;
        while (waitpid(-1, &w, WNOHANG) > 0) {
        }
        std::string l;
        for (pid_t k : children()) {
            if (k != server_)
                l += " " + std::to_string(k) + " " + read_file("/proc/" + std::to_string(k) + "/cmdline") + ";";
        }
        return l;
    }

    // The live view on the screen: the alternate screen in use.
    bool view_up() { return format("#{alternate_on}") == "1\n"; }
    bool cursor_shown() { return format("#{cursor_flag}") == "1\n"; }

    TempDir dir_{"demo tty \xc3\xa9.", testing::TempDir()};
    std::string sock_;
    pid_t shell_ = 0, server_ = 0;
};

struct Moment {
    Cut cut;
    const char *name;
    int ms; // after the demonstration started
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name << " at " << m.ms << " ms";
}

class Interrupted : public DemoLive, public testing::WithParamInterface<Moment> {
};

// One moment: the demonstration cut then, and checked: within 3 s it has
// ended, its writers are gone, its keys are free and its temporary files
// removed; the shell then finds the status 128 + N (0 for q) and a sane
// terminal.
TEST_P(Interrupted, AtAnyMomentLeavesNothing)
{
    const Moment &c = GetParam();
    int first = keys(1);
    pid_t pid = start(std::to_string(first));
    ASSERT_GT(pid, 0) << screen();
    std::this_thread::sleep_for(ms(c.ms));
    auto cut_at = clock_type::now();
    switch (c.cut) {
    case Cut::CtrlC:
        tmux({"send-keys", "-t", "d", "C-c"});
        break;
    case Cut::QuitKey:
        tmux({"send-keys", "-t", "d", "q"});
        break;
    case Cut::Term:
        kill(pid, SIGTERM);
        break;
    case Cut::Hangup:
        tmux({"kill-session", "-t", "d"});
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
    EXPECT_TRUE(eventually([&] { return others().empty(); }, std::max(left(), ms(100))))
        << "processes left:" << others();

    std::string status = "?";
    if (c.cut == Cut::Hangup) {
        EXPECT_TRUE(eventually([&] { return gone(server_); }, 3s));
    } else {
        std::string stty;
        status = status_and_modes(&stty);
        int want = c.cut == Cut::Term ? 143 : c.cut == Cut::QuitKey ? 0 : 130;
        EXPECT_EQ(status, std::to_string(want)) << screen();
        expect_sane(stty);
        EXPECT_FALSE(view_up()) << "left on the alternate screen";
        EXPECT_TRUE(cursor_shown()) << "cursor left hidden";
        std::string text = screen();
        if (c.cut == Cut::QuitKey && status == "0") {
            EXPECT_TRUE(said(text, "Stopped early")) << text;
            // The commands, the live view's with the writers it started, in view once it is gone.
            if (c.ms >= 1500) {
                std::string all = tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "d"}).out;
                EXPECT_TRUE(said(joined(all), "./bumprace " + std::to_string(first) + "'")) << all;
            }
        } else if (c.ms >= 500) {
            // Once it has surely started, the one line that says what went.
            std::string why = c.cut == Cut::Term ? "terminated" : "interrupted";
            std::regex line("\nipcdemo: " + why + ": (writers stopped; )?removed ([^\n]*)\n");
            std::smatch m;
            EXPECT_TRUE(std::regex_search(text, m, line)) << text;
            EXPECT_TRUE(m.size() > 2 && (m[2] == "nothing" || has(m[2].str(), "temporary files"))) << text;
        }
        tmux({"kill-server"});
    }
    std::printf("%s at %5d ms: ended %4lld ms later, status %s\n", cut_name(c.cut), c.ms,
                static_cast<long long>(ended_in), status.c_str());
    reap_children(3s);
}

// Every moment its own test, so that they run side by side; the first
// tens of milliseconds, where zones and sets are being made, get a moment
// every few milliseconds.
std::vector<Moment> moments()
{
    struct Row {
        Cut cut;
        const char *name;
        std::vector<int> at;
    };
    // The longest first: ctest starts them in this order on a fresh clone.
    static const Row rows[] = {
        {Cut::Hangup, "HangupLate", {24000, 17000, 11000}},
        {Cut::CtrlC, "CtrlCLate", {22000, 15000, 10000}},
        {Cut::QuitKey, "QuitKey", {20000, 6000, 1500, 600}},
        {Cut::Term, "TermLate", {20000, 13000, 9000}},
        {Cut::Hangup, "HangupMiddle", {8000, 5000, 3400, 2300, 1600}},
        {Cut::CtrlC, "CtrlCMiddle", {7000, 4500, 3000, 2000, 1400}},
        {Cut::Term, "TermMiddle", {6000, 3800, 2500, 1700, 1200}},
        {Cut::CtrlC, "CtrlCStart", {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47, 53, 59, 65, 71}},
        {Cut::Term, "TermStart", {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46, 50, 56, 62, 68}},
        {Cut::CtrlC, "CtrlCEarly", {0, 10, 25, 50, 80, 120, 170, 250, 350, 500, 700, 1000}},
        {Cut::Term, "TermEarly", {0, 5, 15, 35, 60, 100, 140, 200, 300, 420, 600, 850}},
        {Cut::Hangup, "HangupStart", {3, 9, 18, 27, 36, 45, 54}},
        {Cut::Hangup, "HangupEarly", {0, 15, 30, 65, 90, 130, 190, 280, 400, 550, 780, 1100}},
    };
    std::vector<Moment> all;
    for (const Row &r : rows) {
        for (int t : r.at)
            all.push_back({r.cut, r.name, t});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Demo, Interrupted, testing::ValuesIn(moments()), [](const auto &p) {
    return std::string(p.param.name) + "_" + std::to_string(p.param.ms) + "ms";
});

// The live view killed outright: the terminal is put back at once (normal
// screen, cursor shown, modes), and the demonstration goes on as lines.
TEST_F(DemoLive, KilledLiveViewGivesTheTerminalBack)
{
    int first = keys(1);
    pid_t pid = start(std::to_string(first));
    ASSERT_GT(pid, 0) << screen();
    ASSERT_TRUE(eventually([&] { return view_up(); }, 10s)) << screen();
    pid_t view = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (pid_t k : children(pid)) {
                std::string fd0;
                char buf[256] = "";
                ssize_t n = readlink(("/proc/" + std::to_string(k) + "/fd/0").c_str(), buf, sizeof buf - 1);
                if (n > 0)
                    fd0.assign(buf, static_cast<size_t>(n));
                if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "shmwatch") && has(fd0, "/dev/pts/"))
                    view = k;
            }
            return view > 0;
        },
        5s));
    kill(view, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !view_up() && cursor_shown(); }, 2s))
        << "alternate " << format("#{alternate_on}") << "cursor " << format("#{cursor_flag}") << screen();
    EXPECT_TRUE(eventually([&] { return said(screen(), "The live view ended (status 137)"); }, 2s)) << screen();
    EXPECT_FALSE(gone(pid)) << "the demonstration goes on";
    tmux({"send-keys", "-t", "d", "C-c"});
    EXPECT_TRUE(eventually([&] { return gone(pid); }, 3s));
    std::string stty;
    EXPECT_EQ(status_and_modes(&stty), "130") << screen();
    expect_sane(stty);
    tmux({"kill-server"});
    EXPECT_TRUE(eventually([&] { return gone(server_); }, 3s));
    expect_nothing_left(first, 1);
}

// The demonstration itself killed outright cannot clean up: its live view
// must end with it and give the terminal back; its writers finish by
// themselves; and a later run takes none of what is left for its own.
TEST_F(DemoLive, KilledDemonstrationLeavesNoLiveView)
{
    int first = keys(1);
    pid_t pid = start(std::to_string(first));
    ASSERT_GT(pid, 0) << screen();
    ASSERT_TRUE(eventually([&] { return view_up(); }, 10s)) << screen();
    kill(pid, SIGKILL);
    auto watches = [&] {
        int n = 0;
        for (pid_t k : children()) {
            if (has(read_file("/proc/" + std::to_string(k) + "/cmdline"), "shmwatch") && !gone(k))
                n++;
        }
        return n;
    };
    EXPECT_TRUE(eventually([&] { return watches() == 0; }, 2s)) << "a shmwatch outlived it";
    EXPECT_TRUE(eventually([&] { return !view_up() && cursor_shown(); }, 2s)) << screen();
    std::string stty;
    EXPECT_EQ(status_and_modes(&stty), "137");
    expect_sane(stty);
    EXPECT_FALSE(key_free(first)) << "its zone is left, as its page says";
    Outcome r = run(demo(), {std::to_string(first)}, {.deadline = 20s});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "ipcdemo: key " + std::to_string(first) + " is taken")) << r.err;
    EXPECT_GE(shmget(first, 0, 0), 0) << "a later run removed what it did not make";
    tmux({"kill-server"});
}

// The race's lanes as the live view left them, each event "Wn words" in
// order, against the trace's last rows in the lanes' words.
void expect_lanes_from_trace(const std::vector<std::string> &lines, const std::string &u,
                             const std::vector<TraceRow> &rows, const std::string &all)
{
    if (!refused(all).empty()) {
        std::printf("lanes not matched to the trace: %s\n", refused(all).c_str());
        return;
    }
    auto title = std::find(lines.begin(), lines.end(), "lanes of " + u + " (race):");
    ASSERT_TRUE(title != lines.end() && lines.end() - title > 3) << all;
    // The columns: where each writer's name starts in the row under the title.
    const std::string &names = *(title + 1);
    std::vector<std::pair<std::size_t, std::string>> columns;
    const std::regex name("W([0-9]+) [0-9]+");
    for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it)
        columns.emplace_back(static_cast<std::size_t>(it->position(0)), "W" + (*it)[1].str());
    ASSERT_EQ(columns.size(), 4u) << names;
    std::size_t width = columns[1].first - columns[0].first;
    const std::regex words("(read|stored|brought back) .*");
    // Whose increments a store wiped ("W1's and W3's increments lost"), or
    // how many ("2 increments lost"): their number.
    const std::regex lost("(([0-9]+)|.*'s) increments? lost");
    std::vector<std::string> seen;
    for (auto it = title + 3; it != lines.end(); ++it) {
        bool any = false;
        for (const auto &[at, writer] : columns) {
            std::string text = it->size() > at ? it->substr(at, width - 1) : "";
            text.erase(text.find_last_not_of(' ') + 1);
            std::smatch m;
            if (std::regex_match(text, words)) {
                seen.push_back(writer + " " + text);
                any = true;
            } else if (std::regex_match(text, m, lost)) {
                long n = m[2].matched ? std::stol(m[2]) : std::count(text.begin(), text.end(), '\'');
                seen.push_back(writer + " lost " + std::to_string(n));
                any = true;
            }
        }
        if (!any)
            break;
    }
    std::vector<std::string> told;
    for (const TraceRow &x : rows) {
        std::string w = "W" + std::to_string(x.writer) + " ";
        if (x.event == "read") {
            told.push_back(w + "read " + std::to_string(x.value));
        } else if (x.lost == 0) {
            told.push_back(w + "stored " + std::to_string(x.value));
        } else {
            told.push_back(w + "stored " + std::to_string(x.value) + " over " + std::to_string(x.over));
            told.push_back(w + (x.lost > 0 ? "lost " + std::to_string(x.lost) : "brought back " + std::to_string(-x.lost)));
        }
    }
    ASSERT_FALSE(seen.empty()) << all;
    ASSERT_GE(told.size(), seen.size()) << all;
    std::vector<std::string> tail(told.end() - static_cast<std::ptrdiff_t>(seen.size()), told.end());
    EXPECT_EQ(seen, tail) << "the lanes' rows, against the trace's last ones\n" << all;
}

// A whole run on a terminal. Once the live view ends, its last table and
// the lanes' last rows stay on the normal screen above the summary, and
// nothing is written over them; the lanes' rows are the trace's last
// rows; the commands shown are the ones that ran, in the order they were
// started, and read back as a shell would take them, the live view's
// marked for a second terminal.
TEST_F(DemoLive, ItsLastTableStaysAboveTheSummaryAndTheCommandsCanBeTypedBack)
{
    int first = keys(1);
    Layout l = layout(first, 1);
    std::string u = std::to_string(l.unlocked[0]), k = std::to_string(l.locked[0]);
    TempDir bin("demo bin \xc3\xa9.", base_);
    std::string log = dir_.path + "/started";
    logging_bin(bin.path, log);
    std::string kept = dir_.path + "/kept.csv";
    pid_t pid = start("--trace '" + kept + "' " + std::to_string(first), beside(bin.path));
    ASSERT_GT(pid, 0) << screen();
    EXPECT_TRUE(eventually([&] { return gone(pid); }, 90s)) << screen();
    std::string stty;
    ASSERT_EQ(status_and_modes(&stty), "0") << screen();
    std::string all = tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "d"}).out;
    tmux({"kill-server"});
    std::vector<std::string> lines = split_lines(all.substr(all.find("\"$DEMO\" ")));
    for (auto &line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    auto at = [&](const std::regex &re) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const auto &x) { return std::regex_match(x, re); });
        return static_cast<std::size_t>(it - lines.begin());
    };
    // A command is wrapped where its line would be too long (a long
    // path): each line with its continued lines joined.
    auto joined = [&](std::size_t i) {
        std::string c = lines[i];
        for (std::size_t j = i; c.ends_with(" \\") && j + 1 < lines.size(); j++)
            c = c.substr(0, c.size() - 2) + " " + lines[j + 1].substr(std::min<std::size_t>(4, lines[j + 1].size()));
        return c;
    };
    std::size_t live = 0;
    while (live < lines.size() && !std::regex_match(joined(live), std::regex("\\$ .*/shmwatch --until-done --trace .*")))
        live++;
    std::size_t last = at(std::regex("shmwatch +[0-9]+ s +the last screen:"));
    std::size_t summary_at = at(std::regex("What each zone holds.*"));
    ASSERT_LT(live, lines.size()) << all;
    ASSERT_LT(summary_at, lines.size()) << all;
    EXPECT_EQ(lines[live - 1], "# live view: in a second terminal") << all;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[live - 1]), 1) << all;
    ASSERT_TRUE(live < last && last < summary_at) << "the last table between the live view and the summary\n" << all;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto &x) { return x.rfind("KEY ", 0) == 0; }), 1)
        << "the table once\n" << all;

    // Between the live view and the summary, only its last table, its
    // lanes, its summary lines and the commands held while it ran: a line
    // half written over is none of these.
    const std::regex row("(-?[0-9]+) +(-?[0-9]+) +[-+][0-9]+ (race|lock) +[0-9]+ .* ([0-9]+) +(-?[0-9]+)");
    const std::regex lane("( *(W[0-9]+ [0-9]+|read -?[0-9]+|holds -?[0-9]+|stored -?[0-9]+( over -?[0-9]+)?|"
                          "(W[0-9]+'s(, | and ))*W[0-9]+'s increments? lost|[0-9]+ increments? lost|"
                          "brought back [0-9]+))*");
    const std::regex own_summary("(-?[0-9]+): (-?[0-9]+) -> (-?[0-9]+), \\+(-?[0-9]+) of 40 expected \\(([0-9]+) lost\\)");
    const std::regex writers("\\$ .*/(bumprace " + u + "|bumplock " + k + ") &");
    std::map<std::string, long> table_lost, summary_lost;
    std::string stored; // the last store in the lanes of the race
    for (std::size_t i = last + 1; i < summary_at; i++) {
        const std::string &x = lines[i];
        std::smatch m;
        if (std::regex_match(x, m, row)) {
            EXPECT_EQ(std::stoi(m[2]), peeked(all, std::stoi(m[1]))) << "the last table's counter\n" << all;
            table_lost[m[1]] = std::stol(m[5]);
        } else if (std::regex_match(x, m, own_summary)) {
            summary_lost[m[1]] = std::stol(m[5]);
        } else if (std::regex_match(x, lane)) {
            std::smatch s2;
            for (std::string rest = x; std::regex_search(rest, s2, std::regex("stored (-?[0-9]+)")); rest = s2.suffix())
                stored = s2[1];
        } else {
            EXPECT_TRUE(x.rfind("KEY ", 0) == 0 || x == "lanes of " + u + " (race):" || std::regex_match(x, writers))
                << "line " << i << " is nothing of the live view's end:\n" << x << "\n" << all;
        }
    }
    EXPECT_EQ(table_lost.size(), 2u) << all;
    EXPECT_EQ(summary_lost, table_lost) << "the table's LOST and the live view's summary\n" << all;
    EXPECT_EQ(table_lost[k], 0);
    EXPECT_EQ(stored, std::to_string(peeked(all, l.unlocked[0]))) << "the lanes end at the last store\n" << all;
    expect_lanes_from_trace(lines, u, trace_rows(read_file(kept), l.unlocked[0]), all);

    // The commands, continued lines joined, against what was started.
    std::string shown_bin = bin.path + "/";
    std::vector<std::string> shown;
    std::string script;
    for (std::size_t i = 0; i < lines.size(); i++) {
        const std::string &x = lines[i];
        bool continued = i > 0 && lines[i - 1].size() > 2 && lines[i - 1].ends_with(" \\") && x.rfind("    ", 0) == 0;
        if (x.rfind("$ ", 0) == 0 || x.rfind("# ", 0) == 0 || continued)
            script += (x.rfind("$ ", 0) == 0 ? x.substr(2) : x) + "\n";
        if (x.rfind("$ ", 0) != 0)
            continue;
        std::string c = unquoted(joined(i).substr(2));
        EXPECT_EQ(c.rfind(shown_bin, 0), 0u) << c;
        c = c.substr(std::min(shown_bin.size(), c.size()));
        if (c.ends_with(" &"))
            c.resize(c.size() - 2);
        // The programs run in the demonstration's own directory, reached
        // by its descriptor: the trace and the errors named in full are
        // the same files.
        c = std::regex_replace(c, std::regex("--trace .*/trace\\.csv"), "--trace trace.csv");
        c = std::regex_replace(c, std::regex("2>>'?[^;]*/errors'?;"), "2>>errors;");
        shown.push_back(c);
        // The follower's command: the writer programs it starts, in order.
        std::size_t sh = c.find(" -- sh -c ");
        if (sh == std::string::npos)
            continue;
        std::smatch w;
        std::string line = c.substr(sh);
        for (std::regex one("&& \\./(bump(lock|race) [0-9]+)"); std::regex_search(line, w, one); line = w.suffix())
            shown.push_back(w[1]);
    }
    EXPECT_EQ(shown, started(log)) << all;
    std::string typed = dir_.path + "/typed.sh";
    FILE *f = std::fopen(typed.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    Outcome r = run("/bin/bash", {"-n", typed});
    EXPECT_EQ(r.status, 0) << r.err << script;
    expect_nothing_left(first, 1);
}

} // namespace
