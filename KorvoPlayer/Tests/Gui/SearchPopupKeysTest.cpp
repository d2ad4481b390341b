// The search popup's keys in the real main window: Down and Up move the highlight over the rows
// the popup shows, and Return plays the highlighted one, in every view of the popup.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/PlaybackHistory.h"
#include "Library/SearchHistory.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/Search/SearchManager.h"
#include "Utils/AppPaths.h"

using korvotest::runMessageLoopUntil;
using View = SearchResultsComponent;

namespace
{
// A main window over fourteen one-minute tracks: "Song 1" to "Song 8" by Bronze Lions, the rest
// by Tin Owls, two of whose titles hold "bronze" too. Each was played once, in that order, so
// that the recently played list is longer than the popup.
class SearchPopupKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        ASSERT_NE (mc->getSearchManager(), nullptr);
        ASSERT_NE (mc->getTitleBar(), nullptr);

        for (int i = 1; i <= 14; ++i)
        {
            const auto f = tmp.file ("music/song" + juce::String (i) + ".wav");
            f.getParentDirectory().createDirectory();
            korvotest::writeSilentWav (f, 60.0, 8000.0, 1);
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.title = (i == 9 || i == 10 ? "Bronze Bell " : "Song ") + juce::String (i);
            m.artist = i <= 8 ? "Bronze Lions" : "Tin Owls";
            m.album = i <= 8 ? "Lion Hours" : "Owl Nights";
            m.duration = 60.0;
            tracks.add (m);
        }
        auto& lib = mc->getMusicLibrary();
        ASSERT_TRUE (lib.database->upsertTracks (tracks));
        lib.rebuildPlaylistItems();
        lib.rebuildSummaries();
        for (const auto& t : tracks)
            mc->getPlaybackHistory().recordPlay (t);
    }

    void TearDown() override
    {
        if (mc != nullptr)
            mc->getSearchManager()->hideResults();
        korvotest::closeWindowOver (mc, previousData);
    }

    SearchManager& search() { return *mc->getSearchManager(); }
    View& view() { return search().getResultsWindow()->results; }
    bool press (int code) { return mc->keyPressed (juce::KeyPress (code)); }

    // Types into the title bar's field as a user does; the popup shows the view that follows.
    bool typeAndWait (const juce::String& text, int mode)
    {
        if (! runMessageLoopUntil ([this] { return ! search().isSelectionInProgress(); }, 5000))
            return false;
        auto& field = mc->getTitleBar()->searchEditor;
        if (field.getText() == text)
            return false;
        field.setText (text, true);
        // Rows are painted (and so clickable) once their entrance has run.
        return runMessageLoopUntil ([this, mode]
        {
            return view().viewMode == mode && search().isResultsVisible() && view().staggerProgress >= 1.0f
                   && view().content.entranceAlpha >= 0.999f;
        }, 10000);
    }

    bool clearField() { return mc->getTitleBar()->searchEditor.isEmpty() || typeAndWait ({}, View::Recent); }

    // Paints the canvas, which registers the places of its rows and cards.
    void paintCanvas()
    {
        auto& content = view().content;
        juce::Image image (juce::Image::ARGB, juce::jmax (1, content.getWidth()), juce::jmax (1, content.getHeight()), true);
        juce::Graphics g (image);
        content.paint (g);
    }

    const View::Content::HitRegion* findRegion (int kind, int index)
    {
        paintCanvas();
        for (const auto& r : view().content.hitRegions)
            if (r.kind == kind && r.index == index)
                return &r;
        return nullptr;
    }

    // A click on the best-match card of the artist, as the mouse gives it.
    bool clickBestMatchArtist()
    {
        auto& content = view().content;
        const auto items = content.buildBestMatchItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).kind == View::Artist)
                if (const auto* card = findRegion (View::Content::BestMatch, i))
                {
                    content.mouseDown (korvotest::mouseAt (content, card->bounds.getCentre()));
                    return view().detailMode;
                }
        return false;
    }

    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::Array<MusicFile> tracks;
};
} // namespace

