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

namespace secondmonitor_detail
{
using korvotest::runMessageLoopUntil;

constexpr const char* childFlag = "KORVO_SECOND_MONITOR_CHILD";

IdleRecommendationPopup* cardOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = dynamic_cast<IdleRecommendationPopup*> (desktop.getComponent (i)))
            return c;
    return nullptr;
}

// A window that opens, and the window once it shows (null until then).
struct Opener
{
    const char* name;
    std::function<juce::Component* (MainComponent&)> open;
};

const Opener openers[] = {
    { "settings", [] (MainComponent& mc) -> juce::Component*
      {
          mc.perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand));
          auto* panel = mc.getDialogManager()->getSettingsPanel();
          return panel != nullptr && panel->isShowing() ? panel : nullptr;
      } },
    { "DSP window", [] (MainComponent& mc) -> juce::Component* { return korvotest::openDspWindow (mc); } },
    { "daily card", [] (MainComponent& mc) -> juce::Component*
      {
          if (auto* card = cardOnDesktop(); card == nullptr || ! card->isOnScreen())
              mc.getTitleBarActions()->targets.toggleDailyPick();
          // Once it has slid in: it rests 16 pixels from the right edge of a work area.
          auto* card = cardOnDesktop();
          if (card == nullptr || ! card->isShowing())
              return nullptr;
          for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
              if (card->getScreenBounds().getRight() == d.userArea.getRight() - 16)
                  return card;
          return nullptr;
      } },
};
} // namespace secondmonitor_detail

// The main window on the second monitor: the settings window, the DSP window and the daily card
// open there, whole and inside its work area; the main window back on the first monitor, the
// settings and the card follow it there. Before, all three opened on the primary monitor.
TEST (SecondMonitor, WindowsTheMainWindowOpensShowOnItsMonitor)
{
    using namespace secondmonitor_detail;
    if (std::getenv (childFlag) == nullptr)
    {
        if (! korvotest::hasXvfbAndOpenbox() || ! korvotest::hasXorgDummyAndXrandr())
            GTEST_SKIP() << "needs openbox, Xorg's dummy driver and xrandr (scripts/setup.sh installs them)";
        EXPECT_EQ (korvotest::runOnOwnHeads ("SecondMonitor.WindowsTheMainWindowOpensShowOnItsMonitor", childFlag, "1920x1080",
                                             "xrandr --addmode DUMMY1 1280x1024 && xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0"),
                   0)
            << "the run on the private two-head server failed (see its output above)";
        return;
    }

    ASSERT_TRUE (runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
    // The framework read the displays before the window manager published its work area.
    auto& list = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    list.refresh();
    ASSERT_EQ (list.displays.size(), 2);
    const auto first = list.displays[0].userArea, second = list.displays[1].userArea;
    ASSERT_EQ (list.displays[1].totalArea, juce::Rectangle<int> (1920, 0, 1280, 1024));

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
    const auto inside = [] (const juce::Rectangle<int>& area, juce::Component& w)
    {
        return area.contains (w.getScreenBounds());
    };

    ASSERT_TRUE (moveMainWindowTo ({ 2000, 100, 1200, 800 }));
    for (const auto& o : openers)
    {
        SCOPED_TRACE (o.name);
        juce::Component* shown = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (shown = o.open (mc)) != nullptr; }, 20000)) << "it did not open";
        // Placed once the window manager has framed it.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return inside (second, *shown); }, 10000))
            << shown->getScreenBounds().toString() << " outside the second monitor's " << second.toString();
    }

    // Settings and the card again, with the main window on the first monitor.
    if (auto* card = cardOnDesktop(); card != nullptr && card->isOnScreen())
        mc.getTitleBarActions()->targets.toggleDailyPick();
    ASSERT_TRUE (runMessageLoopUntil ([] { auto* card = cardOnDesktop(); return card == nullptr || ! card->isVisible(); }, 10000));
    ASSERT_TRUE (moveMainWindowTo ({ 200, 100, 1200, 800 }));
    for (const auto* o : { &openers[0], &openers[2] })
    {
        SCOPED_TRACE (o->name);
        juce::Component* shown = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (shown = o->open (mc)) != nullptr; }, 20000)) << "it did not open";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return inside (first, *shown); }, 10000))
            << shown->getScreenBounds().toString() << " outside the first monitor's " << first.toString();
    }
}
