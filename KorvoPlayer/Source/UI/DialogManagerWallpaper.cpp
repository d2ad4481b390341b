/*
 * Ties a settings window, created on the first click, to a wallpaper manager that can be replaced
 * or taken away at run time. Edits travel from the window's callbacks to the manager; the way back
 * is a full refill from the manager's state just before the window is shown. Callbacks hold weak
 * references and look up their targets when they run, so window, dialog manager and wallpaper need
 * no fixed order of destruction. The settings file is written here on enabling, on choosing a
 * preset and on applying a path; the other callbacks just hand their value to the manager.
 */
#include "Platform/WallpaperApplication.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/DialogManager.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreWindow.h"

// The wallpaper settings window's link to the desktop wallpaper: its eighteen callbacks, the
// filling from the wallpaper's state, the two choosers and the ways in from other windows.

namespace dmwallpaper_detail
{
juce::PropertiesFile* settingsFile()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

// Combo item ids start at 1 because JUCE keeps 0 for "nothing selected": type 0 becomes item 1,
// type 1 item 2 and type 2 item 3. An unknown type falls back to item 1.
int typeItemFor (int type)
{
    return type == 2 ? 3 : type == 1 ? 2 : 1;
}
} // namespace dmwallpaper_detail

using namespace dmwallpaper_detail;

// Swaps the wallpaper the window works on; null takes it away and hides the window. The window
// object and its callbacks stay, which is why each callback that uses the wallpaper checks for
// null.
void DialogManager::setWallpaperManager (DesktopWallpaperManager* manager)
{
    // The outgoing manager is still written to here, so it has to be alive at the time of this
    // call. Without the reset it would go on refreshing a window that now belongs to another
    // manager.
    if (wallpaperManager != nullptr)
        wallpaperManager->onWallpaperPropertiesChanged = nullptr;
    wallpaperManager = manager;
    if (manager == nullptr)
    {
        if (wallpaperWindow != nullptr)
            wallpaperWindow->setVisible (false);
        return;
    }
    juce::WeakReference<DialogManager> self (this);
    manager->onWallpaperPropertiesChanged = [self]
    {
        // A change reported by the wallpaper rebuilds the section only while the window is
        // visible; a hidden one is refilled when it opens.
        if (auto* d = self.get())
            d->showWallpaperProperties (true);
    };
}

juce::String DialogManager::selectedPresetFor (int type, const juce::String& webUrl, const juce::String& mediaPath)
{
    if (type == 2)
        return mediaPath;
    if (type != 0 || ! webUrl.startsWithIgnoreCase ("file:///"))
        return {};
    auto folder = juce::URL (webUrl).getLocalFile().getParentDirectory();
    if (folder.getFileName().equalsIgnoreCase ("dist"))
        folder = folder.getParentDirectory();
    return folder.isDirectory() ? folder.getFullPathName() : juce::String();
}

void DialogManager::showWallpaperProperties (bool onlyWhenVisible)
{
    // With onlyWhenVisible false the section is built for a window that is still hidden, as
    // fillWallpaperWindow needs.
    if (wallpaperWindow == nullptr || wallpaperManager == nullptr || (onlyWhenVisible && ! wallpaperWindow->isVisible()))
        return;
    auto props = wallpaperManager->getPropertyState();
    const auto url = wallpaperManager->getState().webUrl;
    // Properties of another page than the one shown now are not offered.
    if (props.propertiesUrl.isNotEmpty() && url.isNotEmpty() && props.propertiesUrl != url)
        props.schemaJson = props.propertyValuesJson = {};
    // Runs with emptied strings too, so a mismatch rebuilds the section instead of leaving the
    // earlier page's properties in it.
    wallpaperWindow->getContent().rebuildPropertiesSection (props.schemaJson, props.propertyValuesJson);
}

// Asks for one file and answers through onChosen, later in the case of the real dialog. Cancelling
// gives an empty juce::File, which callers have to test for.
void DialogManager::chooseWallpaperFile (const juce::String& title, const juce::String& patterns, std::function<void (const juce::File&)> onChosen)
{
    // An installed hook replaces the dialog completely and takes over the duty of calling
    // onChosen.
    if (hooks.chooseWallpaperFile)
    {
        hooks.chooseWallpaperFile (title, patterns, std::move (onChosen));
        return;
    }
    // Kept in a member because launchAsync returns at once and the dialog has to live until the
    // user answers. A new request replaces the previous dialog object.
    chooser = std::make_unique<korvo::platform::FileDialog> (title, juce::File(), patterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [onChosen] (const juce::Array<juce::File>& chosen)
                          {
                              onChosen (chosen.isEmpty() ? juce::File() : chosen.getFirst());
                          });
}

