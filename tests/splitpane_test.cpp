#include "geometrie.h"
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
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
        std::string t = title;
        auto column = static_cast<size_t>(cols / 2 - static_cast<int>(t.size()) / 2);
        head.replace(column, t.size(), t);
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

// One splitpane in a private tmux server of its own.
class Splitpane : public IpcTest {
protected:
    void SetUp() override
    {
        // ASCII names for line drawing, whatever the caller's locale.
        setenv("LC_ALL", "C", 1);
        if (getenv("TERM") == nullptr)
            setenv("TERM", "xterm", 1);
        socket_ = "splitpane-test-" + std::to_string(getpid());
        dir_ = testing::TempDir() + socket_;
        mkdir(dir_.c_str(), 0700);
    }

    void TearDown() override
    {
        tmux({"kill-server"});
        for (const char *f : {"pid", "status", "status.new", "stty"})
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
        IpcTest::TearDown();
    }

    Outcome tmux(std::vector<std::string> args, ms deadline = 10s)
    {
        args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
        return run("tmux", args, {.deadline = deadline});
    }

    void start(int cols, int lines, const char *input = "tty")
    {
        std::string cmd = std::string("sh ") + SOURCE_DIR + "/tests/splitpane_wrapper.sh " + dir_
            + " " + socket_ + " " + input + " " + prog("splitpane");
        Outcome r = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y",
                          std::to_string(lines), cmd});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(eventually([&] { return !read_file(dir_ + "/pid").empty(); }, 10s));
        pid_ = std::atoi(read_file(dir_ + "/pid").c_str());
    }

    Screen capture()
    {
        Screen s;
        std::stringstream in(tmux({"capture-pane", "-p"}).out);
        for (std::string line; std::getline(in, line);)
            s.push_back(line);
        return s;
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

    // The exit status once the program has ended, or -1.
    int ended(ms deadline = 5s)
    {
        Outcome w = tmux({"wait-for", "ended"}, deadline);
        if (w.status != 0)
            return -1;
        std::string s = read_file(dir_ + "/status");
        return s.empty() ? -1 : std::atoi(s.c_str());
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
        std::istringstream in(stat.substr(stat.rfind(')') + 2));
        std::string f[13];
        for (auto &x : f)
            in >> x;
        std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
        auto at = status.find("voluntary_ctxt_switches");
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
    EXPECT_EQ(colonne_titre(5, "RECEPTION"), 0);
}

TEST_F(Splitpane, LaysOutTwoBorderedTitledPanesAndIdles)
{
    start(80, 24);
    EXPECT_TRUE(screen_becomes(expected(80, 24)));
    expect_idle();
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
    expect_restored();
}

TEST_F(Splitpane, LowercaseGoesUpAndEveryOtherKeyDown)
{
    start(80, 24);
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"a", "B", "1", "z", "Space", "!", "Enter", "C"});
    keys({"-H", "09", "7e"});
    EXPECT_TRUE(screen_becomes(expected(80, 24, {"az"}, {"B1 !", "C       ~"})));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AFullPaneScrollsAloneAndTheFrameStays)
{
    start(80, 24);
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
    start(80, 25);
    Screen want = expected(80, 25);
    EXPECT_EQ(want[24], std::string(80, ' '));
    EXPECT_TRUE(screen_becomes(want));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AByteAbove127IsDrawnInItsPrintableForm)
{
    start(80, 24);
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    keys({"-H", "e9", "41", "ff"});
    EXPECT_TRUE(screen_becomes(expected(80, 24, {}, {"M-iAM-^?"})));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, AResizeRebuildsBothPanesAndWritesNoKey)
{
    start(80, 24);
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
    start(40, lines);
    EXPECT_TRUE(eventually([&] { return capture()[0].rfind("terminal trop petit", 0) == 0; }, 5s));
    keys({"a", "Enter"});
    expect_idle();
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
    expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Splitpane, SmallTerminal, testing::Values(1, 2, 3, 4, 5));

TEST_F(Splitpane, AResizeToASmallTerminalAndBackRecovers)
{
    start(80, 24);
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    ASSERT_EQ(tmux({"resize-window", "-x", "80", "-y", "4"}).status, 0);
    EXPECT_TRUE(eventually([&] { return capture()[0].rfind("terminal trop petit", 0) == 0; }, 5s));
    ASSERT_EQ(tmux({"resize-window", "-x", "70", "-y", "20"}).status, 0);
    EXPECT_TRUE(screen_becomes(expected(70, 20)));
    keys({"C-d"});
    EXPECT_EQ(ended(), 0);
}

TEST_F(Splitpane, InputThatEndsRestoresTheTerminalAndFails)
{
    start(80, 24, "null");
    EXPECT_EQ(ended(), 1);
    expect_restored();
}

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
    start(80, 24);
    ASSERT_TRUE(screen_becomes(expected(80, 24)));
    std::string h = how;
    if (h.rfind("C-", 0) == 0)
        keys({h});
    else
        ASSERT_EQ(run("kill", {"-" + h, std::to_string(pid_)}).status, 0);
    EXPECT_EQ(ended(), status);
    expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Splitpane, EndedBySignal,
                         testing::Values(SignalCase{"ctrl_c", "C-c", 130},
                                         SignalCase{"ctrl_backslash", "C-\\", 131},
                                         SignalCase{"hangup", "HUP", 129},
                                         SignalCase{"terminate", "TERM", 143}));

} // namespace
