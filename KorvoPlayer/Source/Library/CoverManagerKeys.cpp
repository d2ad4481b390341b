// Cover keys, file-name parsing, the content-hash registry and the full-size memory cache.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/ImageUtil.h"

#include <array>
#include <mutex>

using juce::Image;
using juce::String;

namespace
{
std::shared_mutex contentHashMutex;
std::unordered_map<std::string, std::string> contentHashToCacheKey;
std::atomic<juce::uint64> coverArtGenerationCounter { 0 };

void removeBracketedSpans (String& text, const String& open, const String& close)
{
    for (;;)
    {
        const int s = open.isEmpty() ? 0 : text.indexOf (open);
        if (s < 0 || close.isEmpty())
            return;
        const int e = text.indexOf (s + open.length(), close);
        if (e < 0)
            return;
        text = text.substring (0, s).trim() + text.substring (e + close.length()).trim();
    }
}

const juce::StringArray& qualityWords()
{
    static const juce::StringArray tags { "HQ", "SQ", "FLAC", "MP3", "WAV", "ALAC", "APE", "DSD", "DSF",
                                          "DTS", "CD", "DVD", "Vinyl", "EP", "Remastered", "Deluxe", "Bonus" };
    return tags;
}

const std::vector<std::pair<String, String>>& firstPassBrackets()
{
    static const std::vector<std::pair<String, String>> pairs {
        { "[", "]" }, { "(", ")" }, { String::fromUTF8 ("（"), String::fromUTF8 ("）") }, { String::fromUTF8 ("【"), String::fromUTF8 ("】") }
    };
    return pairs;
}

const std::vector<std::pair<String, String>>& secondPassBrackets()
{
    static const std::vector<std::pair<String, String>> pairs = []
    {
        auto p = firstPassBrackets();
        p.emplace_back (String::fromUTF8 ("「"), String::fromUTF8 ("」"));
        p.emplace_back ("{", "}");
        return p;
    }();
    return pairs;
}

String stripQualityTags (String text)
{
    for (const auto& [open, close] : firstPassBrackets())
        removeBracketedSpans (text, open, close);
    for (const auto& word : qualityWords())
    {
        text = text.replace (" " + word + " ", " ");
        text = text.replace (" " + word, "");
        text = text.replace (word + " ", "");
    }
    return text.trim();
}

bool isUnknownAlbum (const String& s) { return s.trim().isEmpty() || s == "Unknown Album"; }
bool isUnknownArtist (const String& s) { return s.trim().isEmpty() || s == "Unknown Artist"; }

String nameWithoutExtension (const String& fileName)
{
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

Image decodeFile (const juce::File& file)
{
    if (file == juce::File())
        return {};
    try
    {
        return ImageUtil::decodeImageFile (file);
    }
    catch (...)
    {
        return {};
    }
}

// Folders seen without a picture file, with their modification time then: the scan asks for
// every track of a folder, and a file added to the folder changes its time. Any thread.
class FoldersWithoutPicture
{
public:
    bool contains (const String& folder, juce::int64 time)
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto it = times.find (folder);
        return it != times.end() && it->second == time;
    }

    void add (const String& folder, juce::int64 time)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (times.size() >= 512)
            times.clear();
        times[folder] = time;
    }

private:
    std::mutex mutex;
    std::unordered_map<String, juce::int64> times;
};

// The picture a folder keeps beside its tracks ("cover.jpg" and the like), in the order a
// folder holding several is read; none when no such file decodes.
Image folderPictureBeside (const juce::File& track)
{
    static const char* const names[] = { "cover.jpg", "cover.jpeg", "cover.png", "folder.jpg", "folder.png",
                                         "album.jpg", "album.png", "front.jpg", "front.png" };
    static FoldersWithoutPicture without;
    const auto folder = track.getParentDirectory();
    const auto time = folder.getLastModificationTime().toMilliseconds();
    if (time != 0 && without.contains (folder.getFullPathName(), time))
        return {};

    bool anyFile = false;
    for (const auto* name : names)
        if (const auto candidate = folder.getChildFile (name); candidate.existsAsFile())
        {
            anyFile = true;
            if (auto image = decodeFile (candidate); image.isValid())
                return image;
        }
    if (! anyFile && time != 0)
        without.add (folder.getFullPathName(), time);
    return {};
}

