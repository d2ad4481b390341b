/*
 * Turns D-Bus signals and property reads into three process-wide flags and two callbacks. The
 * constructor tries the system bus, then the session bus, and sets up the watches on each one that
 * opens. Present values are asked for with Get calls, while later changes arrive as signals. Lock
 * reports from both buses meet in setLocked, which drops repeats before calling out; the battery
 * and power-saver flags are written directly by their handlers.
 */
#include "Platform/WallpaperSystemObservers.h"

#include <unistd.h>

namespace WallpaperHelpers
{
namespace
{
// These belong to the process, not to one SystemObservers: they keep their last values when the
// object goes, and a later object starts from them.
std::atomic<bool> screenLocked { false }, onBattery { false }, powerSaving { false };

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* sessionIface = "org.freedesktop.login1.Session";
constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* upowerPath = "/org/freedesktop/UPower";
constexpr const char* profiles = "net.hadess.PowerProfiles";
constexpr const char* profilesPath = "/net/hadess/PowerProfiles";
constexpr const char* propsIface = "org.freedesktop.DBus.Properties";

// PropertiesChanged (interface, changed a{sv}, invalidated as): the changed value of `name`.
const korvo::dbus::Value* changedProperty (const std::vector<korvo::dbus::Value>& args, const juce::String& iface,
                                           const juce::String& name)
{
    // The interface is compared because one object path can carry several interfaces with
    // like-named properties. A property listed only as invalidated gives null, as args[2] is not
    // looked at.
    if (args.size() < 2 || args[0].text != iface)
        return nullptr;
    return args[1].find (name);
}
} // namespace

bool isScreenLocked() { return screenLocked.load(); }
bool isOnBatteryPower() { return onBattery.load(); }
bool isPowerSaving() { return powerSaving.load(); }

SystemObservers::SystemObservers (std::function<void (bool)> lock, std::function<void()> resumed)
    : onLockStateChanged (std::move (lock)), onInputSessionResumed (std::move (resumed))
{
    korvo::dbus::Error error;
    system = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::system, error);
    // The member is set before watchSystem runs, because the session lookup's reply reads on
    // through *system.
    if (system != nullptr)
        watchSystem (*system);
    session = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    if (session != nullptr)
        watchSession (*session);
}

SystemObservers::~SystemObservers()
{
    *alive = false;
}

void SystemObservers::setLocked (bool locked)
{
    // Both logind and the screen saver may report the same change: the manager hears it once.
    if (screenLocked.exchange (locked) == locked)
        return;
    // The flag already holds the new value here, so a callback that asks isScreenLocked() gets the
    // same answer as its argument.
    if (onLockStateChanged)
        onLockStateChanged (locked);
    // Unlocking also counts as resuming, after the lock callback. An unlock reported while the
    // flag is already false never gets this far.
    if (! locked && onInputSessionResumed)
        onInputSessionResumed();
}

void SystemObservers::readProperty (korvo::dbus::Connection& bus, const juce::String& dest, const juce::String& path,
                                    const juce::String& iface, const juce::String& name,
                                    std::function<void (const korvo::dbus::Value&)> use)
{
    auto call = korvo::dbus::Message::methodCall (dest, path, propsIface, "Get");
    call.add (korvo::dbus::Value::ofString (iface)).add (korvo::dbus::Value::ofString (name));
    // The reply can come after this object is gone. The callback holds its own share of the flag
    // and tests it before anything that might reach the object.
    auto flag = alive;
    bus.call (call, 5000, [flag, use] (const korvo::dbus::Message& reply, const korvo::dbus::Error& e)
    {
        if (! *flag || e.isSet())
            return;
        const auto args = reply.arguments();
        if (! args.empty())
            use (args.front());
    });
}

void SystemObservers::watchSystem (korvo::dbus::Connection& bus)
{
    korvo::dbus::Error error;
    auto flag = alive;

    // Only our own session's lock counts: another user's session may lock while ours shows.
    auto find = korvo::dbus::Message::methodCall (login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID");
    find.add (korvo::dbus::Value::ofUInt32 ((juce::uint32) ::getpid()));
    // If this lookup fails, sessionPath stays empty and the Lock, Unlock and LockedHint handlers
    // below ignore everything; only the screen saver can then report a lock.
    bus.call (find, 5000, [this, flag] (const korvo::dbus::Message& reply, const korvo::dbus::Error& e)
    {
        if (! *flag || e.isSet())
            return;
        const auto args = reply.arguments();
        if (args.empty() || args.front().text.isEmpty())
            return;
        sessionPath = args.front().text;
        readProperty (*system, login1, sessionPath, sessionIface, "LockedHint", [this, flag] (const korvo::dbus::Value& v)
        {
            // Only true is acted on: a LockedHint of false read at the start does not undo a lock
            // that another source has already reported.
            if (*flag && v.boolean)
                setLocked (true);
        });
    });

    // No path is given, since sessionPath may not be known yet; the handler compares it when the
    // signal arrives.
    bus.subscribe ({}, {}, sessionIface, "Lock", [this] (const korvo::dbus::Message& m)
    {
        if (sessionPath.isNotEmpty() && m.getPath() == sessionPath)
            setLocked (true);
    }, error);
    bus.subscribe ({}, {}, sessionIface, "Unlock", [this] (const korvo::dbus::Message& m)
    {
        if (sessionPath.isNotEmpty() && m.getPath() == sessionPath)
            setLocked (false);
    }, error);
    // logind sends true before sleeping and false after waking. Only false calls out, and the lock
    // flag is left as it is.
    bus.subscribe ({}, {}, "org.freedesktop.login1.Manager", "PrepareForSleep", [this] (const korvo::dbus::Message& m)
    {
        const auto args = m.arguments();
        if (! args.empty() && ! args.front().boolean && onInputSessionResumed)
            onInputSessionResumed();
    }, error);

    // One subscription serves three sources: the object path tells them apart, then
    // changedProperty checks the interface.
    bus.subscribe ({}, {}, propsIface, "PropertiesChanged", [this] (const korvo::dbus::Message& m)
    {
        const auto args = m.arguments();
        if (sessionPath.isNotEmpty() && m.getPath() == sessionPath)
            if (const auto* v = changedProperty (args, sessionIface, "LockedHint"))
                setLocked (v->boolean);
        if (m.getPath() == upowerPath)
            if (const auto* v = changedProperty (args, upower, "OnBattery"))
                onBattery = v->boolean;
        if (m.getPath() == profilesPath)
            if (const auto* v = changedProperty (args, profiles, "ActiveProfile"))
                powerSaving = v->text == "power-saver";
    }, error);

    readProperty (bus, upower, upowerPath, upower, "OnBattery", [] (const korvo::dbus::Value& v) { onBattery = v.boolean; });
    // Any profile name other than "power-saver", such as "balanced", clears the flag. If the
    // service gives an error, the flag keeps its value.
    readProperty (bus, profiles, profilesPath, profiles, "ActiveProfile",
                  [] (const korvo::dbus::Value& v) { powerSaving = v.text == "power-saver"; });
}

void SystemObservers::watchSession (korvo::dbus::Connection& bus)
{
    korvo::dbus::Error error;
    // True locks and false unlocks. A logind Lock followed by ActiveChanged true makes one
    // callback, since setLocked sees no change the second time.
    bus.subscribe ({}, {}, "org.freedesktop.ScreenSaver", "ActiveChanged", [this] (const korvo::dbus::Message& m)
    {
        const auto args = m.arguments();
        if (! args.empty())
            setLocked (args.front().boolean);
    }, error);
}
} // namespace WallpaperHelpers
