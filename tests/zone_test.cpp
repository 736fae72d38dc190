/*
 * Runs shminit, shmpeek, bumprace and bumplock as separate processes and checks their exit status,
 * their exact output and the System V objects they leave behind. A typical case makes a zone under
 * the fixture's key, runs a program on that key and reads the counter back through an attachment
 * of the test's own. The two writer programs return while their children still run, so the final
 * counter is judged only after reap_children. Checks that need a fixed key or an exact count of
 * IPC objects depend on private_ipc and are skipped without it.
 */
#include "harness.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

using namespace harness;

namespace {

using ZoneTest = IpcTest;

std::string str(int v)
{
    return std::to_string(v);
}

Outcome zone_prog(const char *name, int key, const Options &opt = {})
{
    return run(prog(name), {str(key)}, opt);
}

// The counter as the test sees it through an attachment of its own.
std::int32_t *attach(int key)
{
    // Without IPC_CREAT a nonzero key is only looked up, so a missing zone gives nullptr here
    // instead of being made by the check itself.
    int shmid = shmget(key, 0, 0);
    if (shmid < 0)
        return nullptr;
    void *p = shmat(shmid, nullptr, 0);
    // shmat reports failure as the address -1, not as null; it is turned into nullptr so that
    // callers have one value to test. Whoever gets a pointer must shmdt it.
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<std::int32_t *>(p);
}

// Reads the counter once and detaches. A missing zone records a failure but does not end the test,
// and INT32_MIN is also a legal counter value, so the recorded failure is what tells the two
// apart.
std::int32_t counter(int key)
{
    std::int32_t *c = attach(key);
    EXPECT_NE(c, nullptr) << "no zone under " << key;
    if (c == nullptr)
        return INT32_MIN;
    // Tests also read the counter while writers are still running, hence the atomic load.
    std::int32_t v = __atomic_load_n(c, __ATOMIC_SEQ_CST);
    shmdt(c);
    return v;
}

// The store is a plain one, so call this only while no writer runs on the zone. A failed ASSERT
// here leaves this helper, not the calling test, which goes on with the failure recorded.
void set_counter(int key, std::int32_t value)
{
    std::int32_t *c = attach(key);
    ASSERT_NE(c, nullptr) << "no zone under " << key;
    *c = value;
    shmdt(c);
}

// The zone is made by shminit itself, so the key must still be free. If shminit fails, the counter
// is left alone.
void make_zone(int key, std::int32_t value)
{
    Outcome r = zone_prog("shminit", key);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    set_counter(key, value);
}

// The spacing differs from lock_line's: three blanks and an equals sign before the bracket here,
// two blanks and no sign there. The output is compared byte for byte, so the two cannot share a
// format.
std::string race_line(pid_t pid, int value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "\n Arret processus pid = %d   compteur = ( %d )\n\n", pid, value);
    return buf;
}

std::string lock_line(pid_t pid, int value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "\n Arret processus pid = %d  compteur ( %d ) \n\n", pid, value);
    return buf;
}

std::string peek_line(int value)
{
    return "\n Valeur dans la zone partagee : " + str(value) + " \n\n";
}

// The pid keeps test processes that run side by side apart; within one process the same name gives
// the same path again.
std::string temp_path(const char *what)
{
    return testing::TempDir() + what + "." + str(getpid());
}

constexpr const char *ALL[] = {"shminit", "shmpeek", "bumprace", "bumplock"};
// shminit is left out because it makes the zone, while these three need one that exists.
constexpr const char *ATTACHERS[] = {"shmpeek", "bumprace", "bumplock"};
// Under bumplock the pauses are spent one after another: forty updates with up to a second each
// come to about 40 s, so a much shorter limit would fail correct runs.
constexpr ms WRITERS_DONE = 90s;

// --- start-up shared by all four ---------------------------------------

class EveryProgram : public IpcTest, public testing::WithParamInterface<const char *> {};

