#include "geometrie.h"
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

using Screen = std::vector<std::string>;

// What a correct splitpane shows on a terminal of cols x lines, with the
// interiors' rows given (missing rows are blank). tmux shows the line
// drawing characters by their ASCII names: l q k x m j. The layout is
// worked out here from the rules, not with the program's own geometry,
// so that a fault there shows.
Screen expected(int cols, int lines, const Screen &upper = {}, const Screen &lower = {})
{
    Screen s(static_cast<size_t>(lines), std::string(static_cast<size_t>(cols), ' '));
    int half = lines / 2;
    auto cols_n = static_cast<size_t>(cols);
    auto rule = [&](char left, char right) {
        std::string line(cols_n, 'q');
        line.front() = left;
        line.back() = right;
        return line;
    };
    auto pane = [&](int top, const char *title, const Screen &text) {
        std::string head = rule('l', 'k');
        // Centred, but only ever between the two corners.
        std::string t = title;
        int column = std::max(cols / 2 - static_cast<int>(t.size()) / 2, 1);
        t.resize(std::min(t.size(), static_cast<size_t>(cols - 1 - column)));
        head.replace(static_cast<size_t>(column), t.size(), t);
        s[static_cast<size_t>(top)] = head;
        for (int r = 1; r < half - 1; r++) {
            std::string body(cols_n, ' ');
            body.front() = 'x';
            body.back() = 'x';
            auto i = static_cast<size_t>(r - 1);
            if (i < text.size())
                body.replace(1, text[i].size(), text[i]);
            s[static_cast<size_t>(top + r)] = body;
        }
        s[static_cast<size_t>(top + half - 1)] = rule('m', 'j');
    };
    pane(0, "EMISSION", upper);
    pane(half, "RECEPTION", lower);
    return s;
}

std::string show(const Screen &s)
{
    std::string out = "\n";
    for (const auto &l : s) {
        out += '|';
        out += l;
        out += "|\n";
    }
    return out;
}

// One splitpane in a private tmux server of its own, whose socket lives in
// the test's own directory and goes with it.
class Splitpane : public IpcTest {
protected:
    void SetUp() override
    {
        // ASCII names for line drawing, whatever the caller's locale.
        setenv("LC_ALL", "C", 1);
        if (getenv("TERM") == nullptr)
            setenv("TERM", "xterm", 1);
        // A socket path must fit in a few more than 100 bytes.
        std::string base = testing::TempDir();
        if (base.size() > 60)
            base = "/tmp/";
        std::string dir = base + "splitpane-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr) << dir;
        dir_ = dir;
        socket_ = dir_ + "/tmux";
    }

    void TearDown() override
    {
        if (!dir_.empty()) {
            tmux({"kill-server"});
            // The wrapper outlives the server for a moment to report; its
            // files must be written before the directory goes.
            pid_t wrapper = std::atoi(read_file(dir_ + "/wrapper").c_str());
            if (wrapper > 0 && !eventually([&] {
                    char state = proc_state(wrapper);
                    return state == 0 || state == 'Z';
                }, 5s))
                kill(wrapper, SIGKILL);
            if (DIR *d = opendir(dir_.c_str())) {
                while (struct dirent *e = readdir(d))
                    if (e->d_name[0] != '.')
                        std::remove((dir_ + "/" + e->d_name).c_str());
                closedir(d);
            }
            EXPECT_EQ(rmdir(dir_.c_str()), 0) << dir_;
        }
        IpcTest::TearDown();
    }

    Outcome tmux(std::vector<std::string> args, ms deadline = 10s)
    {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        return run("tmux", args, {.deadline = deadline});
    }