// Stored covers the scan decoded lately, by key: the tracks of an album follow each other, and
// each would otherwise decode the same file. A rewritten file (another time or size) is decoded
// again. Any thread.
class RecentStoredCovers
{
public:
    Image get (const juce::File& file, const String& key)
    {
        const auto time = file.getLastModificationTime().toMilliseconds();
        const auto size = file.getSize();
        {
            std::lock_guard<std::mutex> lock (mutex);
            for (const auto& e : entries)
                if (e.key == key && e.time == time && e.size == size)
                    return e.image;
        }

        auto image = decodeFile (file);
        if (image.isValid())
        {
            std::lock_guard<std::mutex> lock (mutex);
            entries[next] = { key, time, size, image };
            next = (next + 1) % entries.size();
        }
        return image;
    }

private:
    struct Entry
    {
        String key;
        juce::int64 time = 0, size = -1;
        Image image;
    };
    std::mutex mutex;
    std::array<Entry, 4> entries;
    size_t next = 0;
};

RecentStoredCovers& recentStoredCovers()
{
    static RecentStoredCovers covers;
    return covers;
}

// An ARGB size x size copy, stretched to fill.
Image scaledCopy (const Image& image, int size)
{
    Image copy (Image::ARGB, size, size, true);
    if (image.getWidth() > 0 && image.getHeight() > 0)
    {
        juce::Graphics g (copy);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) size / (float) image.getWidth(),
                                                                     (float) size / (float) image.getHeight()));
    }
    return copy;
}
} // namespace

//==============================================================================
CoverManager::LruImageCache::LruImageCache() { map.max_load_factor (1.0f); }

Image CoverManager::LruImageCache::get (const String& key) const
{
    std::shared_lock lock (mutex);
    const auto it = map.find (key.toStdString());
    return it == map.end() ? Image() : it->second.first;
}

void CoverManager::LruImageCache::set (const String& key, const Image& image, int capacity)
{
    auto k = key.toStdString();
    std::unique_lock lock (mutex);
    auto it = map.find (k);
    if (it == map.end())
    {
        order.push_back (k);
        map.emplace (std::move (k), std::make_pair (image, std::prev (order.end())));
    }
    else
    {
        if (it->second.first != image)
            it->second.first = image;
        order.splice (order.end(), order, it->second.second);
    }
    evictInternal (capacity);
}

void CoverManager::LruImageCache::evictInternal (int capacity)
{
    while ((int) map.size() > juce::jmax (0, capacity) && ! order.empty())
    {
        map.erase (order.front());
        order.pop_front();
    }
}

void CoverManager::LruImageCache::clear()
{
    std::unique_lock lock (mutex);
    map.clear();
    order.clear();
}

void CoverManager::LruImageCache::trim (int capacity)
{
    std::unique_lock lock (mutex);
    evictInternal (capacity);
}

size_t CoverManager::LruImageCache::size() const
{
    std::shared_lock lock (mutex);
    return map.size();
}

CoverManager::LruImageCache& CoverManager::getFullCoverCacheStatic()
{
    static LruImageCache cache;
    return cache;
}

CoverManager::LruImageCache& CoverManager::getLod1CacheStatic()
{
    static LruImageCache cache;
    return cache;
}

CoverManager::LruImageCache& CoverManager::getLod2CacheStatic()
{
    static LruImageCache cache;
    return cache;
}

void CoverManager::clearAllCaches()
{
    getFullCoverCacheStatic().clear();
    getLod1CacheStatic().clear();
    getLod2CacheStatic().clear();
    getBlurredBgCacheStatic().clear();
    getBlurredBgSimpleCacheStatic().clear();
    auto& palettes = getCoverPaletteCacheStatic();
    palettes.map.clear();
    palettes.order.clear();

    std::unique_lock lock (contentHashMutex);
    contentHashToCacheKey.clear();
    coverArtGenerationCounter.fetch_add (1, std::memory_order_relaxed);
}

