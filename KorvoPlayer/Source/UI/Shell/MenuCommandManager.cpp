/*
 * Describes and carries out the application's commands, for whatever asks by command id, and fills
 * the context menus with their actions. Each id is first sorted by resolve into a fixed command,
 * an engine effect toggle or a visualisation effect; getCommandInfo then reads live state for its
 * name and tick, and perform acts on it and reports a menu state change. Work goes to the engine,
 * the library or managers looked up through the host at the time of use, or to optional hooks,
 * several of which show a "not available" toast when unset. Hooks are read when a command runs, so
 * they may be installed late.
 */
#include "UI/Shell/MenuCommandManager.h"
#include "Platform/FileManagerReveal.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/HotkeyManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/WindowGeometry.h"
#include "Library/MusicLibrary.h"
#include "Remote/ApiEnvelope.h"
#include "Remote/HttpServer.h"
#include "Remote/RemoteAccess.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Controls/NotificationManager.h"

namespace
{
// One row for each command whose id is known at compile time. Effect toggles and visualisation
// effects have no row, since their ids are computed from a base and an index.
struct FixedCommand
{
    int id;
    // A translation key, not display text: getCommandInfo translates it, after replacing it for
    // the commands whose name follows their state.
    const char* nameKey;        // also the description unless descriptionKey is set
    const char* descriptionKey; // may be null
    int keyCode;                // 0: no default key
    int modifiers;
};

// Plain ints, so that the table rows can combine them with | and store the result in an int field.
// JUCE makes commandModifier the Ctrl key except on Apple systems, so 'O' with cmd is Ctrl+O
// elsewhere.
constexpr int cmd = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

// Names given here are the neutral ones; names that follow state are chosen in getCommandInfo.
const FixedCommand fixedCommands[] = {
    { MenuCommandManager::openAudioFile, "OpenAudioFile", nullptr, 'O', cmd },
    { MenuCommandManager::openFolder, "OpenFolder", nullptr, 'O', cmd | shift },
    { MenuCommandManager::closeWindow, "CloseWindow", nullptr, 'W', cmd },
    { MenuCommandManager::settingsCommand, "Settings", nullptr, ',', cmd },
    { MenuCommandManager::aboutCommand, "About", nullptr, 0, 0 },
    // Full screen is F11 on this desktop (Cmd+Ctrl+F has no meaning here).
    { MenuCommandManager::toggleFullScreen, "ToggleFullScreen", nullptr, juce::KeyPress::F11Key, 0 },
    { MenuCommandManager::miniPlayer, "MiniPlayer", nullptr, 'M', cmd | shift },
    { MenuCommandManager::mute, "Mute", nullptr, 0, 0 },
    { MenuCommandManager::playPause, "Play", nullptr, 0, 0 },
    { MenuCommandManager::nextTrack, "NextTrack", nullptr, 0, 0 },
    { MenuCommandManager::previousTrack, "PreviousTrack", nullptr, 0, 0 },
    { MenuCommandManager::stop, "Stop", nullptr, 0, 0 },
    { MenuCommandManager::minimise, "Minimize", nullptr, 'M', cmd },
    { MenuCommandManager::bringAllToFront, "BringAllToFront", nullptr, 0, 0 },
    { MenuCommandManager::appHelp, "AppHelp", nullptr, 0, 0 },
    { MenuCommandManager::rewind10, "Rewind10", nullptr, 0, 0 },
    { MenuCommandManager::forward10, "Forward10", nullptr, 0, 0 },
    { MenuCommandManager::toggleFavourite, "ToggleFavorite", nullptr, 0, 0 },
    { MenuCommandManager::cyclePlaybackMode, "CyclePlaybackMode", nullptr, 0, 0 },
    { MenuCommandManager::volumeUp, "VolumeUp", nullptr, 0, 0 },
    { MenuCommandManager::volumeDown, "VolumeDown", nullptr, 0, 0 },
    { MenuCommandManager::clearQueue, "ClearQueue", nullptr, 0, 0 },
    { MenuCommandManager::toggleVisualisation, "EnterVisualization", nullptr, 0, 0 },
    { MenuCommandManager::directMode, "Direct", "DirectThroughTooltip", 0, 0 },
    { MenuCommandManager::openDsp, "Open DSP", nullptr, 0, 0 },
    { MenuCommandManager::downloadLyrics, "DownloadLyrics", nullptr, 0, 0 },
    { MenuCommandManager::lyricsSettings, "LyricsSettings", nullptr, 0, 0 },
    { MenuCommandManager::rescanAllFolders, "RescanAllFolders", nullptr, 0, 0 },
    { MenuCommandManager::keepScreenOn, "KeepScreenOn", nullptr, 0, 0 },
    { MenuCommandManager::desktopWallpaper, "EnableWallpaper", nullptr, 0, 0 },
    { MenuCommandManager::notchMiniPlayer, "NotchMiniPlayer", "NotchMiniPlayerSub", 0, 0 },
};

// Translation keys indexed by effect number, the same number that is added to
// visualisationEffectBase and compared with currentEffect. The order therefore has to follow the
// effect numbers, and a list shorter than numVisualisationEffects would compile but leave null
// entries at its end.
const char* const visualisationEffectKeys[MenuCommandManager::numVisualisationEffects] = {
    "UniverseWithin", "AmbientFlow", "CyberGrid", "SpectrumBars", "Fractal", "Vinly", "Video", "AdaptiveSharpen",
    "FSRCNNX", "AMVEffect", "Vintage", "Cinematic", "Fuji", "Anime", "StaticBackground"
};

// Linear search by id, where the first matching row wins. The pointer goes into the static table,
// so it stays valid and nobody owns it; null means that the id is no fixed command.
const FixedCommand* findFixed (int id)
{
    for (const auto& c : fixedCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// A copy of what the engine passes for one effect toggle, kept so that the state can be read and
// changed after the walk over the toggles has ended.
struct ToggleEntry
{
    // Untranslated, as the engine gives it; getCommandInfo passes it through TRANS.
    juce::String name;
    std::function<bool()> isEnabled;
    std::function<void (bool)> setEnabled;
};

// Looks a toggle up by its id in the engine's own list. Returns false and leaves out untouched
// when no toggle has that id, so callers must check the result before calling the functions in the
// entry.
bool findToggle (PlaybackEngine& engine, int toggleId, ToggleEntry& out)
{
    bool found = false;
    // The callback has no way to end the walk early, so the found flag makes the first match count
    // and lets later ones pass.
    engine.forEachEffectToggle ([&] (const char* name, int id, std::function<bool()> get, std::function<void (bool)> set)
    {
        if (! found && id == toggleId)
        {
            out = { name, std::move (get), std::move (set) };
            found = true;
        }
    });
    return found;
}
} // namespace

MenuCommandManager::MenuCommandManager (Host h) : host (std::move (h)) {}

// The key of an effect for translation, or an empty string for a number outside 0 to
// numVisualisationEffects - 1, so a caller may pass an unchecked number.
juce::String MenuCommandManager::visualisationEffectKey (int effect)
{
    return juce::isPositiveAndBelow (effect, numVisualisationEffects) ? juce::String (visualisationEffectKeys[effect]) : juce::String();
}

// Used for the filter of the open dialog, which joins the patterns with semicolons again. The
// folder scan in supportedAudioFilesIn asks MusicLibrary instead, so a format added here alone
// does not change what a batch conversion finds.
juce::StringArray MenuCommandManager::audioFilePatterns()
{
    return juce::StringArray::fromTokens ("*.mp3;*.flac;*.wav;*.aiff;*.aif;*.m4a;*.mp4;*.ogg;*.oga;*.aac;*.wma;*.opus;"
                                          "*.alac;*.dsf;*.dff;*.ape;*.tak;*.wv;*.mpc",
                                          ";", {});
}

// The loops walk id ranges, so they rely on the enum values between the two named ends being
// consecutive. A new fixed command needs a place in one of the ranges or a line of its own here,
// and also a row in fixedCommands: without the row, resolve answers none and perform refuses it.
void MenuCommandManager::getAllCommands (juce::Array<juce::CommandID>& commands) const
{
    for (int id = openAudioFile; id <= miniPlayer; ++id)
        commands.add (id);
    commands.add (notchMiniPlayer);
    for (int id = mute; id <= clearQueue; ++id)
        commands.add (id);
    // The toggles come from the engine at the time of the call, so an effect added there becomes a
    // command without a change here.
    host.engine.forEachEffectToggle ([&commands] (const char*, int toggleId, auto, auto)
                                                   { commands.add (effectToggleCommand (toggleId)); });
    commands.add (toggleVisualisation);
    for (int n = 0; n < numVisualisationEffects; ++n)
        commands.add (visualisationEffectCommand (n));
    for (int id = directMode; id <= desktopWallpaper; ++id)
        commands.add (id);
}

// Sorts an id into its kind. The index is written only for the two computed kinds, which is why
// callers start it at 0. The fixed table is asked first, so a fixed id lying inside one of the
// computed blocks would win over the block.
MenuCommandManager::Kind MenuCommandManager::resolve (juce::CommandID id, int& index) const
{
    if (findFixed (id) != nullptr)
        return Kind::fixed;
    if (id >= visualisationEffectBase && id < visualisationEffectBase + numVisualisationEffects)
    {
        index = id - visualisationEffectBase;
        return Kind::visualisationEffect;
    }
    // Clearing the low byte leaves the base for the 256 ids that start there, provided the base
    // has a zero low byte itself. For example, base + 0x12 becomes the base again and gives index
    // 18, while base + 0x100 does not match. The toggle need not exist; findToggle settles that.
    if ((id & ~0xFF) == effectToggleBase)
    {
        index = id - effectToggleBase;
        return Kind::effectToggle;
    }
    return Kind::none;
}

// The engine keeps two separate playing flags, and either one is enough. The playPause command is
// named "Pause" from this answer.
bool MenuCommandManager::isEnginePlaying() const
{
    const auto& engine = host.engine;
    return engine.isPlaying.load() || engine.appleMusicIsPlaying.load();
}

// A missing DSP source counts as off, so the directMode command then asks the engine to turn
// pass-through on.
bool MenuCommandManager::isPassThroughOn() const
{
    const auto& engine = host.engine;
    return engine.dspSource != nullptr && engine.dspSource->passthrough.load();
}

// Fills in the name, description, tick, enabled state and default key from the state at the time
// of the call; nothing is cached, so menus have to ask again after a change. An unknown id leaves
// info as it came in.
void MenuCommandManager::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) const
{
    int index = 0;
    const auto kind = resolve (id, index);
    if (kind == Kind::none)
        return;

    if (kind == Kind::effectToggle)
    {
        ToggleEntry toggle;
        if (findToggle (host.engine, index, toggle))
        {
            // The last argument holds the flags and replaces earlier ones, so the tick must be set
            // after setInfo, here and in the branches below.
            info.setInfo (TRANS (toggle.name), TRANS (toggle.name), "General", 0);
            info.setTicked (toggle.isEnabled());
        }
        else
        {
            // The id lies in the toggle block but the engine has no such toggle: the command gets
            // an empty name and no tick.
            info.setInfo ({}, {}, "General", 0);
        }
        return;
    }

    if (kind == Kind::visualisationEffect)
    {
        const auto name = TRANS (visualisationEffectKey (index));
        info.setInfo (name, name, "General", 0);
        // The lookup itself may be unset and the manager it returns may be null; in both cases no
        // effect is ticked.
        auto* vis = host.visualization ? host.visualization() : nullptr;
        info.setTicked (vis != nullptr && vis->currentEffect == index);
        return;
    }

    // Cannot be null here: resolve answers fixed only when findFixed has found a row, and the
    // other kinds have returned above.
    const auto& c = *findFixed (id);
    auto& engine = host.engine;
    auto* shell = host.shell ? host.shell() : nullptr;
    auto* mainWindow = host.mainWindow ? host.mainWindow() : nullptr;
    // Holds a key until the switch is over. The cases below assign keys too, and the translation
    // happens once, afterwards; assigning translated text would send it through TRANS a second
    // time.
    juce::String name = c.nameKey;
    bool ticked = false, disabled = false;

    switch (id)
    {
        case toggleFullScreen: ticked = mainWindow != nullptr && mainWindow->isFullScreen(); break;
        case miniPlayer: ticked = hooks.isMiniPlayerVisible != nullptr && hooks.isMiniPlayerVisible(); break;
        case mute: ticked = engine.isMuted.load(); break;
        case playPause: name = isEnginePlaying() ? "Pause" : "Play"; break;
        // The library is asked only while it is alive and a file is current; otherwise the command
        // stays without a tick.
        case toggleFavourite:
            ticked = host.library.isAlive() && engine.currentFile.filePath.isNotEmpty()
                     && host.library.isFavorite (engine.currentFile.filePath);
            break;
        // Mode 0 is the one without a tick: modes 1 and 2, for example, both show one, so the tick
        // does not tell which mode is on.
        case cyclePlaybackMode: ticked = engine.playbackMode != 0; break;
        // Tick and name come from one reading of the state, so they cannot disagree: an active
        // visualisation is ticked and offers the exit.
        case toggleVisualisation:
            ticked = host.isVisualizationActive && host.isVisualizationActive();
            name = ticked ? "ExitVisualization" : "EnterVisualization";
            break;
        case directMode: ticked = isPassThroughOn(); break;
        // Greyed out without a current file. The matching case in perform checks again, because it
        // can be called without this information having been read.
        case downloadLyrics: disabled = engine.currentFile.filePath.isEmpty(); break;
        case keepScreenOn: ticked = shell != nullptr && shell->keepScreenOn; break;
        case desktopWallpaper:
            ticked = host.isWallpaperEnabled && host.isWallpaperEnabled();
            name = ticked ? "DisableWallpaper" : "EnableWallpaper";
            break;
        case notchMiniPlayer: ticked = hooks.isNotchMiniPlayerActive != nullptr && hooks.isNotchMiniPlayerActive(); break;
        default: break;
    }

    const auto shortName = TRANS (name);
    // Without a key of its own the description follows the short name, including one chosen by
    // state: while playing, playPause has "Pause" for both.
    const auto description = c.descriptionKey != nullptr ? TRANS (c.descriptionKey) : shortName;
    info.setInfo (shortName, description, "General", 0);
    info.setTicked (ticked);
    info.setActive (! disabled);
    // A key code of 0 means no default key, so nothing is registered for it.
    if (c.keyCode != 0)
        info.addDefaultKeypress (c.keyCode, juce::ModifierKeys (c.modifiers));
}

juce::String MenuCommandManager::aboutText()
{
    return juce::String ("KorvoPlayer") + "\r\n" + TRANS ("AppVersion") + " " + KORVO_VERSION_STRING;
}

juce::String MenuCommandManager::helpText()
{
    return juce::String ("KorvoPlayer") + " " + KORVO_VERSION_STRING + "\r\n\r\n" + TRANS ("HelpHint");
}

// Takes the untranslated key, as it translates the title itself. The toast tells the user that the
// chosen command has nothing behind it, where it would otherwise seem to be ignored.
void MenuCommandManager::reportUnavailable (const juce::String& nameKey) const
{
    NotificationManager::getInstance().showInAppToast (&host.window, TRANS (nameKey), TRANS ("FeatureNotAvailable"),
                                                       NotificationToast::Style::Warning, {}, nullptr);
}

// Returns at once and the box stays up on its own; the null callback means that nothing waits for
// the answer. The title is a key translated here, but the message must already be finished text,
// as from aboutText or helpText.
void MenuCommandManager::showInformation (const char* titleKey, const juce::String& message) const
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle (TRANS (titleKey))
                                      .withMessage (message)
                                      .withButton (TRANS ("OK"))
                                      .withAssociatedComponent (&host.window),
                                  nullptr);
}

