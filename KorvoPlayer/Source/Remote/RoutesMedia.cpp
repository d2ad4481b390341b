/*
 * Answers HTTP requests for cover images and audio files. An artwork request tries a process-wide
 * cache first; on a miss it hops to the message thread, picks one track for the id, encodes its
 * cover and stores the result. A file request hops there to turn its id into a path, then puts a
 * file, an offset and a length in the response instead of reading the bytes itself. A Range header
 * narrows that to one span or to several parts of a multipart answer. The cache's list, index and
 * byte count are shared between requests and change together under one mutex.
 */
#include "Remote/RouteHelpers.h"
#include "Library/CoverManager.h"
#include "Utils/LogLine.h"

#include <algorithm>
#include <list>
#include <unordered_map>

namespace remote
{
using namespace routes;

namespace
{
// Encoded covers, kept for the life of the process so a page full of covers does not
// hop to the message thread and encode each one again; bounded by bytes, least recently
// read first out.
constexpr std::uint64_t artworkCacheBudget = 64 * 1024 * 1024;
// Guards the three variables below as one unit: each index entry points at a list node, and the
// byte count is the sum over those nodes.
std::mutex artworkCacheMutex;
// The front is the entry read or stored last; the back is the next to be evicted.
std::list<std::pair<std::string, juce::MemoryBlock>> artworkCacheLru;
// Holds list iterators, which std::list keeps valid while other nodes are added, erased or moved,
// so a lookup needs no walk through the list.
std::unordered_map<std::string, std::list<std::pair<std::string, juce::MemoryBlock>>::iterator> artworkCacheIndex;
// Counts image bytes; keys and the containers' own memory are left out.
std::uint64_t artworkCacheBytes = 0;

// A hit is copied out and, despite the name, stays in the cache. The copy is made under the lock
// because another request may evict the node once the lock is released.
std::optional<juce::MemoryBlock> takeCachedArtwork (const std::string& key)
{
    std::lock_guard<std::mutex> lock (artworkCacheMutex);
    auto found = artworkCacheIndex.find (key);
    if (found == artworkCacheIndex.end())
        return std::nullopt;
    // Splicing relinks the node without copying its image, so the iterator held by the index stays
    // right.
    if (found->second != artworkCacheLru.begin())
        artworkCacheLru.splice (artworkCacheLru.begin(), artworkCacheLru, found->second);
    return found->second->second;
}

void storeArtworkInCache (const std::string& key, const juce::MemoryBlock& bytes)
{
    // An empty block means no cover came back. It is not stored, so the next request for that key
    // searches again.
    if (bytes.isEmpty())
        return;
    std::lock_guard<std::mutex> lock (artworkCacheMutex);
    // Two requests can miss on one key and both encode, as the lock is not held in between. The
    // later store replaces the earlier one, whose bytes are taken off so they are not counted
    // twice.
    if (auto old = artworkCacheIndex.find (key); old != artworkCacheIndex.end())
    {
        artworkCacheBytes -= old->second->second.getSize();
        artworkCacheLru.erase (old->second);
        artworkCacheIndex.erase (old);
    }
    artworkCacheLru.emplace_front (key, bytes);
    artworkCacheIndex[key] = artworkCacheLru.begin();
    artworkCacheBytes += bytes.getSize();
    // The new entry sits at the front, so older ones leave first: 60 MiB held plus a 6 MiB cover
    // makes 66, and the back is dropped until at most 64 remain. A single cover above the budget
    // evicts itself as well.
    while (artworkCacheBytes > artworkCacheBudget && ! artworkCacheLru.empty())
    {
        auto& last = artworkCacheLru.back();
        artworkCacheBytes -= last.second.getSize();
        // Must come before pop_back, because the key is read from the node that is about to go.
        artworkCacheIndex.erase (last.first);
        artworkCacheLru.pop_back();
    }
}

// Message thread. Cover art goes out as JPEG at its own size, whatever form it was found in.
juce::MemoryBlock extractAndEncodeCover (const HttpApiContext& ctx, const MusicFile& track)
{
    // Every failure in here gives an empty block, which setArtworkResponse turns into a 404.
    if (track.filePath.isEmpty())
        return {};
    // A relative path counts from the working directory; getChildFile takes an absolute one as it
    // stands.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (track.filePath);
    if (! file.existsAsFile())
        return {};
    auto image = CoverManager::getCoverArt (track);
    // Reading the file itself needs the format manager, so without one getCoverArt has the last
    // word.
    if (! image.isValid() && ctx.formatManager != nullptr)
        image = CoverManager::extractCoverArtFromFile (file, *ctx.formatManager, true);
    if (! image.isValid())
        return {};
    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.85f);
    if (! jpeg.writeImageToStream (image, stream))
        return {};
    // The stream may have grown the block beyond what was written; flushing trims it, and its size
    // later becomes the body length.
    stream.flush();
    return out;
}

void setArtworkResponse (HttpResponse& rs, const juce::MemoryBlock& bytes)
{
    // Clearing first means the cache header goes out with a found cover and not with a 404.
    rs.headers.clear();
    if (bytes.isEmpty())
    {
        rs.status = 404;
        rs.contentType = "application/json";
        rs.body = "{}";
        return;
    }
    rs.status = 200;
    rs.contentType = "image/jpeg";
    // The length is passed because JPEG data contains zero bytes, which would end a plain C string
    // early.
    rs.body.assign ((const char*) bytes.getData(), bytes.getSize());
    rs.setHeader ("Cache-Control", "public, max-age=3600");
}

juce::String audioContentType (const juce::String& path)
{
    static const std::pair<const char*, const char*> table[] {
        { ".flac", "audio/flac" }, { ".wav", "audio/wav" }, { ".mp3", "audio/mpeg" }, { ".ogg", "audio/ogg" },
        { ".oga", "audio/ogg" }, { ".m4a", "audio/aac" }, { ".aac", "audio/aac" }, { ".wma", "audio/x-ms-wma" },
        { ".opus", "audio/opus" }, { ".dsf", "audio/dsf" }, { ".dff", "audio/dff" }, { ".ape", "audio/x-ape" },
    };
    // Lower case lets "SONG.FLAC" match the table; an extension not listed falls through to the
    // generic type.
    const auto ext = juce::File (path).getFileExtension().toLowerCase();
    for (auto& [e, type] : table)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

// Characters no file system takes in a name become underscores; runs of spaces shrink to one.
juce::String sanitizeFilename (const juce::String& text)
{
    auto s = text.replaceCharacters ("\\/:*?\"<>|", "_________").trim();
    // One pass turns four spaces into two, hence the loop.
    while (s.contains ("  "))
        s = s.replace ("  ", " ");
    return s;
}

// Artist "A/B", title "Song" and a .flac file give "A_B - Song.flac". Without an artist it is
// "Song.flac".
juce::String downloadName (const MusicFile& record, const juce::String& id)
{
    const juce::File file (record.filePath);
    auto ext = file.getFileExtension();
    if (ext.isEmpty())
        ext = ".audio";
    auto title = sanitizeFilename (record.title);
    const auto artist = sanitizeFilename (record.artist);
    juce::String name;
    // The title falls back to the file's own stem, then the whole name to the record's file name,
    // and last to the id.
    if (title.isEmpty())
        title = sanitizeFilename (file.getFileNameWithoutExtension());
    if (title.isEmpty())
        name = sanitizeFilename (record.fileName);
    else
        name = artist.isNotEmpty() ? artist + " - " + title + ext : title + ext;
    return name.isNotEmpty() ? name : "track-" + id;
}

// The plain name for old clients, and the exact UTF-8 bytes percent-encoded for the rest.
juce::String contentDisposition (const juce::String& name)
{
    // Backslashes are doubled first; the other way round, those added in front of quotes would be
    // doubled too.
    const auto quoted = name.replace ("\\", "\\\\").replace ("\"", "\\\"");
    juce::String encoded;
    for (auto* p = name.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so a byte above 127 stays positive and gives two hex digits: "é" becomes
        // "%C3%A9". The padding keeps small bytes at two digits, as in "%0A".
        const auto c = (unsigned char) *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            encoded << (char) c;
        else
            encoded << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }
    auto value = "attachment; filename=\"" + quoted + "\"";
    if (encoded.isNotEmpty())
        value << "; filename*=UTF-8''" << encoded;
    return value;
}

constexpr size_t maxRangesPerRequest = 64;

// Each pair is a start and a length. The list is taken by value so sorting leaves the caller's
// order, in which the parts are sent, alone.
bool rangesOverlap (std::vector<std::pair<juce::int64, juce::int64>> ranges)
{
    std::sort (ranges.begin(), ranges.end());
    // Once sorted, comparing neighbours is enough. Spans (0,100) and (100,50) only touch and pass;
    // (0,100) and (50,100) overlap, as 50 is below 100.
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second)
            return true;
    return false;
}
} // namespace