    // Starts the wrapper with setup and command (splitpane by default);
    // tmux runs a command of several words itself, without a shell.
    void start(int cols, int lines, const char *setup = "tty",
               std::vector<std::string> command = {prog("splitpane")})
    {
        std::vector<std::string> args = {"new-session", "-d", "-x", std::to_string(cols), "-y",
                                         std::to_string(lines), "sh",
                                         SOURCE_DIR "/tests/splitpane_wrapper.sh", dir_, setup};
        args.insert(args.end(), command.begin(), command.end());
        Outcome r = tmux(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(eventually([&] { return !read_file(dir_ + "/pid").empty(); }, 10s))
            << "the wrapper never started";
        pid_ = std::atoi(read_file(dir_ + "/pid").c_str());
        ASSERT_GT(pid_, 0);
    }

    Screen capture()
    {
        Screen s;
        std::stringstream in(tmux({"capture-pane", "-p"}).out);
        for (std::string line; std::getline(in, line);)
            s.push_back(line);
        return s;
    }

    // The first line on the screen, "" when there is none.
    std::string first_line()
    {
        Screen s = capture();
        return s.empty() ? std::string() : s.front();
    }

    bool on_screen(const std::string &text)
    {
        Screen s = capture();
        return std::any_of(s.begin(), s.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }

    // The screen padded to its full size, so that it compares whole.
    Screen capture_padded(int cols)
    {
        Screen s = capture();
        for (auto &l : s)
            l.resize(static_cast<size_t>(cols), ' ');
        return s;
    }

    ::testing::AssertionResult screen_becomes(const Screen &want, ms deadline = 5s)
    {
        int cols = want.empty() ? 0 : static_cast<int>(want[0].size());
        Screen last;
        if (eventually([&] { return (last = capture_padded(cols)) == want; }, deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "screen:" << show(last) << "wanted:" << show(want);
    }

    void keys(std::vector<std::string> k)
    {
        k.insert(k.begin(), "send-keys");
        ASSERT_EQ(tmux(k).status, 0);
    }

    // A key to send (C-c), or a signal name for kill (TERM).
    void end_by(const std::string &how)
    {
        if (how.starts_with("C-"))
            keys({how});
        else
            ASSERT_EQ(run("kill", {"-" + how, std::to_string(pid_)}).status, 0) << pid_;
    }

    // Pastes text as a terminal does: tmux turns each line feed into CR.
    void paste(const std::string &text)
    {
        std::string file = dir_ + "/paste";
        std::ofstream(file, std::ios::binary) << text;
        ASSERT_EQ(tmux({"load-buffer", file}).status, 0);
        ASSERT_EQ(tmux({"paste-buffer", "-d"}).status, 0);
    }

    // The exit status once the program has ended, or -1.
    int ended(ms deadline = 5s)
    {
        std::string s;
        if (!eventually([&] { return !(s = read_file(dir_ + "/status")).empty(); }, deadline))
            return -1;
        return std::atoi(s.c_str());
    }

    // The terminal is back: normal screen, cursor shown, echo and line
    // editing on again.
    void expect_restored()
    {
        EXPECT_EQ(tmux({"display-message", "-p", "#{alternate_on}#{cursor_flag}"}).out, "01\n")
            << "alternate screen off, cursor on";
        std::string stty = read_file(dir_ + "/stty");
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    }

    // CPU time and context switches: both stand still while idle.
    std::string activity()
    {
        std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
        auto paren = stat.rfind(')');
        auto at = status.find("voluntary_ctxt_switches");
        if (paren == std::string::npos || at == std::string::npos)
            return "gone";
        std::istringstream in(stat.substr(paren + 1));
        std::string f[13];
        for (auto &x : f)
            in >> x;
        return f[11] + "/" + f[12] + " " + status.substr(at, status.find('\n', at) - at);
    }

    // Once the keys sent so far are handled, a whole second passes with no
    // CPU time and no wake-up at all: the wait is a real block.
    void expect_idle()
    {
        bool still = eventually(
            [&] {
                std::string before = activity();
                return !eventually([&] { return activity() != before; }, 1s);
            },
            6s);
        EXPECT_TRUE(still) << "splitpane kept waking up while waiting for a key: " << activity();
    }

    std::string socket_;
    std::string dir_;
    pid_t pid_ = -1;
};

TEST(Geometrie, HalvesTheScreenAndCentresTitles)
{
    geometrie g = calcul_geometrie(24, 80);
    EXPECT_EQ(g.moitie, 12);
    EXPECT_EQ(g.haut_emission, 0);
    EXPECT_EQ(g.haut_reception, 12);
    EXPECT_TRUE(g.tient);
    EXPECT_EQ(colonne_titre(80, "EMISSION"), 36);
    EXPECT_EQ(colonne_titre(80, "RECEPTION"), 36);
    EXPECT_EQ(calcul_geometrie(25, 80).moitie, 12);
    EXPECT_TRUE(calcul_geometrie(6, 3).tient);
    EXPECT_FALSE(calcul_geometrie(5, 80).tient);
    EXPECT_FALSE(calcul_geometrie(24, 2).tient);
    EXPECT_EQ(largeur_titre(80, "RECEPTION"), 9);
    EXPECT_EQ(colonne_titre(10, "RECEPTION"), 1);
    EXPECT_EQ(largeur_titre(10, "RECEPTION"), 8);
    EXPECT_EQ(colonne_titre(5, "RECEPTION"), 1);
    EXPECT_EQ(largeur_titre(5, "RECEPTION"), 3);
    EXPECT_EQ(largeur_titre(2, "RECEPTION"), 0);
}

TEST_F(Splitpane, LaysOutTwoBorderedTitledPanesAndIdles)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    EXPECT_TRUE(screen_becomes(expected(80, 24)));
    expect_idle();
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
    expect_restored();
}

TEST_F(Splitpane, LowercaseGoesUpAndEveryOtherKeyDown)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"a", "B", "1", "z", "Space", "!", "Enter", "C"});
    keys({"-H", "09", "7e"});
    EXPECT_TRUE(screen_becomes(expected(80, 24, {"az"}, {"B1 !", "C       ~"})));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AFullPaneScrollsAloneAndTheFrameStays)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"a"});
    auto line = [](int i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "L%d", i);
        return std::string(buf);
    };
    for (int i = 0; i < 12; i++)
        keys({line(i), "Enter"});
    Screen lower;
    for (int i = 3; i < 12; i++)
        lower.push_back(line(i));
    EXPECT_TRUE(screen_becomes(expected(80, 24, {"a"}, lower)));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AnOddHeightLeavesTheLastRowEmpty)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 25));
    Screen want = expected(80, 25);
    EXPECT_EQ(want[24], std::string(80, ' '));
    EXPECT_TRUE(screen_becomes(want));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AByteAbove127IsDrawnInItsPrintableForm)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"-H", "e9", "41", "ff"});
    EXPECT_TRUE(screen_becomes(expected(80, 24, {}, {"M-iAM-^?"})));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AResizeRebuildsBothPanesAndWritesNoKey)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"a", "B"});
    ASSERT_TRUE(screen_becomes(expected(80, 24, {"a"}, {"B"})));
    ASSERT_EQ(tmux({"resize-window", "-x", "61", "-y", "15"}).status, 0);
    EXPECT_TRUE(screen_becomes(expected(61, 15)));
    keys({"b", "C"});
    EXPECT_TRUE(screen_becomes(expected(61, 15, {"b"}, {"C"})));
    expect_idle();
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

