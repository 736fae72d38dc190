// The page: the picture, and under it a replay of every zone, one row of
// the trace a step. Everything it needs is inline; a policy in its head
// forbids any request, so a page opened from a handout stays alone.
#include "shmplot.h"

// Writes one HTML document from front to back to the stream it is given: head and styles, the
// picture, the replay's still empty markup, the rows as numbers, and last the script. Zones and
// rows are only read here, so ranger_traces must have run first: it sorts the rows, gives each
// zone its span of them and works out its starting value. A zone's index in the sorted table ties
// the menu to the numbers.
static constexpr const char ENTETE[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

static constexpr const char COMMANDES[] =
    "<div id=\"commandes\">"
    "<button id=\"debut\" title=\"Home\">|&lt; first</button>"
    "<button id=\"avant\" title=\"Left\">&lt; back</button>"
    "<button id=\"jouer\" title=\"Space\">Play</button>"
    "<button id=\"apres\" title=\"Right\">next &gt;</button>"
    "<button id=\"fin\" title=\"End\">last &gt;|</button>"
    "<button id=\"perte-avant\" title=\"p\">previous loss</button>"
    "<button id=\"perte-apres\" title=\"n\">next loss</button>"
    "<button id=\"moins\" title=\"-\">slower</button>"
    "<button id=\"plus\" title=\"+\">faster</button> <span id=\"vitesse\"></span></div>\n"
    "<p id=\"aide\">Keys: <kbd>Right</kbd>/<kbd>Left</kbd> a step, <kbd>Space</kbd> play or pause, "
    "<kbd>+</kbd>/<kbd>-</kbd> faster or slower, <kbd>n</kbd>/<kbd>p</kbd> the next or previous "
    "store that lost increments, <kbd>Home</kbd>/<kbd>End</kbd> the first or last step. "
    "The address ends in #KEY:STEP.</p>\n";

// The zone menu: each zone's summary, as the picture titles it.
static void menu(const traces *t, std::FILE *sortie)
{
    // With a single zone the menu is hidden rather than left out, so the element is in the page
    // either way.
    std::fprintf(sortie, "<select id=\"zone\" aria-label=\"zone\"%s>\n", t->nb_zones > 1 ? "" : " hidden");
    for (int i = 0; i < t->nb_zones; i++) {
        const zone_trace *z = &t->zones[i];
        char resume[160];
        resume_zone(z, resume, sizeof resume);
        // The value is the zone's index, which is also its place in Z, as donnees walks the same
        // table in the same order.
        std::fprintf(sortie, "<option value=\"%d\">%s, %s", i, resume,
                     z->genre == TRACE_VERROU ? "locked" : "race");
        // Two files may hold the same key and still make two zones; the file then tells their
        // entries apart.
        if (t->nb_fichiers > 1) {
            std::fputs(", ", sortie);
            ecrire_texte(z->fichier, sortie);
        }
        std::fputs("</option>\n", sortie);
    }
    std::fputs("</select>\n", sortie);
}

static void rejeu(const traces *t, std::FILE *sortie)
{
    std::fputs("<section id=\"rejeu\" aria-label=\"replay\">\n<div id=\"haut\">", sortie);
    menu(t, sortie);
    std::fputs("<h2 id=\"titre\"></h2> <span id=\"ou\"></span></div>\n"
               "<div id=\"etat\"><div><div id=\"compteur\" aria-label=\"counter\"></div>"
               "<div class=\"sous\">counter</div></div>"
               "<div class=\"chiffre\">had nothing been lost <b id=\"ideal\"></b><br>"
               "increments lost so far <b id=\"perdus\"></b></div></div>\n"
               "<p id=\"phrase\" aria-live=\"polite\"></p>\n<p id=\"maniere\"></p>\n"
               "<table><thead><tr><th>writer</th><th>state</th><th>copy</th></tr></thead>"
               "<tbody id=\"lignes\"></tbody></table>\n",
               sortie);
    std::fputs(COMMANDES, sortie);
    std::fputs("</section>\n", sortie);
}

// Numbers only: nothing of a trace reaches the script as text.
static void donnees(const traces *t, std::FILE *sortie)
{
    // Each zone is one flat array: five numbers for the zone, then seven for each row, so row k,
    // from 0, starts at 5 + 7k.
    std::fputs("<script>\nconst Z = [\n", sortie);
    for (int i = 0; i < t->nb_zones; i++) {
        const zone_trace *z = &t->zones[i];
        std::fprintf(sortie, "[%d,%d,%d,%d,%d", static_cast<int>(z->cle), z->genre == TRACE_VERROU ? 1 : 0,
                     z->ecrivains, z->rang, z->depart);
        for (int k = z->premiere; k < z->premiere + z->nb; k++) {
            const evenement_trace *e = &t->lignes[k].e;
            bool ecrit = e->type == TRACE_ECRITURE;
            // A read has 0 for the value overwritten and for the loss, which keeps each row at
            // seven numbers. Writer 2 storing 5 over 6 at 1200 microseconds, a loss of 2, gives
            // 1200,2,1,5,6,2 and then the number of its maniere.
            std::fprintf(sortie, ",\n%lld,%d,%d,%d,%d,%d,%d", e->micro, e->ecrivain, ecrit ? 1 : 0,
                         e->valeur, ecrit ? e->dessous : 0, ecrit ? e->perdu : 0,
                         static_cast<int>(e->maniere));
        }
        // The comma after the last zone is harmless: a JavaScript array literal ignores one
        // trailing comma.
        std::fputs("],\n", sortie);
    }
    std::fputs("];\n</script>\n", sortie);
}

void ecrire_page(const traces *t, std::FILE *sortie)
{
    std::fputs(ENTETE, sortie);
    std::fprintf(sortie, "<title>%d zone%s replayed by shmplot</title>\n<style>", t->nb_zones,
                 t->nb_zones == 1 ? "" : "s");
    std::fputs(PAGE_STYLE, sortie);
    std::fputs("</style>\n</head>\n<body>\n<figure id=\"image\">\n", sortie);
    // True leaves out the XML declaration, which has no place inside HTML, and the tooltip of each
    // bar.
    dessiner(t, true, sortie);
    std::fputs("</figure>\n", sortie);
    rejeu(t, sortie);
    // Scripts run as the parser meets them, so the markup and Z must both come before the script
    // that follows.
    donnees(t, sortie);
    std::fputs("<script>", sortie);
    std::fputs(PAGE_SCRIPT, sortie);
    std::fputs("</script>\n</body>\n</html>\n", sortie);
}