juce::uint64 CoverManager::getCoverArtGeneration() { return coverArtGenerationCounter.load (std::memory_order_relaxed); }

//==============================================================================
CoverManager::FileNameParts CoverManager::parseFileNameForArtistAndAlbum (const String& fileName)
{
    const FileNameParts refused;
    const int dot = fileName.lastIndexOfChar ('.');
    const bool hasExtension = dot > 0;
    const auto name = nameWithoutExtension (fileName).trim();
    if (name.length() < 3)
        return refused;

    const auto compact = name.removeCharacters ("_-. ");
    bool hasAsciiAlnum = false;
    for (auto c : compact)
        hasAsciiAlnum = hasAsciiAlnum || (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c));
    if (! hasAsciiAlnum)
        return refused;

    const auto lower = name.toLowerCase();
    bool foundGeneric = false;
    String remainder;
    bool remainderTaken = false;
    for (const char* word : { "track", "cd", "disc", "sample", "demo", "untitled" })
    {
        const int at = lower.indexOf (word);
        if (at < 0)
            continue;
        foundGeneric = true;
        if (! remainderTaken)
        {
            remainder = lower.substring (at + (int) std::strlen (word));
            remainderTaken = true;
        }
    }
    if (foundGeneric)
    {
        if (remainder.isEmpty())
            return refused;
        if (remainder.trim().containsOnly ("0123456789 -."))
            return refused;
    }

    if (lower.length() >= 40)
    {
        int digits = 0, others = 0;
        for (auto c : lower)
            (c >= '0' && c <= '9' ? digits : others)++;
        if (digits > 10 && digits > 2 * others)
            return refused;
    }

    const String base = hasExtension ? fileName.substring (0, dot) : fileName.trim();
    String text = base;

    const auto t = base.trim();
    int i = 0, dots = 0;
    while (i < t.length() && (juce::CharacterFunctions::isDigit (t[i]) || (t[i] == '.' && dots < 2)))
    {
        if (t[i] == '.')
            ++dots;
        ++i;
    }
    if (i < t.length() && (t[i] == ' ' || t[i] == '-') && dots > 0 && i > 0)
        text = t.substring (i + 1);
    else if (dots > 0 && t.length() > dots + 1 && t.upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789"))
        text = t.fromFirstOccurrenceOf (".", false, false).trim();
    text = text.trim();

    text = stripQualityTags (text);
    for (const auto& [open, close] : secondPassBrackets())
        removeBracketedSpans (text, open, close);
    text = text.trim();

    FileNameParts parts;
    if (text.isEmpty())
    {
        parts.title = base;
        return parts;
    }

    auto splitAt = [&] (const String& sep, String& a, String& b)
    {
        const int at = text.indexOf (sep);
        a = text.substring (0, at).trim();
        b = text.substring (at + sep.length()).trim();
    };

    String a, b;
    if (text.indexOf (" - ") >= 1)
    {
        splitAt (" - ", a, b);
        parts.artist = a;
        if (b.indexOf (" - ") >= 1)
        {
            parts.artist = b.substring (0, b.indexOf (" - ")).trim();
            parts.album = b.substring (b.indexOf (" - ") + 3).trim();
        }
        else
        {
            parts.album = b;
        }
    }
    else if (text.indexOfChar ('-') >= 1 && text.indexOfChar ('-') < text.length() - 1)
    {
        splitAt ("-", a, b);
        if (a.length() >= 2 && a.length() <= 49 && b.length() >= 2 && b.length() <= 99)
        {
            parts.artist = a;
            parts.album = b;
        }
        else
        {
            parts.album = text;
        }
    }
    else if (text.indexOf (" _ ") >= 1)
    {
        splitAt (" _ ", a, b);
        parts.artist = a;
        parts.album = b;
    }
    else if (text.indexOfChar ('_') >= 1 && text.indexOfChar ('_') < text.length() - 1)
    {
        splitAt ("_", a, b);
        if (a.length() >= 2 && b.length() >= 2)
        {
            parts.artist = a;
            parts.album = b;
        }
        else
        {
            parts.album = text.replaceCharacter ('_', ' ').trim();
        }
    }
    else
    {
        parts.album = text;
    }

    parts.artist = parts.artist.trim();
    parts.album = parts.album.trim();
    if (parts.album.isEmpty())
        parts.album = base;
    parts.title = parts.album.isNotEmpty() ? parts.album : parts.artist;
    parts.valid = parts.artist.isNotEmpty() || parts.album.isNotEmpty();
    return parts;
}

