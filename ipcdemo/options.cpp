// The command line: ipcdemo [-n N] [--picture FILE] [--trace FILE] [KEY], --help,
// --version.
#include "ipcdemo.h"

#include "ipcdemo_version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Turns the command line into the run's record, or ends the program with a message. lire_options
// walks the arguments once and stores what they ask, then checks KEY and the picture's FILE, since
// both checks need the finished walk. Refusals exit directly with status 1 instead of going
// through echouer: main calls this before the terminal is saved or anything is made, so there is
// nothing to undo. The record must arrive zeroed, because an option that is not given leaves its
// field untouched. The trace's FILE is just noted here; garde_ouvrir opens and checks it.
static constexpr const char USAGE[] = "usage: ipcdemo [-n N] [--picture FILE] [--trace FILE] [KEY]";

// The limit 20 and the default 1 are written out here, so they must be changed together with
// MAX_RUNS and the default in lire_options.
static constexpr const char AIDE[] =
    "usage: ipcdemo [-n N] [--picture FILE] [--trace FILE] [KEY]\n"
    "\n"
    "Four writers add 1 ten times each to a counter in shared memory with no\n"
    "lock, and four more do the same under a semaphore; shmwatch starts them\n"
    "and follows them, so that every read and store it shows is exact, then\n"
    "shmpeek shows what each zone holds, and the run's figures say why.\n"
    "Everything it made is removed at the end, on q, and on any signal.\n"
    "\n"
    "  -n N            N unlocked and N locked runs (1 to 20, default 1)\n"
    "  --picture FILE  also draw every zone, race and lock, into FILE: a page\n"
    "                  that steps through the run for a FILE ending in .html,\n"
    "                  else an SVG picture\n"
    "  --trace FILE    keep the run's trace in FILE: every read and store, as\n"
    "                  CSV (exact rows where the writers could be followed)\n"
    "  KEY             use KEY and the keys after it (3 N in all); without it,\n"
    "                  free keys are picked from a range of the user's own\n"
    "  --help          this text\n"
    "  --version       the suite's version\n"
    "\n"
    "Exit status: 0 done (or stopped with q), 1 error, 2 a lock stuck behind a\n"
    "dead holder, 128+N ended by signal N. See ipcdemo(1).\n";

[[noreturn]] static void refuser(const char *message, const char *arg)
{
    std::fprintf(stderr, "ipcdemo: %s%s; %s\n", message, arg, USAGE);
    std::exit(1);
}

// A whole decimal number from lo to hi, or false.
static bool nombre(const char *texte, long lo, long hi, long *valeur)
{
    // strtol would accept leading blanks and a sign, so the first character must be a digit; this
    // also refuses an empty text. Ten characters are enough for INT_MAX, and leading zeros count
    // towards them.
    if (texte[0] < '0' || texte[0] > '9' || std::strlen(texte) > 10)
        return false;
    char *fin = nullptr;
    errno = 0;
    long v = std::strtol(texte, &fin, 10);
    if (errno != 0 || *fin != '\0' || v < lo || v > hi)
        return false;
    *valeur = v;
    return true;
}

[[noreturn]] static void sortir(const char *texte)
{
    // Flushed here because a failed write, on a full disk for instance, may show only at the
    // flush, and exit would not report it.
    if (std::fputs(texte, stdout) == EOF || std::fflush(stdout) != 0) {
        std::fputs("ipcdemo: cannot write the output\n", stderr);
        std::exit(1);
    }
    std::exit(0);
}

[[noreturn]] static void image_refusee(const char *image, const char *pourquoi, const char *detail)
{
    std::fprintf(stderr, "ipcdemo: --picture %s: %s%s\n", image, pourquoi, detail);
    std::exit(1);
}

