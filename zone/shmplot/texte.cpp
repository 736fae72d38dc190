// What every part of shmplot writes the same way: its messages on the way
// out, and text made safe for the picture and the page.
#include "shmplot.h"

#include <cstdarg>
#include <cstdlib>

void echec(const char *format, ...) // NOLINT(cert-dcl50-cpp): printf-checked, as the messages are
{
    std::fflush(stdout);
    std::fputs("shmplot: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

// The bytes after lead byte c in a whole UTF-8 character at p, or -1:
// no overlong form, no surrogate, nothing past U+10FFFF.
static int utf8_suite(const unsigned char *p)
{
    unsigned char c = p[0];
    int suite = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    // The second byte's range where the lead alone does not settle it.
    unsigned char bas = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char haut = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (suite < 0 || p[1] < bas || p[1] > haut)
        return -1;
    for (int i = 2; i <= suite; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
    }
    return suite;
}

void ecrire_texte(const char *texte, std::FILE *sortie)
{
    const auto *p = reinterpret_cast<const unsigned char *>(texte);
    while (*p != 0) {
        unsigned char c = *p;
        if (c >= 0x80) {
            int suite = utf8_suite(p);
            if (suite < 0) {
                std::fputc('?', sortie);
                p++;
                continue;
            }
            std::fwrite(p, 1, static_cast<std::size_t>(suite) + 1, sortie);
            p += suite + 1;
            continue;
        }
        if (c == '&')
            std::fputs("&amp;", sortie);
        else if (c == '<')
            std::fputs("&lt;", sortie);
        else if (c == '>')
            std::fputs("&gt;", sortie);
        else if (c == '"')
            std::fputs("&quot;", sortie);
        else if (c < 0x20 || c == 0x7F)
            std::fputc('?', sortie); // not allowed in XML 1.0
        else
            std::fputc(c, sortie);
        p++;
    }
}
