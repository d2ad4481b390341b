/*
 * Names, finds, expires and writes the JPEG files of the cover disk cache. createCacheKey turns
 * album, artist and prefix into the file name, getCachedCoverFile checks that file on each lookup,
 * and saveToDiskCache fills it. The folder itself is the only record, so nothing has to be loaded
 * first. The settings are one shared object read without a lock, so they must be set before other
 * threads use the cache.
 */
#include "Library/CoverProvider.h"
#include "Utils/AppPaths.h"

#include <atomic>
#include <sys/stat.h>

using juce::String;

CoverProvider::CacheConfig& CoverProvider::getConfig()
{
    static CacheConfig config;
    return config;
}

juce::File CoverProvider::getCacheDirectory()
{
    const auto& configured = getConfig().cacheDirectory;
    // A configured folder that does not exist is not created; the default one is used instead.
    if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured) && juce::File (configured).isDirectory())
        return juce::File (configured);

    const auto folder = AppPaths::locate ("CoverCache");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

String CoverProvider::createCacheKey (const String& album, const String& artist, const String& prefix)
{
    const auto text = (artist.isEmpty() ? prefix + "_" + album : prefix + "_" + artist + "_" + album)
                          .toLowerCase()
                          .replaceCharacter (' ', '_');
    // The unsigned cast keeps a negative hash from putting a minus sign in the file name.
    return String ((juce::uint64) text.hashCode64());
}

juce::File CoverProvider::getCachedCoverFile (const String& key)
{
    const auto& config = getConfig();
    if (! config.enabled)
        return {};

    // One stat answers whether it is there, a file, how old and how large (the scan asks for
    // every track).
    const auto file = getCacheDirectory().getChildFile (key + ".jpg");
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || S_ISDIR (st.st_mode))
        return {};

    const auto modified = (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;
    const auto age = juce::Time::getCurrentTime().toMilliseconds() - modified;
    // Computed in 64 bits because 120 days are 10,368,000,000 ms, too many for an int.
    if (age > (juce::int64) config.maxAgeDays * 86400000LL || st.st_size <= 0)
    {
        file.deleteFile();
        return {};
    }
    return file;
}

void CoverProvider::saveToDiskCache (const String& key, const juce::Image& image)
{
    if (! getConfig().enabled || ! image.isValid())
        return;

    // Keeps the temporary names apart when two threads save the same key in the same millisecond.
    static std::atomic<int> tempCounter { 0 };
    const auto folder = getCacheDirectory();
    const auto target = folder.getChildFile (key + ".jpg");
    const auto temp = folder.getChildFile (key + "_tmp_" + String (juce::Time::getMillisecondCounter()) + "_"
                                           + String (tempCounter.fetch_add (1)) + ".jpg");
    bool written = false;
    {
        juce::FileOutputStream out (temp, 32768);
        if (! out.openedOk())
        {
            juce::Logger::writeToLog ("saveToDiskCache: cannot create temp stream for key=" + key);
            temp.deleteFile();
            return;
        }
        // A half-written JPEG (full disk) must not replace a good cover.
        written = juce::JPEGImageFormat().writeImageToStream (image, out);
        // Flushed before the status is read, since a write error may only show once the buffer is
        // emptied. The block then closes the file before it is moved.
        out.flush();
        written = written && ! out.getStatus().failed();
    }

    if (! written || temp.getSize() < 1 || ! temp.moveFileTo (target))
    {
        juce::Logger::writeToLog ("saveToDiskCache: atomic replace failed for key=" + key + " size=" + String (temp.getSize()));
        temp.deleteFile();
    }
}
