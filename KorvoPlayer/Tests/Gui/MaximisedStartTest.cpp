// A main window that starts maximised, as the last run left it: each of the window's maximise
// controls brings it back to the normal size and place that run ended with.

#include "Gui/WindowTestKit.h"
#include "Gui/ApplicationWindowKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "UI/WindowGeometry.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace maximisedstarttest
{
// Far from the start-up default (90 % of the display, centred), so a window that falls back to
// that default is told apart.
const juce::Rectangle<int> lastNormal { 300, 100, 1200, 700 };
constexpr const char* savedMaximised = "fs 300 100 1200 700 frame 0 0 0 0";

juce::String storedWindowState()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    return settings != nullptr ? settings->getValue (WindowGeometry::mainWindowStateKey) : juce::String();
}
} // namespace maximisedstarttest

namespace mst = maximisedstarttest;

TEST (MaximisedStart, EveryMaximiseControlComesBackToTheNormalSizeOfTheLastRun)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    korvotest::TempDir tmp;
    juce::File previousData;
    SharedSettings::shutdown();
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);

    // The commands and their keys, installed on the window as the application installs them.
    juce::ApplicationCommandManager commands;
    commands.registerAllCommandsForTarget (mc.get());
    commands.setFirstCommandTarget (mc.get());

    struct Case
    {
        const char* what;
        std::function<void()> toggle;
    };
    const Case cases[] = {
        { "the title bar's maximise button", [&] { mc->getTitleBar()->findButton ("Maximize")->triggerClick(); } },
        { "F11", [&] { commands.getKeyMappings()->keyPressed (juce::KeyPress (juce::KeyPress::F11Key), mc.get()); } },
        { "the visualisation's maximise button", [&] { mc->getVisualizationManager()->getOverlay()->maximiseButton.triggerClick(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SharedSettings::getAppProperties().getUserSettings()->setValue (WindowGeometry::mainWindowStateKey, mst::savedMaximised);

        // Made and shown as the application does.
        KorvoPlayerApplication::MainWindow window ("KorvoPlayer");
        ASSERT_TRUE (korvotest::showInApplicationWindow (window, *mc));
        EXPECT_TRUE (window.isFullScreen());
        if (juce::String (c.what).contains ("visualisation"))
        {
            mc->getVisualizationManager()->enterVisualizationMode (false);
            ASSERT_NE (mc->getVisualizationManager()->getOverlay(), nullptr);
        }

        // Out of the maximised state, in again and out again: the last run's normal size each time.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE ("round " + juce::String (round + 1));
            c.toggle();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return ! window.isFullScreen() && window.getBounds() == mst::lastNormal; }, 5000))
                << window.getBounds().toString() << (window.isFullScreen() ? " maximised" : "");
            // What a quit now writes for the next start.
            mc->getSessionManager()->saveMainWindowState();
            EXPECT_TRUE (mst::storedWindowState().startsWith ("300 100 1200 700")) << mst::storedWindowState();
            c.toggle();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return window.isFullScreen(); }, 5000));
            mc->getSessionManager()->saveMainWindowState();
            EXPECT_TRUE (mst::storedWindowState().startsWith ("fs 300 100 1200 700")) << mst::storedWindowState();
        }

        if (mc->getVisualizationManager()->active)
            mc->getVisualizationManager()->exitVisualizationMode();
        mc->mainWindow = nullptr;
        window.clearContentComponent();
    }

    korvotest::closeWindowOver (mc, previousData);
    SharedSettings::shutdown();
}
