/*
 * Drives the folder import of a fully loaded main component and checks what it leaves in the
 * overlay, the library, the sidebar and the notification history. A fixture points the application
 * at a temporary data folder and replaces the importer's hooks with recorders, so a test reads
 * counters and lists instead of windows. Imports finish on the message loop, so a test starts one,
 * pumps the loop until a recorded value changes, and then compares. File changes are fed straight
 * into the library, without touching the disk.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SessionManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
using korvotest::findVisibleAlert;
using korvotest::hasDisplay;

class Import : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before the override is set, because TearDown puts this value back.
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        // Cleared before the main component is built, so that entry 0 of the recent list can only
        // come from the test itself.
        if (auto* s = SharedSettings::getAppProperties().getUserSettings())
            s->removeValue (SessionManager::recentAudioKey);
        mc = korvotest::makeLoadedMainComponent();
        // A fatal failure here skips the test body, but TearDown still runs; it copes with a null
        // mc.
        ASSERT_NE (mc, nullptr);
        korvotest::dropLanguageTable(); // the texts are checked as their keys

        auto& hooks = importer().hooks;
        // The cancel callback is kept so that a test can press Cancel itself. The progress
        // counter, the third argument, is ignored.
        hooks.showOverlay = [this] (const juce::String& text, std::function<void()> onCancel, std::shared_ptr<const std::atomic<int>>)
        {
            overlayTexts.add (text);
            cancelOverlay = std::move (onCancel);
        };
        hooks.closeOverlay = [this] { ++overlayCloses; };
        hooks.rebuildSidebar = [this] (int index) { sidebarSelections.add (index); };
    }

    // The order matters: open boxes go first, then the component whose hooks point into this
    // fixture, then the notifications. The data folder is restored last, so that everything torn
    // down before still sees the temporary one.
    void TearDown() override
    {
        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        if (auto* s = SharedSettings::getAppProperties().getUserSettings())
            s->removeValue (SessionManager::recentAudioKey);
        AppPaths::setDataFolderOverride (previousData);
    }

    ImportManager& importer() { return *mc->getImportManager(); }
    MusicLibrary& library() { return mc->getMusicLibrary(); }

    // Makes a folder of short silent files with three-digit numbers, so 200 files run from
    // t000.wav to t199.wav. With 0 files the folder exists but is empty.
    juce::File makeFolder (const juce::String& name, int files)
    {
        const auto folder = tmp.file (name);
        folder.createDirectory();
        for (int i = 0; i < files; ++i)
            korvotest::writeSilentWav (folder.getChildFile ("t" + juce::String (i).paddedLeft ('0', 3) + ".wav"), 0.05, 8000.0, 1);
        return folder;
    }

    // Tests compare this with a count taken earlier, so messages already in the history do not
    // matter.
    size_t notesSoFar() const { return NotificationManager::getInstance().getRecentMessages().size(); }

    // Declared first and therefore destroyed last, after everything that may still refer to files
    // in it.
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    juce::StringArray overlayTexts;
    // Empty until the importer asks for an overlay.
    std::function<void()> cancelOverlay;
    int overlayCloses = 0;
    juce::Array<int> sidebarSelections;
};
} // namespace

TEST_F (Import, AFolderIsScannedBehindTheOverlayAndRemembered)
{
    const auto folder = makeFolder ("Albums", 200);
    // The overlay must be requested inside this call: the next checks run before the message loop
    // has turned once.
    importer().loadFolder (folder);
    ASSERT_EQ (overlayTexts, juce::StringArray (folder.getFullPathName()));
    EXPECT_TRUE (importer().isOverlayShown());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return overlayCloses == 1; }, 120000));
    EXPECT_EQ (importer().getScannedTrackCount(), 200);
    EXPECT_EQ (library().getLibraryFolders(), juce::Array<juce::File> ({ folder }));
    EXPECT_EQ (library().getTrackCountForFolder (folder), 200);
    EXPECT_EQ (mc->getSessionManager()->recentAudioFiles.getFile (0), folder);

    // The folder's sidebar entry is selected after the import, and again at its end.
    const int expectedIndex = importer().getFolderPlaylistOffset();
    // There is no further wait here, so both selections must already be recorded when the overlay
    // closes.
    ASSERT_GE (sidebarSelections.size(), 2);
    EXPECT_EQ (sidebarSelections.getFirst(), expectedIndex);
    EXPECT_EQ (sidebarSelections.getLast(), expectedIndex);
    EXPECT_EQ (library().getNumFolderWatchers(), 1);
}

// Cancel only takes the overlay away. The scan is not stopped, and all 150 tracks still reach the
// library.
TEST_F (Import, CancelClosesTheOverlayAtOnceAndTheScanGoesOn)
{
    const auto folder = makeFolder ("Big", 150);
    importer().loadFolder (folder);
    // Calling an empty std::function would throw, so the test stops here if no callback was handed
    // over.
    ASSERT_TRUE ((bool) cancelOverlay);
    cancelOverlay();
    EXPECT_EQ (overlayCloses, 1);
    EXPECT_FALSE (importer().isOverlayShown());

    // Both conditions are needed: the count could reach 150 while the scan is still finishing.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library().getTrackCountForFolder (folder) == 150 && ! library().isScanningNow(); }, 120000));
    // Waits for the selection made at the end of the import, so that the closing step has had its
    // chance to close the overlay a second time.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sidebarSelections.size() >= 2; }, 30000));
    EXPECT_EQ (overlayCloses, 1); // the end of the scan closes nothing twice
}

TEST_F (Import, RefusesWhatIsNotANewFolder)
{
    // Not a folder: silently nothing.
    korvotest::writeSilentWav (tmp.file ("loose.wav"), 0.05, 8000.0, 1);
    // A file, a path that does not exist and an empty File are each turned away before an overlay
    // is shown or a folder is listed.
    importer().loadFolder (tmp.file ("loose.wav"));
    importer().loadFolder (tmp.file ("missing"));
    importer().loadFolder (juce::File());
    EXPECT_TRUE (overlayTexts.isEmpty());
    EXPECT_TRUE (library().getLibraryFolders().isEmpty());

    // The checks above have already run, so without a display only the part with boxes is left
    // out.
    if (! hasDisplay())
        GTEST_SKIP() << "the refusals below are boxes";

    const auto folder = makeFolder ("Once", 3);
    importer().loadFolder (folder);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overlayCloses == 1; }, 60000));

    // Already there with tracks: the box says so, a toast too, and nothing is scanned.
    const auto before = notesSoFar();
    // The folder now has its 3 tracks, which makes this a refusal and not an offer to rescan.
    importer().loadFolder (folder);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
    EXPECT_EQ (findVisibleAlert()->getName(), "FolderAlreadyAdded");
    ASSERT_EQ (notesSoFar(), before + 1);
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().back().title, "FolderExists");
    EXPECT_EQ (overlayTexts.size(), 1);
    // The box has to be gone before the next part, which again waits for a visible one.
    findVisibleAlert()->exitModalState (0);
    ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() == nullptr; }, 5000));

    // Listed but empty: a rescan is offered; Cancel does nothing, OK rescans without overlay.
    const auto empty = makeFolder ("Empty", 0);
    // The folder is listed first and gets its file afterwards, so the library knows it with 0
    // tracks while the disk holds 1. That is the state in which a rescan is offered.
    library().setLibraryFolders ({ folder, empty });
    korvotest::writeSilentWav (empty.getChildFile ("new.wav"), 0.05, 8000.0, 1);
    // 0 is Cancel and 1 is OK. Cancel has to come first: after OK the folder has a track and the
    // offer would no longer appear.
    for (int answer : { 0, 1 })
    {
        importer().loadFolder (empty);
        ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() != nullptr; }, 5000));
        findVisibleAlert()->exitModalState (answer);
        ASSERT_TRUE (runMessageLoopUntil ([] { return findVisibleAlert() == nullptr; }, 5000));
        if (answer == 0)
        {
            // The condition is never true, so this simply pumps the loop for 300 ms, time for an
            // unwanted scan to show itself.
            runMessageLoopUntil ([] { return false; }, 300);
            EXPECT_EQ (library().getTrackCountForFolder (empty), 0);
        }
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library().getTrackCountForFolder (empty) == 1; }, 60000));
    // Still the one overlay of the first import.
    EXPECT_EQ (overlayTexts.size(), 1);
}

// The part before the suffix must equal the track's file name without folder and extension,
// ignoring case. So "Song_vocals.wav" belongs to song.flac, while "songs_vocals.wav" does not.
// Backslash paths work too, the stem's extension may differ from the track's, and without a track
// nothing is a stem.
TEST (ImportStems, VocalStemsBelongToTheirTrack)
{
    struct Case
    {
        const char* file;
        const char* track;
        bool stem;
    };
    const Case cases[] = {
        { "song_vocals.wav", "/m/song.flac", true },
        { "song_NoVocals.flac", "/m/song.flac", true },
        { "Song_vocals.wav", "/m/song.flac", true },
        { "other_vocals.wav", "/m/song.flac", false },
        { "song.wav", "/m/song.flac", false },
        { "songs_vocals.wav", "/m/song.flac", false },
        { "song_vocals.wav", "", false },
        { "song_vocals.wav", "C:\\m\\song.flac", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ImportManager::isVocalStemOf (c.file, c.track), c.stem) << c.file << " " << c.track;
}

TEST_F (Import, WatcherChangesAreAnnouncedExceptStemsOfThePlayingTrack)
{
    juce::StringArray karaoke;
    int refreshes = 0;
    importer().hooks.updateKaraokeAvailability = [&] (const juce::String& p) { karaoke.add (p); };
    importer().hooks.refreshPages = [&] { ++refreshes; };
    // Only the path is set; nothing is played and the file need not exist.
    mc->getPlaybackEngine().currentFile.filePath = "/music/song.flac";

    auto& history = NotificationManager::getInstance();
    const auto before = notesSoFar();
    // The flag tells an added file (true) from a removed one (false). For a stem the karaoke hook
    // receives the path of the playing track, not that of the stem, and no message is posted.
    library().onFileChangeDetected ("song_vocals.wav", true);
    EXPECT_EQ (karaoke, juce::StringArray ("/music/song.flac"));
    EXPECT_EQ (notesSoFar(), before);

    library().onFileChangeDetected ("other_vocals.wav", true);
    library().onFileChangeDetected ("gone.flac", false);
    ASSERT_EQ (notesSoFar(), before + 2);
    // The newest message is at the end, so the added file is at size - 2 and the removed one at
    // the back.
    const auto notes = history.getRecentMessages();
    EXPECT_EQ (notes[notes.size() - 2].title, "File Added");
    EXPECT_EQ (notes[notes.size() - 2].message, "other_vocals.wav");
    EXPECT_EQ (notes[notes.size() - 2].type, NotificationToast::Style::Success);
    EXPECT_EQ (notes.back().title, "File Removed");
    EXPECT_EQ (notes.back().type, NotificationToast::Style::Warning);
    // The two announcements came together: the pages refresh once, after them.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return refreshes > 0; }, 5000));
    // Runs the loop for the whole longest delay, so that a second refresh would have been counted
    // by the check below.
    runMessageLoopUntil ([] { return false; }, ImportManager::pageRefreshMaxDelayMs);
    EXPECT_EQ (refreshes, 1);
    mc->getPlaybackEngine().currentFile = {};

    // In another language the titles are its own.
    struct Titles
    {
        const char* file;
        const char* added;
        const char* removed;
    };
    const Titles languages[] = {
        { "de.txt", "Datei hinzugefügt", "Datei entfernt" },
        { "ja.txt", "ファイルが追加されました", "ファイルが削除されました" },
    };
    const auto lang = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    // Used as a scope guard: the deleter ignores its pointer, which only has to be non-null for
    // the deleter to run. It resets the mappings even when an assertion leaves the test early.
    const std::unique_ptr<void, void (*) (void*)> english (&history, [] (void*) { juce::LocalisedStrings::setCurrentMappings (nullptr); });
    for (const auto& l : languages)
    {
        // JUCE takes ownership of the mappings object and deletes the previous one, hence the bare
        // new.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (lang.getChildFile (l.file).loadFileAsString(), true));
        const auto sofar = notesSoFar();
        library().onFileChangeDetected ("new.flac", true);
        library().onFileChangeDetected ("old.flac", false);
        ASSERT_EQ (notesSoFar(), sofar + 2) << l.file;
        const auto shown = history.getRecentMessages();
        // The expected titles hold non-ASCII bytes, which have to be decoded as UTF-8 explicitly.
        EXPECT_EQ (shown[shown.size() - 2].title, juce::String::fromUTF8 (l.added)) << l.file;
        EXPECT_EQ (shown.back().title, juce::String::fromUTF8 (l.removed)) << l.file;
    }
}
