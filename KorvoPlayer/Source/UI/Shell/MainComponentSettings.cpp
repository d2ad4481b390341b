// What the settings window reaches in the running player, and its three destructive actions.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/DialogManager.h"
#include "UI/LyricsView.h"
#include "UI/LyricsViewPanel.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "UI/OutputDeviceChanges.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "Platform/PlatformUtils.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using mainwindow::userSettings;

// The lyrics callbacks in fillSettingsCallbacks end here. No value is passed along, so a new size
// or opacity must already be stored when this runs.
void MainComponent::applyStoredLyricsLook()
{
    if (lyricsPanel != nullptr)
        lyricsPanel->applyStoredLook();
}

// Fills the settings window's callback table with closures over the running player. Those that
// need the window hold a SafePointer and test it before use. Those that need just the engine hold
// a plain reference, so they must not be called once the engine is gone. Where a manager may be
// absent, the getter answers with a fallback and the setter does nothing.
void MainComponent::fillSettingsCallbacks (SettingsPanel::Callbacks& c)
{
    juce::Component::SafePointer<MainComponent> self (this);
    auto& engine = playbackEngine;

    c.setMinimizeToTray = [self] (bool on) { if (self != nullptr && self->systemShellManager != nullptr) self->systemShellManager->minimizeToTray = on; };
    // Without a shell manager this answers true and getKeepScreenOn answers false, the same values
    // that resetToDefaultSettings applies.
    c.getMinimizeToTray = [self] { return self == nullptr || self->systemShellManager == nullptr || self->systemShellManager->minimizeToTray; };
    c.getKeepScreenOn = [self] { return self != nullptr && self->systemShellManager != nullptr && self->systemShellManager->keepScreenOn; };
    c.setKeepScreenOn = [self] (bool on) { if (self != nullptr && self->systemShellManager != nullptr) self->systemShellManager->updateKeepScreenOnState (on); };

    c.getLanguage = [] { return SettingsPanel::currentLanguage; };
    c.setLanguage = [self] (int index)
    {
        // loadLanguage takes no argument, so the index is set before it runs. The sidebar and the
        // menu are told last, once the new texts are loaded.
        SettingsPanel::currentLanguage = index;
        SettingsPanel::loadLanguage();
        SettingsPanel::saveSetting ("language", index);
        if (self != nullptr && self->sidebarManager != nullptr)
            self->sidebarManager->translateTexts();
        if (self != nullptr && self->onMenuStateChanged)
            self->onMenuStateChanged();
    };

    c.getDeviceManager = [&engine] { return &engine.getDeviceManager(); };
    c.holdOutputDevice = [&engine] { engine.holdOutputDevice(); };
    c.releaseOutputDevice = [&engine] { engine.releaseOutputDevice(); };
    c.getOutputDeviceName = [&engine]
    {
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        return device != nullptr ? device->getName() : juce::String();
    };

    // The notch window stays hidden until a track plays or the pointer nears it: it is on while it exists.
    c.getNotchMiniPlayerEnabled = [self]
    {
        return self != nullptr && self->systemShellManager != nullptr && self->systemShellManager->isNotchMiniPlayerActive();
    };
    c.setNotchMiniPlayerEnabled = [self] (bool on)
    {
        if (self == nullptr || self->systemShellManager == nullptr)
            return;
        // The shell manager offers a toggle here, not a setter. Without the comparison, asking for
        // "on" while the window exists would switch it off.
        if (self->systemShellManager->isNotchMiniPlayerActive() != on)
            self->systemShellManager->toggleNotchMiniPlayer();
    };

    c.getLoudnessNormalization = [&engine] { return engine.loudnessNormalizationEnabled.load (std::memory_order_acquire); };
    c.setLoudnessNormalization = [&engine] (bool on)
    {
        // The flag is stored before the current file is handed over, so that the switch also
        // reaches the track already loaded and not just the next one.
        engine.loudnessNormalizationEnabled.store (on, std::memory_order_release);
        engine.applyLoudnessNormalization (&engine.currentFile);
    };

    c.setFileChangeDetection = [self] (bool on) { if (self != nullptr) self->musicLibrary.setFolderWatchersEnabled (on); };

    // Exclusive mode and the rate limit live in the current device's profile.
    auto currentDeviceId = [&engine]
    {
        // Looked up at each call, so the profile callbacks below follow a change of output device.
        // The empty string means that no device is open, and the two setters then return without
        // creating a profile.
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        return device != nullptr ? OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName()) : juce::String();
    };
    c.getExclusiveMode = [&engine, currentDeviceId]
    {
        // A device that has no profile yet reads as not exclusive. Asking does not create one; the
        // setter does that.
        const auto* profile = engine.outputProfiles.getProfile (currentDeviceId());
        return profile != nullptr && profile->exclusiveMode;
    };
    c.getSampleRateLimit = [&engine, currentDeviceId]
    {
        const auto* profile = engine.outputProfiles.getProfile (currentDeviceId());
        return profile != nullptr ? profile->sampleRateLimit : 0.0;
    };
    c.setExclusiveMode = [self, &engine, currentDeviceId] (bool on)
    {
        // Taken once, before the device setup is touched, so that the choice is filed under the
        // device that was current when the switch was flipped.
        const auto id = currentDeviceId();
        if (self == nullptr || self->systemShellManager == nullptr || id.isEmpty())
            return;
        auto& shell = *self->systemShellManager;
        engine.outputProfiles.getOrCreateProfile (id).exclusiveMode = on;
        // The earlier value is kept and put back, not simply set to false: if a device change is
        // already being applied, the flag is true here and must still be true afterwards. An early
        // return between here and the restore would leave the flag set.
        const auto guard = shell.outputDevices.isApplyingDeviceChange;
        shell.outputDevices.isApplyingDeviceChange = true;
        applyExclusiveModeToManager (engine.getDeviceManager(), on);
        // Worked out from the device manager after the mode has been applied to it, so the order
        // of these two calls matters.
        engine.setExclusivePassthrough (exclusivePassthroughFor (engine.getDeviceManager(), on));
        // Captured after the change, so that the profile records the new setup, and while the flag
        // is still raised.
        engine.outputProfiles.captureDeviceSetup (engine.getDeviceManager());
        shell.outputDevices.isApplyingDeviceChange = guard;
        shell.notifyExclusiveStateChanged();
        // An open settings panel is brought into line as well. The toggle is set from the getter,
        // not from the argument, so it shows what the profile now holds.
        if (self->dialogManager != nullptr)
            if (auto* panel = self->dialogManager->getSettingsPanel(); panel != nullptr && panel->isVisible())
                if (auto* toggle = panel->getExclusiveModeToggle(); toggle != nullptr && panel->getCallbacks().getExclusiveMode)
                    toggle->setOn (panel->getCallbacks().getExclusiveMode());
        // Saved last, so that the mode and the captured device setup reach the file together.
        engine.outputProfiles.save();
    };
    c.setSampleRateLimit = [self, &engine, currentDeviceId] (double limit)
    {
        const auto id = currentDeviceId();
        if (self == nullptr || self->systemShellManager == nullptr || id.isEmpty())
            return;
        auto& shell = *self->systemShellManager;
        // Negative limits are stored as 0.0, which is also what the getter answers for a device
        // without a profile: -1 becomes 0.0 and 96000 stays 96000. The same clamp is repeated for
        // the device manager below, so that the profile and the device agree.
        engine.outputProfiles.getOrCreateProfile (id).sampleRateLimit = juce::jmax (0.0, limit);
        // The same save, raise and restore of the flag as in setExclusiveMode, around the change
        // and the capture.
        const auto guard = shell.outputDevices.isApplyingDeviceChange;
        shell.outputDevices.isApplyingDeviceChange = true;
        applySampleRateLimitToManager (engine.getDeviceManager(), juce::jmax (0.0, limit));
        engine.outputProfiles.captureDeviceSetup (engine.getDeviceManager());
        shell.outputDevices.isApplyingDeviceChange = guard;
        engine.outputProfiles.save();
    };

    // The live flag wins while the shell manager exists; the stored setting answers otherwise.
    c.getLyricsShowMiniPlayer = [self] { return self != nullptr && self->systemShellManager != nullptr ? self->systemShellManager->notchLyricsShown
                                                                                                     : SettingsPanel::readBool ("lyricsShowMiniPlayer", false); };
    c.setLyricsShowMiniPlayer = [self] (bool on)
    {
        // An unchanged value is dropped here, which spares the notch window a repaint.
        if (self != nullptr && self->systemShellManager != nullptr && self->systemShellManager->notchLyricsShown != on)
        {
            self->systemShellManager->setNotchLyricsShown (on);
            if (auto* notch = self->systemShellManager->notchMiniPlayer.get())
                notch->repaint();
        }
    };
    // The lyrics sheet does not exist here: the stored values are the truth, and the lyrics
    // panel's view takes them at once.
    auto refreshLyrics = [self] (float) { if (self != nullptr) self->applyStoredLyricsLook(); };
    c.setLyricsSyncedFontSize = refreshLyrics;
    c.setLyricsPlainFontSize = refreshLyrics;
    c.setLyricsPlainLineHeight = refreshLyrics;
    c.setLyricsInactiveOpacity = refreshLyrics;

    // The OSC getters fall back to fixed values when there is no manager: enabled, receiver port
    // 9000, sender port 9001, the local host and protocol 0. The setters then drop the value. With
    // a manager they assign its fields and do not reconnect; that is the separate restartOsc call.
    c.getOscEnabled = [&engine] { return engine.oscManager == nullptr || engine.oscManager->enabled; };
    c.setOscEnabled = [&engine] (bool on) { if (engine.oscManager != nullptr) engine.oscManager->enabled = on; };
    c.getOscReceiverPort = [&engine] { return engine.oscManager != nullptr ? engine.oscManager->receiverPort : 9000; };
    c.setOscReceiverPort = [&engine] (int p) { if (engine.oscManager != nullptr) engine.oscManager->receiverPort = p; };
    c.getOscSenderHost = [&engine] { return engine.oscManager != nullptr ? engine.oscManager->senderHost : juce::String ("127.0.0.1"); };
    c.setOscSenderHost = [&engine] (juce::String h) { if (engine.oscManager != nullptr) engine.oscManager->senderHost = h; };
    c.getOscSenderPort = [&engine] { return engine.oscManager != nullptr ? engine.oscManager->senderPort : 9001; };
    c.setOscSenderPort = [&engine] (int p) { if (engine.oscManager != nullptr) engine.oscManager->senderPort = p; };
    c.getOscProtocol = [&engine] { return engine.oscManager != nullptr ? engine.oscManager->protocol : 0; };
    c.setOscProtocol = [&engine] (int p) { if (engine.oscManager != nullptr) engine.oscManager->protocol = p; };
    c.getOscLocalAddress = [] { return remote::getLocalIpAddress(); };
    c.restartOsc = [&engine] { engine.reconnectOscManager(); };
    // Being enabled and listening are different things: this reports whether the receiver is
    // connected, not what the user chose.
    c.isOscReceiverListening = [&engine] { return engine.oscManager != nullptr && engine.oscManager->receiverConnected.load(); };

    // The HTTP callbacks follow the same pattern as the OSC ones: fallbacks of enabled, port 8080
    // and the local host, setters that assign fields, and a separate call to restart the server.
    c.getHttpEnabled = [&engine] { return engine.httpServer == nullptr || engine.httpServer->enabled; };
    c.setHttpEnabled = [&engine] (bool on) { if (engine.httpServer != nullptr) engine.httpServer->enabled = on; };
    c.getHttpPort = [&engine] { return engine.httpServer != nullptr ? engine.httpServer->port : 8080; };
    c.setHttpPort = [&engine] (int p) { if (engine.httpServer != nullptr) engine.httpServer->port = p; };
    c.getHttpLocalAddress = [&engine] { return engine.httpServer != nullptr ? engine.httpServer->localAddress : juce::String ("127.0.0.1"); };
    c.restartHttpServer = [&engine] { engine.reconnectHttpServer(); };
    c.isHttpServerListening = [&engine] { return engine.httpServer != nullptr && engine.httpServer->isRunning(); };

    // Preview hands the stored values over and the background is drawn again with them.
    c.getBlurRadius = [self]
    {
        auto* v = self != nullptr ? self->getVisualizationManager() : nullptr;
        // The fallback of 24, like the 2 for the iterations below, matches what
        // resetToDefaultSettings writes into the manager. Change them together, or the panel and
        // the background will disagree after a reset.
        return v != nullptr ? v->blurRadius : SettingsPanel::readInt ("backgroundBlurRadius", 24);
    };
    c.getBlurIterations = [self]
    {
        auto* v = self != nullptr ? self->getVisualizationManager() : nullptr;
        return v != nullptr ? v->blurIterations : SettingsPanel::readInt ("backgroundBlurIterations", 2);
    };
    c.setBlurRadius = [self] (int radius)
    {
        if (auto* v = self != nullptr ? self->getVisualizationManager() : nullptr)
        {
            // Kept within 1 to 200, so 0 becomes 1 and 250 becomes 200. The stored setting is not
            // written here.
            v->blurRadius = juce::jlimit (1, 200, radius);
            v->generateBlurredBackground();
        }
    };
    c.setBlurIterations = [self] (int iterations)
    {
        if (auto* v = self != nullptr ? self->getVisualizationManager() : nullptr)
        {
            // Kept within 1 to 10, so 0 becomes 1 and 15 becomes 10.
            v->blurIterations = juce::jlimit (1, 10, iterations);
            v->generateBlurredBackground();
        }
    };

    c.openSkinStore = [self]
    {
        if (self != nullptr && self->dialogManager != nullptr)
            self->dialogManager->showStore ("npskin");
    };

    c.getReduceMotion = [self] { return self != nullptr && self->reduceMotion; };
    c.setReduceMotion = [self] (bool on) { if (self != nullptr) self->reduceMotion = on; };

    c.openLyricsSheet = [self]
    {
        if (self == nullptr)
            return;
        // The request comes from the settings window, so the player's own window is raised and
        // given the focus before the lyrics settings are shown in it.
        if (auto* window = self->getTopLevelComponent(); window != nullptr && window->isOnDesktop())
            window->toFront (true);
        self->showLyricsSettings();
    };

    c.clearLibrary = [self] { if (self != nullptr) self->clearLibraryDatabase(); };
    c.resetAllSettings = [self] { if (self != nullptr) self->resetToDefaultSettings(); };
    // The shortcuts and the recent lists come from the backup: the quit and the next recent entry
    // would write back what the player held before.
    c.settingsImported = [self]
    {
        if (self == nullptr)
            return;
        // The built-in keys come first and the imported ones are laid over them, so a shortcut
        // that the backup does not mention does not keep its previous key.
        self->hotkeyManager.resetToBuiltInKeys();
        self->hotkeyManager.restoreHotkeys (userSettings());
        if (self->sessionManager != nullptr)
            self->sessionManager->loadRecentFilesLists();
    };
    c.deleteAllDataAndQuit = [self] { if (self != nullptr) self->deleteAllLocalDataAndQuit(); };
}