CoverManager::CoverSearchInfo CoverManager::getCoverSearchInfo (const MusicFile& track)
{
    CoverSearchInfo info { track.album, track.artist, track.title };
    const bool albumMissing = isUnknownAlbum (info.album);
    const bool artistMissing = isUnknownArtist (info.artist);

    if (albumMissing && (artistMissing || info.album.isEmpty()))
    {
        const auto parts = parseFileNameForArtistAndAlbum (track.fileName);
        if (parts.valid)
        {
            info.artist = parts.artist;
            info.album = parts.album;
            info.title = parts.title;
        }
        else if (parts.title.isNotEmpty())
        {
            info.title = parts.title;
        }
    }

    if (isUnknownAlbum (info.album) && isUnknownArtist (info.artist) && track.fileName.isNotEmpty())
        info.album = track.fileName;
    return info;
}

String CoverManager::computeAlbumCacheKey (const String& title, const String& artist, const String& album, const String& fileName)
{
    String a = artist, b = album;
    const bool consult = (isUnknownAlbum (b) && isUnknownArtist (a)) || (b.isEmpty() && ! isUnknownArtist (a));
    if (consult)
    {
        const auto parts = parseFileNameForArtistAndAlbum (fileName);
        if (parts.valid)
        {
            a = parts.artist;
            b = parts.album;
        }
        if (b.isEmpty())
            b = title.isNotEmpty() ? title : fileName;
    }
    if (a.isEmpty())
        a = fileName.upToFirstOccurrenceOf ("-", false, false).trim();
    if (isUnknownAlbum (b) && isUnknownArtist (a) && fileName.isNotEmpty())
        b = fileName;
    return CoverProvider::createCacheKey (b, a, "ITunes");
}

//==============================================================================
String CoverManager::computeContentHash (const Image& image)
{
    if (! image.isValid())
        return {};
    const Image::BitmapData bitmap (image, Image::BitmapData::readOnly);
    // FNV-1a over the rows as stored (a row stride may hold padding beyond the pixels).
    juce::uint64 h = 1469598103934665603ULL;
    for (int y = 0; y < bitmap.height; ++y)
    {
        const auto* row = bitmap.getLinePointer (y);
        for (int x = 0; x < bitmap.width * bitmap.pixelStride; ++x)
            h = (h ^ row[x]) * 1099511628211ULL;
    }
    return String ((juce::int64) h);
}

String CoverManager::findExistingKeyForContent (const String& contentHash)
{
    if (contentHash.isEmpty())
        return {};
    std::shared_lock lock (contentHashMutex);
    const auto it = contentHashToCacheKey.find (contentHash.toStdString());
    return it == contentHashToCacheKey.end() ? String() : String (it->second);
}

void CoverManager::registerContentHash (const String& contentHash, const String& key)
{
    if (contentHash.isEmpty() || key.isEmpty())
        return;
    std::unique_lock lock (contentHashMutex);
    contentHashToCacheKey[contentHash.toStdString()] = key.toStdString();
}

//==============================================================================
Image CoverManager::getCoverArt (const MusicFile& track)
{
    auto& full = getFullCoverCacheStatic();
    auto image = full.get (track.filePath);
    if (image.isValid())
        return image;

    if (track.coverArtCacheKey.isNotEmpty())
    {
        image = decodeFile (CoverProvider::getCachedCoverFile (track.coverArtCacheKey));
        if (image.isValid())
        {
            full.set (track.filePath, image, fullCoverCapacity);
            return image;
        }
    }
    return {};
}

