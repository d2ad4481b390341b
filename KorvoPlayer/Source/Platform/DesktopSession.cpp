/*
 * Runs three small D-Bus clients: one follows the desktop's colour scheme, one asks the screen
 * saver to hold off, and one delays a shutdown until state is saved. Each opens its own connection
 * and sends its requests asynchronously; the answers arrive in lambdas that change the object's
 * members. Those members (a cookie, a descriptor, flags for requests under way) decide whether a
 * later call may send anything.
 */
#include "Platform/DesktopSession.h"

#include <unistd.h>

namespace PlatformUtils
{
using korvo::dbus::Connection;
using korvo::dbus::Message;
using korvo::dbus::Value;

namespace
{
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalSettings = "org.freedesktop.portal.Settings";
constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";

// Any of these widths will do, since the callers read the same integer field for all of them.
bool isInteger (const Value& v)
{
    using T = Value::Type;
    return v.type == T::uint32 || v.type == T::int32 || v.type == T::byte || v.type == T::int64 || v.type == T::uint64;
}
} // namespace

//==================================================================================================
PortalColourScheme::PortalColourScheme() = default;
PortalColourScheme::~PortalColourScheme() = default;

PortalColourScheme::Scheme PortalColourScheme::schemeFromPortalValue (juce::int64 value)
{
    // Values the portal does not define yet count as "no preference".
    if (value == 1) return Scheme::dark;
    if (value == 2) return Scheme::light;
    return Scheme::noPreference;
}

// The first value does not come from this function's return but through deliver(), from the reply
// or from a signal. If the subscription fails, the value is not read either.
void PortalColourScheme::start (std::function<void (Scheme)> onChange)
{
    callback = std::move (onChange);
    korvo::dbus::Error error;
    bus = Connection::open (Connection::Bus::session, error);
    if (bus == nullptr)
        return korvo::dbus::logUnavailableOnce ("Appearance", "the portal colour scheme", "no session bus (" + error.describe() + ")");

    // Subscribing comes before reading: a change made between the two steps still arrives as a
    // signal, where the other order could miss it.
    if (! bus->subscribe ({}, portalPath, portalSettings, "SettingChanged", [this] (const Message& m)
        {
            const auto args = m.arguments();
            // The signal is shared by all portal settings, so namespace and key are checked before
            // the third argument, the new value, is used.
            if (args.size() == 3 && args[0].text == "org.freedesktop.appearance" && args[1].text == "color-scheme")
                deliver (args[2]);
        }, error))
        return korvo::dbus::logUnavailableOnce ("Appearance", "the portal colour scheme", error.describe());

    auto read = Message::methodCall (portalName, portalPath, portalSettings, "Read");
    read.add (Value::ofString ("org.freedesktop.appearance")).add (Value::ofString ("color-scheme"));
    bus->call (read, 5000, [this] (const Message& reply, const korvo::dbus::Error& e)
    {
        if (e.isSet())
            return korvo::dbus::logUnavailableOnce ("Appearance", "the portal colour scheme", "no answer from the portal (" + e.describe() + ")");
        const auto args = reply.arguments();
        if (! args.empty())
            deliver (args.front()); // older portals wrap the value in one more variant; reading unwraps both
    });
}

// Both the first read and the signals end here. A value that is not an integer keeps the previous
// scheme and calls nobody. The scheme is stored before the callback runs, so getScheme() already
// agrees inside it; a repeated value is passed on again.
void PortalColourScheme::deliver (const Value& v)
{
    if (! isInteger (v))
        return korvo::dbus::logLine ("[Appearance] the portal sent a colour scheme that is not a number; ignored");
    scheme = schemeFromPortalValue (v.integer);
    if (callback)
        callback (*scheme);
}

//==================================================================================================
ScreenSaverInhibitor::ScreenSaverInhibitor() = default;

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // The bus member is destroyed after this body, so the connection can still carry the message
    // that gives the cookie back.
    if (bus != nullptr && cookie.has_value())
    {
        auto un = Message::methodCall (screenSaverName, screenSaverPath, screenSaverName, "UnInhibit");
        un.add (Value::ofUInt32 (*cookie));
        bus->send (un);
    }
}

// Records the wish and leaves the rest to apply(). Repeating the same wish sends nothing while a
// cookie is held or a request is under way.
void ScreenSaverInhibitor::setInhibited (bool shouldInhibit)
{
    wanted = shouldInhibit;
    apply();
}