// Stops playback, detaches the history and the engine from the database, has the library recreate
// it, and attaches both again. The reattachment happens on success and on failure alike, so a new
// way out of this method must do it too.
void MainComponent::clearLibraryDatabase()
{
    playbackEngine.stop();

    // Nothing may still hold the old database while it is replaced.
    playbackHistory.setDatabase (nullptr);
    playbackEngine.libraryDatabase = nullptr;

    juce::String error;
    if (! musicLibrary.clearAllAndRecreate (AppPaths::locate ("library.db"), 30000, error))
    {
        // The pointers are read from the library again and not kept from before the call, because
        // the call may have replaced the object.
        playbackHistory.setDatabase (musicLibrary.database.get());
        playbackEngine.libraryDatabase = musicLibrary.database.get();
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("ClearLibraryDatabase"),
                                                TRANS ("LibraryClearFailed") + "\n" + error, TRANS ("OK"));
        return;
    }

    playbackHistory.setDatabase (musicLibrary.database.get());
    playbackEngine.libraryDatabase = musicLibrary.database.get();
    // Reached on success only: the track that was loaded belonged to the old library. After a
    // failure the method has returned above, and this clearing is not done.
    playbackEngine.stopAndClearPlayback();

    if (sidebarManager != nullptr)
    {
        // The model is rebuilt before the views are refreshed, so that they draw from the new
        // library.
        sidebarManager->rebuildSidebarModelFromLibrary();
        sidebarManager->refreshViewsAfterLibraryMutation();
    }
    if (dialogManager != nullptr && dialogManager->hooks.markPlaylistsPageForRebuild)
        dialogManager->hooks.markPlaylistsPageForRebuild();
    if (pageManager != nullptr)
        pageManager->showNowPlayingPage();
    resized();
    repaint();
}

