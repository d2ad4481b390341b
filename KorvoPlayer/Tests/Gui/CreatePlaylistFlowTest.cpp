/*
 * Drives the playlist dialog and playlists page through a real main window against a temporary
 * data folder, then opens a second window on the same folder to check what was stored. Window
 * wires page and dialog manager together: the page's callbacks open dialogs, and a dialog hook
 * marks the page for rebuild. Expected songs are compared as ordered path lists, because the order
 * of picking and the library's order give different results. Each window has to be opened before
 * use and closed before the next one starts.
 */
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "Library/CoverManager.h"
#include "Platform/NotificationManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/DialogManager.h"
#include "UI/MainComponent.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "Utils/AppPaths.h"

using korvotest::runMessageLoopUntil;

namespace
{
juce::StringArray list (std::initializer_list<juce::String> items)
{
    juce::StringArray out;
    for (const auto& i : items)
        out.add (i);
    return out;
}

juce::String track (int i) { return korvotest::generatedTrack (i).filePath; }
// The offset of 200 keeps these tracks apart from the low indices passed to track(), so extra (0)
// is generated track 200 under the second folder.
juce::String extra (int i) { return korvotest::generatedTrack (200 + i, "/library/Extra").filePath; }

// The main window at 1728 x 972 with the playlists page over its content, the page opening the
// window's create and edit dialogs as the window does.
struct Window
{
    // Declared before the page so that, if close() is not reached, the page is still destroyed
    // first and leaves its parent while that parent exists.
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<PlaylistsPageComponent> page;

    bool open()
    {
        mc = korvotest::makeLoadedMainComponent();
        if (mc == nullptr)
            return false;
        mc->setSize (1728, 972);

        page = std::make_unique<PlaylistsPageComponent>();
        // The page borrows the library and cover manager from the main component, so it must not
        // outlive it.
        page->musicLibrary = &mc->getMusicLibrary();
        page->coverManager = &mc->getCoverManager();
        auto* dialogs = mc->getDialogManager();
        page->onCreatePlaylist = [dialogs] { dialogs->showCreatePlaylistDialog(); };
        page->onEditPlaylist = [dialogs] (const juce::String& id) { dialogs->showEditPlaylistDialog (id); };
        // Answers yes at once in place of a confirmation box, so a deletion runs through without
        // user input.
        page->confirmDeletion = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (true); };
        // The hook holds a bare pointer to the page, which is why close() clears it before
        // destroying the page.
        dialogs->hooks.markPlaylistsPageForRebuild = [p = page.get()] { p->needsRebuild = true; };
        mc->addAndMakeVisible (*page);
        // The page starts 48 pixels down, which leaves it 1728 x 924.
        page->setBounds (mc->getLocalBounds().withTrimmedTop (48));
        return true;
    }

    void close()
    {
        // Teardown order matters: cover jobs finish while page and library still exist, the hook
        // is cleared, then the page goes before the component that it borrows from.
        if (page != nullptr)
            page->waitForCoverJobs (60000);
        if (auto* d = mc != nullptr ? mc->getDialogManager() : nullptr)
            d->hooks.markPlaylistsPageForRebuild = nullptr;
        page.reset();
        mc.reset();
        // The condition is never true, so this runs the message loop for its full 20 ms and lets
        // messages still queued be delivered.
        runMessageLoopUntil ([] { return false; }, 20);
    }

    CreatePlaylistDialog& dialog() { return *mc->getDialogManager()->getCreatePlaylistDialog(); }
    MusicLibrary& library() { return mc->getMusicLibrary(); }

    void rebuildPage()
    {
        page->rebuildPlaylistInfoAsync();
        // The rebuild finishes on the message loop, so the cards are read after loading ends. A
        // timeout records a failure and leaves this helper, but does not by itself stop the
        // calling test.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! page->isLoadingCovers(); }, 60000));
    }

    PlaylistsPageComponent::PlaylistInfo card (const juce::String& id)
    {
        for (const auto& i : page->getInfos())
            if (i.id == id)
                return i;
        // An unknown id gives a default card, so a missing playlist shows up as a failed name or
        // count check in the caller.
        return {};
    }
};

juce::StringArray pathsOf (const juce::Array<MusicFile>& tracks)
{
    juce::StringArray p;
    for (const auto& t : tracks)
        p.add (t.filePath);
    return p;
}

