#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperPropertyValues.h"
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

void DesktopWallpaperManager::setWebWallpaperUrl (const juce::String& url)
{
    {
        const std::lock_guard<std::mutex> held (lock);
        webUrl = url;
    }
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}

void DesktopWallpaperManager::saveState (juce::PropertiesFile* settings) const
{
    if (settings == nullptr)
        return;
    const auto w = getState();
    settings->setValue ("wallpaperEnabled", w.enabled);
    settings->setValue ("wallpaperType", w.type);
    settings->setValue ("wallpaperArrangement", w.arrangement);
    settings->setValue ("wallpaperHideIcons", w.hideIcons);
    settings->setValue ("wallpaperWebUrl", w.webUrl);
    settings->setValue ("wallpaperWebPage", w.webPage);
    settings->setValue ("wallpaperAppPath", w.appPath);
    settings->setValue ("wallpaperAppArgs", w.appArgs);
    settings->setValue ("wallpaperMediaPath", w.mediaPath);
    settings->setValue ("wallpaperLyricsEnabled", w.lyricsEnabled);
    settings->setValue ("wallpaperLyricsStyle", w.lyricsStyle);
    settings->setValue ("wallpaperLyricsBaseColor", w.baseColour);
    settings->setValue ("wallpaperLyricsHighlightColor", w.highlightColour);
    settings->setValue ("wallpaperLyricsFontScale", w.fontScale);
    settings->setValue ("wallpaperLyricsStyleProps", w.styleProps);
    settings->setValue ("wpPauseBattery", pauseOnBattery);
    settings->setValue ("wpPauseLockScreen", pauseOnLockScreen);
    settings->setValue ("wpPauseRemoteDesktop", pauseOnRemoteDesktop);
    settings->setValue ("wpPausePowerSave", pauseOnPowerSaving);
    settings->setValue ("wpDuckVolumeBattery", duckOnBattery);
    settings->setValue ("wpDuckVolumePowerSave", duckOnPowerSaving);
    settings->setValue ("wpDuckedVolume", duckedVolume);
    settings->saveIfNeeded();
}

juce::File DesktopWallpaperManager::valuesFile() const
{
    return propertiesFile != juce::File() ? propertiesFile : WallpaperPropertyValues::valuesFile();
}

DesktopWallpaperManager::PropertyState DesktopWallpaperManager::getPropertyState() const
{
    const std::lock_guard<std::mutex> held (propertiesLock);
    return properties;
}

namespace
{
juce::var parseObjectOrEmpty (const juce::String& text)
{
    juce::var v;
    juce::String error;
    if (! korvo::safeio::parseJson (text, v, error) || v.getDynamicObject() == nullptr || v.isArray())
        return juce::var (new juce::DynamicObject());
    return v;
}
} // namespace

void DesktopWallpaperManager::handleWallpaperProperties (const juce::String& schemaText)
{
    juce::var schema;
    juce::String error;
    if (! korvo::safeio::parseJson (schemaText, schema, error) || schema.getDynamicObject() == nullptr || schema.isArray())
        return;
    const auto url = getState().webUrl;
    const auto id = WallpaperPropertyValues::wallpaperIdFor (schema, url);
    if (id.isEmpty())
        return;
    const auto file = valuesFile();
    const auto merged = WallpaperPropertyValues::mergeSavedValues (file, id, WallpaperPropertyValues::schemaDefaults (schema));
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        properties = { id, url, schemaText, juce::JSON::toString (merged, false) };
    }
    propertiesChanged = true;
    WallpaperPropertyValues::saveWallpaperPropertiesEntry (file, id, merged);
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}

void DesktopWallpaperManager::setPropertyValue (const juce::String& key, const juce::String& valueJson)
{
    if (key.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        if (properties.wallpaperId.isEmpty())
            return;
        auto values = parseObjectOrEmpty (properties.propertyValuesJson);
        juce::var value;
        juce::String error;
        if (korvo::safeio::parseJsonValue (valueJson, value, error) && ! value.isVoid())
            values.getDynamicObject()->setProperty (key, value);
        properties.propertyValuesJson = juce::JSON::toString (values, false);
    }
    propertiesChanged = true;
}

void DesktopWallpaperManager::commitProperties()
{
    juce::String id;
    juce::var values;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        id = properties.wallpaperId;
        values = parseObjectOrEmpty (properties.propertyValuesJson);
    }
    if (id.isNotEmpty())
        WallpaperPropertyValues::saveWallpaperPropertiesEntry (valuesFile(), id, values);
}

void DesktopWallpaperManager::resetProperties()
{
    juce::String id;
    juce::var values;
    {
        const std::lock_guard<std::mutex> held (propertiesLock);
        id = properties.wallpaperId;
        if (id.isEmpty())
            return;
        juce::var schema;
        juce::String error;
        korvo::safeio::parseJson (properties.schemaJson, schema, error);
        values = WallpaperPropertyValues::schemaDefaults (schema);
        properties.propertyValuesJson = juce::JSON::toString (values, false);
    }
    propertiesChanged = true;
    WallpaperPropertyValues::saveWallpaperPropertiesEntry (valuesFile(), id, values);
    if (onWallpaperPropertiesChanged)
        onWallpaperPropertiesChanged();
}