void MenuCommandManager::menuStateChanged() const
{
    if (host.menuStateChanged)
        host.menuStateChanged();
}

// Only the id counts; how the command was invoked makes no difference.
bool MenuCommandManager::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    return perform (info.commandID);
}

// Carries out one command. False means only that the id is unknown. A known command returns true
// even when it could do nothing, for example with no main window or with a hook that is unset, so
// true is no proof of an effect.
bool MenuCommandManager::perform (juce::CommandID id)
{
    int index = 0;
    const auto kind = resolve (id, index);
    if (kind == Kind::none)
        return false;

    auto& engine = host.engine;
    auto& library = host.library;
    auto* mainWindow = host.mainWindow ? host.mainWindow() : nullptr;

    if (kind == Kind::effectToggle)
    {
        ToggleEntry toggle;
        // Reads the state afresh and sets its opposite, so the result does not depend on the tick
        // a menu showed when it was built.
        if (findToggle (engine, index, toggle))
            toggle.setEnabled (! toggle.isEnabled());
        // Sent even when no toggle was found; listeners are told to look again, not what has
        // changed.
        engine.notifyDspStateChanged();
        menuStateChanged();
        return true;
    }

    if (kind == Kind::visualisationEffect)
    {
        if (auto* vis = host.visualization ? host.visualization() : nullptr)
            vis->setVisualizationEffect (index);
        menuStateChanged();
        return true;
    }

    // Runs an optional hook or, when it is unset, shows the toast under the given name key. Cases
    // that pass arguments to their hook or have another fallback do this by hand.
    auto runHook = [this] (const std::function<void()>& hook, const char* nameKey)
    {
        if (hook)
            hook();
        else
            reportUnavailable (nameKey);
    };

    switch (id)
    {
        case openAudioFile: openAudioFilesDialog(); break;
        case openFolder:
            // The hook takes precedence over the import manager's own folder loading. With neither
            // at hand nothing happens, and no toast is shown.
            if (hooks.openFolderDialog)
                hooks.openFolderDialog();
            else if (auto* import = host.import ? host.import() : nullptr)
                import->loadFolder();
            break;
        case closeWindow:
            // closeButtonPressed belongs to DocumentWindow, hence the cast. Going through it gives
            // the command the same handling as the window's close button; any other kind of window
            // ignores the command.
            if (auto* window = dynamic_cast<juce::DocumentWindow*> (mainWindow))
                window->closeButtonPressed();
            break;
        case settingsCommand: runHook (hooks.showSettings, "Settings"); break;
        case aboutCommand: showInformation ("About", aboutText()); break;
        case toggleFullScreen:
            if (mainWindow != nullptr)
                WindowGeometry::toggleMaximised (*mainWindow);
            break;
        case miniPlayer: runHook (hooks.toggleMiniPlayer, "MiniPlayer"); break;
        case mute:
            if (host.toggleMute)
                host.toggleMute();
            break;
        case playPause: engine.playPauseToggle(); break;
        case nextTrack: engine.playNextFile(); break;
        case previousTrack: engine.playPreviousFile(); break;
        case stop: engine.stop(); break;
        case minimise:
            if (mainWindow != nullptr)
                mainWindow->setMinimised (true);
            break;
        case bringAllToFront:
            if (mainWindow != nullptr)
                mainWindow->toFront (true);
            break;
        case appHelp: showInformation ("AppHelp", helpText()); break;
        case rewind10: engine.rewind10Seconds(); break;
        case forward10: engine.forward10Seconds(); break;
        case toggleFavourite:
        {
            const auto path = engine.currentFile.filePath;
            if (library.isAlive() && path.isNotEmpty())
            {
                library.toggleFavorite (path);
                // The state is read back from the library instead of assumed, so listeners hear
                // what it holds after the toggle.
                engine.notifyFavoriteStateChanged (path, library.isFavorite (path));
            }
            break;
        }
        case cyclePlaybackMode: engine.cyclePlaybackMode(); break;
        // Steps of 0.05 held within 0 to 1: from 0.98 a step up gives 1.0, not 1.03, and from 0.03
        // a step down gives 0.
        case volumeUp: engine.setVolumeLinear (juce::jlimit (0.0f, 1.0f, engine.volumeLinear + 0.05f)); break;
        case volumeDown: engine.setVolumeLinear (juce::jlimit (0.0f, 1.0f, engine.volumeLinear - 0.05f)); break;
        case clearQueue: engine.clearQueue(); break;
        case toggleVisualisation:
            // The current state picks the hook, and with it the name shown in the toast if that
            // hook is unset. A missing state function counts as inactive, so the command then
            // enters.
            if (host.isVisualizationActive && host.isVisualizationActive())
                runHook (hooks.exitVisualisation, "ExitVisualization");
            else
                runHook (hooks.enterVisualisation, "EnterVisualization");
            break;
        // Asks for the opposite of the state that getCommandInfo ticks, through the same helper.
        case directMode: engine.setExclusivePassthrough (! isPassThroughOn()); break;
        case openDsp: runHook (hooks.showDspPanel, "Open DSP"); break;
        case downloadLyrics:
            if (engine.currentFile.filePath.isNotEmpty())
            {
                if (hooks.searchLyrics)
                    hooks.searchLyrics (engine.currentFile);
                else
                    reportUnavailable ("DownloadLyrics");
            }
            break;
        case lyricsSettings: runHook (hooks.showLyricsSettings, "LyricsSettings"); break;
        case rescanAllFolders:
            // As with openFolder, a hook replaces the import manager's own scan.
            if (hooks.rescanAllFolders)
                hooks.rescanAllFolders();
            else if (auto* import = host.import ? host.import() : nullptr)
                import->rescanAllFolders();
            break;
        case keepScreenOn:
            if (auto* shell = host.shell ? host.shell() : nullptr)
                shell->updateKeepScreenOnState (! shell->keepScreenOn);
            break;
        case desktopWallpaper:
            // The hook receives the wanted state, not a request to flip. Without a state function
            // the wallpaper counts as off, so the command asks for it to be enabled.
            if (hooks.setWallpaperEnabled)
                hooks.setWallpaperEnabled (! (host.isWallpaperEnabled && host.isWallpaperEnabled()));
            else
                reportUnavailable ("EnableWallpaper");
            break;
        case notchMiniPlayer: runHook (hooks.toggleNotchMiniPlayer, "NotchMiniPlayer"); break;
        default: break;
    }

    // Reached after every fixed command, including those that changed nothing, so that names and
    // ticks depending on state can be read again.
    menuStateChanged();
    return true;
}

