#include "harness.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

std::string demo()
{
    return std::string(SOURCE_DIR) + "/demo";
}

class Demo : public IpcTest {
protected:
    void SetUp() override
    {
        if (!private_ipc())
            GTEST_SKIP() << "counts every object in the namespace";
        setenv("DEMO_BIN", PROG_DIR, 1);
    }
};

// Fresh keys each run and nothing left behind are what let it run again.
TEST_F(Demo, RunsBothRoadsAndLeavesNothingBehind)
{
    Outcome r = run(demo(), {}, {.deadline = 90s});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("$ " PROG_DIR "/shminit "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("$ " PROG_DIR "/shmpeek "), std::string::npos);
    EXPECT_NE(r.out.find(" Valeur dans la zone partagee : 40 "), std::string::npos);
    EXPECT_NE(r.out.find(", locked 40 of 40."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("writers running: 8"), std::string::npos) << "progress lines";
    EXPECT_NE(r.out.find("splitpane"), std::string::npos) << "the closing hint";
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no carriage return off a terminal";
    EXPECT_EQ(ipc_objects(), 0);
    EXPECT_TRUE(reap_children(2s)) << "writers left running";
}

TEST_F(Demo, AnInterruptStopsTheWritersAndRemovesTheObjects)
{
    std::string out = testing::TempDir() + "demo.out." + std::to_string(getpid());
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execl(demo().c_str(), demo().c_str(), nullptr);
        _exit(127);
    }
    auto text = [&] { return read_file(out); };
    ASSERT_TRUE(eventually([&] { return text().find("writers running") != std::string::npos; }, 20s));
    EXPECT_EQ(ipc_objects(), 3) << "two zones and a semaphore set while it runs";
    kill(pid, SIGINT);
    int ws = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(pid, &ws, WNOHANG) == pid; }, 10s));
    EXPECT_EQ(WEXITSTATUS(ws), 130);
    // The writers it started were adopted here; they must end, not linger.
    EXPECT_TRUE(reap_children(5s));
    EXPECT_EQ(ipc_objects(), 0);
    EXPECT_NE(text().find("interrupted"), std::string::npos);
    std::remove(out.c_str());
}

} // namespace
