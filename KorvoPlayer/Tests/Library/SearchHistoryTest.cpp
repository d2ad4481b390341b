/*
 * Checks the search history's order, limits, delayed saving and loading, and the metadata cache's
 * eviction and use from several threads. The history tests write to a settings object in a
 * temporary directory and read the stored value back from that same object, so no test depends on
 * the settings file being written. The cache tests need no settings and build their records from a
 * path and an optional title.
 */
#include <gtest/gtest.h>

#include "Library/LibraryMetadataCache.h"
#include "Library/SearchHistory.h"
#include "Support/TestUtil.h"

namespace
{
class SearchHistoryTest : public ::testing::Test
{
protected:
    std::unique_ptr<juce::PropertiesFile> makeSettings()
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;  // save only when asked
        return std::make_unique<juce::PropertiesFile> (temp.file ("settings.xml"), options);
    }

    // The settings are locals of each test body, so they are destroyed before this directory.
    korvotest::TempDir temp;
};

TEST_F (SearchHistoryTest, QueriesMoveToTheFrontAndAreLimited)
{
    SearchHistory h;
    h.recordQuery ("  love  ");
    h.recordQuery ("   ");
    h.recordQuery ("song");
    // The first entry was stored without its spaces, so this one matches it and moves it ahead of
    // "song"; the blank query left nothing.
    h.recordQuery ("love");
    EXPECT_EQ (h.queries.joinIntoString ("|"), "love|song");

    // With a limit of 20, q24 down to q5 remain; q0 to q4 and the two older queries drop off the
    // end.
    for (int i = 0; i < 25; ++i)
        h.recordQuery ("q" + juce::String (i));
    EXPECT_EQ (h.queries.size(), 20);
    EXPECT_EQ (h.queries[0], "q24");
    EXPECT_EQ (h.queries[19], "q5");
}

TEST_F (SearchHistoryTest, OpenedResultsKeepOnePerPathWithTheNewerTime)
{
    SearchHistory h;
    juce::int64 now = 100;
    h.clock = [&now] { return now; };
    h.recordOpenedResult ("/a", "A", "x", "y");
    now = 200;
    h.recordOpenedResult ("/b", "B", "", "");
    now = 300;
    // The same path again replaces title and time and goes to the front, so there are still two
    // entries.
    h.recordOpenedResult ("/a", "A2", "x", "y");
    ASSERT_EQ (h.entries.size(), 2);
    EXPECT_EQ (h.entries[0].path, "/a");
    EXPECT_EQ (h.entries[0].timestamp, 300);
    EXPECT_EQ (h.entries[0].title, "A2");

    // Of p0 to p59 the newest 50 stay, which makes p10 the last; /a and /b are gone too.
    for (int i = 0; i < 60; ++i)
        h.recordOpenedResult ("/p" + juce::String (i), {}, {}, {});
    EXPECT_EQ (h.entries.size(), 50);
    EXPECT_EQ (h.entries[49].path, "/p10");
}

TEST_F (SearchHistoryTest, SavesAfterTheDelayAndReloadsExactly)
{
    auto settings = makeSettings();
    {
        SearchHistory h;
        h.setSettings (settings.get());
        h.clock = [] { return (juce::int64) 1718000000123456LL; };  // beyond 32 bits
        // Quotes, an ampersand and angle brackets must survive the XML, as must a title outside
        // ASCII.
        h.recordOpenedResult ("/m/AC/DC \"live\" & <more>.flac", juce::String::fromUTF8 ("T\xc3\xa9"), "Ar", "Al");
        h.recordQuery ("AC/DC");
        EXPECT_TRUE (settings->getValue ("searchHistory").isEmpty());  // not at once
        // The delayed save needs the message loop, which has not run before this point.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! h.isDirty(); }, 5000));
        EXPECT_TRUE (settings->getValue ("searchHistory").startsWith ("<?xml"));
    }

    SearchHistory loaded;
    loaded.setSettings (settings.get());
    loaded.loadHistory();
    ASSERT_EQ (loaded.entries.size(), 1);
    EXPECT_EQ (loaded.entries[0].path, "/m/AC/DC \"live\" & <more>.flac");
    EXPECT_EQ (loaded.entries[0].title, juce::String::fromUTF8 ("T\xc3\xa9"));
    EXPECT_EQ (loaded.entries[0].timestamp, 1718000000123456LL);
    EXPECT_EQ (loaded.queries.joinIntoString ("|"), "AC/DC");
}

