/*
 * Checks how a chosen desktop entry or executable becomes an argument list, and how the resulting
 * programs run as desktop-level windows, one per display. The first tests feed text and temporary
 * files to parseDesktopEntryCommand and applicationCommandFor and compare plain values. The last
 * test has two passes: without its environment variable it starts itself again on a private
 * desktop, and with it the body drives a DesktopWallpaperManager and reads the outcome back over
 * an X connection of its own. Windows and colours change asynchronously, so those checks run the
 * message loop until a condition holds or a timeout ends.
 */
#include "Platform/DesktopEntryExec.h"
#include "Platform/DesktopLevelWindow.h"
#include "Platform/ProcessGroup.h"
#include "Platform/WallpaperApplication.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"

#include <gtest/gtest.h>

#include "Support/XWindowPlace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/stat.h>

using korvo::platform::parseDesktopEntryCommand;

TEST (WallpaperApplication, DesktopEntryExecBecomesAnArgumentListWithoutFieldCodesOrShell)
{
    struct Case { const char* exec; juce::StringArray args; };
    // A field code that stands alone yields no argument, while one inside an argument leaves the
    // rest: `--name=%c` becomes `--name=`, but `%i` and `%k` vanish and `%%` is a plain percent
    // sign. A quoted empty string still counts as an argument, and `>` is passed on as text
    // because no shell reads the line.
    const Case cases[] = {
        { "player", { "player" } },
        { "player %U", { "player" } },
        { "\"/opt/My App/run\" --x %f", { "/opt/My App/run", "--x" } },
        // Two levels of escapes: the value's \\ is one backslash, the quoting's \$ a dollar.
        { "player \"a;b|c \\\\$HOME `id`\" > out", { "player", "a;b|c $HOME `id`", ">", "out" } },
        { "player \"say \\\"hi\\\"\"", { "player", "say \"hi\"" } },
        { "player 100%% --name=%c --icon %i %k", { "player", "100%", "--name=", "--icon" } },
        { "player\t\"\" x", { "player", "", "x" } },
    };
    for (const auto& c : cases)
    {
        const auto r = parseDesktopEntryCommand (juce::String ("[Desktop Entry]\nType=Application\nName=P\nExec=") + c.exec + "\n");
        EXPECT_TRUE (r.error.isEmpty()) << c.exec << ": " << r.error;
        EXPECT_EQ (r.args, c.args) << c.exec << " gave " << r.args.joinIntoString ("|");
    }
}

TEST (WallpaperApplication, DesktopEntriesThatCannotBeStartedSayWhy)
{
    struct Case { const char* text; const char* error; };
    // In the third case the Exec line belongs to another group, so the entry itself has no
    // command. `Exec=%U` ends the same way, since nothing is left once the field code is dropped.
    // The last case has its key before any group header.
    const Case cases[] = {
        { "[Desktop Entry]\nType=Link\nURL=https://example.invalid\nExec=player\n", "not an application's desktop entry" },
        { "[Desktop Entry]\nType=Application\nExec=player\nTerminal=true\n", "the application needs a terminal" },
        { "[Desktop Entry]\nType=Application\n[Desktop Action new]\nExec=player --new\n", "the desktop entry has no command" },
        { "[Desktop Entry]\nType=Application\nExec=player \"unclosed\n", "the desktop entry's command is malformed: a quote is not closed" },
        { "[Desktop Entry]\nType=Application\nExec=player %z\n", "the desktop entry's command has an unknown field code" },
        { "[Desktop Entry]\nType=Application\nExec=%U\n", "the desktop entry has no command" },
        { "Exec=player\n", "not an application's desktop entry" },
    };
    for (const auto& c : cases)
    {
        const auto r = parseDesktopEntryCommand (c.text);
        EXPECT_EQ (r.error, c.error) << c.text;
        // Arguments must be empty on failure even where `player` stood before the fault, so a
        // partial command cannot be started.
        EXPECT_TRUE (r.args.isEmpty()) << c.text;
    }

    // The first Exec of the entry's own group counts, not a localised one or a later repeat;
    // an existing Path is the folder it runs in.
    korvotest::TempDir tmp;
    // The folder has to exist before parsing: a Path that does not exist gives an empty File, as
    // the last check shows.
    tmp.file ("work").createDirectory();
    const auto r = parseDesktopEntryCommand ("# comment\n[Desktop Entry]\nExec[de]=evil\nType = Application\nExec = player --a\nExec=other\nPath="
                                             + tmp.file ("work").getFullPathName() + "\n");
    EXPECT_EQ (r.args, juce::StringArray ({ "player", "--a" }));
    EXPECT_EQ (r.workingDirectory, tmp.file ("work"));
    EXPECT_EQ (parseDesktopEntryCommand ("[Desktop Entry]\nType=Application\nExec=p\nPath=/nowhere/at/all\n").workingDirectory, juce::File());
}

