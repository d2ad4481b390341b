#include "Utils/AudioIO/StationPlaylist.h"
#include "Utils/AudioIO/HlsSegmentReader.h"

namespace korvo::station
{
namespace
{
enum class Answer { stream, playlist, hls, webPage, tooLarge, none };

struct Peek
{
    Answer answer = Answer::stream;
    juce::String text; // the playlist
};

juce::String mediaType (const juce::String& contentType)
{
    return contentType.upToFirstOccurrenceOf (";", false, false).trim().toLowerCase();
}

bool isPlaylistType (const juce::String& type)
{
    static const juce::StringArray types { "audio/x-scpls", "audio/scpls", "application/pls+xml", "audio/x-mpegurl",
                                           "audio/mpegurl", "application/x-mpegurl", "audio/m3u", "audio/x-m3u",
                                           "application/vnd.apple.mpegurl" };
    return types.contains (type);
}

// Printable text (a playlist), not the first bytes of audio.
bool isText (const std::string& bytes)
{
    for (unsigned char c : bytes)
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
    return true;
}

juce::String startOfText (const std::string& bytes)
{
    auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    if (text.startsWithChar ((juce::juce_wchar) 0xfeff))
        text = text.substring (1);
    return text.trimStart().toLowerCase();
}

Answer classify (const juce::String& contentType, const std::string& head, const juce::String& url)
{
    const auto type = mediaType (contentType);
    const auto start = startOfText (head);
    if (! isText (head))
        return Answer::stream;
    if (start.startsWith ("<!doctype html") || start.startsWith ("<html")
        || (start.startsWithChar ('<') && (type == "text/html" || type == "application/xhtml+xml")))
        return Answer::webPage;
    const auto path = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    if (isPlaylistType (type) || start.startsWith ("[playlist]") || start.startsWith ("#extm3u")
        || path.endsWithIgnoreCase (".pls") || path.endsWithIgnoreCase (".m3u"))
        return Answer::playlist;
    return Answer::stream;
}

Peek peekAt (const juce::String& url, const StreamTimeouts& timeouts, const std::function<bool()>& shouldAbort)
{
    Peek peek;
    HTTPStreamDownloader download (url, HTTPStreamDownloader::defaultUserAgent(), false);
    download.timeouts = timeouts;
    if (! download.start())
        return peek;

    auto aborted = [&] { return shouldAbort && shouldAbort(); };
    // What the address is shows in its headers (content type, status), so nothing is decided
    // before they are in: a slow server is as often a playlist's as a stream's. A server that
    // sends none within the time a stream's format may take to show gets no second try from the
    // decoders, which would wait as long again.
    const auto waitStarted = juce::Time::getMillisecondCounter();
    const auto headerWaitMs = (juce::uint32) juce::jmax (1, timeouts.parserOpenWaitMs);
    while (! download.waitForHeaders (juce::jlimit (1, 1000, timeouts.readWaitMs)))
    {
        if (aborted())
            return peek;
        if (juce::Time::getMillisecondCounter() - waitStarted >= headerWaitMs)
        {
            peek.answer = Answer::none;
            return peek;
        }
    }

    std::string bytes;
    char buffer[4096];
    // A stream sends its first bytes at once; one that keeps them back is left to the decoders,
    // which wait for it anyway.
    for (int emptyReads = 0; bytes.size() < 16 && emptyReads < 2 && ! aborted();)
    {
        const int n = download.read (buffer, (int) sizeof (buffer));
        if (n < 0)
            break;
        if (n == 0)
            ++emptyReads;
        bytes.append (buffer, (size_t) juce::jmax (0, n));
    }
    const int status = download.statusCode();
    if (status < 200 || status >= 300)
        return peek; // an error answer: the decoders report it as a stream that cannot be opened

    peek.answer = classify (download.contentType(), bytes.substr (0, 512), url);
    if (peek.answer != Answer::playlist)
        return peek;

    // The whole playlist, within the time a stream's format may take to show.
    const auto started = juce::Time::getMillisecondCounter();
    while (! aborted() && juce::Time::getMillisecondCounter() - started < (juce::uint32) juce::jmax (1, timeouts.parserOpenWaitMs))
    {
        if (bytes.size() > (size_t) maxPlaylistBytes)
        {
            peek.answer = Answer::tooLarge;
            return peek;
        }
        const int n = download.read (buffer, (int) sizeof (buffer));
        if (n < 0)
            break;
        bytes.append (buffer, (size_t) juce::jmax (0, n));
    }
    if (! download.isFinished() || bytes.size() > (size_t) maxPlaylistBytes || ! isText (bytes))
    {
        peek.answer = Answer::tooLarge; // endless, or audio behind a playlist's name
        return peek;
    }
    peek.text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    if (peek.text.containsIgnoreCase ("#EXT-X-"))
        peek.answer = Answer::hls;
    return peek;
}
} // namespace

juce::StringArray entries (const juce::String& text, const juce::String& playlistUrl)
{
    const auto lines = juce::StringArray::fromLines (text);
    bool pls = false;
    for (auto& line : lines)
        if (line.trim().startsWithIgnoreCase ("[playlist]"))
            pls = true;

    juce::StringArray out;
    for (auto& raw : lines)
    {
        auto line = raw.trim();
        if (pls)
        {
            // FileN=address; the titles and lengths beside them are not addresses.
            const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! key.startsWithIgnoreCase ("file") || key.length() < 5 || ! key.substring (4).containsOnly ("0123456789")
                || ! line.containsChar ('='))
                continue;
            line = line.fromFirstOccurrenceOf ("=", false, false).trim();
        }
        else if (line.startsWithChar ('#'))
        {
            continue;
        }
        if (line.isEmpty())
            continue;
        const auto address = HlsSegmentReader::resolveUrl_ (playlistUrl, line);
        // A playlist from the network names network streams only, never a local file.
        if (address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://"))
            out.add (address);
    }
    return out;
}

Lookup follow (const juce::String& url, const StreamTimeouts& timeouts, std::function<bool()> shouldAbort)
{
    juce::StringArray seen;
    juce::String address = url;
    for (int depth = 0;; ++depth)
    {
        if (address.containsIgnoreCase (".m3u8"))
            return { address, true, {} };
        if (depth > maxPlaylistDepth)
            return { {}, false, noStreamInPlaylist };
        seen.add (address);

        const auto peek = peekAt (address, timeouts, shouldAbort);
        switch (peek.answer)
        {
            case Answer::stream: return { address, false, {} };
            case Answer::hls: return { address, true, {} };
            case Answer::webPage: return { {}, false, webPage };
            case Answer::tooLarge: return { {}, false, noStreamInPlaylist };
            case Answer::none: return {};
            case Answer::playlist: break;
        }

        // The first entry not met on the way here: a playlist naming itself (or one before it)
        // as a mirror still leads on through its other entries.
        juce::String next;
        for (auto& entry : entries (peek.text, address))
            if (! seen.contains (entry))
            {
                next = entry;
                break;
            }
        if (next.isEmpty())
            return { {}, false, noStreamInPlaylist };
        address = next;
    }
}
} // namespace korvo::station