// Parses one "bytes=" range against a file of `size` bytes. False: not satisfiable.
bool parseByteRange (const juce::String& header, juce::int64 size, juce::int64& start, juce::int64& length)
{
    // For 1000 bytes, "bytes=0-499" gives start 0 and length 500, "bytes=-200" gives 800 and 200,
    // and "bytes=900-5000" gives 900 and 100. The outputs count only when the result is true, as
    // start may be written before a refusal.
    auto spec = header.trim();
    if (! spec.startsWithIgnoreCase ("bytes=") || spec.contains (","))
        return false;
    spec = spec.substring (6).trim();
    auto first = spec.upToFirstOccurrenceOf ("-", false, false).trim();
    auto last = spec.fromFirstOccurrenceOf ("-", false, false).trim();
    // Eighteen digits fit a 64-bit integer, so the conversions below cannot overflow. An empty
    // side passes the digit test, which is why both being empty is tested apart.
    if (! spec.contains ("-") || ! first.containsOnly ("0123456789") || ! last.containsOnly ("0123456789")
        || first.length() > 18 || last.length() > 18 || (first.isEmpty() && last.isEmpty()))
        return false;
    if (first.isEmpty())
    {
        auto suffix = last.getLargeIntValue();
        if (suffix <= 0 || size <= 0)
            return false;
        length = juce::jmin (suffix, size);
        start = size - length;
        return true;
    }
    start = first.getLargeIntValue();
    // The last byte is inclusive and capped at the file's end. With an empty file that end is -1,
    // so any start is refused.
    auto end = last.isEmpty() ? size - 1 : juce::jmin (last.getLargeIntValue(), size - 1);
    if (start >= size || end < start)
        return false;
    length = end - start + 1;
    return true;
}

void registerMediaRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    auto artwork = [ctx] (std::string prefix, std::function<bool (const HttpApiContext&, const juce::String&, MusicFile&)> pick)
    {
        return [ctx, prefix, pick] (HttpRequest& rq, HttpResponse& rs)
        {
            const auto id = rq.params[0];
            // The prefix keeps an album and an artist with the same id text apart in the shared
            // cache.
            const auto key = prefix + id.toStdString();
            if (auto cached = takeCachedArtwork (key))
                return setArtworkResponse (rs, *cached);
            auto bytes = resolveOnMessageThread<juce::MemoryBlock> ([ctx, pick, id]
            {
                MusicFile f;
                // Checked before pick runs, which is why the pickers below use the library pointer
                // without a test.
                if (ctx.library == nullptr || ! pick (ctx, id, f))
                    return juce::MemoryBlock();
                return extractAndEncodeCover (ctx, f);
            }, {}, 8000);
            storeArtworkInCache (key, bytes);
            setArtworkResponse (rs, bytes);
        };
    };
    auto firstTrackOf = [] (const juce::Array<MusicFile>& tracks, MusicFile& out)
    {
        if (tracks.isEmpty())
            return false;
        out = tracks.getFirst();
        return true;
    };
    t.add ("GET", "/api/v1/artwork/album/([^/]+)", artwork ("album/", [firstTrackOf] (const HttpApiContext& c, const juce::String& id, MusicFile& out)
    {
        // One track is asked for, since firstTrackOf uses no more than the first.
        AlbumSummary a;
        return findAlbumById (*c.library, id, a)
            && firstTrackOf (c.library->getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 1), out);
    }));
    t.add ("GET", "/api/v1/artwork/artist/([^/]+)", artwork ("artist/", [firstTrackOf] (const HttpApiContext& c, const juce::String& id, MusicFile& out)
    {
        // The id is computed from each name and compared, so finding an artist walks the list.
        for (auto& a : c.library->getArtists())
            if (artistId (a.name) == id)
                return firstTrackOf (c.library->getTracksByArtist (a.name, TrackSortMode::Default, 1), out);
        return false;
    }));
    // Only a library track has a cover here; one known only to the queue has none.
    t.add ("GET", "/api/v1/artwork/track/([^/]+)", artwork ("track/", [] (const HttpApiContext& c, const juce::String& id, MusicFile& out)
    {
        const auto path = c.idToPath (id);
        return path.isNotEmpty() && c.library->findFileByPath (path, out);
    }));

    auto fileRoute = [ctx] (bool alwaysDownload)
    {
        return [ctx, alwaysDownload] (HttpRequest& rq, HttpResponse& rs)
        {
            const auto id = rq.params[0];
            // The stream route also acts as a download with "download=1" in its query.
            const bool download = alwaysDownload || rq.queryParam ("download") == "1";
            // One hop to the message thread for the path and, for a download, its record.
            struct Found
            {
                juce::String path;
                MusicFile record;
            };
            auto found = resolveOnMessageThread<Found> ([ctx, id, download]
            {
                Found f;
                if (ctx.library == nullptr)
                    return f;
                f.path = ctx.idToPath (id);
                if (download && f.path.isNotEmpty())
                    ctx.library->findFileByPath (f.path, f.record);
                return f;
            }, {});
            const auto& path = found.path;
            if (path.isEmpty())
            {
                korvo::logLine ("[HTTP] Download/stream track not found: " + id);
                return rs.setJson (404, makeErrorResponse (404, "Track not found"));
            }
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
            {
                korvo::logLine ("[HTTP] Download/stream file missing on disk: " + path);
                return rs.setJson (404, makeErrorResponse (404, "File not found on disk"));
            }
            const auto size = file.getSize();
            rs.body.clear();
            rs.file = file;
            rs.fileOffset = 0;
            rs.fileLength = size;
            rs.contentType = audioContentType (file.getFullPathName());
            rs.setHeader ("Accept-Ranges", "bytes");
            rs.setHeader ("X-Track-Id", id);
            if (download)
            {
                auto& record = found.record;
                // A track without a library record still needs its path here, as downloadName
                // takes the extension and the fallback title from it.
                if (record.filePath.isEmpty())
                    record.filePath = path;
                rs.setHeader ("Content-Disposition", contentDisposition (downloadName (record, id)));
            }
            auto range = rq.header ("range");
            if (range.isEmpty())
                return;
            std::vector<std::pair<juce::int64, juce::int64>> ranges;
            juce::int64 asked = 0;
            if (range.trim().startsWithIgnoreCase ("bytes="))
                for (auto& one : juce::StringArray::fromTokens (range.trim().substring (6), ",", {}))
                {
                    juce::int64 start = 0, length = 0;
                    if (parseByteRange ("bytes=" + one, size, start, length))
                    {
                        ranges.emplace_back (start, length);
                        asked += length;
                    }
                    // Many small ranges cost a part header and a seek each for a byte or two:
                    // such a request gets the whole file once, as no player needs so many.
                    if (ranges.size() > maxRangesPerRequest)
                        return;
                }
            if (ranges.empty())
            {
                // Takes back the file set above, so the answer is the JSON error and not the
                // audio.
                rs.file = juce::File();
                rs.fileLength = -1;
                rs.setJson (416, makeErrorResponse (416, "Range not satisfiable"));
                rs.setHeader ("Content-Range", "bytes */" + juce::String (size));
                return;
            }
            // Ranges that ask for more than the file or that overlap get the file once: the same
            // bytes are never sent twice in one answer.
            if (asked > size || rangesOverlap (ranges))
                return;
            auto contentRange = [size] (juce::int64 start, juce::int64 length)
            {
                return "bytes " + juce::String (start) + "-" + juce::String (start + length - 1) + "/" + juce::String (size);
            };
            rs.status = 206;
            if (ranges.size() == 1)
            {
                rs.fileOffset = ranges[0].first;
                rs.fileLength = ranges[0].second;
                rs.setHeader ("Content-Range", contentRange (ranges[0].first, ranges[0].second));
                return;
            }
            const auto boundary = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString();
            // The first part opens with the bare boundary; later ones need a line break before it
            // to end the preceding part's bytes.
            for (auto& [start, length] : ranges)
                rs.fileParts.push_back ({ (rs.fileParts.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + rs.contentType.toStdString()
                                              + "\r\nContent-Range: " + contentRange (start, length).toStdString() + "\r\n\r\n",
                                          start, length });
            rs.fileTrailer = "\r\n--" + boundary + "--\r\n";
            // The sum of the file bytes in all parts; part headers and trailer are not in it.
            rs.fileLength = asked;
            rs.contentType = "multipart/byteranges; boundary=" + juce::String (boundary);
        };
    };
    t.add ("GET", "/api/v1/stream/([^/]+)", fileRoute (false));
    t.add ("GET", "/api/v1/download/([^/]+)", fileRoute (true));
}
} // namespace remote
