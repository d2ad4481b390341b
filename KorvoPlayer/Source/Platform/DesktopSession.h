#pragma once

#include "KorvoPch.h"
#include "Platform/DBus.h"

// Small desktop-session services on the bus, one class each. Message thread only; without the
// bus or the service each logs once and stays idle.
namespace PlatformUtils
{
// The desktop's light/dark preference, read from xdg-desktop-portal's Settings
// ("org.freedesktop.appearance", "color-scheme") and followed through its SettingChanged signal.
class PortalColourScheme
{
public:
    enum class Scheme { noPreference = 0, dark = 1, light = 2 };

    PortalColourScheme();
    ~PortalColourScheme();

    // `onChange` receives the value read at start and then every change.
    void start (std::function<void (Scheme)> onChange);
    std::optional<Scheme> getScheme() const { return scheme; }

    static Scheme schemeFromPortalValue (juce::int64 value);

private:
    void deliver (const korvo::dbus::Value& v);

    std::unique_ptr<korvo::dbus::Connection> bus;
    std::function<void (Scheme)> callback;
    std::optional<Scheme> scheme;
};

// Keeps the screen awake through org.freedesktop.ScreenSaver's Inhibit/UnInhibit. The request
// is asynchronous: a change of mind while it is under way is applied once the answer comes.
class ScreenSaverInhibitor
{
public:
    ScreenSaverInhibitor();
    ~ScreenSaverInhibitor();

    void setInhibited (bool shouldInhibit);
    bool isWanted() const noexcept { return wanted; }
    bool holdsInhibition() const noexcept { return cookie.has_value(); }
    // A request to the screen saver is waiting for its answer.
    bool isAsking() const noexcept { return requestInFlight; }

private:
    void apply();

    std::unique_ptr<korvo::dbus::Connection> bus;
    bool wanted = false, requestInFlight = false, unavailable = false;
    std::optional<juce::uint32> cookie;
};

// logind's PrepareForShutdown on the system bus. While it watches it holds a "delay" inhibitor
// lock, so logind waits for the save before it goes on; the lock is let go once the callback ran.
class ShutdownWatcher
{
public:
    ShutdownWatcher();
    ~ShutdownWatcher();

    // False (logged once) without a system bus or without logind.
    bool start (std::function<void()> onShutdown);
    bool holdsDelayLock() const noexcept { return lockFd >= 0; }

private:
    void takeDelayLock();
    void releaseDelayLock();

    std::unique_ptr<korvo::dbus::Connection> bus;
    std::function<void()> callback;
    int lockFd = -1;
    bool lockRequested = false;
};
} // namespace PlatformUtils
