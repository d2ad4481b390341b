#pragma once

#include "KorvoPch.h"
#include "UI/OutputDeviceChanges.h"

class MainComponent;

// The main component's shell manager: window hiding and showing, and the child timers that are
// paused while the window is in the background. The status-bar icon is not part of this build
// yet; without it the window is never hidden to the tray (there would be no way back).
class SystemShellManager
{
public:
    struct SavedTimerState
    {
        juce::WeakReference<juce::Component> component;
        bool wasRunning = false;
        int intervalMs = 0;
    };

    explicit SystemShellManager (MainComponent& owner);
    ~SystemShellManager();

    // Reads "minimizeToTray" (default true; only a non-zero integer text reads as true).
    void loadTrayPreferences();
    static bool readMinimizeToTray (const juce::String& storedText);

    bool hasTrayIcon() const noexcept { return trayIcon != nullptr; }

    // Hides the main window to the tray; refused (false) while there is no tray icon.
    bool hideToTray();
    void showFromTray();

    void restoreAllChildComponentTimers();
    static void collectTimedComponents (juce::Component* root, std::vector<juce::Component*>& out);

    // Stops every timed child of `root` and remembers which ran, for restoreAllChildComponentTimers.
    void pauseChildTimers (juce::Component* root);

    // Output device changes and per-device profiles (see OutputDeviceChangeHandler).
    void handleAudioDeviceChange() { outputDevices.handleAudioDeviceChange(); }
    void applyOutputDeviceProfile (const juce::String& deviceId) { outputDevices.applyOutputDeviceProfile (deviceId); }
    void notifyExclusiveStateChanged() { outputDevices.notifyExclusiveStateChanged(); }

    MainComponent& owner;
    OutputDeviceChangeHandler outputDevices;
    std::unique_ptr<juce::Component> trayIcon;
    bool minimizeToTray = true;
    bool keepScreenOn = false;
    bool childTimersPaused = false;
    std::vector<SavedTimerState> savedTimerStates;
    juce::String lastDisplaySignature;
};
