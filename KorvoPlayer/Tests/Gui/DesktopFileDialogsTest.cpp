#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/SettingsPanel.h"
#include "UI/DspWindow/PluginListControl.h"
#include "UI/DspWindow/DSPPanel.h"
#include "Support/ChatPickerRig.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "Utils/SharedSettings.h"

#include <optional>

using korvotest::runMessageLoopUntil;

// The window's file dialogs as a user meets them: the desktop's own dialog (a stand-in zenity on
// PATH), with nothing installed in their place.

namespace desktopfiledialogs_test
{
class DesktopFileDialogs : public korvotest::SettingsOverLoadedWindow
{
protected:
    void SetUp() override
    {
        SettingsOverLoadedWindow::SetUp();
        if (HasFatalFailure())
            return;
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        const auto bin = tmp.file ("bin");
        korvotest::writeStandInFileDialog (bin);
        path.emplace ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));
        kde.emplace ("KDE_FULL_SESSION", "false");
        argsFile.emplace ("FAKE_DIALOG_ARGS", args().getFullPathName());
    }

    void TearDown() override
    {
        answer.reset();
        argsFile.reset();
        kde.reset();
        path.reset();
        SettingsOverLoadedWindow::TearDown();
    }

    juce::File args() const { return tmp.file ("dialog-args.txt"); }

    // The dialog's arguments once `press` has opened it with `chosen` as its answer.
    juce::StringArray openWith (const juce::File& chosen, const std::function<void()>& press)
    {
        args().deleteFile();
        answer.emplace ("FAKE_DIALOG_ANSWER", chosen.getFullPathName() + "\n");
        press();
        juce::StringArray passed;
        if (runMessageLoopUntil ([this] { return args().existsAsFile() && args().getSize() > 0; }, 30000))
            passed.addLines (args().loadFileAsString());
        return passed;
    }

    static juce::String stored (const char* key)
    {
        return SharedSettings::getAppProperties().getUserSettings()->getValue (key, "absent");
    }

    std::optional<korvotest::ScopedEnv> path, kde, argsFile, answer;
};

// A backup saved under a name typed without extension is written as a settings file, asked
// before it replaces one, and the import dialog (which lists settings files) restores it.
TEST_F (DesktopFileDialogs, SettingsBackupIsSavedAsASettingsFileAndRestoredFromIt)
{
    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);
    auto* exportButton = textButtonOf (*panel, TRANS ("Export"));
    ASSERT_NE (exportButton, nullptr);

    SettingsPanel::saveSetting ("backupProbe", "saved");
    const auto typed = tmp.file ("backups/my settings");
    ASSERT_TRUE (typed.getParentDirectory().createDirectory());
    const auto saveArgs = openWith (typed, [&] { exportButton->onClick(); });
    for (const char* a : { "--save", "--confirm-overwrite", "--file-filter=*.settings" })
        EXPECT_TRUE (saveArgs.contains (a)) << a << " not in " << saveArgs.joinIntoString (" | ");
    const auto written = tmp.file ("backups/my settings.settings");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return written.existsAsFile(); }, 30000)) << "the backup was not written as a settings file";
    EXPECT_FALSE (typed.exists());
    EXPECT_TRUE (written.loadFileAsString().contains ("backupProbe"));

    SettingsPanel::saveSetting ("backupProbe", "changed");
    auto* importButton = textButtonOf (*panel, TRANS ("Import"));
    ASSERT_NE (importButton, nullptr);
    const auto openArgs = openWith (written, [&] { importButton->onClick(); });
    EXPECT_FALSE (openArgs.contains ("--save"));
    EXPECT_TRUE (openArgs.contains ("--file-filter=*.settings")) << openArgs.joinIntoString (" | ");
    EXPECT_TRUE (runMessageLoopUntil ([] { return stored ("backupProbe") == "saved"; }, 30000)) << stored ("backupProbe");
}

