/*
 * Drives a batch favourites window through its public members, over a temporary library of eight
 * generated tracks. Each test builds its own rig, then a window on the rig's library, and hands
 * over the tracks with setTracks, which fills the row model and the summary label. Clicks go
 * straight to the row model, addTicked writes the ticked rows to the library, and the callbacks
 * report the outcome. The other tests compare painted pixels and check the layout at the minimum
 * size.
 */
#include "Support/GeneratedTrackLibrary.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "UI/BatchFavoriteWindow.h"
#include "Utils/AppPaths.h"

#include <gtest/gtest.h>

namespace
{
using korvotest::TempDir;

struct FavouritesRig
{
    // Members are destroyed in reverse order, so the library goes while the folder holding its
    // database still exists.
    TempDir dir;
    MusicLibrary library;
    juce::Array<MusicFile> tracks;
    FavouritesRig()
    {
        // The override is static and would outlive the rig, so the destructor has to undo it.
        AppPaths::setDataFolderOverride (dir.file ("data"));
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (library, 8, false));
        tracks = library.getAllMusicTracks (0, 8);
        // Only this array's entry loses its album; the library's own record is not touched.
        tracks.getReference (7).album = {};
    }
    ~FavouritesRig() { korvotest::restoreBinaryDataFolder(); }
};

TEST (BatchFavorites, TicksSkipFavouritesAndAddingClosesTheWindow)
{
    FavouritesRig rig;
    // Favourites must be stored before setTracks, which marks their rows and leaves them unticked:
    // 8 tracks less 2 gives the 6 selected below.
    rig.library.addFavorite (rig.tracks[2].filePath);
    rig.library.addFavorite (rig.tracks[4].filePath);
    BatchFavoriteWindow window (rig.library);
    juce::StringArray notes;
    int added = 0, closed = 0;
    window.notify = [&] (const juce::String& t, const juce::String& m) { notes.add (t + "|" + m); };
    window.onFavoritesAdded = [&] { ++added; };
    window.onClose = [&] { ++closed; };
    window.setTracks ("Album: Test", rig.tracks);
    auto& m = window.listModel;
    EXPECT_EQ (window.titleLabel.getText(), "Album: Test");
    EXPECT_TRUE (m.items[2].inFavorites);
    EXPECT_FALSE (m.items[2].selected);
    EXPECT_EQ (window.infoLabel.getText(), "selected: 6  |  InFavorites: 2  |  NotInFavorites: 6");

    // A favourite row takes no click and does not move the anchor.
    m.clickRow (1, false, false);
    m.clickRow (2, false, false);
    EXPECT_EQ (m.lastClickedRow, 1);
    // Shift from 1 to 5 (5 is ticked): 1, 3 and 5 untick, the favourites stay as they are.
    m.clickRow (5, true, false);
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE (m.items[i].selected) << i;
    EXPECT_TRUE (m.items[2].inFavorites && m.items[4].inFavorites);
    // Rows 0, 6 and 7 are still ticked after the range click, so they are cleared first. Adding
    // with nothing ticked must neither notify nor close.
    window.deselectAllButton.onClick();
    window.addTicked();
    EXPECT_TRUE (notes.isEmpty());
    EXPECT_EQ (closed, 0);

    m.clickRow (0, false, false);
    m.clickRow (6, false, true);
    m.clickRow (7, false, true);
    window.addTicked();
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ (notes[0], "AddToFavorites|3 TracksAdded");
    for (const int i : { 0, 6, 7 })
        EXPECT_TRUE (rig.library.isFavorite (rig.tracks[i].filePath)) << i;
    EXPECT_FALSE (rig.library.isFavorite (rig.tracks[1].filePath));
    // The row model is updated along with the library: an added row turns into a favourite and
    // loses its tick.
    EXPECT_TRUE (m.items[0].inFavorites);
    EXPECT_FALSE (m.items[0].selected);
    EXPECT_EQ (added, 1);
    EXPECT_EQ (closed, 1);
    EXPECT_FALSE (window.isVisible());

    // All favourites: nothing ticked.
    window.setTracks ("Artist: x", { rig.tracks[0], rig.tracks[2] });
    // Track 0 became a favourite through addTicked above and track 2 at the start, so both rows
    // count as favourites.
    EXPECT_EQ (window.infoLabel.getText(), "selected: 0  |  InFavorites: 2  |  NotInFavorites: 0");
}