// Lets the user pick files or folders and hands them to handleChosenAudioFiles. Both ways of
// choosing, the hook and the dialog, end in the same callback, so the handling after the choice is
// shared.
void MenuCommandManager::openAudioFilesDialog()
{
    // The answer can arrive after the window has been deleted; the SafePointer is null by then and
    // the choice is dropped.
    juce::Component::SafePointer<juce::Component> window (&host.window);
    auto onChosen = [this, window] (const juce::Array<juce::URL>& urls)
    {
        if (window != nullptr)
            handleChosenAudioFiles (urls);
    };

    if (hooks.chooseAudioFiles)
    {
        hooks.chooseAudioFiles (onChosen);
        return;
    }

    // Held in a member because a local dialog would be destroyed when this method returns. Opening
    // the dialog again replaces the earlier object.
    chooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("OpenAudioFile"),
                                                             juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                             audioFilePatterns().joinIntoString (";"));
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectDirectories
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [onChosen] (const juce::Array<juce::File>& chosen)
                          {
                              // The dialog gives files while the callback takes URLs, so each is
                              // turned into a file URL, which handleChosenAudioFiles turns back
                              // into a path.
                              juce::Array<juce::URL> urls;
                              for (const auto& f : chosen)
                                  urls.add (juce::URL (f));
                              onChosen (urls);
                          });
}

