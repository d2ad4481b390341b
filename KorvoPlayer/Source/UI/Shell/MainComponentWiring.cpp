// Controls whose work lies with the window: the lyrics search behind the menus, the OSC window
// requests and the remote output switch.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "Library/CoverManager.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/OscManager.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/TitleBarActions.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"

using mainwindow::logLine;

// Shows a progress toast, starts the search in the engine and closes the toast with the outcome. A
// track without a path is ignored, so no toast is left waiting for a search that never began.
void MainComponent::searchLyricsWithProgressToast (const MusicFile& file)
{
    if (file.filePath.isEmpty())
        return;
    const auto cover = CoverManager::getCoverArt (file);
    // Without a title the file name stands in: "/music/Song.flac" gives "Song".
    const auto name = file.title.isNotEmpty() ? file.title : juce::File (file.filePath).getFileNameWithoutExtension();
    auto handle = NotificationManager::getInstance().showSystemProgressToast (TRANS ("DownloadingLyrics"),
                                                                              TRANS ("StartDownloadingLyric") + name, this, true, cover);
    // The callback holds the toast's handle and a copy of the track but not the window, so it can
    // finish the toast even when this component is gone.
    playbackEngine.searchAndDownloadLyrics (file, [handle, file] (bool ok, const juce::String& message)
    {
        NotificationManager::getInstance().completeSystemProgressToast (handle, ok ? message : LyricsPanel::failureText (file, message), ok, {});
    });
}

// menuCommandManager must exist before this is called, as it is used without a test.
void MainComponent::wireMenuLyricsSearch()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    menuCommandManager->hooks.searchLyrics = [safeThis] (const MusicFile& track)
    {
        if (safeThis != nullptr)
            safeThis->searchLyricsWithProgressToast (track);
    };
}

void MainComponent::wireOscWindowRequests()
{
    auto* osc = playbackEngine.oscManager.get();
    if (osc == nullptr)
        return;
    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The same as the title bar's buttons: maximise switches full screen, minimise iconifies.
    osc->onMaximize = [safeThis]
    {
        // The button's handler is looked up at the time of the request, so it may be set after
        // this wiring. It is tested too, because calling an empty std::function throws.
        if (safeThis != nullptr && safeThis->titleBar != nullptr && safeThis->titleBar->onMaximizeClicked)
            safeThis->titleBar->onMaximizeClicked();
    };
    osc->onMinimize = [safeThis]
    {
        if (safeThis != nullptr && safeThis->titleBar != nullptr && safeThis->titleBar->onMinimizeClicked)
            safeThis->titleBar->onMinimizeClicked();
    };
}

