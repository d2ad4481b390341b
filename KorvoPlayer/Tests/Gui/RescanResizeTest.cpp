#include <gtest/gtest.h>
#include <thread>
#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/Shell/ImportManager.h"

namespace rescanresize
{
class RescanResize : public korvotest::WelcomedWindowTest
{
};

// The window is resized while the folder menu's rescan of a folder runs: its bars and page take
// the new size at once, and keep it after the scan; before, the old layout stayed on screen until
// something laid the window out again.
TEST_F (RescanResize, BarsFollowAResizeDuringAFolderRescan)
{
    const auto music = korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c", "d", "e", "f" });
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, music));
    auto& library = mc->getMusicLibrary();
    ASSERT_EQ (library.getStats().trackCount, 6);
    auto& import = *mc->getImportManager();

    import.rescanFolderByPath (music);
    ASSERT_TRUE (import.isOverlayShown());
    // The scan's worker marks the library busy; it stays so until its end reaches this
    // thread, which handles no message meanwhile.
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (! library.isScanningNow() && juce::Time::getMillisecondCounter() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (library.isScanningNow());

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
        // The scan's progress keeps covering the whole window.
        ImportProgressOverlay* overlay = nullptr;
        for (auto* child : mc->getChildren())
            if (auto* o = dynamic_cast<ImportProgressOverlay*> (child); o != nullptr && o->isVisible())
                overlay = o;
        ASSERT_NE (overlay, nullptr);
        EXPECT_EQ (overlay->getBounds(), mc->getLocalBounds());
    }
    const auto duringScan = layout();

    // What the window shows at that size once the scan is over: nothing else.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! library.isScanningNow() && ! import.isOverlayShown(); }, 30000));
    EXPECT_EQ (layout(), duringScan);
    mc->resized();
    EXPECT_EQ (layout(), duringScan);
    EXPECT_EQ (library.getStats().trackCount, 6);
}
} // namespace rescanresize
