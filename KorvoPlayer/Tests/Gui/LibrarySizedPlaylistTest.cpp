// The whole of a large library put into playlists through the track menu's "Add to playlist",
// and a playlist of it played next, in the real window: the window answers again as soon as the
// playlist is made or filled or the queue holds it, and the lists hold every track once.
#include <gtest/gtest.h>

#include <thread>

#include "Gui/WindowTestKit.h"
#include "UI/AddToPlaylistDialog.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/TrackListPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace librarysizedplaylisttest
{
// The real window on a library of one folder; the tests hand it their large lists themselves.
class LibrarySizedPlaylist : public korvotest::FolderWindowTest
{
protected:
    void fillFolder() override { korvotest::makeSilentFolder (folder, { "a" }); }
};

// Posts the action as a click delivers it, and a message after it: true when that message ran
// within a minute, that is when the window could answer the user again. Watched from another
// thread, since the message thread itself is what the action may hold.
bool windowAnswersAfter (std::function<void()> action)
{
    auto answered = std::make_shared<juce::WaitableEvent> (true);
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync (std::move (action));
    juce::MessageManager::callAsync ([answered, ran] { *ran = true; answered->signal(); });
    bool inTime = false;
    std::thread watcher ([&inTime, answered] { inTime = answered->wait (60000); });
    runMessageLoopUntil ([ran] { return *ran; }, 600000);
    watcher.join();
    return inTime;
}

// Each path was looked for in the list being built, and each list in the dialog was searched
// once for each chosen path: with 100,000 tracks, "Create" held the window for minutes.
TEST_F (LibrarySizedPlaylist, TheWholeLibraryGoesIntoANewAndAnExistingPlaylistWithoutHoldingTheWindow)
{
    auto& mc = *win->mc;
    auto& library = mc.getMusicLibrary();
    auto& dialogs = *mc.getDialogManager();
    auto& menu = mc.getContextMenuManager()->callbacks;
    ASSERT_TRUE (menu.onAddToPlaylist != nullptr);

    constexpr int count = 100000;
    juce::Array<MusicFile> selection;
    selection.ensureStorageAllocated (count + 1);
    for (int i = 0; i < count; ++i)
    {
        MusicFile f;
        f.filePath = "/music/Artist " + juce::String (i % 997) + "/Album " + juce::String (i % 12) + "/" + juce::String (i) + ".flac";
        selection.add (f);
    }
    selection.add (selection.getReference (7)); // chosen twice: kept once
    const auto tracksOf = [&library] (const juce::String& name)
    {
        for (const auto& p : library.getUserPlaylists())
            if (p.name == name)
                return p.tracks;
        return juce::StringArray();
    };
    const auto holdsTheSelectionOnce = [&] (const juce::String& name)
    {
        const auto tracks = tracksOf (name);
        return tracks.size() == count && tracks[0] == selection[0].filePath && tracks[7] == selection[7].filePath
               && tracks[count - 1] == selection[count - 1].filePath;
    };

    const auto existing = library.createPlaylist ("Existing", {});
    ASSERT_TRUE (existing.isNotEmpty());

    // A new playlist named in the dialog.
    menu.onAddToPlaylist (selection);
    ASSERT_EQ (dialogs.getAddToPlaylistDialogs().size(), 1);
    auto* dialog = dialogs.getAddToPlaylistDialogs().getLast();
    dialog->getNewPlaylistButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialog->isCreatingPlaylist(); }, 10000));
    dialog->getNameEditor().setText ("Everything");
    ASSERT_TRUE (windowAnswersAfter ([dialog] { dialog->getCreateButton().triggerClick(); }));
    ASSERT_TRUE (holdsTheSelectionOnce ("Everything"));
    dialog->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs.getAddToPlaylistDialogs().isEmpty(); }, 10000));

    // The same selection again: the new list shows as holding it all, and it goes into the
    // existing one.
    ASSERT_TRUE (windowAnswersAfter ([&] { menu.onAddToPlaylist (selection); }));
    ASSERT_EQ (dialogs.getAddToPlaylistDialogs().size(), 1);
    dialog = dialogs.getAddToPlaylistDialogs().getLast();
    int existingRow = -1;
    const auto& rows = dialog->getPlaylists();
    for (int i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i].selected, rows[i].name == "Everything") << rows[i].name;
        if (rows[i].id == existing)
            existingRow = i;
    }
    ASSERT_GE (existingRow, 0);
    juce::Array<AddToPlaylistDialog::PlaylistItem> chosen (rows);
    chosen.getReference (existingRow).selected = true;
    dialog->setPlaylists (chosen);
    ASSERT_TRUE (windowAnswersAfter ([dialog] { dialog->getAddButton().triggerClick(); }));
    EXPECT_TRUE (holdsTheSelectionOnce ("Existing"));
    EXPECT_TRUE (holdsTheSelectionOnce ("Everything"));
}

// "Play next" on a playlist of the whole library while a queue of the whole library plays: the
// list goes in after the track that plays, which stays current. Each track was put in on its own,
// moving every later entry of the queue each time: the window was held for many minutes.
TEST_F (LibrarySizedPlaylist, PlayNextPutsALibrarySizedListAfterThePlayingTrackWithoutHoldingTheWindow)
{
    auto& mc = *win->mc;
    auto& library = mc.getMusicLibrary();
    auto& engine = mc.getPlaybackEngine();

    constexpr int count = 100000;
    const auto listed = korvotest::madeUpTracks ("Listed", count);
    juce::Array<MusicFile> queued;
    juce::StringArray paths;
    for (auto f : listed)
    {
        paths.add (f.filePath);
        f.filePath = "/music/Queued/" + f.fileName;
        f.title = "Queued " + juce::String (f.fileName.getIntValue());
        queued.add (f);
    }
    ASSERT_TRUE (library.database->upsertTracks (listed));
    const auto id = korvotest::createPlaylistOf (mc, "Everything", paths);
    auto* page = korvotest::openPlaylistFromCard (mc, id);
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->getNumRows() == count; }, 60000)) << page->getNumRows();

    engine.playbackFiles = queued;
    constexpr int playing = 5;
    engine.currentIndex = playing;
    ASSERT_TRUE (windowAnswersAfter ([page] { page->getBanner()->playNextButton.onClick(); }));

    const auto& queue = engine.playbackFiles;
    ASSERT_EQ (queue.size(), 2 * count);
    EXPECT_EQ (engine.currentIndex.load(), playing);
    for (int i : { 0, playing, playing + 1 + count, 2 * count - 1 })
        EXPECT_EQ (queue[i].title, "Queued " + juce::String (i <= playing ? i : i - count)) << i;
    for (int i : { 0, 1, count - 1 })
        EXPECT_EQ (queue[playing + 1 + i].title, "Listed " + juce::String (i)) << i;
}
} // namespace librarysizedplaylisttest
