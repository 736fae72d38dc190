// shmplot [-o FILE] [--html] TRACE...: draws the traces of shmwatch
// --trace as one SVG picture, a panel per zone: the counter against the
// line it would have followed had nothing been lost, and each writer's
// copies in a lane; or writes a page that holds the picture and replays
// every zone row by row.
#include "ipcdemo_version.h"
#include "shmplot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static constexpr const char USAGE[] = "usage: shmplot [-o FILE] [--html] TRACE...";

static constexpr const char AIDE[] =
    "usage: shmplot [-o FILE] [--html] TRACE...\n"
    "Draws the traces written by shmwatch --trace as one SVG picture, on standard\n"
    "output or into FILE: per zone, the counter against the line it would have\n"
    "followed had nothing been lost, and a lane per writer with each copy it held.\n"
    "\n"
    "  -o FILE     write the picture to FILE, whole or not at all\n"
    "  --html      write a page instead (also when FILE ends in .html): the\n"
    "              picture, then a replay of every zone a row at a time;\n"
    "              keys Right/Left, Space, +/-, n/p, Home/End; #KEY:STEP\n"
    "  --help      show this help and end\n"
    "  --version   show the version and end\n";

static int fin_verifiee()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        echec("cannot write to standard output: %s", std::strerror(errno));
    return 0;
}

// The options, checked before any trace is read; des_traces tells whether
// any argument is left for a trace.
static const char *options(int argc, char **argv, bool *des_traces, bool *page)
{
    const char *sortie = nullptr;
    bool fini = false; // after "--", every argument is a trace
    for (int i = 1; i < argc; i++) {
        if (fini || argv[i][0] != '-' || argv[i][1] == '\0') {
            *des_traces = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            fini = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(AIDE, stdout);
            std::exit(fin_verifiee());
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("shmplot (ipcdemo) %s\n", IPCDEMO_VERSION);
            std::exit(fin_verifiee());
        } else if (std::strcmp(argv[i], "--html") == 0) {
            *page = true;
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && sortie == nullptr) {
            sortie = argv[++i];
        } else {
            echec("%s%s\n%s", std::strcmp(argv[i], "-o") == 0 ? "" : "unknown option ",
                  std::strcmp(argv[i], "-o") == 0 ? "-o wants one FILE, once" : argv[i], USAGE);
        }
    }
    return sortie;
}

int main(int argc, char **argv)
{
    bool des_traces = false;
    bool page = false;
    const char *sortie = options(argc, argv, &des_traces, &page);
    if (!des_traces)
        echec("%s", USAGE);
    std::size_t n = sortie != nullptr ? std::strlen(sortie) : 0;
    page = page || (n >= 5 && std::strcmp(sortie + n - 5, ".html") == 0);

    // Large for a stack frame, small for a process: no allocation needed.
    static_assert(sizeof(traces) < std::size_t{1} << 20);
    traces t;
    t.nb = 0;
    t.nb_zones = 0;
    t.nb_fichiers = 0;
    bool fini = false;
    for (int i = 1; i < argc; i++) {
        if (!fini && std::strcmp(argv[i], "--") == 0)
            fini = true;
        else if (!fini && std::strcmp(argv[i], "-o") == 0)
            i++;
        else if (!fini && std::strcmp(argv[i], "--html") == 0)
            continue;
        else
            lire_trace(argv[i], &t);
    }
    ranger_traces(&t);
    ecrire_image(&t, sortie, page);
    return 0;
}
