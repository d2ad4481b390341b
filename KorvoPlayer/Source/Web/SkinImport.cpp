/*
 * Turns picked zip archives into skin folders, and holds the folder copy, leftover cleanup and
 * move to the trash that go with it. An archive is unpacked into a scratch folder in the temp
 * directory, checked for a valid skin, then copied to a hidden staging folder beside the library
 * and moved to its final name. The staging folders being filled are kept in a set under a mutex,
 * so that the cleanup before each copy spares them. Failures come back as result items or false,
 * with details in the log.
 */
#include "Web/SkinImport.h"

#include "Platform/Trash.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Web/PluginInstaller.h"
#include "Web/WebViewPageSetup.h"

// The texts are matched to the fields by position, so a reordering on either side would swap
// messages without a compile error.
SkinImportStrings SkinImportStrings::translated()
{
    return { TRANS ("ImportErrNotZip"), TRANS ("ImportErrBadZip"), TRANS ("ImportErrNoEntry"),
             TRANS ("ImportErrCopyFailed"), TRANS ("ImportedOk") };
}

namespace SkinImport
{
namespace skinimport_detail
{
bool copyTreeAt (const juce::File& from, const juce::File& to, int depth)
{
    // The starting folder has depth 0, so folders up to 64 levels below it are copied and a deeper
    // one fails the whole copy.
    if (depth > 64 || ! to.createDirectory())
        return false;

    for (const auto& entry : juce::RangedDirectoryIterator (from, false, "*",
                                                            juce::File::findFilesAndDirectories))
    {
        const auto source = entry.getFile();
        const auto dest = to.getChildFile (source.getFileName());
        // Tested before isDirectory(), which follows links: a link to a folder would otherwise be
        // copied as that folder's contents, and one pointing back up would recurse until the depth
        // limit.
        if (source.isSymbolicLink())
        {
            // The link is recreated with its target text as stored, so a relative link stays
            // relative.
            if (! juce::File::createSymbolicLink (dest, source.getNativeLinkedTarget(), true))
                return false;
        }
        else if (source.isDirectory())
        {
            if (! copyTreeAt (source, dest, depth + 1))
                return false;
        }
        else if (juce::String error; ! korvo::safeio::copyFile (source, dest, error))
        {
            korvo::logLine ("[Files] " + error);
            return false;
        }
    }
    return true;
}

constexpr const char* incomingPrefix = ".korvo-incoming-";

// The hidden folders that copies of this run are filling now: a leftover is any other one.
std::mutex incomingLock;
std::set<juce::String> incomingNow;

// Accepts only names copyTreeWhole can produce, the prefix plus one to eight lowercase hex digits.
// ".korvo-incoming-1a2b" passes, ".korvo-incoming-backup" does not, and so is never deleted as a
// leftover.
bool isIncomingName (const juce::String& name)
{
    const auto tail = name.fromFirstOccurrenceOf (incomingPrefix, false, false);
    return name.startsWith (incomingPrefix) && tail.isNotEmpty() && tail.length() <= 8
           && tail.containsOnly ("0123456789abcdef");
}

juce::File scratchFolder()
{
    const auto value = (juce::uint32) juce::Random::getSystemRandom().nextInt();
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("korvoskin_import_" + juce::String::toHexString ((juce::int64) value));
}

int countEntries (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
}

SkinImportResultItem importOne (const juce::File& archive, const SkinImportStrings& strings, const juce::File& skinsRoot)
{
    // Starts as failed, so each early return needs to set only the message.
    SkinImportResultItem item { archive.getFileName(), false, {} };

    if (archive.getFullPathName().isEmpty() || ! archive.existsAsFile()
        || ! archive.getFileExtension().equalsIgnoreCase (".zip"))
    {
        item.message = strings.notZip;
        return item;
    }

    const auto scratch = scratchFolder();
    scratch.deleteRecursively();

    const auto unpacked = PluginInstaller::extractZipSafely (archive, scratch);
    if (unpacked.failed())
    {
        item.message = strings.badZip + " (" + unpacked.getErrorMessage() + ")";
        scratch.deleteRecursively();
        return item;
    }

    // A file that is no zip at all unpacks without an error, so an empty or absent scratch folder
    // is what gives it away here.
    if (! scratch.isDirectory() || countEntries (scratch) == 0)
    {
        item.message = strings.badZip;
        scratch.deleteRecursively();
        return item;
    }

    // A skin packed inside one top folder is taken from that folder.
    auto skin = scratch;
    if (! WebViewPageSetup::isValidNowPlayingSkinTarget (scratch))
    {
        // Loose files beside the folder do not matter, but a second folder leaves the choice open
        // and skin stays at scratch, which fails the next test. A linked folder is not followed,
        // as it could lead out of scratch.
        const auto folders = scratch.findChildFiles (juce::File::findDirectories, false, "*");
        if (folders.size() == 1 && ! folders.getFirst().isSymbolicLink())
            skin = folders.getFirst();
    }

    if (! WebViewPageSetup::isValidNowPlayingSkinTarget (skin))
    {
        item.message = strings.noEntry;
        scratch.deleteRecursively();
        return item;
    }

    skinsRoot.createDirectory();
    const bool fromSubfolder = ! skin.getFullPathName().equalsIgnoreCase (scratch.getFullPathName());
    // The scratch folder has a random name, so a skin at the archive's top level is named after
    // the zip instead.
    const auto base = WebViewPageSetup::sanitizeNowPlayingSkinName (fromSubfolder ? skin.getFileName()
                                                                                  : archive.getFileNameWithoutExtension());
    // Existing skins are never overwritten: with "Neon" and "Neon-2" present, the next import of
    // "Neon" becomes "Neon-3". The link test also catches a dangling link, for which exists() is
    // false.
    auto target = skinsRoot.getChildFile (base);
    for (int n = 2; target.exists() || target.isSymbolicLink(); ++n)
        target = skinsRoot.getChildFile (base + "-" + juce::String (n));

    if (copyTreeWhole (skin, target, [] (const juce::File& copy) { return WebViewPageSetup::isValidNowPlayingSkinTarget (copy); }))
    {
        scratch.deleteRecursively();
        item.ok = true;
        item.message = strings.imported + ": " + target.getFileName();
        return item;
    }

    korvo::logLine ("[Settings] Skin copy failed: " + archive.getFullPathName() + " -> " + target.getFullPathName());
    item.message = strings.copyFailed;
    scratch.deleteRecursively();
    return item;
}
} // namespace skinimport_detail

// A failure leaves what was copied so far in the destination; copyTreeWhole does the clearing up.
bool copyTree (const juce::File& from, const juce::File& to)
{
    return from.isDirectory() && skinimport_detail::copyTreeAt (from, to, 0);
}

int removeLeftoverCopies (const juce::File& libraryFolder)
{
    using namespace skinimport_detail;
    const auto beside = libraryFolder.getParentDirectory();
    if (! beside.isDirectory())
        return 0;
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (beside, false, juce::String (incomingPrefix) + "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        if (! isIncomingName (folder.getFileName()) || folder.isSymbolicLink())
            continue;
        {
            // The lock covers only the lookup, not the slow deletion.
            const std::lock_guard<std::mutex> held (incomingLock);
            if (incomingNow.count (folder.getFullPathName()) > 0)
                continue;
        }
        // False keeps the deletion from following links inside the leftover to files elsewhere.
        if (folder.deleteRecursively (false))
        {
            ++removed;
            korvo::logLine ("[Files] removed what an interrupted install left: " + folder.getFullPathName());
        }
    }
    return removed;
}

// Makes the copy appear under its final name only once it is complete and finish, if given, has
// accepted it. The destination must not exist yet.
bool copyTreeWhole (const juce::File& from, const juce::File& to, const std::function<bool (const juce::File&)>& finish)
{
    using namespace skinimport_detail;
    // Must run before the lock below is taken, since it locks the same non-recursive mutex.
    removeLeftoverCopies (to.getParentDirectory());
    // The unsigned cast keeps the name within eight digits: -1 gives "ffffffff", where a
    // sign-extended value would give sixteen and isIncomingName would no longer recognise the
    // leftover.
    const auto value = (juce::uint32) juce::Random::getSystemRandom().nextInt();
    const auto incoming = to.getParentDirectory().getSiblingFile (incomingPrefix + juce::String::toHexString ((juce::int64) value));
    {
        // Registered before the folder is created, so a cleanup on another thread cannot see it
        // unregistered.
        const std::lock_guard<std::mutex> held (incomingLock);
        incomingNow.insert (incoming.getFullPathName());
    }
    // Unregisters the path on every way out, after the final deletion below has run.
    struct Done
    {
        juce::String path;
        ~Done()
        {
            const std::lock_guard<std::mutex> held (incomingLock);
            incomingNow.erase (path);
        }
    } done { incoming.getFullPathName() };
    incoming.deleteRecursively();
    // The destination is tested last, after the slow copy, because it may have appeared meanwhile.
    bool ok = copyTree (from, incoming) && (! finish || finish (incoming)) && ! to.exists() && ! to.isSymbolicLink();
    if (ok && ! incoming.moveFileTo (to))
    {
        // A library folder on another file system than its parent: copied in place after all.
        ok = copyTree (incoming, to);
        // Without this, half a skin would stay under its final name.
        if (! ok)
            to.deleteRecursively();
    }
    incoming.deleteRecursively();
    return ok;
}

// Gives one result per archive, in the order given; a failed archive does not stop the rest. An
// archive listed twice is imported twice, the second time under a numbered name.
std::vector<SkinImportResultItem> importArchives (const juce::Array<juce::File>& archives,
                                                  const SkinImportStrings& strings,
                                                  const juce::File& skinsRoot)
{
    std::vector<SkinImportResultItem> items;
    for (const auto& archive : archives)
        items.push_back (skinimport_detail::importOne (archive, strings, skinsRoot));
    return items;
}

// On false the reason is found only in the log.
bool removeSkinFolder (const juce::File& folder)
{
    // Never deleted outright: the user asked for the trash, so a skin that cannot go there stays.
    const auto trashed = korvo::platform::Trash::moveToTrash (folder);
    if (trashed.wasOk())
        return true;

    korvo::logLine ("[Settings] kept the skin folder: " + trashed.getErrorMessage());
    return false;
}
} // namespace SkinImport
