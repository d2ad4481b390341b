/*
 * Decides which folder a file of the program belongs in and moves an install from the old layout
 * to the new one. A lookup goes from a name through the table to a kind, and from there to a
 * folder: the override if set, else the folders chosen at start, else those the environment gives.
 * prepareAtStart() does the move and stores its outcome in one mutex-guarded state that the
 * lookups read, so it has to come before them. The move goes item by item, and a failure sends the
 * finished items back in reverse order.
 */
#include "Utils/AppPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
// Used below the new base folders and below the old one, so the old folder and the new
// configuration folder can be the same place.
constexpr const char* folderName = "KorvoPlayer";
// A copy carries this suffix until it has been compared with its original, so a half-written copy
// does not appear under the final name.
constexpr const char* partialSuffix = ".moving";
constexpr const char* removedSuffix = ".moved-away";

// The mutex guards all the other fields and is not recursive: a function that holds it must let go
// before it calls another one that locks.
struct State
{
    std::mutex lock;
    juce::String overridePath;
    std::optional<AppPaths::Folders> chosen; // set by prepareAtStart()
    juce::File oldSharedFile;                // set when the old folder stays in use
    AppPaths::MoveReport report;
};

// Function-local so that logging during static initialisation still finds it.
State& state()
{
    static State s;
    return s;
}

// An unset variable gives an empty string, which foldersFor() treats like a relative path and
// replaces with the default under the home folder.
juce::String environmentValue (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

juce::File homeFolder() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

juce::String describe (const juce::File& f) { return f.getFullPathName(); }

//==============================================================================
juce::Array<juce::File> childrenOf (const juce::File& folder)
{
    // Hidden names included: whatever an old install holds moves with it.
    auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false);
    // The directory listing has no fixed order; sorting gives the moves and the report the same
    // order on each run.
    children.sort();
    return children;
}

// Compares sizes first, then contents in blocks of 64 KiB. A file that cannot be opened or read
// counts as different, so that moveItem() keeps the original in doubt.
bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;
    juce::FileInputStream ia (a), ib (b);
    if (! ia.openedOk() || ! ib.openedOk())
        return false;
    juce::HeapBlock<char> ba (65536), bb (65536);
    for (;;)
    {
        const int na = ia.read (ba.get(), 65536);
        const int nb = ib.read (bb.get(), 65536);
        if (na != nb || na < 0)
            return false;
        // Both reads gave nothing: the files are equal if both streams are really at their end.
        // Two empty files get here on the first round.
        if (na == 0)
            return ia.isExhausted() && ib.isExhausted();
        if (std::memcmp (ba.get(), bb.get(), (size_t) na) != 0)
            return false;
    }
}

bool sameTree (const juce::File& a, const juce::File& b)
{
    // Links are compared by the target they name and are not followed, so a link does not equal a
    // copy of the file it points to.
    if (a.isSymbolicLink() || b.isSymbolicLink())
        return a.isSymbolicLink() && b.isSymbolicLink() && a.getNativeLinkedTarget() == b.getNativeLinkedTarget();
    // A missing b is not a directory either, so without the exists() test it would pass for a file
    // here.
    if (a.isDirectory() != b.isDirectory() || ! b.exists())
        return false;
    if (! a.isDirectory())
        return sameBytes (a, b);

    const auto left = childrenOf (a), right = childrenOf (b);
    // Equal counts plus a match for each left child mean equal sets of names. With {a, b} against
    // {a, c} the counts agree, but b is not found on the right.
    if (left.size() != right.size())
        return false;
    for (const auto& child : left)
        if (! sameTree (child, b.getChildFile (child.getFileName())))
            return false;
    return true;
}

// Stops at the first failure and leaves what it has written so far; moveItem() deletes that
// remainder.
bool copyTree (const juce::File& from, const juce::File& to)
{
    // Must come before the directory test, which follows links: a link to a folder would otherwise
    // be copied as a whole tree.
    if (from.isSymbolicLink())
        return juce::File::createSymbolicLink (to, from.getNativeLinkedTarget(), false);
    if (! from.isDirectory())
        return from.copyFileTo (to);
    if (! to.createDirectory())
        return false;
    for (const auto& child : childrenOf (from))
        if (! copyTree (child, to.getChildFile (child.getFileName())))
            return false;
    return true;
}

// Calls std::rename directly because the caller needs errno: EXDEV tells it that a copy can do
// what the rename could not.
bool renameItem (const juce::File& from, const juce::File& to, int& error)
{
    const bool ok = std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    error = ok ? 0 : errno;
    return ok;
}

