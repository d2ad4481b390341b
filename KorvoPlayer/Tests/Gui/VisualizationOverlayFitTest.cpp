// The visualisation overlay in the player's own window: it covers the window whatever size the
// window takes while the mode shows.

#include "Gui/WindowTestKit.h"
#include "KorvoPlayerApplication.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace visoverlayfit_test
{
// A loaded main window over a data folder of its own, shown in the application's window at its
// start-up size (90 % of the display, centred).
struct ShownPlayer
{
    ShownPlayer()
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        mc = korvotest::makeLoadedMainComponent();
        if (mc == nullptr)
            return;
        window = std::make_unique<KorvoPlayerApplication::MainWindow> ("KorvoPlayer");
        window->setContentNonOwned (mc.get(), false);
        window->setWantsKeyboardFocus (false);
        mc->mainWindow = window.get();
        window->applyStartupSize();
        window->setVisible (true);
        shown = runMessageLoopUntil ([this] { return window->isShowing(); }, 10000);
    }

    ~ShownPlayer()
    {
        if (mc != nullptr)
        {
            if (mc->getVisualizationManager()->active)
                mc->getVisualizationManager()->exitVisualizationMode();
            mc->mainWindow = nullptr;
        }
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    // A click on the transport bar's cover, as the user enters the mode.
    bool enterFromTheBarsCover()
    {
        mc->getPlaybackEngine().currentIndex = 0;
        mc->mouseDown (korvotest::mouseAt (*mc, { 10 + 25, mc->getHeight() - 62 + 25 }));
        return mc->getVisualizationManager()->active && mc->getVisualizationManager()->getOverlay() != nullptr;
    }

    korvotest::TempDir tmp;
    juce::File previousData = AppPaths::getDataFolder();
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<KorvoPlayerApplication::MainWindow> window;
    bool shown = false;
};
} // namespace visoverlayfit_test

using visoverlayfit_test::ShownPlayer;

TEST (VisualizationOverlayFit, TheOverlayFollowsTheWindowInAndOutOfFullScreen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    ShownPlayer player;
    ASSERT_NE (player.mc, nullptr);
    ASSERT_TRUE (player.shown);
    auto& mc = *player.mc;
    auto& window = *player.window;
    ASSERT_TRUE (player.enterFromTheBarsCover());
    auto& overlay = *mc.getVisualizationManager()->getOverlay();
    ASSERT_FALSE (window.isFullScreen());

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done;
    };
    juce::Rectangle<int> before;
    const Step steps[] = {
        { "full-screen button", [&] { overlay.fullscreenButton.triggerClick(); },
          [&] { return window.isFullScreen() && mc.getBounds() != before; } },
        { "full-screen button again", [&] { overlay.fullscreenButton.triggerClick(); },
          [&] { return ! window.isFullScreen() && mc.getBounds() != before; } },
        { "larger", [&] { window.setSize (window.getWidth() + 150, window.getHeight() + 90); }, [] { return true; } },
        { "smaller", [&] { window.setSize (900, 560); }, [] { return true; } },
        { "back", [&] { window.setSize (1728, 972); }, [] { return true; } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        before = mc.getBounds();
        step.act();
        ASSERT_TRUE (runMessageLoopUntil (step.done, 5000)) << mc.getBounds().toString();
        const int w = mc.getWidth();
        EXPECT_EQ (overlay.getBounds(), mc.getLocalBounds());
        // The top bar at the right edge, the seek bar across, the transport row (516 px, the play
        // button 172 px into it) centred.
        EXPECT_EQ (overlay.closeButton.getRight(), w - 10);
        EXPECT_EQ (overlay.effectButton.getRight(), w - 136);
        EXPECT_EQ (overlay.seekBar.getRight(), w - 28);
        EXPECT_EQ (overlay.playButton.getX(), (w - 516) / 2 + 172);
        EXPECT_EQ (overlay.seekBar.getBottom(), mc.getHeight() - 98);
    }
}