// Works in three stages: the stored files are cleared, the values the running player holds are put
// back, and then the interface is drawn again. The middle stage is needed because clearing the
// file does not change what is already in memory. The library database is not cleared here.
void MainComponent::resetToDefaultSettings()
{
    if (auto* settings = userSettings())
    {
        settings->clear();
        // Writes the cleared file now instead of leaving it to a later save.
        settings->saveIfNeeded();
    }
    // The sound configuration and the equalizer presets are kept outside the settings file, so
    // clearing that file does not remove them.
    AppPaths::locate ("dsp_config.xml").deleteFile();
    AppPaths::locate ("EQPresets").deleteRecursively();

    // What the running player took from the cleared keys goes back to the defaults too.
    reduceMotion = false;
    // The same two steps as the setLoudnessNormalization callback: the flag, then the current
    // file.
    playbackEngine.loudnessNormalizationEnabled.store (false, std::memory_order_release);
    playbackEngine.applyLoudnessNormalization (&playbackEngine.currentFile);
    musicLibrary.setFolderWatchersEnabled (true);
    // The shortcuts and the recent lists are kept in the cleared file too: the quit and the next
    // recent entry would write back what the player still held.
    hotkeyManager.resetToBuiltInKeys();
    if (sessionManager != nullptr)
        sessionManager->loadRecentFilesLists();
    if (systemShellManager != nullptr)
    {
        systemShellManager->minimizeToTray = true;
        // Goes through the update method, as the settings callback does, whereas minimizeToTray is
        // a plain flag.
        systemShellManager->updateKeepScreenOnState (false);
        if (systemShellManager->notchLyricsShown)
            systemShellManager->setNotchLyricsShown (false);
    }
    // Set directly and not through the setLanguage callback, which would save a "language" key
    // into the file just cleared.
    SettingsPanel::currentLanguage = 0;
    SettingsPanel::loadLanguage();
    // The rebuilt Appearance card shows what the background uses: the defaults.
    if (visualizationManager != nullptr)
    {
        visualizationManager->blurRadius = 24;
        visualizationManager->blurIterations = 2;
        visualizationManager->generateBlurredBackground();
    }

    if (sidebarManager != nullptr)
    {
        // Has to follow loadLanguage above, or the sidebar would take its texts from the previous
        // language.
        sidebarManager->translateTexts();
        sidebarManager->rebuildSidebarModelFromLibrary();
    }
    if (dialogManager != nullptr && dialogManager->hooks.markPlaylistsPageForRebuild)
        dialogManager->hooks.markPlaylistsPageForRebuild();
    resized();
    repaint();
}