namespace wallpaperapp_test
{
// Lets one braced list mix literals with strings built at run time, such as paths in the temporary
// folder.
juce::StringArray strings (const std::vector<juce::String>& items)
{
    juce::StringArray out;
    for (const auto& i : items)
        out.add (i);
    return out;
}

// create() also makes missing parent folders. The mode is set last because replaceWithText puts a
// newly written file in place, which would not keep a mode set earlier.
juce::File makeExecutable (const juce::File& f, const juce::String& text)
{
    f.create();
    f.replaceWithText (text);
    ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    return f;
}

juce::File tinyWindowProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("korvo_tiny_x_window");
}
} // namespace wallpaperapp_test

TEST (WallpaperApplication, TheChosenFileGivesTheCommandTheUsersArgumentsFollow)
{
    using WallpaperHelpers::applicationCommandFor;
    korvotest::TempDir tmp;
    const auto exe = wallpaperapp_test::makeExecutable (tmp.file ("bin/run me"), "#!/bin/sh\n");
    // Quotes group words but nothing is expanded: `$(rm -rf ~)` is split at its spaces into the
    // three literal arguments `$(rm`, `-rf` and `~)`.
    auto c = applicationCommandFor (exe, "--a \"b c\" $(rm -rf ~)");
    EXPECT_EQ (c.error, "");
    EXPECT_EQ (c.args, wallpaperapp_test::strings ({ exe.getFullPathName(), "--a", "b c", "$(rm", "-rf", "~)" }));
    EXPECT_EQ (c.workingDirectory, exe.getParentDirectory());

    const auto entry = tmp.file ("apps/p.desktop");
    entry.create();
    entry.replaceWithText ("[Desktop Entry]\nType=Application\nExec=player --x %F\n");
    c = applicationCommandFor (entry, "--y");
    EXPECT_EQ (c.args, juce::StringArray ({ "player", "--x", "--y" }));
    EXPECT_EQ (c.workingDirectory, entry.getParentDirectory()) << "no Path: the entry's folder";

    const auto text = tmp.file ("notes.txt");
    // A script's first line is not enough: this file is refused because it lacks the execute
    // permission.
    text.replaceWithText ("#!/bin/sh\n");
    const auto huge = tmp.file ("huge.desktop");
    // The command at the top is valid, so the 70 KB of padding alone causes the refusal.
    huge.replaceWithText ("[Desktop Entry]\nType=Application\nExec=player\n" + juce::String::repeatedString ("#", 70 * 1024));
    struct Bad { juce::File file; juce::String args, error; };
    // `bin` exists because the executable was made inside it; a folder is refused like a plain
    // file. The last case pairs a good program with bad user arguments, which must fail as a
    // whole.
    for (const auto& b : { Bad { text, {}, "not an executable file or desktop entry" },
                           Bad { tmp.file ("bin"), {}, "not an executable file or desktop entry" },
                           Bad { tmp.file ("gone.desktop"), {}, "the desktop entry does not exist" },
                           Bad { huge, {}, "the desktop entry is too large" },
                           Bad { exe, "\"open", "the arguments are malformed: a quote is not closed" } })
    {
        const auto r = applicationCommandFor (b.file, b.args);
        EXPECT_EQ (r.error, b.error) << b.file.getFullPathName();
        EXPECT_TRUE (r.args.isEmpty());
    }
}