// Moves one file or folder to a name that is free; empty, or why it stayed (and then it is
// where it was, complete).
juce::String moveItem (const juce::File& from, const juce::File& to)
{
    const auto parent = to.getParentDirectory();
    if (! parent.createDirectory() || ! parent.isDirectory())
        return "cannot create " + describe (parent);

    // exists() follows links, so a link with a missing target would look like a free name and the
    // rename would replace it.
    if (to.exists() || to.isSymbolicLink())
    {
        // An earlier start that was cut off after its copy was in place: finish its removal.
        if (! sameTree (from, to))
            return describe (to) + " exists already (and differs from " + describe (from) + ")";
    }
    else
    {
        int error = 0;
        if (renameItem (from, to, error))
            return {};
        if (error != EXDEV)
            return "cannot move " + describe (from) + " to " + describe (parent) + ": " + juce::String (std::strerror (error));

        // Another file system: a full copy under a name of its own, compared, then put in place.
        const auto partial = to.getSiblingFile (to.getFileName() + partialSuffix);
        // Remains of an interrupted copy would otherwise mix with the new one and make the
        // comparison fail.
        partial.deleteRecursively();
        if (! copyTree (from, partial))
        {
            partial.deleteRecursively();
            return "cannot copy " + describe (from) + " into " + describe (parent);
        }
        if (! sameTree (from, partial))
        {
            partial.deleteRecursively();
            return "the copy of " + describe (from) + " in " + describe (parent) + " differs from it";
        }
        // Both names are in one folder, so this rename stays within a file system and the item
        // appears under its final name complete.
        if (! renameItem (partial, to, error))
        {
            partial.deleteRecursively();
            return "cannot rename the copy " + describe (partial) + ": " + juce::String (std::strerror (error));
        }
    }

    // The original goes in one rename, so it is never half there; its removal may then fail
    // without loss.
    const auto away = from.getSiblingFile (from.getFileName() + removedSuffix);
    // A leftover folder of this name would make the rename below fail.
    away.deleteRecursively();
    int error = 0;
    if (! renameItem (from, away, error))
    {
        // The original could not be taken away, so the copy goes instead: the item must not stay
        // in both places.
        to.deleteRecursively();
        return "cannot remove " + describe (from) + " after copying it: " + juce::String (std::strerror (error));
    }
    away.deleteRecursively();
    return {};
}

// Keeps the marker and the remains of interrupted moves out of the list of items to move. Without
// it "library.db.moving" would count as a companion of "library.db" and be moved as data.
bool isOwnLeftover (const juce::String& name)
{
    return name == AppPaths::moveMarkerName || name.endsWith (partialSuffix) || name.endsWith (removedSuffix);
}
} // namespace

//==============================================================================
AppPaths::Kind AppPaths::kindOfName (const juce::String& name)
{
    for (const auto& place : places)
    {
        const juce::String row (place.name.data(), place.name.size());
        if (name == row)
            return place.kind;
        // A companion is a row's name followed by '.' or '-': "error.log.old" is state like
        // "error.log", while "Logs2" matches no row and becomes data.
        if (name.startsWith (row) && name.length() > row.length())
        {
            const auto next = name[row.length()];
            if (next == '.' || next == '-')
                return place.kind;
        }
    }
    return Kind::data;
}

// The reference points into this object; folder() copies the file out of it before the lock is
// released.
const juce::File& AppPaths::Folders::of (Kind kind) const
{
    switch (kind)
    {
        case Kind::config: return config;
        case Kind::data: return data;
        case Kind::cache: return cache;
        case Kind::state: return state;
    }
    return data;
}

AppPaths::Folders AppPaths::foldersFor (const std::function<juce::String (const char*)>& getenv, const juce::File& home)
{
    Folders f;
    for (const auto& k : kindFolders)
    {
        // Relative values are invalid for these variables and are ignored.
        const auto value = getenv (k.variable);
        const auto base = juce::File::isAbsolutePath (value) ? juce::File (value) : home.getChildFile (k.defaultUnderHome);
        const auto folder = base.getChildFile (folderName);
        switch (k.kind)
        {
            case Kind::config: f.config = folder; break;
            case Kind::data: f.data = folder; break;
            case Kind::cache: f.cache = folder; break;
            case Kind::state: f.state = folder; break;
        }
    }
    return f;
}

// The lock covers the override and the chosen folders; reading the environment needs no shared
// state and happens after it is released.
juce::File AppPaths::folder (Kind kind)
{
    {
        auto& s = state();
        const std::lock_guard<std::mutex> lock (s.lock);
        if (s.overridePath.isNotEmpty())
            return juce::File (s.overridePath);
        if (s.chosen.has_value())
            return s.chosen->of (kind);
    }
    return foldersFor (environmentValue, homeFolder()).of (kind);
}

// Takes exact row names, unlike kindOfName(): a companion such as "library.db-wal" has no row here
// and ends at the assertion and the data folder.
juce::File AppPaths::locate (std::string_view name)
{
    const juce::String text (name.data(), name.size());
    for (const auto& place : places)
        if (place.name == name)
            return folder (place.kind).getChildFile (text);
    jassertfalse; // every file the program keeps has its row in the table
    return getDataFolder().getChildFile (text);
}

juce::File AppPaths::getDataFolder() { return folder (Kind::data); }

juce::File AppPaths::getLogsFolder() { return folder (Kind::state).getChildFile ("Logs"); }