// Turns the chosen URLs into local paths, records them as recent and plays them together in the
// order chosen. If nothing usable is left, playFiles is not called, so an empty choice does not
// disturb playback.
void MenuCommandManager::handleChosenAudioFiles (const juce::Array<juce::URL>& urls)
{
    juce::Array<juce::String> paths;
    for (const auto& url : urls)
    {
        // Only local files have a path to play; a URL with another scheme is skipped and the rest
        // still count.
        if (url.getScheme() != "file")
            continue;
        const auto path = url.getLocalFile().getFullPathName();
        if (path.isEmpty())
            continue;
        paths.add (path);
        // Only what exists on disk goes into the recent list, folders included. A path that does
        // not exist is still handed to playFiles below.
        if (juce::File (path).exists())
            if (auto* session = host.session ? host.session() : nullptr)
            {
                session->recentAudioFiles.addFile (juce::File (path));
                session->saveRecentFilesLists();
                menuStateChanged();
            }
    }
    if (! paths.isEmpty() && host.playFiles)
        host.playFiles (paths);
}

// Puts the window's actions into the hotkey table. The HotkeyManager constants serve as positions
// in the actions array, so each is checked against its size first; an entry the table does not
// have is left out.
void MenuCommandManager::setupHotkeyCallbacks()
{
    auto& hotkeys = host.hotkeys;
    // The hotkeys get a plain pointer to the engine, with no ownership, so the engine must outlive
    // their use of it.
    hotkeys.engine = &host.engine;
    auto& actions = hotkeys.getActions();
    juce::Component::SafePointer<juce::Component> window (&host.window);

    if (actions.size() > HotkeyManager::stopOrExitVisualization)
        actions.getReference (HotkeyManager::stopOrExitVisualization).callback = [this, window]
        {
            // Host and hooks are read when the key is pressed, so an exit hook installed after
            // this set-up still works. Without an active visualisation this callback does nothing.
            if (window != nullptr && host.isVisualizationActive && host.isVisualizationActive() && hooks.exitVisualisation)
                hooks.exitVisualisation();
        };

    if (actions.size() > HotkeyManager::mute)
        actions.getReference (HotkeyManager::mute).callback = [window, toggleMute = host.toggleMute]
        {
            if (window != nullptr && toggleMute)
                toggleMute();
        };
}

