// shmwatch's timeline off a terminal on its own: the lines it holds and
// lets go, without a writer or a zone.
#include "harness.h"
#include "veille.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>

using namespace harness;

namespace {

// The timeline off a terminal: what publier holds and liberer lets go, its
// lines on standard output, sent to a file of the test's own meanwhile.
struct TimelineCase {
    const char *name;
    long long running;    // how long the watch has run when they are told, ns
    const char *at_once;  // written as they are told, a burst open
    const char *at_end;   // once all that is held is let go
};

void PrintTo(const TimelineCase &c, std::ostream *os)
{
    *os << c.name;
}

class Timeline : public testing::TestWithParam<TimelineCase> {};

// A line told at 3000 us, then one at 1000 us, while a burst is open:
// held, they go out in time order; told past the hold, each goes out at
// once, and the later-told one keeps the seconds from going back.
TEST_P(Timeline, LinesGoOutInTimeOrderAndNeverBackInTime)
{
    const TimelineCase &c = GetParam();
    auto w = std::make_unique<veille>();
    w->ecran = false;
    w->nb = 1;
    w->zones[0].nb_tampon = 1; // a burst open: lines wait up to RETENUE
    w->debut = horloge() - c.running;
    TempDir dir;
    std::string path = dir.path + "/timeline";
    write_text(path, "");
    ASSERT_EQ(std::fflush(stdout), 0);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0) << std::strerror(errno);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO) << std::strerror(errno);
    close(fd);
    publier(w.get(), 3000, "A", false);
    publier(w.get(), 1000, "B", false);
    std::fflush(stdout);
    std::string told = read_file(path);
    liberer(w.get(), true);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(told, c.at_once);
    EXPECT_EQ(read_file(path), c.at_end);
    EXPECT_EQ(w->nb_retenues, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shmwatch, Timeline,
    testing::Values(TimelineCase{"held_then_in_time_order", 0, "", "0.001000 B\n0.003000 A\n"},
                    TimelineCase{"told_past_the_hold", RETENUE + 10 * SECONDE,
                                 "0.003000 A\n0.003000 B (at 0.001000)\n",
                                 "0.003000 A\n0.003000 B (at 0.001000)\n"}));

} // namespace