// Finds the device by id or name, switches to its type, opens it and then moves to the nearest
// rate it offers. Returns true only if the last set-up gave no error and the open device bears the
// wanted name. The rate is a wish: a different one in use still counts as success.
bool MainComponent::switchOutputDevice (const juce::String& deviceId, double sampleRate)
{
    auto& devices = playbackEngine.getDeviceManager();
    // The id the output list gives (type and name), or the plain device name.
    juce::String typeName, deviceName;
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        // JUCE wants a scan before the names are read; false asks for output names. The first
        // match wins, so a plain name found under two types picks the type listed first, while the
        // full id is tied to one type.
        type->scanForDevices();
        for (const auto& name : type->getDeviceNames (false))
            if (deviceId == OutputDeviceProfileManager::makeDeviceId (type->getTypeName(), name) || deviceId == name)
            {
                typeName = type->getTypeName();
                deviceName = name;
                break;
            }
        // The break above leaves only the loop over names; this one ends the loop over types.
        if (deviceName.isNotEmpty())
            break;
    }
    if (deviceName.isEmpty())
    {
        logLine ("[Output] Remote switch request: " + deviceId + " (" + juce::String (sampleRate) + " Hz): no such output device");
        return false;
    }

    // Read before the type changes, since that may alter the manager's set-up; the old rate and
    // buffer size are carried over to the new device.
    const auto previous = devices.getAudioDeviceSetup();
    switchOutputDeviceType (devices, typeName);
    // A set-up of its own: the one the manager keeps may still name the other type's input.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = deviceName;
    setup.sampleRate = previous.sampleRate;
    setup.bufferSize = previous.bufferSize;
    auto error = devices.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty())
        logLine ("[Output] " + devices.getCurrentAudioDeviceType() + " did not open " + deviceName + ": " + error);
    if (error.isEmpty() && sampleRate > 0.0)
        if (auto* device = devices.getCurrentAudioDevice())
        {
            // The rate the device offers nearest to the one asked for.
            double nearest = 0.0;
            // The first rate is taken because nearest is still 0; after that only a strictly
            // closer one replaces it. Asked for 96000 with 44100, 48000 and 88200 on offer, it
            // goes through all three and ends at 88200.
            for (auto rate : device->getAvailableSampleRates())
                if (nearest <= 0.0 || std::abs (rate - sampleRate) < std::abs (nearest - sampleRate))
                    nearest = rate;
            // Setting the rate again can reopen the device, so this is skipped when the rate is
            // already right. The set-up is read back first, so that only its rate differs from
            // what is open.
            if (nearest > 0.0 && nearest != device->getCurrentSampleRate())
            {
                setup = devices.getAudioDeviceSetup();
                setup.sampleRate = nearest;
                error = devices.setAudioDeviceSetup (setup, true);
            }
        }
    // Fetched anew, because the set-up calls above may have replaced the device object.
    auto* opened = devices.getCurrentAudioDevice();
    const bool ok = error.isEmpty() && opened != nullptr && opened->getName() == deviceName;
    logLine ("[Output] Remote switch request: " + deviceId + " (" + juce::String (sampleRate) + " Hz)");
    logLine ("[Output] " + (ok ? "Now playing on " + typeName + " / " + deviceName + " at " + juce::String (opened->getCurrentSampleRate()) + " Hz"
                                : "Switch failed: " + (error.isNotEmpty() ? error : juce::String ("the device did not open"))));
    return ok;
}

void MainComponent::wireOutputSwitch()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The engine waits for this answer; false also covers a window that no longer exists.
    playbackEngine.onOutputSwitchRequest = [safeThis] (const juce::String& deviceId, double sampleRate)
    {
        return safeThis != nullptr && safeThis->switchOutputDevice (deviceId, sampleRate);
    };
    // The engine pauses and waits for the device; the user learns why nothing sounds.
    playbackEngine.onOutputDeviceLost = [safeThis] (bool lost, const juce::String& deviceName)
    {
        if (safeThis == nullptr)
            return;
        // Lost while paused, it stays paused: only Play makes it go on.
        const auto* text = ! lost ? "OutputDeviceBackText"
                                  : safeThis->playbackEngine.playsWhenOutputBack() ? "OutputDeviceLostText" : "OutputDeviceLostPausedText";
        NotificationManager::getInstance().showInAppToast (safeThis.getComponent(), TRANS (lost ? "OutputDeviceLost" : "OutputDeviceBack"),
                                                           TRANS (text).replace ("%1", deviceName),
                                                           lost ? NotificationToast::Style::Warning : NotificationToast::Style::Info,
                                                           NotificationManager::ToastConfig { 0.3f, 0.3f, lost ? 8.0f : 3.0f }, nullptr);
    };
}

void MainComponent::wireDspPanelRefresh()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    // Another device's profile replaced the effect states: an open DSP window shows them.
    systemShellManager->outputDevices.refreshDspPanel = [safeThis]
    {
        // With no DSP panel there is nothing to refresh.
        if (safeThis == nullptr || safeThis->dspPanel == nullptr)
            return;
        safeThis->dspPanel->getSidebar().refreshDeviceList();
        safeThis->dspPanel->updateAllControlUI();
    };
}
