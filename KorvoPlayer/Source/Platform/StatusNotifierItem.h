#pragma once

#include "KorvoPch.h"
#include "Platform/DBus.h"

// The status-bar icon of desktops that host StatusNotifierItems (KDE, most panels, GNOME with
// the AppIndicator extension): the item lives on the session bus and the desktop's
// StatusNotifierWatcher shows it. Message thread only.
class StatusNotifierItem
{
public:
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

    StatusNotifierItem();
    ~StatusNotifierItem();

    // Exports the item and asks the watcher to show it. The result arrives later: true once a
    // watcher took the item, false without a bus or a watcher (logged once).
    void start (const juce::Image& icon, const juce::String& title, std::function<void (bool registered)> onResult);
    bool isRegistered() const noexcept { return registered; }
    juce::String getServiceName() const { return serviceName; }

    // A click on the icon, and the request for its menu; `x`, `y` in screen pixels.
    std::function<void()> onActivate;
    std::function<void (int x, int y)> onContextMenu;

private:
    void handleCall (const korvo::dbus::Message& call);
    void registerWithWatcher();
    korvo::dbus::Value iconPixmap() const;

    std::unique_ptr<korvo::dbus::Connection> bus;
    juce::Image icon;
    juce::String title, serviceName;
    std::function<void (bool)> resultCallback;
    bool registered = false;
    // Results posted to the message loop find the item gone when it was destroyed first.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