TEST_F (SearchHistoryTest, LoadToleratesOtherRootsAndBadValues)
{
    auto settings = makeSettings();
    SearchHistory h;
    h.setSettings (settings.get());

    // The root's name does not matter, an unknown child is skipped, and an entry without a
    // timestamp gets 0.
    settings->setValue ("searchHistory", "<Other><Entry path=\"/x\"/><Noise/><Query text=\"q\"/></Other>");
    h.loadHistory();
    ASSERT_EQ (h.entries.size(), 1);
    EXPECT_EQ (h.entries[0].timestamp, 0);
    EXPECT_EQ (h.queries.joinIntoString ("|"), "q");

    settings->setValue ("searchHistory", "not xml <<<");
    // Text that cannot be parsed also empties what the previous load filled in.
    h.loadHistory();
    EXPECT_TRUE (h.entries.isEmpty());
    EXPECT_TRUE (h.queries.isEmpty());
}

TEST_F (SearchHistoryTest, DestructorSavesUnsavedChanges)
{
    auto settings = makeSettings();
    {
        // No message loop runs in this scope, so the value can only get there when the history is
        // destroyed; the settings must outlive it.
        SearchHistory h;
        h.setSettings (settings.get());
        h.recordQuery ("pending");
    }
    EXPECT_TRUE (settings->getValue ("searchHistory").contains ("pending"));
}

//==============================================================================
MusicFile record (const juce::String& path, const juce::String& title = {})
{
    MusicFile r;
    r.filePath = path;
    r.title = title;
    return r;
}

TEST (LibraryMetadataCacheTest, EvictsByAgeOfStoreNotOfLookup)
{
    LibraryMetadataCache cache (3);
    cache.put (record ("/a", "A"));
    cache.put (record ("/b"));
    cache.put (record ("/c"));
    MusicFile out;
    EXPECT_TRUE (cache.lookup ("/a", out));  // a lookup does not refresh
    cache.put (record ("/d"));
    EXPECT_FALSE (cache.lookup ("/a", out));
    EXPECT_EQ (cache.size(), 3u);

    // The order of storing was b, c, d and becomes c, d, b, so /e pushes out /c.
    cache.put (record ("/b", "B2"));  // a store does refresh
    cache.put (record ("/e"));
    EXPECT_TRUE (cache.lookup ("/b", out));
    EXPECT_EQ (out.title, "B2");
    EXPECT_FALSE (cache.lookup ("/c", out));
}

TEST (LibraryMetadataCacheTest, DefaultCapacityAndNoOps)
{
    LibraryMetadataCache cache;
    // One more than the default capacity of 4000, so only /t0 is evicted.
    for (int i = 0; i < 4001; ++i)
        cache.put (record ("/t" + juce::String (i)));
    MusicFile out;
    EXPECT_FALSE (cache.lookup ("/t0", out));
    EXPECT_TRUE (cache.lookup ("/t1", out));
    EXPECT_EQ (cache.size(), 4000u);

    // A record without a path is not stored, and removing an unknown path changes nothing.
    cache.put (record ({}));
    cache.remove ("/absent");
    EXPECT_EQ (cache.size(), 4000u);
    cache.remove ("/t1");
    EXPECT_FALSE (cache.lookup ("/t1", out));
    cache.clear();
    EXPECT_EQ (cache.size(), 0u);
}

TEST (LibraryMetadataCacheTest, CaseSensitivePathsAndConcurrentUse)
{
    LibraryMetadataCache cache (100);
    cache.put (record ("/M/a", "upper"));
    cache.put (record ("/m/a", "lower"));
    MusicFile out;
    ASSERT_TRUE (cache.lookup ("/M/a", out));
    EXPECT_EQ (out.title, "upper");

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&cache, t]
        {
            MusicFile r;
            for (int i = 0; i < 2000; ++i)
            {
                // The threads share 300 paths, three times the capacity, so evictions run
                // alongside lookups and removals.
                cache.put (record ("/x" + juce::String ((i * 7 + t) % 300)));
                cache.lookup ("/x" + juce::String (i % 300), r);
                if (i % 50 == 0)
                    cache.remove ("/x" + juce::String (i % 300));
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_LE (cache.size(), 100u);
}
} // namespace