// Creates the window and sets its callbacks without showing or filling it. It reads no wallpaper
// state, so fillWallpaperWindow has to follow before the window is shown.
void DialogManager::createWallpaperWindow()
{
    wallpaperWindow = std::make_unique<WallpaperStyleWindow> (window.getWidth(), window.getHeight());
    auto& w = *wallpaperWindow;
    juce::WeakReference<DialogManager> self (this);
    // Every action goes through the dialog manager, which may outlive the wallpaper: each one
    // looks the wallpaper up when it runs.
    const auto withWallpaper = [self] (std::function<void (DialogManager&, DesktopWallpaperManager&)> f)
    {
        // Both captures are copies, so the returned action stays usable after this function has
        // ended; the wallpaper is looked up at the call.
        return [self, f]
        {
            if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
                f (*d, *d->wallpaperManager);
        };
    };
    w.onEnabledChanged = [self] (bool on)
    {
        auto* d = self.get();
        if (d == nullptr || d->wallpaperManager == nullptr)
            return;
        d->wallpaperManager->setEnabled (on);
        // The light follows isEnabled() read back from the manager, not the requested value, so it
        // shows the state that was really reached.
        if (d->hooks.setWallpaperLit)
            d->hooks.setWallpaperLit (d->wallpaperManager->isEnabled());
        d->wallpaperManager->saveState (settingsFile());
    };
    w.onHideIconsChanged = [self] (bool hide)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setHideDesktopIcons (hide);
    };
    w.onTypeChanged = [self] (int type)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setWallpaperType (type);
    };
    w.onLyricsOverlayToggled = [self] (bool on)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->lyricsEnabled = on;
    };
    w.onLyricsStyleChanged = [self] (const juce::String& id)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setLyricsStyle (id);
    };
    w.onLyricsStylePropsChanged = [self] (const juce::String& json)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setLyricsStyleProps (json);
    };
    w.onLyricsFontScaleChanged = [self] (double scale)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setLyricsFontScale (scale);
    };
    w.onLyricsColorsChanged = [self] (const juce::String& base, const juce::String& highlight)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setLyricsColours (base, highlight);
    };
    w.onArrangementChanged = [self] (int arrangement)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setArrangement (arrangement);
    };
    w.onWebUrlChanged = [self] (const juce::String& url)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setWebWallpaperUrl (url);
    };
    w.onAppArgsChanged = [self] (const juce::String& args)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setApplicationArgs (args);
    };
    // A file choice can arrive after the window is gone. This pointer turns null then, and the
    // choosers' callbacks test it together with the dialog manager before touching either.
    juce::Component::SafePointer<WallpaperStyleWindow> safeWindow (&w);
    w.onBrowseMedia = [self, safeWindow]
    {
        auto* d = self.get();
        if (d == nullptr)
            return;
        d->chooseWallpaperFile (TRANS ("SelectAnImageVideoOrAudioFile"),
                                "*.jpg;*.jpeg;*.png;*.bmp;*.webp;*.gif;*.mp4;*.mkv;*.avi;*.mov;*.wmv;*.webm;*.mp3;*.m4a;*.aac;*.wav;*.flac;*.ogg;*.opus",
                                [self, safeWindow] (const juce::File& file)
                                {
                                    auto* dm = self.get();
                                    if (dm == nullptr || safeWindow == nullptr || file == juce::File())
                                        return;
                                    dm->applyWallpaperPath (file, wallpaperMediaFile);
                                    safeWindow->setMediaPath (file.getFullPathName());
                                    // The history belongs to the browse action: a path that
                                    // reaches applyWallpaperPath from elsewhere is not added by
                                    // that method.
                                    safeWindow->getContent().addToMediaHistory (file.getFullPathName());
                                });
    };
    // Here an application is an executable or a desktop entry.
    w.onBrowseApplication = [self, safeWindow]
    {
        auto* d = self.get();
        if (d == nullptr)
            return;
        // Executables share no common extension, so the pattern lets every file through and the
        // check follows the choice.
        d->chooseWallpaperFile (TRANS ("SelectApplication"), "*", [self, safeWindow] (const juce::File& file)
        {
            auto* dm = self.get();
            if (dm == nullptr || safeWindow == nullptr || file == juce::File())
                return;
            // A file that could never be started is not taken (the old choice stays).
            const auto command = WallpaperHelpers::applicationCommandFor (file, {});
            if (command.error.isNotEmpty())
            {
                if (dm->wallpaperManager != nullptr && dm->wallpaperManager->userNotifier)
                    dm->wallpaperManager->userNotifier (TRANS ("WallpaperApplicationCannotStart") + ": " + command.error);
                return;
            }
            // Reached only by a file that passed the check above, since this call stores and saves
            // the path without testing it again.
            dm->applyWallpaperPath (file, wallpaperApplication);
            safeWindow->setApplicationPath (file.getFullPathName());
        });
    };
    // Applies a preset, then shows and saves whatever state results. An unknown kind, or a web
    // page folder without an entry file, changes nothing in the wallpaper but still goes through
    // the refresh below.
    w.onPresetSelected = [self, safeWindow] (const juce::String& kind, const juce::String& path)
    {
        auto* d = self.get();
        if (d == nullptr || d->wallpaperManager == nullptr || safeWindow == nullptr)
            return;
        auto& m = *d->wallpaperManager;
        if (kind == "image" || kind == "video")
        {
            m.setWallpaperType (2);
            m.setMediaPath (path);
        }
        else if (kind == "webpage")
        {
            // For a web page the path names the preset's folder, and the page to load is looked up
            // in it. The type is switched only once that file is known to exist, so a broken
            // preset leaves the current wallpaper running.
            const auto entry = webWallpaperEntry (juce::File (path));
            if (entry.existsAsFile())
            {
                m.setWallpaperType (0);
                m.setWebWallpaperUrl (juce::URL (entry).toString (false));
            }
        }
        const auto state = m.getState();
        auto& c = safeWindow->getContent();
        // Set without notification, otherwise showing the new type would come back as if the user
        // had chosen it. Visibility is therefore updated by hand on the next line.
        c.typeCombo.setSelectedId (typeItemFor (state.type), juce::dontSendNotification);
        c.updateVisibilityForType();
        safeWindow->setMediaPath (state.mediaPath);
        c.webUrlEditor.setText (state.webUrl, false);
        m.saveState (settingsFile());
    };
    w.onOpenStore = [self]
    {
        if (auto* d = self.get())
            d->showStore ("wallpaper");
    };
    w.onPropertyChanged = [self] (const juce::String& key, const juce::String& valueJson)
    {
        if (auto* d = self.get(); d != nullptr && d->wallpaperManager != nullptr)
            d->wallpaperManager->setPropertyValue (key, valueJson);
    };
    // These two actions carry no arguments, so the shared wrapper does the lookups that the other
    // callbacks write out themselves.
    w.onPropertiesCommit = withWallpaper ([] (DialogManager&, DesktopWallpaperManager& m) { m.commitProperties(); });
    w.onPropertiesReset = withWallpaper ([] (DialogManager&, DesktopWallpaperManager& m) { m.resetProperties(); });
}

