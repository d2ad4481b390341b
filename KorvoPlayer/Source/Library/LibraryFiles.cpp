#include "Library/LibraryFiles.h"

#include "Utils/ErrorLogger.h"
#include "Utils/StringUtil.h"
#include "Platform/CpuCount.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace MusicLibraryDetail
{
juce::String sqlQuote (const juce::String& text)
{
    return "'" + text.replace ("'", "''") + "'";
}

const juce::StringArray& allSupportedExtensions()
{
    static const juce::StringArray list { "wav", "wave", "aiff", "aif", "mp3", "flac", "ogg", "oga", "dsf",
                                          "dff", "iso", "m4a", "aac", "mp4", "m4b", "opus", "caf", "alac",
                                          "ac3", "eac3", "amr", "m4v", "avi", "mov", "3gp" };
    return list;
}

const std::unordered_set<std::string>& getSupportedExtensions()
{
    static const std::unordered_set<std::string> set = []
    {
        std::unordered_set<std::string> s;
        for (auto& e : allSupportedExtensions())
            s.insert (e.toStdString());
        return s;
    }();
    return set;
}

bool hasSupportedExtension (const juce::String& fileNameOrPath)
{
    const int dot = fileNameOrPath.lastIndexOfChar ('.');
    const auto ext = (dot >= 0 ? fileNameOrPath.substring (dot + 1) : fileNameOrPath).toLowerCase();
    return getSupportedExtensions().count (ext.toStdString()) > 0;
}

bool isCompanionFileName (const juce::String& fileName)
{
    const int dot = fileName.lastIndexOfChar ('.');
    const auto base = dot >= 0 ? fileName.substring (0, dot) : fileName;
    return base.endsWithIgnoreCase ("_vocals") || base.endsWithIgnoreCase ("_novocals");
}

juce::String relativeFolderPath (const juce::Array<juce::File>& roots, const juce::File& folder)
{
    const auto folderPath = folder.getFullPathName();
    int best = -1;
    int bestLength = -1;

    for (int i = 0; i < roots.size(); ++i)
    {
        const auto rootPath = roots.getReference (i).getFullPathName();
        if (rootPath.isNotEmpty() && folderPath.startsWith (rootPath) && rootPath.length() > bestLength)
        {
            best = i;
            bestLength = rootPath.length();
        }
    }

    if (best < 0)
        return folder.getFileName();

    auto rest = folderPath.substring (bestLength).replaceCharacter ('\\', '/');
    if (rest.startsWithChar ('/'))
        rest = rest.substring (1);

    const auto rootName = roots.getReference (best).getFileName();
    return rest.isEmpty() ? rootName : rootName + "/" + rest;
}

bool isPathInside (const juce::String& filePath, const juce::String& folderPath)
{
    if (folderPath.isEmpty())
        return false;

    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
    return filePath.startsWith (prefix) && filePath.length() > prefix.length();
}
} // namespace MusicLibraryDetail

juce::int64 readModificationTimeMs (const juce::String& path)
{
    if (path.isEmpty())
        return 0;

    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0)
        return 0;

    return (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;
}

