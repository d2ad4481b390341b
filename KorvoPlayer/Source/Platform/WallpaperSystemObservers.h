#pragma once

#include "KorvoPch.h"

#include "Platform/DBus.h"

#include <atomic>

// What the desktop wallpaper watches of the system, over D-Bus: the screen locking (logind's
// session Lock/Unlock and LockedHint, the session's org.freedesktop.ScreenSaver ActiveChanged),
// waking from sleep (logind PrepareForSleep false), running on battery (UPower OnBattery) and
// the power-saver profile (power-profiles-daemon). A missing service simply never reports.
// Message thread; the flags may be read from any thread.
namespace WallpaperHelpers
{
bool isScreenLocked();
bool isOnBatteryPower();
bool isPowerSaving();

class SystemObservers
{
public:
    // Display changes are the wallpaper windows' own to follow (the framework's display list).
    SystemObservers (std::function<void (bool locked)> onLockStateChanged, std::function<void()> onInputSessionResumed);
    ~SystemObservers();

    // Our logind session's object path once known (empty while unknown or without logind).
    juce::String getSessionPath() const { return sessionPath; }

private:
    void setLocked (bool locked);
    void watchSystem (korvo::dbus::Connection& bus);
    void watchSession (korvo::dbus::Connection& bus);
    void readProperty (korvo::dbus::Connection& bus, const juce::String& dest, const juce::String& path,
                       const juce::String& iface, const juce::String& name, std::function<void (const korvo::dbus::Value&)> use);

    std::function<void (bool)> onLockStateChanged;
    std::function<void()> onInputSessionResumed;
    std::unique_ptr<korvo::dbus::Connection> system, session;
    juce::String sessionPath;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (SystemObservers)
};
} // namespace WallpaperHelpers