// One line per track, as text for the clipboard: title "Song" and artist "Band" give "Song -
// Band", and without an artist just "Song". The file name steps in only when title and artist are
// both empty, first the stored one, then the one taken from the path. No tracks give an empty
// string.
juce::String MenuCommandManager::titleArtistText (const juce::Array<MusicFile>& tracks)
{
    juce::StringArray lines;
    for (const auto& t : tracks)
    {
        auto line = t.title;
        if (t.artist.isNotEmpty())
            line << " - " << t.artist;
        if (line.isEmpty())
            line = t.fileName.isNotEmpty() ? t.fileName : juce::File (t.filePath).getFileName();
        lines.add (line);
    }
    return lines.joinIntoString ("\n");
}

// Searches the folder and all its subfolders before it returns, so a large tree keeps the caller
// waiting. The files come in the order the directory walk meets them, without sorting.
juce::Array<juce::File> MenuCommandManager::supportedAudioFilesIn (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (MusicLibrary::isSupportedAudioFile (entry.getFile().getFileName()))
            files.add (entry.getFile());
    return files;
}

// Connects both mini player commands and their ticks to the shell manager, replacing earlier
// hooks; until then choosing one shows the toast. The hooks hold a reference, so shell must live
// as long as they can be called.
void MenuCommandManager::installShellHooks (SystemShellManager& shell)
{
    hooks.toggleMiniPlayer = [&shell] { shell.toggleMiniPlayer(); };
    hooks.isMiniPlayerVisible = [&shell] { return shell.isMiniPlayerVisible(); };
    hooks.toggleNotchMiniPlayer = [&shell] { shell.toggleNotchMiniPlayer(); };
    hooks.isNotchMiniPlayerActive = [&shell] { return shell.isNotchMiniPlayerActive(); };
}

