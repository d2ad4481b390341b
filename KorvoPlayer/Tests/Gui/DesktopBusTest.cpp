/*
 * Runs the player's D-Bus features against a private message bus, with small fake services playing
 * the desktop's part. Each fake claims a well-known name, records what it was asked and answers
 * from the same process, so a request and its reply move on only while the test pumps the message
 * loop. That is why most steps send something, wait on a condition with runMessageLoopUntil, and
 * only then compare the records. Fakes have to be up before the feature that looks for them
 * starts. Tests that change the bus addresses in the environment put them back before they end.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/PrivateBus.h"
#include "Support/ScopedLogger.h"
#include "Platform/DesktopSession.h"
#include "Platform/Bridges/MediaTransportControls.h"
#include "UI/Controls/NotificationManager.h"
#include "Platform/PlatformUtils.h"
#include "Platform/StatusNotifierItem.h"
#include "UI/ContextMenuManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SystemShellManager.h"

#include <csignal>
#include <dbus/dbus.h>
#include <sys/socket.h>
#include <sys/un.h>

using korvo::dbus::Message;
using korvo::dbus::Value;
using korvotest::PrivateBus;
using korvotest::FakeService;
using korvotest::runMessageLoopUntil;

namespace
{
constexpr const char* mprisName = PlatformUtils::SystemMediaTransportControls::busName;
constexpr const char* mprisPath = PlatformUtils::SystemMediaTransportControls::objectPath;

// Collects the log lines written while it is installed.
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& m) override { lines.add (m); }
    int count (const juce::String& fragment) const
    {
        // Counts lines that contain the fragment, not occurrences: a line holding it twice adds
        // one.
        int n = 0;
        for (auto& l : lines)
            n += l.contains (fragment) ? 1 : 0;
        return n;
    }
    juce::StringArray lines;
    // Declared after `lines`, so it is built once the array exists and is torn down before the
    // array goes. A message logged at either end then still has somewhere to land.
    korvotest::ScopedLogger installed { *this };
};

// A ScreenSaver that hands out cookie 42 and records what it was asked.
struct FakeScreenSaver
{
    // Declared before `service` because the handler writes to it; members are destroyed in reverse
    // order, so the service goes first.
    juce::StringArray calls;
    FakeService service { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          [this] (const Message& m, korvo::dbus::Connection& bus)
                          {
                              const auto args = m.arguments();
                              if (m.getMember() == "Inhibit")
                              {
                                  // Recorded without arguments, so tests can compare the list
                                  // without knowing the application name and reason that were
                                  // sent.
                                  calls.add ("Inhibit");
                                  bus.send (m.methodReturn().add (Value::ofUInt32 (42)));
                              }
                              else
                              {
                                  // Other calls are noted with their first argument read as a
                                  // number: releasing cookie 42 becomes "UnInhibit 42". That shows
                                  // the caller handed back the cookie it was given and not just
                                  // some number.
                                  calls.add (m.getMember() + (args.empty() ? juce::String() : " " + juce::String (args[0].integer)));
                                  bus.send (m.methodReturn());
                              }
                          } };
};

// The portal's Settings.Read answers with the value wrapped twice, as portals before version 2 do.
struct FakePortal
{
    // What Read reports. The main window test expects 1 to come out as dark, and announces 2 later
    // for light.
    juce::uint32 scheme = 1;
    FakeService service { "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          [this] (const Message& m, korvo::dbus::Connection& bus)
                          {
                              const auto args = m.arguments();
                              // Read takes a namespace and a key, hence two arguments. Other calls
                              // get an error reply instead of silence, so a caller learns of the
                              // refusal at once and need not wait for its timeout.
                              if (! m.isMethodCall ("org.freedesktop.portal.Settings", "Read") || args.size() != 2)
                                  return (void) bus.send (m.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", "no"));
                              const auto inner = scheme;
                              // addVariant makes the outer variant, and the custom value of type
                              // "v" writes a second one inside it. The reader therefore has to
                              // unwrap twice to reach the number.
                              bus.send (m.methodReturn().addVariant (Value::ofCustom ("v", [inner] (DBusMessageIter* it)
                              {
                                  korvo::dbus::appendVariant (it, Value::ofUInt32 (inner));
                              })));
                          } };

    // Sends from the connection that owns the portal's name, so a listener matching on the sender
    // accepts it. The value is wrapped once here, unlike the answer to Read, and `scheme` stays as
    // it was: a later Read would still give the old number.
    void emitChange (const juce::String& key, const Value& value)
    {
        auto s = Message::signal ("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        s.add (Value::ofString ("org.freedesktop.appearance")).add (Value::ofString (key)).addVariant (value);
        service.bus->send (s);
    }
};

// Stands in for the desktop's tray host. It keeps the names that items register under, and
// acknowledges other calls too, so that no caller is left waiting.
struct FakeWatcher
{
    juce::StringArray registered;
    FakeService service { "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          [this] (const Message& m, korvo::dbus::Connection& bus)
                          {
                              const auto args = m.arguments();
                              if (m.getMember() == "RegisterStatusNotifierItem" && ! args.empty())
                                  registered.add (args[0].text);
                              bus.send (m.methodReturn());
                          } };
};
} // namespace

//==================================================================================================
// A bus socket that takes connections and never answers (a hung daemon, a stale socket) holds
// nobody: the open gives up and says why, and the next open of that bus fails without waiting.
TEST (DesktopBus, ABusThatNeverAnswersIsGivenUp)
{
    korvotest::TempDir tmp;
    const auto path = tmp.file ("bus").getFullPathName();
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The struct was zeroed and the copy stops one byte short, so the path stays terminated. It
    // has to fit into sun_path less that byte, or the socket would be bound to a shortened path
    // that the address below does not name.
    std::strncpy (address.sun_path, path.toRawUTF8(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (fd, 8), 0); // connections complete in the backlog; nothing is ever read

    // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
    // `before` serves only to tell a variable that was unset from one that was empty.
    const auto* before = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = before != nullptr ? before : "";
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).toRawUTF8(), 1);
    // The first round meets the silent socket, the second meets a bus already given up. Both must
    // return no connection, with the same error name and a message that contains the socket's
    // path.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE (attempt);
        korvo::dbus::Error error;
        EXPECT_EQ (korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error), nullptr);
        EXPECT_EQ (error.name, "org.freedesktop.DBus.Error.NoReply");
        EXPECT_TRUE (error.message.contains (path)) << error.message;
    }
    if (before != nullptr)
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    ::close (fd); // the handshake left behind meets the closed socket and ends
}

TEST (DesktopBus, ShutdownWatcherRunsTheExitCallbackOnlyForLogind)
{
    PrivateBus bus; // also the system bus of this process
    ASSERT_TRUE (bus.isRunning());

    // logind answers Inhibit with a file descriptor that keeps the delay in force while it is
    // open. The read end of a pipe serves as one here.
    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    juce::StringArray inhibits;
    FakeService logind ("org.freedesktop.login1", "/org/freedesktop/login1", [&] (const Message& m, korvo::dbus::Connection& c)
    {
        juce::StringArray words;
        for (auto& a : m.arguments())
            words.add (a.text);
        inhibits.add (words.joinIntoString ("|"));
        Value fd;
        fd.type = Value::Type::unixFd;
        fd.integer = pipeFds[0];
        c.send (m.methodReturn().add (fd));
    });
    ASSERT_TRUE (logind.ok);

    int exits = 0;
    PlatformUtils::ShutdownWatcher watcher;
    ASSERT_TRUE (watcher.start ([&] { ++exits; }));
    // start() returns before the lock is there: the descriptor comes with logind's reply, which
    // needs the message loop.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return watcher.holdsDelayLock(); }, 10000));
    EXPECT_EQ (inhibits, juce::StringArray ("shutdown|KorvoPlayer|Saving the play queue and listening history|delay"));

    // Takes the connection as a parameter so that the same signal can come from logind or from a
    // stranger; only the sender differs.
    auto announce = [] (korvo::dbus::Connection& c, bool starting)
    {
        auto s = Message::signal ("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown");
        c.send (s.add (Value::ofBool (starting)));
    };
    // An impostor's signal never reaches the watcher; neither does a called-off shutdown.
    auto impostor = PrivateBus::connect();
    announce (*impostor, true);
    announce (*logind.bus, false);
    // Sent last on logind's connection. The bus keeps the order of one sender's messages, so the
    // `false` before it has been delivered by the time this one runs the callback.
    announce (*logind.bus, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return exits > 0; }, 10000));
    EXPECT_EQ (exits, 1);
    EXPECT_FALSE (watcher.holdsDelayLock()); // let go once the save ran

    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

TEST (DesktopBus, QuitSignalsReachTheTerminationCallback)
{
    int calls = 0;
    PlatformUtils::installTerminationHandler ([&] { ++calls; });
    const int signals[] = { SIGTERM, SIGINT, SIGHUP };
    // One signal at a time, each waited for before the next is raised, so the count i + 1 can be
    // put down to the signal just sent. The callback arrives through the message loop, not inside
    // raise().
    for (int i = 0; i < 3; ++i)
    {
        ::raise (signals[i]);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return calls == i + 1; }, 10000)) << "signal " << signals[i];
    }
    // Has to come before the test returns, because the callback holds a reference to the local
    // `calls`.
    PlatformUtils::removeTerminationHandler();

    struct sigaction current {};
    for (auto sig : signals)
    {
        // With no new action given, sigaction only reads the current one. All three signals must
        // be back at the default after the removal.
        sigaction (sig, nullptr, &current);
        EXPECT_EQ (current.sa_handler, SIG_DFL) << "signal " << sig;
    }
}

TEST (DesktopBus, TrayItemRegistersAndAnswersTheDesktop)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    auto client = PrivateBus::connect();

    // No watcher: the item reports that nothing shows it.
    {
        // Empty until the item reports, which keeps "no answer yet" apart from the answer false.
        // The inner scope destroys this item before the watcher appears, so it cannot turn up
        // among the registrations checked later.
        std::optional<bool> result;
        StatusNotifierItem item;
        item.start (SystemShellManager::makeTrayIconImage(), "KorvoPlayer", [&] (bool r) { result = r; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return result.has_value(); }, 15000));
        EXPECT_FALSE (*result);
        EXPECT_FALSE (item.isRegistered());
    }

    FakeWatcher watcher;
    ASSERT_TRUE (watcher.service.ok);
    std::optional<bool> result;
    int activations = 0;
    juce::Point<int> menuAt;
    StatusNotifierItem item;
    item.onActivate = [&] { ++activations; };
    item.onContextMenu = [&] (int x, int y) { menuAt = { x, y }; };
    item.start (SystemShellManager::makeTrayIconImage(), "KorvoPlayer", [&] (bool r) { result = r; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE (*result);
    // Compares the whole list, so a second registration would fail as well as a wrong name.
    EXPECT_EQ (watcher.registered, juce::StringArray (item.getServiceName()));

    // Calls the item from another connection, as a desktop panel would, and returns the error half
    // of the answer. An error that is not set means the call was answered normally.
    auto itemCall = [&] (const juce::String& member, int x, int y)
    {
        auto m = Message::methodCall (item.getServiceName(), StatusNotifierItem::objectPath, StatusNotifierItem::itemInterface, member);
        return PrivateBus::callAndWait (*client, m.add (Value::ofInt32 (x)).add (Value::ofInt32 (y))).second;
    };
    EXPECT_FALSE (itemCall ("Activate", 3, 4).isSet());
    // Checked with no further wait: the callback has to have run by the time the caller has its
    // reply.
    EXPECT_EQ (activations, 1);
    EXPECT_FALSE (itemCall ("ContextMenu", 10, 20).isSet());
    EXPECT_EQ (menuAt, juce::Point<int> (10, 20));

    auto prop = [&] (const juce::String& name) { return PrivateBus::getProperty (*client, item.getServiceName(), StatusNotifierItem::objectPath, StatusNotifierItem::itemInterface, name); };
    EXPECT_EQ (prop ("Title").text, "KorvoPlayer");
    EXPECT_EQ (prop ("Status").text, "Active");
    const auto pixmap = prop ("IconPixmap");
    // The property is a list of images, each made of width, height and pixel bytes. At 60 by 60
    // with four bytes a pixel, the third part holds 14400 bytes.
    ASSERT_EQ (pixmap.items.size(), 1u);
    ASSERT_EQ (pixmap.items[0].items.size(), 3u);
    EXPECT_EQ (pixmap.items[0].items[0].integer, 60);
    EXPECT_EQ (pixmap.items[0].items[1].integer, 60);
    EXPECT_EQ (pixmap.items[0].items[2].items.size(), 60u * 60u * 4u);
    // The white note is drawn: some pixel is opaque white (A, R, G, B in that order).
    bool opaqueWhite = false;
    const auto& bytes = pixmap.items[0].items[2].items;
    // Steps by four to stay on pixel boundaries, with i + 3 keeping the last byte read inside the
    // data, and stops at the first match.
    for (size_t i = 0; i + 3 < bytes.size() && ! opaqueWhite; i += 4)
        opaqueWhite = bytes[i].integer == 255 && bytes[i + 1].integer == 255 && bytes[i + 3].integer == 255;
    EXPECT_TRUE (opaqueWhite);
}

TEST (DesktopBus, ScreenSaverInhibitionFollowsTheWish)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    FakeScreenSaver saver;
    ASSERT_TRUE (saver.service.ok);

    PlatformUtils::ScreenSaverInhibitor inhibitor;
    inhibitor.setInhibited (true);
    // Repeating a wish already made must not send a second request; the recorded list below holds
    // a single "Inhibit".
    inhibitor.setInhibited (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inhibitor.holdsInhibition(); }, 10000));
    EXPECT_EQ (saver.calls, juce::StringArray ("Inhibit"));

    inhibitor.setInhibited (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return saver.calls.size() == 2; }, 10000));
    EXPECT_EQ (saver.calls[1], "UnInhibit 42");

    // A change of mind while the request is under way is applied when the answer comes.
    inhibitor.setInhibited (true);
    // The loop has not run since the line before, so no cookie has arrived and there is nothing to
    // release yet. The wish has to be remembered until the reply brings one.
    inhibitor.setInhibited (false);
    // Two calls from the first round plus a new Inhibit and its release make four.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return saver.calls.size() == 4; }, 10000));
    EXPECT_EQ (saver.calls[3], "UnInhibit 42");
    EXPECT_FALSE (inhibitor.holdsInhibition());
}

TEST (DesktopBus, MainWindowJoinsTheDesktop)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    FakeWatcher watcher;
    FakePortal portal;
    FakeScreenSaver saver;
    ASSERT_TRUE (watcher.service.ok && portal.service.ok && saver.service.ok);
    auto client = PrivateBus::connect();
    // Installed before the window is built, because the tray lines counted below are written
    // during its start. Being declared earlier, it also outlives the window.
    CapturingLogger log;

    MainComponent mc;
    korvotest::dropLanguageTable(); // the window's texts are checked as their keys
    auto* shell = mc.getShellManager();
    ASSERT_NE (shell, nullptr);
    // The second argument keeps the window off the desktop. Its visible flag still changes, which
    // is all the tray clicks are checked by, so this part needs no display.
    juce::ResizableWindow window ("Main", false);
    mc.mainWindow = &window;
    window.setVisible (true);

    // Tray: the watcher shows the item, which makes hiding to the tray possible; a click on the
    // item hides the window and the next one brings it back.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shell->hasTrayIcon(); }, 10000));
    EXPECT_EQ (log.count ("[Tray] setupSystemTrayIcon() called"), 1);
    EXPECT_EQ (log.count ("[Tray] getIcon64 valid="), 1);
    auto activate = [&]
    {
        auto m = Message::methodCall (shell->statusItem->getServiceName(), StatusNotifierItem::objectPath, StatusNotifierItem::itemInterface, "Activate");
        return PrivateBus::callAndWait (*client, m.add (Value::ofInt32 (0)).add (Value::ofInt32 (0))).second;
    };
    // Each activation is a complete call and reply, so the window's state can be read straight
    // after it.
    EXPECT_FALSE (activate().isSet());
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (activate().isSet());
    EXPECT_TRUE (window.isVisible());

    // The item's menu request opens the tray popup where the desktop asked (a window: only with
    // a display).
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
    auto contextMenu = Message::methodCall (shell->statusItem->getServiceName(), StatusNotifierItem::objectPath,
                                            StatusNotifierItem::itemInterface, "ContextMenu");
    EXPECT_FALSE (PrivateBus::callAndWait (*client, contextMenu.add (Value::ofInt32 (600)).add (Value::ofInt32 (400))).second.isSet());
    auto& trayPopup = mc.getContextMenuManager()->getTrayMenuWindow();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trayPopup.isVisible(); }, 10000));
    EXPECT_EQ (trayPopup.title, "NoSong");
    // Recent plays first (none yet), then the window's rows.
    ASSERT_GE (trayPopup.items.size(), 4);
    EXPECT_EQ (trayPopup.items[0].text, "RecentPlays");
    EXPECT_EQ (trayPopup.items[1].text, "NoRecentPlays");
    EXPECT_EQ (trayPopup.items[3].text, "HideWindow");
    trayPopup.hide();
    }

    // Media keys are on the bus.
    EXPECT_EQ (PrivateBus::getProperty (*client, mprisName, mprisPath, "org.mpris.MediaPlayer2", "Identity").text, "KorvoPlayer");

    // The portal's colour scheme is read at start and followed; other keys are not.
    using Scheme = PlatformUtils::PortalColourScheme::Scheme;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shell->getDesktopColourScheme() == Scheme::dark; }, 10000));
    // One log line for the value read at start; the two signals that follow may add just one more
    // between them.
    EXPECT_EQ (log.count ("DarkModeSettingListener: dark-mode setting changed"), 1);
    portal.emitChange ("accent-color", Value::ofUInt32 (2));
    // Sent after the accent colour on the same connection, so the other key has been delivered
    // before the scheme turns light.
    portal.emitChange ("color-scheme", Value::ofUInt32 (2));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shell->getDesktopColourScheme() == Scheme::light; }, 10000));
    EXPECT_EQ (log.count ("DarkModeSettingListener: dark-mode setting changed"), 2);

    // Keep-awake is asked for only while the choice is on and the engine plays.
    auto& engine = mc.getPlaybackEngine();
    // The columns are the choice, the engine's state and the expected result, which is true only
    // if both are. The rows run in order on one shell: the third takes the hold, the fourth drops
    // it by pausing, and the rest change nothing. That gives the one Inhibit and one UnInhibit
    // expected afterwards.
    struct { bool keep, playing, held; } keepAwakeCases[] = {
        { false, true, false }, { true, false, false }, { true, true, true }, { true, false, false }, { false, true, false },
    };
    for (auto& c : keepAwakeCases)
    {
        // Written straight into the engine, so no track has to be loaded to count as playing.
        engine.isPlaying.store (c.playing);
        shell->updateKeepScreenOnState (c.keep);
        shell->onPlaybackResumed(); // the notification a play or pause sends
        EXPECT_EQ (shell->isKeepAwakeHeld(), c.held) << c.keep << c.playing;
    }
    engine.isPlaying.store (false);
    // The cases above check the state without pumping the loop; the calls on the bus are waited
    // for here.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return saver.calls.size() == 2; }, 10000));
    EXPECT_EQ (saver.calls, juce::StringArray ({ "Inhibit", "UnInhibit 42" }));

    // `window` is declared after `mc` and so is destroyed first. Without this the component would
    // hold a dangling pointer during its own teardown.
    mc.mainWindow = nullptr;
}

TEST (DesktopBus, WithoutABusEveryFeatureStaysOff)
{
    korvotest::TempDir dir;
    // Names a socket inside the temporary folder that nobody creates, so connecting fails instead
    // of finding the real desktop's bus.
    const auto nowhere = "unix:path=" + dir.file ("no-bus").getFullPathName();
    const auto oldSession = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    const auto oldSystem = juce::SystemStats::getEnvironmentVariable ("DBUS_SYSTEM_BUS_ADDRESS", {});
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", nowhere.toRawUTF8(), 1);
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", nowhere.toRawUTF8(), 1);

    {
        // The inner scope ends before the addresses are restored, so these objects live and die
        // with no bus within reach.
        PlaybackEngine engine;
        PlatformUtils::SystemMediaTransportControls mpris (engine);
        EXPECT_FALSE (mpris.initialize());
        EXPECT_FALSE (mpris.isActive());

        // An item destroyed before its result is posted never calls back into its owner.
        bool lateResult = false;
        {
            StatusNotifierItem gone;
            gone.start ({}, "KorvoPlayer", [&] (bool) { lateResult = true; });
        }
        std::optional<bool> trayResult;
        StatusNotifierItem item;
        item.start ({}, "KorvoPlayer", [&] (bool r) { trayResult = r; });
        // An EXPECT, because an ASSERT would return at once and leave the process pointing at the
        // missing bus. This wait also gives anything posted for the destroyed item time to arrive
        // before `lateResult` is checked.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return trayResult.has_value(); }, 10000));
        // A missing result counts as true and fails here, so the optional is not read while empty.
        EXPECT_FALSE (trayResult.value_or (true));
        EXPECT_FALSE (lateResult);

        PlatformUtils::ShutdownWatcher watcher;
        EXPECT_FALSE (watcher.start ([] {}));

        PlatformUtils::ScreenSaverInhibitor inhibitor;
        inhibitor.setInhibited (true);
        EXPECT_FALSE (inhibitor.holdsInhibition());
    }

    auto restore = [] (const char* name, const juce::String& value)
    {
        // An empty saved value means the variable is removed, not set to an empty address. Both
        // branches are cast to void so that the conditional can stand as a statement.
        value.isEmpty() ? (void) ::unsetenv (name) : (void) ::setenv (name, value.toRawUTF8(), 1);
    };
    restore ("DBUS_SESSION_BUS_ADDRESS", oldSession);
    restore ("DBUS_SYSTEM_BUS_ADDRESS", oldSystem);
}

TEST (DesktopBus, ShareTextAndClipboard)
{
    // Both parts are trimmed, and the separator appears only when both have text: "  Song " with "
    // Band" gives "Song - Band", while a lone title or artist stands by itself.
    struct { const char* title; const char* artist; const char* expected; } cases[] = {
        { "Song", "Band", "Song - Band" },
        { "Song", "", "Song" },
        { "", "Band", "Band" },
        { "  Song ", " Band", "Song - Band" },
        { "", "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ (PlatformUtils::buildShareText (c.title, c.artist), c.expected) << c.title << "/" << c.artist;

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return; // the clipboard needs a display
    korvotest::TempDir dir;
    const auto f = dir.file ("a.wav");
    // Only the file's existence matters for the path to be added, so one character will do.
    f.replaceWithText ("x");
    EXPECT_TRUE (PlatformUtils::shareCurrentTrack ("Song", "Band", f.getFullPathName(), {}));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "Song - Band\n" + f.getFullPathName());
    // A path that is not an existing file is left out.
    EXPECT_TRUE (PlatformUtils::shareCurrentTrack ("Song", "Band", dir.file ("gone.wav").getFullPathName(), {}));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "Song - Band");
    // With no title, no artist and no file there is nothing to put on the clipboard, and the call
    // says so.
    EXPECT_FALSE (PlatformUtils::shareCurrentTrack ("", "", {}, {}));
}

TEST (DesktopBus, UnansweredCallsTimeOutAndALostBusIsReportedOnce)
{
    // Held by pointer so that the daemon can be ended halfway through, while the client and the
    // service live on.
    auto bus = std::make_unique<PrivateBus>();
    ASSERT_TRUE (bus->isRunning());
    // Owns its name but sends no reply. Without an owner the bus itself would answer with an
    // error, and the timeout would not be reached.
    FakeService silent ("org.example.Silent", "/silent", [] (const Message&, korvo::dbus::Connection&) {});
    ASSERT_TRUE (silent.ok);
    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);

    std::optional<korvo::dbus::Error> outcome;
    // The call's own limit of 300 is far below the 10000 allowed for the wait, so it is the call
    // that gives up first.
    client->call (Message::methodCall ("org.example.Silent", "/silent", "org.example.Silent", "Hang"), 300,
                  [&] (const Message&, const korvo::dbus::Error& e) { outcome = e; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ (outcome->name, "org.freedesktop.DBus.Error.NoReply");

    int lost = 0;
    // Set before the daemon goes, so the loss cannot slip by unreported.
    client->onDisconnected = [&] { ++lost; };
    bus.reset(); // the daemon ends
    ASSERT_TRUE (runMessageLoopUntil ([&] { return lost > 0; }, 10000));
    // The closed socket left the loop: messages still flow and the loss is not reported again.
    bool flowed = false;
    // Posted after the loss was seen. Its delivery shows the loop is not kept busy by the dead
    // socket, and gives a second report the chance to show up before the count is compared.
    juce::MessageManager::callAsync ([&] { flowed = true; });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return flowed; }, 10000));
    EXPECT_EQ (lost, 1);
    EXPECT_FALSE (client->isConnected());
}
