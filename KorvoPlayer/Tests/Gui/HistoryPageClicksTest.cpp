// The History page in the main window, clicked through the window's own mouse input.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/PlaybackHistory.h"
#include "UI/History/HistoryPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/WindowGeometry.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

#include <optional>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
class HistoryPageClicks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        // Offered because the library has no folder; over the page it would take the clicks.
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("music"), { "t0", "t1", "t2", "t3", "t4", "t5" }, 30.0);
        // Played a minute apart, t0 last: the newest-first table lists them t0 to t5.
        const auto now = juce::Time::currentTimeMillis();
        auto& db = *mc->getMusicLibrary().database;
        for (int i = 0; i < tracks.size(); ++i)
        {
            const juce::ScopedLock sl (db.mutex);
            auto s = db.connection.prepareCached (
                "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, '', '', ?);");
            s.bindInt64 (1, now - (i + 1) * 60000);
            s.bindText (2, tracks[i].filePath);
            s.bindText (3, tracks[i].title);
            s.bindDouble (4, tracks[i].duration);
            s.execute();
        }
        mc->getPlaybackHistory().reloadRecentWindow();

        korvotest::showInPlainWindow (window, *mc, { 40, 40, 1400, 900 });
        window.setVisible (true);
        shown = true;
    }

    void TearDown() override
    {
        if (shown)
        {
            mc->mainWindow = nullptr;
            window.clearContentComponent();
        }
        if (mc != nullptr)
            korvotest::closeWindowOver (mc, previousData);
    }

    // The History page shown from the sidebar, once it shows a row for every played track. The
    // plays were written straight into the database, which a page the window opened on has not
    // seen: the range tab that is already chosen reloads them, as its click always does.
    HistoryPageComponent* showHistory()
    {
        mc->getNavList().setSelectedRow (7);
        auto* page = dynamic_cast<HistoryPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::History));
        if (page == nullptr || ! runMessageLoopUntil ([page] { return page->isShowing() && ! page->isLoadingRange(); }, 10000))
            return nullptr;
        page->rangeTabs[0]->onClick();
        if (! runMessageLoopUntil ([&] { return ! page->isLoadingRange() && page->getNumRows() == tracks.size(); }, 10000))
            return nullptr;
        return page;
    }

    // A point of the row's title cell in the window, the page scrolled so that the row is what
    // the window shows there; nothing when it cannot be brought into view.
    std::optional<juce::Point<int>> pointOnRow (HistoryPageComponent& page, int row)
    {
        auto& table = page.historyTable;
        const auto rowArea = table.getRowPosition (row, true);
        page.scrollViewport.setViewPosition (0, juce::jmax (0, table.getY() + rowArea.getY() - 200));
        const auto p = window.getLocalPoint (&table, juce::Point<int> (rowArea.getX() + 120, rowArea.getCentreY()));
        auto* hit = window.getComponentAt (p);
        if (hit == nullptr || ! table.isParentOf (hit))
            return std::nullopt;
        return p;
    }

    // The table row under a window point (-1 for none).
    int rowAt (HistoryPageComponent& page, juce::Point<int> p)
    {
        auto& table = page.historyTable;
        auto* hit = window.getComponentAt (p);
        if (hit == nullptr || ! table.isParentOf (hit))
            return -1;
        const auto inTable = table.getLocalPoint (&window, p);
        return table.getRowContainingPosition (inTable.x, inTable.y);
    }

    // One press and release of the left button at a window point, stamped as the window's input
    // stamps them: the framework counts a second press within its double-click time as click two.
    void pressAndRelease (juce::Point<int> p, juce::int64 at)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, at);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, at + 40);
    }

    // The paths of the plays the history holds, newest first.
    juce::StringArray playedPaths()
    {
        juce::StringArray paths;
        for (const auto& e : mc->getPlaybackHistory().getRecent())
            paths.add (e.filePath);
        return paths;
    }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::Array<MusicFile> tracks;
    juce::DocumentWindow window { "main", juce::Colours::black, 0 };
    bool shown = false;
};
} // namespace