// Brings the held state in line with `wanted`, with at most one message per call: wanted without a
// cookie asks for one, unwanted with a cookie gives it back, and the other two cases do nothing.
void ScreenSaverInhibitor::apply()
{
    // While an answer is awaited there is no cookie to give back yet, and a second Inhibit would
    // bring a second cookie where only one can be kept. `unavailable` is set when the session bus
    // cannot be opened and is not cleared again, so this object then stops trying.
    if (requestInFlight || unavailable)
        return;

    if (wanted && ! cookie.has_value())
    {
        if (bus == nullptr)
        {
            korvo::dbus::Error error;
            bus = Connection::open (Connection::Bus::session, error);
            if (bus == nullptr)
            {
                unavailable = true;
                return korvo::dbus::logUnavailableOnce ("KeepAwake", "keeping the screen awake", "no session bus (" + error.describe() + ")");
            }
        }
        auto call = Message::methodCall (screenSaverName, screenSaverPath, screenSaverName, "Inhibit");
        call.add (Value::ofString ("KorvoPlayer")).add (Value::ofString ("Playing music"));
        requestInFlight = true;
        bus->call (call, 5000, [this] (const Message& reply, const korvo::dbus::Error& e)
        {
            // Cleared before anything else, because the apply() below returns at once while it is
            // set, and so would every later wish.
            requestInFlight = false;
            const auto args = reply.arguments();
            if (e.isSet() || args.empty() || ! isInteger (args.front()))
            {
                // No screen saver answered: nothing keeps the screen awake now. The next play
                // asks again, since the desktop's saver may start or restart later.
                return korvo::dbus::logUnavailableOnce ("KeepAwake", "keeping the screen awake",
                                                        e.isSet() ? e.describe() : juce::String ("the screen saver gave no cookie"));
            }
            // If playback started and stopped before this answer, `wanted` is false by now: the
            // cookie is stored, and the next line hands it straight back.
            cookie = (juce::uint32) args.front().integer;
            apply(); // the wish may have changed meanwhile
        });
        return;
    }

    if (! wanted && cookie.has_value() && bus != nullptr)
    {
        auto call = Message::methodCall (screenSaverName, screenSaverPath, screenSaverName, "UnInhibit");
        call.add (Value::ofUInt32 (*cookie));
        // Forgotten without waiting for an answer, so a new wish can ask for a fresh cookie at
        // once.
        cookie.reset();
        bus->send (call);
    }
}

//==================================================================================================
ShutdownWatcher::ShutdownWatcher() = default;
ShutdownWatcher::~ShutdownWatcher() { releaseDelayLock(); }

// True means that the signal is being watched, not that the lock is held: holdsDelayLock() turns
// true only when logind's answer has brought the descriptor. The failures after opening drop the
// bus again.
bool ShutdownWatcher::start (std::function<void()> onShutdown)
{
    callback = std::move (onShutdown);
    korvo::dbus::Error error;
    bus = Connection::open (Connection::Bus::system, error);
    if (bus == nullptr)
    {
        korvo::dbus::logUnavailableOnce ("Session", "watching logind", "no system bus (" + error.describe() + "); SIGTERM still saves");
        return false;
    }
    if (! bus->nameHasOwner (logindName))
    {
        korvo::dbus::logUnavailableOnce ("Session", "watching logind", "logind is not running; SIGTERM still saves");
        bus.reset();
        return false;
    }
    if (! bus->subscribe (logindName, logindPath, logindManager, "PrepareForShutdown", [this] (const Message& m)
        {
            const auto args = m.arguments();
            if (args.empty() || args.front().type != Value::Type::boolean)
                return;
            if (! args.front().boolean)
                return takeDelayLock(); // the shutdown was called off: be ready for the next one
            korvo::dbus::logLine ("[Session] logind announces a shutdown: saving state");
            if (callback)
                callback();
            // The lock goes as soon as the callback returns, so the callback must finish its save
            // before that; work it merely starts elsewhere is not waited for.
            releaseDelayLock();
        }, error))
    {
        korvo::dbus::logUnavailableOnce ("Session", "watching logind", error.describe());
        bus.reset();
        return false;
    }
    takeDelayLock();
    return true;
}

void ShutdownWatcher::takeDelayLock()
{
    // One lock or one request at a time: a second descriptor would overwrite lockFd, and the first
    // would stay open and go on delaying shutdowns.
    if (bus == nullptr || lockFd >= 0 || lockRequested)
        return;
    auto call = Message::methodCall (logindName, logindPath, logindManager, "Inhibit");
    call.add (Value::ofString ("shutdown")).add (Value::ofString ("KorvoPlayer"))
        .add (Value::ofString ("Saving the play queue and listening history")).add (Value::ofString ("delay"));
    lockRequested = true;
    bus->call (call, 5000, [this] (const Message& reply, const korvo::dbus::Error& e)
    {
        lockRequested = false;
        if (e.isSet())
            return korvo::dbus::logUnavailableOnce ("Session", "the shutdown delay lock", e.describe());
        // Reading a descriptor argument hands over a duplicate: read once, keep it.
        const auto args = reply.arguments();
        // Any other reply leaves lockFd at -1, so a later takeDelayLock() can ask again.
        if (! args.empty() && args.front().type == Value::Type::unixFd)
            lockFd = (int) args.front().integer;
    });
}

// Closing the descriptor is what ends the lock at logind; no message is needed. Resetting it to -1
// makes a second call do nothing and lets takeDelayLock() ask again after a cancelled shutdown.
void ShutdownWatcher::releaseDelayLock()
{
    if (lockFd >= 0)
        ::close (lockFd);
    lockFd = -1;
}
} // namespace PlatformUtils