namespace wallpaperapp_test
{
// Environment variable that tells the two passes apart; its presence counts, not its value.
constexpr const char* childFlag = "KORVO_WALLPAPER_APPLICATION_CHILD";

// With a scale of 1 the areas are also X pixels, so they can be compared directly with what XView
// reads.
juce::Displays::Display display (juce::Rectangle<int> area, bool main)
{
    juce::Displays::Display d;
    d.totalArea = d.userArea = area;
    d.isMain = main;
    d.scale = 1.0;
    return d;
}

// Reads windows and pixels from the X server itself, independently of what the manager reports.
// The destructor allows for a null connection, the readers need an open one.
struct XView
{
    ::Display* d = XOpenDisplay (nullptr);
    ~XView()
    {
        if (d != nullptr)
            XCloseDisplay (d);
    }
    // The managed windows from bottom to top, as the window manager publishes them; empty when the
    // property is absent.
    std::vector<unsigned long> stacking() const
    {
        std::vector<unsigned long> out;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (d, DefaultRootWindow (d), XInternAtom (d, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False, XA_WINDOW,
                                &type, &format, &n, &after, &data) == Success && data != nullptr)
        {
            // Xlib delivers 32-bit property items as C longs, so both the cast and n count longs
            // even where a long has 64 bits.
            out.assign (reinterpret_cast<unsigned long*> (data), reinterpret_cast<unsigned long*> (data) + n);
            XFree (data);
        }
        return out;
    }
    juce::Rectangle<int> geometry (unsigned long w) const { return korvotest::placeOnScreen (d, w); }
    // Reads the root window with the windows on it, so the result is what is visible at that
    // point. The shifts expect red in the high byte of a 24-bit pixel: 0x2050a0 gives 0x20, 0x50
    // and 0xa0. The point must lie on the screen, and a failed read gives the default transparent
    // colour.
    juce::Colour pixel (int x, int y) const
    {
        juce::Colour c;
        if (auto* image = XGetImage (d, DefaultRootWindow (d), x, y, 1, 1, AllPlanes, ZPixmap))
        {
            const auto p = XGetPixel (image, 0, 0);
            c = juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff));
            XDestroyImage (image);
        }
        return c;
    }
};
} // namespace wallpaperapp_test

