// Hand-written traces for shmplot's tests: rows as shmwatch writes them,
// a race and a locked run of them, and a directory to put them in.
#ifndef SHMPLOT_ROWS_H
#define SHMPLOT_ROWS_H

#include "harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace shmplot_rows {

inline const char HEADER[] = "seconds,key,kind,writer,pid,event,value,over,lost,how\n";

struct Row {
    long micro;
    int key;
    bool lock;
    int writer;
    bool store;
    int value;
    int over;
    bool inferred;
};

inline std::string format(const Row &r)
{
    char buf[160];
    const char *kind = r.lock ? "lock" : "race";
    const char *how = r.inferred ? "inferred" : "seen";
    int pid = 1000 + 10 * (r.key % 100) + r.writer;
    if (r.store)
        std::snprintf(buf, sizeof buf, "%ld.%06ld,%d,%s,%d,%d,store,%d,%d,%d,%s\n", r.micro / 1000000,
                      r.micro % 1000000, r.key, kind, r.writer, pid, r.value, r.over,
                      r.over - r.value + 1, how);
    else
        std::snprintf(buf, sizeof buf, "%ld.%06ld,%d,%s,%d,%d,read,%d,,,%s\n", r.micro / 1000000,
                      r.micro % 1000000, r.key, kind, r.writer, pid, r.value, how);
    return buf;
}

// Ten rounds of writers that all read the same value, then store it plus
// one in turn: each store after the first of a round wipes one increment.
// The first round is inferred when asked.
inline std::vector<Row> race(int key, int writers, long start, bool first_inferred = false)
{
    std::vector<Row> rows;
    int counter = 0;
    for (int round = 0; round < 10; round++) {
        long t = start + round * 1000000L;
        bool inferred = first_inferred && round == 0;
        for (int w = 1; w <= writers; w++)
            rows.push_back({t + w * 100, key, false, w, false, counter, 0, inferred});
        int read = counter;
        for (int w = 1; w <= writers; w++) {
            rows.push_back({t + 900000 + w * 100, key, false, w, true, read + 1, counter, inferred});
            counter = read + 1;
        }
    }
    return rows;
}

// Writers one after the other, each holding the lock for its ten rounds.
inline std::vector<Row> lock(int key, int writers, long start)
{
    std::vector<Row> rows;
    int counter = 0;
    long t = start;
    for (int w = 1; w <= writers; w++)
        for (int round = 0; round < 10; round++) {
            rows.push_back({t, key, true, w, false, counter, 0, false});
            rows.push_back({t + 500000, key, true, w, true, counter + 1, counter, false});
            counter++;
            t += 500100;
        }
    return rows;
}

inline std::string trace(const std::vector<Row> &rows)
{
    std::string s = HEADER;
    for (const Row &r : rows)
        s += format(r);
    return s;
}

// The test's directory, and files written into it.
struct Dir : harness::TempDir {
    Dir() : TempDir("shmplot t\xc3\xa9st.") {}
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = path + "/" + name;
        harness::write_text(p, content);
        return p;
    }
};

inline harness::Outcome plot(const std::vector<std::string> &args)
{
    return harness::run(harness::prog("shmplot"), args);
}

} // namespace shmplot_rows

#endif
