// What the tests of ipcdemo share: its words found however they were
// wrapped, directories of their own, the program copied beside
// stand-ins, and a fixture that gives each run a TMPDIR of its own and
// checks that nothing of a run is left.
#ifndef DEMO_COMMON_H
#define DEMO_COMMON_H

#include "harness.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace demo_common {

using namespace harness;
namespace fs = std::filesystem;

using clock_type = std::chrono::steady_clock;

inline std::string demo()
{
    return prog("ipcdemo");
}

inline bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Whitespace runs, line feeds included, as one blank: the demonstration
// wraps its own text to the width.
inline std::string flat(const std::string &text)
{
    return std::regex_replace(text, std::regex("[ \n]+"), " ");
}

// The words of part in text, however the lines were wrapped.
inline bool said(const std::string &text, const std::string &part)
{
    return has(flat(text), flat(part));
}

// No segment and no semaphore set under key.
inline bool key_free(int key)
{
    return shmget(key, 0, 0) == -1 && semget(key, 0, 0) == -1;
}

// A copy of ipcdemo in dir, which then runs the programs found there.
inline std::string beside(const std::string &dir)
{
    std::string to = dir + "/ipcdemo";
    std::error_code ec;
    fs::copy_file(prog("ipcdemo"), to, ec);
    EXPECT_FALSE(ec) << ec.message();
    return to;
}

// Each run with a TMPDIR of its own, keys of the fixture's, and a check
// that nothing of it is left.
class Demo : public IpcTest {
protected:
    void SetUp() override
    {
        base_ = testing::TempDir();
        const char *old = getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (had_tmpdir_)
            old_tmpdir_ = old;
        ASSERT_FALSE(tmp_.path.empty());
        setenv("TMPDIR", tmp_.path.c_str(), 1);
        // The writers are followed: the leak check at a sanitized
        // program's exit stops its threads with ptrace, which a process
        // already followed cannot do.
        const char *asan = getenv("ASAN_OPTIONS");
        had_asan_ = asan != nullptr;
        if (had_asan_)
            old_asan_ = asan;
        setenv("ASAN_OPTIONS", (old_asan_ + ":detect_leaks=0").c_str(), 1);
    }

    void TearDown() override
    {
        IpcTest::TearDown();
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (had_asan_)
            setenv("ASAN_OPTIONS", old_asan_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }

    // KEY for a demonstration of runs; all its keys are the fixture's, so
    // that they are removed whatever happens.
    int keys(int runs)
    {
        int first = key(0);
        for (int i = 1; i <= 3 * runs / 2; i++)
            key(i);
        return first;
    }

    // Nothing of a demonstration on first.. is left: no object on its
    // keys, no temporary file, no process.
    void expect_nothing_left(int first, int runs, ms deadline = 3s)
    {
        for (int k = first; k < first + 3 * runs; k++)
            EXPECT_TRUE(eventually([&] { return key_free(k); }, deadline)) << "key " << k << " left";
        EXPECT_TRUE(empty_dir(tmp_.path)) << "left in TMPDIR: " << listing(tmp_.path);
        EXPECT_TRUE(reap_children(deadline)) << "processes left running";
    }

    TempDir tmp_;
    std::string base_; // where the test's own directories go
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
    bool had_asan_ = false;
    std::string old_asan_;
};

} // namespace demo_common

#endif
