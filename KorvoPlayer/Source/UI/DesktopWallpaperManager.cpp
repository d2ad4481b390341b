#include "UI/DesktopWallpaperManager.h"
#include "Utils/SafeFileIO.h"

WallpaperStateSnapshot WallpaperStateSnapshot::fromSettings (juce::PropertiesFile& s)
{
    WallpaperStateSnapshot w;
    w.type = juce::jlimit (0, 2, s.getIntValue ("wallpaperType", 0));
    w.arrangement = s.getIntValue ("wallpaperArrangement", 0);
    w.webUrl = s.getValue ("wallpaperWebUrl", {});
    w.webPage = s.getValue ("wallpaperWebPage", "audio_visualizer");
    w.appPath = s.getValue ("wallpaperAppPath", {});
    w.appArgs = s.getValue ("wallpaperAppArgs", {});
    w.mediaPath = s.getValue ("wallpaperMediaPath", {});
    w.lyricsEnabled = s.getBoolValue ("wallpaperLyricsEnabled", false);
    w.lyricsStyle = s.getValue ("wallpaperLyricsStyle", "sweep");
    if (w.lyricsStyle.isEmpty())
        w.lyricsStyle = "sweep";
    w.baseColour = s.getValue ("wallpaperLyricsBaseColor", {});
    w.highlightColour = s.getValue ("wallpaperLyricsHighlightColor", {});
    // A stored NaN would pass a plain clamp.
    const double scale = s.getDoubleValue ("wallpaperLyricsFontScale", 1.0);
    w.fontScale = std::isfinite (scale) ? juce::jlimit (0.5, 2.0, scale) : 1.0;
    w.styleProps = s.getValue ("wallpaperLyricsStyleProps", "{}");
    juce::var parsed;
    juce::String error;
    // JUCE counts arrays as objects too: only a JSON object passes.
    if (! korvo::safeio::parseJson (w.styleProps, parsed, error, 32) || parsed.getDynamicObject() == nullptr)
        w.styleProps = "{}";
    w.enabled = s.getBoolValue ("wallpaperEnabled", false);
    w.hideIcons = s.getBoolValue ("wallpaperHideIcons", false);
    return w;
}

void DesktopWallpaperManager::setWallpaperType (int type)
{
    wallpaperType = juce::jlimit (0, 2, type);
}

void DesktopWallpaperManager::setEnabled (bool shouldBeEnabled)
{
    if (! shouldBeEnabled)
    {
        enabled = false;
        return;
    }
    if (userNotifier)
        userNotifier (TRANS ("FeatureNotAvailable"));
}

void DesktopWallpaperManager::setHideDesktopIcons (bool hide)
{
    hideDesktopIcons = hide;
}

WallpaperStateSnapshot DesktopWallpaperManager::getState() const
{
    WallpaperStateSnapshot w;
    w.type = wallpaperType.load();
    w.arrangement = arrangement.load();
    w.lyricsEnabled = lyricsEnabled.load();
    w.enabled = enabled.load();
    w.hideIcons = hideDesktopIcons.load();
    const std::lock_guard<std::mutex> held (lock);
    w.webUrl = webUrl;
    w.webPage = webPage;
    w.appPath = appPath;
    w.appArgs = appArgs;
    w.mediaPath = mediaPath;
    w.lyricsStyle = lyricsStyle;
    w.baseColour = baseColour;
    w.highlightColour = highlightColour;
    w.fontScale = fontScale;
    w.styleProps = styleProps;
    return w;
}

void DesktopWallpaperManager::restoreFromSettings (juce::PropertiesFile* settings)
{
    if (settings == nullptr || ! settings->getBoolValue ("wallpaperRestoreOnStartup", true))
        return;
    const auto w = WallpaperStateSnapshot::fromSettings (*settings);
    setWallpaperType (w.type);
    arrangement = w.arrangement;
    lyricsEnabled = w.lyricsEnabled;
    {
        const std::lock_guard<std::mutex> held (lock);
        webUrl = w.webUrl;
        webPage = w.webPage;
        appPath = w.appPath;
        appArgs = w.appArgs;
        mediaPath = w.mediaPath;
        lyricsStyle = w.lyricsStyle;
        baseColour = w.baseColour;
        highlightColour = w.highlightColour;
        fontScale = w.fontScale;
        styleProps = w.styleProps;
    }
    lyricsStyleChanged = true;
    lyricsColoursChanged = true;
    fontScaleChanged = true;
    stylePropsChanged = true;

    pauseOnBattery = settings->getBoolValue ("wpPauseBattery", false);
    pauseOnLockScreen = settings->getBoolValue ("wpPauseLockScreen", true);
    pauseOnRemoteDesktop = settings->getBoolValue ("wpPauseRemoteDesktop", true);
    pauseOnPowerSaving = settings->getBoolValue ("wpPausePowerSave", false);
    duckOnBattery = settings->getBoolValue ("wpDuckVolumeBattery", true);
    duckOnPowerSaving = settings->getBoolValue ("wpDuckVolumePowerSave", true);
    duckedVolume = settings->getDoubleValue ("wpDuckedVolume", 0.2);

    if (w.enabled)
    {
        setEnabled (true);
        setHideDesktopIcons (w.hideIcons);
    }
}