// The played track moves to the top of the newest-first table before the double click's second
// click arrives: the double click still starts the clicked track once and nothing after it. A
// click on the same place later plays what the row holds then.
TEST_F (HistoryPageClicks, ADoubleClickStartsTheClickedTrackOnce)
{
    auto* page = showHistory();
    ASSERT_NE (page, nullptr);
    const auto clicked = page->filteredItems[3].filePath;
    ASSERT_EQ (clicked, tracks[3].filePath);
    const auto at = pointOnRow (*page, 3);
    ASSERT_TRUE (at.has_value());
    const int before = playedPaths().size();
    auto& engine = mc->getPlaybackEngine();
    // The names of the tracks started since the test began, in the order they started.
    auto started = [&]
    {
        const auto after = playedPaths();
        juce::StringArray names;
        for (int i = after.size() - before; --i >= 0;)
            names.add (juce::File (after[i]).getFileNameWithoutExtension());
        return names.joinIntoString (" ").toStdString();
    };

    const auto t = juce::Time::currentTimeMillis();
    pressAndRelease (*at, t);
    ASSERT_EQ (engine.currentFile.filePath, clicked);
    // The page reloads on the start: the clicked track is now row 0 and row 3 holds another.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return ! page->isLoadingRange() && page->getNumRows() == 6 && page->filteredItems[0].filePath == clicked;
    }, 10000));
    ASSERT_EQ (page->filteredItems[3].filePath, tracks[2].filePath);
    // The reload lays the page out again; once it has, row 3 (another track now) is under the
    // point where the double click's second press lands.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rowAt (*page, *at) == 3; }, 10000)) << "under the point: row " << rowAt (*page, *at);

    pressAndRelease (*at, t + 200);
    EXPECT_EQ (started(), "t3");
    EXPECT_EQ (engine.currentFile.filePath, clicked);
    ASSERT_TRUE (juce::isPositiveAndBelow (engine.currentIndex.load(), engine.playbackFiles.size()));
    EXPECT_EQ (engine.playbackFiles[engine.currentIndex.load()].filePath, clicked);

    // Well past the double-click time: a click of its own.
    pressAndRelease (*at, t + 2000);
    EXPECT_EQ (started(), "t3 t2");
    EXPECT_EQ (engine.currentFile.filePath, tracks[2].filePath);
}

// Scrolled to its end, the page shows the whole table, its last row and its bottom edge in the
// window, at the smallest window and at the screen's size, for an empty history, one play, a
// few and more plays than the table lists.
TEST_F (HistoryPageClicks, ScrolledToTheEndTheWholeTableShows)
{
    auto* page = showHistory();
    ASSERT_NE (page, nullptr);
    auto& db = *mc->getMusicLibrary().database;
    auto& table = page->historyTable;
    const auto now = juce::Time::currentTimeMillis();

    for (const int plays : { 0, 1, 3, 60 })
    {
        {
            const juce::ScopedLock sl (db.mutex);
            ASSERT_TRUE (db.executeLocked ("DELETE FROM play_events;"));
            for (int i = 0; i < plays; ++i)
            {
                // Past the six library tracks the plays are of files that have gone since.
                const auto path = i < tracks.size() ? tracks[i].filePath : tmp.file ("gone/g" + juce::String (i) + ".wav").getFullPathName();
                auto s = db.connection.prepareCached (
                    "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, '', '', 30);");
                s.bindInt64 (1, now - (i + 1) * 60000);
                s.bindText (2, path);
                s.bindText (3, "p" + juce::String (i));
                s.execute();
            }
        }
        mc->getPlaybackHistory().reloadRecentWindow();
        page->rangeTabs[0]->onClick();
        const int rows = juce::jmin (plays, HistoryPageComponent::maxRows);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page->isLoadingRange() && page->getNumRows() == rows; }, 10000)) << plays;

        for (const auto size : { juce::Point<int> (WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight), juce::Point<int> (1920, 1080) })
        {
            SCOPED_TRACE (juce::String (plays) + " plays, " + size.toString());
            window.setContentComponentSize (size.x, size.y);
            ASSERT_EQ (mc->getWidth(), size.x);

            // In the window, at the middle of the table's width: the table is under the point.
            auto tableAt = [&] (int y)
            {
                auto* hit = window.getComponentAt (window.getLocalPoint (&table, juce::Point<int> (table.getWidth() / 2, y)));
                return hit != nullptr && (hit == &table || table.isParentOf (hit));
            };
            const auto last = rows > 0 ? table.getRowPosition (rows - 1, true) : juce::Rectangle<int>();
            juce::String missing;
            // Scrolled as far down as the page goes (once any layout of the new size has run).
            const bool shows = runMessageLoopUntil ([&]
            {
                page->scrollViewport.setViewPosition (0, 1 << 20);
                missing = ! tableAt (table.getHeight() - 1) ? "the table's bottom edge"
                          : rows > 0 && ! (tableAt (last.getY() + 1) && tableAt (last.getBottom() - 1)) ? "the whole last row"
                                                                                                         : "";
                return missing.isEmpty();
            }, 5000);
            EXPECT_TRUE (shows) << missing << " is not in the window; the content is " << page->scrollContent.getHeight()
                                << " high, the table ends at " << table.getBottom();
        }
    }
}

