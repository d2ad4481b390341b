#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include "Gui/WindowTestKit.h"
#include "Support/DataFolderOverride.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/CustomTitleBar.h"

namespace firstimportresize
{
// The window is resized (maximised, a tiling desktop) while the first start's import scans:
// the import overlay keeps covering the whole window, and once the import ends the bars stand
// at the window's new size.
TEST (FirstImportResize, OverlayAndBarsFollowAResizeDuringTheImport)
{
    korvotest::TempDir tmp;
    korvotest::DataFolderOverride data (tmp.file ("data"));
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    for (auto name : { "a", "b", "c" })
        korvotest::writeSilentWav (music.getChildFile (juce::String (name) + ".wav"), 1.0);

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1728, 972);
    auto* setup = mc->getDialogManager()->getFirstLaunchSetup();
    ASSERT_NE (setup, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return setup->getWindow() != nullptr && setup->getWindow()->isVisible(); }, 10000));

    setup->getWindow()->addFolders ({ music });
    setup->getWindow()->getStartButton().onClick();
    ASSERT_NE (setup->getOverlay(), nullptr);

    // The scan's worker marks the library busy; it stays so until its end reaches this thread,
    // which handles no message meanwhile.
    auto& library = mc->getMusicLibrary();
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (! library.isScanningNow() && juce::Time::getMillisecondCounter() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (library.isScanningNow());

    for (const auto size : { juce::Point<int> (1100, 700), juce::Point<int> (1900, 1040) })
    {
        mc->setSize (size.x, size.y);
        ASSERT_NE (setup->getOverlay(), nullptr);
        EXPECT_EQ (setup->getOverlay()->getBounds(), mc->getLocalBounds());
    }

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! setup->isImporting(); }, 30000));
    EXPECT_EQ (library.getStats().trackCount, 3);
    ASSERT_NE (mc->getTitleBar(), nullptr);
    EXPECT_EQ (mc->getTitleBar()->getWidth(), 1900);
    EXPECT_EQ (mc->getBottomBar().getBounds(), juce::Rectangle<int> (0, 1040 - 74, 1900, 74));

    korvotest::closeVisibleAlerts();
    mc.reset();
    NotificationManager::getInstance().shutdown();
}
} // namespace firstimportresize