// The favourites page's Import button opens the desktop's dialog for list files and imports the
// list chosen there.
TEST_F (DesktopFileDialogs, FavouritesImportOpensTheDesktopDialogForLists)
{
    auto& library = mc->getMusicLibrary();
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "one", "two" }, 1.0);
    mc->getPageManager()->showFavoritesPage (false, false);
    auto* page = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (page->onImportClicked);

    const auto list = tmp.file (juce::String (juce::CharPointer_UTF8 ("Lieblinge \xc3\xa4.m3u")));
    list.replaceWithText ("#EXTM3U\n" + tracks[1].filePath + "\n");
    const auto openArgs = openWith (list, [&] { page->onImportClicked(); });
    EXPECT_TRUE (openArgs.contains ("--file-filter=*.txt *.m3u")) << openArgs.joinIntoString (" | ");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return library.isFavorite (tracks[1].filePath); }, 30000));
    EXPECT_FALSE (library.isFavorite (tracks[0].filePath));
}
// Each of the favourites page's three exports asks under its own title, for its own kind of file
// (before, all three dialogs were titled just "Export").
TEST_F (DesktopFileDialogs, FavouritesExportsAskUnderTheirOwnTitles)
{
    auto& library = mc->getMusicLibrary();
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "one" }, 1.0);
    library.addFavorite (tracks[0].filePath);
    mc->getPageManager()->showFavoritesPage (false, false);
    auto* page = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    struct Case
    {
        std::function<void()>& press;
        const char* titleKey;
        const char* pattern;
        const char* file;
    };
    for (const auto& c : { Case { page->onExportClicked, "ExportPlaylist", "*.txt", "detailed.txt" },
                           Case { page->onExportM3UClicked, "ExportM3U", "*.m3u", "list.m3u" },
                           Case { page->onExportTxtClicked, "ExportTXT", "*.txt", "paths.txt" } })
    {
        SCOPED_TRACE (c.titleKey);
        ASSERT_TRUE (c.press);
        const auto target = tmp.file (c.file);
        const auto passed = openWith (target, [&] { c.press(); });
        EXPECT_TRUE (passed.contains ("--title=" + TRANS (c.titleKey))) << passed.joinIntoString (" | ");
        EXPECT_TRUE (passed.contains (juce::String ("--file-filter=") + c.pattern)) << passed.joinIntoString (" | ");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return target.existsAsFile(); }, 30000));
    }
}
// The DSP window's Add plug-in, as a user meets it with the desktop's dialog and with the
// player's own browser (no dialog installed). A VST3 plug-in is a bundle folder: the desktop's
// dialog is asked for folders (its file mode cannot return one) and a folder chosen inside the
// bundle stands for the bundle; in the player's browser Return or a double click on the bundle
// chooses it, where it went into it like into any folder. Either way the plug-in is added.
TEST_F (DesktopFileDialogs, APluginBundleIsChosenAsOneItem)
{
    const auto bundle = korvotest::testPluginBundle();
    ASSERT_TRUE (bundle.isDirectory()) << "build korvo_test_flipgain";
    auto* panel = korvotest::openDspWindow (*mc);
    ASSERT_NE (panel, nullptr);
    ASSERT_NE (panel->getPluginListControl(), nullptr);
    juce::StringArray warnings;
    panel->warningSeam = [&warnings] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); };
    auto& plugins = mc->getPlaybackEngine().pluginManager.plugins;
    auto press = [panel] { panel->getPluginListControl()->getAddPluginButton().triggerClick(); };
    auto addedCopyOfTheBundle = [&] (size_t count)
    {
        return runMessageLoopUntil ([&] { return plugins.size() == count; }, 30000)
            && plugins.back()->file.getFileName() == bundle.getFileName() && plugins.back()->file.isAChildOf (panel->getPluginsDirectory());
    };
    panel->getPluginsDirectory().deleteRecursively();

    {
        SCOPED_TRACE ("the desktop's dialog, a folder inside the bundle chosen");
        const auto before = plugins.size();
        const auto passed = openWith (bundle.getChildFile ("Contents/x86_64-linux"), press);
        EXPECT_TRUE (passed.contains ("--directory")) << passed.joinIntoString (" | ");
        EXPECT_FALSE (passed.joinIntoString ("\n").contains ("--file-filter")) << "a filter would hide the folders";
        EXPECT_TRUE (addedCopyOfTheBundle (before + 1));
    }
    panel->getPluginsDirectory().deleteRecursively();

    {
        SCOPED_TRACE ("the player's own browser, Return on the bundle");
        const auto noDialogs = tmp.file ("no-dialogs");
        ASSERT_TRUE (noDialogs.createDirectory());
        korvotest::ScopedEnv pathWithoutDialogs ("PATH", noDialogs.getFullPathName());
        const auto before = plugins.size();
        press();
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = korvotest::shownFileChooserBox()) != nullptr; }, 10000));
        juce::FileBrowserComponent* browser = nullptr;
        for (auto* c : box->getChildren())
            for (auto* inner : c->getChildren())
                if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (inner))
                    browser = b;
        ASSERT_NE (browser, nullptr);
        browser->setRoot (bundle.getParentDirectory());
        auto* list = dynamic_cast<juce::ListBox*> (browser->getDisplayComponent());
        ASSERT_NE (list, nullptr);
        // The folder is listed by a thread of the browser: the bundle's row once it is there.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            browser->setFileName (bundle.getFileName());
            return browser->getHighlightedFile() == bundle;
        }, 10000));
        list->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (browser->getRoot().getFullPathName(), bundle.getParentDirectory().getFullPathName()) << "went into the bundle";
        EXPECT_TRUE (addedCopyOfTheBundle (before + 1));
        EXPECT_TRUE (runMessageLoopUntil ([] { return korvotest::shownFileChooserBox() == nullptr; }, 10000));
    }
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString (" | ");
    panel->getPluginsDirectory().deleteRecursively();
}
} // namespace desktopfiledialogs_test