// Does not return: the process ends in the last line. The order is the point of this method: what
// could write is stopped first, then the log is detached, and the folders are deleted after that.
void MainComponent::deleteAllLocalDataAndQuit()
{
    // Nothing may write into the folder once it is gone: playback, the remote servers, scans and
    // the database close first; no shut-down save runs (the process ends without one).
    playbackEngine.stop();
    playbackEngine.shutdownRemoteControl();
    musicLibrary.clearFolderWatchers();
    playbackHistory.setDatabase (nullptr);
    playbackEngine.libraryDatabase = nullptr;
    juce::String ignored;
    // The outcome is ignored, because the data is about to be deleted whether or not this
    // succeeds.
    musicLibrary.clearAllAndRecreate (AppPaths::locate ("library.db").getSiblingFile ("library.db.closing"), 30000, ignored);
    // The database object is destroyed before the folders are deleted, since Windows refuses to
    // delete a file that is still held open.
    musicLibrary.database.reset();
    juce::Logger::writeToLog ("[Settings] deleting all local data and quitting");
    // The last message has to be written before this line. From here on the logger gets nothing,
    // which is why a failed deletion below is reported on the error stream.
    juce::Logger::setCurrentLogger (nullptr);

    for (const auto& folder : AppPaths::allFolders())
        if (! folder.deleteRecursively())
            std::cerr << "KorvoPlayer: could not delete " << folder.getFullPathName() << std::endl;

    // Released by hand, because the exit below runs no destructors that could do it.
    PlatformUtils::releaseSingleInstance();
    // Skips destructors and exit handlers, so nothing they would save can bring the deleted files
    // back.
    std::_Exit (0);
}
