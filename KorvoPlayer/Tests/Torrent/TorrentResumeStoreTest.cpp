/*
 * Runs a TorrentResumeStore against a JSON file in a temporary directory and checks what it reads,
 * when it writes and which records survive. The load table writes a text, loads it and hands the
 * store to that case's check. The write test drives time through the replaceable clock and rereads
 * the file after each step. The last test follows tasks from registration to completion, failure
 * or cancel. The speed limit is process-wide state, so every test holds a LimitGuard.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/OutputWriter.h"
#include "Utils/Downloads/TorrentResumeStore.h"

namespace torrentresume_detail
{
// Sorts before hashB; the write test registers B first to tell hash order from registration order.
const juce::String hashA ("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const juce::String hashB ("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

// Gives the second file alone as selected and paused. The lengths add up to 30, the total the
// completions and most progress reports pass.
TorrentResumeStore::Registration reg (const juce::String& hash, const juce::String& name)
{
    TorrentResumeStore::Registration r;
    r.infoHash = hash;
    r.source = "magnet:?xt=urn:btih:" + hash;
    r.outputDir = "/music/in";
    r.name = name;
    r.selected = { 1 };
    r.files = { { "a.flac", 10 }, { "b.flac", 20 } };
    r.filePaused = { 0, 1 };
    return r;
}

// Restores the process-wide limit the store loads into.
struct LimitGuard
{
    // Sets 0, not the value found before. As a destructor it also runs when a failed ASSERT leaves
    // the test early.
    ~LimitGuard() { torrent::globalDownloadLimitBps() = 0; }
};
} // namespace torrentresume_detail

using namespace torrentresume_detail;

TEST (TorrentResumeStore, LoadTable)
{
    LimitGuard guard;
    // Entries h0 to h249, each with a name and finishedAt, so that the 200 limit and not a missing
    // field decides what is kept.
    juce::String finished250;
    for (int i = 0; i < 250; ++i)
        finished250 << (i ? "," : "") << "{\"infoHash\":\"h" << i << "\",\"name\":\"n" << i << "\",\"finishedAt\":" << i << "}";

    struct Case
    {
        const char* what;
        juce::String json;
        // Returns void because ASSERT_EQ needs it; a failed ASSERT leaves this check only and the
        // loop goes on to the next case.
        std::function<void (const TorrentResumeStore&)> check;
    };
    const Case cases[] = {
        { "same hash twice: the later one",
          "{\"tasks\":[{\"infoHash\":\"" + hashA + "\",\"source\":\"s1\",\"name\":\"first\"},{\"infoHash\":\"" + hashA
              + "\",\"source\":\"s2\",\"name\":\"second\",\"filePaused\":[1,0,true],\"fileBytes\":[5,6],"
                "\"files\":[{\"path\":\"x\",\"length\":7},3]}]}",
          [] (const TorrentResumeStore& s)
          {
              const auto r = s.getRecords();
              ASSERT_EQ (r.size(), 1u);
              EXPECT_EQ (r[0].name, "second");
              // The JSON value true loads as 1, next to the plain numbers 1 and 0.
              EXPECT_EQ (r[0].filePaused, (std::vector<juce::uint8> { 1, 0, 1 }));
              EXPECT_EQ (r[0].fileBytes, (std::vector<juce::int64> { 5, 6 }));
              // The second element of files is the bare number 3; it is dropped and its neighbour
              // kept.
              ASSERT_EQ (r[0].files.size(), 1u);
              EXPECT_EQ (r[0].files[0].length, 7);
              // One load counts as one change, although two task entries were read.
              EXPECT_EQ (s.getRevision(), 1);
          } },
        { "empty source is dropped",
          "{\"tasks\":[{\"infoHash\":\"" + hashA + "\",\"source\":\"\"}],\"finished\":[{\"infoHash\":\"x\"}]}",
          [] (const TorrentResumeStore& s)
          {
              EXPECT_TRUE (s.getRecords().empty());
              EXPECT_TRUE (s.getFinished().empty());
              // Nothing was kept, so the load does not count as a change.
              EXPECT_EQ (s.getRevision(), 0);
          } },
        { "250 finished load as the first 200", "{\"finished\":[" + finished250 + "]}",
          [] (const TorrentResumeStore& s)
          {
              const auto f = s.getFinished();
              // The tail is cut: h200 to h249 are lost, and h0 stays at the front.
              ASSERT_EQ (f.size(), 200u);
              EXPECT_EQ (f.front().infoHash, "h0");
              EXPECT_EQ (f.back().infoHash, "h199");
          } },
        { "out-of-range settings", "{\"settings\":{\"maxConcurrent\":11,\"speedLimitBps\":-5,\"lastSaveDir\":\"/d\"}}",
          [] (const TorrentResumeStore& s)
          {
              // A value out of range is not clamped: 11 gives the default 3. The negative speed
              // becomes 0, and the valid lastSaveDir beside them is still taken.
              EXPECT_EQ (s.getMaxConcurrent(), 3);
              EXPECT_EQ (s.getSpeedLimitBps(), 0);
              EXPECT_EQ (s.getLastSaveDir(), "/d");
          } },
        { "settings without a limit clear it", "{\"settings\":{\"maxConcurrent\":7}}",
          [] (const TorrentResumeStore& s)
          {
              EXPECT_EQ (s.getMaxConcurrent(), 7);
              EXPECT_EQ (s.getSpeedLimitBps(), 0);
          } },
        { "not JSON", "{\"tasks\":[",
          [] (const TorrentResumeStore& s)
          {
              EXPECT_TRUE (s.getRecords().empty());
              EXPECT_EQ (s.getMaxConcurrent(), 3);
          } },
    };

    for (const auto& c : cases)
    {
        korvotest::TempDir tmp;
        const auto file = tmp.file ("torrent_resume.json");
        file.replaceWithText (c.json);
        // A limit other than 0 beforehand, so a 0 seen by a check was put there by the store and
        // is not just left over.
        torrent::globalDownloadLimitBps() = 12345;
        TorrentResumeStore store (file);
        store.load();
        SCOPED_TRACE (c.what);
        c.check (store);
    }

    // A damaged file is kept aside, not overwritten by the next save.
    korvotest::TempDir tmp;
    const auto file = tmp.file ("torrent_resume.json");
    file.replaceWithText ("{\"tasks\":[");
    TorrentResumeStore store (file);
    store.load();
    // Saves after the failed load, the moment at which the old bytes would otherwise be lost.
    store.saveNow();
    EXPECT_EQ (korvotest::damagedCopiesOf (file).size(), 1);
}

TEST (TorrentResumeStore, WritesAreOrderedStableAndThrottled)
{
    LimitGuard guard;
    korvotest::TempDir tmp;
    const auto file = tmp.file ("torrent_resume.json");
    juce::uint32 now = 1000;

    TorrentResumeStore store (file);
    // Must be set before the first registration, as that already saves. The lambda captures now by
    // reference, so each later addition moves the store's time.
    store.clock = [&] { return now; };
    store.registerTask ("torrent-1", reg (hashB, "B"));
    store.registerTask ("torrent-2", reg (hashA, "A"));

    // No saveNow has run yet: registering alone put both records on disk.
    const auto text = file.loadFileAsString();
    EXPECT_LT (text.indexOf (hashA), text.indexOf (hashB)); // ordered by hash, not by registration
    EXPECT_TRUE (text.startsWith ("{\"tasks\": [{\"infoHash\": \"" + hashA + "\", \"source\": ")) << text;
    EXPECT_TRUE (text.contains ("\"filePaused\": [0, 1]"));
    EXPECT_FALSE (text.containsChar ('\n'));
    store.saveNow();
    EXPECT_EQ (file.loadFileAsString(), text);

    // Progress: a report 30 s after the save writes, one 10 s later does not, a pause writes at
    // once and restarts the window.
    store.reportProgress ("torrent-1", 4, 30);
    // No time has passed since the save. The comma in the searched text keeps 4 from matching a
    // number such as 40.
    EXPECT_FALSE (file.loadFileAsString().contains ("\"bytesDone\": 4,"));
    // 31000 is exactly 30 s after the save at 1000, so the bound itself is enough to write.
    now += 30000;
    store.reportProgress ("torrent-1", 5, 30);
    EXPECT_TRUE (file.loadFileAsString().contains ("\"bytesDone\": 5,"));
    now += 10000;
    store.reportProgress ("torrent-1", 9, 30);
    EXPECT_FALSE (file.loadFileAsString().contains ("\"bytesDone\": 9,"));
    // Takes no byte count: it writes the 9 that the throttled report left in memory.
    store.flushProgress ("torrent-1");
    EXPECT_TRUE (file.loadFileAsString().contains ("\"bytesDone\": 9,"));
    // 66000 is 35 s after the last report that wrote but 25 s after the flush, so staying silent
    // proves that the flush restarted the window.
    now += 25000;
    store.reportProgress ("torrent-1", 12, 30);
    EXPECT_FALSE (file.loadFileAsString().contains ("\"bytesDone\": 12,"));
    now += 5000;
    store.reportProgress ("torrent-1", 13, 30);
    EXPECT_TRUE (file.loadFileAsString().contains ("\"bytesDone\": 13,"));

    // Reloaded in a new store, the record is whole.
    TorrentResumeStore again (file);
    again.load();
    const auto records = again.getRecords();
    ASSERT_EQ (records.size(), 2u);
    // Index 1 is torrent-1, since hashB comes second in hash order.
    EXPECT_EQ (records[1].bytesDone, 13);
    EXPECT_EQ (records[1].selected, std::vector<int> { 1 });
    EXPECT_EQ (records[1].files.size(), 2u);
}

TEST (TorrentResumeStore, CompletionFailureAndCancelKeepTheRightRecords)
{
    LimitGuard guard;
    korvotest::TempDir tmp;
    TorrentResumeStore store (tmp.file ("torrent_resume.json"));

    // Completed twice for the same hash: one finished entry, at the front.
    store.registerTask ("torrent-1", reg (hashA, "A"));
    store.recordCompletion ("torrent-1", { hashA, "A", "/music/in/A", "src", 30, 0 });
    store.registerTask ("torrent-2", reg (hashB, "B"));
    store.recordCompletion ("torrent-2", { hashB, "B", "/music/in/B", "src", 30, 0 });
    store.registerTask ("torrent-3", reg (hashA, "A"));
    // The same hash in capitals still replaces the older entry, which moves to the front with the
    // new spelling.
    store.recordCompletion ("torrent-3", { hashA.toUpperCase(), "A", "/music/in/A", "src", 30, 0 });

    auto finished = store.getFinished();
    ASSERT_EQ (finished.size(), 2u);
    EXPECT_EQ (finished[0].infoHash, hashA.toUpperCase());
    EXPECT_EQ (finished[1].infoHash, hashB);
    EXPECT_TRUE (store.getRecords().empty());

    // A failure keeps the record; a forgetting cancel drops it.
    store.registerTask ("torrent-4", reg (hashA, "A"));
    store.flushProgress ("torrent-4");
    store.finishRecord ("torrent-4", false);
    EXPECT_EQ (store.getRecords().size(), 1u);
    store.reportProgress ("torrent-4", 99, 100); // unlinked: ignored
    // The late report named torrent-4, whose link to the record ended with finishRecord, so 99
    // never arrived.
    EXPECT_EQ (store.getRecords()[0].bytesDone, 0);

    // The same hash under a new id takes over the kept record. A second record would survive the
    // cancel below.
    store.registerTask ("torrent-5", reg (hashA, "A"));
    store.finishRecord ("torrent-5", true);
    EXPECT_TRUE (store.getRecords().empty());

    // Opened while the first store still lives and without a saveNow: the calls above wrote the
    // file themselves.
    TorrentResumeStore reloaded (tmp.file ("torrent_resume.json"));
    reloaded.load();
    EXPECT_TRUE (reloaded.getRecords().empty());
    EXPECT_EQ (reloaded.getFinished().size(), 2u);
}
