/*
 * Checks the lookup that fills a music file's tags from an online release, and the properties
 * window that uses it. The first tests give hand-built releases straight to TagLookup, which needs
 * no window: a match picks a medium and track, and proposals turn that match into field values.
 * The window tests then run the same path through editing, usually with a stubbed lookup whose
 * callback the test keeps, so it decides when an answer arrives. Editing has to start before a
 * fetch. The last tests cover header editing, layout and rebuilds, and folder statistics.
 */
#include <gtest/gtest.h>

#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/Properties/TagLookup.h"
#include "UI/Theme/Theme.h"

using korvotest::runMessageLoopUntil;

namespace
{
// The position stays text because releases write it in forms such as "A3" or "1-03". An empty
// artist makes the proposals fall back to the artist of the release.
AggTrack track (const char* title, const char* position, const char* artist = "")
{
    AggTrack t;
    t.title = title;
    t.position = position;
    t.artist = artist;
    return t;
}

// Sets only what the tests share; year, label, genres and the like stay unset until a test fills
// them in, so nothing is proposed for them by accident.
UnifiedReleaseInfo release (std::vector<AggMedium> media)
{
    UnifiedReleaseInfo r;
    r.title = "Album";
    r.artist = "Release Artist";
    r.media = std::move (media);
    r.hasMusicBrainz = true;
    return r;
}

} // namespace

TEST (TagLookup, MatchesTheFilesTrackByTitleNumberAndDisc)
{
    // "Song" stands on both discs, at index 1 of the first and index 0 of the second, and is
    // number 3 on each. The title and the number alone therefore tie, and only the disc can tell
    // the two apart.
    const auto twoDiscs = release ({ AggMedium { {}, {}, 1, { track ("Intro", "1"), track ("Song", "A3"), track ("Other", "3") } },
                                     AggMedium { {}, {}, 2, { track ("Song", "1-03"), track ("Finale", "2-04") } } });
    struct Case
    {
        const char* what;
        UnifiedReleaseInfo release;
        juce::String title;
        // 0 means that the file has no such number, so it neither adds to the score nor rules a
        // track out.
        int fileTrack, fileDisc;
        // Medium and track are indices from 0 into the release, not printed numbers; both are -1,
        // with score 0, when nothing matches.
        int medium, track, score;
    };
    // The scores add up: an equal title gives 100, the right track number 25 more and the right
    // disc another 10. For "Song" with track 3 and disc 2, the first disc's A3 reaches 125 and the
    // second disc's 1-03 reaches 135, so the later track wins.
    const Case cases[] = {
        { "bracketed suffix matches through the bare title", twoDiscs, "Song (Live)", 0, 0, 0, 1, 100 },
        { "square brackets too", twoDiscs, "[2009 remaster] Finale", 0, 0, 1, 1, 100 },
        { "equal scores keep the earlier track", twoDiscs, "Song", 0, 0, 0, 1, 100 },
        { "A3 is track 3", twoDiscs, "Song", 3, 0, 0, 1, 125 },
        { "1-03 is track 3 and disc 2 wins by the disc", twoDiscs, "Song", 3, 2, 1, 0, 135 },
        { "empty title with a matching number", release ({ AggMedium { {}, {}, 1, { track ("Nothing alike", "B2") } } }), "", 2, 0, 0, 0, 55 },
        { "empty title without a number match", release ({ AggMedium { {}, {}, 1, { track ("Nothing alike", "B2") } } }), "", 5, 0, -1, -1, 0 },
        { "a position without digits never matches", release ({ AggMedium { {}, {}, 1, { track ("Xyzzy", "A") } } }), "", 1, 0, -1, -1, 0 },
        { "unrelated titles", twoDiscs, "Completely different words", 0, 0, -1, -1, 0 },
    };
    for (auto& c : cases)
    {
        const auto m = TagLookup::matchTrack (c.release, c.title, c.fileTrack, c.fileDisc);
        EXPECT_EQ (m.medium, c.medium) << c.what;
        EXPECT_EQ (m.track, c.track) << c.what;
        EXPECT_EQ (m.score, c.score) << c.what;
    }

    struct Position
    {
        const char* text;
        int value;
    };
    // The last group of digits counts, so "1-03" gives 3 and not 1 or 103. 0 stands for no number,
    // which is why a file's track 1 cannot match position "A".
    for (auto p : { Position { "A3", 3 }, Position { "1-03", 3 }, Position { "12", 12 }, Position { "B", 0 }, Position { "", 0 } })
        EXPECT_EQ (numericPosition (p.text), p.value) << p.text;
    // Punctuation does not lower the score of a title.
    EXPECT_EQ (titleScore ("Song", "Song!"), 100);
    EXPECT_EQ (titleScore ("", "Song"), 0);
}