// More tracks played than the page gives pictures to: the analytics list every one of them,
// most played first, and only the leading twenty carry a picture (none of these has a cover, so
// it is the music note).
TEST_F (HistoryPageClicks, TopTracksListEveryPlayedTrackMostPlayedFirst)
{
    AssetsManager::getInstance().load();
    const auto note = AssetsManager::getInstance().musicNoteImage;
    ASSERT_TRUE (note.isValid());
    auto* page = showHistory();
    ASSERT_NE (page, nullptr);

    // Track k of these was played k + 2 times (beyond the fixture's one play of each of its six).
    constexpr int extra = 30;
    auto& db = *mc->getMusicLibrary().database;
    const auto now = juce::Time::currentTimeMillis();
    {
        const juce::ScopedLock sl (db.mutex);
        for (int k = 0; k < extra; ++k)
            for (int n = 0; n < k + 2; ++n)
            {
                auto s = db.connection.prepareCached (
                    "INSERT INTO play_events (played_at, file_path, title, artist, album, duration) VALUES (?, ?, ?, '', '', 30);");
                s.bindInt64 (1, now - 3600000 - (k * 100 + n) * 1000);
                s.bindText (2, tmp.file ("played/p" + juce::String (k) + ".wav").getFullPathName());
                s.bindText (3, "p" + juce::String (k));
                ASSERT_TRUE (s.execute());
            }
    }
    mc->getPlaybackHistory().reloadRecentWindow();
    page->rangeTabs[0]->onClick();
    const int all = extra + tracks.size();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page->isLoadingRange() && page->allItems.size() == all; }, 10000));

    const auto& top = page->analyticsPanel.topTracks;
    ASSERT_EQ (top.size(), all);
    juce::StringArray seen;
    for (int i = 0; i < top.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& t = top.getReference (i);
        seen.addIfNotAlreadyThere (t.filePath);
        // The most played first: p29 (31 plays) down to p0 (2), then the six played once.
        EXPECT_EQ (t.playCount, i < extra ? extra + 1 - i : 1);
        if (i < extra)
            EXPECT_EQ (t.title, "p" + juce::String (extra - 1 - i));
        EXPECT_EQ (t.thumbnail.isValid(), i < 20);
    }
    EXPECT_EQ (seen.size(), all);
    for (const auto& t : tracks)
        EXPECT_TRUE (seen.contains (t.filePath)) << t.filePath;
    EXPECT_EQ (page->tracksCard.getValue(), StringUtil::formatCount (all, " track", " tracks"));
}