// Runs again on a desktop of its own under openbox (runOnOwnDesktop).
TEST (WallpaperApplication, ADesktopEntryRunsOncePerDisplayAtDesktopLevelAndEndsWithTheWallpaper)
{
    using namespace wallpaperapp_test;
    if (std::getenv (childFlag) != nullptr)
    {
        ASSERT_TRUE (tinyWindowProgram().existsAsFile());
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([] { return PlatformUtils::isWindowManagerRunning(); }, 20000));
        korvotest::TempDir tmp;
        const auto record = tmp.file ("records/run one.txt");
        record.getParentDirectory().createDirectory();
        tmp.file ("work dir").createDirectory();
        const auto entry = tmp.file ("apps/tiny.desktop");
        entry.create();
        // A quoted program and argument with spaces, and a field code the launcher drops.
        entry.replaceWithText ("[Desktop Entry]\nType=Application\nName=Tiny\nExec=\"" + tinyWindowProgram().getFullPathName()
                               + "\" --colour 2050a0 --record \"" + record.getFullPathName() + "\" %U\nPath="
                               + tmp.file ("work dir").getFullPathName() + "\n");

        // The two areas exactly fill the private screen: 960 + 800 = 1760 pixels wide, 600 high.
        juce::Array<juce::Displays::Display> displays { display ({ 0, 0, 960, 600 }, true), display ({ 960, 0, 800, 600 }, false) };
        DesktopWallpaperManager manager;
        // Captured by reference, so the later edit of the second display is what displaysChanged()
        // finds.
        manager.displaySource = [&] { return displays; };
        manager.viewSetUp = [] (WebWallpaperComponent&) {}; // a fallback web window would need no page
        juce::StringArray notices;
        manager.userNotifier = [&] (const juce::String& t) { notices.add (t); };
        manager.setWallpaperType (1);
        manager.setApplicationPath (entry.getFullPathName());
        manager.setApplicationArgs ("--extra \"x y\"");

        // A player window above part of the first display.
        juce::DocumentWindow player ("Player", juce::Colours::grey, 0, true);
        player.setUsingNativeTitleBar (true);
        player.setBounds (100, 100, 300, 200);
        player.setVisible (true);

        manager.setEnabled (true);
        const auto& apps = manager.getApplications();
        ASSERT_EQ (apps.size(), 2u) << notices.joinIntoString ("\n");
        EXPECT_EQ (manager.getEntries().size(), 0) << "no web window under the application";
        // getWindow() is 0 until the program's window is known, so nothing below may use it before
        // this wait.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return apps[0]->getWindow() != 0 && apps[1]->getWindow() != 0; }, 30000));

        XView x;
        // Kept as plain numbers because the application objects are gone when the test asks
        // whether their processes ended.
        std::vector<int> pids;
        for (size_t i = 0; i < apps.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto w = apps[i]->getWindow();
            pids.push_back (apps[i]->getPid());
            const auto s = PlatformUtils::readDesktopLevelState (w);
            EXPECT_TRUE (s.types.contains ("_NET_WM_WINDOW_TYPE_DESKTOP"));
            EXPECT_TRUE (s.states.contains ("_NET_WM_STATE_BELOW"));
            EXPECT_TRUE (s.states.contains ("_NET_WM_STATE_SKIP_TASKBAR"));
            EXPECT_FALSE (s.acceptsFocus);
            EXPECT_EQ (s.inputRectangles, 0);
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return x.geometry (w) == displays[(int) i].totalArea; }, 20000))
                << x.geometry (w).toString();
        }
        // Both lowest of the managed windows, the player above.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            // The list starts at the bottom, so the first two places must hold the two
            // applications, in either order. The size check comes first: it keeps begin() + 2 in
            // range and requires a third window.
            const auto st = x.stacking();
            return st.size() >= 3 && std::find (st.begin(), st.begin() + 2, apps[0]->getWindow()) != st.begin() + 2
                   && std::find (st.begin(), st.begin() + 2, apps[1]->getWindow()) != st.begin() + 2;
        }, 20000));
        // What a user sees: the application on both displays, the player over it.
        const auto near = [] (juce::Colour a, juce::Colour b)
        { return std::abs (a.getRed() - b.getRed()) < 8 && std::abs (a.getGreen() - b.getGreen()) < 8 && std::abs (a.getBlue() - b.getBlue()) < 8; };
        // Both points lie clear of the bounds asked for the player, one on each display. The
        // colour is the one given by `--colour 2050a0`.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return near (x.pixel (700, 500), juce::Colour (0xff2050a0))
                                                                  && near (x.pixel (1500, 300), juce::Colour (0xff2050a0)); }, 20000))
            << x.pixel (700, 500).toDisplayString (false);
        // Looked for where the window manager put it: a placement of its own must not read as the wallpaper on top.
        juce::Rectangle<int> playerPlace;
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            if (auto* peer = player.getPeer())
                playerPlace = x.geometry ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
            return ! playerPlace.isEmpty() && near (x.pixel (playerPlace.getCentreX(), playerPlace.getCentreY()), juce::Colours::grey);
        }, 20000)) << "player at " << playerPlace.toString() << " shows "
                   << x.pixel (playerPlace.getCentreX(), playerPlace.getCentreY()).toDisplayString (false);

        // The command it got: no field code, arguments kept whole, run in the entry's Path.
        juce::StringArray got;
        got.addLines (record.loadFileAsString().trimEnd());
        // The record has one line per argument and then the folder. `x y` on a single line shows
        // that the user's quotes held, and nothing stands where %U was.
        EXPECT_EQ (got, strings ({ "--colour", "2050a0", "--record", record.getFullPathName(), "--extra", "x y",
                                             "cwd=" + tmp.file ("work dir").getFullPathName() }));

        // A display change moves them with the displays.
        displays.getReference (1).totalArea = { 960, 0, 800, 500 };
        manager.displaysChanged();
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return x.geometry (apps[1]->getWindow()) == juce::Rectangle<int> (960, 0, 800, 500); },
                                                     20000));

        // A file that cannot start: the web windows show instead and the user is told why.
        const auto text = tmp.file ("notes.txt");
        text.replaceWithText ("x");
        manager.setApplicationPath (text.getFullPathName());
        // No message loop runs in between: the old programs must have ended and the web windows
        // must exist when setApplicationPath returns.
        EXPECT_TRUE (manager.getApplications().empty());
        EXPECT_EQ (manager.getEntries().size(), 2);
        EXPECT_TRUE (notices.joinIntoString ("\n").contains ("not an executable file or desktop entry")) << notices.joinIntoString ("\n");
        // Signal 0 sends nothing and just asks whether the process exists. An ended child that was
        // not waited for still exists, so this also requires that it was reaped.
        for (int pid : pids)
            EXPECT_NE (::kill (pid, 0), 0) << "the previous application ended";

        // Back to the entry, then off: the programs end with the wallpaper.
        manager.setApplicationPath (entry.getFullPathName());
        // The windows are not awaited this time, so switching off may meet programs that are still
        // starting.
        ASSERT_EQ (manager.getApplications().size(), 2u);
        pids.clear();
        for (const auto& a : manager.getApplications())
            pids.push_back (a->getPid());
        manager.setEnabled (false);
        EXPECT_TRUE (manager.getApplications().empty());
        for (int pid : pids)
            EXPECT_NE (::kill (pid, 0), 0);
        EXPECT_EQ (korvo::platform::liveProcessGroupCount(), 0);
        // Keeps the second pass from falling through and starting yet another run of itself.
        return;
    }

    if (! korvotest::hasXvfbAndOpenbox())
        GTEST_SKIP() << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    // The name must stay equal to the suite and test name above, or the second pass would not find
    // this test.
    EXPECT_EQ (korvotest::runOnOwnDesktop ("WallpaperApplication.ADesktopEntryRunsOncePerDisplayAtDesktopLevelAndEndsWithTheWallpaper",
                                           wallpaperapp_test::childFlag, "1760x600x24"),
               0)
        << "the run on the private display failed (see its output above)";
}
