// The trace's rows: what is written reads back the same, and damaged rows
// are refused rather than counted.
#include "trace.h"

#include <map>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

evenement_trace store(std::int32_t value, std::int32_t over)
{
    return {1302481, 100, TRACE_COURSE, 3, 4242, TRACE_ECRITURE, value, over,
            trace_perte(value, over), TRACE_VU};
}

TEST(Trace, LostFollowsTheOverwriteRuleAcrossTheWrap)
{
    struct {
        std::int32_t value, over, lost;
    } cases[] = {
        {6, 5, 0},                 // nothing lost
        {6, 7, 2},                 // wiped two increments
        {3, 1, -1},                // brought back one a stale store wiped
        {INT32_MIN, INT32_MAX, 0}, // the counter wrapped: still nothing lost
        {INT32_MIN, INT32_MIN + 1, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trace_perte(c.value, c.over), c.lost) << c.value << " over " << c.over;
}

TEST(Trace, RowsReadBackAsWritten)
{
    evenement_trace read{12, -7, TRACE_VERROU, 1, 99, TRACE_LECTURE, 5, 0, 0, TRACE_DEDUIT};
    evenement_trace exact = store(7, 9);
    exact.maniere = TRACE_EXACT;
    evenement_trace stores[] = {store(1, 1), store(INT32_MIN, INT32_MAX), read, exact};
    const char *texts[] = {
        "1.302481,100,race,3,4242,store,1,1,1,seen\n",
        "1.302481,100,race,3,4242,store,-2147483648,2147483647,0,seen\n",
        "0.000012,-7,lock,1,99,read,5,,,inferred\n",
        "1.302481,100,race,3,4242,store,7,9,3,exact\n",
    };
    for (int i = 0; i < 4; i++) {
        char row[TRACE_LIGNE];
        ASSERT_GT(trace_formater(&stores[i], row, sizeof row), 0);
        EXPECT_STREQ(row, texts[i]);
        evenement_trace back{};
        ASSERT_TRUE(trace_lire(row, &back)) << row;
        EXPECT_EQ(back.micro, stores[i].micro);
        EXPECT_EQ(back.cle, stores[i].cle);
        EXPECT_EQ(back.genre, stores[i].genre);
        EXPECT_EQ(back.ecrivain, stores[i].ecrivain);
        EXPECT_EQ(back.pid, stores[i].pid);
        EXPECT_EQ(back.type, stores[i].type);
        EXPECT_EQ(back.valeur, stores[i].valeur);
        EXPECT_EQ(back.maniere, stores[i].maniere);
        if (back.type == TRACE_ECRITURE) {
            EXPECT_EQ(back.dessous, stores[i].dessous);
            EXPECT_EQ(back.perdu, stores[i].perdu);
        }
    }
}

TEST(Trace, ATimeBeforeTheStartIsWrittenAsTheStart)
{
    evenement_trace early{-1928, 106, TRACE_VERROU, 1, 3641, TRACE_LECTURE, 0, 0, 0, TRACE_VU};
    char row[TRACE_LIGNE];
    ASSERT_GT(trace_formater(&early, row, sizeof row), 0);
    EXPECT_STREQ(row, "0.000000,106,lock,1,3641,read,0,,,seen\n");
    evenement_trace back{};
    EXPECT_TRUE(trace_lire(row, &back)) << row;
}

TEST(Trace, RefusesTheHeaderAndDamagedRows)
{
    const char *bad[] = {
        TRACE_ENTETE,
        "",
        "1.30248,100,race,3,4242,store,1,1,1,seen",    // five decimals
        "1.302481,100,race,3,4242,store,1,1,2,seen",   // lost does not follow
        "1.302481,100,race,3,4242,store,1,,,seen",     // a store without over
        "1.302481,100,race,3,4242,read,1,1,1,seen",    // a read with over
        "1.302481,100,tace,3,4242,read,1,,,seen",      // unknown kind
        "1.302481,100,race,0,4242,read,1,,,seen",      // writers count from 1
        "1.302481,100,race,3,4242,read,1,,,seen,x",    // a field too many
        "1.302481,100,race,3,4242,read,1,,,",          // no how
        "1.302481,99999999999,race,3,4242,read,1,,,seen", // key out of range
        "-1.000000,100,race,3,4242,read,1,,,seen",
    };
    for (const char *row : bad) {
        evenement_trace e{};
        EXPECT_FALSE(trace_lire(row, &e)) << row;
    }
    std::string longest(TRACE_LIGNE + 10, '1');
    evenement_trace e{};
    EXPECT_FALSE(trace_lire(longest.c_str(), &e));
}

TEST(Trace, StepsGoByTimeWithinAKeyTiesInTheFilesOrder)
{
    // Two keys interleaved, one row dated back before the rows above it,
    // two rows of one key at the same time.
    struct {
        long long micro;
        key_t key;
        int step;
    } rows[] = {{500, 100, 2}, {300, 7, 1}, {500, 100, 3}, {100, 100, 1}, {900, 7, 2}, {700, 100, 4}};
    evenement_trace e[6] = {};
    for (int i = 0; i < 6; i++) {
        e[i].micro = rows[i].micro;
        e[i].cle = rows[i].key;
        e[i].valeur = i; // its place in the file
    }
    trace_ordonner(e, 6);
    std::map<key_t, int> step;
    for (const evenement_trace &r : e) {
        int i = r.valeur;
        EXPECT_EQ(++step[r.cle], rows[i].step) << "row " << i << " of key " << r.cle;
    }
}

} // namespace
