// shmplot: hand-written traces in, one SVG out: its titles, lanes and
// marks, its refusals (named by file and line, nothing written), and a
// real renderer drawing it.
#include "harness.h"
#include "shmplot_rows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace harness;
using namespace shmplot_rows;
namespace fs = std::filesystem;

namespace {

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character further on, not after the whole match, so overlapping
    // matches would count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Bars labelled with the value read v.
int labels(const std::string &svg, int v)
{
    // The pattern runs from the tag's end to the closing tag, so the whole label must equal v:
    // looking for 1 does not count a bar labelled 10.
    std::regex label("<text class=\"lu\"[^>]*>" + std::to_string(v) + "</text>");
    return static_cast<int>(std::distance(std::sregex_iterator(svg.begin(), svg.end(), label),
                                          std::sregex_iterator()));
}

// The well-formed plain SVG every picture must be.
void expect_plain_svg(const std::string &svg)
{
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // No script, link or embedded image: the picture must not depend on anything outside itself.
    // Looking for the bare "href" catches the xlink form as well.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos);
}

TEST(Shmplot, RaceTitleLanesAndWipes)
{
    Dir d;
    std::string file = d.write("race.csv", trace(race(100, 4, 50000)));
    Outcome r = plot({file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_plain_svg(r.out);
    // 4 writers, 10 rounds each, every round keeping one increment of four.
    EXPECT_NE(r.out.find(">100: 0 -> 10, +10 of 40 expected (30 lost)</text>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("race, no lock, 4 writers"), std::string::npos);
    for (int w = 1; w <= 4; w++)
        EXPECT_NE(r.out.find(">W" + std::to_string(w) + "</tspan> " + std::to_string(1000 + w) + "</text>"),
                  std::string::npos)
            << "lane " << w;
    EXPECT_EQ(count(r.out, "<rect class=\"vu\""), 40 + 1); // and the legend's
    EXPECT_EQ(count(r.out, "class=\"moins\">-1</text>"), 30);
    EXPECT_EQ(count(r.out, "<rect class=\"deduit\""), 1); // the legend's alone
    // Bars are labelled with the value read; each round's bars read alike.
    EXPECT_EQ(labels(r.out, 9), 4);
    EXPECT_EQ(count(r.out, "<g class=\"zone\">"), 1);
    EXPECT_NE(r.out.find(">seconds</text>"), std::string::npos);
}

TEST(Shmplot, LockStaircaseAndInferredRounds)
{
    Dir d;
    std::vector<Row> rows = lock(102, 4, 10000);
    rows[0].inferred = rows[1].inferred = true; // W1's first round
    // Only this read says race; the other 79 rows say lock, and the zone must still be titled as
    // locked.
    rows[0].lock = false; // read before the set was seen
    std::string file = d.write("lock.csv", trace(rows));
    Outcome r = plot({file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(">102: 0 -> 40, +40 of 40 expected (0 lost)</text>"), std::string::npos);
    EXPECT_NE(r.out.find("locked, 4 writers"), std::string::npos);
    EXPECT_EQ(count(r.out, "class=\"moins\">"), 1); // the legend's
    // W1's first round moves from the seen bars to the inferred ones: 1 here and 39 below make up
    // the 40 rounds, with one more of each in the legend.
    EXPECT_EQ(count(r.out, "<rect class=\"deduit\""), 1 + 1);
    EXPECT_EQ(count(r.out, "<rect class=\"vu\""), 39 + 1);
    // Under the lock each writer reads what the last store left, so every value from 0 to 39 is
    // read exactly once.
    for (int v = 0; v < 40; v++)
        EXPECT_EQ(labels(r.out, v), 1) << v;
    // The counter climbs one step per store, to 40.
    std::smatch m;
    // The counter's line is told from the other paths by its black stroke of width 2.5. A V in its
    // path data is a vertical step, so counting them counts the stores drawn.
    std::regex counter(R"(<path d="M[^"]*" fill="none" stroke="#000" stroke-width="2.5"/>)");
    ASSERT_TRUE(std::regex_search(r.out, m, counter));
    EXPECT_EQ(count(m.str(), "V"), 40);
}

TEST(Shmplot, CutShortRunsAndCopiesNeverStored)
{
    Dir d;
    std::vector<Row> rows = race(104, 2, 0);
    rows.resize(rows.size() - 2); // the last round's two stores are missing
    std::string file = d.write("short.csv", trace(rows));
    Outcome r = plot({file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(">104: 0 -> 9, +9 of 20 expected (9 lost, 2 not done)</text>"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "<rect class=\"ouvert\""), 2 + 1); // and the legend's
    EXPECT_EQ(count(r.out, ", never stored</title>"), 2);
}

TEST(Shmplot, StartIsWhatTheFirstStoreOverwrote)
{
    // A first round rebuilt after the fact, its read wrong: the store's
    // over is what the counter held, so the line agrees with the counter.
    std::vector<Row> rows = {
        {100, 100, false, 1, false, 1, 0, true},
        {200, 100, false, 1, true, 2, 0, true},
        {1000000, 100, false, 1, false, 2, 0, false},
        {2000000, 100, false, 1, true, 3, 2, false},
    };
    Dir d;
    Outcome r = plot({d.write("start.csv", trace(rows))});
    ASSERT_EQ(r.status, 0) << r.err;
    // One writer is expected to add 10. The first store writes 2 over 0, so its lost figure is 0 -
    // 2 + 1 = -1; two stores are done, 8 are not, and 0 + 2 + 1 gives the end of 3.
    EXPECT_NE(r.out.find(">100: 0 -> 3, +3 of 10 expected (-1 lost, 8 not done)</text>"), std::string::npos)
        << r.out;
    // A trace of reads alone starts from its first read.
    Outcome reads = plot({d.write("reads.csv", trace({rows[0], rows[2]}))});
    ASSERT_EQ(reads.status, 0) << reads.err;
    // The second read saw 2, yet the end stays at 1: with no store in the trace, the title shows
    // no change.
    EXPECT_NE(reads.out.find(">100: 1 -> 1, +0 of 10 expected (0 lost, 10 not done)</text>"), std::string::npos)
        << reads.out;
}

// The x of each "-N" mark, lane by lane from the top.
std::vector<std::vector<double>> marks(const std::string &svg)
{
    std::regex mark(R"(<path d="M([0-9.]+) ([0-9.]+)v[0-9.]+" class="perte"/><text[^>]*class="moins">)");
    std::vector<std::pair<double, double>> at; // y, x
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), mark); m != std::sregex_iterator(); ++m)
        at.emplace_back(std::stod((*m)[2]), std::stod((*m)[1]));
    std::sort(at.begin(), at.end());
    std::vector<std::vector<double>> lanes;
    for (std::size_t i = 0; i < at.size(); i++) {
        if (i == 0 || at[i].first != at[i - 1].first)
            lanes.emplace_back();
        lanes.back().push_back(at[i].second);
    }
    return lanes;
}

TEST(Shmplot, EveryWipeHasAMarkOfItsOwnMagnifiedWhereTooClose)
{
    // W2 wipes one increment in each of three rounds 100 us apart, then
    // one more a second later; W1's late store wipes four.
    std::vector<Row> rows = {{0, 100, false, 1, false, 0, 0, false}};
    for (int i = 0; i < 3; i++) {
        rows.push_back({1000000L + 200L * i, 100, false, 2, false, i, 0, false});
        rows.push_back({1000100L + 200L * i, 100, false, 2, true, i + 1, i + 1, false});
    }
    rows.push_back({2000000L, 100, false, 2, false, 3, 0, false});
    rows.push_back({2000100L, 100, false, 2, true, 4, 4, false});
    rows.push_back({5000000L, 100, false, 1, true, 1, 4, false});
    Dir d;
    Outcome r = plot({d.write("quick.csv", trace(rows))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "class=\"perte\"/>"), 5 + 1); // and the legend's
    EXPECT_EQ(count(r.out, "class=\"moins\">-1</text>"), 4);
    EXPECT_EQ(count(r.out, "class=\"moins\">-4</text>"), 1);
    EXPECT_NE(r.out.find(">100: 1 -> -2, -3 of 20 expected (8 lost, 15 not done)</text>"), std::string::npos)
        << r.out;
    // The three quick rounds are one stretch, 500 us from its first row
    // to its last, drawn a row a step; the legend says so.
    EXPECT_EQ(count(r.out, "<rect class=\"loupe\""), 1 + 1);
    EXPECT_NE(r.out.find(">500 \xc2\xb5s</text>"), std::string::npos);
    EXPECT_NE(r.out.find("too quick to scale"), std::string::npos);
    std::vector<std::vector<double>> lanes = marks(r.out);
    ASSERT_EQ(lanes.size(), 2u + 1); // W1, W2, the legend's
    EXPECT_EQ(lanes[1].size(), 4u);
    for (std::size_t i = 1; i < lanes[1].size(); i++)
        EXPECT_GE(lanes[1][i] - lanes[1][i - 1], 30) << "W2's marks " << i - 1 << " and " << i << " touch";
    // Without a stretch to magnify, the legend leaves its entry out.
    Outcome plain = plot({d.write("plain.csv", trace(lock(102, 2, 0)))});
    EXPECT_EQ(plain.out.find("too quick to scale"), std::string::npos);
}

TEST(Shmplot, StretchesTooCrowdedToMagnifyStayToScale)
{
    // 64 writers whose first nine rounds come within a millisecond: too
    // many rows for a step each; and 4 whose do, for comparison.
    std::vector<Row> rows;
    for (int writers : {64, 4}) {
        std::vector<Row> r = race(100 + writers, writers, 0);
        for (Row &row : r)
            if (row.micro < 9000000)
                row.micro /= 10000;
        rows.insert(rows.end(), r.begin(), r.end());
    }
    Dir d;
    Outcome r = plot({d.write("crowded.csv", trace(rows))});
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex zone("<g class=\"zone\">\n<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"");
    std::regex bar("<rect class=\"(vu|deduit|ouvert)\" x=\"(-?[0-9.]+)\" y=\"[0-9.]+\" width=\"(-?[0-9.]+)\"");
    std::vector<std::string> panels;
    for (std::size_t at = r.out.find("<g class=\"zone\">"); at != std::string::npos;
         at = r.out.find("<g class=\"zone\">", at + 1))
        panels.push_back(r.out.substr(at, r.out.find("\n</g>\n", at) - at));
    ASSERT_EQ(panels.size(), 2u);
    for (const std::string &p : panels) {
        std::smatch box;
        ASSERT_TRUE(std::regex_search(p, box, zone));
        double left = std::stod(box[1]);
        double right = left + std::stod(box[2]);
        for (auto m = std::sregex_iterator(p.begin(), p.end(), bar); m != std::sregex_iterator(); ++m) {
            EXPECT_GE(std::stod((*m)[2]), left);
            EXPECT_GT(std::stod((*m)[3]), 0);
            EXPECT_LE(std::stod((*m)[2]) + std::stod((*m)[3]), right);
        }
    }
    EXPECT_EQ(count(panels[0], "<rect class=\"loupe\""), 1) << "4 writers";
    EXPECT_EQ(count(panels[1], "<rect class=\"loupe\""), 0) << "64 writers";
}

TEST(Shmplot, SeveralTracesAndZonesEachGetAPanel)
{
    Dir d;
    // The locked zone's rows come first, yet the panels go by key.
    std::vector<Row> one = lock(102, 4, 0);
    std::vector<Row> raced = race(100, 4, 30000);
    one.insert(one.end(), raced.begin(), raced.end());
    std::string a = d.write("a.csv", trace(one));
    // A name that must be escaped, with bytes that are no UTF-8 (a byte
    // no character starts with, a lead past U+10FFFF, a surrogate, an
    // overlong form) beside a letter that is.
    std::string b = d.write("b & <c> \xff \xf8\x80\x80 \xed\xa0\x80 \xe0\x80\x80 \xc3\xa9.csv", trace(race(100, 3, 0)));
    Outcome r = plot({a, "--", b});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_plain_svg(r.out);
    EXPECT_EQ(count(r.out, "<g class=\"zone\">"), 3);
    std::size_t first = r.out.find(">100: 0 -> 10, +10 of 40 expected (30 lost)</text>");
    std::size_t second = r.out.find(">102: 0 -> 40, +40 of 40 expected (0 lost)</text>");
    std::size_t third = r.out.find(">100: 0 -> 10, +10 of 30 expected (20 lost)</text>");
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
    EXPECT_NE(r.out.find("b &amp; &lt;c&gt; ? ??? ??? ??? \xc3\xa9.csv</text>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xff"), std::string::npos);
    // The same traces give the same bytes.
    EXPECT_EQ(plot({a, "--", b}).out, r.out);
}

TEST(Shmplot, RefusesBadTracesNamingFileAndLine)
{
    std::string row = "0.100000,100,race,1,1001,read,0,,,seen\n";
    struct {
        const char *name;
        std::string content;
        std::string message; // after "FILE:"
    } cases[] = {
        {"empty", "", "1: empty trace"},
        {"header only", HEADER, "2: empty trace"},
        {"no header", row, "1: not a trace"},
        {"bad row", std::string(HEADER) + row + "0.200000,100,race,1,1001,store,1,0,5,seen\n", "3: malformed row"},
        {"nul byte", std::string(HEADER) + row + std::string("0.2\0", 4) + row, "3: malformed row"},
        {"long row", std::string(HEADER) + std::string(400, '1') + "\n", "2: malformed row"},
        {"pid changes", std::string(HEADER) + row + "0.200000,100,race,1,1009,read,0,,,seen\n", "3: writer 1 of key 100 is pid 1001"},
        {"too many writers", std::string(HEADER) + "0.200000,100,race,65,1002,read,0,,,seen\n", "2: writer 65: a zone is drawn with at most 64"},
    };
    Dir d;
    std::string good = d.write("good.csv", trace(race(100, 2, 0)));
    std::string out = d.path + "/out.svg";
    std::string kept = d.write("kept.svg", "old picture");
    for (const auto &c : cases) {
        std::string file = d.write(std::string(c.name) + ".csv", c.content);
        for (const std::string &target : {out, kept, d.path + "/out.html"}) {
            Outcome r = plot({"-o", target, good, file});
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err.rfind("shmplot: " + file + ":" + c.message, 0), 0u) << c.name << ": " << r.err;
            EXPECT_FALSE(fs::exists(out)) << c.name;
            EXPECT_FALSE(fs::exists(d.path + "/out.html")) << c.name;
            EXPECT_EQ(read_file(kept), "old picture") << c.name;
        }
    }
    Outcome missing = plot({d.path + "/none.csv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read " + d.path + "/none.csv: No such file"), std::string::npos);
    EXPECT_EQ(missing.out, "");
}

TEST(Shmplot, LimitsAreSaid)
{
    Dir d;
    std::string rows = HEADER;
    for (int z = 0; z < 65; z++)
        rows += std::to_string(z) + ".000000," + std::to_string(200 + 2 * z) + ",race,1,1001,read,0,,,seen\n";
    Outcome r = plot({d.write("zones.csv", rows)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zones.csv:66: more than 64 zones"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Shmplot, UsageAndWriteFailures)
{
    Dir d;
    std::string good = d.write("good.csv", trace(race(100, 2, 0)));
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"-o"}, {"-o", "x.svg"}, {"-x", good}, {"-o", "a", "-o", "b", good}}) {
        Outcome r = plot(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("usage: shmplot [-o FILE] [--html] TRACE..."), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Outcome v = plot({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "shmplot (ipcdemo) 1.1\n");
    EXPECT_EQ(plot({"--help"}).out.rfind("usage: shmplot [-o FILE] [--html] TRACE...\n", 0), 0u);

    // Standard output that cannot take it, a device, a directory that
    // does not exist.
    Outcome full = run(prog("shmplot"), {good}, {.stdout_path = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write the picture to standard output"), std::string::npos);
    Outcome device = plot({"-o", "/dev/full", good});
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find("cannot write /dev/full: No space left on device"), std::string::npos);
    std::string nowhere = d.path + "/no such dir/p.svg";
    Outcome dir = plot({"-o", nowhere, good});
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.err.find("cannot write " + nowhere), std::string::npos) << dir.err;

    // -o replaces a file whole and leaves nothing else beside it; an option
    // may follow the traces.
    std::string target = d.write("p.svg", "old");
    chmod(target.c_str(), 0640);
    ASSERT_EQ(plot({good, "-o", target}).status, 0);
    EXPECT_EQ(read_file(target), plot({good}).out);
    struct stat st = {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(d.path))
        entries++;
    EXPECT_EQ(entries, 2) << "a file left beside the picture";
}

// A -o FILE that is a link: the picture replaces the link, never its
// target, nor lands beside the target.
TEST(Shmplot, AnOwnLinkIsReplacedNeverWrittenThrough)
{
    Dir d;
    std::string good = d.write("good.csv", trace(race(100, 2, 0)));
    std::string svg = plot({good}).out;
    std::string elsewhere = d.path + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    std::string target = elsewhere + "/kept.txt";
    std::ofstream(target) << "kept";
    for (const std::string &to : {target, d.path + "/nothing there"}) {
        std::string link = d.path + "/pic.svg";
        unlink(link.c_str());
        ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
        Outcome r = plot({"-o", link, good});
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st = {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << to;
        EXPECT_EQ(read_file(link), svg);
        EXPECT_EQ(read_file(target), "kept");
        EXPECT_FALSE(fs::exists(d.path + "/nothing there"));
        int beside = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(elsewhere))
            beside++;
        EXPECT_EQ(beside, 1) << "a file left beside the target";
    }
    // A device named through a link is still written in place.
    Outcome out = plot({"-o", "/dev/stdout", good});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, svg);
}

TEST(Shmplot, AnotherUsersLinkInASharedDirectoryIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant a link and a file of other users";
    Dir d;
    std::string good = d.write("good.csv", trace(race(100, 2, 0)));
    std::string shared = d.path + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::string victim = d.write("victim.txt", "the victim's");
    ASSERT_EQ(chown(victim.c_str(), 54321, 54321), 0);
    // A link to a device is not followed either: written in place, the
    // picture would land on whatever device the link names (a disk).
    for (const std::string &to : {victim, std::string("/dev/null")}) {
        for (const char *name : {"pic.svg", "pic.html"}) {
            std::string link = shared + "/" + name;
            ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
            ASSERT_EQ(lchown(link.c_str(), 54322, 54322), 0);
            Outcome r = plot({"-o", link, good});
            EXPECT_EQ(r.status, 1) << to;
            EXPECT_EQ(r.err, "shmplot: cannot write " + link + ": a link of another user's, not followed\n");
            struct stat st = {};
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(st.st_uid, 54322u);
            EXPECT_EQ(listing(shared), std::string(name) + " ") << to;
            ASSERT_EQ(unlink(link.c_str()), 0);
        }
    }
    struct stat st = {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 54321u);
    EXPECT_EQ(read_file(victim), "the victim's");
}

// The page: the picture and every row, and nothing it would fetch.
TEST(Shmplot, APageHoldsThePictureAndEveryRowAndNothingToFetch)
{
    // A demonstration's 20 unlocked and 20 locked runs.
    std::vector<Row> rows;
    for (int z = 0; z < 20; z++) {
        std::vector<Row> r = race(100 + z, 4, z * 1000000L, z % 3 == 0);
        std::vector<Row> l = lock(200 + 3 * z, 4, 0);
        rows.insert(rows.end(), r.begin(), r.end());
        rows.insert(rows.end(), l.begin(), l.end());
    }
    Dir d;
    std::string file = d.write("n20.csv", trace(rows));
    std::string html = d.path + "/n20.html";
    Outcome r = plot({"-o", html, file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = read_file(html);
    EXPECT_EQ(plot({"--html", file}).out, page) << "not the same bytes";
    EXPECT_LT(page.size(), 500u * 1000) << page.size() << " bytes";
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_NE(page.find("content=\"default-src 'none'; "), std::string::npos);
    for (const char *never : {"src=", "href", "<link", "@import", "eval(", "Function(", "<image", "<iframe"})
        EXPECT_EQ(page.find(never), std::string::npos) << never;
    std::regex url(R"(url\(([^)]*)\))");
    for (auto m = std::sregex_iterator(page.begin(), page.end(), url); m != std::sregex_iterator(); ++m)
        EXPECT_EQ((*m)[1].str(), "#hachures");
    std::regex http("https?://[^\"]*");
    for (auto m = std::sregex_iterator(page.begin(), page.end(), http); m != std::sregex_iterator(); ++m)
        EXPECT_EQ(m->str(), "http://www.w3.org/2000/svg");
    // The picture scales: a viewBox and no size of its own.
    std::smatch svg;
    ASSERT_TRUE(std::regex_search(page, svg, std::regex("<svg [^>]*>")));
    EXPECT_NE(svg.str().find("viewBox=\"0 0 "), std::string::npos);
    EXPECT_EQ(svg.str().find("width="), std::string::npos) << svg.str();
    EXPECT_EQ(count(page, "<g class=\"zone\">"), 40);
    // Every row once, as numbers: 40 zones of 80.
    std::regex row(R"(\n-?[0-9]+,[0-9]+,[01],-?[0-9]+,-?[0-9]+,-?[0-9]+,[012])");
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), row), std::sregex_iterator()), 3200);
    EXPECT_EQ(page.find("<title>"), page.find("<title>40 zones replayed by shmplot</title>"));
    EXPECT_EQ(count(page, "<option value="), 40);
}

TEST(Shmplot, ARealRendererDrawsIt)
{
    std::string rsvg = on_path("rsvg-convert");
    if (rsvg.empty())
        GTEST_SKIP() << "rsvg-convert (Debian package librsvg2-bin) is not installed";
    Dir d;
    std::vector<Row> rows;
    for (int z = 0; z < 3; z++) {
        // Races start 11 s apart and last under 10 s, the last ending before 32 s; the locks start
        // at 40 s, 21 s apart, and last about 20 s. The six zones so follow one another without
        // overlap, and the first race also brings inferred bars.
        std::vector<Row> r = race(100 + 2 * z, 4, z * 11000000L, z == 0);
        std::vector<Row> l = lock(106 + 2 * z, 4, 40000000L + z * 21000000L);
        rows.insert(rows.end(), r.begin(), r.end());
        rows.insert(rows.end(), l.begin(), l.end());
    }
    std::string svg = d.path + "/six zones.svg";
    ASSERT_EQ(plot({"-o", svg, d.write("six.csv", trace(rows))}).status, 0);
    // An empty white page put through the same renderer, as the yardstick for the size check at
    // the end.
    std::string blank = d.write("blank.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" "
                                             "height=\"900\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/></svg>");
    for (const std::string &s : {svg, blank}) {
        Outcome r = run(rsvg, {"-o", s + ".png", s}, {.deadline = 60s});
        ASSERT_EQ(r.status, 0) << r.err;
        // A warning from the renderer fails the test too, even when it exits with 0.
        EXPECT_EQ(r.err, "");
    }
    std::string png = read_file(svg + ".png");
    std::pair<unsigned, unsigned> size = png_size(png);
    EXPECT_GE(size.first, 1600u);
    // Cross-multiplied so that no division rounds: 1600 by 900 gives 14400 on both sides.
    EXPECT_EQ(size.first * 9, size.second * 16) << "not 16:9";
    // Drawn, not blank: far more to compress than a white page.
    EXPECT_GT(png.size(), 10 * read_file(blank + ".png").size());
}

} // namespace
