// The popups of the real main window on a desktop of its own: windows the window manager does not
// stack, so they must leave the screen while another program is in front. The play-queue popup
// comes back (with the keyboard) when the player is brought back; the search results close as
// when the field loses its focus.
#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/Search/SearchManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/WindowGeometry.h"

#include <gtest/gtest.h>
#include "Gui/XWindowTree.h" // last: Xlib's macros
#include <X11/Xlib.h>

namespace popupsoverotherprograms
{
using korvotest::runMessageLoopUntil;

// A plain window of a client of its own, as another program's would be.
struct OtherProgramWindow
{
    ::Display* display = XOpenDisplay (nullptr);
    ::Window window = 0;
    OtherProgramWindow()
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 200, 150, 500, 400, 0, 0, 0x30c060);
        XStoreName (display, window, "other-program");
        XMapWindow (display, window);
        XFlush (display);
    }
    ~OtherProgramWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }
};

bool viewable (::Display* d, const juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr && korvotest::xtree::describe (d, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle()).viewable;
}

// xdotool on this test's own desktop.
bool xdo (const juce::String& args)
{
    return korvotest::runCommand ("DISPLAY=" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + " xdotool " + args) == 0;
}

// The real main window at its smallest, shown, the welcome panel closed.
struct ShownMainWindow
{
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown { tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight } };

    bool ready()
    {
        if (! shown.ready() || ! runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000))
            return false;
        korvotest::closeOfferedWelcomePanel (*shown.mc);
        return true;
    }
    ::Window xWindow() { return (::Window) (juce::pointer_sized_uint) shown.window.getPeer()->getNativeHandle(); }
};