// In each view the keys walk the rows it shows and Return plays the highlighted one, never one
// of the found tracks the view keeps hidden behind the recent or detail list.
TEST_F (SearchPopupKeys, ReturnPlaysTheHighlightedRowOfEveryView)
{
    enum class Rows { Found, Detail, Recent };
    struct Case
    {
        const char* label;
        std::function<bool()> open; // brings up the view from the "bronze" results
        int downs, ups;
        Rows rows;
        int expectedRow; // -1: the last row shown
    };
    const Case cases[] = {
        { "found tracks", [] { return true; }, 3, 1, Rows::Found, 1 },
        { "the artist's tracks", [this] { return clickBestMatchArtist(); }, 4, 0, Rows::Detail, 3 },
        { "past the end of the artist's tracks", [this] { return clickBestMatchArtist(); }, 30, 0, Rows::Detail, -1 },
        { "recently played", [this] { return typeAndWait ({}, View::Recent); }, 2, 0, Rows::Recent, 1 },
        { "recently played, scrolled", [this] { return typeAndWait ({}, View::Recent); }, 10, 1, Rows::Recent, 8 },
        { "past the end of recently played", [this] { return typeAndWait ({}, View::Recent); }, 40, 0, Rows::Recent, -1 },
        { "recently played after the artist's tracks",
          [this] { return clickBestMatchArtist() && typeAndWait ({}, View::Recent); }, 2, 0, Rows::Recent, 1 },
    };
    auto& engine = mc->getPlaybackEngine();
    auto& history = *mc->getMusicLibrary().searchHistory;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // From an emptied field: the same query again would show the popup as it was left.
        ASSERT_TRUE (clearField());
        ASSERT_TRUE (typeAndWait ("bronze", View::Results));
        ASSERT_FALSE (view().detailMode);
        const auto found = view().tracks;
        ASSERT_TRUE (c.open());
        const auto& shown = c.rows == Rows::Found ? view().tracks : (c.rows == Rows::Detail ? view().detailTracks : view().recentlyPlayed);
        const int expectedRow = c.expectedRow < 0 ? shown.size() - 1 : c.expectedRow;
        ASSERT_GE (expectedRow, 0);
        ASSERT_LT (expectedRow, shown.size());
        const auto expected = shown[expectedRow];
        if (c.rows != Rows::Found)
            ASSERT_TRUE (expectedRow >= found.size() || found[expectedRow].filePath != expected.filePath)
                << "the fixture must show other tracks than the found ones";

        for (int i = 0; i < c.downs; ++i)
            ASSERT_TRUE (press (juce::KeyPress::downKey));
        for (int i = 0; i < c.ups; ++i)
            ASSERT_TRUE (press (juce::KeyPress::upKey));
        ASSERT_EQ (view().selectedIndex, expectedRow);

        // The highlighted row is on screen, a third of the way down once the list scrolls.
        const auto* row = findRegion (View::Content::TrackRow, expectedRow);
        ASSERT_NE (row, nullptr);
        const auto& viewport = view().viewport;
        const int height = viewport.getViewHeight();
        const int scrollable = juce::jmax (0, view().content.getHeight() - height);
        EXPECT_EQ (viewport.getViewPositionY(), juce::jlimit (0, scrollable, row->bounds.getY() - height / 3));
        EXPECT_GE (row->bounds.getY(), viewport.getViewPositionY());
        EXPECT_LE (row->bounds.getBottom(), viewport.getViewPositionY() + height);

        ASSERT_TRUE (press (juce::KeyPress::returnKey));
        EXPECT_EQ (engine.currentFile.filePath, expected.filePath) << "plays " << engine.currentFile.title << ", not " << expected.title;
        ASSERT_FALSE (history.entries.isEmpty());
        EXPECT_EQ (history.entries[0].path, expected.filePath);
        EXPECT_FALSE (search().isResultsVisible());
    }

    // A click on a row of recently played (opened from the artist's tracks) plays that row.
    ASSERT_TRUE (clearField());
    ASSERT_TRUE (typeAndWait ("bronze", View::Results));
    ASSERT_TRUE (clickBestMatchArtist());
    ASSERT_TRUE (typeAndWait ({}, View::Recent));
    const auto expected = view().recentlyPlayed[2];
    const auto* row = findRegion (View::Content::TrackRow, 2);
    ASSERT_NE (row, nullptr);
    view().content.mouseDown (korvotest::mouseAt (view().content, row->bounds.getCentre()));
    EXPECT_EQ (engine.currentFile.filePath, expected.filePath) << "plays " << engine.currentFile.title << ", not " << expected.title;
}
