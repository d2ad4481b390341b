#include "Web/PluginInstaller.h"

namespace plugininstaller_detail
{
bool isLegalComponent (const juce::String& part)
{
    return part.length() <= 128 && ! part.containsAnyOf ("\"#@,;:<>*^|?\\/");
}

// Walks from `folder` up to (not including) `root`: true when any step is a symbolic link.
bool leadsThroughLink (const juce::File& root, juce::File folder)
{
    while (folder != root && folder.isAChildOf (root))
    {
        if (folder.isSymbolicLink())
            return true;
        folder = folder.getParentDirectory();
    }
    return false;
}

// Lexically resolves a link's target text against the folder that holds the link.
bool linkStaysInside (const juce::File& root, const juce::File& linkFolder, const juce::String& target)
{
    if (target.isEmpty() || target.startsWithChar ('/') || target.startsWithChar ('~'))
        return false;

    juce::StringArray parts;
    parts.addTokens (linkFolder.getRelativePathFrom (root).replaceCharacter ('\\', '/'), "/", {});
    if (linkFolder == root)
        parts.clear();
    for (const auto& part : juce::StringArray::fromTokens (target, "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            if (parts.isEmpty())
                return false;
            parts.remove (parts.size() - 1);
        }
        else
        {
            parts.add (part);
        }
    }
    return true;
}

void setTimes (const juce::File& file, juce::Time time)
{
    file.setLastModificationTime (time);
    file.setLastAccessTime (time);
}
} // namespace plugininstaller_detail

juce::Result PluginInstaller::extractZipSafely (const juce::File& zipFile, const juce::File& targetDir)
{
    using namespace plugininstaller_detail;

    juce::ZipFile zip (zipFile);
    const int count = zip.getNumEntries();
    if (count > maxEntries)
        return juce::Result::fail ("zip has too many entries (" + juce::String (count) + ")");

    // Pass 1: every name is tested before anything is written.
    juce::int64 total = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr)
            return juce::Result::fail ("corrupt zip (null entry)");

        const auto stored = entry->filename;
        const auto name = stored.replaceCharacter ('\\', '/');
        if (name.startsWithChar ('/') || name.containsChar (':') || name.contains (".."))
            return juce::Result::fail ("unsafe zip entry: " + stored);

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

        total += juce::jmax ((juce::int64) 0, entry->uncompressedSize);
        if (total > maxTotalBytes)
            return juce::Result::fail ("zip too large to unpack: " + stored);
    }

    // Pass 2: extraction; the first failure stops it.
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto path = entry->filename.replaceCharacter ('\\', '/');
        const auto destination = targetDir.getChildFile (path);

        if (! destination.isAChildOf (targetDir))
            return juce::Result::fail ("Entry " + path + " is outside the target directory");

        if (path.endsWithChar ('/'))
        {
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

        if (destination.exists() || destination.isSymbolicLink())
            if (! destination.deleteFile())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());

        const auto parent = destination.getParentDirectory();
        if (leadsThroughLink (targetDir, parent))
            return juce::Result::fail ("Parent directory leads through symlink for target file: " + destination.getFullPathName());

        if (! parent.createDirectory())
            return juce::Result::fail ("Failed to create target folder: " + parent.getFullPathName());

        if (entry->isSymbolicLink)
        {
            juce::MemoryBlock data;
            in->readIntoMemoryBlock (data, maxLinkTargetBytes);
            const auto target = data.toString();
            if (! linkStaysInside (targetDir, parent, target))
                return juce::Result::fail ("unsafe zip entry: " + entry->filename);
            if (! juce::File::createSymbolicLink (destination, target, true))
                return juce::Result::fail ("Failed to create symbolic link: " + target);
            // Times are left alone: setting them would follow the link and touch its target.
            continue;
        }

        {
            juce::FileOutputStream out (destination);
            if (out.failedToOpen())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());

            // The declared size bounds what is written: a lying header cannot inflate past it.
            const auto limit = juce::jmax ((juce::int64) 0, entry->uncompressedSize);
            if (out.writeFromInputStream (*in, limit) < 0 || ! out.getStatus().wasOk())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());
            out.flush();
            if (out.getStatus().failed())
                return juce::Result::fail ("Failed to write to target file: " + destination.getFullPathName());
        }
        setTimes (destination, entry->fileTime);
    }

    return juce::Result::ok();
}
