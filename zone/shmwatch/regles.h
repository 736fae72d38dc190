// The observer's rules: what the looks at a writer it did not start make
// of what they saw, each look a record (sonde.cpp reads /proc, the counter
// and the lock into it; nothing after reads anything else). Numbered once
// here, with the constants they use, defined below; the files that apply
// them refer to them by number. A writer's round is a read, a pause of 0 or
// PAUSE_MAX seconds and a store, NB_TOURS rounds a writer (zone.h).
//
// What a writer holds (decouverte.cpp, regards.cpp):
//  1. First seen in a pause, it holds a copy; each wake before was a round
//     unseen, rebuilt from its own read (the fewer of its wakes and its
//     pauses; never below the start for one started after the watch; none
//     under the lock), ESPACE apart. Its first pause began at the fork,
//     PERIODE before the look that saw the attachments change; after
//     rounds unseen, when is not known, and it may end at any time. Unless
//     nobody has stored yet, what it read is a guess: it is doubted until
//     rule 8. First seen stopped, it waits for its continue.
//  2. Holding a copy and woken, it stored: at the predicted end of its
//     pause (PAUSE, or PAUSE_NULLE for one of 0 s), within the looks; seen
//     running, its store lands in a moment and the next look dates it.
//  3. Several wakes back in a pause are as many rounds of no pause, as its
//     count of pauses says (one per round in a race, set once the trace
//     holds all its rounds so far); unknown after a stop, they are one;
//     under the lock, one (rule 11 fills the gaps).
//  4. Woken in a pause of PAUSE that cannot have ended yet (rule 14), and
//     stopped or back in that pause resumed, it was stopped and continued:
//     no round, and its count of pauses is taken again.
//  5. Stored, then seen in a pause, it read: its own store in a race, the
//     counter under the lock; rounds its pauses count beyond those are
//     inferred, PAUSE_NULLE apart.
//  6. Gone holding a copy after NB_TOURS - 1 stores, it made its last.
//  7. In a race, seen after its store and woken again, running: in between
//     it read its store back and made a pause of 0 s. Woken with no round
//     seen otherwise: a miss, for rule 11.
// What a store seen alone tells (valeurs.cpp): alone means every other
// writer was last seen moving before this one fell asleep, and cannot
// store now (rule 14) or slept through this look, not scheduled since.
//  8. A doubted writer's first store seen alone is the counter: its read
//     and all its rows move with it, as inferred; until then they stay
//     held, and those after them (rule 13), unless the burst is full.
//     Until then a look shorter than PRECIS, or one the counter held still
//     through, is taken once, provisionally; started late, one through
//     which every other writer surely slept will do.
//  9. A writer whose read is known, seen storing alone: the counter is its
//     store. Another value says another's store came between its store and
//     its read back: its rows since that read move. The counter still at
//     its store before says its latest round was none (a preemption taken
//     for a pause of 0 s): that round goes.
// 10. Found after rounds of no pause, its wake from a pause of a second
//     dates them: put back before that pause, TOUR_NUL apart (tours.cpp).
// The bursts (rafale.cpp):
// 11. Under the lock every increment is a store: a gap in the values is a
//     round the looks missed, given to the writer with the most misses
//     (TROUS at most before one store).
// 12. At the zone's end each writer made NB_TOURS rounds: those unseen are
//     rebuilt from its own counts, ESPACE apart.
// 13. In a race a burst's last store, and what follows, wait for the next
//     burst; at the end the last store is the counter, and the sum of lost
//     is the stores' count less the counter's gain.
// The pace of the looks (rythme.cpp):
// 14. A pause older than the COURSE (or VERROU) margin's courte is one of
//     PAUSE, which cannot end before PAUSE from its soonest start: the
//     writer is looked at every LOIN only, and spun around from avance
//     before its predicted wake to retard after; otherwise every PERIODE.
//     A writer running for TOUR_MAX is computing, not in a round.
//     A burst waits at most ATTENTE_DOUTE for a doubted writer's first
//     store (rule 8).
#ifndef REGLES_H
#define REGLES_H

#include "zone.h"

inline constexpr long long US = 1000; // in nanoseconds
inline constexpr long long MS = 1000 * US;
inline constexpr long long SECONDE = 1000 * MS;
inline constexpr long long PAUSE = PAUSE_MAX * SECONDE; // a writer's pause that is not 0
inline constexpr long long PAUSE_NULLE = 60 * US;      // a pause of 0 s still sleeps this long
inline constexpr long long PRECIS = 40 * US;           // a look this short shows one store at a time
// A round of no pause amid the forks, as measured on a machine of two cores.
inline constexpr long long TOUR_NUL = 90 * US;
// A look every 2 ms between rounds; around each round it spins.
inline constexpr long long PERIODE = 2 * MS;
inline constexpr long long ESPACE = 2 * US;             // rounds rebuilt, one after the other
inline constexpr int TROUS = 8;                         // gaps filled before one store
inline constexpr long long TOUR_MAX = 5 * MS;           // a round runs no longer
inline constexpr long long LOIN = 50 * MS;              // a look at a writer in a long pause
inline constexpr long long ATTENTE_DOUTE = 3 * SECONDE; // a burst held for a first store

// How long it spins around a round. Under the lock the holder's wake is
// foreseen closer and its times order nothing: spinning is shorter there.
struct marges {
    long long avance; // spinning starts before a predicted wake
    long long retard; // and gives up after it
    long long courte; // a pause this young may be one of 0 s
};
inline constexpr marges COURSE = {4 * MS, 20 * MS, 2 * MS};
inline constexpr marges VERROU = {1 * MS, 5 * MS, 1 * MS};

#endif
