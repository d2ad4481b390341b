// The player's own file browser (no desktop dialog program installed), used with the keyboard
// alone: the keys go to the X window the window manager focused, so it runs under openbox on a
// display of the test's own, over the application's window.
#include <gtest/gtest.h>

#include "Gui/ApplicationWindowKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/PageManager.h"
#include "UI/TrackList/FavoritesComponent.h"

using korvotest::runMessageLoopUntil;

namespace filebrowserkeystest
{
constexpr const char* childFlag = "KORVO_FILE_BROWSER_KEYS_CHILD";

using korvotest::focusedXWindowId;
using korvotest::xWindowIdOf;

juce::FileChooserDialogBox* shownBrowserBox()
{
    return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
}

juce::FileBrowserComponent* shownBrowser (juce::Component& in)
{
    for (auto* child : in.getChildren())
    {
        if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
            return b;
        if (auto* deeper = shownBrowser (*child))
            return deeper;
    }
    return nullptr;
}

// The favourites page's Import opens the browser with the keyboard in it: a list's path typed
// and Return (the browser goes to its folder) and Return again import that list. Before, no control inside had the focus and the typing was lost.
TEST (FileBrowserKeys, TypedPathAndReturnImportFromTheBrowser)
{
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1600x900x24", { "xdotool" }))
        return;

    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    // Run on a desktop without zenity or kdialog, as the browser is met there.
    const korvotest::ScopedEnv path ("PATH", app.tmp.file ("no-programs").getFullPathName() + ":/usr/bin:/bin");
    ASSERT_NE (korvotest::runCommand ("command -v zenity > /dev/null || command -v kdialog > /dev/null"), 0)
        << "a desktop dialog program is installed";
    ASSERT_TRUE (app.show());
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*app.mc));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (app.window); }, 10000)) << "the window manager gave the window no focus";

    auto& library = app.mc->getMusicLibrary();
    const auto tracks = korvotest::addSilentTracks (library, app.tmp.file ("lib"), { "one", "two" }, 1.0);
    const auto list = app.tmp.file ("lists/mine.m3u");
    ASSERT_TRUE (list.getParentDirectory().createDirectory());
    ASSERT_TRUE (list.replaceWithText ("#EXTM3U\n" + tracks[1].filePath + "\n"));

    app.mc->getPageManager()->showFavoritesPage (false, false);
    auto* page = dynamic_cast<FavoritesComponent*> (app.mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (page->onImportClicked);
    page->onImportClicked();

    juce::FileChooserDialogBox* box = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = shownBrowserBox()) != nullptr; }, 10000)) << "no browser opened";
    juce::Component::SafePointer<juce::Component> open (box);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedXWindowId() == xWindowIdOf (*box); }, 10000)) << "the browser got no focus";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return box->isParentOf (juce::Component::getCurrentlyFocusedComponent()); }, 5000))
        << "no control in the browser has the keyboard";

    korvotest::runShell ("xdotool type --delay 20 " + list.getFullPathName().quoted ('\'') + " && xdotool key Return");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shownBrowser (*box) != nullptr && shownBrowser (*box)->getRoot() == list.getParentDirectory(); }, 10000))
        << "the typed path did not take the browser to its folder; the keyboard is on "
        << korvotest::focusedName (juce::Component::getCurrentlyFocusedComponent(), {}, *box);
    korvotest::runShell ("xdotool key Return");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return library.isFavorite (tracks[1].filePath); }, 10000)) << "the typed list was not imported";
    EXPECT_FALSE (library.isFavorite (tracks[0].filePath));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr || ! open->isVisible(); }, 10000)) << "the browser stayed open";
}
} // namespace filebrowserkeystest