// The old layout kept shared.json outside the old main folder, so the table cannot find it while
// that layout stays in use. An override still goes first. The inner block ends the lock before
// locate() takes it again.
juce::File AppPaths::getSharedFile()
{
    {
        auto& s = state();
        const std::lock_guard<std::mutex> lock (s.lock);
        if (s.overridePath.isEmpty() && s.oldSharedFile != juce::File())
            return s.oldSharedFile;
    }
    return locate ("shared.json");
}

juce::Array<juce::File> AppPaths::allFolders()
{
    juce::Array<juce::File> folders;
    // With an override, or when the old folder stays in use, the four kinds share one folder,
    // which is then listed once.
    for (const auto& k : kindFolders)
        folders.addIfNotAlreadyThere (folder (k.kind));
    return folders;
}

void AppPaths::setDataFolderOverride (const juce::File& folder)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    // Folders chosen at start stay stored beneath the override and apply again once it is cleared.
    s.overridePath = folder == juce::File() ? juce::String() : folder.getFullPathName();
}

juce::File AppPaths::getDataFolderOverride()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    return s.overridePath.isEmpty() ? juce::File() : juce::File (s.overridePath);
}

//==============================================================================
AppPaths::MoveReport AppPaths::moveOldLayout (const juce::File& oldBase, const Folders& to)
{
    MoveReport report;
    const auto marker = to.config.getChildFile (moveMarkerName);
    if (marker.existsAsFile())
        return report;

    struct Move
    {
        juce::File from, to;
    };
    // The list is complete before the first move, because the moves can change the very folder
    // that was listed.
    std::vector<Move> wanted;
    const auto oldFolder = oldBase.getChildFile (folderName);
    if (oldFolder.isDirectory())
        for (const auto& item : childrenOf (oldFolder))
            if (! isOwnLeftover (item.getFileName()))
                wanted.push_back ({ item, to.of (kindOfName (item.getFileName())).getChildFile (item.getFileName()) });
    // The second folder of old versions (which followed XDG_CONFIG_HOME).
    const auto oldSharedFolder = to.config.getParentDirectory().getChildFile ("korvoplayer");
    wanted.push_back ({ oldSharedFolder.getChildFile ("shared.json"), to.config.getChildFile ("shared.json") });

    std::vector<Move> done;
    for (const auto& m : wanted)
    {
        // Skips items already in place, as configuration files are when old and new folder
        // coincide, and a shared.json that does not exist. The link test keeps links whose target
        // is missing.
        if (m.from == m.to || ! (m.from.exists() || m.from.isSymbolicLink()))
            continue;
        const auto why = moveItem (m.from, m.to);
        if (why.isNotEmpty())
        {
            report.error = why;
            break;
        }
        done.push_back (m);
        report.moved.add (m.from.getFileName() + " -> " + describe (m.to.getParentDirectory()));
    }

    if (report.error.isNotEmpty())
    {
        // Back to the old layout as a whole: a half-moved install is used by nobody.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
        {
            // The same routine with its ends swapped, so the way back also copies and compares
            // across file systems. One item that cannot return is added to the error and the rest
            // still go back.
            const auto why = moveItem (it->to, it->from);
            if (why.isNotEmpty())
                report.error << "; and " << describe (it->to) << " could not go back: " << why;
        }
        report.moved.clear();
        // No marker is written on this path, so the next start tries the move again.
        report.keepsOldFolder = true;
        return report;
    }

    if (oldSharedFolder.isDirectory() && childrenOf (oldSharedFolder).isEmpty())
        oldSharedFolder.deleteFile();

    // Written last, also when there was nothing to move. If it fails, keepsOldFolder stays false
    // and prepareAtStart() goes on with the new folders.
    if (! to.config.createDirectory() || ! marker.replaceWithText ("moved " + juce::Time::getCurrentTime().toISO8601 (true) + "\n"))
        report.error = "the files were moved, but " + describe (marker) + " could not be written";
    return report;
}

AppPaths::MoveReport AppPaths::prepareAtStart()
{
    if (getDataFolderOverride() != juce::File())
        return {};

    auto folders = foldersFor (environmentValue, homeFolder());
    // The old folder is the framework's application-data folder (~/.config, whatever
    // XDG_CONFIG_HOME says).
    const auto oldBase = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // Runs before the lock is taken, since copying a large install can last long and lookups would
    // wait for it.
    auto report = moveOldLayout (oldBase, folders);

    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    if (report.keepsOldFolder)
    {
        const auto old = oldBase.getChildFile (folderName);
        folders = { old, old, old, old };
        // Worked out afresh because folders now holds the old folder four times. With the default
        // base this gives ~/.config/korvoplayer/shared.json.
        s.oldSharedFile = foldersFor (environmentValue, homeFolder()).config.getSiblingFile ("korvoplayer").getChildFile ("shared.json");
    }
    s.chosen = folders;
    s.report = report;
    return report;
}

// Returns a copy; it is empty before prepareAtStart() has run and when an override made it return
// early.
AppPaths::MoveReport AppPaths::startReport()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    return s.report;
}
