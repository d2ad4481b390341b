#pragma once

#include "KorvoPch.h"

// On Linux the desktop's notification server (org.freedesktop.Notifications on the session bus)
// stands where the macOS notification centre was. Asks the server what it can do, posts
// notifications with their buttons and cover, and routes the server's ActionInvoked and
// NotificationClosed signals back to the handlers. With no server a notification is logged once
// and goes nowhere; the caller's history keeps it. Message thread only.
namespace MacNotificationBridge
{
// Opens the bus connection and reads the server's capabilities (the stand-in for permission).
void requestPermission();

void setClickHandler (std::function<void (const juce::String& identifier)> handler);
void setActionHandler (std::function<void (const juce::String& identifier, const juce::String& action)> handler);
// The server closed the notification (expired, dismissed or after a click): its callbacks can go.
void setClosedHandler (std::function<void (const juce::String& identifier)> handler);

// `actions` holds (action identifier, button title) pairs; the cover goes as the image-data
// hint, no file. Returns before the server has answered.
void showNotification (const juce::String& identifier, const juce::String& title, const juce::String& body,
                       const juce::String& subtitle, const juce::Image& cover,
                       const std::vector<std::pair<juce::String, juce::String>>& actions);

// True once the server's capabilities have been read.
bool hasReadCapabilities();

// The body as sent: subtitle over the body, with &, < and > escaped when the server takes markup.
juce::String composeBody (const juce::String& subtitle, const juce::String& body, bool serverTakesMarkup);

// Closes the connection; the next use opens one on the bus the environment names then.
void resetForTesting();
} // namespace MacNotificationBridge
