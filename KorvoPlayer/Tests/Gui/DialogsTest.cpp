/*
 * Drives the player's dialogs and message boxes through a DialogManager over a real main window
 * with temporary data, and checks what reaches the library, the disk and the playback. The fixture
 * builds the window, three silent tracks and the manager, and takes them down in reverse. Tests
 * replace the manager's hooks to record what it asks of the rest of the player. Clicks and many
 * other effects arrive as posted messages, so a step usually runs the message loop until its
 * result shows before the next one starts. Two plain tests check the dialog's size and the merging
 * of edited tracks without the fixture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "Gui/WindowTestKit.h"
#include "Library/CoverManager.h"
#include "Platform/X11ClientWindows.h"
#include "Support/FileSizeLimit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "Utils/AppPaths.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
using korvotest::findVisibleAlert;
using korvotest::hasDisplay;
using korvotest::mouseAt;

// Presses the alert's button with this text the way a click does, and waits for the box to go.
void pressAlertButton (const juce::String& text)
{
    auto* alert = findVisibleAlert();
    // A failed ASSERT leaves this helper and not the calling test, which goes on with its next
    // line.
    ASSERT_NE (alert, nullptr);
    juce::Button* target = nullptr;
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child))
            if (b->getButtonText() == text)
                target = b;
    ASSERT_NE (target, nullptr) << text;
    // The click is posted rather than run here, so the box is still open when this returns and the
    // wait below is what lets it act.
    target->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() == nullptr; }, 10000));
}

// A press and release on the row's own component, where a click on the row lands.
void clickRow (juce::ListBox& list, int row)
{
    // The position takes scrolling into account, so the row has to be within the visible part of
    // the list.
    const auto centre = list.getRowPosition (row, true).getCentre();
    auto* rowComponent = list.getComponentAt (centre);
    ASSERT_NE (rowComponent, nullptr) << row;
    // Getting the list itself back means no row component lies at that point, and the click would
    // tick nothing.
    ASSERT_NE (rowComponent, &list) << row;
    const auto local = rowComponent->getLocalPoint (&list, centre);
    rowComponent->mouseDown (mouseAt (*rowComponent, local));
    rowComponent->mouseUp (mouseAt (*rowComponent, local));
}

void type (juce::Component& target, const juce::String& text)
{
    // The character is passed as key code and as text, since a text editor inserts the text
    // character. The keys go straight to the target, which therefore needs no keyboard focus.
    for (auto c : text)
        target.keyPressed (juce::KeyPress ((int) c, 0, c));
}

class Dialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // previousData receives what closeWindowOver() needs in TearDown() to put the former data
        // location back.
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        korvotest::dropLanguageTable(); // the texts are checked as their keys
        tracks = korvotest::addSilentTracks (library(), tmp.file ("lib"), { "a", "b", "c" }, 5.0);
        // This manager is the test's own, separate from the window's, so hooks set on it do not
        // change the window's dialogs. It is built from references into the window and must go
        // before it.
        dialogs = std::make_unique<DialogManager> (library(), engine(), engine().formatManager, *mc);
    }

    void TearDown() override
    {
        // Open boxes go first, while the manager that opened them still exists.
        korvotest::closeVisibleAlerts();
        dialogs.reset();
        // The condition is never true, so this simply runs the loop for 20 ms and lets messages
        // already posted be handled before the window is closed.
        runMessageLoopUntil ([] { return false; }, 20);
        korvotest::closeWindowOver (mc, previousData);
    }

    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }
    MusicLibrary& library() { return mc->getMusicLibrary(); }

    // An unknown id gives an empty list just as an empty playlist does, so a test that expects
    // emptiness must know that the id exists.
    juce::StringArray tracksOf (const juce::String& id)
    {
        for (const auto& p : library().getUserPlaylists())
            if (p.id == id)
                return p.tracks;
        return {};
    }

    // Returns the newest dialog. The reference must not be used once the dialog has closed and
    // left the manager's list.
    AddToPlaylistDialog& openDialogFor (const juce::Array<MusicFile>& chosen)
    {
        dialogs->showAddToPlaylistDialog (chosen);
        return *dialogs->getAddToPlaylistDialogs().getLast();
    }

    bool dialogGone() { return dialogs->getAddToPlaylistDialogs().isEmpty(); }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<DialogManager> dialogs;
    juce::Array<MusicFile> tracks;
};
} // namespace

TEST (AddToPlaylistDialogSize, FollowsTheNumberOfPlaylists)
{
    // The heights fit 190 plus 40 for each row, held between 348 and 530: 3 rows would give 310
    // and are raised to 348, 4 give 350, 8 give 510, and 9 would give 550 and are cut to 530.
    const std::pair<int, int> cases[] = { { 0, 348 }, { 1, 348 }, { 3, 348 }, { 4, 350 }, { 8, 510 }, { 9, 530 }, { 40, 530 } };
    for (const auto& [rows, height] : cases)
    {
        AddToPlaylistDialog dialog;
        juce::Array<AddToPlaylistDialog::PlaylistItem> items;
        for (int i = 0; i < rows; ++i)
            items.add ({ juce::String (i), "List " + juce::String (i), false });
        dialog.setPlaylists (items);
        EXPECT_EQ (dialog.getWidth(), 428) << rows;
        EXPECT_EQ (dialog.getHeight(), height) << rows;
    }
}

TEST_F (Dialogs, AddToPlaylistTicksWhatHoldsEveryTrackAndAddsToTheTicked)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";

    // Three lists for the three starting states: one holds both chosen tracks, one holds a single
    // one of them and one holds none.
    const auto full = library().createPlaylist ("Full", {});
    library().addTracksToPlaylist (full, { tracks[0].filePath, tracks[1].filePath });
    const auto half = library().createPlaylist ("Half", {});
    library().addTrackToPlaylist (half, tracks[0].filePath);
    const auto empty = library().createPlaylist ("Empty", {});

    juce::StringArray refreshed;
    dialogs->hooks.refreshPlaylistViews = [&] (const juce::StringArray& ids) { refreshed = ids; };

    auto& dialog = openDialogFor ({ tracks[0], tracks[1] });
    ASSERT_TRUE (dialog.isShowing());
    EXPECT_TRUE (dialog.isCurrentlyModal());
    ASSERT_EQ (dialog.getPlaylists().size(), 3);
    // A tick at the start means that the playlist already holds every chosen track; holding one of
    // two is not enough.
    EXPECT_TRUE (dialog.getPlaylists()[0].selected);
    EXPECT_FALSE (dialog.getPlaylists()[1].selected);
    EXPECT_FALSE (dialog.getPlaylists()[2].selected);
    EXPECT_EQ (dialog.getHeight(), 348);
    korvotest::keepSnapshot (dialog, "add-to-playlist");

    // A click on a row ticks it, a second click unticks it; Space ticks the selected row.
    clickRow (dialog.getList(), 1);
    EXPECT_TRUE (dialog.getPlaylists()[1].selected);
    clickRow (dialog.getList(), 1);
    EXPECT_FALSE (dialog.getPlaylists()[1].selected);
    // Selecting a row highlights it and leaves the tick alone; Space then sets the tick.
    dialog.getList().selectRow (2);
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (dialog.getPlaylists()[2].selected);

    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (dialogGone());
    // The list that was ticked from the start is refreshed too, although it gains nothing. Half
    // was ticked and unticked again, so it is not among them.
    EXPECT_EQ (refreshed, juce::StringArray (full, empty));
    // Both tracks were already in this list, and adding them again must not enter them twice.
    EXPECT_EQ (tracksOf (full), juce::StringArray (tracks[0].filePath, tracks[1].filePath));
    EXPECT_EQ (tracksOf (half), juce::StringArray (tracks[0].filePath));
    EXPECT_EQ (tracksOf (empty), juce::StringArray (tracks[0].filePath, tracks[1].filePath));
}

TEST_F (Dialogs, NewPlaylistByNameAndReturnGoesToTheNewListOnly)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";

    // An older playlist with the name typed below, to show that creating goes by id and does not
    // fall back on a list of the same name.
    const auto older = library().createPlaylist ("Road Trip", {});
    auto& dialog = openDialogFor ({ tracks[2] });

    dialog.getNewPlaylistButton().triggerClick();
    // Name mode starts with the posted click, so the editor can be used only after this wait.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog.isCreatingPlaylist(); }, 5000));
    EXPECT_TRUE (dialog.getNameEditor().isVisible());
    EXPECT_FALSE (dialog.getNewPlaylistButton().isVisible());

    // Space in the name field types a space; Return creates.
    type (dialog.getNameEditor(), "  Road Trip ");
    EXPECT_EQ (dialog.getNameEditor().getText(), "  Road Trip ");
    korvotest::keepSnapshot (dialog, "add-to-playlist-name");
    dialog.getNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dialog.isCreatingPlaylist(); }, 5000));
    // Creating a playlist leaves the dialog open, so that further lists can still be ticked.
    ASSERT_FALSE (dialogGone());
    const auto lists = library().getUserPlaylists();
    ASSERT_EQ (lists.size(), 2);
    // The blanks round the typed name are dropped: \"  Road Trip \" is stored as \"Road Trip\".
    EXPECT_EQ (lists[1].name, "Road Trip");
    EXPECT_NE (lists[1].id, older);
    // The track is in the new list as soon as the list is created, without the dialog having been
    // confirmed.
    EXPECT_EQ (tracksOf (lists[1].id), juce::StringArray ({ tracks[2].filePath }));
    EXPECT_TRUE (tracksOf (older).isEmpty());
    ASSERT_EQ (dialog.getPlaylists().size(), 2);
    EXPECT_TRUE (dialog.getPlaylists()[1].selected);

    // A blank name creates nothing and only leaves name mode.
    dialog.getNewPlaylistButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog.isCreatingPlaylist(); }, 5000));
    // Three spaces are trimmed to an empty name, which counts as no name.
    type (dialog.getNameEditor(), "   ");
    dialog.getCreateButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dialog.isCreatingPlaylist(); }, 5000));
    EXPECT_EQ (library().getUserPlaylists().size(), 2);
}

TEST_F (Dialogs, EscapeAndOutsideClicksCloseWithoutAdding)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";

    // The one playlist of this test; it has to be empty and alone after each way of closing.
    const auto list = library().createPlaylist ("Mine", {});

    struct Case
    {
        const char* what;
        std::function<void (AddToPlaylistDialog&)> act;
    };
    const Case cases[] = {
        { "Escape in name mode returns to the list, Escape again closes",
          [] (AddToPlaylistDialog& d)
          {
              // The name field takes the first Escape, which leads back to the list. The second
              // goes to the dialog itself and closes it, so the half-typed name must not become a
              // playlist.
              d.getNewPlaylistButton().triggerClick();
              ASSERT_TRUE (runMessageLoopUntil ([&] { return d.isCreatingPlaylist(); }, 5000));
              type (d.getNameEditor(), "Half typed");
              d.getNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
              ASSERT_TRUE (runMessageLoopUntil ([&] { return ! d.isCreatingPlaylist(); }, 5000));
              ASSERT_TRUE (d.isVisible());
              d.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
          } },
        { "Cancel button", [] (AddToPlaylistDialog& d) { d.getCancelButton().triggerClick(); } },
        { "press outside the card", [] (AddToPlaylistDialog& d) { d.mouseDown (mouseAt (d, { -20, d.getHeight() + 5 })); } },
        { "input elsewhere while modal", [] (AddToPlaylistDialog& d) { d.inputAttemptWhenModal(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& dialog = openDialogFor ({ tracks[0] });
        dialog.getList().selectRow (0);
        clickRow (dialog.getList(), 0);
        // The tick gives the closing something to discard; with nothing ticked, an empty playlist
        // afterwards would prove nothing.
        ASSERT_TRUE (dialog.getPlaylists()[0].selected);
        c.act (dialog);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogGone(); }, 5000));
        EXPECT_TRUE (tracksOf (list).isEmpty());
        EXPECT_EQ (library().getUserPlaylists().size(), 1);
    }
}

TEST_F (Dialogs, FolderRemovalActsOnTheFolderShownEvenAfterTheListChanged)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the box";

    // These are bare paths that need not exist: the hook below records the folder and removes
    // nothing.
    const juce::File a ("/music/A"), b ("/music/Music"), c ("/music/C"), x ("/music/X");
    juce::Array<juce::File> removed;
    dialogs->hooks.removeFolder = [&] (const juce::File& f) { removed.add (f); };

    struct Case
    {
        const char* what;
        // Set as the library's folders while the box is open, as if a scan or another view had
        // changed them.
        juce::Array<juce::File> listWhileAsking;
        const char* button;
        juce::Array<juce::File> expectRemoved;
    };
    // The folder asked about sits at index 1. With X put in front, index 1 is A, and with the
    // folder gone it is C, so a remembered index would remove the wrong one; the path decides.
    const Case cases[] = {
        { "Cancel keeps everything", { a, b, c }, "Cancel", {} },
        { "OK removes the folder shown", { a, b, c }, "OK", { b } },
        { "a folder added before it: still that folder", { x, a, b, c }, "OK", { b } },
        { "removed meanwhile: nothing, not its neighbour", { a, c }, "OK", {} },
        { "a folder differing only in case is another folder", { a, juce::File ("/music/music"), c }, "OK", {} },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        removed.clear();
        // Each case starts from the same three folders, since the case before left its own list
        // behind.
        library().setLibraryFolders ({ a, b, c });
        dialogs->confirmFolderRemoval (b);
        ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
        EXPECT_EQ (findVisibleAlert()->getName(), "RemoveFolder");
        // With no language table the key stands in for the text: the key ConfirmRemoveFolder, then
        // the folder's name Music, then the closing quote and question mark.
        EXPECT_EQ (DialogManager::folderRemovalMessage (b), "ConfirmRemoveFolderMusic\"?");
        // The list changes after the question is on screen and before it is answered, which is the
        // moment this test is about.
        library().setLibraryFolders (tc.listWhileAsking);
        pressAlertButton (tc.button);
        EXPECT_EQ (removed, tc.expectRemoved);
    }
}

TEST_F (Dialogs, FileDeletionAsksThenDeletesOnlyThatFile)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the box";

    library().setLibraryFolders ({ tmp.file ("lib") });
    // Counts how often the views are refreshed after a change to the library, which is how the
    // test notices that a deletion has been worked through.
    int refreshes = 0;
    dialogs->hooks.refreshViewsAfterLibraryMutation = [&] { ++refreshes; };
    // The middle track plays, so that first another track and then the playing one can be deleted.
    mc->playFileAtIndex (tracks, 1);
    ASSERT_EQ (engine().currentFile.filePath, tracks[1].filePath);

    // Cancel: file, playback and library untouched.
    dialogs->deletePlaylistFile (tracks[0], 0);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    EXPECT_EQ (findVisibleAlert()->getName(), "DeleteFile");
    pressAlertButton ("Cancel");
    EXPECT_TRUE (juce::File (tracks[0].filePath).existsAsFile());
    EXPECT_TRUE (engine().isPlaying.load());

    // OK on another track: gone from disk and from the library, playback goes on.
    dialogs->deletePlaylistFile (tracks[0], 0);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    pressAlertButton ("OK");
    // The file is gone by the time the box is, so this needs no further wait, unlike the library
    // below.
    EXPECT_FALSE (juce::File (tracks[0].filePath).exists());
    EXPECT_TRUE (juce::File (tracks[1].filePath).existsAsFile());
    EXPECT_TRUE (engine().isPlaying.load());
    // The library catches up later than the disk, so the lookups below wait for the refresh.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return refreshes == 1; }, 20000));
    MusicFile found;
    EXPECT_FALSE (library().findFileByPath (tracks[0].filePath, found));
    EXPECT_TRUE (library().findFileByPath (tracks[1].filePath, found));

    // OK on the playing track: playback stops before the file goes.
    dialogs->deletePlaylistFile (tracks[1], 1);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    pressAlertButton ("OK");
    EXPECT_FALSE (juce::File (tracks[1].filePath).exists());
    // Deleting the current track has to release it as well: playback ends and no current file is
    // left pointing at a path that no longer exists.
    EXPECT_FALSE (engine().isPlaying.load());
    EXPECT_TRUE (engine().currentFile.filePath.isEmpty());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return refreshes == 2; }, 20000));

    // Removed while the box was open: nothing is deleted twice, nothing is rescanned.
    dialogs->deletePlaylistFile (tracks[2], 2);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    ASSERT_TRUE (juce::File (tracks[2].filePath).deleteFile());
    // An empty folder takes the file's name. deleteFile() would remove an empty folder too, so
    // finding it afterwards shows that the path was checked again after OK.
    ASSERT_TRUE (juce::File (tracks[2].filePath).createDirectory());
    pressAlertButton ("OK");
    EXPECT_TRUE (juce::File (tracks[2].filePath).isDirectory());
    // Something that must not happen cannot be waited for, so the loop runs for 200 ms to give a
    // late refresh time to show up in the count.
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (refreshes, 2);

    // Nothing there, or a folder: no box at all.
    dialogs->deletePlaylistFile (tracks[0], 0);
    // The first path was deleted earlier in this test, and the second is the folder made above.
    dialogs->deletePlaylistFile (tracks[2], 0);
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (findVisibleAlert(), nullptr);
}

// A file the system refuses to delete (immutable here; a read-only folder or medium alike) is
// still there after OK: the track that plays it goes on with its list, and the user is told why.
// Playback was stopped and the list emptied before the delete was tried.
TEST_F (Dialogs, AFileThatCannotBeDeletedKeepsItsPlayback)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the box";

    library().setLibraryFolders ({ tmp.file ("lib") });
    mc->playFileAtIndex (tracks, 1);
    ASSERT_EQ (engine().currentFile.filePath, tracks[1].filePath);
    ASSERT_TRUE (engine().isPlaying.load());

    const auto path = tracks[1].filePath;
    // Holds the file immutable for the length of the test. The destructor clears the flag before
    // the fixture removes its temporary folder, which would otherwise be left with a file that
    // cannot be deleted.
    struct Immutable
    {
        juce::String path;
        // Runs after `path` has been set, because members are initialised in the order they are
        // declared; swapping the two would quote an empty path.
        bool ok = std::system (("chattr +i " + path.quoted() + " 2>/dev/null").toRawUTF8()) == 0;
        ~Immutable() { std::system (("chattr -i " + path.quoted() + " 2>/dev/null").toRawUTF8()); }
    } lock { path };
    // Setting the flag needs privileges and a file system that knows it, so a refusal skips the
    // test instead of failing it.
    if (! lock.ok)
        GTEST_SKIP() << "chattr +i is not available here";

    auto& notes = NotificationManager::getInstance();
    // Toasts left by earlier tests are cleared away, so that the count of one below stands for
    // this deletion alone.
    notes.shutdown();
    dialogs->deletePlaylistFile (tracks[1], 1);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    pressAlertButton ("OK");

    EXPECT_TRUE (juce::File (path).existsAsFile());
    EXPECT_TRUE (engine().isPlaying.load());
    EXPECT_EQ (engine().currentFile.filePath, path);
    // The list being played is still complete, including the track that could not be deleted.
    EXPECT_EQ (engine().playbackFiles.size(), tracks.size());
    ASSERT_EQ (notes.getNumVisibleToasts(), 1);
    EXPECT_EQ (notes.getVisibleToast (0)->getTitle(), TRANS ("DeleteFile"));
    EXPECT_TRUE (notes.getVisibleToast (0)->getMessage().contains (path));
    // EPERM is the error Linux gives for unlinking an immutable file; its text has to reach the
    // user together with the path.
    EXPECT_TRUE (notes.getVisibleToast (0)->getMessage().contains (std::strerror (EPERM))) << notes.getVisibleToast (0)->getMessage();
    notes.shutdown();
}

TEST (PlaylistEdit, KeepsEntriesTheDialogNeverOffered)
{
    struct Case
    {
        const char* what;
        juce::StringArray stored, chosen, offline, expected;
    };
    // Chosen tracks fill the places of the stored entries that were offered, and the others stay
    // where they are. For a, off, b with b, a chosen, places 0 and 2 take b and a while off keeps
    // place 1. Surplus places vanish, and a track chosen twice counts once, at its first position.
    const Case cases[] = {
        { "new order, nothing offline", { "a", "b", "c" }, { "c", "a", "b" }, {}, { "c", "a", "b" } },
        { "an offline entry keeps its place", { "a", "off", "b" }, { "b", "a" }, { "off" }, { "b", "off", "a" } },
        { "offline at the end stays at the end", { "a", "b", "off" }, { "a" }, { "off" }, { "a", "off" } },
        { "everything offline, nothing chosen", { "x", "y" }, {}, { "x", "y" }, { "x", "y" } },
        { "chosen duplicates collapse", { "a" }, { "a", "b", "a" }, {}, { "a", "b" } },
        { "a removed entry goes", { "a", "b" }, { "b" }, {}, { "b" } },
    };
    for (const auto& c : cases)
    {
        // The predicate says whether the dialog could have offered an entry. An entry it rejects
        // is missing from the choice without the user having removed it, so it must be kept.
        const auto merged = DialogManager::mergeEditedTracks (c.stored, c.chosen, [&] (const juce::String& p) { return ! c.offline.contains (p); });
        EXPECT_EQ (merged, c.expected) << c.what;
    }
}

TEST_F (Dialogs, PlaylistEditRewritesOnlyWhatChanged)
{
    // A path that resolves to nothing here, as on a drive that is not mounted. It is placed
    // between two real tracks, so that a shift in its position would show.
    const auto offline = juce::String ("/media/offline-drive/song.flac");
    const auto id = library().createPlaylist ("Edited", "old");
    library().addTracksToPlaylist (id, { tracks[0].filePath, offline, tracks[1].filePath });

    // The dialog is offered only what resolves.
    const auto offered = dialogs->editablePlaylistTracks (id);
    // Two of the three entries: the offline one is held back from the dialog.
    ASSERT_EQ (offered.size(), 2);

    juce::int64 stamp = 0;
    for (const auto& p : library().getUserPlaylists())
        if (p.id == id)
            stamp = p.updatedAt;

    // Saved as shown: nothing changes, not even the time stamp.
    EXPECT_TRUE (dialogs->applyPlaylistEdit (id, "Edited", "old", {}, { tracks[0].filePath, tracks[1].filePath }));
    // The saved list lacks the offline entry the dialog never showed. It still counts as
    // unchanged, because the comparison is with the merged result.
    for (const auto& p : library().getUserPlaylists())
        if (p.id == id)
            EXPECT_EQ (p.updatedAt, stamp);

    // Stored are track 0, offline, track 1. The new order 1, 2, 0 puts tracks 1 and 2 in places 0
    // and 2, offline stays at place 1, and track 0, for which no place is left, goes to the end.
    EXPECT_TRUE (dialogs->applyPlaylistEdit (id, "Renamed", "new", {}, { tracks[1].filePath, tracks[2].filePath, tracks[0].filePath }));
    EXPECT_EQ (tracksOf (id), juce::StringArray (tracks[1].filePath, offline, tracks[2].filePath, tracks[0].filePath));
    EXPECT_EQ (library().getUserPlaylists()[0].name, "Renamed");
    EXPECT_EQ (library().getUserPlaylists()[0].description, "new");

    // A playlist that no longer exists is reported with false instead of being created.
    EXPECT_FALSE (dialogs->applyPlaylistEdit ("no-such-id", "x", "", {}, {}));
}

// library.db on a disk that takes no more bytes: the user is told, and no playlist shows an
// edit that would be gone at the next start.
TEST_F (Dialogs, PlaylistEditsTheLibraryCannotStoreAreToldAndNotShown)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";

    // The state every case below has to leave as it is: this name and this one track.
    const auto kept = library().createPlaylist ("Kept", {});
    library().addTrackToPlaylist (kept, tracks[0].filePath);
    // SQLite names the write-ahead log after the database file with \"-wal\" added, so the path is
    // taken from the open connection.
    const auto wal = juce::File (juce::String::fromUTF8 (sqlite3_db_filename (library().database->connection.db, "main")) + "-wal");

    struct Case
    {
        const char* what;
        const char* titleKey;
        std::function<void()> act;
    };
    const Case cases[] = {
        { "adding to a ticked playlist", "AddToPlaylist", [&]
          {
              auto& dialog = openDialogFor ({ tracks[1] });
              // Row 0 is the one existing playlist; the click ticks it and Return tries to store
              // the track.
              clickRow (dialog.getList(), 0);
              dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
          } },
        { "a new playlist from the add dialog", "NewPlaylist", [&]
          {
              auto& dialog = openDialogFor ({ tracks[1] });
              dialog.getNewPlaylistButton().triggerClick();
              ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog.isCreatingPlaylist(); }, 5000));
              type (dialog.getNameEditor(), "Fresh");
              dialog.getNameEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
              ASSERT_TRUE (runMessageLoopUntil ([&] { return ! dialog.isCreatingPlaylist(); }, 5000));
          } },
        { "the edit dialog's save", "EditPlaylist", [&]
          {
              dialogs->showEditPlaylistDialog (kept);
              auto* dialog = dialogs->getCreatePlaylistDialog();
              ASSERT_NE (dialog, nullptr);
              ASSERT_TRUE (dialog->onSave != nullptr);
              // The callback is called directly with a new name, a new text and a reordered list,
              // so that any part of the edit that slipped through would show below.
              dialog->onSave ("Renamed", "new", { tracks[1].filePath, tracks[0].filePath }, {});
              // It stays open with what the user entered.
              EXPECT_TRUE (dialog->isVisible());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken before the action, so that a message left by an earlier case cannot pass for this
        // one's.
        const auto start = juce::Time::getCurrentTime();
        {
            // Writes go to the end of the write-ahead log: none of them fits any more.
            ASSERT_TRUE (wal.existsAsFile());
            korvotest::MemoryLog log;
            // The limit equals the log's present size, so the next write that would make it longer
            // fails. It holds for this block alone, and the checks after it run without it.
            korvotest::FileSizeLimit full ((rlim_t) wal.getSize());
            c.act();
        }
        const auto messages = NotificationManager::getInstance().getRecentMessages();
        ASSERT_FALSE (messages.empty());
        // The newest message is the last one.
        const auto& told = messages.back();
        EXPECT_GE (told.time, start);
        EXPECT_EQ (told.title, TRANS (c.titleKey));
        EXPECT_EQ (told.type, NotificationToast::Style::Error);
        EXPECT_TRUE (told.message.contains (TRANS ("PlaylistNotStored"))) << told.message;

        const auto lists = library().getUserPlaylists();
        // One list, with its old name and its old single track: the new playlist, the added track
        // and the edit must all be missing from what the library shows.
        ASSERT_EQ (lists.size(), 1);
        EXPECT_EQ (lists[0].name, "Kept");
        EXPECT_EQ (lists[0].tracks, juce::StringArray (tracks[0].filePath));
        korvotest::closeVisibleAlerts();
        // Closing a dialog takes it out of the manager's list, so the pointers are copied first
        // and the list is not changed while it is being walked.
        juce::Array<AddToPlaylistDialog*> open;
        for (auto* d : dialogs->getAddToPlaylistDialogs())
            open.add (d);
        for (auto* d : open)
            d->getCancelButton().triggerClick();
        // A failed save leaves the edit dialog open, so it is closed here through its own callback
        // before the next case.
        if (auto* d = dialogs->getCreatePlaylistDialog(); d != nullptr && d->isVisible() && d->onClose)
            d->onClose();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogGone(); }, 5000));
    }
}

TEST_F (Dialogs, AlbumArtIsSavedAsPngOverWhatWasThere)
{
    juce::File target;
    int asked = 0;
    // Stands in for the file chooser and answers at once with whatever `target` holds at that
    // moment. Assigning `target` before a call therefore picks the answer, and an empty file means
    // the user cancelled.
    dialogs->hooks.chooseCoverTarget = [&] (std::function<void (const juce::File&)> onChosen)
    {
        ++asked;
        onChosen (target);
    };

    // No cover anywhere: nothing is asked.
    dialogs->saveAlbumArt (tracks[0]);
    EXPECT_EQ (asked, 0);

    // An uncommon size and a plain colour make this picture easy to tell from the 300 by 300 one
    // it replaces.
    juce::Image cover (juce::Image::ARGB, 12, 8, true);
    cover.clear (cover.getBounds(), juce::Colours::orange);
    // Put into the cache under the track's path, the cover is found without the silent file having
    // to carry one.
    CoverManager::getFullCoverCacheStatic().set (tracks[1].filePath, cover, 1);

    // Over a larger PNG: only the new picture is left.
    target = tmp.file ("out/cover.png");
    target.getParentDirectory().createDirectory();
    {
        // A FileOutputStream opens an existing file at its end. A save that did not replace the
        // contents would leave this old picture in front, and loading would give 300 by 300
        // instead of 12 by 8.
        juce::Image old (juce::Image::ARGB, 300, 300, true);
        // The stream closes at the end of this block, so the old picture is fully on disk before
        // the save begins.
        juce::FileOutputStream out (target);
        juce::PNGImageFormat().writeImageToStream (old, out);
    }
    dialogs->saveAlbumArt (tracks[1]);
    EXPECT_EQ (asked, 1);
    const auto written = juce::ImageFileFormat::loadFrom (target);
    EXPECT_EQ (written.getWidth(), 12);
    EXPECT_EQ (written.getHeight(), 8);
    EXPECT_EQ (written.getPixelAt (3, 3), juce::Colours::orange);

    // Cancelled: nothing; a place that cannot be written: the user is told.
    target = juce::File();
    dialogs->saveAlbumArt (tracks[1]);
    const auto before = NotificationManager::getInstance().getRecentMessages().size();
    // A plain file cannot contain another one, so creating the target below it fails whatever
    // rights the user running the tests has.
    ASSERT_TRUE (tmp.file ("plainfile").replaceWithText ("x"));
    target = tmp.file ("plainfile/cover.png"); // a file where the folder would be
    dialogs->saveAlbumArt (tracks[1]);
    ASSERT_EQ (NotificationManager::getInstance().getRecentMessages().size(), before + 1);
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().back().type, NotificationToast::Style::Error);
    EXPECT_FALSE (target.exists());
    // The cache is static and shared by the whole process, so the cover would otherwise still be
    // there for later tests.
    CoverManager::getFullCoverCacheStatic().clear();
}

// Once it has appeared, the dialog's window has the dialog's own size: a window left at the size
// of the entry's first frames took clicks meant for its buttons in empty space.
TEST_F (Dialogs, AddToPlaylistWindowHasTheDialogsSizeOnceItHasAppeared)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";
    auto& dialog = openDialogFor ({ tracks[0] });
    // The size is taken right after opening. The local bounds do not include a transform, so an
    // entry animation that scales the dialog does not distort them.
    const auto size = dialog.getLocalBounds();
    // The entry is over when the dialog is fully opaque and neither it nor its button is
    // transformed any more; measured earlier, the window could still have a passing size.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return dialog.getAlpha() == 1.0f && ! dialog.isTransformed() && ! dialog.getCancelButton().isTransformed();
    }, 10000));
    auto* peer = dialog.getPeer();
    ASSERT_NE (peer, nullptr);
    // The native window is measured with the desktop's scale applied: at 1.5, a dialog 428 wide
    // needs a window 642 wide.
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    EXPECT_EQ (dialog.getLocalBounds(), size);
    EXPECT_EQ (peer->getBounds().getWidth(), juce::roundToInt ((float) size.getWidth() * scale));
    EXPECT_EQ (peer->getBounds().getHeight(), juce::roundToInt ((float) size.getHeight() * scale));
}

// Without a compositor nothing shows through the dialog's window: the margin round its card is
// painted, where a clear margin came out black on the screen.
TEST_F (Dialogs, AddToPlaylistMarginIsPaintedWithoutACompositor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display for the dialog";
    if (PlatformUtils::isCompositorRunning())
        GTEST_SKIP() << "a compositor shows the clear margin as it is";
    auto& dialog = openDialogFor ({ tracks[0] });
    EXPECT_TRUE (dialog.isOpaque());
    const auto shot = dialog.createComponentSnapshot (dialog.getLocalBounds());
    // One pixel in from two opposite corners lies in the margin round the card and not on the card
    // itself.
    for (const auto& corner : { juce::Point<int> (1, 1), juce::Point<int> (shot.getWidth() - 2, shot.getHeight() - 2) })
    {
        const auto pixel = shot.getPixelAt (corner.x, corner.y);
        EXPECT_EQ (pixel.getAlpha(), 255) << corner.toString();
        // Opaque alone is not enough, since black is opaque too; the brightness tells a painted
        // margin from a black one.
        EXPECT_GT (pixel.getBrightness(), 0.05f) << corner.toString() << " " << pixel.toDisplayString (true);
    }
}
