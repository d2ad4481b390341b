/*
 * Installs, lists and removes web tools, each a folder under the tools root. A registry install
 * downloads an archive, checks its size and checksum, unpacks it into a staging folder, checks the
 * manifest and only then swaps the folder into place, so a failure before the swap leaves the
 * installed copy alone. A local archive joins at the unpacking step. runInstall() and
 * runInstallFromZip() block; install(), installFromZip() and fetchRegistry() run on a launched
 * thread and post their callbacks to the message thread. Working files live beside the tools under
 * reserved name endings that the scan skips.
 */
#include "Web/PluginInstaller.h"
#include "Online/OnlineService.h"
#include "Utils/HttpClient.h"
#include "Utils/PathConfinement.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <mutex>

namespace plugininstaller_detail
{
// Refuses a name instead of cleaning it, so what is written is what the archive says. 128
// characters pass, 129 do not. An empty part would pass, which is why the caller skips those
// first.
bool isLegalComponent (const juce::String& part)
{
    return part.length() <= 128 && ! part.containsAnyOf ("\"#@,;:<>*^|?\\/");
}

// Walks from `folder` up to (not including) `root`: true when any step is a symbolic link.
bool leadsThroughLink (const juce::File& root, juce::File folder)
{
    // For root/a/b this looks at b, then a. The root itself is not tested, and a step that does
    // not exist yet is no link, so the walk can run before folders are created.
    while (folder != root && folder.isAChildOf (root))
    {
        if (folder.isSymbolicLink())
            return true;
        folder = folder.getParentDirectory();
    }
    return false;
}

// What the central directory says of one entry, read by us: juce::ZipFile does not report
// encryption, the method or ZIP64 fields, and takes a cut-off archive for an empty one.
struct RawEntry
{
    juce::String name;
    int flags = 0, method = 0;
    // 64 bits wide so that the unsigned 32-bit field value 0xffffffff stays positive and can be
    // recognised as the ZIP64 mark.
    juce::int64 compressedSize = 0, uncompressedSize = 0;
};

juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
int le16 (const juce::uint8* p) { return (int) juce::ByteOrder::littleEndianShort (p); }

// Empty result: fine (also for a file that is no zip at all, whose entries are none).
juce::String readCentralDirectory (const juce::File& zipFile, std::vector<RawEntry>& entries)
{
    // A file that cannot be opened also counts as one without entries; `entries` is only appended
    // to, so the caller passes an empty vector.
    juce::FileInputStream in (zipFile);
    if (! in.openedOk())
        return {};
    const auto length = in.getTotalLength();
    juce::uint8 magic[4] = {};
    if (length < 4 || in.read (magic, 4) != 4 || magic[0] != 'P' || magic[1] != 'K')
        return {};

    // The end record lies in the last 22 + 65535 bytes.
    const auto tailSize = (int) juce::jmin (length, (juce::int64) 22 + 65535);
    // 22 bytes is the fixed part of the end record and 65535 the longest comment that can follow
    // it, so a larger tail would find nothing more.
    juce::HeapBlock<juce::uint8> tail ((size_t) tailSize);
    in.setPosition (length - tailSize);
    if (in.read (tail.get(), tailSize) != tailSize)
        return "corrupt zip (unreadable)";
    int end = -1;
    // Searches backwards because only the comment may follow the record. Starting 22 bytes before
    // the end keeps the field reads below inside the buffer. A 10-byte file starts at -12, so the
    // loop never runs and the file is reported as truncated.
    for (int i = tailSize - 22; i >= 0; --i)
        if (le32 (tail + i) == 0x06054b50u)
        {
            end = i;
            break;
        }
    if (end < 0)
        return "corrupt zip (truncated: no central directory)";

    const auto* e = tail.get() + end;
    const auto count = le16 (e + 10);
    const auto cdSize = (juce::int64) le32 (e + 12), cdOffset = (juce::int64) le32 (e + 16);
    // A field filled with ones means the real value is in a ZIP64 record, which this reader does
    // not follow.
    if (count == 0xffff || cdSize == 0xffffffffLL || cdOffset == 0xffffffffLL)
        return "unsupported zip (ZIP64, or more than 65535 entries)";
    // Tested before the directory is loaded, so the count also bounds the loop and the vector
    // below.
    if (count > PluginInstaller::maxEntries)
        return "zip has too many entries (" + juce::String (count) + ")";
    // Turns the index in the tail into a file position: with 100000 bytes the tail starts at
    // 34443, and a record found at 65535 lies at 99978, 22 bytes before the end.
    const auto endPosition = length - tailSize + end;
    // The directory has to end before its end record. This also keeps the block read next no
    // larger than the file.
    if (cdOffset + cdSize > endPosition)
        return "corrupt zip (truncated)";

    juce::MemoryBlock cd;
    in.setPosition (cdOffset);
    if (in.readIntoMemoryBlock (cd, (ssize_t) cdSize) != (size_t) cdSize)
        return "corrupt zip (truncated)";
    const auto* p = static_cast<const juce::uint8*> (cd.getData());
    size_t pos = 0;
    for (int i = 0; i < count; ++i)
    {
        // 46 bytes is the fixed part of a directory header; its presence is tested before any
        // field is read.
        if (pos + 46 > cd.getSize() || le32 (p + pos) != 0x02014b50u)
            return "corrupt zip (bad central directory)";
        const auto* h = p + pos;
        const auto nameLength = (size_t) le16 (h + 28);
        if (pos + 46 + nameLength > cd.getSize())
            return "corrupt zip (bad central directory)";
        RawEntry entry;
        entry.flags = le16 (h + 8);
        entry.method = le16 (h + 10);
        entry.compressedSize = (juce::int64) le32 (h + 20);
        entry.uncompressedSize = (juce::int64) le32 (h + 24);
        const auto localOffset = (juce::int64) le32 (h + 42);
        // The stored name has no terminating zero, so the length tested above limits the read.
        entry.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (h + 46), (int) nameLength);
        if (entry.compressedSize == 0xffffffffLL || entry.uncompressedSize == 0xffffffffLL || localOffset == 0xffffffffLL)
            return "unsupported zip entry (ZIP64): " + entry.name;
        // Bit 0 of the flags marks an encrypted entry.
        if ((entry.flags & 1) != 0)
            return "unsupported zip entry (encrypted): " + entry.name;
        // 0 is stored, 8 is deflate.
        if (entry.method != 0 && entry.method != 8)
            return "unsupported zip entry (compression method " + juce::String (entry.method) + "): " + entry.name;
        // A local header takes at least 30 bytes and its data must end before the directory. With
        // offset 0, 100 compressed bytes and the directory at 120, 130 exceeds 120 and the archive
        // is refused.
        if (localOffset + 30 + entry.compressedSize > cdOffset)
            return "corrupt zip (truncated): " + entry.name;
        entries.push_back (entry);
        // Name, extra field and comment follow the fixed part. A length that leads past the block
        // is caught by the test at the top of the next pass, or does no harm after the last entry.
        pos += 46 + nameLength + (size_t) le16 (h + 30) + (size_t) le16 (h + 32);
    }
    return {};
}

