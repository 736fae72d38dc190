// shmplot in a real browser. The page, opened at one step of a
// hand-written trace, says what that row did, shows the counter and each
// writer's copy; keys move the step and the address; it asks nothing of
// any file or host; and it draws. The picture fills a projector's window
// with text a room can read, every wiping store marked apart.
#include "cdp.h"
#include "harness.h"
#include "shmplot_rows.h"

#include <string>
#include <vector>

using namespace harness;
using namespace shmplot_rows;

namespace {

// Three racing writers, rows in time order; each step says what it
// shows. The file holds them out of order.
std::vector<Row> race_rows()
{
    std::vector<Row> rows = {
        {100, 100, false, 1, false, 0, 0, true},   // 1
        {200, 100, false, 2, false, 0, 0, false},  // 2
        {300, 100, false, 2, true, 1, 0, false},   // 3
        {400, 100, false, 2, false, 1, 0, false},  // 4
        {500, 100, false, 2, true, 2, 1, false},   // 5
        {600, 100, false, 3, false, 2, 0, false},  // 6
        {700, 100, false, 3, true, 3, 2, false},   // 7
        {800, 100, false, 2, false, 3, 0, false},  // 8
        {900, 100, false, 1, true, 1, 3, false},   // 9: wipes three
        {1000, 100, false, 3, false, 1, 0, false}, // 10
        {1100, 100, false, 2, true, 4, 1, false},  // 11: brings two back
        {1200, 100, false, 3, true, 2, 4, false},  // 12: wipes three
        {1300, 100, false, 1, false, 2, 0, false}, // 13, at the time of 14
        {1300, 100, false, 2, false, 2, 0, false}, // 14
        {1400, 100, false, 1, true, 3, 2, false},  // 15
        {1500, 100, false, 2, true, 3, 3, false},  // 16: wipes W1's
    };
    return rows;
}

// Two writers under the lock, and four racing ones for the room they take.
std::string page_trace()
{
    std::vector<Row> rows = race_rows();
    std::vector<Row> file;
    for (std::size_t i = rows.size(); i-- > 0;)
        if (i != 12 && i != 13)
            file.push_back(rows[i]);
    file.push_back(rows[12]); // a tie keeps the file's order
    file.push_back(rows[13]);
    for (const Row &r : {Row{100, 102, true, 1, false, 0, 0, false}, Row{200, 102, true, 1, true, 1, 0, false},
                         Row{300, 102, true, 2, false, 1, 0, false}, Row{400, 102, true, 2, true, 2, 1, false}})
        file.push_back(r);
    for (const Row &r : race(104, 4, 5000000))
        file.push_back(r);
    return trace(file);
}

std::string state(cdp::Browser *b)
{
    return cdp::eval(b, "(() => { const t = (id) => document.getElementById(id).textContent;"
                        " return [t('phrase'), t('compteur'), t('ideal'), t('perdus'), t('maniere'),"
                        " ...[...document.querySelectorAll('#lignes tr')].map((r) =>"
                        " r.querySelector('.etat').textContent + '|' + r.querySelector('.copie').textContent)"
                        "].join('\\n'); })()");
}

struct Page : testing::Test {
    Dir d;
    cdp::Browser b;
    std::string url;
    void SetUp() override
    {
        std::string why;
        std::string path = cdp::find_browser(&why);
        if (path.empty())
            GTEST_SKIP() << why;
        std::string file = d.path + "/page.html";
        Outcome r = plot({"-o", file, d.write("trace.csv", page_trace())});
        ASSERT_EQ(r.status, 0) << r.err;
        url = cdp::file_url(file);
        ASSERT_TRUE(cdp::start(&b, path, d.path, &why)) << why << "\n" << b.log;
    }
    void TearDown() override { cdp::stop(&b); }
    // A fresh load at fragment, once loaded and (for a page of shmplot's)
    // once its script has shown the step.
    void open(const std::string &at, const std::string &fragment, bool replay = true)
    {
        ASSERT_FALSE(cdp::call(&b, "Page.navigate", "{\"url\":\"about:blank\"}").empty());
        ASSERT_TRUE(eventually([&] { return cdp::eval(&b, "location.href") == "about:blank"; }, 10s));
        std::string to = at + fragment;
        ASSERT_FALSE(cdp::call(&b, "Page.navigate", "{\"url\":\"" + to + "\"}").empty());
        ASSERT_TRUE(eventually(
            [&] {
                return cdp::eval(&b, "document.readyState === 'complete' && location.href === '" + to + "'" +
                                         (replay ? " && document.getElementById('ou').textContent !== ''" : "")) ==
                       "true";
            },
            10s))
            << to;
    }
    std::string hash() { return cdp::eval(&b, "location.hash"); }
};

TEST_F(Page, OpensAtAStepAndShowsWhatItsRowDid)
{
    struct {
        const char *fragment;
        std::vector<std::string> shown; // sentence, counter, ideal, lost, mark, then each writer
    } cases[] = {
        {"#100:1", {"W1 reads 0.", "0", "0", "0", "inferred: too quick to be seen, rebuilt from the counts",
                    "holding its copy 1 in its pause|1", "not started|", "not started|"}},
        // A writer's copy is one up on what it read, then what it stored.
        {"#100:7", {"W3 stores 3.", "3", "3", "0", "", "holding its copy 1 in its pause|1",
                    "stored 2, pausing no more|2", "stored 3, pausing no more|3"}},
        {"#100:9", {"W1 stores 1 over 3: 3 increments are lost.", "1", "4", "3", "",
                    "stored 1, pausing no more|1", "holding its copy 4 in its pause|4",
                    "stored 3, pausing no more|3"}},
        {"#100:11", {"W2 stores 4 over 1: 2 increments come back.", "4", "5", "1", "",
                     "stored 1, pausing no more|1", "stored 4, pausing no more|4",
                     "holding its copy 2 in its pause|2"}},
        {"#100:14", {"W2 reads 2.", "2", "6", "4", "", "holding its copy 3 in its pause|3",
                     "holding its copy 3 in its pause|3", "stored 2, pausing no more|2"}},
        {"#100:16", {"W2 stores 3 over 3: W1's increment is lost.", "3", "8", "5", "",
                     "stored 3, pausing no more|3", "stored 3, pausing no more|3",
                     "stored 2, pausing no more|2"}},
        {"#102:3", {"W2 reads 1.", "1", "1", "0", "", "waiting for the lock|1",
                    "holding its copy 2 in its pause|2"}},
    };
    for (const auto &c : cases) {
        open(url, c.fragment);
        std::string expected;
        for (const std::string &s : c.shown)
            expected += (expected.empty() ? "" : "\n") + s;
        EXPECT_EQ(state(&b), expected) << c.fragment;
        EXPECT_EQ(hash(), c.fragment);
    }
}

TEST_F(Page, KeysMoveTheStepAndTheAddress)
{
    open(url, "#100:1");
    struct {
        const char *key;
        const char *hash;
    } steps[] = {{"ArrowRight", "#100:2"}, {"n", "#100:9"}, {"n", "#100:12"}, {"n", "#100:16"},
                 {"n", "#100:16"},         {"p", "#100:12"}, {"End", "#100:16"}, {"Home", "#100:1"},
                 {"ArrowLeft", "#100:1"},  {"ArrowRight", "#100:2"}};
    for (const auto &s : steps) {
        cdp::press(&b, s.key);
        EXPECT_EQ(hash(), s.hash) << s.key;
    }
    EXPECT_EQ(state(&b).substr(0, 12), "W2 reads 0.\n");
    // Space plays, a step a second, and pauses; + and - change the pace.
    cdp::press(&b, " ");
    EXPECT_EQ(cdp::eval(&b, "document.getElementById('jouer').textContent"), "Pause");
    EXPECT_TRUE(eventually([&] { return hash() == "#100:3"; }, 5s)) << hash();
    cdp::press(&b, " ");
    EXPECT_EQ(cdp::eval(&b, "document.getElementById('jouer').textContent"), "Play");
    cdp::press(&b, "+");
    EXPECT_EQ(cdp::eval(&b, "document.getElementById('vitesse').textContent"), "2 step/s");
    cdp::press(&b, "-");
    cdp::press(&b, "-");
    EXPECT_EQ(cdp::eval(&b, "document.getElementById('vitesse').textContent"), "0.5 step/s");
    // A fragment typed in moves the page there.
    cdp::eval(&b, "location.hash = '#102:4'");
    EXPECT_TRUE(eventually([&] { return state(&b).rfind("W2 stores 2.\n", 0) == 0; }, 5s)) << state(&b);
    // A click on a panel of the picture opens that zone at its first step.
    cdp::eval(&b, "document.querySelectorAll('#image g.zone')[2].dispatchEvent(new MouseEvent('click', "
                  "{bubbles: true}))");
    EXPECT_EQ(hash(), "#104:1");
}

TEST_F(Page, ReadableOnAProjectorAndAskingForNothing)
{
    open(url, "#104:20");
    // Four writers' state, whole, in 1280x720, in sizes a room can read.
    std::string inside = cdp::eval(
        &b, "['compteur', 'phrase', 'lignes', 'commandes'].every((id) => {"
            " const r = document.getElementById(id).getBoundingClientRect();"
            " return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth; })");
    EXPECT_EQ(inside, "true");
    EXPECT_EQ(cdp::eval(&b, "document.querySelectorAll('#lignes tr').length"), "4");
    auto px = [&](const std::string &selector) {
        return std::stod(cdp::eval(&b, "parseFloat(getComputedStyle(document.querySelector('" + selector +
                                           "')).fontSize)"));
    };
    EXPECT_GE(px("#compteur"), 48);
    EXPECT_GE(px("#phrase"), 20);
    EXPECT_GE(px("#lignes td"), 20);
    EXPECT_GE(px("#lignes th"), 20);

    // Not a request beyond the page itself; a page that does ask is seen
    // asking, so the check is not blind.
    for (const std::string &u : cdp::requests(&b))
        EXPECT_EQ(u.rfind(url, 0), 0u) << u;
    std::string png = cdp::base64(cdp::field(cdp::call(&b, "Page.captureScreenshot", "{\"format\":\"png\"}"), "data"));
    EXPECT_EQ(png_size(png), std::make_pair(1280u, 720u));
    std::string asking = d.write("asking.html", "<img src=\"http://127.0.0.1:9/x.png\">");
    open(cdp::file_url(asking), "", false);
    EXPECT_TRUE(eventually(
        [&] {
            for (const std::string &u : cdp::requests(&b))
                if (u == "http://127.0.0.1:9/x.png")
                    return true;
            return false;
        },
        10s));
    // Drawn, not blank: far more to compress than an empty page.
    ASSERT_FALSE(cdp::call(&b, "Page.navigate", "{\"url\":\"about:blank\"}").empty());
    ASSERT_TRUE(eventually([&] { return cdp::eval(&b, "location.href") == "about:blank"; }, 10s));
    std::string blank =
        cdp::base64(cdp::field(cdp::call(&b, "Page.captureScreenshot", "{\"format\":\"png\"}"), "data"));
    ASSERT_FALSE(blank.empty());
    EXPECT_GT(png.size(), 5 * blank.size());
}

TEST_F(Page, TheSameKeyInTwoTracesIsNamedByItsTrace)
{
    std::vector<Row> second = race(100, 2, 0);
    second[0].value = second[1].value = 7; // W1 and W2 read 7, in the second trace alone
    std::string both = d.path + "/both.html";
    Outcome r = plot({"-o", both, d.write("first.csv", page_trace()), d.write("second.csv", trace(second))});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string at = cdp::file_url(both);
    open(at, "#100:2:2");
    EXPECT_EQ(state(&b).substr(0, 12), "W2 reads 7.\n");
    EXPECT_EQ(hash(), "#100:2:2");
    open(at, "#100:2");
    EXPECT_EQ(state(&b).substr(0, 12), "W2 reads 0.\n");
    cdp::press(&b, "ArrowRight");
    EXPECT_EQ(hash(), "#100:3");
}

// The picture of rows alone, drawn and opened in a 1280x720 window.
struct Picture : testing::Test {
    Dir d;
    cdp::Browser b;
    void open(const std::vector<Row> &rows)
    {
        std::string why;
        std::string path = cdp::find_browser(&why);
        if (path.empty())
            GTEST_SKIP() << why;
        std::string svg = d.path + "/picture.svg";
        ASSERT_EQ(plot({"-o", svg, d.write("picture.csv", trace(rows))}).status, 0);
        ASSERT_TRUE(cdp::start(&b, path, d.path, &why)) << why << "\n" << b.log;
        ASSERT_FALSE(cdp::call(&b, "Page.navigate", "{\"url\":\"" + cdp::file_url(svg) + "\"}").empty());
        ASSERT_TRUE(eventually([&] { return cdp::eval(&b, "document.readyState") == "complete"; }, 10s));
    }
    void TearDown() override { cdp::stop(&b); }
    // Whether each wiping store keeps a mark of its own, marks panel
    // by panel, none over another.
    std::string marks_apart(int marks)
    {
        return cdp::eval(&b, "[...document.querySelectorAll('g.zone')].every((z) => {"
                             " const m = [...z.querySelectorAll('text.moins')].map((t) => t.getBoundingClientRect());"
                             " return m.length === " + std::to_string(marks) +
                                 " && m.every((a, i) => m.every((c, j) => i === j ||"
                                 " a.right <= c.left || c.right <= a.left || a.bottom <= c.top || c.bottom <= a.top)); })");
    }
};

// In a window of a projector's size: it fits without scrollbars, its
// smallest text is at least 16 px, and no lane's name reaches into the
// lanes.
TEST_F(Picture, FillsTheWindowReadablyAndNamesStayClearOfTheLanes)
{
    std::vector<Row> rows = race(100, 4, 0, true);
    std::vector<Row> quick = race(104, 4, 20000000);
    for (Row &r : quick)
        if (r.micro < 23000000)
            r.micro = 20000000 + (r.micro - 20000000) / 10000; // three rounds of no pause
    rows.insert(rows.end(), quick.begin(), quick.end());
    open(rows);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(cdp::eval(&b, "document.documentElement.getBoundingClientRect().width <= innerWidth && "
                            "document.documentElement.getBoundingClientRect().height <= innerHeight"),
              "true");
    double smallest = std::stod(cdp::eval(
        &b, "Math.min(...[...document.querySelectorAll('text')].map((t) =>"
            " parseFloat(getComputedStyle(t).fontSize) * Math.hypot(t.getScreenCTM().a, t.getScreenCTM().b)))"));
    EXPECT_GE(smallest, 16) << "px at " << cdp::eval(&b, "innerWidth") << " px wide";
    std::string clear = cdp::eval(
        &b, "[...document.querySelectorAll('g.zone')].every((z) => {"
            " const names = [...z.querySelectorAll('text')].filter((t) => t.querySelector('tspan'));"
            " const lanes = [...z.querySelectorAll('rect.vu, rect.deduit, rect.ouvert, text.moins, .perte')];"
            " const right = Math.max(...names.map((t) => t.getBoundingClientRect().right));"
            " const left = Math.min(...lanes.map((e) => e.getBoundingClientRect().left));"
            " return names.length === 4 && lanes.length > 0 && right + 8 < left; })");
    EXPECT_EQ(clear, "true");
    EXPECT_EQ(cdp::eval(&b, "document.querySelectorAll('g.zone rect.loupe').length"), "1");
    EXPECT_EQ(marks_apart(30), "true");
    // A 4:3 projector's window: the picture still fits, no scrollbars.
    ASSERT_FALSE(cdp::call(&b, "Emulation.setDeviceMetricsOverride",
                           "{\"width\":1024,\"height\":768,\"deviceScaleFactor\":1,\"mobile\":false}")
                     .empty());
    EXPECT_TRUE(eventually([&] { return cdp::eval(&b, "innerWidth") == "1024"; }, 5s));
    EXPECT_EQ(cdp::eval(&b, "document.documentElement.scrollWidth <= innerWidth && "
                            "document.documentElement.scrollHeight <= innerHeight"),
              "true");
}

// A burst too crowded for half the panel: each writer storing twice a read
// apart, 80 rows within 80 us. The stretch takes the room its marks need.
TEST_F(Picture, ACrowdedStretchKeepsItsMarksApart)
{
    std::vector<Row> rows;
    long t = 1000000;
    for (int w = 1; w <= 4; w++)
        for (int k = 0; k < 10; k++) {
            rows.push_back({t++, 100, false, w, false, k, 0, false});
            rows.push_back({t++, 100, false, w, true, k + 1, k + 1, false}); // wipes one
        }
    rows.push_back({2000000, 100, false, 1, false, 10, 0, false});
    rows.push_back({2500000, 100, false, 1, true, 11, 10, false});
    open(rows);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(cdp::eval(&b, "document.querySelectorAll('g.zone rect.loupe').length"), "1");
    EXPECT_EQ(marks_apart(40), "true");
}

// A value written in a bar keeps clear of the mark before it, whatever the
// bar's width: "+1" then "9" must not read "+19". One writer's stores each
// bring one back, over bars that widen a little at a time.
TEST_F(Picture, ValuesStayClearOfTheMarks)
{
    std::vector<Row> rows;
    long t = 0;
    for (int k = 0; k < 24; k++) {
        int read = 1 + k % 8; // a digit: the narrowest value, the most often drawn
        rows.push_back({t, 100, false, 1, false, read, 0, false});
        t += 3500 + 200 * k; // about 34 to 78 units of the picture's 1600
        rows.push_back({t, 100, false, 1, true, read + 1, read - 1, false});
        t += 1;
    }
    open(rows);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(cdp::eval(&b, "document.querySelectorAll('rect.loupe').length"), "0");
    // The closest a value comes to a mark of its lane, in pixels.
    std::string gap = cdp::eval(
        &b, "(() => { const box = (s) => [...document.querySelectorAll(s)].map((t) => t.getBoundingClientRect());"
            " const marks = box('g.zone text.moins'), values = box('text.lu');"
            " let least = Infinity;"
            " for (const m of marks) for (const v of values) if (m.top < v.bottom && v.top < m.bottom)"
            "  least = Math.min(least, Math.max(v.left - m.right, m.left - v.right));"
            " return values.length + ' ' + least; })()");
    std::size_t space = gap.find(' ');
    ASSERT_NE(space, std::string::npos) << gap;
    EXPECT_GE(std::stoi(gap.substr(0, space)), 8) << "too few values drawn to tell";
    EXPECT_GE(std::stod(gap.substr(space + 1)), 4) << "px between a mark and a value";
}

} // namespace