void MenuCommandManager::setupContextMenuCallbacks()
{
    using Tracks = juce::Array<MusicFile>;
    // The menus may answer after this manager is gone: the actions hold a copy of the host and
    // do nothing once the window is gone.
    juce::Component::SafePointer<juce::Component> w (&host.window);
    // One copy shared by the lambdas below, taken now: a function put into the host after this
    // call is not seen by them. The lambdas that go through hooks read those when chosen, so a
    // hook may come later.
    auto h = std::make_shared<const Host> (host);
    // Looks the dialog manager up at each use. Null stands for a closed window, an unset lookup or
    // no manager yet, so every caller tests the result.
    auto dialogs = [w, h]() -> DialogManager* { return w != nullptr && h->dialogs ? h->dialogs() : nullptr; };
    auto paths = [] (const Tracks& tracks)
    {
        juce::StringArray out;
        for (const auto& t : tracks)
            out.add (t.filePath);
        return out.joinIntoString ("\n");
    };
    // Confirms a queue action with a toast that has only a title. The caller passes the
    // untranslated key.
    auto queued = [w] (const char* titleKey)
    {
        if (w != nullptr)
            NotificationManager::getInstance().showInAppToast (w.getComponent(), TRANS (titleKey), {}, NotificationToast::Style::Info, {},
                                                               nullptr);
    };

    ContextMenuManager::Callbacks cb;
    cb.onRemoveFolder = [dialogs] (const juce::File& folder)
    {
        if (auto* d = dialogs())
            d->confirmFolderRemoval (folder);
    };
    cb.onCopyFolderPath = [w, h] (int index)
    {
        if (w == nullptr)
            return;
        // The list is fetched when the item is chosen and the index checked against it, because
        // the folders may have changed since the menu opened. The other actions that look a folder
        // up by index do the same.
        const auto folders = h->library.getLibraryFolders();
        if (juce::isPositiveAndBelow (index, folders.size()))
            juce::SystemClipboard::copyTextToClipboard (folders[index].getFullPathName());
    };
    cb.onRescanAllFolders = [this] { perform (rescanAllFolders); };
    cb.onRescanFolder = [w, h] (int index)
    {
        if (w == nullptr || h->import() == nullptr)
            return;
        const auto folders = h->library.getLibraryFolders();
        if (juce::isPositiveAndBelow (index, folders.size()))
            h->import()->rescanFolderByPath (folders[index]);
    };
    cb.onRescanFolderPath = [w, h] (const juce::String& path)
    {
        if (w != nullptr && h->import() != nullptr && juce::File::isAbsolutePath (path))
            h->import()->rescanFolderByPath (juce::File (path));
    };
    // The first folder has nothing above it. After the move the playlist items are rebuilt, so
    // that entries made from the folders follow the new order.
    cb.onMoveFolderUp = [w, h] (int i)
    {
        if (w == nullptr || i <= 0)
            return;
        h->library.reorderFolder (i, i - 1);
        h->library.rebuildPlaylistItems();
    };
    cb.onMoveFolderDown = [w, h] (int i)
    {
        // The last folder has nothing below it: with three folders index 2 is refused, while index
        // 1 becomes a move from 1 to 2.
        if (w == nullptr || i < 0 || i >= h->library.getLibraryFolders().size() - 1)
            return;
        h->library.reorderFolder (i, i + 1);
        h->library.rebuildPlaylistItems();
    };
    // Turns a folder index into its folder. A closed window or an index out of range gives an
    // empty File, which both users of this helper recognise and ignore.
    auto folderAt = [w, h] (int index) -> juce::File
    {
        if (w == nullptr)
            return {};
        const auto folders = h->library.getLibraryFolders();
        return juce::isPositiveAndBelow (index, folders.size()) ? folders[index] : juce::File();
    };
    cb.onShowFolderPropertiesPath = [dialogs] (const juce::File& folder)
    {
        if (auto* d = dialogs(); d != nullptr && folder != juce::File())
            d->showFolderProperties (folder);
    };
    // Captures a copy of the path version, so that one must be assigned first: an empty
    // std::function copied here would throw when called. The copy also stays usable after cb has
    // been moved from at the end.
    cb.onShowFolderProperties = [folderAt, show = cb.onShowFolderPropertiesPath] (int index) { show (folderAt (index)); };
    cb.onBatchConvertFolderPath = [w, h] (const juce::File& folder)
    {
        if (folder == juce::File())
            return;
        const auto files = supportedAudioFilesIn (folder);
        // Tells the user when the scan finds nothing, instead of opening a conversion window with
        // an empty list.
        if (files.isEmpty())
        {
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::InfoIcon)
                                              .withTitle (TRANS ("BatchConvert"))
                                              .withMessage (TRANS ("NoSupportedAudioFilesInFolder"))
                                              .withButton (TRANS ("OK")),
                                          nullptr);
            return;
        }
        if (w != nullptr && h->tools() != nullptr)
            h->tools()->showBatchConvertWindow (files);
    };
    // Relies on the path version above having been assigned already, because it is copied here.
    cb.onBatchConvertFolder = [folderAt, convert = cb.onBatchConvertFolderPath] (int index) { convert (folderAt (index)); };
    cb.onSearchLyricsBatch = [this] (const Tracks& tracks)
    {
        if (tracks.isEmpty())
            return;
        if (hooks.searchLyricsBatch)
            hooks.searchLyricsBatch (tracks);
        else
            reportUnavailable ("SearchLyrics");
    };
    // The dialog manager checks the server and builds the link with its token.
    cb.onDownloadByQRCode = [this] (const MusicFile& f)
    {
        if (hooks.showDownloadQrCode)
            hooks.showDownloadQrCode (f);
        else
            reportUnavailable ("DownloadByQRCode");
    };
    // The list entry the main area shows, by the playlist panel's index; only user playlists
    // (entries with a track list) take or give tracks.
    auto userPlaylistAt = [w, h] (int index, PlaylistItem& out)
    {
        if (w == nullptr)
            return false;
        const auto items = h->library.getPlaylistItems();
        if (! juce::isPositiveAndBelow (index, items.size()) || items.getReference (index).trackPaths.isEmpty())
            return false;
        out = items.getReference (index);
        return true;
    };
    auto notStored = [w] (const char* titleKey)
    {
        if (w != nullptr)
            NotificationManager::getInstance().showInAppToast (w.getComponent(), TRANS (titleKey), TRANS ("PlaylistNotStored"),
                                                               NotificationToast::Style::Error, {}, nullptr);
    };
    // Acts on the playlist the panel shows now and finds the track by its path; the row passed in
    // is not used. The order of the conditions matters: userPlaylistAt fills entry, whose id the
    // removal then needs. The toast appears only when the removal itself reports failure.
    cb.onRemoveFromPlaylist = [w, h, userPlaylistAt, notStored] (const MusicFile& f, int)
    {
        PlaylistItem entry;
        if (w != nullptr && h->panels() != nullptr
            && userPlaylistAt (h->panels()->getCurrentIndex(), entry)
            && ! h->library.removeTrackFromPlaylistByPath (entry.id, f.filePath))
            notStored ("RemoveFromPlaylist");
    };
    cb.onAddToPlaylistAt = [w, h, userPlaylistAt, notStored] (int index, const MusicFile& f)
    {
        PlaylistItem entry;
        if (! userPlaylistAt (index, entry))
            return;
        if (! h->library.addTrackToPlaylist (entry.id, f.filePath))
            return notStored ("AddToPlaylist");
        // The page is refreshed only if the changed playlist is the one on show; adding to another
        // playlist leaves the current page alone.
        if (auto* panels = h->panels())
            if (auto* panel = panels->findPanel (index); panel != nullptr && panel == panels->getCurrentPanel() && panel->isVisible())
                panel->page.refreshFromLibrary();
    };
    cb.onPlayTrack = [w, h] (int row)
    {
        if (w != nullptr)
            h->playSelectedFile (row);
    };
    cb.onSearchLyrics = [this] (const MusicFile& f)
    {
        if (hooks.searchLyrics)
            hooks.searchLyrics (f);
        else
            reportUnavailable ("SearchLyrics");
    };
    cb.onShowTrackProperties = [dialogs] (const MusicFile& f)
    {
        if (auto* d = dialogs())
            d->showMusicFileProperties (f);
    };
    cb.onCopyFilePath = [] (const MusicFile& f) { juce::SystemClipboard::copyTextToClipboard (f.filePath); };
    cb.onCopyFilePaths = [paths] (const Tracks& t) { juce::SystemClipboard::copyTextToClipboard (paths (t)); };
    cb.onOpenWithDefaultApp = [] (const MusicFile& f)
    {
        // Opens only an absolute path to an existing file; an empty path, a relative one or a
        // folder does nothing.
        if (f.filePath.isNotEmpty() && juce::File::isAbsolutePath (f.filePath) && juce::File (f.filePath).existsAsFile())
            FileManagerReveal::open (juce::File (f.filePath));
    };
    cb.onCopySongNameArtist = [] (const MusicFile& f) { juce::SystemClipboard::copyTextToClipboard (titleArtistText ({ f })); };
    cb.onCopySongNamesArtists = [] (const Tracks& t) { juce::SystemClipboard::copyTextToClipboard (titleArtistText (t)); };
    cb.onSaveAlbumArt = [dialogs] (const MusicFile& f)
    {
        if (auto* d = dialogs())
            d->saveAlbumArt (f);
    };
    cb.onSaveAlbumArtBatch = [dialogs] (const Tracks& tracks)
    {
        // The dialog manager is looked up again for each track, so the rest of the batch is
        // skipped if the window goes away in between.
        for (const auto& f : tracks)
            if (auto* d = dialogs())
                d->saveAlbumArt (f);
    };
    cb.onDeleteTrack = [dialogs] (const MusicFile& f, int row)
    {
        if (auto* d = dialogs())
            d->deletePlaylistFile (f, row);
    };
    cb.onDeleteTracks = [dialogs] (const Tracks& tracks, const juce::Array<int>& rows)
    {
        // Runs from the last track to the first. With rows in ascending order, say 2 and 5, row 5
        // is handed over before row 2, so removing it does not shift the one still to come. An
        // empty list ends at once, as the first test already gives -1.
        for (int i = tracks.size(); --i >= 0;)
            if (auto* d = dialogs())
                d->deletePlaylistFile (tracks.getReference (i), i < rows.size() ? rows[i] : 0);
    };
    cb.onRemoveFromFavorites = [w, h] (const Tracks& tracks)
    {
        if (w == nullptr)
            return;
        auto& library = h->library;
        for (const auto& t : tracks)
            if (t.filePath.isNotEmpty() && library.isFavorite (t.filePath))
            {
                library.toggleFavorite (t.filePath);
                h->engine.notifyFavoriteStateChanged (t.filePath, library.isFavorite (t.filePath));
            }
    };
    cb.onAddToPlaylist = [dialogs] (const Tracks& tracks)
    {
        if (auto* d = dialogs())
            d->showAddToPlaylistDialog (tracks);
    };
    cb.onAddToQueue = [w, h, queued] (const MusicFile& f)
    {
        if (w == nullptr)
            return;
        h->engine.addQueueItem (f, -1);
        queued ("AddedToQueue");
    };
    cb.onAddToQueueBatch = [w, h, queued] (const Tracks& tracks)
    {
        if (w == nullptr || tracks.isEmpty())
            return;
        h->engine.addQueueItems (tracks, -1);
        queued ("AddedToQueue");
    };
    cb.onPlayNext = [w, h, queued] (const MusicFile& f)
    {
        if (w == nullptr)
            return;
        auto& engine = h->engine;
        // Inserts directly behind the current entry: with the current index at 3 the track goes to
        // position 4.
        engine.addQueueItem (f, engine.currentIndex.load() + 1);
        queued ("PlayingNext");
    };
    cb.getPlaylistItems = [w, h]
    {
        return w != nullptr ? h->library.getPlaylistItems() : juce::Array<PlaylistItem>();
    };
    // Gives -1 once the window is gone, an index that no list entry has.
    cb.getCurrentPlaylistIndex = [w, h] { return w != nullptr ? h->library.getCurrentViewIndex() : -1; };
    cb.onShowWindow = [w, h]
    {
        if (w != nullptr && h->shell() != nullptr)
            h->shell()->showFromTray();
    };
    cb.isWindowShown = [w, h]
    {
        if (w == nullptr)
            return false;
        // The window the tray hides and brings back, as the shell manager does.
        if (auto* window = h->mainWindow())
            return window->isVisible();
        return w->getTopLevelComponent()->isVisible();
    };
    cb.onHideWindow = [w, h]
    {
        if (w != nullptr && h->shell() != nullptr)
            h->shell()->hideToTray();
    };
    cb.onOpenDsp = [this] { perform (openDsp); };
    // Asks the application to quit through its own handler, as when the system requests it, so the
    // application decides how to close down. There is no instance to ask when the code runs
    // outside a JUCE application.
    cb.onExit = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };
    // Unlike isWindowShown above, this has no fallback: without a main window the answer is no,
    // even if the content sits in some other visible window.
    cb.isWindowVisible = [w, h]
    {
        auto* window = w != nullptr ? h->mainWindow() : nullptr;
        return window != nullptr && window->isVisible();
    };
    cb.isWallpaperEnabled = [w, h] { return w != nullptr && h->isWallpaperEnabled(); };
    // Takes the state wanted by the menu, whereas the desktopWallpaper command flips the current
    // one. As this does not pass through perform, it has to report the menu state change itself.
    cb.onSetWallpaperEnabled = [this] (bool enabled)
    {
        if (hooks.setWallpaperEnabled)
            hooks.setWallpaperEnabled (enabled);
        else
            reportUnavailable ("EnableWallpaper");
        menuStateChanged();
    };
    cb.isKeepScreenOn = [w, h] { return w != nullptr && h->shell() != nullptr && h->shell()->keepScreenOn; };
    cb.getRecentEntries = [w, h] (int count) { return w != nullptr ? h->recentEntries (count) : juce::Array<PlaybackHistoryEntry>(); };
    cb.onPlayRecent = [w, h] (const juce::String& path)
    {
        if (w == nullptr)
            return;
        // The window comes back from the tray before the file is opened, so the user sees what
        // starts to play. Without a shell manager the file is still opened.
        if (h->shell() != nullptr)
            h->shell()->showFromTray();
        h->openAndPlayFile (path);
    };
    // Sets the given state instead of flipping it as the keepScreenOn command does, so choosing
    // the same state twice does not undo it.
    cb.onSetKeepScreenOn = [w, h] (bool on)
    {
        if (w != nullptr && h->shell() != nullptr)
            h->shell()->updateKeepScreenOnState (on);
    };

    // Moves the finished callbacks into a new manager and hands its ownership to the host's
    // function. cb must not be used after this, and without an installer all of the callbacks are
    // dropped at the end of the method.
    if (host.installContextMenus)
        host.installContextMenus (std::make_unique<ContextMenuManager> (std::move (cb), &host.engine));
}