void setTimes (const juce::File& file, juce::Time time)
{
    file.setLastModificationTime (time);
    file.setLastAccessTime (time);
}
} // namespace plugininstaller_detail

// Unpacks an archive or stops at the first fault. Names and declared sizes are tested for the
// whole archive before the first write, but a failure during extraction leaves the files written
// so far, so callers unpack into a staging folder and delete it on failure.
juce::Result PluginInstaller::extractZipSafely (const juce::File& zipFile, const juce::File& targetDir)
{
    using namespace plugininstaller_detail;

    std::vector<RawEntry> raw;
    const auto directoryError = readCentralDirectory (zipFile, raw);
    if (directoryError.isNotEmpty())
        return juce::Result::fail (directoryError);

    juce::ZipFile zip (zipFile);
    const int count = zip.getNumEntries();
    if (count > maxEntries)
        return juce::Result::fail ("zip has too many entries (" + juce::String (count) + ")");
    // The second pass looks up raw[i] by juce::ZipFile's index, so both lists must have the same
    // length and order. This also catches an archive that one reader takes for empty and the other
    // does not.
    if ((size_t) count != raw.size())
        return juce::Result::fail ("corrupt zip (bad central directory)");

    // Pass 1: every name is tested before anything is written.
    juce::int64 total = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr)
            return juce::Result::fail ("corrupt zip (null entry)");

        const auto stored = entry->filename;
        // Links are refused outright: a chain of them can leave the target although each one
        // looks inside on its own, and no skin, tool or store item needs one.
        if (entry->isSymbolicLink)
            return juce::Result::fail ("zip entry is a link: " + stored);
        // Backslashes count as separators from here on, so "a\b" is judged as folder a and entry
        // b.
        const auto name = stored.replaceCharacter ('\\', '/');
        // Two dots are refused anywhere in the name, so "notes..txt" fails as well as "../x".
        if (name.startsWithChar ('/') || name.containsChar (':') || name.contains (".."))
            return juce::Result::fail ("unsafe zip entry: " + stored);

        // Counts the parts that really name something: "a//b" has two, while "./" has none and is
        // refused, since it would stand for the target folder itself.
        int used = 0;
        for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
        {
            if (part.isEmpty() || part == ".")
                continue;
            if (! isLegalComponent (part))
                return juce::Result::fail ("unsafe zip entry: " + stored);
            ++used;
        }
        if (used == 0)
            return juce::Result::fail ("empty zip entry: " + stored);

        // These are declared sizes, which lets an oversized archive fail before anything is
        // written; the second pass counts the real bytes.
        total += juce::jmax ((juce::int64) 0, entry->uncompressedSize);
        if (total > maxTotalBytes)
            return juce::Result::fail ("zip too large to unpack: " + stored);
    }

    // Pass 2: extraction; the first failure stops it.
    total = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto path = entry->filename.replaceCharacter ('\\', '/');
        // getChildFile() returns an absolute or "~" path as a place of its own, not below the
        // target, hence the test of the resolved path that follows.
        const auto destination = targetDir.getChildFile (path);

        targetDir.createDirectory();
        if (path.startsWithChar ('~') || ! destination.isAChildOf (targetDir)
            || ! korvo::paths::isInsideRoot (targetDir, destination.getParentDirectory()))
            return juce::Result::fail ("Entry " + path + " is outside the target directory");

        if (path.endsWithChar ('/'))
        {
            // Tested before createDirectory(), which would otherwise create folders on the far
            // side of a link.
            if (leadsThroughLink (targetDir, destination))
                return juce::Result::fail ("Parent directory leads through symlink for target file: " + destination.getFullPathName());
            const auto made = destination.createDirectory();
            if (made.failed())
                return made;
            continue;
        }

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        if (in == nullptr)
            return juce::Result::fail ("Failed to open the zip file for reading");

        // exists() looks through a link, so a dangling one needs the second test. Removing the old
        // entry first means the stream neither appends to it nor writes through a link. With
        // duplicate names the later entry wins; a filled folder in the way cannot be deleted and
        // ends the unpacking.
        if (destination.exists() || destination.isSymbolicLink())
            if (! destination.deleteFile())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());

        const auto parent = destination.getParentDirectory();
        // Only the parent is walked, because a link at the destination itself was removed above.
        if (leadsThroughLink (targetDir, parent))
            return juce::Result::fail ("Parent directory leads through symlink for target file: " + destination.getFullPathName());

        if (! parent.createDirectory())
            return juce::Result::fail ("Failed to create target folder: " + parent.getFullPathName());

        {
            // The enclosing block closes the file before its times are set, so no later write can
            // change them.
            juce::FileOutputStream out (destination);
            if (out.failedToOpen())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());

            // The declared size bounds what is written: a lying header cannot inflate past it.
            // The total and the ratio are counted as the bytes are written.
            const auto limit = juce::jmax ((juce::int64) 0, entry->uncompressedSize);
            // The floor gives small entries room: highly compressible text of a few bytes may
            // exceed the ratio without being refused.
            const auto ratioLimit = juce::jmax (compressionRatioFloorBytes, raw[(size_t) i].compressedSize * maxCompressionRatio);
            juce::HeapBlock<char> buffer (65536);
            juce::int64 written = 0;
            while (written < limit)
            {
                // Never asks for more than is left: with a limit of 70000 and a full first read,
                // the second asks for 4464. A limit of 0 skips the loop and leaves an empty file.
                const auto n = in->read (buffer.get(), (int) juce::jmin ((juce::int64) 65536, limit - written));
                if (n <= 0)
                    break;
                written += n;
                total += n;
                // Both bounds are tested before the write, so the piece that crosses one does not
                // reach the disk.
                if (written > ratioLimit)
                    return juce::Result::fail ("zip entry inflates too far (over " + juce::String (maxCompressionRatio)
                                               + ":1): " + entry->filename);
                if (total > maxTotalBytes)
                    return juce::Result::fail ("zip too large to unpack: " + entry->filename);
                if (! out.write (buffer.get(), (size_t) n))
                    return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());
            }
            out.flush();
            // Buffered writes may fail only when flushed, so the status is read after that.
            if (out.getStatus().failed())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());
            // The stream ended before the declared size, which means the archive's data is
            // incomplete.
            if (written < limit)
                return juce::Result::fail ("corrupt zip (entry data cut short): " + entry->filename);
        }
        setTimes (destination, entry->fileTime);
    }

    return juce::Result::ok();
}

