#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <mutex>

// The wallpaper settings as stored in the user settings.
struct WallpaperStateSnapshot
{
    int type = 0;        // 0 web page, 1 application, 2 image or video
    int arrangement = 0;
    juce::String webUrl, webPage { "audio_visualizer" }, appPath, appArgs, mediaPath;
    bool lyricsEnabled = false;
    juce::String lyricsStyle { "sweep" }, baseColour, highlightColour;
    double fontScale = 1.0;
    juce::String styleProps { "{}" };
    bool enabled = false, hideIcons = false;

    // Reads the stored keys, bringing out-of-range or unusable values back to what the player
    // can use (type 0..2, font scale 0.5..2, style properties a JSON object).
    static WallpaperStateSnapshot fromSettings (juce::PropertiesFile& settings);
};

// The desktop wallpaper's state. The windows that draw behind the desktop icons are not built on
// this desktop yet: switching the wallpaper on is refused and the user is told so, while every
// setting is kept and saved as it was chosen.
class DesktopWallpaperManager
{
public:
    void setWallpaperType (int type);
    // Refused (stays off, the user notifier says why) while there are no wallpaper windows.
    void setEnabled (bool shouldBeEnabled);
    void setHideDesktopIcons (bool hide);
    // Stores the page address (a file: URL of a page's entry file or a web address); the
    // windows, once there, load it. The store applies an installed wallpaper folder with
    // setWallpaperType (0), setWebWallpaperUrl (file URL of "dist/index.html" or "index.html")
    // and saveState.
    void setWebWallpaperUrl (const juce::String& url);
    // Writes every wallpaper setting and saves the file; nothing for a null file.
    void saveState (juce::PropertiesFile* settings) const;
    bool isEnabled() const noexcept { return enabled.load(); }

    // The start-up restore: the stored settings and the pause and ducking options, then the
    // switch when the wallpaper was on. Nothing without settings or when the restore is off.
    void restoreFromSettings (juce::PropertiesFile* settings);

    // Tells the user something about the wallpaper (a system notification in the player).
    std::function<void (const juce::String& text)> userNotifier;

    std::atomic<int> wallpaperType { 0 }, arrangement { 0 };
    std::atomic<bool> lyricsEnabled { false }, hideDesktopIcons { false };
    // Pause and ducking options.
    bool pauseOnBattery = false, pauseOnLockScreen = true, pauseOnRemoteDesktop = true, pauseOnPowerSaving = false;
    bool duckOnBattery = true, duckOnPowerSaving = true;
    double duckedVolume = 0.2;

    // Texts read by other threads: copies are taken under the lock.
    WallpaperStateSnapshot getState() const;
    std::atomic<bool> lyricsStyleChanged { false }, lyricsColoursChanged { false }, fontScaleChanged { false },
        stylePropsChanged { false };

    // Page properties. The schema handler runs for each window's report (message thread);
    // the render loop copies the values under the properties lock.
    void handleWallpaperProperties (const juce::String& schemaText);
    // The settings window's three property actions; nothing while no page reported a schema.
    void setPropertyValue (const juce::String& key, const juce::String& valueJson);
    void commitProperties();
    void resetProperties();
    struct PropertyState
    {
        juce::String wallpaperId, propertiesUrl, schemaJson, propertyValuesJson;
    };
    PropertyState getPropertyState() const;
    std::atomic<bool> propertiesChanged { false };
    std::function<void()> onWallpaperPropertiesChanged;
    // The values file; tests point it elsewhere.
    juce::File propertiesFile;

private:
    juce::File valuesFile() const;
    mutable std::mutex propertiesLock;
    PropertyState properties;

    mutable std::mutex lock;
    juce::String webUrl, webPage { "audio_visualizer" }, appPath, appArgs, mediaPath;
    juce::String lyricsStyle { "sweep" }, baseColour, highlightColour, styleProps { "{}" };
    double fontScale = 1.0;
    std::atomic<bool> enabled { false };
};
