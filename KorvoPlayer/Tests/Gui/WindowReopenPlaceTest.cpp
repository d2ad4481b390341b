// Windows the player keeps while closed come back where the user left them, under a window
// manager that places every new window itself (openbox); the settings window comes back centred,
// also when it was minimised. Each window is opened the way the main window's controls do and
// moved as a drag on its title bar would (xdotool).
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/Shell/ToolsManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"

using korvotest::runMessageLoopUntil;

namespace reopenplace
{
constexpr const char* childFlag = "KORVO_REOPEN_PLACE_CHILD";

unsigned long xid (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer == nullptr ? 0ul : (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
}

// The client's place and the frame around it, once the window manager has framed the window.
struct Place
{
    juce::Rectangle<int> client, framed;
    bool operator== (const Place& o) const { return client == o.client && framed == o.framed; }
    juce::String toString() const { return client.toString() + " (framed " + framed.toString() + ")"; }
};

std::optional<Place> placeOf (juce::Component& window)
{
    if (! window.isShowing())
        return std::nullopt;
    const auto frame = PlatformUtils::frameExtents (xid (window));
    if (! frame || frame->getTop() == 0)
        return std::nullopt;
    return Place { window.getScreenBounds(), frame->addedTo (window.getScreenBounds()) };
}

// Waits until the window stands framed and the same at two looks in a row, a few loops apart.
std::optional<Place> settledPlace (juce::Component& window)
{
    std::optional<Place> before;
    int same = 0;
    runMessageLoopUntil ([&]
    {
        const auto now = placeOf (window);
        same = now && before && *now == *before ? same + 1 : 0;
        before = now;
        return same >= 20;
    }, 10000);
    return same >= 20 ? before : std::nullopt;
}

// The first other document window showing (a toast is a top-level window too).
juce::DocumentWindow* otherDocumentWindow (const juce::Component& main)
{
    for (auto* w : korvotest::otherShowingWindows (main))
        if (auto* d = dynamic_cast<juce::DocumentWindow*> (w))
            return d;
    return nullptr;
}

bool minimisedByWindowManager (juce::Component& window) { return PlatformUtils::isWindowMinimised (xid (window)); }
} // namespace reopenplace

TEST (WindowReopenPlace, KeptWindowsComeBackWhereTheyWereLeftAndSettingsCentred)
{
    if (korvotest::runsItselfOnOwnDesktop (reopenplace::childFlag, "1920x1080x24"))
        return;
    if (korvotest::runCommand ("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";

    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), juce::Point<int> (1200, 720));
    ASSERT_TRUE (shown.ready());
    auto& mc = shown.mc;
    auto& main = shown.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main.isShowing(); }, 10000));
    auto* bar = mc->getTitleBar();
    auto* dialogs = mc->getDialogManager();

    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    // As a drag of the title bar: the window manager moves the frame, the program only hears of it.
    const auto drag = [&] (juce::Component& window, juce::Point<int> to)
    {
        return korvotest::runCommand ("DISPLAY=" + display + " xdotool windowmove " + juce::String (reopenplace::xid (window)) + " " + juce::String (to.x) + " "
                           + juce::String (to.y))
               == 0;
    };
    // Closed as its title bar's button does, and let go by the window manager.
    const auto close = [&] (juce::DocumentWindow& window)
    {
        const auto managed = PlatformUtils::clientWindowsInStackingOrder().size();
        window.closeButtonPressed();
        if (! runMessageLoopUntil ([&] { return PlatformUtils::clientWindowsInStackingOrder().size() + 1 == managed; }, 10000))
            return false;
        // The user's next click comes a while later: the framework has heard all of the letting go.
        runMessageLoopUntil ([] { return false; }, 2000);
        return true;
    };

    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    const Case kept[] = {
        { "downloads", [&] { bar->onDownloadsClicked(); } },
        { "DSP", [&] { mc->showDspPanel(); } },
        { "store", [&] { dialogs->showStore ({}); } },
        { "assistant", [&] { mc->getToolsManager()->showAIChatWindow(); } },
    };
    for (const auto& c : kept)
    {
        SCOPED_TRACE (c.name);
        c.open();
        juce::DocumentWindow* window = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            window = reopenplace::otherDocumentWindow (main);
            return window != nullptr;
        }, 20000)) << "no window opened";
        ASSERT_TRUE (reopenplace::settledPlace (*window).has_value());

        // Left where it opened, then moved to two places: each kept through a close, and kept
        // again. Both inside the work area, where the window is kept anyway.
        using Move = std::optional<juce::Point<int>>;
        for (const auto to : { Move(), Move(), Move ({ 400, 187 }), Move ({ 237, 151 }) })
        {
            ASSERT_TRUE (! to || drag (*window, *to));
            const auto left = reopenplace::settledPlace (*window);
            // Used a while where it opened, past the first seconds after its showing.
            if (! to)
                runMessageLoopUntil ([] { return false; }, 6000);
            ASSERT_TRUE (left.has_value());
            ASSERT_NE (left->framed.getTopLeft(), juce::Point<int> (0, 0));

            ASSERT_TRUE (close (*window));
            c.open();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return window->isShowing(); }, 10000));
            const auto back = reopenplace::settledPlace (*window);
            EXPECT_TRUE (back && *back == *left) << "left at " << left->toString() << ", came back at "
                                                 << (back ? back->toString() : window->getScreenBounds().toString());
        }
        ASSERT_TRUE (close (*window));
    }

    // The settings window: centred at every opening, the client and not its frame, after a move,
    // a close or a minimise.
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.reduced (40);
    const auto centred = juce::Rectangle<int> (work.getX() + (work.getWidth() - 1000) / 2, work.getY() + (work.getHeight() - 750) / 2, 1000, 750);
    bar->onSettingsClicked();
    juce::DocumentWindow* settings = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        settings = reopenplace::otherDocumentWindow (main);
        return settings != nullptr;
    }, 20000));
    const auto first = reopenplace::settledPlace (*settings);
    EXPECT_TRUE (first && first->client == centred) << "first opened at " << (first ? first->toString() : juce::String ("(unframed)"))
                                                   << ", centred is " << centred.toString();

    struct Leave
    {
        const char* name;
        std::function<bool()> leave;
    };
    const Leave leaves[] = {
        { "closed after a move", [&] { return drag (*settings, { 120, 90 }) && reopenplace::settledPlace (*settings) && close (*settings); } },
        { "minimised after a move",
          [&]
          {
              if (! drag (*settings, { 300, 260 }) || ! reopenplace::settledPlace (*settings))
                  return false;
              settings->setMinimised (true);
              return runMessageLoopUntil ([&] { return reopenplace::minimisedByWindowManager (*settings); }, 10000);
          } },
        { "minimised where centred",
          [&]
          {
              settings->setMinimised (true);
              return runMessageLoopUntil ([&] { return reopenplace::minimisedByWindowManager (*settings); }, 10000);
          } },
    };
    for (const auto& l : leaves)
    {
        SCOPED_TRACE (l.name);
        ASSERT_TRUE (l.leave());
        bar->onSettingsClicked();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return settings->isShowing() && ! reopenplace::minimisedByWindowManager (*settings); }, 10000))
            << "still minimised";
        const auto back = reopenplace::settledPlace (*settings);
        // On a loaded machine the step the keeper takes past the framework's idea of the place
        // can reach the framework last, a pixel low: centred to within that pixel.
        const auto nearCentre = [&] (const juce::Rectangle<int>& r)
        {
            return r.getWidth() == centred.getWidth() && r.getHeight() == centred.getHeight() && std::abs (r.getX() - centred.getX()) <= 1 && std::abs (r.getY() - centred.getY()) <= 1;
        };
        EXPECT_TRUE (back && nearCentre (back->client)) << "came back at " << (back ? back->toString() : settings->getScreenBounds().toString())
                                                      << ", centred is " << centred.toString();
    }
    settings->closeButtonPressed();
}