//==============================================================================
// Ids, versions, the registry.

namespace plugininstaller_detail
{
constexpr const char* builtInRegistryUrl = "https://raw.githubusercontent.com/korvoplayer/web-tools/main/registry.json";
constexpr const char* builtInMirrorUrl = "https://cdn.jsdelivr.net/gh/korvoplayer/web-tools@main/registry.json";

std::mutex& moverLock()
{
    static std::mutex lock;
    return lock;
}

// Read or replaced only while moverLock() is held.
std::function<bool (const juce::File&, const juce::File&)>& moverRef()
{
    static std::function<bool (const juce::File&, const juce::File&)> mover;
    return mover;
}

bool moveFolder (const juce::File& from, const juce::File& to)
{
    std::function<bool (const juce::File&, const juce::File&)> mover;
    {
        const std::lock_guard<std::mutex> guard (moverLock());
        // Copied under the lock and called outside it, so a slow move blocks nobody and a mover
        // may itself call the setter.
        mover = moverRef();
    }
    return mover ? mover (from, to) : from.moveFileTo (to);
}

// A value without an http or https prefix counts as unset. An address given in the environment
// still works with public services off; the built-in one then becomes empty, which fetchRegistry()
// skips.
juce::String envOr (const char* name, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
    if (value.startsWithIgnoreCase ("http://") || value.startsWithIgnoreCase ("https://"))
        return value;
    return OnlineService::publicServicesOff() ? juce::String() : juce::String (fallback);
}

std::vector<int> versionNumbers (const juce::String& text)
{
    std::vector<int> numbers;
    // Everything from the first "-" is dropped: "1.2.0-beta.1" gives 1, 2, 0. A piece that does
    // not start with a number counts as 0.
    const auto core = text.upToFirstOccurrenceOf ("-", false, false);
    for (const auto& piece : juce::StringArray::fromTokens (core, ".", {}))
        numbers.push_back (std::atoi (piece.toRawUTF8()));
    // compareSemver() indexes the first three numbers without a size test, so "2" is filled up to
    // 2, 0, 0. Pieces past the third are kept but not compared.
    while (numbers.size() < 3)
        numbers.push_back (0);
    return numbers;
}

// The manifest of a folder as an object, or void.
juce::var readManifest (const juce::File& folder)
{
    const auto file = folder.getChildFile ("plugin.json");
    if (! file.existsAsFile())
        return {};
    juce::var parsed;
    juce::String error, text;
    if (! korvo::safeio::readText (file, text, error, 1 << 20) || ! korvo::safeio::parseJson (text, parsed, error))
        return {};
    // Valid JSON that is an array or a plain value also ends as void, so callers need only test
    // isObject().
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
}

void post (std::function<void()> fn)
{
    juce::MessageManager::callAsync (std::move (fn));
}
} // namespace plugininstaller_detail