class SmallTerminal : public Splitpane, public testing::WithParamInterface<int> {};

TEST_P(SmallTerminal, ShowsANoticeIdlesAndStillEndsOnCtrlD)
{
    int lines = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(40, lines));
    EXPECT_TRUE(eventually([&] { return first_line().rfind("terminal trop petit", 0) == 0; }, 5s));
    keys({"a", "Enter"});
    expect_idle();
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
    expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Splitpane, SmallTerminal, testing::Values(1, 2, 3, 4, 5));

TEST_F(Splitpane, AResizeToASmallTerminalAndBackRecovers)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    ASSERT_EQ(tmux({"resize-window", "-x", "80", "-y", "4"}).status, 0);
    EXPECT_TRUE(eventually([&] { return first_line().rfind("terminal trop petit", 0) == 0; }, 5s));
    ASSERT_EQ(tmux({"resize-window", "-x", "70", "-y", "20"}).status, 0);
    EXPECT_TRUE(screen_becomes(expected(70, 20)));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

// What refuses to start leaves the terminal exactly as it found it: the
// same modes, nothing drawn, only the message.
struct RefusalCase {
    const char *name;
    const char *setup;
    std::vector<std::string> command; // before the program's path
    const char *message;
    bool on_screen; // else in the file that took standard output
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class Refuses : public Splitpane, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refuses, WithAMessageAndStatus1TouchingNothing)
{
    const RefusalCase &c = GetParam();
    std::vector<std::string> command = c.command;
    command.push_back(prog("splitpane"));
    ASSERT_NO_FATAL_FAILURE(start(80, 24, c.setup, command));
    EXPECT_EQ(ended(), 1);
    std::string message = std::string(c.message) + "\n";
    Screen want(24, std::string(80, ' '));
    if (c.on_screen) {
        want[0].replace(0, message.size() - 1, c.message);
        EXPECT_EQ(read_file(dir_ + "/out"), "");
    } else {
        EXPECT_EQ(read_file(dir_ + "/out"), message);
    }
    EXPECT_TRUE(screen_becomes(want));
    EXPECT_EQ(read_file(dir_ + "/stty"), read_file(dir_ + "/stty.before"));
    EXPECT_EQ(tmux({"display-message", "-p", "#{alternate_on}"}).out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Splitpane, Refuses,
    testing::Values(
        RefusalCase{"stdin_not_a_terminal", "stdin-null", {},
                    "erreur entree standard: pas un terminal", true},
        RefusalCase{"stdout_not_a_terminal", "stdout-file", {},
                    "erreur sortie standard: pas un terminal", true},
        RefusalCase{"stdout_and_stderr_not_a_terminal", "output-file", {},
                    "erreur sortie standard: pas un terminal", false},
        RefusalCase{"term_unset", "tty", {"env", "-u", "TERM"}, "erreur terminal: TERM non defini",
                    true},
        RefusalCase{"term_empty", "tty", {"env", "TERM="}, "erreur terminal: TERM non defini",
                    true},
        RefusalCase{"term_unknown", "tty", {"env", "TERM=splitpane-nowhere"},
                    "erreur terminal: type splitpane-nowhere inconnu", true},
        RefusalCase{"term_dumb", "tty", {"env", "TERM=dumb"},
                    "erreur terminal: type dumb sans adressage du curseur", true}));

// The terminal's erase character is what Backspace sends; it moves back
// one cell like Ctrl-H and blanks nothing. Any other byte keeps its own
// meaning: where erase is Ctrl-H, DEL is drawn.
struct EraseCase {
    const char *name;
    const char *setup;
    std::vector<std::string> bytes;
    const char *lower;
};

void PrintTo(const EraseCase &c, std::ostream *os)
{
    *os << c.name;
}

class Erase : public Splitpane, public testing::WithParamInterface<EraseCase> {};

TEST_P(Erase, MovesBackInTheLowerPane)
{
    const EraseCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(80, 24, c.setup));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    std::vector<std::string> k = {"-H"};
    k.insert(k.end(), c.bytes.begin(), c.bytes.end());
    keys(k);
    EXPECT_TRUE(screen_becomes(expected(80, 24, {"x"}, {c.lower})));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Splitpane, Erase,
    testing::Values(
        // A B C, DEL, D, Ctrl-H twice, x up, E: C gives way to D, B to E.
        EraseCase{"del", "tty", {"41", "42", "43", "7f", "44", "08", "08", "78", "45"}, "AED"},
        EraseCase{"ctrl_h", "erase-ctrl-h", {"41", "42", "43", "08", "44", "78", "7f"}, "ABD^?"}));