// The picture takes FILE's name at the end (shmplot renames it onto the
// name): checked before anything starts, so that a whole run is not
// made for nothing, and what is not the user's is never replaced.
static void verifier_image(demo *d)
{
    const char *f = d->image;
    char *chemin = d->image_chemin;
    char ici[PATH_MAX] = "";
    if (f[0] != '/' && getcwd(ici, sizeof ici) == nullptr)
        image_refusee(f, "cannot tell the current directory: ", std::strerror(errno));
    // Made absolute because lancer starts the programs in another directory: pic.svg given in
    // /home/u becomes /home/u/pic.svg. A result as long as the buffer or longer means the name was
    // cut.
    int n = std::snprintf(chemin, sizeof d->image_chemin, "%s%s%s", ici, ici[0] != '\0' ? "/" : "", f);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof d->image_chemin)
        image_refusee(f, "the name is too long", "");
    struct stat st = {};
    // lstat, since a rename replaces a link itself and not its target: the user's own link is
    // accepted wherever it leads, and a name that does not exist yet is fine.
    if (lstat(chemin, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            image_refusee(f, "a directory", "");
        if (S_ISLNK(st.st_mode) && st.st_uid != geteuid())
            image_refusee(f, "a link of another user's, which the picture would replace", "");
        if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode))
            image_refusee(f, "not a regular file", "");
        if (!S_ISLNK(st.st_mode) && st.st_uid != geteuid())
            image_refusee(f, "another user's file, which the picture would replace", "");
    } else if (errno != ENOENT) {
        image_refusee(f, std::strerror(errno), "");
    }
    // The picture is made in FILE's own directory.
    char *barre = std::strrchr(chemin, '/');
    char repertoire[PATH_MAX];
    // The path is absolute, so a slash is always found. /tmp/a.svg gives /tmp; for /a.svg the
    // slash is the first character and is kept, giving / and not an empty name.
    std::snprintf(repertoire, sizeof repertoire, "%.*s", barre == chemin ? 1 : static_cast<int>(barre - chemin),
                  chemin);
    const char *pourquoi = nullptr;
    // Cleared of FILE's own mode, so that a failed stat leaves no directory bit. The second test
    // then stops before access, and errno still holds stat's reason.
    st = {};
    if (stat(repertoire, &st) == 0 && !S_ISDIR(st.st_mode))
        pourquoi = "not a directory";
    else if (!S_ISDIR(st.st_mode) || access(repertoire, W_OK | X_OK) == -1)
        pourquoi = std::strerror(errno);
    if (pourquoi != nullptr) {
        char raison[PATH_MAX + 128];
        std::snprintf(raison, sizeof raison, "%s: %s", repertoire, pourquoi);
        image_refusee(f, "cannot make it in ", raison);
    }
}

void lire_options(demo *d, int argc, char **argv)
{
    d->runs = 1;
    const char *cle = nullptr;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(a, "--help") == 0) {
            sortir(AIDE);
        } else if (options && std::strcmp(a, "--version") == 0) {
            sortir("ipcdemo " IPCDEMO_VERSION "\n");
        } else if (options && (std::strcmp(a, "--picture") == 0 || std::strncmp(a, "--picture=", 10) == 0)) {
            // --picture has nine characters, so a[9] is either the equals sign or the end of the
            // string. In the second case the next argument is taken as FILE, even if it starts
            // with a dash.
            const char *v = a[9] == '=' ? a + 10 : (i + 1 < argc ? argv[++i] : nullptr);
            if (v == nullptr || v[0] == '\0')
                refuser("--picture needs a FILE", "");
            d->image = v;
        } else if (options && (std::strcmp(a, "--trace") == 0 || std::strncmp(a, "--trace=", 8) == 0)) {
            const char *v = a[7] == '=' ? a + 8 : (i + 1 < argc ? argv[++i] : nullptr);
            if (v == nullptr || v[0] == '\0')
                refuser("--trace needs a FILE", "");
            d->garde = v;
        } else if (options && std::strncmp(a, "-n", 2) == 0) {
            // Both -n5 and -n 5 are accepted; anything else glued to -n, as in -nx, reaches nombre
            // and is refused there.
            const char *v = a[2] != '\0' ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            long n = 0;
            if (v == nullptr)
                refuser("-n needs a value", "");
            if (!nombre(v, 1, MAX_RUNS, &n)) {
                std::fprintf(stderr, "ipcdemo: -n takes a number of runs from 1 to %d, not '%s'; %s\n", MAX_RUNS,
                             v, USAGE);
                std::exit(1);
            }
            d->runs = static_cast<int>(n);
        } else if (options && a[0] == '-' && a[1] != '\0') {
            // A lone dash is not an option: it goes on as KEY, which nombre then refuses.
            refuser("unknown option ", a);
        } else if (cle == nullptr) {
            cle = a;
        } else {
            refuser("too many arguments", "");
        }
    }
    if (cle != nullptr) {
        long k = 0;
        // Computed after the loop because -n may follow KEY. The run uses KEY to KEY + 3N - 1, and
        // the last must fit an int: with N = 20 the highest KEY is 2147483588, whose last key is
        // 2147483647.
        long haut = INT_MAX - 3L * d->runs + 1;
        if (!nombre(cle, 1, haut, &k)) {
            std::fprintf(stderr, "ipcdemo: KEY must be a decimal number from 1 to %ld, not '%s'; %s\n", haut, cle,
                         USAGE);
            std::exit(1);
        }
        d->premiere = static_cast<int>(k);
        d->cle_donnee = true;
    }
    // Checked last, so when --picture is repeated only the FILE that is kept is examined.
    if (d->image != nullptr)
        verifier_image(d);
}