// Removes foreign characters instead of refusing them: "my tool" becomes "mytool" and "../x"
// becomes "x". More than 64 kept characters give an empty id, not a shortened one. With no dot or
// slash left, an id is always one plain folder name and cannot equal a working name such as
// "x.old".
juce::String PluginInstaller::sanitizeId (const juce::String& text)
{
    const auto kept = text.trim().retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
    return kept.isEmpty() || kept.length() > 64 ? juce::String() : kept;
}

juce::File PluginInstaller::pluginDir (const juce::String& id)
{
    const auto clean = sanitizeId (id);
    // An empty id must not reach getChildFile(), where it would stand for the tools root and not
    // for one tool.
    return clean.isEmpty() ? juce::File() : WebViewPageSetup::toolsRoot().getChildFile (clean);
}

// Compares numbers, not text, so "1.10.0" is newer than "1.9.0". A pre-release suffix has no
// weight: "1.2.0-beta" equals "1.2.0".
int PluginInstaller::compareSemver (const juce::String& a, const juce::String& b)
{
    const auto x = plugininstaller_detail::versionNumbers (a), y = plugininstaller_detail::versionNumbers (b);
    for (size_t i = 0; i < 3; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

juce::String PluginInstaller::registryUrl()
{
    return plugininstaller_detail::envOr ("KORVO_TOOL_REGISTRY_URL", plugininstaller_detail::builtInRegistryUrl);
}

juce::String PluginInstaller::registryMirrorUrl()
{
    return plugininstaller_detail::envOr ("KORVO_TOOL_REGISTRY_MIRROR_URL", plugininstaller_detail::builtInMirrorUrl);
}

// True means the document has the right shape, even when no entry in it is usable. On false
// `entries` is left as it was.
bool PluginInstaller::parseRegistry (const juce::String& body, std::vector<RegistryEntry>& entries)
{
    juce::var parsed;
    juce::String error;
    if (body.isEmpty() || ! korvo::safeio::parseJson (body, parsed, error) || parsed.getDynamicObject() == nullptr)
        return false;
    const auto* list = parsed.getProperty ("plugins", {}).getArray();
    if (list == nullptr)
        return false;

    entries.clear();
    for (const auto& item : *list)
    {
        const auto text = [&item] (const char* key)
        {
            const auto value = item.getProperty (key, {});
            return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
        };
        RegistryEntry entry { sanitizeId (text ("id")), text ("name"), text ("version"),
                              text ("description"), text ("download"), text ("sha256") };
        // These three are what an install cannot do without; name, version and description may be
        // empty. An unusable item is dropped and the others stay.
        if (entry.id.isNotEmpty() && entry.download.isNotEmpty() && entry.sha256.isNotEmpty())
            entries.push_back (std::move (entry));
    }
    return true;
}

void PluginInstaller::fetchRegistry (RegistryCallback callback)
{
    juce::Thread::launch ([callback = std::move (callback)]
    {
        std::vector<RegistryEntry> entries;
        juce::String error;
        bool ok = false;
        // The mirror is asked only when the first address fails or its answer does not parse. A
        // valid but empty list ends the search as a success.
        for (const auto& url : { registryUrl(), registryMirrorUrl() })
        {
            if (url.isEmpty())
            {
                error = "online services are off";
                continue;
            }
            HttpClient::Options options;
            options.timeoutMs = 8000;
            options.maxRedirects = 5;
            options.maxBodyBytes = maxRegistryBytes;
            const auto response = HttpClient::get (url, options);
            if (response.error.isEmpty() && parseRegistry (response.body, entries))
            {
                ok = true;
                break;
            }
            if (response.error.isNotEmpty())
                juce::Logger::writeToLog ("[PluginInstaller] registry " + url + ": " + response.error);
        }
        if (! ok)
        {
            entries.clear();
            error = "registry.json download failed (both GitHub raw and CDN mirror unreachable)";
        }
        // Captures copies, because this thread's locals are gone by the time the message thread
        // runs it.
        plugininstaller_detail::post ([callback, entries, error] { if (callback) callback (entries, error); });
    });
}

// Covers the leftovers an interrupted install can leave under the root. A new working suffix has
// to be added here, or the scan may list it as a tool.
bool PluginInstaller::isWorkingEntryName (const juce::String& name)
{
    return name.startsWithChar ('.') || name.endsWith (".installing") || name.endsWith (".old") || name.endsWith (".download.zip");
}

std::vector<PluginInstaller::InstalledEntry> PluginInstaller::scanInstalled()
{
    std::vector<InstalledEntry> list;
    const auto root = WebViewPageSetup::toolsRoot();
    if (! root.isDirectory())
        return list;

    for (const auto& child : root.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = child.getFileName();
        if (isWorkingEntryName (name))
            continue;
        // Either file is enough, so a tool without a manifest still appears, under its folder's
        // name and with hasManifest false.
        if (! child.getChildFile ("plugin.json").existsAsFile() && ! child.getChildFile ("dist/index.html").existsAsFile())
            continue;
        InstalledEntry entry;
        // The folder's name, not the manifest's id: uninstall() accepts only an id that matches
        // the folder exactly.
        entry.id = name;
        const auto manifest = plugininstaller_detail::readManifest (child);
        if (manifest.isObject())
        {
            entry.hasManifest = true;
            entry.name = manifest.getProperty ("name", {}).toString();
            entry.version = manifest.getProperty ("version", {}).toString();
        }
        if (entry.name.isEmpty())
            entry.name = name;
        list.push_back (entry);
    }
    // The directory listing promises no order. strcmp() sorts by bytes, so "B" comes before "a".
    std::sort (list.begin(), list.end(), [] (const InstalledEntry& a, const InstalledEntry& b)
               { return std::strcmp (a.id.toRawUTF8(), b.id.toRawUTF8()) < 0; });
    return list;
}

bool PluginInstaller::uninstall (const juce::String& id)
{
    // Only a folder the sanitized id names exactly: "my tool" never reaches "mytool".
    const auto dir = pluginDir (id);
    if (dir == juce::File() || dir.getFileName() != id || ! dir.isDirectory())
        return false;
    // Also false when only part of the tree could be deleted.
    return dir.deleteRecursively();
}

// An empty function brings the real move back.
void PluginInstaller::setFolderMoverForTests (std::function<bool (const juce::File&, const juce::File&)> mover)
{
    const std::lock_guard<std::mutex> guard (plugininstaller_detail::moverLock());
    plugininstaller_detail::moverRef() = std::move (mover);
}

// An unreadable file gives an empty string, which runInstall() treats as a mismatch.
juce::String PluginInstaller::sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return juce::SHA256 (in).toHexString();
}

//==============================================================================
// Install jobs.

namespace plugininstaller_detail
{
// Returns an empty string when the unpacked folder can be installed, otherwise the message for the
// user. The id comes out sanitized; runInstall() compares it with the one requested, while a local
// install takes its folder name from it. Both outputs may already be set when a later test fails.
juce::String validateStaged (const juce::File& staging, juce::String& id, juce::String& version)
{
    const auto manifest = readManifest (staging);
    if (! manifest.isObject())
        return "plugin.json missing or invalid";
    id = PluginInstaller::sanitizeId (manifest.getProperty ("id", {}).toString());
    if (id.isEmpty())
        return "plugin.json has no valid id";
    const auto v = manifest.getProperty ("version", {});
    version = v.isVoid() ? juce::String() : v.toString();
    if (! staging.getChildFile ("dist/index.html").existsAsFile())
        return "plugin has no dist/index.html; not a valid plugin zip";
    return {};
}

// Replaces a tool by moves within one parent folder: the present copy goes to "<id>.old", staging
// takes its place, then the old copy is deleted. On false the staging folder may still exist and
// the caller removes it.
bool swapIntoPlace (const juce::String& id, const juce::File& root, const juce::File& staging, juce::String& error)
{
    const auto dest = root.getChildFile (id), old = root.getChildFile (id + ".old");
    // A filled folder left by an interrupted swap would make the move onto this name fail.
    if (old.exists())
        old.deleteRecursively();

    if (dest.isDirectory())
    {
        bool moved = false;
        // Ten tries with 300 ms after each failure hold this thread for about 3 seconds before
        // giving up. Nothing has changed on disk at that point, so the present copy stays usable.
        for (int attempt = 0; attempt < 10 && ! moved; ++attempt)
        {
            moved = moveFolder (dest, old);
            if (! moved)
                juce::Thread::sleep (300); // a tool window may let go of its folder meanwhile
        }
        if (! moved)
        {
            error = "plugin directory is locked; close its window and retry";
            return false;
        }
    }

    if (moveFolder (staging, dest))
    {
        old.deleteRecursively();
        return true;
    }
    // Puts the previous copy back. On a first install there is none, and the tool is simply
    // absent.
    if (old.isDirectory())
        moveFolder (old, dest);
    error = "failed to activate the unpacked plugin";
    return false;
}
} // namespace plugininstaller_detail

// Runs the whole installation on the calling thread, which is also where `progress` is called.
// From the download on, each failure goes through `fail`, which removes both working paths.
juce::Result PluginInstaller::runInstall (const RegistryEntry& entry, const ProgressCallback& progress)
{
    using namespace plugininstaller_detail;
    const auto root = WebViewPageSetup::toolsRoot();
    root.createDirectory();
    const auto download = root.getChildFile (entry.id + ".download.zip");
    const auto staging = root.getChildFile (entry.id + ".installing");

    const auto fail = [&] (const juce::String& message)
    {
        download.deleteFile();
        staging.deleteRecursively();
        return juce::Result::fail (message);
    };

    // Returns without `fail`: the working paths were built from this very id, so nothing may be
    // deleted at them until it has proved to be a plain name.
    if (sanitizeId (entry.id) != entry.id || entry.id.isEmpty())
        return juce::Result::fail ("bad plugin id: " + entry.id);

    download.deleteFile();
    if (! download.create())
        return fail ("cannot create temp file: " + download.getFullPathName());

    juce::int64 written = 0, announced = -1, lastReported = 0;
    bool writeFailed = false, tooLarge = false;
    {
        // The block closes the file before it is read back for the signature and the checksum.
        juce::FileOutputStream out (download);
        if (out.failedToOpen())
            return fail ("cannot create temp file: " + download.getFullPathName());
        out.setPosition (0);
        out.truncate();

        HttpClient::Options options;
        options.timeoutMs = 10000;
        // No overall limit, so a trickle (a few bytes now and then) ends as a silence does.
        options.minBytesPerSecond = 1024;
        options.maxRedirects = 5;
        options.totalTimeoutMs = 0;
        // One byte above the limit the callback enforces, so an archive of exactly maxArchiveBytes
        // fits and a larger one is reported by the callback's own flag.
        options.maxBodyBytes = maxArchiveBytes + 1;
        const auto response = HttpClient::send (entry.download, {}, options,
            [&] (const char* data, size_t size, juce::int64 length)
            {
                announced = length;
                // The announced length refuses a large archive before its first byte is stored;
                // the running sum covers a missing or wrong length.
                if (length > maxArchiveBytes || written + (juce::int64) size > maxArchiveBytes)
                {
                    tooLarge = true;
                    return false;
                }
                if (! out.write (data, size))
                {
                    writeFailed = true;
                    return false;
                }
                written += (juce::int64) size;
                // Progress once per 64 KiB piece, only when the length is known.
                if (length > 0 && progress && (written - lastReported >= 65536 || written == length))
                {
                    // With 200000 bytes arriving in pieces of 16384, reports come at 65536,
                    // 131072, 196608 and, through the equality test, at 200000.
                    lastReported = written;
                    progress ((float) ((double) written / (double) length));
                }
                return true;
            });
        if (tooLarge)
            return fail ("download too large (over " + juce::String (maxArchiveBytes) + " bytes)");
        // No status and no data: the server never answered. A transfer that broke off later is
        // reported as incomplete further down.
        if (response.statusCode == 0 && written == 0 && response.error.isNotEmpty())
            return fail ("download failed: " + entry.download);
        if (announced < 0)
            announced = response.contentLength;
        out.flush();
        writeFailed = writeFailed || out.getStatus().failed();
    }
    if (writeFailed)
        return fail ("failed writing downloaded data to disk");
    // A length of 0 or below counts as unknown, and then only an empty file fails here. With 5000
    // announced, 4096 written is refused.
    if (written == 0 || (announced > 0 && announced != written))
        return fail ("download incomplete (" + juce::String (written) + " / " + juce::String (announced) + " bytes)");

    {
        juce::FileInputStream in (download);
        char head[4] = {};
        if (! in.openedOk() || in.read (head, 4) != 4)
            return fail ("downloaded file is unreadable");
        // The checksum would refuse such a file too, but this test comes first to give a message
        // that points at the likely cause.
        if (head[0] != 'P' || head[1] != 'K')
            return fail ("download did not produce a zip file (proxy/captive network page?); " + juce::String (written) + " bytes");
    }

    const auto computed = sha256OfFile (download);
    // Hex digits may be in either case in the registry. The comparison must precede the unpacking,
    // so that no byte of a wrong archive is interpreted as a zip.
    if (computed.isEmpty() || ! computed.equalsIgnoreCase (entry.sha256))
        return fail ("checksum mismatch\nexpected: " + entry.sha256 + "\ngot:      " + computed
                     + "\n(the release asset may have changed; try Refresh and reinstall)");

    // Files left by an interrupted install would otherwise be moved into the tool along with the
    // new ones.
    staging.deleteRecursively();
    staging.createDirectory();
    const auto unpacked = extractZipSafely (download, staging);
    if (unpacked.failed())
        return fail ("unzip failed: " + unpacked.getErrorMessage());
    download.deleteFile();

    juce::String stagedId, stagedVersion;
    const auto invalid = validateStaged (staging, stagedId, stagedVersion);
    if (invalid.isNotEmpty())
        return fail (invalid);
    // The folder is named after the requested id, so an archive that carries another tool's
    // manifest must not land in it.
    if (stagedId != entry.id)
        return fail ("zip content id mismatch: expected " + entry.id + ", got " + stagedId);

    juce::String swapError;
    if (! swapIntoPlace (entry.id, root, staging, swapError))
        return fail (swapError);
    return juce::Result::ok();
}

// There is no checksum to compare here, and the id is learnt from the archive's manifest.
// `message` is set only on success. The archive belongs to the user and is never deleted.
juce::Result PluginInstaller::runInstallFromZip (const juce::File& zip, juce::String& message)
{
    using namespace plugininstaller_detail;
    const auto root = WebViewPageSetup::toolsRoot();
    // The id is unknown until the manifest has been unpacked, so the name is fixed. Its ending
    // keeps scanInstalled() from listing it.
    const auto staging = root.getChildFile ("__local_.installing");
    const auto fail = [&] (const juce::String& text)
    {
        staging.deleteRecursively();
        return juce::Result::fail (text);
    };

    // This test and the size test return directly, since staging has not been touched yet.
    if (zip.getFullPathName().isEmpty() || ! zip.existsAsFile())
        return juce::Result::fail ("zip file not found: " + zip.getFullPathName());
    if (zip.getSize() > maxArchiveBytes)
        return juce::Result::fail ("zip file too large (over " + juce::String (maxArchiveBytes) + " bytes)");

    root.createDirectory();
    staging.deleteRecursively();
    staging.createDirectory();
    const auto unpacked = extractZipSafely (zip, staging);
    if (unpacked.failed())
        return fail ("unzip failed: " + unpacked.getErrorMessage());

    juce::String id, version;
    const auto invalid = validateStaged (staging, id, version);
    if (invalid.isNotEmpty())
        return fail (invalid);

    juce::String swapError;
    if (! swapIntoPlace (id, root, staging, swapError))
        return fail (swapError);
    message = id + " v" + version;
    return juce::Result::ok();
}

// Returns at once; the entry is copied into the job. Progress and the final result are posted from
// the same thread, so `done` arrives after the last progress call.
void PluginInstaller::install (const RegistryEntry& entry, ProgressCallback progress, DoneCallback done)
{
    juce::Thread::launch ([entry, progress = std::move (progress), done = std::move (done)]
    {
        const auto result = runInstall (entry, [progress] (float fraction)
        {
            if (progress)
                plugininstaller_detail::post ([progress, fraction] { progress (fraction); });
        });
        plugininstaller_detail::post ([done, result]
        {
            if (done)
                done (result.wasOk(), result.wasOk() ? juce::String() : result.getErrorMessage());
        });
    });
}

// On success the second argument of `done` carries the id and version, such as "mytool v1.2.0",
// where install() passes an empty string.
void PluginInstaller::installFromZip (const juce::File& zip, DoneCallback done)
{
    juce::Thread::launch ([zip, done = std::move (done)]
    {
        juce::String message;
        const auto result = runInstallFromZip (zip, message);
        plugininstaller_detail::post ([done, result, message]
        {
            if (done)
                done (result.wasOk(), result.wasOk() ? message : result.getErrorMessage());
        });
    });
}
