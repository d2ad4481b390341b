#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/DialogManager.h"
#include "UI/PageManager.h"
#include "UI/SettingsPanel.h"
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
} // namespace desktopfiledialogs_test
