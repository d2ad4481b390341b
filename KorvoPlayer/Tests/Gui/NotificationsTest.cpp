/*
 * Exercises the notification manager, its desktop bridge, the in-app toasts and the bell's panel.
 * In the desktop tests a notification goes from the manager into its history and through the
 * bridge as a D-Bus call to a fake server on a private bus; the test then raises the server's
 * signals, and the callbacks they run are counted. The manager is a singleton, so history and
 * toasts outlast a test: history checks count from a size taken beforehand or push the old entries
 * out, and toast tests begin with shutdown(). Order matters in the bus tests: the bus comes first,
 * then the bridge bound to it, and replies or signals arrive only while the message loop runs.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Platform/NotificationBridge.h"
#include "UI/Controls/NotificationManager.h"
#include "Support/PrivateBus.h"
#include "UI/Controls/Buttons.h"
#include "UI/NotificationDetailDialog.h"
#include "UI/NotificationPanel.h"

using korvotest::PrivateBus;
using korvotest::runMessageLoopUntil;

namespace
{
using korvotest::hasDisplay;

// Keeps log output in memory, so a test can check both that a message was written and how often.
struct RecordingLogger : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& m) override { lines.add (m); }
    // Counts lines, not occurrences: a line that holds the part twice adds one. The match is
    // case-sensitive.
    int count (const juce::String& part) const
    {
        int n = 0;
        for (auto& l : lines)
            n += l.contains (part) ? 1 : 0;
        return n;
    }
};

// Routes the process's log into a recorder for one scope. The destructor body runs before the
// members are destroyed, so the global pointer is turned away from the recorder while that still
// exists.
struct ScopedLogger
{
    RecordingLogger logger;
    // Read in the member initialiser, which runs before the constructor body installs the
    // recorder. Read any later, it would hold the recorder itself, and the destructor would leave
    // JUCE pointing at a destroyed logger.
    juce::Logger* previous = juce::Logger::getCurrentLogger();
    ScopedLogger() { juce::Logger::setCurrentLogger (&logger); }
    ~ScopedLogger() { juce::Logger::setCurrentLogger (previous); }
};

// A desktop notification server on the private bus: records each Notify and answers with
// increasing numbers; the test raises the server's signals itself.
struct FakeNotificationServer
{
    // What one accepted Notify call carried, plus the id it was answered with. Signals have to
    // quote that id to reach the notification.
    struct Posted
    {
        juce::String appName, summary, body;
        juce::StringArray actions;
        std::vector<std::pair<juce::String, korvo::dbus::Value>> hints;
        juce::uint32 id = 0;
    };

    // Tests must check ok before going on: it is true only if the connection, the service name and
    // the object path were all obtained, and a step that fails skips those after it. The handler
    // captures this, so the object has to stay at its address while the connection lives.
    explicit FakeNotificationServer (juce::StringArray caps) : capabilities (std::move (caps))
    {
        conn = PrivateBus::connect();
        korvo::dbus::Error error;
        ok = conn != nullptr && conn->requestName ("org.freedesktop.Notifications", error)
             && conn->registerObject ("/org/freedesktop/Notifications", [this] (const korvo::dbus::Message& call)
                {
                    if (call.isMethodCall ("org.freedesktop.Notifications", "GetCapabilities"))
                        return (void) conn->send (call.methodReturn().add (korvo::dbus::Value::ofStrings (capabilities)));
                    // Has to come before the plain Notify branch, which would accept the call.
                    // With takesAtMost at 2, the first two calls find 0 and 1 entries and pass;
                    // the third finds 2 and gets the error. A refused call is not recorded and
                    // uses up no id.
                    if (call.isMethodCall ("org.freedesktop.Notifications", "Notify") && (int) posted.size() >= takesAtMost)
                        return (void) conn->send (call.errorReply ("org.freedesktop.Notifications.MaxNotificationsExceeded",
                                                                   "Exceeded maximum number of notifications"));
                    if (call.isMethodCall ("org.freedesktop.Notifications", "Notify"))
                    {
                        // The positions follow the Notify signature of the desktop notification
                        // standard: 0 is the application name, 3 the summary, 4 the body, 5 the
                        // actions and 6 the hints. The replaced id, the icon and the timeout at 1,
                        // 2 and 7 are not recorded.
                        const auto a = call.arguments();
                        Posted p;
                        p.appName = a[0].text;
                        p.summary = a[3].text;
                        p.body = a[4].text;
                        p.actions = a[5].strings;
                        p.hints = a[6].dict;
                        // Incremented before use, so the first id is 1. Zero is not a valid id in
                        // the notification standard.
                        p.id = ++lastId;
                        posted.push_back (p);
                        // The reply leaves on the same connection as later signals, and D-Bus
                        // keeps the order of one sender's messages. A test may therefore emit a
                        // signal as soon as the entry shows in posted: the id reaches the caller
                        // first.
                        return (void) conn->send (call.methodReturn().add (korvo::dbus::Value::ofUInt32 (p.id)));
                    }
                    // Other calls get an error too, so a caller is not left waiting for its
                    // timeout.
                    conn->send (call.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", "no"));
                }, error);
    }

    // Both signals used here carry the id and one more argument: ActionInvoked a string with the
    // action's key, NotificationClosed a uint32 with the reason. They go out on the connection
    // that owns the service name. The id is not checked against posted, so a test can also signal
    // for a notification that is already closed.
    void emit (const char* member, juce::uint32 id, const korvo::dbus::Value& second)
    {
        auto s = korvo::dbus::Message::signal ("/org/freedesktop/Notifications", "org.freedesktop.Notifications", member);
        s.add (korvo::dbus::Value::ofUInt32 (id)).add (second);
        conn->send (s);
    }

    juce::StringArray capabilities;
    // Notifications past this many are turned down, as a server with a full queue does.
    int takesAtMost = std::numeric_limits<int>::max();
    // Destroying the server closes this connection, and the bus then releases the service name.
    // The refusal test relies on that to make the server disappear.
    std::unique_ptr<korvo::dbus::Connection> conn;
    std::vector<Posted> posted;
    juce::uint32 lastId = 0;
    bool ok = false;
};

// The manager is the process's one; each test starts from a bridge bound to its own bus.
struct BridgeOnBus
{
    // Resets the bridge on entry, so nothing bound to an earlier test's bus is used, and again on
    // exit. Tests with a bus declare it before this object; locals are destroyed in reverse order,
    // so the second reset happens while the bus still runs.
    BridgeOnBus()
    {
        MacNotificationBridge::resetForTesting();
        NotificationManager::getInstance();
    }
    ~BridgeOnBus() { MacNotificationBridge::resetForTesting(); }
};

// Returns the first hint with that key, or null if there is none. The pointer leads into the given
// entry and lasts no longer than it does.
const korvo::dbus::Value* hint (const FakeNotificationServer::Posted& p, const juce::String& key)
{
    for (auto& [k, v] : p.hints)
        if (k == key)
            return &v;
    return nullptr;
}
} // namespace

TEST (Notifications, DesktopNotificationsCarryButtonsAndCoverAndRunEachCallbackOnce)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    FakeNotificationServer server ({ "actions", "body", "body-markup" });
    ASSERT_TRUE (server.ok);
    BridgeOnBus bridge;
    auto& notes = NotificationManager::getInstance();
    MacNotificationBridge::requestPermission();
    // The server's capabilities decide whether the body is escaped, so the test waits for them
    // before it posts. This server lists body-markup, hence the escaped body expected below.
    ASSERT_TRUE (runMessageLoopUntil ([] { return MacNotificationBridge::hasReadCapabilities(); }, 10000));

    int clicks = 0, retries = 0, otherRetries = 0;
    juce::Image cover (juce::Image::ARGB, 1024, 512, true);
    cover.clear (cover.getBounds(), juce::Colours::red);
    // Earlier tests in the same process may have left entries, so growth is checked rather than an
    // absolute size.
    const auto before = notes.getHistory().size();
    notes.showSystemNotification ("Track <done>", "a & b", NotificationToast::Style::Success, [&] { ++clicks; }, "Sub",
                                  cover, { { "Retry", "retry", [&] { ++retries; } } });
    notes.showSystemNotification ("Second", "body", NotificationToast::Style::Info, nullptr, {}, {},
                                  { { "Retry", "retry", [&] { ++otherRetries; } } });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.posted.size() == 2; }, 10000));
    ASSERT_EQ (notes.getHistory().size(), before + 2);
    EXPECT_EQ (notes.getHistory()[0].title, "Second"); // newest first
    EXPECT_EQ (notes.getHistory()[1].type, NotificationToast::Style::Success);

    // A reference into a vector that grows with each accepted Notify. It is last used before
    // "Third" is posted, which may move the entries; later lines index posted again.
    const auto& first = server.posted[0];
    EXPECT_EQ (first.appName, "KorvoPlayer");
    EXPECT_EQ (first.summary, "Track <done>");
    // The subtitle is put on a line of its own above the message, and the ampersand is escaped.
    // The summary keeps its angle brackets, since only the body may carry markup.
    EXPECT_EQ (first.body, "Sub\na &amp; b");
    // Actions are a flat list of key and label pairs. "default" stands for a click on the
    // notification itself and has an empty label here; the button follows with its id as key.
    EXPECT_EQ (first.actions, juce::StringArray ({ "default", "", "retry", "Retry" }));
    ASSERT_NE (hint (first, "desktop-entry"), nullptr);
    EXPECT_EQ (hint (first, "desktop-entry")->text, "korvoplayer");
    const auto* image = hint (first, "image-data");
    ASSERT_NE (image, nullptr);
    // The image-data structure has seven members: width, height, bytes per row, alpha flag, bits
    // per sample, channels and the pixel bytes. The 1024 x 512 cover is scaled by a quarter to 256
    // x 128, and its rows have no padding: 256 * 4 = 1024 bytes each, 131072 in all.
    ASSERT_EQ (image->items.size(), 7u);
    EXPECT_EQ (image->items[0].integer, 256);
    EXPECT_EQ (image->items[1].integer, 128);
    EXPECT_EQ (image->items[2].integer, 256 * 4);
    ASSERT_EQ (image->items[6].items.size(), (size_t) 256 * 128 * 4);
    EXPECT_EQ (image->items[6].items[0].integer, 255); // red, unpremultiplied RGBA
    EXPECT_EQ (image->items[6].items[3].integer, 255);
    EXPECT_EQ (hint (server.posted[1], "image-data"), nullptr);

    // The click runs once; a button runs only its own notification's callback.
    const int pendingAtStart = notes.getNumPendingCallbacks();
    // The first notification holds two callbacks, its click and its button. The first "default"
    // uses up the click, the second finds nothing left, and "retry" still works after the click.
    // Once retries is 1, both earlier signals have been handled, so clicks can be checked without
    // another wait.
    server.emit ("ActionInvoked", first.id, korvo::dbus::Value::ofString ("default"));
    server.emit ("ActionInvoked", first.id, korvo::dbus::Value::ofString ("default"));
    server.emit ("ActionInvoked", first.id, korvo::dbus::Value::ofString ("retry"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return retries == 1; }, 10000)); // signals arrive in order
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (otherRetries, 0);
    EXPECT_EQ (notes.getNumPendingCallbacks(), pendingAtStart - 2);

    // Closing the second frees its button's callback; a click after that does nothing.
    server.emit ("NotificationClosed", server.posted[1].id, korvo::dbus::Value::ofUInt32 (2));
    // The second notification was posted with a null click, so its button is the only callback it
    // holds. Two were used up by the first notification, and this one makes three.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return notes.getNumPendingCallbacks() == pendingAtStart - 3; }, 10000));
    int sentinel = 0;
    // Its click marks the end of the queue. The signal for the closed notification is sent before
    // it, so when sentinel reaches 1 that one has been handled too, and otherRetries still being 0
    // means it was ignored and not merely late.
    notes.showSystemNotification ("Third", {}, NotificationToast::Style::Info, [&] { ++sentinel; }, {}, {}, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.posted.size() == 3; }, 10000));
    server.emit ("ActionInvoked", server.posted[1].id, korvo::dbus::Value::ofString ("retry"));
    server.emit ("ActionInvoked", server.posted[2].id, korvo::dbus::Value::ofString ("default"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sentinel == 1; }, 10000));
    EXPECT_EQ (otherRetries, 0);
}

TEST (Notifications, WithoutAServerOneLineIsLoggedAndTheHistoryKeepsEveryEntry)
{
    PrivateBus bus; // a bus with nobody serving notifications
    ASSERT_TRUE (bus.isRunning());
    BridgeOnBus bridge;
    ScopedLogger log;
    auto& notes = NotificationManager::getInstance();
    const auto before = notes.getHistory().size();
    // No wait for capabilities here, as nobody on this bus can answer.
    MacNotificationBridge::requestPermission();
    for (int i = 0; i < 3; ++i)
        notes.showSystemNotification ("T" + juce::String (i), "m", NotificationToast::Style::Info, [] {}, {}, {}, {});
    // A server that comes later answers the next call; the calls before it have all failed by then.
    FakeNotificationServer late ({ "actions" });
    ASSERT_TRUE (late.ok);
    notes.showSystemNotification ("after", "m", NotificationToast::Style::Info, nullptr, {}, {}, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return late.posted.size() == 1; }, 10000));
    EXPECT_EQ (late.posted[0].summary, "after");
    EXPECT_EQ (log.logger.count ("no desktop notification server"), 1);
    // The cap matters when earlier tests have filled the history: from 198 entries, four more
    // would make 202, but 200 remain.
    EXPECT_EQ (notes.getHistory().size(), juce::jmin<size_t> (before + 4, NotificationManager::maxHistory));
    // Newest first, the four entries are "after", T2, T1 and T0. Index 3 is thus the oldest of
    // them, kept although it never reached a server.
    EXPECT_EQ (notes.getHistory()[3].title, "T0");
}

// Any program on the session bus can send the signals the server sends. A click or a close that
// does not come from the server that holds the notification service neither runs a notification's
// callback nor drops it.
TEST (Notifications, OnlyTheNotificationServerItselfCanClickOrCloseANotification)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    FakeNotificationServer server ({ "actions" });
    ASSERT_TRUE (server.ok);
    BridgeOnBus bridge;
    auto& notes = NotificationManager::getInstance();
    MacNotificationBridge::requestPermission();
    ASSERT_TRUE (runMessageLoopUntil ([] { return MacNotificationBridge::hasReadCapabilities(); }, 10000));
    int clicks = 0, otherClicks = 0;
    notes.showSystemNotification ("Lyrics", "found", NotificationToast::Style::Success, [&] { ++clicks; }, {}, {}, {});
    notes.showSystemNotification ("Other", "one", NotificationToast::Style::Info, [&] { ++otherClicks; }, {}, {}, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.posted.size() == 2; }, 10000));
    const auto id = server.posted[0].id;

    // A second connection that does not own the service name. Its signals match the server's in
    // path, interface, member and id, so the sender is the only thing that tells them apart.
    auto stranger = PrivateBus::connect();
    ASSERT_NE (stranger, nullptr);
    for (const auto& [member, second] : { std::pair<const char*, korvo::dbus::Value> { "ActionInvoked", korvo::dbus::Value::ofString ("default") },
                                          { "NotificationClosed", korvo::dbus::Value::ofUInt32 (2) } })
    {
        auto s = korvo::dbus::Message::signal ("/org/freedesktop/Notifications", "org.freedesktop.Notifications", member);
        s.add (korvo::dbus::Value::ofUInt32 (id)).add (second);
        ASSERT_TRUE (stranger->send (s));
    }
    // Answered after the bus has passed on what the stranger sent before.
    bool answered = false;
    stranger->call (korvo::dbus::Message::methodCall ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"),
                    5000, [&] (const korvo::dbus::Message&, const korvo::dbus::Error&) { answered = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return answered; }, 10000));
    // A genuine click on the other notification follows the forged signals on the bus. When it has
    // run, the bridge has already dealt with those, so clicks being 0 is a result and not a matter
    // of timing.
    server.emit ("ActionInvoked", server.posted[1].id, korvo::dbus::Value::ofString ("default"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return otherClicks == 1; }, 10000));
    EXPECT_EQ (clicks, 0) << "a stranger's signal clicked the notification";

    // The stranger also sent a close for this id. The real click can run the callback only if that
    // close did not drop it.
    server.emit ("ActionInvoked", id, korvo::dbus::Value::ofString ("default"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return clicks == 1; }, 10000)) << "its callback went with a stranger's close";
}

// A burst (a folder of new files) fills the server's queue and it turns the rest down: the log
// says so for each, and still says it once when the server is gone for real. A refusal was taken
// for a missing server and stopped the log from ever telling of one.
TEST (Notifications, ARefusedNotificationIsNotTakenForAMissingServer)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    // Held by pointer so that the server can be taken off the bus in the middle of the test.
    auto server = std::make_unique<FakeNotificationServer> (juce::StringArray { "actions" });
    ASSERT_TRUE (server->ok);
    server->takesAtMost = 2;
    BridgeOnBus bridge;
    ScopedLogger log;
    auto& notes = NotificationManager::getInstance();
    MacNotificationBridge::requestPermission();
    ASSERT_TRUE (runMessageLoopUntil ([] { return MacNotificationBridge::hasReadCapabilities(); }, 10000));
    for (int i = 0; i < 5; ++i)
        notes.showSystemNotification ("File Added", "burst_" + juce::String (i) + ".wav", NotificationToast::Style::Success, nullptr, {}, {}, {});
    // Five are sent and two accepted, which leaves three refusals. The wait is on the log because
    // a refused call leaves no trace in posted.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return log.logger.count ("MaxNotificationsExceeded") == 3; }, 10000));
    EXPECT_EQ (server->posted.size(), 2u);
    EXPECT_EQ (log.logger.count ("refused"), 3);
    EXPECT_EQ (log.logger.count ("no desktop notification server"), 0);

    server.reset();
    notes.showSystemNotification ("File Added", "later.wav", NotificationToast::Style::Success, nullptr, {}, {}, {});
    EXPECT_TRUE (runMessageLoopUntil ([&] { return log.logger.count ("no desktop notification server") == 1; }, 10000));
}

TEST (Notifications, HistoryKeepsTwoHundredAndDropsTheCallbacksOfWhatLeaves)
{
    BridgeOnBus bridge; // no bus at all in this process's environment is fine too
    auto& notes = NotificationManager::getInstance();
    // Five more than the history holds, each with a click and a button: 205 entries bring 410
    // callbacks. The five oldest take 10 with them, which leaves 400. Entries from earlier tests
    // are pushed out as well, so the exact count holds whatever ran before.
    for (int i = 0; i < NotificationManager::maxHistory + 5; ++i)
        notes.showSystemNotification ("N" + juce::String (i), {}, NotificationToast::Style::Info, [] {}, {}, {},
                                      { { "B", "b", [] {} } });
    EXPECT_EQ ((int) notes.getHistory().size(), NotificationManager::maxHistory);
    EXPECT_EQ (notes.getHistory().front().title, "N" + juce::String (NotificationManager::maxHistory + 4));
    // Every older entry left, and its click and button callbacks with it.
    EXPECT_EQ (notes.getNumPendingCallbacks(), 2 * NotificationManager::maxHistory);
}

TEST (Notifications, CoversAreScaledToTwoHundredFiftySixOnTheLongerSide)
{
    // The shorter side is rounded, not cut off: 200 x 300 gives 200 * 256 / 300 = 170.67, so 171.
    // A cover whose longer side is exactly 256 keeps its size.
    const struct { int w, h, expectW, expectH; } cases[] = {
        { 1024, 512, 256, 128 }, { 200, 300, 171, 256 }, { 256, 200, 256, 200 }, { 3000, 3000, 256, 256 },
    };
    for (const auto& c : cases)
    {
        const auto scaled = NotificationManager::scaledCover (juce::Image (juce::Image::ARGB, c.w, c.h, true));
        EXPECT_EQ (scaled.getWidth(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ (scaled.getHeight(), c.expectH) << c.w << "x" << c.h;
    }
    // A notification without a cover passes a null image; it has to come back null and not as an
    // empty picture.
    EXPECT_FALSE (NotificationManager::scaledCover ({}).isValid());
}

// The first notifications of a run can go out before the server has said what it takes (a file
// that came while the player started): they wait for that, and a server that reads markup gets
// them escaped as well.
TEST (Notifications, NotificationsPostedBeforeTheServerSaysWhatItTakesAreEscapedForIt)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    FakeNotificationServer server ({ "actions", "body", "body-markup" });
    ASSERT_TRUE (server.ok);
    BridgeOnBus bridge;
    auto& notes = NotificationManager::getInstance();
    MacNotificationBridge::requestPermission();
    // Posted with no wait after requestPermission(). The message loop has not run in between, so
    // the answer about capabilities cannot have been handled yet.
    notes.showSystemNotification ("File Added", "Rock & Roll <live>.flac", NotificationToast::Style::Success, nullptr, {}, {}, {});
    notes.showSystemNotification ("File Added", "Tom & Jerry.flac", NotificationToast::Style::Success, nullptr, {}, {}, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.posted.size() == 2; }, 10000));
    EXPECT_EQ (server.posted[0].body, "Rock &amp; Roll &lt;live&gt;.flac");
    EXPECT_EQ (server.posted[1].body, "Tom &amp; Jerry.flac");
}

TEST (Notifications, BodiesAreEscapedOnlyForServersThatTakeMarkup)
{
    using MacNotificationBridge::composeBody;
    EXPECT_EQ (composeBody ({}, "a<b> & c", false), "a<b> & c");
    // The ampersand has to be replaced before the brackets. The other way round, the "&lt;" made
    // from "<" would itself become "&amp;lt;".
    EXPECT_EQ (composeBody ({}, "a<b> & c", true), "a&lt;b&gt; &amp; c");
    EXPECT_EQ (composeBody ("Sub", "body", false), "Sub\nbody");
    // With neither part given, no line break is left over.
    EXPECT_EQ (composeBody ("", "", true), "");
}

TEST (Notifications, ToastsStackFromTheBottomLeftAndCloseTheGap)
{
    auto& notes = NotificationManager::getInstance();
    // Clears toasts an earlier test may have left in the shared manager; they would take the
    // lowest slots and shift the places checked here.
    notes.shutdown();
    juce::Component wide, narrow;
    wide.setSize (1000, 600);
    narrow.setSize (300, 600);
    for (int i = 0; i < 3; ++i)
        notes.showInAppToast (&wide, "T" + juce::String (i), {}, NotificationToast::Style::Info, {}, nullptr);
    ASSERT_EQ (notes.getNumVisibleToasts(), 3);
    // The lowest toast starts 186 above the bottom: 600 - 186 = 414. Each further one sits 88
    // higher, 80 for its height and 8 for the gap, giving 326 and 238.
    const int ys[] = { 414, 326, 238 };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (notes.getVisibleToast (i)->getBounds(), juce::Rectangle<int> (20, ys[i], 320, 80)) << i;

    notes.showInAppToast (&narrow, "N", {}, NotificationToast::Style::Info, {}, nullptr);
    // In a 300 wide window the usual 320 would not fit, so the width becomes 300 less a margin of
    // 20 on either side. Index 3 also shows that the manager keeps one list across all windows.
    EXPECT_EQ (notes.getVisibleToast (3)->getWidth(), 260);

    // A toast that fades out leaves its slot to the ones above it.
    notes.getVisibleToast (0)->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return notes.getNumVisibleToasts() == 3; }, 5000));
    EXPECT_EQ (notes.getVisibleToast (0)->getTitle(), "T1");
    EXPECT_EQ (notes.getVisibleToast (0)->getY(), 414);
    EXPECT_EQ (notes.getVisibleToast (1)->getY(), 326);

    // Toasts are not part of the bell's history.
    const auto before = notes.getHistory().size();
    // With no parent there is nowhere to draw it, and a toast request must not turn into a history
    // entry instead.
    notes.showInAppToast (nullptr, "nowhere", {}, NotificationToast::Style::Info, {}, nullptr);
    EXPECT_EQ (notes.getHistory().size(), before);
    // The host components are locals, so the toasts have to be taken out of them before the test
    // returns.
    notes.shutdown();
    EXPECT_EQ (notes.getNumVisibleToasts(), 0);
    EXPECT_EQ (wide.getNumChildComponents(), 0);
}

// The window is made at one size and then given the user's: toasts shown meanwhile (the start-up
// "no output device") keep their place above the bottom bar instead of where the old bottom was.
TEST (Notifications, ToastsFollowTheirWindowsBottomWhenItIsResized)
{
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    auto window = std::make_unique<juce::Component>();
    window->setSize (1000, 900);
    for (int i = 0; i < 2; ++i)
        notes.showInAppToast (window.get(), "T" + juce::String (i), {}, NotificationToast::Style::Info, {}, nullptr);
    ASSERT_EQ (notes.getNumVisibleToasts(), 2);

    // At a height of 900 the toasts stood at 714 and 626. Left there, both would lie below the new
    // bottom edge at 620.
    window->setSize (1000, 620);
    EXPECT_EQ (notes.getVisibleToast (0)->getBounds(), juce::Rectangle<int> (20, 620 - 186, 320, 80));
    EXPECT_EQ (notes.getVisibleToast (1)->getBounds(), juce::Rectangle<int> (20, 620 - 186 - 88, 320, 80));
    window->setSize (300, 700);
    EXPECT_EQ (notes.getVisibleToast (0)->getBounds(), juce::Rectangle<int> (20, 700 - 186, 260, 80));

    // A window that goes first is no longer watched: nothing reaches it afterwards.
    notes.shutdown();
    // Showing a toast again makes the manager follow the window once more. The window is then
    // destroyed with the toast still in it, and the shutdown after that must cope with a parent
    // that is gone.
    notes.showInAppToast (window.get(), "late", {}, NotificationToast::Style::Info, {}, nullptr);
    window.reset();
    notes.shutdown();
    EXPECT_EQ (notes.getNumVisibleToasts(), 0);
}

TEST (Notifications, ToastsFadeOnceAndPersistentOnesWaitForTheirOwner)
{
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    juce::Component host;
    host.setSize (800, 600);

    // Default timings: shown, then gone by itself.
    notes.showInAppToast (&host, "timed", {}, NotificationToast::Style::Info, { 0.0f, -1.0f, 0.2f }, nullptr);
    auto* timed = notes.getVisibleToast (0);
    // A toast is deleted once it has faded out. The safe pointer turns null at that moment, which
    // gives the test something to wait for and avoids touching a dead object.
    juce::Component::SafePointer<NotificationToast> timedRef (timed);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return timedRef != nullptr && timedRef->getState() == 1; }, 5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return timedRef == nullptr; }, 10000));

    // Close twice, and close while it already fades: one fade and one removal.
    auto* clicked = notes.createToast (&host, "x", {}, {});
    juce::Component::SafePointer<NotificationToast> clickedRef (clicked);
    // JUCE's triggerClick() posts the click instead of running it, so both are handled once the
    // loop runs, and the second meets a toast that is already closing.
    clicked->getCloseButton().triggerClick();
    clicked->getCloseButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return clickedRef == nullptr; }, 5000));
    EXPECT_EQ (notes.getNumVisibleToasts(), 0);

    // A progress toast stays until completed; completing twice posts one result.
    ScopedLogger log;
    auto handle = notes.showSystemProgressToast ("Fetching", "lyrics", &host, true, {});
    ASSERT_NE (handle->toast.getComponent(), nullptr);
    juce::Component::SafePointer<NotificationToast> progress (handle->toast.getComponent());
    const float phaseAtStart = progress->getPhase();
    // A moving phase shows that the progress animation is ticking while the toast stays in its
    // shown state.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return progress->getPhase() != phaseAtStart && progress->getState() == 1; }, 5000));
    const auto failures = [&]
    {
        // Copied once, so that begin and end belong to the same list. Titles are compared through
        // TRANS, which keeps the check independent of the active language.
        const auto h = notes.getHistory();
        return std::count_if (h.begin(), h.end(), [] (auto& e) { return e.title == TRANS ("LyricsDownloadFailed"); });
    };
    const auto before = failures();
    notes.completeSystemProgressToast (handle, "none found", false, {});
    // The handle remembers that it was completed, so the second call adds nothing. The empty title
    // makes the manager use its own title for a failure. The history is checked with no loop run
    // between, so the entry has to be written within the call.
    notes.completeSystemProgressToast (handle, "none found", false, {});
    ASSERT_EQ (failures(), before + 1);
    EXPECT_EQ (notes.getHistory()[0].title, TRANS ("LyricsDownloadFailed"));
    EXPECT_EQ (notes.getHistory()[0].type, NotificationToast::Style::Error);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return progress == nullptr; }, 5000));

    // Without a parent the handle holds no toast, and completing it still tells the user.
    auto orphan = notes.showSystemProgressToast ("Fetching", {}, nullptr, false, {});
    // The handle itself is still returned, so a caller needs no special case for a missing window.
    EXPECT_EQ (orphan->toast.getComponent(), nullptr);
    notes.completeSystemProgressToast (orphan, "saved", true, "Done");
    EXPECT_EQ (notes.getHistory()[0].title, "Done");
    EXPECT_EQ (notes.getHistory()[0].type, NotificationToast::Style::Success);
    notes.shutdown();
}

TEST (NotificationPanel, RelativeTimesAndDialogHeights)
{
    // JUCE counts months from 0, so 11 is December.
    const juce::int64 now = juce::Time (2026, 11, 19, 12, 0, 0).toMilliseconds();
    // The rows sit at the edges of each unit. A time 30 s in the future, as after a clock change,
    // still reads as just now. Units are cut off, not rounded: 3599 s is 59 minutes and 86399 s is
    // 23 hours. From a full day on, the date is shown.
    const struct { int secondsAgo; juce::String expected; } times[] = {
        { -30, TRANS ("Just now") }, { 59, TRANS ("Just now") },
        { 61, TRANS ("{N}m ago").replace ("{N}", "1") }, { 3599, TRANS ("{N}m ago").replace ("{N}", "59") },
        { 3600, TRANS ("{N}h ago").replace ("{N}", "1") }, { 86399, TRANS ("{N}h ago").replace ("{N}", "23") },
        { 86400, juce::Time (now - 86400000).formatted ("%m/%d %H:%M") },
    };
    for (const auto& t : times)
        EXPECT_EQ (NotificationPanel::relativeTime (now - (juce::int64) t.secondsAgo * 1000, now), t.expected) << t.secondsAgo;

    // The rows agree with text height plus 174, limited to the anchor's height less 74, and never
    // below 226. So 200 gives 374; 960 over 800 would be 1134 but is held to 726; 960 over 280
    // would be held to 206, where the minimum wins.
    const struct { int textHeight, anchorHeight, expected; } heights[] = {
        { 20, 800, 226 }, { 960, 800, 726 }, { 960, 280, 226 }, { 52, 800, 226 }, { 200, 800, 374 }, { 960, 2000, 1134 },
    };
    for (const auto& h : heights)
        EXPECT_EQ (NotificationDetailDialog::heightForTextHeight (h.textHeight, h.anchorHeight), h.expected)
            << h.textHeight << " over " << h.anchorHeight;
    EXPECT_EQ (NotificationDetailDialog::heightFor ({}, 800), 226);
    EXPECT_EQ (NotificationDetailDialog::heightFor ("one line", 800), 226);
}

TEST (NotificationPanel, ListsTheHistoryOpensDetailsAndToggles)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    BridgeOnBus bridge;
    auto& notes = NotificationManager::getInstance();
    // Declared before the panel, so it outlives it; the panel puts its overlay into this window.
    juce::Component window;
    window.setSize (1000, 800);
    window.addToDesktop (0);
    window.setVisible (true);

    NotificationPanel panel;
    // With the history as the earlier tests left it, the list shows one card per entry.
    for (int i = 0; i < 9; ++i)
        notes.showSystemNotification ("Entry " + juce::String (i), "Message " + juce::String (i),
                                      NotificationToast::Style::Warning, nullptr, {}, {}, {});
    panel.showAtPoint (600, 100, &window);
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ ((size_t) panel.getNumCards(), notes.getHistory().size());
    // Cards are 60 high with a gap of 4, so one starts every 64 pixels: card 6 is at 8 + 6 * 64 =
    // 392.
    EXPECT_EQ (panel.getCard (0)->getBounds(), juce::Rectangle<int> (8, 8, 304, 60));
    EXPECT_EQ (panel.getCard (6)->getY(), 392); // below the 400 px panel until the list is scrolled
    ASSERT_NE (panel.getOverlay(), nullptr);
    EXPECT_EQ (panel.getOverlay()->getParentComponent(), &window);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getFade() == 1.0f; }, 5000));

    // A card opens its dialog; a second card replaces it.
    panel.getCard (0)->mouseDown (korvotest::mouseAt (*panel.getCard (0), { 20, 20 }));
    ASSERT_NE (panel.getDetailDialog(), nullptr);
    auto* firstDialog = panel.getDetailDialog();
    // Card 0 is the newest entry, the ninth one posted, hence number 8.
    EXPECT_EQ (firstDialog->getMessageEditor().getText(), "Message 8");
    // Centred over the window: (1000 - 400) / 2 = 300 across and (800 - 226) / 2 = 287 down, at
    // the smallest dialog height because the message is short. The values are screen coordinates,
    // so the window's own position is added.
    EXPECT_EQ (firstDialog->getBounds(), juce::Rectangle<int> (window.getScreenX() + 300, window.getScreenY() + 287, 400, 226));
    panel.getCard (1)->mouseDown (korvotest::mouseAt (*panel.getCard (1), { 20, 20 }));
    ASSERT_NE (panel.getDetailDialog(), nullptr);
    EXPECT_EQ (panel.getDetailDialog()->getMessageEditor().getText(), "Message 7");
    auto& copy = panel.getDetailDialog()->getCopyButton();
    copy.mouseUp (korvotest::mouseAt (copy, { 5, 5 }));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "Message 7");

    // The dialog's overlay closes only the dialog; the panel's closes the panel.
    panel.getDetailDialog()->getOverlay()->mouseDown (korvotest::mouseAt (*panel.getDetailDialog()->getOverlay(), { 5, 5 }));
    EXPECT_FALSE (panel.getDetailDialog()->isVisible());
    EXPECT_TRUE (panel.isVisible());
    panel.getOverlay()->mouseDown (korvotest::mouseAt (*panel.getOverlay(), { 5, 5 }));
    // The press only starts the closing. The panel is still fading at this point, which is the
    // state the next call has to handle.
    EXPECT_TRUE (panel.isHiding());
    // A second press while closing opens it again with fresh content.
    notes.showSystemNotification ("Newest", {}, NotificationToast::Style::Info, nullptr, {}, {}, {});
    panel.showAtPoint (600, 100, &window);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (panel.isHiding());
    EXPECT_EQ ((size_t) panel.getNumCards(), notes.getHistory().size());
    // showAtPoint() acts as a toggle: a panel that is open closes, while one that is closed or
    // still closing opens with its cards rebuilt.
    panel.showAtPoint (600, 100, &window); // the bell again: closes
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! panel.isVisible(); }, 5000));
    // The overlays have to leave the window too, or an invisible one would go on taking its
    // clicks.
    EXPECT_EQ (window.getNumChildComponents(), 0);
}

TEST (NotificationPanel, AnEmptyHistoryShowsOnlyTheEmptyText)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // The history is the process's; a fresh process (ctest runs each test alone) starts empty.
    if (! NotificationManager::getInstance().getHistory().empty())
        GTEST_SKIP() << "history already holds entries in this process";
    juce::Component window;
    window.setSize (800, 600);
    NotificationPanel panel;
    panel.showAtPoint (100, 100, &window);
    EXPECT_EQ (panel.getNumCards(), 0);
    EXPECT_EQ (panel.getEmptyLabel().getParentComponent(), &panel);
    // The label is centred in a panel 320 wide and 400 high: (320 - 300) / 2 = 10 and (400 - 20) /
    // 2 = 190.
    EXPECT_EQ (panel.getEmptyLabel().getBounds(), juce::Rectangle<int> (10, 190, 300, 20));
    EXPECT_EQ (panel.getEmptyLabel().getText(), TRANS ("NoNotifications"));
    panel.hideImmediate();
}

// A value not above 0 stands for the default of its field; the shown time is counted in ticks
// of 1/60 s, so the default 3 s ends after 181 ticks (single-precision sum), about 2.9 s.
TEST (Notifications, ToastTimingsTakeDefaultsAndCountTicks)
{
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    juce::Component host;
    host.setSize (800, 600);
    // The given values are fade-in, fade-out and shown time, in that order. The rows mix them so
    // that a default taken for one field is seen to leave the others alone.
    const struct { NotificationManager::ToastConfig given; float in, out, shown; } cases[] = {
        { { 0.0f, -1.0f, 5.0f }, 0.3f, 0.3f, 5.0f },
        { { 0.5f, 0.25f, 0.0f }, 0.5f, 0.25f, 3.0f },
        { { -2.0f, 0.0f, -3.0f }, 0.3f, 0.3f, 3.0f },
    };
    for (const auto& c : cases)
    {
        notes.showInAppToast (&host, "t", {}, NotificationToast::Style::Info, c.given, nullptr);
        // No message loop runs in these rounds, so earlier toasts stay in the list and the one
        // just added is the last.
        const auto& config = notes.getVisibleToast (notes.getNumVisibleToasts() - 1)->getConfig();
        EXPECT_FLOAT_EQ (config.fadeInDuration, c.in);
        EXPECT_FLOAT_EQ (config.fadeOutDuration, c.out);
        EXPECT_FLOAT_EQ (config.displayDuration, c.shown);
        EXPECT_FALSE (config.persistent);
    }
    notes.shutdown();

    notes.showInAppToast (&host, "default", {}, NotificationToast::Style::Info, {}, nullptr);
    juce::Component::SafePointer<NotificationToast> toast (notes.getVisibleToast (0));
    // State 2 follows the shown time and lasts only for the fade-out, 0.3 s by default. The
    // pointer is checked first because the toast is deleted after that.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return toast != nullptr && toast->getState() == 2; }, 10000));
    float sum = 0.0f;
    int ticks = 0;
    // Repeats the toast's own count in the same type and with the same step. In single precision
    // 180 steps of 1/60 add up to slightly less than 3, so one more is needed; a sum in double, or
    // 3 * 60, need not give the same number.
    while (sum < 3.0f)
    {
        sum += 1.0f / 60.0f;
        ++ticks;
    }
    EXPECT_EQ (ticks, 181);
    EXPECT_FLOAT_EQ (toast->getShownSeconds(), sum);
    std::cout << "[Toast] default shown for " << ticks << " ticks (" << ticks * 16 << " ms of 16 ms ticks)" << std::endl;
    notes.shutdown();
}
