#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string_view>

// Where the program keeps its own files. Each file is of one kind, and each kind has its folder
// ("KorvoPlayer" under the desktop's base folder of that kind):
//   configuration  $XDG_CONFIG_HOME (~/.config)       settings, shared.json, output profiles
//   data           $XDG_DATA_HOME (~/.local/share)    library, queue, effect state, skins
//   cache          $XDG_CACHE_HOME (~/.cache)         what can be fetched or made again
//   state          $XDG_STATE_HOME (~/.local/state)   error.log and the run logs
// Earlier versions kept everything in the configuration folder (and shared.json in a second one,
// "korvoplayer"); prepareAtStart() moves such an install once.
// Thread-safe; prepareAtStart() runs before any other thread uses the folders.
namespace AppPaths
{
enum class Kind
{
    config,
    data,
    cache,
    state
};

struct KindFolder
{
    Kind kind;
    const char* variable;         // the base directory variable, used when it is an absolute path
    const char* defaultUnderHome; // otherwise this, under the home folder
};

inline constexpr KindFolder kindFolders[] = {
    { Kind::config, "XDG_CONFIG_HOME", ".config" },
    { Kind::data, "XDG_DATA_HOME", ".local/share" },
    { Kind::cache, "XDG_CACHE_HOME", ".cache" },
    { Kind::state, "XDG_STATE_HOME", ".local/state" },
};

// Every file and folder the program keeps directly in its folders, with its kind. A name also
// covers its companions ("library.db-wal", "error.log.old", "dsp_config.xml.damaged-…").
struct Place
{
    std::string_view name;
    Kind kind;
};

inline constexpr Place places[] = {
    { "KorvoPlayer.settings", Kind::config },
    { "shared.json", Kind::config },
    { "output_device_profiles.xml", Kind::config },
    // The sandbox runner's own fallback (without XDG_RUNTIME_DIR): left where that code keeps it.
    { "sandboxes", Kind::config },

    { "library.db", Kind::data },
    { "playQueue.txt", Kind::data },
    { "dsp_config.xml", Kind::data },
    { "dsp_presets", Kind::data },
    { "EQPresets", Kind::data },
    { "environment", Kind::data },
    { "Plugins", Kind::data },
    { "plugin_config.xml", Kind::data },
    { "torrent_resume.json", Kind::data },
    { "torrents", Kind::data },
    { "applemusic_library.json", Kind::data },
    { "now_playing_skins", Kind::data },
    { "wallpapers", Kind::data },
    { "tools", Kind::data },
    { "WebData", Kind::data },
    { "ai_chat", Kind::data },
    { "ai_recommendations", Kind::data },
    { "ai_signals", Kind::data },

    { "CoverCache", Kind::cache },
    { "AudioDbCache", Kind::cache },
    { "artcache", Kind::cache },
    { "avatarcache", Kind::cache },
    { "torrent_trackers.txt", Kind::cache },

    { "error.log", Kind::state },
    { "Logs", Kind::state },
};

// The kind of a name found in a folder: its row, a companion of a row, or data for a name no row
// knows (so that nothing of an old install is left behind or taken for a cache).
Kind kindOfName (const juce::String& name);

// Each kind's folder as the environment gives it (getenv: a variable's value, empty when unset).
struct Folders
{
    juce::File config, data, cache, state;
    const juce::File& of (Kind kind) const;
};
Folders foldersFor (const std::function<juce::String (const char*)>& getenv, const juce::File& home);

// The folder of a kind, and a file or folder of the table in its kind's folder.
juce::File folder (Kind kind);
juce::File locate (std::string_view name);

juce::File getDataFolder();  // folder (Kind::data)
juce::File getLogsFolder();  // "Logs" in the state folder: run logs, crash files
juce::File getSharedFile();  // shared.json, read by the widget for the HTTP port

// Every folder the program keeps files in (for "delete all local data").
juce::Array<juce::File> allFolders();

// Points every kind's folder at one folder (tests). An empty file restores the default.
void setDataFolderOverride (const juce::File& folder);
juce::File getDataFolderOverride();

//==============================================================================
// The one-time move of an old install.
struct MoveReport
{
    juce::StringArray moved; // "name -> folder" per file or folder moved
    juce::String error;      // why nothing was moved, or empty
    bool keepsOldFolder = false;
};

// Moves what an old install keeps in "oldBase/KorvoPlayer" (and shared.json in "korvoplayer"
// beside the new configuration folder) into the folders of their kinds. Each item is renamed, or
// across file systems copied, compared and then removed. Any failure puts back what had moved and
// reports why, with keepsOldFolder set. A marker in the configuration folder makes a later call
// move nothing.
MoveReport moveOldLayout (const juce::File& oldBase, const Folders& to);

// The start of the player: moves an old install and then uses the folders of their kinds, or,
// when the move failed, the old folder for everything. Does nothing while an override is set.
MoveReport prepareAtStart();
// What prepareAtStart() did (for the log and a notice once the window is up).
MoveReport startReport();

inline constexpr const char* moveMarkerName = ".moved-to-kind-folders";
} // namespace AppPaths