TEST (TagLookup, ProposalsQueryAndLeadingNumbers)
{
    // The padded title and label show that proposals are trimmed, and the empty track artist that
    // the release's artist steps in.
    auto oneDisc = release ({ AggMedium { {}, {}, 1, { track ("  Title  ", "A3", "") } } });
    oneDisc.year = 1999;
    oneDisc.label = " Label ";
    oneDisc.genres = { "Jazz" };
    oneDisc.styles = { "Jazz", "Bebop", "Cool" };
    oneDisc.media[0].tracks[0].isrc = "USX";
    const auto m = TagLookup::matchTrack (oneDisc, "Title", 0, 0);
    ASSERT_TRUE (m.found());
    const auto p = TagLookup::proposals (oneDisc, m, 0, 0);
    // Whole maps are compared, so an unexpected extra proposal fails as surely as a missing one.
    // In the genre, the repeated Jazz appears once and Cool is left out.
    const std::map<juce::String, juce::String> expected = { { "artist", "Release Artist" }, { "genre", "Jazz; Bebop" }, { "isrc", "USX" },
                                                            { "publisher", "Label" }, { "title", "Title" }, { "trackNumber", "3" },
                                                            { "year", "1999" } };
    EXPECT_EQ (p, expected); // one medium: no disc; the album is never proposed

    // A file track number that differs is not overwritten.
    EXPECT_EQ (TagLookup::proposals (oneDisc, m, 7, 0).count ("trackNumber"), 0u);

    struct QueryCase
    {
        const char *album, *artist, *title, *qAlbum, *qArtist;
    };
    // An empty or placeholder album is replaced by the title, since a search needs something to go
    // by; a placeholder artist becomes empty. Real values are only trimmed.
    for (auto q : { QueryCase { "Unknown Album", "Unknown Artist", " Tune ", "Tune", "" }, QueryCase { "", "A", "T", "T", "A" },
                    QueryCase { " Real ", " B ", "T", "Real", "B" } })
    {
        const auto r = TagLookup::makeQuery (q.album, q.artist, q.title);
        EXPECT_EQ (r.album, q.qAlbum);
        EXPECT_EQ (r.artist, q.qArtist);
    }
    // Reading stops at the slash, so the total in "03/12" is dropped. The digits must come first
    // here, unlike in numericPosition, where a letter may precede them.
    EXPECT_EQ (TagLookup::leadingNumber (" 03/12"), 3);
    EXPECT_EQ (TagLookup::leadingNumber ("x3"), 0);
}

namespace
{
// The values are chosen for the lookup: the placeholder album forces a search by title, track
// number 3 agrees with position "A3", and the year is left empty to be filled. The format is the
// same for every path, so differences between windows come from the path.
PropertiesWindow::MusicFileData sampleTrack (const juce::String& path)
{
    MusicFile t;
    t.filePath = path;
    t.title = "Song (Live)";
    t.artist = "Old Artist";
    t.album = "Unknown Album";
    t.trackNumber = "3";
    t.format = "MP3";
    return PropertiesWindow::MusicFileData::fromTrack (t, {}, nullptr);
}
} // namespace

