#include <gtest/gtest.h>

#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

// The search ranks with its own function; it must pick and order exactly the rows that the full-text
// table's rank column does, also after rows change through this connection, a rolled-back
// transaction or another connection.
namespace
{
class LibrarySearchRankingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (db.open (temp.file ("library.db")));
        ASSERT_TRUE (db.isFts5Available());
        ASSERT_TRUE (db.hasSearchRanking());

        static const char* const words[] = { "love", "night", "song", "blue", "river", "fire", "gold", "storm" };
        static const char* const artists[] = { "AC/DC", "Jay-Z", "\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe", "The Band" };
        juce::Random random (3);
        juce::Array<MusicFile> rows;
        for (int i = 0; i < 400; ++i)
        {
            MusicFile r;
            juce::String title;
            for (int w = 0, n = 1 + random.nextInt (6); w < n; ++w)
                title << (w > 0 ? " " : "") << words[random.nextInt (juce::numElementsInArray (words))];
            r.title = title;
            r.artist = juce::String::fromUTF8 (artists[random.nextInt (juce::numElementsInArray (artists))]);
            r.album = juce::String (words[random.nextInt (juce::numElementsInArray (words))]) + " " + juce::String (i % 9);
            r.fileName = "track " + juce::String (i) + ".flac";
            r.filePath = "/m/" + r.fileName;
            rows.add (r);
        }
        ASSERT_TRUE (db.upsertTracks (rows));
    }

    static juce::StringArray rankedIds (LibraryDatabase& d, const juce::String& order, const juce::String& match, int limit)
    {
        const juce::ScopedLock sl (d.mutex);
        juce::StringArray ids;
        auto s = d.connection.prepare ("SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?1 ORDER BY " + order + " LIMIT ?2;");
        s.bindText (1, match);
        s.bindInt64 (2, limit);
        while (s.step())
            ids.add (s.getString (0));
        EXPECT_TRUE (s.done) << d.connection.lastError;
        return ids;
    }

    // The function's best `limit` ids, checked against the rank column's; returned for further checks.
    juce::StringArray expectSameRanking (const juce::String& match, int limit = 10, LibraryDatabase* d = nullptr)
    {
        auto& database = d != nullptr ? *d : db;
        const auto ours = rankedIds (database, juce::String (LibrarySearchRanking::functionName) + "(tracks_fts, ?1)", match, limit);
        const auto reference = rankedIds (database, "rank", match, limit);
        EXPECT_EQ (ours.joinIntoString (","), reference.joinIntoString (",")) << match << " limit " << limit;
        return ours;
    }

    void exec (LibraryDatabase& d, const juce::String& sql)
    {
        const juce::ScopedLock sl (d.mutex);
        ASSERT_TRUE (d.connection.execute (sql)) << sql << ": " << d.connection.lastError;
    }

    // The worst-ranked "love" row: its word count is what puts it last.
    juce::String lowRankedLoveRow()
    {
        const auto all = expectSameRanking ("\"love\"*", 1000);
        return all[all.size() - 1];
    }

    // Empties every indexed field but the title: the row keeps its "love" count and gets shorter,
    // so only its token count moves it up the ranking.
    void shorten (LibraryDatabase& d, const juce::String& row)
    {
        exec (d, "UPDATE tracks SET artist = '', album = '', file_name = '' WHERE id = " + row + ";");
    }

    int positionOf (const juce::String& row, LibraryDatabase* d = nullptr)
    {
        return expectSameRanking ("\"love\"*", 1000, d).indexOf (row);
    }

    korvotest::TempDir temp;
    LibraryDatabase db;
};

const char* const matchTexts[] = {
    "\"love\"*", "\"love\"* \"song\"*", "\"night\"* \"love\"* \"gold\"*", "\"AC/DC\"*", "\"ac\"*",
    "\"\xd0\xba\xd0\xb8\xd0\xbd\xd0\xbe\"*", "\"jay-z\"* \"fire\"*", "\"1\"*", "\"track\"*", "\"nothing\"*",
};
} // namespace

TEST_F (LibrarySearchRankingTest, SameRowsAndOrderAsTheRankColumn)
{
    for (auto* match : matchTexts)
        for (int limit : { 1, 10, 57, 1000 })
            for (int pass = 0; pass < 2; ++pass) // the second pass works from what the first one kept
                expectSameRanking (juce::String::fromUTF8 (match), limit);

    // The library's search statement (titles order) returns the same tracks either way.
    for (auto* match : matchTexts)
    {
        juce::StringArray found[2];
        for (bool ranked : { true, false })
        {
            const juce::ScopedLock sl (db.mutex);
            auto s = db.connection.prepareCached (MusicLibraryDetail::fullTextSearchSql (ranked));
            s.bindText (1, juce::String::fromUTF8 (match));
            s.bindInt64 (2, 25);
            while (s.step())
            {
                MusicFile r;
                readMusicFile (s, r);
                found[ranked ? 1 : 0].add (r.filePath);
            }
        }
        found[0].sort (false);
        found[1].sort (false);
        EXPECT_EQ (found[1].joinIntoString (","), found[0].joinIntoString (",")) << match;
    }
}

TEST_F (LibrarySearchRankingTest, FollowsChangesThroughThisConnection)
{
    for (auto* match : matchTexts)
        expectSameRanking (juce::String::fromUTF8 (match), 1000);

    const auto row = lowRankedLoveRow();
    const int before = positionOf (row);
    shorten (db, row);
    EXPECT_LT (positionOf (row), before);

    // More rows with "song" change its weight against "love" in two-word searches.
    juce::Array<MusicFile> more;
    for (int i = 0; i < 150; ++i)
    {
        MusicFile r;
        r.title = "song song";
        r.filePath = "/m/more" + juce::String (i) + ".flac";
        more.add (r);
    }
    ASSERT_TRUE (db.upsertTracks (more));
    expectSameRanking ("\"love\"* \"song\"*", 1000);

    exec (db, "DELETE FROM tracks WHERE id = " + row + ";");
    EXPECT_FALSE (expectSameRanking ("\"love\"*", 1000).contains (row));
    for (auto* match : matchTexts)
        expectSameRanking (juce::String::fromUTF8 (match), 40);
}

TEST_F (LibrarySearchRankingTest, FollowsRollbacksAndOtherConnections)
{
    const auto row = lowRankedLoveRow();
    const auto before = expectSameRanking ("\"love\"*", 1000);

    exec (db, "BEGIN;");
    shorten (db, row);
    EXPECT_LT (positionOf (row), before.indexOf (row));
    expectSameRanking ("\"love\"* \"song\"*", 1000);
    exec (db, "ROLLBACK;");
    EXPECT_EQ (expectSameRanking ("\"love\"*", 1000), before);

    // Another connection (another process, say) shortens the row: this one must see it.
    LibraryDatabase other;
    ASSERT_TRUE (other.open (temp.file ("library.db")));
    shorten (other, row);
    EXPECT_LT (positionOf (row), before.indexOf (row));
    expectSameRanking ("\"love\"* \"song\"*", 1000);
    EXPECT_LT (positionOf (row, &other), before.indexOf (row));
}
