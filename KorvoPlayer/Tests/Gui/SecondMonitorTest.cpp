// Two monitors side by side (two heads of Xorg's dummy driver): what the main window opens shows
// on the monitor the main window is on, inside that monitor's work area.
#include <gtest/gtest.h>

#include "Gui/ApplicationWindowKit.h"
#include "Platform/DesktopLevelWindow.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/DialogManager.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/IdleRecommendationPopup.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/SettingsPanel.h"
#include "UI/TitleBarActions.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/WallpaperStyleWindow.h"

namespace secondmonitor_detail
{
using korvotest::runMessageLoopUntil;

constexpr const char* childFlag = "KORVO_SECOND_MONITOR_CHILD";
constexpr const char* secondHeadRightOfFirst = "xrandr --addmode DUMMY1 1280x1024 && xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0";

// The two heads as the framework lists them once the window manager runs: it read them before
// the window manager published their work areas.
void readTwoDisplays (juce::Array<juce::Displays::Display>& out)
{
    ASSERT_TRUE (runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
    auto& list = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    list.refresh();
    ASSERT_EQ (list.displays.size(), 2);
    out = list.displays;
}

using korvotest::firstOnDesktop;

juce::Component* ifShowing (juce::Component* c)
{
    return c != nullptr && c->isShowing() ? c : nullptr;
}

// How the user opens a window from the main window, and the window once it shows (null until then).
struct Opener
{
    const char* name;
    std::function<void (MainComponent&)> ask;
    std::function<juce::Component* (MainComponent&)> shown;
};

const Opener openers[] = {
    { "settings", [] (MainComponent& mc) { mc.perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)); },
      [] (MainComponent& mc) { return ifShowing (mc.getDialogManager()->getSettingsPanel()); } },
    { "DSP window", [] (MainComponent& mc) { korvotest::openDspWindow (mc); }, [] (MainComponent& mc) { return ifShowing (mc.getDspPanel()); } },
    { "daily card", [] (MainComponent& mc) { mc.getTitleBarActions()->targets.toggleDailyPick(); },
      [] (MainComponent&) -> juce::Component*
      {
          // Once it has slid in: it rests 16 pixels from the right edge of a work area.
          auto* card = ifShowing (firstOnDesktop<IdleRecommendationPopup>());
          for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
              if (card != nullptr && card->getScreenBounds().getRight() == d.userArea.getRight() - 16)
                  return card;
          return nullptr;
      } },
    { "wallpaper settings", [] (MainComponent& mc) { mc.getTitleBarActions()->targets.showWallpaperSettings(); },
      [] (MainComponent& mc) { return ifShowing (mc.getDialogManager()->getWallpaperWindow()); } },
    { "downloads", [] (MainComponent& mc) { mc.getTitleBarActions()->targets.toggleDownloads(); },
      [] (MainComponent&) { return ifShowing (firstOnDesktop<TorrentDownloadsWindow>()); } },
};

// Opens each window and expects it whole inside `area`; closes it again.
void expectOpenedInside (MainComponent& mc, std::initializer_list<const Opener*> which, juce::Rectangle<int> area, const char* monitor)
{
    for (const auto* o : which)
    {
        SCOPED_TRACE (juce::String (o->name) + " on the " + monitor + " monitor");
        o->ask (mc);
        juce::Component* shown = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (shown = o->shown (mc)) != nullptr; }, 20000)) << "it did not open";
        // Placed once the window manager has framed it.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return area.contains (shown->getScreenBounds()); }, 10000))
            << shown->getScreenBounds().toString() << " outside the " << monitor << " monitor's " << area.toString();
        if (auto* card = dynamic_cast<IdleRecommendationPopup*> (shown))
            card->hidePopup();
        else
            shown->setVisible (false);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! shown->isVisible(); }, 10000));
    }
}
} // namespace secondmonitor_detail

// The main window on the second monitor: the settings window, the DSP window, the daily card, the
// wallpaper settings and the downloads window open there, whole and inside its work area; with
// the main window back on the first monitor, the settings, the card and the wallpaper settings
// open there. Before, all of them opened on the primary monitor.
TEST (SecondMonitor, WindowsTheMainWindowOpensShowOnItsMonitor)
{
    using namespace secondmonitor_detail;
    if (korvotest::runsItselfOnOwnHeads (childFlag, "1920x1080", secondHeadRightOfFirst))
        return;

    juce::Array<juce::Displays::Display> list;
    ASSERT_NO_FATAL_FAILURE (readTwoDisplays (list));
    const auto first = list[0].userArea, second = list[1].userArea;
    ASSERT_EQ (list[1].totalArea, juce::Rectangle<int> (1920, 0, 1280, 1024));

    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    ASSERT_TRUE (app.show());
    korvotest::closeOfferedWelcomePanel (*app.mc);
    auto& mc = *app.mc;

    const auto moveMainWindowTo = [&] (juce::Rectangle<int> place)
    {
        app.window.setBounds (place);
        return runMessageLoopUntil ([&] { return app.window.getScreenBounds() == place; }, 10000);
    };

    ASSERT_TRUE (moveMainWindowTo ({ 2000, 100, 1200, 800 }));
    expectOpenedInside (mc, { &openers[0], &openers[1], &openers[2], &openers[3], &openers[4] }, second, "second");
    // Those placed at each opening follow the main window back to the first monitor.
    ASSERT_TRUE (moveMainWindowTo ({ 200, 100, 1200, 800 }));
    expectOpenedInside (mc, { &openers[0], &openers[2], &openers[3] }, first, "first");
}

// The main window on the second monitor when another monitor is plugged in: the window takes
// its size from the primary monitor as before, but stays centred on its own monitor. Before, every
// change of the monitors moved it to the middle of the primary one.
TEST (SecondMonitor, AnotherMonitorPluggedInLeavesTheMainWindowOnItsOwn)
{
    using namespace secondmonitor_detail;
    constexpr const char* flag = "KORVO_SECOND_MONITOR_CHANGE_CHILD";
    if (korvotest::runsItselfOnOwnHeads (flag, "1280x720", secondHeadRightOfFirst))
        return;

    juce::Array<juce::Displays::Display> list;
    ASSERT_NO_FATAL_FAILURE (readTwoDisplays (list));
    const auto second = list[1].userArea;
    ASSERT_EQ (second, juce::Rectangle<int> (1280, 0, 1280, 1024));

    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    ASSERT_TRUE (app.show());
    const juce::Rectangle<int> placed (1340, 100, 1200, 800);
    app.window.setBounds (placed);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getScreenBounds() == placed; }, 10000));

    ASSERT_EQ (korvotest::runCommand ("xrandr --addmode DUMMY2 640x480 && xrandr --output DUMMY2 --mode 640x480 --right-of DUMMY1"), 0);
    // 90 % of the primary monitor's 1280 x 720.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return app.window.getWidth() == 1152 && app.window.getHeight() == 648; }, 20000))
        << app.window.getBounds().toString();
    ASSERT_EQ (juce::Desktop::getInstance().getDisplays().displays.size(), 3);
    EXPECT_EQ (app.window.getScreenBounds().toString(), juce::Rectangle<int> (1152, 648).withCentre (second.getCentre()).toString());
}