namespace
{
std::atomic<MusicLibraryDetail::FolderOpener> folderOpener { nullptr };

juce::int64 modificationMsOf (const struct stat& st)
{
    return (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;
}

// One folder of the walk. Written only by the thread that lists it; read by the walking thread
// once every folder is done, and (its id) by the threads listing its descendants.
struct FolderNode
{
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    const FolderNode* parent = nullptr;

    // The folder's files and subfolders in listing order: a file is an index into `files`, a
    // subfolder an index into `children` with `isFolder` set.
    struct Entry
    {
        bool isFolder;
        size_t index;
    };
    std::vector<Entry> order;
    std::vector<ScannableFile> files;
    std::vector<std::unique_ptr<FolderNode>> children;
    juce::StringArray unlisted;

    bool isOnPathTo (dev_t d, ino_t i) const
    {
        for (auto* n = this; n != nullptr; n = n->parent)
            if (n->dev == d && n->ino == i)
                return true;
        return false;
    }
};

void noteUnlisted (FolderNode& node, const std::string& path, const juce::String& reason)
{
    const auto text = juce::String::fromUTF8 (path.c_str());
    ErrorLogger::appendLine ("[WARN] library scan: cannot list " + text + ": " + reason + " (its tracks are kept)");
    node.unlisted.add (text);
}

// A name that is not UTF-8 cannot be held in the framework's strings (their iterators step past
// the end of it), so it is left out and named in the log with its other bytes as \xNN.
void noteUnreadableName (const std::string& folderWithSlash, const char* name)
{
    const auto shown = StringUtil::bytesShownAsAscii (name);
    ErrorLogger::appendLine ("[WARN] library scan: skipped " + juce::String::fromUTF8 (folderWithSlash.c_str()) + shown
                             + ": its name is not valid UTF-8 (rename it to add it)");
}

juce::String errorText (int error)
{
    return juce::String (std::strerror (error));
}

bool endsWithAsciiIgnoringCase (const char* begin, const char* end, const char* suffix)
{
    const auto length = std::strlen (suffix);
    if ((size_t) (end - begin) < length)
        return false;

    for (const char* p = end - length; *suffix != 0; ++p, ++suffix)
        if (std::tolower ((unsigned char) *p) != *suffix)
            return false;
    return true;
}

bool hasScannableExtension (const char* name)
{
    const char* dot = std::strrchr (name, '.');
    if (dot == nullptr)
        return false;

    std::string ext (dot + 1);  // short: no allocation
    for (auto& c : ext)
        c = (char) std::tolower ((unsigned char) c);
    return MusicLibraryDetail::getSupportedExtensions().count (ext) != 0;
}

bool isScannableName (const char* name)
{
    if (! hasScannableExtension (name))
        return false;

    const char* dot = std::strrchr (name, '.');
    bool ascii = true;

    for (const char* p = name; p != dot; ++p)
        ascii = ascii && (unsigned char) *p < 0x80;

    // Plain ASCII names are checked in place; others by the full rule, whose case folding
    // goes beyond ASCII.
    if (! ascii)
        return ! MusicLibraryDetail::isCompanionFileName (juce::String::fromUTF8 (name));

    return ! endsWithAsciiIgnoringCase (name, dot, "_vocals") && ! endsWithAsciiIgnoringCase (name, dot, "_novocals");
}

// What one listing of a folder found. Nothing of it reaches the folder's node until the
// listing is complete and known to be of that folder.
struct FolderListing
{
    std::vector<FolderNode::Entry> order;
    std::vector<ScannableFile> files;
    std::vector<std::unique_ptr<FolderNode>> children;
    std::vector<std::pair<std::string, juce::String>> failures; // path (the folder or an entry), reason

    bool isComplete() const noexcept { return failures.empty(); }
};

bool isSameFolder (int fd, const FolderNode& node, juce::String& reason)
{
    struct stat st {};
    if (::fstat (fd, &st) != 0)
    {
        reason = errorText (errno);
        return false;
    }
    if (st.st_dev != node.dev || st.st_ino != node.ino || ! S_ISDIR (st.st_mode))
    {
        // Its descriptor was closed and reused under the listing: what it read is another's.
        reason = "the open folder is not the one being listed";
        return false;
    }
    return true;
}

// Lists one folder once: its scannable files with their modification times, and a node for each
// subfolder. Status calls are relative to the open folder, so the kernel does not resolve the
// whole path again for every file; the open folder is checked to be the node's own before and
// after, since entries read through a descriptor that is not its own would name other files.
FolderListing listFolderOnce (FolderNode& node)
{
    FolderListing listing;
    auto* opener = folderOpener.load();
    DIR* dir = opener != nullptr ? opener (node.path.c_str()) : ::opendir (node.path.c_str());
    if (dir == nullptr)
    {
        listing.failures.emplace_back (node.path, errorText (errno));
        return listing;
    }

    const int fd = ::dirfd (dir);
    juce::String reason;
    if (! isSameFolder (fd, node, reason))
    {
        ::closedir (dir);
        listing.failures.emplace_back (node.path, reason);
        return listing;
    }

    // One buffer for every path built here: the folder's own path and "/" stay, names change.
    std::string childPath = node.path;
    if (childPath.empty() || childPath.back() != '/')
        childPath += '/';
    const auto folderLength = childPath.size();
    const auto childPathOf = [&childPath, folderLength] (const char* name) -> const std::string&
    {
        childPath.resize (folderLength);
        return childPath += name;
    };

    while (true)
    {
        errno = 0;
        auto* entry = ::readdir (dir);
        if (entry == nullptr)
        {
            // A listing that breaks off part-way is as good as none for deciding what is gone.
            if (errno != 0)
                listing.failures.emplace_back (node.path, errorText (errno));
            break;
        }

        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        if (! juce::CharPointer_UTF8::isValidString (name, (int) std::strlen (name)))
        {
            if (entry->d_type == DT_DIR || hasScannableExtension (name))
                noteUnreadableName (childPath.substr (0, folderLength), name);
            continue;
        }

        const bool typed = entry->d_type == DT_DIR || entry->d_type == DT_REG;
        if (! typed && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;  // pipes, sockets, devices

        // Files that are not wanted by name need no status call at all.
        if (entry->d_type == DT_REG && ! isScannableName (name))
            continue;

        // The status follows links, so a link counts as what it points to.
        struct stat st {};
        if (::fstatat (fd, name, &st, 0) != 0)
        {
            const int error = errno;
            // A dangling link is simply not a file; anything else may hide tracks.
            if (typed || (error != ENOENT && error != ENOTDIR && error != ELOOP))
                listing.failures.emplace_back (childPathOf (name), errorText (error));
            continue;
        }

        if (S_ISDIR (st.st_mode))
        {
            // A folder already open higher up on this path is a link cycle: don't enter it again.
            if (node.isOnPathTo (st.st_dev, st.st_ino))
                continue;

            auto child = std::make_unique<FolderNode>();
            child->path = childPathOf (name);
            child->dev = st.st_dev;
            child->ino = st.st_ino;
            child->parent = &node;
            listing.order.push_back ({ true, listing.children.size() });
            listing.children.push_back (std::move (child));
            continue;
        }

        if (! S_ISREG (st.st_mode) || (! typed && ! isScannableName (name)))
            continue;

        ScannableFile sf;
        // Already absolute and clean: the folder's own path, "/" and a name.
        const auto& path = childPathOf (name);
        sf.file = juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (path.data(), (int) path.size()));
        sf.modificationTime = modificationMsOf (st);
        listing.order.push_back ({ false, listing.files.size() });
        listing.files.push_back (std::move (sf));
    }

    if (! isSameFolder (fd, node, reason))
    {
        listing = {};
        listing.failures.emplace_back (node.path, reason);
    }

    ::closedir (dir);
    return listing;
}

// Lists one folder and hands each subfolder to `enqueue`. A listing that failed in any way is
// done once more before anything counts as unlisted: a failure that was not the folder's own
// (an I/O error, a descriptor closed under it) must not hide its tracks.
template <typename Enqueue>
void listFolder (FolderNode& node, Enqueue&& enqueue)
{
    auto listing = listFolderOnce (node);
    if (! listing.isComplete())
        listing = listFolderOnce (node);

    for (const auto& [path, reason] : listing.failures)
        noteUnlisted (node, path, reason);

    node.order = std::move (listing.order);
    node.files = std::move (listing.files);
    node.children = std::move (listing.children);

    // Handed on only once the listing is complete: other threads read these nodes' parents.
    for (auto& child : node.children)
        enqueue (*child);
}

// Lists a tree on several threads, one folder at a time per thread. The results keep the order
// of a depth-first walk, whatever the order the folders were listed in.
class FolderWalk
{
public:
    explicit FolderWalk (const std::atomic<bool>* keepGoing) : keepListing (keepGoing) {}

    void run (FolderNode& root)
    {
        enqueue (root);

        const int helpers = juce::jlimit (0, 7, korvo::usableCpuCount() - 1);
        std::vector<std::thread> threads;
        threads.reserve ((size_t) helpers);
        for (int i = 0; i < helpers; ++i)
        {
            try
            {
                threads.emplace_back ([this] { work(); });
            }
            catch (const std::system_error&)
            {
                break;  // no more threads now: the ones there (and this one) list everything
            }
        }

        work();

        for (auto& t : threads)
            t.join();
    }

private:
    void enqueue (FolderNode& node)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            pending.push_back (&node);
            ++outstanding;
        }
        wake.notify_one();
    }