TEST_P(EveryProgram, NoArgumentIsSilentStatusOneAndTouchesNothing)
{
    // Other processes can change this count outside a private namespace, so it is compared below
    // only inside one.
    int before = ipc_objects();
    std::vector<std::string> rows = ipc_rows();
    Outcome r = run(prog(GetParam()), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(children().empty()) << "a writer was forked";
    EXPECT_EQ(ipc_touched_by(r.pid, rows), 0);
    // A set created and never given a value shows only in the count.
    if (private_ipc()) {
        EXPECT_EQ(ipc_objects(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Zone, EveryProgram, testing::ValuesIn(ALL));

class Attacher : public IpcTest, public testing::WithParamInterface<const char *> {};

TEST_P(Attacher, MissingZoneIsAnErrorAndStartsNothing)
{
    std::vector<std::string> rows = ipc_rows();
    Outcome r = zone_prog(GetParam(), key());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "erreur ouverture zone partagee: No such file or directory\n");
    EXPECT_TRUE(children().empty());
    EXPECT_FALSE(ipc_in_use(key())) << "a zone was created";
    // Checks the order inside bumplock: the zone has to be found before the semaphore set is made,
    // or a failed start would leave a set behind.
    EXPECT_FALSE(ipc_in_use(sem_key(key()))) << "a semaphore set was created";
    EXPECT_EQ(ipc_touched_by(r.pid, rows), 0);
}

TEST_P(Attacher, ZoneThatCannotBeAttachedIsAnErrorAndStartsNothing)
{
    // Root may attach anything, so the program then runs as a user whom
    // the zone shuts out; any other user is shut out of a zone of mode 0,
    // even its own.
    bool root = geteuid() == 0;
    int shmid = shmget(key(), 256, IPC_CREAT | IPC_EXCL | (root ? 0600 : 0));
    ASSERT_GE(shmid, 0);
    Outcome r = zone_prog(GetParam(), key(), {.uid = root ? 65534 : -1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "erreur attachement zone partagee: Permission denied\n");
    EXPECT_TRUE(children().empty());
    EXPECT_LT(semget(sem_key(key()), 0, 0), 0) << "a semaphore set was created";
}

INSTANTIATE_TEST_SUITE_P(Zone, Attacher, testing::ValuesIn(ATTACHERS));

// arg holds %d where the test's own key goes; the key read is then sign
// times it. The limits need fixed keys, which only a private namespace
// keeps from belonging to somebody else.
struct KeyCase {
    const char *arg;
    int sign;
    int fixed; // the key read from an arg without %d
};

// GoogleTest finds this by the argument's type, so it must stay in KeyCase's namespace; without it
// a failing case is named by its raw bytes.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << '"' << c.arg << '"';
}

class KeyConversion : public IpcTest, public testing::WithParamInterface<KeyCase> {};

// With 4242 as the test's key, "-%d" becomes "-4242" and the zone must turn up under -4242, while
// "0%d" becomes "04242" and must still mean 4242, not an octal number.
TEST_P(KeyConversion, ArgumentIsReadAsADecimalKey)
{
    auto [format, sign, fixed] = GetParam();
    std::string arg = format;
    auto at = arg.find("%d");
    bool own = at != std::string::npos;
    if (!own && !private_ipc())
        GTEST_SKIP() << "a fixed key needs a private IPC namespace: outside one it may be in use";
    if (own)
        arg.replace(at, 2, str(key()));
    int expected = own ? sign * key() : fixed;
    ASSERT_FALSE(ipc_in_use(expected)) << "key " << expected << " is taken";
    Outcome made = run(prog("shminit"), {arg});
    ASSERT_EQ(made.status, 0) << made.out;
    adopt_key(expected);
    set_counter(expected, 1234);
    // The zone is found through the same argument text that made it, and the two extra arguments
    // must change nothing.
    EXPECT_EQ(run(prog("shmpeek"), {arg, "ignored", "too"}).out, peek_line(1234));
}

INSTANTIATE_TEST_SUITE_P(Zone, KeyConversion,
                         testing::Values(KeyCase{"0%d", 1, 0}, KeyCase{"%dabc", 1, 0},
                                         KeyCase{"-%d", -1, 0}, KeyCase{"  +%d", 1, 0},
                                         KeyCase{"2147483647", 0, INT_MAX},
                                         KeyCase{"-2147483648", 0, INT_MIN}));

// "abc" is read as 0, which is IPC_PRIVATE: shmget then makes a new segment on each call, and no
// later lookup by key can reach it.
TEST_F(ZoneTest, NonNumericKeyIsThePrivateKey)
{
    std::vector<int> made;
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> rows = ipc_rows();
        Outcome r = run(prog("shminit"), {"abc"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, " - Succes !! -\n");
        // Key 0 names no single segment, so the new one is picked out by the process that created
        // it and the rows listed before the run.
        std::vector<int> ids = segments_created_by(r.pid, IPC_PRIVATE, rows);
        for (int id : ids)
            adopt_segment(id);
        EXPECT_EQ(ids.size(), 1u) << "a new private segment every run";
        made.insert(made.end(), ids.begin(), ids.end());
    }
    // The size check in the loop does not stop the test, so the indexes need this guard.
    if (made.size() == 2) {
        EXPECT_NE(made[0], made[1]);
    }
    EXPECT_EQ(run(prog("shmpeek"), {"abc"}).status, 1) << "nobody finds a private segment";
}

// --- shminit ------------------------------------------------------------

TEST_F(ZoneTest, ShminitCreatesAClearedZoneOf256BytesOpenToAll)
{
    Outcome r = zone_prog("shminit", key());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " - Succes !! -\n");
    EXPECT_EQ(r.err, "");

    int shmid = shmget(key(), 0, 0);
    ASSERT_GE(shmid, 0);
    struct shmid_ds ds = {};
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 256u);
    // On Linux the mode field also carries status flags such as SHM_DEST; the mask leaves just the
    // permission bits.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0777u);
    auto *bytes = static_cast<unsigned char *>(shmat(shmid, nullptr, SHM_RDONLY));
    ASSERT_NE(bytes, reinterpret_cast<unsigned char *>(-1));
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    shmdt(bytes);
    EXPECT_EQ(zone_prog("shmpeek", key()).out, peek_line(0));
}

// The counter is set to 40, not 0, so that a second shminit clearing the zone would show.
TEST_F(ZoneTest, ShminitOnATakenKeyFailsWithStatusOneAndKeepsTheCounter)
{
    make_zone(key(), 40);
    Outcome r = zone_prog("shminit", key());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Erreur  :-1 \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(counter(key()), 40);
}

// --- shmpeek ------------------------------------------------------------

TEST_F(ZoneTest, ShmpeekPrintsTheCounterWithItsSign)
{
    make_zone(key(), 0);
    for (int v : {0, 17, -5, INT_MAX, INT_MIN}) {
        set_counter(key(), v);
        Outcome r = zone_prog("shmpeek", key());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, peek_line(v));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ZoneTest, ZonesUnderDifferentKeysAreIndependent)
{
    make_zone(key(0), 5);
    make_zone(key(1), 7);
    EXPECT_EQ(zone_prog("shmpeek", key(0)).out, peek_line(5));
    EXPECT_EQ(zone_prog("shmpeek", key(1)).out, peek_line(7));

    Outcome r = zone_prog("bumprace", key(0));
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(reap_children(WRITERS_DONE));
    // Updates may be lost in bumprace, so only a rise above 5 is certain, not 45.
    EXPECT_GT(counter(key(0)), 5);
    EXPECT_EQ(counter(key(1)), 7);
}

// --- output that cannot be written ----------------------------------------

class FullOutput : public IpcTest, public testing::WithParamInterface<const char *> {};

// /dev/full can be opened but fails writes with ENOSPC, so the program starts normally and meets
// the error only when its output is written out.
TEST_P(FullOutput, IsAnErrorAfterTheWorkIsDone)
{
    std::string name = GetParam();
    // shminit needs the key free, whereas the other three need the zone in place.
    if (name != "shminit")
        make_zone(key(), 0);
    Outcome r = zone_prog(name.c_str(), key(), {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "erreur ecriture sortie standard: No space left on device\n");
    EXPECT_GE(shmget(key(), 0, 0), 0) << "the zone is there";
    if (name == "bumprace" || name == "bumplock") {
        EXPECT_EQ(children().size(), 4u) << "the writers were started";
    }
}

INSTANTIATE_TEST_SUITE_P(Zone, FullOutput, testing::ValuesIn(ALL));

// --- a fork that fails ------------------------------------------------------

// Under a limit of nproc processes, the program itself included, the
// first writers-many forks succeed and the next one fails.
struct ForkCase {
    const char *name;
    int nproc;
    int writers;
    bool full; // standard output cannot be written either
};

void PrintTo(const ForkCase &c, std::ostream *os)
{
    *os << c.name << " with " << c.writers << " writers" << (c.full ? ", output full" : "");
}

class ForkFailure : public IpcTest, public testing::WithParamInterface<ForkCase> {};

TEST_P(ForkFailure, IsReportedAndTheWritersStartedGoOn)
{
    auto [name, nproc, writers, full] = GetParam();
    Options opt;
    std::string why;
    if (!process_limit(nproc, &opt, &why))
        GTEST_SKIP() << why;
    if (full)
        opt.stdout_path = "/dev/full";
    bool lock = std::string(name) == "bumplock";
    make_zone(key(), 0);
    Outcome r = zone_prog(name, key(), opt);
    EXPECT_EQ(r.status, 1);
    std::string err = "erreur creation processus: Resource temporarily unavailable\n";
    // The order matters: the failed fork is reported first, and the output error follows when the
    // program writes its line out at the end.
    if (full)
        err += "erreur ecriture sortie standard: No space left on device\n";
    EXPECT_EQ(r.err, err);
    if (!full) {
        // bumprace's writers whose first pause is 0 may have stored already.
        int snapshot = 0;
        // %*d skips the pid. If the line does not match, snapshot stays 0 and the full comparison
        // below shows the difference.
        if (!lock)
            std::sscanf(r.out.c_str(), "\n Arret processus pid = %*d   compteur = ( %d", &snapshot);
        EXPECT_LE(snapshot, 10 * writers);
        EXPECT_EQ(r.out, lock ? lock_line(r.pid, 0) : race_line(r.pid, snapshot));
    }
    EXPECT_EQ(children().size(), static_cast<size_t>(writers)) << "the writers started outlive the parent";

    std::vector<int> statuses;
    ASSERT_TRUE(reap_children(WRITERS_DONE, &statuses));
    EXPECT_EQ(statuses, std::vector<int>(static_cast<size_t>(writers), 0));
    std::int32_t end = counter(key());
    // With the lock the total is exact, 30 for three writers; with no writers it is 0 for either
    // program. Unlocked writers can overwrite each other, so three of them may end anywhere from 1
    // to 30.
    if (lock || writers == 0) {
        EXPECT_EQ(end, 10 * writers);
    } else {
        EXPECT_GT(end, 0);
        EXPECT_LE(end, 10 * writers);
    }
}

INSTANTIATE_TEST_SUITE_P(Zone, ForkFailure,
                         testing::Values(ForkCase{"bumprace", 1, 0, false}, ForkCase{"bumprace", 4, 3, false},
                                         ForkCase{"bumplock", 1, 0, false}, ForkCase{"bumplock", 4, 3, false},
                                         ForkCase{"bumplock", 2, 1, true}));

// --- bumprace -----------------------------------------------------------

// Ten pauses of 0 leave no window for a lost update: true of some seeds.
bool some_seed_never_pauses(std::time_t from, std::time_t to)
{
    // The program reads its clock at some moment between launch and return, so each second of that
    // span is a possible seed, both ends included. One seed without pauses is enough to give up
    // the check for lost updates.
    for (std::time_t t = from; t <= to; t++) {
        if (!seed_pauses(t))
            return true;
    }
    return false;
}

TEST_F(ZoneTest, BumpraceLosesUpdatesButNeverGainsAny)
{
    make_zone(key(), 100);
    std::time_t launched = std::time(nullptr);
    Outcome r = zone_prog("bumprace", key());
    std::time_t returned = std::time(nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A snapshot: writers whose first pause is 0 may have stored already.
    int snapshot = INT_MIN;
    // Output that does not match leaves INT_MIN in place, which fails the lower bound below.
    std::sscanf(r.out.c_str(), "\n Arret processus pid = %*d   compteur = ( %d", &snapshot);
    EXPECT_GE(snapshot, 100);
    EXPECT_LE(snapshot, 140);
    EXPECT_EQ(r.out, race_line(r.pid, snapshot));
    EXPECT_EQ(children().size(), 4u) << "the writers outlive the parent";

    std::vector<int> statuses;
    ASSERT_TRUE(reap_children(WRITERS_DONE, &statuses));
    EXPECT_EQ(statuses, std::vector<int>(4, 0));
    // Four writers with ten updates each give at most 100 + 40 = 140. A store is a value read plus
    // one, so even the worst interleaving ends above 100.
    std::int32_t end = counter(key());
    EXPECT_GT(end, 100);
    EXPECT_LE(end, 140) << "an update landed twice";
    // A pause of a second is a window that the other writers, started
    // within milliseconds and pausing alike, all fall into.
    if (!some_seed_never_pauses(launched, returned)) {
        EXPECT_LT(end, 140) << "no update was lost";
    }
}

// --- bumplock -----------------------------------------------------------

class Bumplock : public IpcTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(Bumplock, AllFortyUpdatesLandAndTheLockIsLeftFree)
{
    std::int32_t start = GetParam();
    make_zone(key(), start);
    Outcome r = zone_prog("bumplock", key());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The value must be exactly the start, unlike bumprace's: no writer's update may show in the
    // line the parent prints.
    EXPECT_EQ(r.out, lock_line(r.pid, start));
    EXPECT_EQ(children().size(), 4u) << "the parent returns before its writers";

    std::vector<int> statuses;
    ASSERT_TRUE(reap_children(WRITERS_DONE, &statuses));
    EXPECT_EQ(statuses, std::vector<int>(4, 0));
    // Unsigned addition wraps where signed addition would be undefined. From INT32_MAX - 9, which
    // is 2147483638, the sum is 2147483678, and read as a signed value that is -2147483618.
    auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + 40U);
    EXPECT_EQ(counter(key()), expected);

    int semid = semget(sem_key(key()), 0, 0);
    ASSERT_GE(semid, 0) << "the set stays";
    // 1 means the lock is free; 0 would mean that a writer ended while still holding it.
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);

    // The set left by the first run makes the second one stop before it forks, so the counter
    // keeps its value. Another run on this key needs the set removed first.
    Outcome again = zone_prog("bumplock", key());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "erreur creation semaphore: File exists\n");
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(counter(key()), expected);
}

