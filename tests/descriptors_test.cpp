// Every program started with one of its standard descriptors closed: it
// puts /dev/null there before it opens anything, so that no file it opens
// takes that number, and the descriptor stays as unusable as it was. A
// trace must never receive the timeline (descriptor 1) nor an error
// message (descriptor 2); output that cannot be written still fails.
#include "harness.h"

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace harness;

namespace {

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

using ClosedDescriptor = IpcTest;

// Each line of a trace is its header or a row of ten fields that starts
// with the seconds.
void expect_clean_trace(const std::string &trace)
{
    static const std::regex row("[0-9]+\\.[0-9]{6}(,[^,]*){9}");
    std::vector<std::string> lines = split_lines(trace);
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (i == 0) {
            EXPECT_EQ(lines[i], "seconds,key,kind,writer,pid,event,value,over,lost,how");
        } else {
            EXPECT_TRUE(std::regex_match(lines[i], row)) << "line " << i + 1 << " of the trace: " << lines[i];
        }
    }
}

TEST_F(ClosedDescriptor, NoFileTakesItsNumberAndItStaysUnusable)
{
    int zone = key(0), other = key(1), none = key(2);
    key(3); // ipcdemo's third key from none
    ASSERT_EQ(run(prog("shminit"), {std::to_string(zone)}).status, 0);
    TempDir dir("closed fd \xc3\xa9.");
    ASSERT_FALSE(dir.path.empty());
    std::string trace = dir.path + "/c.csv", picture = dir.path + "/p.svg", input = dir.path + "/in.csv";
    std::string tmp = dir.path + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    {
        FILE *f = std::fopen(input.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("seconds,key,kind,writer,pid,event,value,over,lost,how\n"
                   "0.000100,5,race,1,1001,read,0,,,seen\n"
                   "0.900100,5,race,1,1001,store,1,0,0,seen\n",
                   f);
        std::fclose(f);
    }
    const std::string z = std::to_string(zone);
    const std::string peeked = "\n Valeur dans la zone partagee : 0 \n\n";
    struct Case {
        int fd; // closed at exec
        const char *program;
        std::vector<std::string> args;
        int status;
        std::string out, err; // out whole, err a part of it ("" for none)
    };
    const Case cases[] = {
        {0, "shmpeek", {z}, 0, peeked, ""},
        {1, "shmpeek", {z}, 1, "", "erreur ecriture sortie standard: Bad file descriptor"},
        {2, "shmpeek", {z}, 0, peeked, ""},
        {1, "shminit", {std::to_string(other)}, 1, "", "erreur ecriture sortie standard: Bad file descriptor"},
        {1, "bumprace", {z}, 1, "", "erreur ecriture sortie standard: Bad file descriptor"},
        {1, "bumplock", {std::to_string(other)}, 1, "", "erreur ecriture sortie standard: Bad file descriptor"},
        // Before any row: the timeline's first line cannot be written.
        {1, "shmwatch", {"--trace", trace, z}, 1, "", "cannot write standard output: Bad file descriptor"},
        // A command that cannot run, told once the trace is open: the
        // message goes nowhere, and never into the trace.
        {2, "shmwatch", {"--trace", trace, z, "--", "/nonexistent/x"}, 1, "", ""},
        {0, "shmplot", {"-o", picture, input}, 0, "", ""},
        {1, "shmplot", {"-o", picture, input}, 0, "", ""},
        {2, "shmplot", {"-o", picture, input}, 0, "", ""},
        {1, "shmplot", {input}, 1, "", "cannot write"},
        {1, "ipcdemo", {std::to_string(none)}, 1, "", "ipcdemo: cannot write the output: Bad file descriptor"},
        {0, "splitpane", {}, 1, "", "erreur entree standard: pas un terminal"},
    };
    for (const Case &c : cases) {
        std::string line = c.program;
        for (const std::string &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line + " with descriptor " + std::to_string(c.fd) + " closed");
        std::remove(trace.c_str());
        std::remove(picture.c_str());
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + std::to_string(c.fd) + ">&-", "/usr/bin/env",
                                         "TMPDIR=" + tmp, prog(c.program)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run("/bin/sh", args, {.deadline = 10s});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
        }
        if (std::string(c.program) == "shmwatch")
            expect_clean_trace(read_file(trace));
        if (has(line, picture)) {
            EXPECT_EQ(read_file(picture).rfind("<?xml", 0), 0u) << read_file(picture).substr(0, 200);
        }
        kill_children(); // the writers of bumprace and bumplock
    }
    EXPECT_EQ(listing(tmp), "") << "ipcdemo left temporary files";
}

} // namespace