TEST (PopupsOverOtherPrograms, QueuePopupLeavesTheScreenWhileAnotherProgramIsInFrontAndComesBackWithThePlayer)
{
    constexpr const char* childFlag = "KORVO_QUEUE_POPUP_OTHER_PROGRAM_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;
    ShownMainWindow main;
    ASSERT_TRUE (main.ready());
    auto& mc = *main.shown.mc;

    // Opened as a user does, with the transport bar's queue button.
    auto& queueButton = mc.getBottomBar().queueButton;
    ASSERT_TRUE (queueButton.isShowing());
    ASSERT_TRUE (korvotest::xdotoolClickAt (queueButton.getScreenBounds().getCentre()));
    auto* vm = mc.getVisualizationManager();
    ASSERT_NE (vm, nullptr);
    const auto popup = [&] { return vm->getQueueCoverFlow(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup() != nullptr && popup()->isShowing() && popup()->popupAlpha >= 1.0f; }, 10000));

    const std::unique_ptr<::Display, int (*) (::Display*)> connection (XOpenDisplay (nullptr), XCloseDisplay);
    auto* d = connection.get();
    ASSERT_NE (d, nullptr);
    const auto popupViewable = [&] { return viewable (d, *popup()); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popupViewable() && juce::Process::isForegroundProcess(); }, 10000));

    OtherProgramWindow other;
    ASSERT_NE (other.window, 0u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return korvotest::xtree::describe (d, other.window).viewable; }, 10000));
    const auto mainWindow = main.xWindow();

    // Two ways away from the player: another program's window brought to the front, the
    // player minimised. Each time the popup leaves the screen but stays open, and when the player
    // is back it shows over it again and has the keyboard.
    const struct { const char* name; juce::String away; } ways[] = {
        { "another program in front", "windowactivate --sync " + juce::String ((juce::int64) other.window) },
        { "player minimised", "windowminimize --sync " + juce::String ((juce::int64) mainWindow) },
    };
    for (const auto& way : ways)
    {
        ASSERT_TRUE (xdo (way.away)) << way.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! popupViewable(); }, 10000)) << way.name << ": the popup stays on the screen";
        EXPECT_TRUE (popup()->isVisible()) << way.name;

        ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) mainWindow))) << way.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return popupViewable() && popup()->hasKeyboardFocus (true); }, 10000))
            << way.name << ": the popup did not come back with the keyboard";
    }
    ASSERT_TRUE (xdo ("key Escape"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! popup()->isVisible(); }, 10000)) << "Escape did not reach the popup";
}
TEST (PopupsOverOtherPrograms, SearchResultsCloseWhenAnotherProgramComesInFrontUnderThePointer)
{
    constexpr const char* childFlag = "KORVO_SEARCH_POPUP_OTHER_PROGRAM_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;
    ShownMainWindow main;
    ASSERT_TRUE (main.ready());
    auto& mc = *main.shown.mc;
    auto* bar = mc.getTitleBar();
    auto* search = mc.getSearchManager();
    ASSERT_TRUE (bar != nullptr && search != nullptr);

    // Typed into the title bar's field of the active window: nothing is found in the empty
    // library, which the popup says.
    const auto mainWindow = main.xWindow();
    ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) mainWindow)));
    ASSERT_TRUE (korvotest::xdotoolClickAt (bar->searchEditor.getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar->searchEditor.hasKeyboardFocus (false); }, 10000));
    ASSERT_TRUE (xdo ("type --delay 40 xyzzy"));
    auto* popup = search->getResultsWindow();
    ASSERT_NE (popup, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return search->isResultsVisible() && popup->results.viewMode == SearchResultsComponent::NoResults; }, 15000));

    const std::unique_ptr<::Display, int (*) (::Display*)> connection (XOpenDisplay (nullptr), XCloseDisplay);
    auto* d = connection.get();
    ASSERT_NE (d, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return viewable (d, *popup); }, 10000));
    // The pointer rests on the popup, where a loss of the field's focus alone leaves it open.
    const auto onPopup = popup->getScreenBounds().getCentre();
    ASSERT_TRUE (xdo ("mousemove " + juce::String (onPopup.x) + " " + juce::String (onPopup.y)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return juce::Desktop::getMousePosition() == onPopup; }, 10000));

    OtherProgramWindow other;
    ASSERT_NE (other.window, 0u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return korvotest::xtree::describe (d, other.window).viewable; }, 10000));
    ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) other.window)));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! search->isResultsVisible() && ! viewable (d, *popup); }, 10000))
        << "the results stay over the other program";
}
// The title bar's tools and remote-control popups, each opened with its button: while the help
// window their help button opens is in front and over them, or another program is in front,
// they are off the screen (they lay over the help window's close button); beside the help
// window, and back over the player when it has the focus again, they show, still open.
TEST (PopupsOverOtherPrograms, TitleBarPopupsGiveWayToTheirHelpWindowAndToAnotherProgram)
{
    constexpr const char* childFlag = "KORVO_TITLE_BAR_POPUPS_HELP_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1920x1080x24", { "xdotool" }))
        return;
    ShownMainWindow main;
    ASSERT_TRUE (main.ready());
    auto& mc = *main.shown.mc;
    auto* bar = mc.getTitleBar();
    ASSERT_TRUE (bar != nullptr && mc.getToolsManager() != nullptr && mc.getDialogManager() != nullptr);
    auto* tools = mc.getToolsManager();
    auto* dialogs = mc.getDialogManager();

    const struct
    {
        const char* name;
        juce::Button& button;
        std::function<juce::Component*()> popup;
        std::function<juce::Button*()> helpButton;
        std::function<juce::Component*()> helpWindow;
    } cases[] = {
        { "tools", bar->getToolsButton(), [&] { return (juce::Component*) tools->getToolsPopup(); },
          [&] { return (juce::Button*) tools->getToolsPopup()->helpButton.get(); },
          [&] { return (juce::Component*) tools->getToolsHelpWindow(); } },
        { "remote control", bar->remoteControlButton, [&] { return (juce::Component*) dialogs->getRemoteControlPopup(); },
          [&] { return (juce::Button*) dialogs->getRemoteControlPopup()->oscHelpButton.get(); },
          [&] { return (juce::Component*) dialogs->getRemoteControlPopup()->helpWindow.get(); } },
    };

    const std::unique_ptr<::Display, int (*) (::Display*)> connection (XOpenDisplay (nullptr), XCloseDisplay);
    auto* d = connection.get();
    ASSERT_NE (d, nullptr);
    const auto mainWindow = main.xWindow();
    OtherProgramWindow other;
    ASSERT_NE (other.window, 0u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return korvotest::xtree::describe (d, other.window).viewable; }, 10000));

    for (const auto& c : cases)
    {
        ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) mainWindow))) << c.name;
        ASSERT_TRUE (korvotest::xdotoolClickAt (c.button.getScreenBounds().getCentre())) << c.name;
        const auto shown = [&] { return c.popup() != nullptr && c.popup()->isVisible() && viewable (d, *c.popup()); };
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shown() && juce::Process::isForegroundProcess(); }, 10000)) << c.name;

        ASSERT_TRUE (korvotest::xdotoolClickAt (c.helpButton()->getScreenBounds().getCentre())) << c.name;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c.helpWindow() != nullptr && c.helpWindow()->isShowing(); }, 10000)) << c.name;
        // Laid over the popup: where the window manager first puts it depends on the room it finds.
        c.helpWindow()->setTopLeftPosition (c.popup()->getScreenPosition());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c.helpWindow()->getScreenBounds().intersects (c.popup()->getScreenBounds()); }, 10000))
            << c.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! viewable (d, *c.popup()); }, 10000))
            << c.name << ": the popup stays over its help window";
        EXPECT_TRUE (c.popup()->isVisible()) << c.name << ": the help window closed the popup";
        // Moved beside the popup, the help window (still in front) leaves it on the screen. It is
        // put left of the popup, narrowed where the window manager placed the player far enough
        // left that the help window's own width does not fit there.
        const auto popupBounds = c.popup()->getScreenBounds();
        const auto help = c.helpWindow()->getScreenBounds();
        const int room = popupBounds.getX() - 60;
        c.helpWindow()->setBounds (juce::jmax (0, room - help.getWidth()), 60, juce::jmin (help.getWidth(), room), help.getHeight());
        ASSERT_FALSE (c.helpWindow()->getScreenBounds().expanded (40).intersects (c.popup()->getScreenBounds()))
            << c.name << ": help window " << c.helpWindow()->getScreenBounds().toString() << ", popup " << popupBounds.toString();
        EXPECT_TRUE (runMessageLoopUntil (shown, 10000)) << c.name << ": the popup stays off the screen beside its help window";
        EXPECT_TRUE (c.helpWindow()->getPeer() != nullptr && c.helpWindow()->getPeer()->isFocused()) << c.name;
        c.helpWindow()->setVisible (false);
        ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) mainWindow))) << c.name;
        EXPECT_TRUE (runMessageLoopUntil (shown, 10000)) << c.name << ": the popup did not come back after its help window";

        ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) other.window))) << c.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! viewable (d, *c.popup()); }, 10000))
            << c.name << ": the popup stays over another program";
        ASSERT_TRUE (xdo ("windowactivate --sync " + juce::String ((juce::int64) mainWindow))) << c.name;
        EXPECT_TRUE (runMessageLoopUntil (shown, 10000)) << c.name << ": the popup did not come back with the player";

        // A click on the player beside the popup still closes it.
        const auto beside = mc.getScreenBounds().getBottomLeft() + juce::Point<int> (60, -60);
        ASSERT_FALSE (c.popup()->getScreenBounds().contains (beside)) << c.name;
        ASSERT_TRUE (korvotest::xdotoolClickAt (beside)) << c.name;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! c.popup()->isVisible(); }, 10000)) << c.name;
    }
}
} // namespace popupsoverotherprograms