// What typing leaves in a pane of cols x rows that scrolls: each byte at
// the cursor; a line feed, or a byte written in the last column, moves the
// cursor to the start of the next row.
Screen typed(const std::string &bytes, size_t cols, size_t rows)
{
    Screen lines(1);
    for (char c : bytes) {
        if (c != '\n')
            lines.back() += c;
        if (c == '\n' || lines.back().size() == cols)
            lines.emplace_back();
    }
    if (lines.size() > rows)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(rows));
    return lines;
}

TEST_F(Splitpane, ALargePasteLandsAsTypingWouldLeaveIt)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    // Lines of every length from empty to two rows, exactly one row among
    // them, in mixed case; the paste sends each line feed as Enter does.
    std::mt19937 draw(10);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= !";
    std::string text;
    while (text.size() < 400000) {
        size_t length = draw() % 160;
        for (size_t i = 0; i < length; i++)
            text += alphabet[draw() % alphabet.size()];
        text += '\n';
    }
    text += std::string(78, 'Q') + "\nTHE END";
    std::string upper;
    std::string lower;
    for (char c : text)
        (c >= 'a' && c <= 'z' ? upper : lower) += c;
    paste(text);
    EXPECT_TRUE(screen_becomes(expected(80, 24, typed(upper, 78, 10), typed(lower, 78, 10)), 30s));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, CtrlCRightBehindALargePasteEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    std::string text;
    for (int i = 0; text.size() < 1000000; i++)
        text += "Line " + std::to_string(i) + " of a paste that Ctrl-C cuts short\n";
    paste(text);
    keys({"C-c"});
    EXPECT_EQ(ended(30s), 130);
    expect_restored();
}

