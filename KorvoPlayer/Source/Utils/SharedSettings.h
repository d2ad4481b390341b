#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

// The program's one settings store: a per-user XML properties file shared by the whole
// process, written 3 s after the last change (or at once through saveIfNeeded()).
// Callers test getUserSettings() for null and read with an explicit default.
class SharedSettings
{
public:
    static constexpr int millisecondsBeforeSaving = 3000;
    // A settings file holds flat values and a few small XML lists.
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
    static constexpr int maxFileDepth = 32;

    // Created with its storage options (and the user file opened) on the first call; never absent.
    static juce::ApplicationProperties& getAppProperties();

    // Sets one value of the user file and writes the file at once. Message thread only.
    static void save (const juce::String& key, const juce::var& value);

    // The options the store is created with. On Linux the file lives in the data folder
    // (AppPaths), which also lets tests point it at a temporary folder.
    static juce::PropertiesFile::Options makeOptions();

    // Why the settings file cannot be used (damaged, oversized, nested too deeply, not a
    // settings file), or empty when it can or is missing.
    static juce::String checkSettingsFile (const juce::File& file);

    // Writes pending changes of the user file now. A failed write keeps the old file, logs one
    // line with the path and the reason and tells the user once, until a write succeeds again.
    // Changes the framework's own timed write could not store are written again shortly after.
    static bool flush();

    // A file the player keeps could not be written (`reason`: the system's error text). Logged
    // once and, with tellUser, handed to the failure handler, until reportWriteSucceeded.
    static void reportWriteFailed (const juce::File& file, const juce::String& reason, bool tellUser);
    static void reportWriteSucceeded (const juce::File& file);

    // Shows a failed write to the user; called on the message thread. Empty: only logged.
    using WriteFailureHandler = std::function<void (const juce::File& file, const juce::String& reason)>;
    static void setWriteFailureHandler (WriteFailureHandler handler);

    // End of shut-down: closes the file (writing any pending change) and destroys the store.
    // A later getAppProperties() creates it again, re-reading the file.
    static void shutdown();

    SharedSettings() = delete;

private:
    static std::unique_ptr<juce::ApplicationProperties>& getAppPropertiesInstance();
};

// Keys read or written by the application shell and the music library, with the defaults
// their readers use. The same literal serves reader and writer; keys are case-sensitive.
namespace SettingsKeys
{
inline constexpr const char* askedSetDefaultPlayer = "askedSetDefaultPlayer";     // bool, false
inline constexpr const char* pauseVisOnFocusLoss = "pauseVisOnFocusLoss";         // bool, true
inline constexpr const char* lastPlayedFilePath = "lastPlayedFilePath";           // string, ""
inline constexpr const char* lastPlayedPlaylistIndex = "lastPlayedPlaylistIndex"; // int, -1
inline constexpr const char* lastVolumeLinear = "lastVolumeLinear";               // double 0..1, 1.0
inline constexpr const char* recentAudioFiles = "recentAudioFiles";               // newline-separated paths, ""
inline constexpr const char* recentWallpaperFiles = "recentWallpaperFiles";       // newline-separated paths, ""
inline constexpr const char* hotkeys = "hotkeys";                                 // XML "Hotkeys", none
inline constexpr const char* keepScreenOn = "keepScreenOn";                       // bool, false
inline constexpr const char* notchMiniPlayerEnabled = "notchMiniPlayerEnabled";   // bool, false
inline constexpr const char* miniPlayerX = "miniPlayerX";                         // number as text, ""
inline constexpr const char* miniPlayerY = "miniPlayerY";                         // number as text, ""
inline constexpr const char* miniPlayerExpanded = "miniPlayerExpanded";           // bool, false
inline constexpr const char* miniPlayerExpandedLyrics = "miniPlayerExpandedLyrics"; // bool, false
inline constexpr const char* fileChangeDetection = "fileChangeDetection";         // bool, true
inline constexpr const char* searchHistory = "searchHistory";                     // XML "SearchHistory", none
inline constexpr const char* resumeLastPlayback = "resumeLastPlayback";           // bool, owned by the settings panel
inline constexpr const char* itunesSearchBaseUrl = "itunesSearchBaseUrl";         // text, the catalogue's base URL; empty: no online covers
} // namespace SettingsKeys

namespace SettingsDefaults
{
inline constexpr bool askedSetDefaultPlayer = false;
inline constexpr bool pauseVisOnFocusLoss = true;
inline constexpr int lastPlayedPlaylistIndex = -1;
inline constexpr double lastVolumeLinear = 1.0;
inline constexpr bool keepScreenOn = false;
inline constexpr bool notchMiniPlayerEnabled = false;
inline constexpr bool miniPlayerExpanded = false;
inline constexpr bool miniPlayerExpandedLyrics = false;
inline constexpr bool fileChangeDetection = true;
inline constexpr const char* itunesSearchBaseUrl = "https://itunes.apple.com";
// Text keys (paths, recent lists, mini-player position) default to the empty text.
} // namespace SettingsDefaults
