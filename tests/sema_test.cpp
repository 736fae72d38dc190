#include "harness.h"
#include "sema.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

using SemaTest = IpcTest;

int value_of(int semid)
{
    return semctl(semid, 0, GETVAL);
}

// A child that calls P on semid and ends with P's result as its status.
pid_t fork_waiter(int semid)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(P(semid) == 0 ? 0 : 2);
    return pid;
}

bool has_ended(pid_t pid, int *status)
{
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) != pid)
        return false;
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return true;
}

TEST_F(SemaTest, CreatedSetHasOneSemaphoreWithModeAndValue)
{
    int semid = creat_sem(key(), 5);
    ASSERT_GE(semid, 0) << std::strerror(errno);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_nsems, 1u);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(value_of(semid), 5);
    EXPECT_EQ(open_sem(key()), semid);
}

TEST_F(SemaTest, CreatingOnATakenKeyFailsWithEexistAndKeepsTheValue)
{
    int semid = creat_sem(key(), 3);
    ASSERT_GE(semid, 0);
    errno = 0;
    EXPECT_EQ(creat_sem(key(), 1), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(value_of(semid), 3);
}

// Both ways to reach a closed lock: a set made at 0, and a set at 1 that
// this process has taken. A second process must block until V.
class PBlocks : public IpcTest, public ::testing::WithParamInterface<int> {};

TEST_P(PBlocks, SecondProcessWaitsUntilV)
{
    int initial = GetParam();
    int semid = creat_sem(key(), initial);
    ASSERT_GE(semid, 0);
    if (initial == 1) {
        ASSERT_EQ(P(semid), 0) << "the first P on a free lock returns at once";
    }
    EXPECT_EQ(value_of(semid), 0);

    pid_t waiter = fork_waiter(semid);
    ASSERT_GT(waiter, 0);
    // Counted by the kernel as waiting on the set: asleep in its P, not
    // anywhere else.
    ASSERT_TRUE(eventually([&] { return semctl(semid, 0, GETNCNT) == 1; }, 5s));
    // Still waiting after a grace period: the wait really blocks.
    int status = -1;
    EXPECT_FALSE(eventually([&] { return has_ended(waiter, &status); }, 300ms));

    ASSERT_EQ(V(semid), 0);
    ASSERT_TRUE(eventually([&] { return has_ended(waiter, &status); }, 5s));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value_of(semid), 0);
}

INSTANTIATE_TEST_SUITE_P(InitialValue, PBlocks, ::testing::Values(0, 1));

TEST_F(SemaTest, PFailsAtOnceWhenTheSetIsRemovedAndDoesNotRetry)
{
    int semid = creat_sem(key(), 0);
    ASSERT_GE(semid, 0);
    pid_t waiter = fork_waiter(semid);
    ASSERT_TRUE(eventually([&] { return semctl(semid, 0, GETNCNT) == 1; }, 5s));
    ASSERT_EQ(del_sem(key()), 0);
    int status = -1;
    ASSERT_TRUE(eventually([&] { return has_ended(waiter, &status); }, 5s));
    EXPECT_EQ(status, 2);
}

TEST_F(SemaTest, LookupAndRemovalOfAMissingSetFail)
{
    errno = 0;
    EXPECT_EQ(open_sem(key()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(del_sem(key()), -1);
    EXPECT_EQ(errno, ENOENT);

    ASSERT_GE(creat_sem(key(), 1), 0);
    EXPECT_EQ(del_sem(key()), 0);
    EXPECT_EQ(open_sem(key()), -1);
    EXPECT_EQ(del_sem(key()), -1);
}

TEST_F(SemaTest, ChuidOnANonSetFails)
{
    int semid = creat_sem(key(), 1);
    ASSERT_GE(semid, 0);
    ASSERT_EQ(del_sem(key()), 0);
    errno = 0;
    EXPECT_EQ(chuid_sem(semid, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(chuid_sem(-1, 0), -1);
}

// True when uid has a mapping in this process's user namespace; a
// private one often maps its owner alone.
bool uid_mapped(unsigned uid)
{
    std::istringstream map(read_file("/proc/self/uid_map"));
    for (unsigned inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;) {
        if (uid >= inside && uid - inside < count)
            return true;
    }
    return false;
}

TEST_F(SemaTest, ChuidChangesTheOwnerOnly)
{
    // The creator may hand a set to any user, but only to one that its
    // user namespace can name.
    if (!uid_mapped(4242))
        GTEST_SKIP() << "uid 4242 has no mapping in this user namespace";
    int semid = creat_sem(key(), 1);
    ASSERT_GE(semid, 0);
    struct semid_ds before = {};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &before), 0);
    ASSERT_NE(before.sem_perm.uid, 4242u);

    ASSERT_EQ(chuid_sem(semid, 4242), 0);
    struct semid_ds after = {};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &after), 0);
    EXPECT_EQ(after.sem_perm.uid, 4242u);
    EXPECT_EQ(after.sem_perm.gid, before.sem_perm.gid);
    EXPECT_EQ(after.sem_perm.cuid, before.sem_perm.cuid);
    EXPECT_EQ(after.sem_perm.mode, before.sem_perm.mode);
    EXPECT_EQ(value_of(semid), 1);
}

// Runs fn in a child with stdout and stderr captured; fn must not return.
Outcome in_child(void (*fn)())
{
    int out[2];
    int err[2];
    Outcome r;
    if (pipe(out) != 0 || pipe(err) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        fn();
        _exit(99);
    }
    close(out[1]);
    close(err[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    close(out[0]);
    close(err[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

TEST(Erreur, PrintsTheSystemTextWhenErrnoIsSet)
{
    Outcome r = in_child([] {
        errno = EEXIST;
        erreur("erreur creation semaphore");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "erreur creation semaphore: File exists\n");
    EXPECT_EQ(r.out, "");
}

TEST(Erreur, PrintsTheBareMessageWhenErrnoIsZero)
{
    Outcome r = in_child([] {
        errno = 0;
        erreur("erreur creation semaphore");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "erreur creation semaphore\n");
}

TEST(Erreur, ParentFormFlushesStdoutAndChildFormDoesNot)
{
    // A forked child holds a copy of its parent's unwritten output;
    // erreur_fils must drop it, erreur (in the parent) must write it.
    Outcome parent = in_child([] {
        std::fputs("en attente", stdout);
        errno = 0;
        erreur("fin");
    });
    EXPECT_EQ(parent.out, "en attente");
    Outcome child = in_child([] {
        std::fputs("en attente", stdout);
        errno = EIDRM;
        erreur_fils("erreur attente semaphore");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "erreur attente semaphore: Identifier removed\n");
}

} // namespace