// The terminal really goes away: its window is killed. SIGHUP reaches the
// program, or is ignored and the read sees the hang-up; either way the
// program ends at once with 129.
class HangUp : public Splitpane, public testing::WithParamInterface<const char *> {};

TEST_P(HangUp, EndsWithin1sWithStatus129)
{
    ASSERT_NO_FATAL_FAILURE(start(80, 24, GetParam()));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(tmux({"kill-window"}).status, 0);
    EXPECT_EQ(ended(), 129);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

INSTANTIATE_TEST_SUITE_P(Splitpane, HangUp, testing::Values("tty", "hup-ignored"));

// A title wider than the room between the corners is cut there; the
// corners stay at every width that has a box.
struct WidthCase {
    int cols;
    const char *upper_edge;
    const char *lower_edge;
};

void PrintTo(const WidthCase &c, std::ostream *os)
{
    *os << c.cols << " columns";
}

class NarrowTerminal : public Splitpane, public testing::WithParamInterface<WidthCase> {};

TEST_P(NarrowTerminal, CutsTheTitlesBetweenTheCorners)
{
    auto [cols, upper_edge, lower_edge] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(cols, 8));
    Screen want = expected(cols, 8);
    EXPECT_EQ(want[0], upper_edge);
    EXPECT_EQ(want[4], lower_edge);
    EXPECT_TRUE(screen_becomes(want));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

INSTANTIATE_TEST_SUITE_P(Splitpane, NarrowTerminal,
                         testing::Values(WidthCase{3, "lEk", "lRk"},
                                         WidthCase{9, "lEMISSIOk", "lRECEPTIk"},
                                         WidthCase{10, "lEMISSIONk", "lRECEPTIOk"},
                                         WidthCase{11, "lEMISSIONqk", "lRECEPTIONk"},
                                         WidthCase{12, "lqEMISSIONqk", "lqRECEPTIONk"}));

struct SignalCase {
    const char *name;
    const char *how; // a key to send, or a signal name for kill
    int status;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndedBySignal : public Splitpane, public testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, RestoresTheTerminalWithANonZeroStatus)
{
    auto [name, how, status] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    ASSERT_NO_FATAL_FAILURE(end_by(how));
    EXPECT_EQ(ended(), status);
    expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Splitpane, EndedBySignal,
                         testing::Values(SignalCase{"ctrl_c", "C-c", 130},
                                         SignalCase{"ctrl_backslash", "C-\\", 131},
                                         SignalCase{"hangup", "HUP", 129},
                                         SignalCase{"terminate", "TERM", 143}));

// Ctrl-S and Ctrl-Q are keys: the terminal's flow control is off while
// the program runs, and back as it was on every way out.
class FlowControl : public Splitpane, public testing::WithParamInterface<SignalCase> {};

TEST_P(FlowControl, KeysAreShownAndTheModesComeBack)
{
    auto [name, how, status] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(80, 24));
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"a", "C-s", "B", "C-q", "c"});
    EXPECT_TRUE(screen_becomes(expected(80, 24, {"ac"}, {"^SB^Q"})));
    ASSERT_NO_FATAL_FAILURE(end_by(how));
    EXPECT_EQ(ended(), status);
    std::string stty = read_file(dir_ + "/stty");
    EXPECT_NE(stty.find(" ixon"), std::string::npos) << stty;
    EXPECT_EQ(stty, read_file(dir_ + "/stty.before"));
}