void CoverManager::ensureCoverCached (const juce::File& file, const String& title, const String& artist, const String& album,
                                      const String& fileName, juce::AudioFormatManager& formats, String& coverKey,
                                      juce::InputStream* opened)
{
    auto& full = getFullCoverCacheStatic();
    const auto path = file.getFullPathName();
    coverKey = computeAlbumCacheKey (title, artist, album, fileName);

    // All tracks of an album share the cover stored first.
    if (const auto stored = CoverProvider::getCachedCoverFile (coverKey); stored != juce::File())
    {
        auto cached = recentStoredCovers().get (stored, coverKey);
        if (cached.isValid())
        {
            full.set (path, cached, fullCoverCapacity);
            return;
        }
    }

    auto picture = opened != nullptr ? extractCoverArtFromStream (*opened, file, formats)
                                     : extractCoverArtFromFile (file, formats, false);
    // Without an embedded picture the folder's own cover file stands for the album.
    if (! picture.isValid())
        picture = folderPictureBeside (file);
    if (! picture.isValid())
    {
        const auto parts = parseFileNameForArtistAndAlbum (fileName);
        if (! parts.valid)
            return;
        const auto a = artist.isNotEmpty() ? artist : parts.artist;
        const auto b = album.isNotEmpty() ? album : parts.album;
        if (a.isEmpty() || b.isEmpty())
            return;
        const auto k = CoverProvider::createCacheKey (b, a, "ITunes");
        const auto kFile = CoverProvider::getCachedCoverFile (k);
        if (kFile != juce::File())
        {
            coverKey = k;
            auto img = decodeFile (kFile);
            if (img.isValid())
                full.set (path, img, fullCoverCapacity);
        }
        return;
    }

    // Identical artwork already stored under another album's key is reused, not stored twice.
    const auto hash = computeContentHash (picture);
    const auto existing = findExistingKeyForContent (hash);
    if (existing.isNotEmpty())
    {
        auto img = decodeFile (CoverProvider::getCachedCoverFile (existing));
        if (img.isValid())
        {
            coverKey = existing;
            full.set (path, img, fullCoverCapacity);
            return;
        }
    }

    CoverProvider::saveToDiskCache (coverKey, picture);
    registerContentHash (hash, coverKey);
    full.set (path, picture, fullCoverCapacity);
}

void CoverManager::replaceCachedCover (const String& filePath, const String& currentCoverKey, const String& title,
                                       const String& artist, const String& album, const String& fileName, const Image& image)
{
    if (! image.isValid() || filePath.isEmpty())
        return;

    juce::StringArray keys;
    keys.addIfNotAlreadyThere (computeAlbumCacheKey (title, artist, album, fileName));
    if (currentCoverKey.isNotEmpty())
        keys.addIfNotAlreadyThere (currentCoverKey);
    keys.removeEmptyStrings();

    const auto hash = computeContentHash (image);
    for (const auto& k : keys)
    {
        CoverProvider::saveToDiskCache (k, image);
        registerContentHash (hash, k);
        const auto highRes = CoverProvider::getCachedCoverFile (k + "_highres");
        if (highRes != juce::File())
            highRes.deleteFile();
    }

    getFullCoverCacheStatic().set (filePath, image, fullCoverCapacity);
    const auto lod1 = scaledCopy (image, 200), lod2 = scaledCopy (image, 80);
    for (const auto& k : keys)
    {
        const auto name = thumbnailCacheKey (filePath, k);
        getFullCoverCacheStatic().set (name, image, fullCoverCapacity);
        getLod1CacheStatic().set (name, lod1, lod1Capacity);
        getLod2CacheStatic().set (name, lod2, lod2Capacity);
    }
    coverArtGenerationCounter.fetch_add (1, std::memory_order_relaxed);
}
