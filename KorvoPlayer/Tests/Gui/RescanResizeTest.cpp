#include <gtest/gtest.h>
#include <functional>
#include <thread>
#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MenuCommandManager.h"

namespace rescanresize
{
class RescanResize : public korvotest::WelcomedWindowTest
{
};

// The window is resized while a rescan runs (the menu's rescan of every folder, the folder
// menu's rescan of one): its bars and page take the new size at once, not the old layout until
// the scan has ended.
TEST_F (RescanResize, BarsFollowAResizeDuringARescan)
{
    const auto music = korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c", "d", "e", "f" });
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, music));
    auto& library = mc->getMusicLibrary();
    ASSERT_EQ (library.getStats().trackCount, 6);
    auto& import = *mc->getImportManager();

    const std::pair<const char*, std::function<void()>> rescans[] = {
        { "every folder, from the menu", [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::rescanAllFolders); } },
        { "one folder", [&] { import.rescanFolderByPath (music); } },
    };
    for (const auto& [name, rescan] : rescans)
    {
        SCOPED_TRACE (name);
        mc->setSize (1400, 900);
        rescan();
        ASSERT_TRUE (import.isOverlayShown());
        // A folder's scan marks the library busy from its worker; it stays so until its end
        // reaches this thread, which handles no message meanwhile.
        const auto until = juce::Time::getMillisecondCounter() + 2000;
        while (! library.isScanningNow() && juce::Time::getMillisecondCounter() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const auto layout = [&]
        {
            return juce::Array<juce::Rectangle<int>> { mc->getTitleBar()->getBounds(), mc->getBottomBar().getBounds(),
                                                       mc->getSidebarManager()->getPanelArea() };
        };
        ASSERT_NE (mc->getTitleBar(), nullptr);
        for (const auto size : { juce::Point<int> (1000, 700), juce::Point<int> (1800, 1000) })
        {
            mc->setSize (size.x, size.y);
            ASSERT_TRUE (import.isOverlayShown());
            EXPECT_EQ (mc->getTitleBar()->getWidth(), size.x);
            EXPECT_EQ (mc->getBottomBar().getBounds(), juce::Rectangle<int> (0, size.y - 74, size.x, 74));
        }
        const auto duringScan = layout();

        // What the window shows at that size once the scan is over: nothing else.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! library.isScanningNow() && ! import.isOverlayShown(); }, 30000));
        EXPECT_EQ (layout(), duringScan);
        mc->resized();
        EXPECT_EQ (layout(), duringScan);
        EXPECT_EQ (library.getStats().trackCount, 6);
    }
}
} // namespace rescanresize