TEST (PropertiesWindow, LookupFillsFieldsKeepsFirstPreviousValuesAndIgnoresLateResults)
{
    PropertiesWindow w (sampleTrack ("/nowhere/song.mp3"));
    ASSERT_TRUE (w.isTrackEditable());
    MetadataAggregateManager::Callback pending;
    juce::String askedArtist, askedAlbum;
    // Stands in for the online service and only stores the callback. Each fetch overwrites the
    // stored one, so pending always answers the latest lookup.
    w.releaseLookup = [&] (const juce::String& artist, const juce::String& album, MetadataAggregateManager::Callback cb)
    {
        askedArtist = artist;
        askedAlbum = album;
        pending = std::move (cb);
    };
    w.startEditing();
    w.fetchOnlineTags();
    EXPECT_EQ (askedAlbum, "Song (Live)"); // "Unknown Album" is replaced by the title
    EXPECT_EQ (askedArtist, "Old Artist");
    EXPECT_EQ (w.getStatusText(), TRANS ("FetchingTags"));

    auto r = release ({ AggMedium { {}, {}, 1, { track ("Song", "A3", "New Artist") } } });
    r.year = 2001;
    pending (r);
    EXPECT_EQ (w.getFieldValue ("artist", {}), "New Artist");
    EXPECT_EQ (w.getFieldValue ("title", {}), "Song");
    EXPECT_EQ (w.getFieldValue ("year", {}), "2001");
    EXPECT_EQ (w.getPreviousValues().at ("artist"), "Old Artist");
    EXPECT_EQ (w.getPreviousValues().count ("year"), 0u); // was empty
    // Three fields changed: artist, title and year. The track number was already 3 and does not
    // count.
    EXPECT_EQ (w.getStatusText(), TRANS ("TagsFilled") + " (3)");

    // A second lookup that changes the artist again keeps the value from before the first one.
    w.fetchOnlineTags();
    auto again = release ({ AggMedium { {}, {}, 1, { track ("Song", "A3", "Third Artist") } } });
    pending (again);
    EXPECT_EQ (w.getFieldValue ("artist", {}), "Third Artist");
    EXPECT_EQ (w.getPreviousValues().at ("artist"), "Old Artist");

    // Nothing new: "NoEmptyFields".
    w.fetchOnlineTags();
    // The same release proposes what the fields now hold, so the status appears although the
    // fields are filled rather than empty.
    pending (again);
    EXPECT_EQ (w.getStatusText(), TRANS ("NoEmptyFields"));

    // Cancel while a lookup runs: the late result changes nothing.
    w.fetchOnlineTags();
    w.cancelEditing();
    // Counted after the cancel, so that only a rebuild caused by the late answer could change it.
    const int builds = w.getNumBuilds();
    pending (release ({ AggMedium { {}, {}, 1, { track ("Song", "A3", "Late Artist") } } }));
    EXPECT_EQ (w.getNumBuilds(), builds);
    EXPECT_FALSE (w.isEditingNow());
    EXPECT_TRUE (w.getPreviousValues().empty());
}

TEST (PropertiesWindow, WithoutAnOnlineServiceTheLookupSaysTagsNotFound)
{
    PropertiesWindow w (sampleTrack ("/nowhere/song.flac"));
    w.startEditing();
    w.fetchOnlineTags();
    // No stub is set here, so the outcome arrives through the message loop and has to be waited
    // for, up to 20 seconds.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return w.getStatusText() == TRANS ("TagsNotFound"); }, 20000));
    EXPECT_EQ (w.getFieldValue ("artist", {}), "Old Artist");
}