    void work()
    {
        while (true)
        {
            FolderNode* node = nullptr;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return ! pending.empty() || outstanding == 0; });
                if (pending.empty())
                    return;
                node = pending.back();
                pending.pop_back();
            }

            if (keepListing == nullptr || keepListing->load())
                listFolder (*node, [this] (FolderNode& child) { enqueue (child); });

            bool finished = false;
            {
                std::lock_guard<std::mutex> lock (mutex);
                finished = --outstanding == 0;
            }
            if (finished)
                wake.notify_all();
        }
    }

    const std::atomic<bool>* keepListing;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<FolderNode*> pending;
    int outstanding = 0;
};

void collect (FolderNode& node, std::vector<ScannableFile>& out, juce::StringArray* unlisted)
{
    if (unlisted != nullptr)
        unlisted->addArray (node.unlisted);

    for (auto& e : node.order)
    {
        if (e.isFolder)
            collect (*node.children[e.index], out, unlisted);
        else
            out.push_back (std::move (node.files[e.index]));
    }
}
} // namespace

void MusicLibraryDetail::setFolderOpenerForTesting (FolderOpener opener)
{
    folderOpener = opener;
}

std::vector<ScannableFile> enumerateScannableFiles (const juce::File& folder, juce::StringArray* unlisted, const std::atomic<bool>* keepListing)
{
    std::vector<ScannableFile> result;
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return result;

    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return result;

    FolderNode root;
    root.path = path.toStdString();
    root.dev = st.st_dev;
    root.ino = st.st_ino;

    FolderWalk (keepListing).run (root);
    collect (root, result, unlisted);
    return result;
}

juce::String makeFolderFilter (const juce::String& relativeFolderPath)
{
    using MusicLibraryDetail::sqlQuote;
    const auto prefix = relativeFolderPath + "/";
    // substr() compares exactly; LIKE would treat "%" and "_" as wildcards and fold ASCII case.
    return "(folder = " + sqlQuote (relativeFolderPath) + " OR substr(folder, 1, " + juce::String (prefix.length())
           + ") = " + sqlQuote (prefix) + ")";
}

juce::String MusicLibraryDetail::makePathOrBelowFilter (const juce::String& path)
{
    return "(file_path = " + sqlQuote (path) + " OR " + makeFolderPathFilter (juce::File (path)) + ")";
}

juce::String makeFolderPathFilter (const juce::File& folder)
{
    using MusicLibraryDetail::sqlQuote;
    auto base = folder.getFullPathName();
    while (base.length() > 1 && base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    if (base == "/")
        return "(file_path >= '/')";

    // Every text that starts with base + "/" sorts in [base + "/", base + "0"): '0' follows '/'.
    return "(file_path >= " + sqlQuote (base + "/") + " AND file_path < " + sqlQuote (base + "0") + ")";
}
