#include "Library/LibraryFiles.h"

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

void walkFolder (const std::string& dirPath, std::vector<DirId>& ancestors, std::vector<ScannableFile>& out)
{
    DIR* dir = ::opendir (dirPath.c_str());
    if (dir == nullptr)
        return;

    const auto& extensions = MusicLibraryDetail::getSupportedExtensions();

    while (auto* entry = ::readdir (dir))
    {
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
                continue;
            haveStat = true;
            isDir = S_ISDIR (st.st_mode);
            isFile = S_ISREG (st.st_mode);
        }

        if (isDir)
        {
            if (! haveStat && ::stat (childPath.c_str(), &st) != 0)
                continue;

            // A folder already open higher up on this path is a link cycle: don't enter it again.
            bool cycle = false;
            for (auto& a : ancestors)
                if (a.dev == st.st_dev && a.ino == st.st_ino)
                    cycle = true;

            if (cycle)
                continue;

            ancestors.push_back ({ st.st_dev, st.st_ino });
            walkFolder (childPath, ancestors, out);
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

        if (haveStat || ::stat (childPath.c_str(), &st) == 0)
            sf.modificationTime = (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;

        out.push_back (std::move (sf));
    }

    ::closedir (dir);
}
} // namespace

std::vector<ScannableFile> enumerateScannableFiles (const juce::File& folder)
{
    std::vector<ScannableFile> result;
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return result;

    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return result;

    std::vector<DirId> ancestors { { st.st_dev, st.st_ino } };
    walkFolder (path.toStdString(), ancestors, result);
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