// Loads the manager's whole state into the window. Window and manager must both exist:
// handleWallpaperClicked checks the manager and creates the window first.
void DialogManager::fillWallpaperWindow()
{
    auto& w = *wallpaperWindow;
    auto& c = w.getContent();
    auto& m = *wallpaperManager;
    const auto state = m.getState();
    const auto setSwitch = [] (ToggleSwitch& s, bool on)
    {
        // Switches that already show the right state are left alone, so opening the window
        // animates just those that differ.
        if (s.isOn() != on)
        {
            s.setOn (on);
            s.startToggleAnimation();
        }
    };
    setSwitch (c.enableToggle, state.enabled);
    setSwitch (c.hideIconsToggle, state.hideIcons);
    c.typeCombo.setSelectedId (typeItemFor (state.type), juce::dontSendNotification);
    c.updateVisibilityForType();
    setSwitch (c.lyricsOverlayToggle, state.lyricsEnabled);
    c.setLyricsState (state.lyricsStyle, state.styleProps, state.fontScale, state.baseColour, state.highlightColour);
    // Arrangements 0 to 2 are items 1 to 3. A value outside that range leaves the combo as it was.
    if (state.arrangement >= 0 && state.arrangement <= 2)
        c.arrangementCombo.setSelectedId (state.arrangement + 1, juce::dontSendNotification);
    c.webUrlEditor.setText (state.webUrl, false);
    w.setApplicationPath (state.appPath);
    c.appArgsEditor.setText (state.appArgs, false);
    w.setMediaPath (m.getMediaPath());
    // The window is still hidden here; passing true would return early and leave the properties of
    // the last visit.
    showWallpaperProperties (false);
    w.setSelectedPreset (selectedPresetFor (state.type, state.webUrl, state.mediaPath));
}

// One click opens the window, the next hides it. Hiding keeps the object, so its callbacks are set
// just once.
void DialogManager::handleWallpaperClicked()
{
    if (wallpaperManager == nullptr)
        return;
    if (wallpaperWindow == nullptr)
        createWallpaperWindow();
    if (wallpaperWindow->isVisible())
    {
        wallpaperWindow->setVisible (false);
        return;
    }
    // Refilled at each opening, because the wallpaper may have changed while the window was
    // hidden.
    fillWallpaperWindow();
    // On the monitor of the main window.
    wallpaperWindow->show (window);
}

// Common path for a new media file or application, whether or not the window exists yet: manager
// first, then the window's text, then recents and settings. Any kind other than
// wallpaperApplication is treated as media.
void DialogManager::applyWallpaperPath (const juce::File& file, WallpaperKind kind)
{
    if (wallpaperManager == nullptr)
        return;
    const auto path = file.getFullPathName();
    if (kind == wallpaperApplication)
    {
        wallpaperManager->setApplicationPath (path);
        if (wallpaperWindow != nullptr)
            wallpaperWindow->setApplicationPath (path);
    }
    else
    {
        wallpaperManager->setMediaPath (path);
        if (wallpaperWindow != nullptr)
            wallpaperWindow->setMediaPath (path);
    }
    // An empty or vanished path is still applied and saved, but it does not enter the recent list.
    if (path.isNotEmpty() && file.exists() && hooks.addRecentWallpaper)
        hooks.addRecentWallpaper (file);
    wallpaperManager->saveState (settingsFile());
}
