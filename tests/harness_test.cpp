// The harness checks that other tests lean on: if one of them could not
// fail, the tests built on it could not either.
#include "harness.h"
#include "sema.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

using HarnessTest = IpcTest;

bool copy_file(const std::string &from, const std::string &to, mode_t mode)
{
    std::string bytes = read_file(from);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0)
        return false;
    bool ok = !bytes.empty()
        && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

// Where a clone sits in a mode-0700 directory, the other user still runs
// the program: as that user, and from a directory it may reach.
TEST(Harness, RunsAsAnotherUserAProgramOutOfThatUsersReach)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    std::string dir = testing::TempDir() + "harness.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string copy = dir + "/id";
    bool copied = copy_file("/usr/bin/id", copy, 0755);
    Outcome r;
    if (copied)
        r = run(copy, {"-u"}, {.uid = 65534});
    std::remove(copy.c_str());
    rmdir(dir.c_str());
    ASSERT_TRUE(copied);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "65534\n");
}

// A child that makes or uses objects, then ends; its pid is returned
// once it has ended, as a program's is after run().
template <typename F> pid_t in_child(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return pid;
}

TEST_F(HarnessTest, WhatARunTouchedIsFoundAndNothingElse)
{
    int k = key();
    std::vector<std::string> rows = ipc_rows();
    pid_t idle = in_child([] {});
    EXPECT_EQ(ipc_touched_by(idle, rows), 0);

    pid_t maker = in_child([k] {
        creat_sem(k, 1);
        int shmid = shmget(sem_key(k), 256, IPC_CREAT | 0600);
        shmat(shmid, nullptr, 0);
    });
    EXPECT_EQ(ipc_touched_by(maker, rows), 2) << "a set given a value, a segment made";
    std::vector<int> made = segments_created_by(maker, sem_key(k), rows);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(segments_created_by(maker, k, rows).empty()) << "another key";

    // What was there before is not the run's, whatever pid made it.
    rows = ipc_rows();
    EXPECT_EQ(ipc_touched_by(maker, rows), 0);
    EXPECT_TRUE(segments_created_by(maker, sem_key(k), rows).empty());
    pid_t user = in_child([k] { V(semget(k, 0, 0)); });
    EXPECT_EQ(ipc_touched_by(user, rows), 1) << "an operation on a set";
}

} // namespace