INSTANTIATE_TEST_SUITE_P(Splitpane, FlowControl,
                         testing::Values(SignalCase{"ctrl_d", "C-d", 0},
                                         SignalCase{"ctrl_c", "C-c", 130},
                                         SignalCase{"terminate", "TERM", 143}));

// Started in the background of an interactive shell, the program stops
// for tty output at its first change of the terminal's modes; the shell's
// kill then ends it, and the terminal stays as the shell has it.
struct BackgroundCase {
    const char *name;
    bool ctrl_z; // started in the foreground, then Ctrl-Z and bg
    const char *signal;
    int status;
};

void PrintTo(const BackgroundCase &c, std::ostream *os)
{
    *os << c.name;
}

class Background : public Splitpane, public testing::WithParamInterface<BackgroundCase> {};

TEST_P(Background, AStoppedJobEndsOnTheShellsKill)
{
    auto [label, ctrl_z, signal, status] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(80, 24, "tty",
                                  {"env", "SP=" + prog("splitpane"), "D=" + dir_, "PS1=$ ",
                                   "HISTFILE=", "bash", "--norc", "--noprofile", "-i"}));
    auto shell = [&](const std::string &line) {
        keys({"-l", line});
        keys({"Enter"});
    };
    auto file = [&](const char *what) {
        std::string text;
        eventually([&] { return !(text = read_file(dir_ + "/" + what)).empty(); }, 5s);
        return text;
    };
    shell("stty -a > \"$D/stty.shell\"");
    ASSERT_NE(file("stty.shell"), "");
    if (ctrl_z) {
        shell("\"$SP\"");
        ASSERT_TRUE(screen_becomes(expected(80, 24)));
        keys({"C-z"});
        // Typed once the shell has the terminal back, not before.
        ASSERT_TRUE(eventually([&] { return on_screen("Stopped"); }, 5s));
        shell("jobs -p %1 > \"$D/job\"; bg");
    } else {
        shell("\"$SP\" & echo $! > \"$D/job\"");
    }
    pid_t job = std::atoi(file("job").c_str());
    ASSERT_GT(job, 0);
    ASSERT_TRUE(eventually([&] { return proc_state(job) == 'T'; }, 5s)) << proc_state(job);
    shell("jobs -l > \"$D/jobs\"");
    EXPECT_NE(file("jobs").find("Stopped (tty output)"), std::string::npos) << read_file(dir_ + "/jobs");

    shell(std::string("kill -") + signal + " %1");
    EXPECT_TRUE(eventually([&] { char s = proc_state(job); return s == 0 || s == 'Z'; }, 3s))
        << "still " << proc_state(job);
    // The shell tells of the end before its next prompt, or in jobs; a
    // job it started in the foreground has no status left for wait. The
    // shell may leave the ended job unreaped (a zombie) while it sits at
    // its prompt, still shown as stopped; it collects every ended child
    // when it waits for a command it runs, so one runs first.
    shell("env true; jobs");
    std::string exit = "Exit " + std::to_string(status);
    EXPECT_TRUE(eventually([&] { return on_screen(exit); }, 5s)) << exit << show(capture());
    shell("stty -a > \"$D/stty.after\"");
    EXPECT_EQ(file("stty.after"), read_file(dir_ + "/stty.shell"));
    EXPECT_EQ(tmux({"display-message", "-p", "#{alternate_on}"}).out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(Splitpane, Background,
                         testing::Values(BackgroundCase{"started_with_ampersand_terminated", false, "TERM", 143},
                                         BackgroundCase{"started_with_ampersand_hung_up", false, "HUP", 129},
                                         BackgroundCase{"ctrl_z_then_bg_terminated", true, "TERM", 143}));

} // namespace