// Gives the row within the current filter result, not within the library, so the filter must be
// applied before the lookup. A path that is filtered out gives -1.
int rowOf (CreatePlaylistDialog& d, const juce::String& path)
{
    for (int i = 0; i < d.filteredTracks.size(); ++i)
        if (d.filteredTracks.getReference (i).filePath == path)
            return i;
    return -1;
}
} // namespace

TEST (CreatePlaylistFlow, CreatedAndEditedPlaylistsSurviveARestartInOrder)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));

    // Kept outside both window blocks so the second window can be checked against ids made in the
    // first.
    juce::String roadTrip, empty;
    {
        Window w;
        ASSERT_TRUE (w.open());
        auto& lib = w.library();
        ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 66, true));
        juce::Array<MusicFile> extras;
        for (int i = 0; i < 3; ++i)
            extras.add (korvotest::generatedTrack (200 + i, "/library/Extra"));
        ASSERT_TRUE (lib.database->upsertTracks (extras));
        lib.setLibraryFolders ({ juce::File ("/library/Music"), juce::File ("/library/Extra") });
        w.rebuildPage();

        // The banner's button opens the dialog over the window's content, under the title bar
        // and above the bottom bar.
        w.page->getNewPlaylistButton().onClick();
        // The same dialog object is reused for every create and edit below, so this reference has
        // to stay valid after the dialog is hidden.
        auto& d = w.dialog();
        ASSERT_TRUE (d.isOnDesktop());
        EXPECT_TRUE (d.isVisible());
        const auto area = w.mc->getScreenBounds();
        // The height is 972 - 122 = 850: 48 pixels stay free above the dialog and 74 below it.
        EXPECT_EQ (d.getScreenBounds(), juce::Rectangle<int> (area.getX(), area.getY() + 48, 1728, 972 - 122));
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("CreatePlaylist"));
        EXPECT_EQ (d.importCombo.getNumItems(), 2);
        EXPECT_EQ (d.importCombo.getItemText (1), "Extra");

        // Songs from a search, then a whole folder, a cover from the picker.
        d.searchEditor.setText (korvotest::generatedTrack (5).title, false);
        // The text was set without a change notification, so the filter is applied by hand.
        d.applyFilter();
        d.toggleCandidate (rowOf (d, track (5)));
        d.searchEditor.setText ({}, false);
        d.applyFilter();
        d.toggleCandidate (rowOf (d, track (2)));
        // This takes an item id, while getItemText above takes a zero-based index. Choosing it
        // adds the three extra tracks after the two already picked.
        d.importCombo.setSelectedId (2, juce::sendNotificationSync);
        // The surrounding spaces are deliberate input: the saved name is expected without them.
        d.nameEditor.setText ("  Road Trip ", false);
        d.descriptionEditor.setText ("long drive", false);
        d.showCoverPicker();
        ASSERT_NE (d.coverPicker, nullptr);
        d.coverPicker->onCoverSelected ("gen0");
        // The picker may close after the callback has returned, so wait for it to go before
        // saving.
        ASSERT_TRUE (runMessageLoopUntil ([&d] { return d.coverPicker == nullptr; }, 5000));
        d.saveButton.onClick();

        EXPECT_FALSE (d.isVisible());
        EXPECT_FALSE (d.isOnDesktop());
        ASSERT_EQ (lib.getUserPlaylists().size(), 1);
        // A copy, so its track list still holds the state before the edit when the reopened dialog
        // is compared with it.
        const auto created = lib.getUserPlaylists()[0];
        roadTrip = created.id;
        EXPECT_EQ (created.name, "Road Trip");
        EXPECT_EQ (created.description, "long drive");
        EXPECT_EQ (created.coverArtCacheKey, "gen0");
        EXPECT_EQ (created.tracks, list ({ track (5), track (2), extra (0), extra (1), extra (2) }));
        EXPECT_TRUE (w.page->needsRebuild);

        // The page rebuilt at once shows the new playlist with its songs, before any save.
        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);

        // Edit: the dialog comes filled; one song out, one in, a new name.
        w.page->onEditPlaylist (roadTrip);
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("EditPlaylist"));
        EXPECT_EQ (d.saveButton.getButtonText(), TRANS ("SaveChanges"));
        EXPECT_EQ (d.nameEditor.getText(), "Road Trip");
        EXPECT_EQ (d.selectedCoverKey, "gen0");
        EXPECT_EQ (pathsOf (d.selectedTracks), created.tracks);
        ASSERT_NE (d.getSelectedRow (1), nullptr);
        // Rows count from zero, so row 1 is the second song picked. Removing it and adding track
        // 40 at the end keeps the count at 5 and leaves the picking order as 5, the three extras,
        // 40.
        d.getSelectedRow (1)->removeButton.onClick(); // track 2
        d.toggleCandidate (rowOf (d, track (40)));
        d.nameEditor.setText ("Road Trip 2", false);
        d.saveButton.onClick();
        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip 2");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);
        // Default sorting follows the library, so track 40 comes before the extras here although
        // it was added last.
        EXPECT_EQ (pathsOf (lib.getPlaylistTracks (roadTrip, TrackSortMode::Default)),
                   list ({ track (5), track (40), extra (0), extra (1), extra (2) })); // library order

        // Cancel changes nothing; a playlist with no songs, and one that is deleted.
        w.page->getNewPlaylistButton().onClick();
        // The dialog last showed an edit, so this checks that title, songs and name are reset for
        // a new playlist.
        EXPECT_EQ (d.titleLabel.getText(), TRANS ("CreatePlaylist"));
        EXPECT_TRUE (d.selectedTracks.isEmpty());
        EXPECT_TRUE (d.nameEditor.getText().isEmpty());
        d.nameEditor.setText ("Never", false);
        d.cancelButton.onClick();
        EXPECT_FALSE (d.isVisible());
        for (const char* name : { "Empty", "Doomed" })
        {
            w.page->getNewPlaylistButton().onClick();
            d.nameEditor.setText (name, false);
            d.saveButton.onClick();
        }
        // One edited playlist plus the two just saved; the cancelled one would have made four.
        // Empty sits at index 1 and Doomed at index 2.
        ASSERT_EQ (lib.getUserPlaylists().size(), 3);
        empty = lib.getUserPlaylists()[1].id;
        w.page->showDeletePlaylistConfirm (lib.getUserPlaylists()[2].id, "Doomed");
        w.rebuildPage();
        w.close();
    }

    // Restart: the window opens the same library.db.
    {
        Window w;
        // The library is not filled again, so everything checked below comes from what the first
        // window stored.
        ASSERT_TRUE (w.open());
        const auto playlists = w.library().getUserPlaylists();
        ASSERT_EQ (playlists.size(), 2);
        EXPECT_EQ (playlists[0].id, roadTrip);
        EXPECT_EQ (playlists[0].name, "Road Trip 2");
        EXPECT_EQ (playlists[0].description, "long drive");
        EXPECT_EQ (playlists[0].coverArtCacheKey, "gen0");
        // The playlist's own list keeps the picking order, with track 40 last, unlike the library
        // order returned by getPlaylistTracks above.
        EXPECT_EQ (playlists[0].tracks, list ({ track (5), extra (0), extra (1), extra (2), track (40) }));
        EXPECT_EQ (playlists[1].id, empty);
        EXPECT_EQ (playlists[1].name, "Empty");
        EXPECT_TRUE (playlists[1].tracks.isEmpty());

        juce::StringArray stored;
        {
            auto& db = *w.library().database;
            // The inner block ends the statement and releases the database lock before the page
            // rebuild further down.
            const juce::ScopedLock sl (db.mutex);
            auto s = db.connection.prepare ("SELECT track_path FROM playlist_tracks WHERE playlist_id = ? ORDER BY sort_order;");
            // Bound parameters count from 1, while result columns count from 0.
            s.bindText (1, roadTrip);
            while (s.step())
                stored.add (s.getString (0));
        }
        EXPECT_EQ (stored, playlists[0].tracks);

        w.rebuildPage();
        EXPECT_EQ (w.card (roadTrip).name, "Road Trip 2");
        EXPECT_EQ (w.card (roadTrip).trackCount, 5);
        EXPECT_TRUE (w.card (roadTrip).hasCustomCover);
        EXPECT_EQ (w.card (empty).name, "Empty");
        w.close();
    }
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previousData);
}