TEST (BatchFavorites, RowsPaintArtistAloneWithoutAnAlbum)
{
    FavouritesRig rig;
    BatchFavoriteWindow window (rig.library);
    window.setTracks ("Album: Test", rig.tracks);
    window.setSize (520, 480);
    // The last track has no album: its detail text is the artist alone (no " - ").
    juce::Image withAlbum (juce::Image::ARGB, 488, 32, true), without (juce::Image::ARGB, 488, 32, true);
    {
        juce::Graphics g (withAlbum);
        // Painted before the second setTracks, while row 6 still has its album.
        window.listModel.paintListBoxItem (6, g, 488, 32, false);
    }
    auto copy = rig.tracks;
    copy.getReference (6).album = {};
    copy.getReference (6).artist = rig.tracks[7].artist;
    window.setTracks ("Album: Test", copy);
    {
        juce::Graphics g (without);
        window.listModel.paintListBoxItem (7, g, 488, 32, false);
    }
    juce::Image same (juce::Image::ARGB, 488, 32, true);
    {
        juce::Graphics g (same);
        window.listModel.paintListBoxItem (6, g, 488, 32, false);
    }
    // Track 6 with track 7's artist and no album paints as track 7 does, not as it did with an album.
    auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        // Rows 6 and 7 have their own titles, so only columns 224 to 487 are compared.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 224; x < a.getWidth(); ++x) // right of the title
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };
    // Shows that the album does change the pixels; without it, rows painted blank would pass the
    // next check.
    EXPECT_TRUE (differs (withAlbum, without));
    EXPECT_FALSE (differs (same, without));
}
// Made as small as it goes, the window still shows its three buttons whole, apart and inside it,
// and a few rows of its list.
TEST (BatchFavorites, TheSmallestWindowKeepsItsButtonsAndSomeRows)
{
    FavouritesRig rig;
    BatchFavoriteWindow window (rig.library);
    window.setTracks ("Album: Test", rig.tracks);
    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    window.setSize (limits->getMinimumWidth(), limits->getMinimumHeight());
    // Maps a component's bounds into window coordinates, so the checks hold however deeply it is
    // nested.
    const auto inWindow = [&window] (juce::Component& c) { return window.getLocalArea (&c, c.getLocalBounds()); };
    // Side by side the widths take 90 + 100 + 130 = 320, so with 16 clear at each end the window
    // needs at least 352.
    const struct { const char* name; juce::TextButton* button; int width; } row[] = {
        { "select all", &window.selectAllButton, 90 }, { "deselect all", &window.deselectAllButton, 100 }, { "add", &window.addButton, 130 },
    };
    for (const auto& a : row)
    {
        SCOPED_TRACE (a.name + (" " + inWindow (*a.button).toString()) + " in " + window.getLocalBounds().toString());
        // Catches a button squeezed to fit, which the containment check alone would accept.
        EXPECT_EQ (inWindow (*a.button).getWidth(), a.width);
        EXPECT_TRUE (window.getLocalBounds().reduced (16, 0).contains (inWindow (*a.button)));
        for (const auto& b : row)
            if (b.button != a.button)
                EXPECT_FALSE (inWindow (*a.button).intersects (inWindow (*b.button)));
    }
    EXPECT_GE (inWindow (window.fileList).getHeight(), 3 * window.fileList.getRowHeight());
}
} // namespace