TEST (PropertiesWindow, TextTypedInTheHeaderEditorsIsKeptAndSaved)
{
    PropertiesWindow w (sampleTrack ("/nowhere/song.ogg"));
    w.startEditing();
    auto* header = w.getHeaderEditor ("title");
    ASSERT_NE (header, nullptr);
    // The title has two separate editors, one in the header and one among the fields. If they were
    // the same component, the test could not show that text passes from one to the other.
    ASSERT_NE (header, w.getFieldEditor ("title"));
    // The second argument asks for a change message, by which the window learns of the text. It is
    // delivered later, hence the wait below.
    header->setText ("Typed In Header", true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return w.getFieldValue ("title", {}) == "Typed In Header"; }, 20000));

    // And across a rebuild (a width change).
    w.setSize (700, 720);
    EXPECT_EQ (w.getFieldValue ("title", {}), "Typed In Header");
    // The editor is looked up again because a rebuild may have replaced the one header points to.
    EXPECT_EQ (w.getHeaderEditor ("title")->getText(), "Typed In Header");
}

TEST (PropertiesWindow, LayoutFollowsEditabilityAndRebuildsOnlyOnWidthChanges)
{
    struct Case
    {
        const char* path;
        bool editing;
        int locationY;
    };
    // The Location heading shows how much lies above it: it starts at 104 for the m4a, 40 lower
    // for the mp3 and another 40 lower while editing.
    for (auto c : { Case { "/x/a.m4a", false, 104 }, Case { "/x/a.mp3", false, 144 }, Case { "/x/a.mp3", true, 184 } })
    {
        PropertiesWindow w (sampleTrack (c.path));
        if (c.editing)
            w.startEditing();
        auto* header = w.findChild (TRANS ("Location"));
        ASSERT_NE (header, nullptr) << c.path;
        EXPECT_EQ (header->getY(), c.locationY) << c.path;
    }

    PropertiesWindow w (sampleTrack ("/x/a.mp3"));
    const int builds = w.getNumBuilds();
    w.setSize (w.getWidth(), 500);
    EXPECT_EQ (w.getNumBuilds(), builds);
    // 640 has to differ from the width the window opens with, or no rebuild would be due.
    w.setSize (640, 500);
    EXPECT_EQ (w.getNumBuilds(), builds + 1);
}

TEST (PropertiesWindow, FolderStatisticsAndDistributions)
{
    // A real folder is needed because subfolders are counted on disk, the one with a leading dot
    // included; the tracks exist only in memory.
    korvotest::TempDir tmp;
    tmp.file ("sub1").createDirectory();
    tmp.file (".hidden").createDirectory();
    juce::Array<MusicFile> tracks;
    auto add = [&] (const char* format, double seconds, juce::int64 bytes)
    {
        MusicFile t;
        t.format = format;
        t.duration = seconds;
        t.fileSize = bytes;
        tracks.add (t);
    };
    // Sizes are whole mebibytes, shifted as int before they widen to 64 bits, so a value of 2048
    // or more would overflow.
    add ("flac", 100, 3 << 20);
    add ("FLAC", 250, 7 << 20);
    add ("flac", 700, 60 << 20);
    add ("", 4000, 200 << 20);
    const auto d = PropertiesWindow::FolderData::fromTracks (tmp.get().getFullPathName(), tracks);
    EXPECT_EQ (d.songCount, 4);
    EXPECT_EQ (d.subfolderCount, 2);
    ASSERT_EQ (d.formatDistribution.size(), 2u);
    EXPECT_EQ (d.formatDistribution[0].name, "FLAC");
    EXPECT_EQ (d.formatDistribution[0].count, 3);
    EXPECT_EQ (d.formatDistribution[1].name, "Unknown");
    // The four tracks fall into four different ranges, by duration as by size. The third range is
    // empty but stays in the list with count 0, so an index always means the same range.
    const int durations[] = { 1, 1, 0, 1, 1 }, sizes[] = { 1, 1, 0, 1, 1 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (d.durationDistribution[(size_t) i].count, durations[i]) << i;
        EXPECT_EQ (d.sizeDistribution[(size_t) i].count, sizes[i]) << i;
    }

    PropertiesWindow w (d);
    EXPECT_NE (w.findChild ("Subfolders"), nullptr);
    EXPECT_EQ (w.findChild ("EditTags"), nullptr);
}
