#pragma once

#include "KorvoPch.h"

// Installs web tools into the tools folder (WebViewPageSetup::toolsRoot()) and holds the one safe
// zip unpacker of the program, also used by the store installs and the settings' skin import.
// No state: the tools folder is the whole state. Registry fetches and installs run on detached
// worker threads and post their callbacks (copies of the caller's functions) to the message
// thread; callers guard their own lifetime.
//
// Tools folder entries: "<id>" (an installed tool), "<id>.download.zip" (a registry download),
// "<id>.installing" and "__local_.installing" (staging), "<id>.old" (the previous version during
// a swap). A sanitized id never holds a dot, so these never clash.
class PluginInstaller
{
public:
    struct RegistryEntry
    {
        juce::String id, name, version, description, download, sha256;
    };

    struct InstalledEntry
    {
        juce::String id, name, version;
        bool hasManifest = false;
    };

    // Letters, digits, "-" and "_" of the trimmed text; empty when nothing is left or more than
    // 64 characters are.
    static juce::String sanitizeId (const juce::String& text);
    // The tools root's child of that id, or an empty file when the id sanitizes to nothing.
    static juce::File pluginDir (const juce::String& id);
    // -1, 0 or 1 over the first three numbers ("-" suffixes dropped, missing numbers 0).
    static int compareSemver (const juce::String& a, const juce::String& b);

    // The registry from its raw-file address, else from its mirror. The callback gets the entries
    // and an error text (empty on success), on the message thread. Returns at once.
    using RegistryCallback = std::function<void (std::vector<RegistryEntry>, juce::String)>;
    static void fetchRegistry (RegistryCallback callback);
    // The registry's two addresses: KORVO_TOOL_REGISTRY_URL and KORVO_TOOL_REGISTRY_MIRROR_URL
    // when set (tests, mirrors of one's own), else the built-in ones. Read anew at every fetch.
    static juce::String registryUrl();
    static juce::String registryMirrorUrl();
    // Parses one registry body: false when it is not a JSON object with an array "plugins".
    static bool parseRegistry (const juce::String& body, std::vector<RegistryEntry>& entries);

    // A folder of the tools root that is the installer's own (a hidden one, a staging folder, a
    // previous version during a swap, a download): never a tool, even with an entry page in it.
    static bool isWorkingEntryName (const juce::String& name);
    // Installed tools sorted by id (UTF-8 byte order). Message thread.
    static std::vector<InstalledEntry> scanInstalled();
    // Deletes the tool's folder; false when there is none or it could not be deleted.
    static bool uninstall (const juce::String& id);

    using ProgressCallback = std::function<void (float)>;
    using DoneCallback = std::function<void (bool ok, juce::String message)>;
    // Downloads, verifies (size, zip signature, SHA-256), unpacks, validates and swaps the tool
    // into place; the previous version survives every failure. Returns at once.
    static void install (const RegistryEntry& entry, ProgressCallback progress, DoneCallback done);
    // The same for a zip the user picked, without download and checksum; the message of a
    // success is "<id> v<version>".
    static void installFromZip (const juce::File& zip, DoneCallback done);

    // The jobs themselves, on the calling thread (the two above run them on workers); progress
    // and completion are called on that thread.
    static juce::Result runInstall (const RegistryEntry& entry, const ProgressCallback& progress);
    static juce::Result runInstallFromZip (const juce::File& zip, juce::String& message);

    // The lowercase hexadecimal SHA-256 of a file, read in 64 KiB pieces; empty when it cannot be
    // opened.
    static juce::String sha256OfFile (const juce::File& file);

    // Moves one folder onto another path; replaceable so tests can keep a folder busy (Linux
    // does not lock folders whose files are open). Empty: File::moveFileTo.
    static void setFolderMoverForTests (std::function<bool (const juce::File& from, const juce::File& to)> mover);

    // Unpacks every entry of the archive into targetDir (created as needed). Every entry name is
    // tested before anything is written: absolute names, "..", ":" and components that are not
    // legal file names refuse the whole archive, and so does any link entry. Nothing is written
    // through a link already in the target. Encrypted, ZIP64 and other than
    // stored or deflated entries, truncated archives and archives past the bounds below are
    // refused. On a failure the entries already written stay (callers extract into a folder of
    // their own and delete it). A file that is no zip at all unpacks to nothing. Any thread.
    static juce::Result extractZipSafely (const juce::File& zipFile, const juce::File& targetDir);

    // Bounds that keep a hostile archive or server from filling the memory or the disk.
    static constexpr int maxEntries = 20000;
    // Unpacked bytes of one archive, counted as they are written.
    static constexpr juce::int64 maxTotalBytes = (juce::int64) 1 << 30;
    // An entry may inflate to at most this many times its stored size once past the floor.
    static constexpr juce::int64 maxCompressionRatio = 200;
    static constexpr juce::int64 compressionRatioFloorBytes = 1 << 20;
    // The registry body, and a tool archive as downloaded.
    static constexpr juce::int64 maxRegistryBytes = 4 << 20;
    static constexpr juce::int64 maxArchiveBytes = 64 << 20;
};
