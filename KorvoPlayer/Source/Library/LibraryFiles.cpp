#include "Library/LibraryFiles.h"

#include "Utils/ErrorLogger.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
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
struct DirId
{
    dev_t dev;
    ino_t ino;
};

std::atomic<MusicLibraryDetail::FolderOpener> folderOpener { nullptr };

void noteUnlisted (const std::string& path, int error, juce::StringArray* unlisted)
{
    const auto text = juce::String::fromUTF8 (path.c_str());
    ErrorLogger::appendLine ("[WARN] library scan: cannot list " + text + ": " + juce::String (std::strerror (error))
                             + " (its tracks are kept)");
    if (unlisted != nullptr)
        unlisted->add (text);
}

void walkFolder (const std::string& dirPath, std::vector<DirId>& ancestors, std::vector<ScannableFile>& out,
                 juce::StringArray* unlisted)
{
    auto* opener = folderOpener.load();
    DIR* dir = opener != nullptr ? opener (dirPath.c_str()) : ::opendir (dirPath.c_str());
    if (dir == nullptr)
    {
        noteUnlisted (dirPath, errno, unlisted);
        return;
    }

    const auto& extensions = MusicLibraryDetail::getSupportedExtensions();

    while (true)
    {
        errno = 0;
        auto* entry = ::readdir (dir);
        if (entry == nullptr)
        {
            // A listing that breaks off part-way is as good as none for deciding what is gone.
            if (errno != 0)
                noteUnlisted (dirPath, errno, unlisted);
            break;
        }

        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        std::string childPath = dirPath;
        if (childPath.empty() || childPath.back() != '/')
            childPath += '/';
        childPath += name;

        bool isDir = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        struct stat st {};
        bool haveStat = false;

        // Links and file systems without type information need a status call (which follows links).
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            if (::stat (childPath.c_str(), &st) != 0)
            {
                // A dangling link is simply not a file; anything else may hide tracks.
                if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                    noteUnlisted (childPath, errno, unlisted);
                continue;
            }
            haveStat = true;
            isDir = S_ISDIR (st.st_mode);
            isFile = S_ISREG (st.st_mode);
        }

        if (isDir)
        {
            if (! haveStat && ::stat (childPath.c_str(), &st) != 0)
            {
                noteUnlisted (childPath, errno, unlisted);
                continue;
            }

            // A folder already open higher up on this path is a link cycle: don't enter it again.
            bool cycle = false;
            for (auto& a : ancestors)
                if (a.dev == st.st_dev && a.ino == st.st_ino)
                    cycle = true;

            if (cycle)
                continue;

            ancestors.push_back ({ st.st_dev, st.st_ino });
            walkFolder (childPath, ancestors, out, unlisted);
            ancestors.pop_back();
            continue;
        }

        if (! isFile)
            continue;

        const char* dot = std::strrchr (name, '.');
        if (dot == nullptr)
            continue;

        std::string ext (dot + 1);
        for (auto& c : ext)
            c = (char) std::tolower ((unsigned char) c);

        if (extensions.count (ext) == 0)
            continue;

        const auto fileName = juce::String::fromUTF8 (name);
        if (MusicLibraryDetail::isCompanionFileName (fileName))
            continue;

        ScannableFile sf;
        sf.file = juce::File (juce::String::fromUTF8 (childPath.c_str()));

        if (! haveStat && ::stat (childPath.c_str(), &st) != 0)
        {
            // Listed but not examinable now: its row stays as it is.
            noteUnlisted (childPath, errno, unlisted);
            continue;
        }

        sf.modificationTime = (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;
        out.push_back (std::move (sf));
    }

    ::closedir (dir);
}
} // namespace

void MusicLibraryDetail::setFolderOpenerForTesting (FolderOpener opener)
{
    folderOpener = opener;
}

std::vector<ScannableFile> enumerateScannableFiles (const juce::File& folder, juce::StringArray* unlisted)
{
    std::vector<ScannableFile> result;
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return result;

    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return result;

    std::vector<DirId> ancestors { { st.st_dev, st.st_ino } };
    walkFolder (path.toStdString(), ancestors, result, unlisted);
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