// The last case wraps past the largest counter instead of overflowing.
INSTANTIATE_TEST_SUITE_P(Zone, Bumplock, testing::Values(0, -1000, INT32_MAX - 9));

// Keys whose K + 1 is 0, the private key: each run would lock a set of
// its own.
class PrivateSetKey : public IpcTest, public testing::WithParamInterface<const char *> {};

TEST_P(PrivateSetKey, IsRefusedBeforeAnythingIsLookedUpOrMade)
{
    // The zone under -1 needs that fixed key, which only a private
    // namespace keeps from belonging to somebody else.
    bool zone = private_ipc();
    if (zone) {
        make_zone(-1, 7);
        adopt_key(-1);
    }
    // Counted after the zone is made, so an equal count later means that the run itself added
    // nothing.
    int before = ipc_objects();
    std::vector<std::string> rows = ipc_rows();
    Outcome r = run(prog("bumplock"), {GetParam()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "erreur cle semaphore: -1 + 1 donne la cle privee 0\n");
    EXPECT_TRUE(children().empty()) << "a writer was forked";
    EXPECT_EQ(ipc_touched_by(r.pid, rows), 0);
    if (zone) {
        EXPECT_EQ(ipc_objects(), before) << "a set was made";
        EXPECT_EQ(counter(-1), 7);
    }
}

// 4294967295 is 2^32 - 1, which is -1 in a 32-bit key, so both arguments must give the same
// message.
INSTANTIATE_TEST_SUITE_P(Zone, PrivateSetKey, testing::Values("-1", "4294967295"));

// The lock lives under K + 1, and 2147483647 + 1 has to wrap to -2147483648 instead of being
// refused as -1 is.
TEST_F(ZoneTest, BumplockOnTheLargestKeyPutsItsLockUnderTheSmallest)
{
    if (!private_ipc())
        GTEST_SKIP() << "fixed keys need a private IPC namespace";
    make_zone(INT_MAX, 0);
    Outcome r = zone_prog("bumplock", INT_MAX);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(semget(INT_MIN, 0, 0), 0);
}

// On Linux a semop that is waiting can fail with EINTR after a stop and a continue, even with no
// signal handler. A writer that took this for a real error would end early and leave the total
// below 40.
TEST_F(ZoneTest, BumplockWritersStoppedAndContinuedStillLandEveryUpdate)
{
    make_zone(key(), 0);
    Outcome r = zone_prog("bumplock", key());
    ASSERT_EQ(r.status, 0);
    std::vector<int> statuses;
    bool done = eventually(
        [&] {
            std::vector<pid_t> writers = children();
            for (pid_t p : writers)
                kill(p, SIGSTOP);
            // SIGSTOP takes effect some time after kill returns, and a SIGCONT sent too soon
            // cancels one still pending. Waiting until the writers are seen stopped makes each
            // round a real stop.
            eventually(
                [&] {
                    for (pid_t p : writers) {
                        char s = proc_state(p);
                        // A writer that has already ended will never show T, so Z counts as
                        // settled too; otherwise the wait would run its full 2 s.
                        if (s != 'T' && s != 'Z' && s != 0)
                            return false;
                    }
                    return true;
                },
                2s);
            for (pid_t p : writers)
                kill(p, SIGCONT);
            // The short wait also lets the writers get on with their work between two stops; the
            // rounds end once it succeeds.
            return reap_children(30ms, &statuses);
        },
        WRITERS_DONE);
    ASSERT_TRUE(done);
    EXPECT_EQ(statuses, std::vector<int>(4, 0));
    EXPECT_EQ(counter(key()), 40);
}

TEST_F(ZoneTest, BumplockWritersEndPromptlyWhenTheLockIsRemoved)
{
    make_zone(key(), 0);
    std::string err_path = temp_path("writers.err");
    // Writers seeded with no pause would be done before the lock is gone.
    ASSERT_TRUE(pausing_seconds_ahead(2, 5s));
    Outcome r = zone_prog("bumplock", key(), {.stderr_path = err_path.c_str()});
    ASSERT_EQ(r.status, 0);
    // Waits until updates are landing, so that the set is removed from under writers in mid-work
    // and not during start-up.
    ASSERT_TRUE(eventually([&] { return counter(key()) >= 3; }, 30s));

    int semid = semget(sem_key(key()), 0, 0);
    ASSERT_GE(semid, 0);
    // Removing the set wakes the writers blocked on it with EIDRM, and later calls on the old id
    // fail with EINVAL. The message is therefore matched below only up to the system's error text.
    ASSERT_EQ(semctl(semid, 0, IPC_RMID), 0);
    std::int32_t at_removal = counter(key());

    std::vector<int> statuses;
    // The writer holding the lock may be in a pause of one second.
    ASSERT_TRUE(reap_children(3s, &statuses));
    EXPECT_EQ(statuses, std::vector<int>(4, 1));
    // Only the writer that held the lock at the removal can still store, and only once, because
    // its next wait fails; hence the margin of one.
    EXPECT_LE(counter(key()), at_removal + 1);
    // Read after the writers are reaped, when nothing more can be added to the file.
    std::string err = read_file(err_path);
    std::remove(err_path.c_str());
    EXPECT_NE(err.find("erreur attente semaphore: "), std::string::npos) << err;
}

} // namespace
