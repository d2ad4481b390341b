#include "Utils/AudioIO/HTTPStreamDownloader.h"

#include "Utils/CurlLibrary.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#ifndef KORVO_VERSION_STRING
 #define KORVO_VERSION_STRING "0"
#endif

//==================================================================================================
void IcyDemultiplexer::reset (int metaInt)
{
    icyMetaInt = juce::jmax (0, metaInt);
    icyCounter = icyMetaInt;
    icyInMeta = false;
    icyAudioBuffer.clear();
    metaBuffer.clear();
}

void IcyDemultiplexer::feed (const unsigned char* data, size_t size, const std::function<void (Bytes&)>& audioOut,
                             const std::function<void (const Bytes&)>& metadataOut)
{
    if (icyMetaInt <= 0)
    {
        Bytes copy (data, data + size);
        audioOut (copy);
        return;
    }

    size_t p = 0;
    while (p < size)
    {
        const size_t left = size - p;
        size_t n = juce::jmin ((size_t) icyCounter, left);

        if (! icyInMeta)
        {
            n = juce::jmin (n, maxHeldAudio - icyAudioBuffer.size());
            icyAudioBuffer.insert (icyAudioBuffer.end(), data + p, data + p + n);
            icyCounter -= (int) n;
            if (icyCounter > 0 && icyAudioBuffer.size() >= maxHeldAudio)
            {
                audioOut (icyAudioBuffer);
                icyAudioBuffer.clear();
            }
            else if (icyCounter == 0)
            {
                if (! icyAudioBuffer.empty())
                {
                    audioOut (icyAudioBuffer);
                    icyAudioBuffer.clear();
                }
                icyInMeta = true;
                icyCounter = 0;
            }
        }
        else if (icyCounter == 0)
        {
            // The length byte.
            icyCounter = data[p] * 16;
            n = 1;
            metaBuffer.clear();
            if (icyCounter == 0)
            {
                icyInMeta = false;
                icyCounter = icyMetaInt;
            }
        }
        else
        {
            metaBuffer.insert (metaBuffer.end(), data + p, data + p + n);
            if (left >= (size_t) icyCounter)
            {
                icyInMeta = false;
                icyCounter = icyMetaInt;
                if (metadataOut)
                    metadataOut (metaBuffer);
                metaBuffer.clear();
            }
            else
            {
                icyCounter -= (int) n;
            }
        }
        p += n;
    }
}

IcyDemultiplexer::Bytes IcyDemultiplexer::takeRemainder()
{
    Bytes out;
    out.swap (icyAudioBuffer);
    return out;
}

int IcyDemultiplexer::parseMetaInt (const juce::String& headerValue)
{
    const auto text = headerValue.trim();
    if (text.isEmpty() || text.length() > 10 || ! text.containsOnly ("0123456789"))
        return 0;
    const juce::int64 value = text.getLargeIntValue();
    return (value > 0 && value <= std::numeric_limits<int>::max()) ? (int) value : 0;
}

namespace
{
// Windows-1251 from 0x80 up to 0xBF (0xC0-0xFF are U+0410-U+044F in order); 0x98 is unassigned
// and stays a control character.
constexpr juce::uint16 cp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
// Windows-1252 from 0x80 to 0x9F (above that it is Latin-1); unassigned bytes stay controls.
constexpr juce::uint16 cp1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

juce::juce_wchar fromCp1251 (unsigned char b)
{
    if (b < 0x80)
        return b;
    return b >= 0xC0 ? (juce::juce_wchar) (0x0410 + (b - 0xC0)) : (juce::juce_wchar) cp1251High[b - 0x80];
}

juce::juce_wchar fromCp1252 (unsigned char b)
{
    return (b >= 0x80 && b < 0xA0) ? (juce::juce_wchar) cp1252C1[b - 0x80] : (juce::juce_wchar) b;
}

bool isAsciiLetter (unsigned char b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool isCp1251Letter (unsigned char b)
{
    const auto c = fromCp1251 (b);
    return c >= 0x0400 && c <= 0x04FF;
}
} // namespace

juce::String IcyDemultiplexer::decodeUnlabelledText (const char* text, size_t size)
{
    if (juce::CharPointer_UTF8::isValidString (text, (int) size))
        return juce::String::fromUTF8 (text, (int) size);

    // Not UTF-8: a Windows code page, which the station does not name. Cyrillic words are runs of
    // bytes above 0xBF (in 1251), while accented Latin letters sit among ASCII ones: whichever
    // neighbourhood is more common decides.
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    int cyrillicPairs = 0, latinPairs = 0;
    for (size_t i = 1; i < size; ++i)
    {
        const auto a = bytes[i - 1], b = bytes[i];
        if (isCp1251Letter (a) && isCp1251Letter (b))
            ++cyrillicPairs;
        else if ((a >= 0xC0 && isAsciiLetter (b)) || (b >= 0xC0 && isAsciiLetter (a)))
            ++latinPairs;
    }
    const bool cyrillic = cyrillicPairs > latinPairs;

    juce::String out;
    out.preallocateBytes (size * 3);
    for (size_t i = 0; i < size; ++i)
        out += juce::String::charToString (cyrillic ? fromCp1251 (bytes[i]) : fromCp1252 (bytes[i]));
    return out;
}

juce::String IcyDemultiplexer::decodeCharacterReferences (const juce::String& text)
{
    if (! text.contains ("&#"))
        return text;
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (int i = 0; i < text.length();)
    {
        if (text[i] == '&' && text[i + 1] == '#')
        {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            const int digitsFrom = i + (hex ? 3 : 2);
            int j = digitsFrom;
            juce::int64 value = 0;
            while (j < text.length() && j - digitsFrom < 8
                   && (hex ? juce::CharacterFunctions::getHexDigitValue (text[j]) >= 0 : juce::CharacterFunctions::isDigit (text[j])))
                value = value * (hex ? 16 : 10) + (hex ? juce::CharacterFunctions::getHexDigitValue (text[j]) : text[j] - '0'), ++j;
            if (j > digitsFrom && text[j] == ';' && value > 0 && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF))
            {
                out += juce::String::charToString ((juce::juce_wchar) value);
                i = j + 1;
                continue;
            }
        }
        out += juce::String::charToString (text[i]);
        ++i;
    }
    return out;
}

juce::String IcyDemultiplexer::parseStreamTitle (const void* block, size_t size)
{
    // Blocks are padded with zero bytes. The markers are ASCII, so the value is found in the
    // bytes and only the value is decoded: its character set is guessed from it alone.
    const auto* bytes = static_cast<const char*> (block);
    size_t length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    const std::string_view raw (bytes, length);

    constexpr std::string_view key ("StreamTitle='");
    const auto start = raw.find (key);
    if (start == std::string_view::npos)
        return {};
    const size_t from = start + key.size();
    // Titles may contain apostrophes: the value ends at "';".
    auto end = raw.find ("';", from);
    if (end == std::string_view::npos)
        end = raw.rfind ('\'');
    if (end == std::string_view::npos || end < from)
        return {};
    const auto text = decodeCharacterReferences (decodeUnlabelledText (bytes + from, end - from));

    // A label would break the line (or draw boxes) at a control character: each run of them
    // becomes one space.
    juce::String clean;
    bool inControls = false;
    for (auto c : text)
    {
        const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
        if (! control)
            clean += juce::String::charToString (c);
        else if (! inControls)
            clean += " ";
        inControls = control;
    }
    return clean.trim();
}


//==================================================================================================
namespace
{
juce::uint32 littleEndian32 (const unsigned char* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

bool startsWith (const OggCommentTitles::Bytes& bytes, const char* prefix, size_t length)
{
    return bytes.size() >= length && std::memcmp (bytes.data(), prefix, length) == 0;
}

// Enough of an identification header to tell the codec; a comment header may carry a picture,
// so it is kept up to a size no text list needs.
constexpr size_t idHeaderKept = 64;
constexpr size_t commentHeaderKept = 1 << 20;
// A stream's links carry one or two logical streams each: a few more are kept track of, no
// more, so that a stream beginning one after another without ending holds no more than that.
constexpr size_t streamsKept = 8;
} // namespace

juce::String OggCommentTitles::titleFromComments (const unsigned char* comments, size_t size)
{
    size_t p = 0;
    auto field = [&] (juce::uint32& length)
    {
        if (size - p < 4)
            return false;
        length = littleEndian32 (comments + p);
        p += 4;
        return length <= size - p;
    };
    juce::uint32 length = 0, count = 0;
    if (! field (length))
        return {};
    p += length; // the encoder's name
    if (size - p < 4)
        return {};
    count = littleEndian32 (comments + p);
    p += 4;

    juce::String title, artist;
    for (juce::uint32 i = 0; i < count && field (length); ++i)
    {
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (comments + p), (int) length);
        p += length;
        const auto key = text.upToFirstOccurrenceOf ("=", false, false);
        const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();
        // The first of repeated fields is the one players show.
        if (key.equalsIgnoreCase ("TITLE") && title.isEmpty())
            title = value;
        else if (key.equalsIgnoreCase ("ARTIST") && artist.isEmpty())
            artist = value;
    }
    if (title.isEmpty())
        return {};
    return artist.isNotEmpty() ? artist + " - " + title : title;
}

void OggCommentTitles::feed (const unsigned char* data, size_t size, const std::function<void (const juce::String&)>& titleOut)
{
    const auto lacing = [this] (size_t i) { return (size_t) header[27 + i]; };
    const auto segmentCount = [this] { return (size_t) header[26]; };
    // Moves to the next segment with bytes; zero-length ones end their packet on the way.
    const auto nextSegment = [&]
    {
        for (; segmentIndex < segmentCount(); ++segmentIndex)
        {
            segmentLeft = lacing (segmentIndex);
            if (segmentLeft > 0)
                return;
            packetEnded (titleOut);
        }
        pageDone();
    };

    size_t p = 0;
    while (p < size && ! off)
    {
        if (inBody)
        {
            const size_t n = juce::jmin (segmentLeft, size - p);
            segmentBytes (data + p, n);
            p += n;
            segmentLeft -= n;
            if (segmentLeft == 0)
            {
                if (lacing (segmentIndex) < 255)
                    packetEnded (titleOut);
                ++segmentIndex;
                nextSegment();
            }
            continue;
        }

        const size_t n = juce::jmin (headerNeeded - header.size(), size - p);
        header.insert (header.end(), data + p, data + p + n);
        p += n;
        // Out of step (a damaged page): look for the next capture pattern.
        while (header.size() >= 4 && ! startsWith (header, "OggS", 4))
        {
            // A stream joined inside a page finds the next one soon; one without any is no Ogg.
            if (! started && ++skipped > 65536)
            {
                off = true;
                return;
            }
            header.erase (header.begin());
            headerNeeded = 27;
        }
        if (header.size() < headerNeeded)
            continue;
        if (headerNeeded == 27 && segmentCount() > 0)
        {
            headerNeeded = 27 + segmentCount();
            continue;
        }

        started = true;
        serial = littleEndian32 (header.data() + 14);
        if ((header[5] & 0x02) != 0)
        {
            // A stream begins: streams of an earlier link of the chain whose headers were read
            // are over.
            for (auto it = streams.begin(); it != streams.end();)
                it = it->second.packetsDone >= 2 ? streams.erase (it) : std::next (it);
            if (streams.size() < streamsKept || streams.count (serial) != 0)
                streams[serial] = {};
        }
        // A stream joined after its headers (or one too many) is not kept: nothing to read.
        inBody = true;
        segmentIndex = 0;
        nextSegment();
    }
}

void OggCommentTitles::segmentBytes (const unsigned char* data, size_t size)
{
    const auto found = streams.find (serial);
    if (found == streams.end() || found->second.packetsDone >= 2)
        return;
    auto& s = found->second;
    const size_t kept = s.packetsDone == 0 ? idHeaderKept : commentHeaderKept;
    if (s.packet.size() < kept)
        s.packet.insert (s.packet.end(), data, data + juce::jmin (size, kept - s.packet.size()));
}

void OggCommentTitles::packetEnded (const std::function<void (const juce::String&)>& titleOut)
{
    const auto found = streams.find (serial);
    if (found == streams.end() || found->second.packetsDone >= 2)
        return;
    auto& s = found->second;
    if (s.packetsDone++ == 0)
    {
        s.idHeader.swap (s.packet);
        s.packet.clear();
        return;
    }

    Bytes comments;
    comments.swap (s.packet);
    size_t skip = 0;
    if (startsWith (s.idHeader, "OpusHead", 8) && startsWith (comments, "OpusTags", 8))
        skip = 8;
    else if (startsWith (s.idHeader, "\x01vorbis", 7) && startsWith (comments, "\x03vorbis", 7))
        skip = 7;
    else if (startsWith (s.idHeader, "\x7f" "FLAC", 5) && ! comments.empty() && (comments[0] & 0x7f) == 4)
        skip = 4; // a VORBIS_COMMENT metadata block: type and length first
    else
        return;

    const auto title = titleFromComments (comments.data() + skip, comments.size() - skip);
    if (title.isNotEmpty() && titleOut)
        titleOut (title);
}

void OggCommentTitles::pageDone()
{
    if ((header[5] & 0x04) != 0)
        streams.erase (serial); // its last page
    inBody = false;
    header.clear();
    headerNeeded = 27;
}


HTTPStreamDownloader::HTTPStreamDownloader (const juce::String& u, const juce::String& agent, bool askForIcyMetadata)
    : url (u), userAgent (agent), askForIcy (askForIcyMetadata)
{
    lastActivity = juce::Time::getMillisecondCounter();
}

HTTPStreamDownloader::~HTTPStreamDownloader()
{
    cancel();
    if (transport.joinable())
        transport.join();
}

juce::String HTTPStreamDownloader::defaultUserAgent()
{
    return juce::String ("KorvoPlayer/") + KORVO_VERSION_STRING;
}

bool HTTPStreamDownloader::start()
{
    if (transport.joinable())
        return true;
    try
    {
        transport = std::thread ([this] { runTransport(); });
        return true;
    }
    catch (...)
    {
        failed = true;
        finished = true;
        dataArrived.notify_all();
        return false;
    }
}

void HTTPStreamDownloader::cancel()
{
    stop = true;
    {
        std::lock_guard<std::mutex> l (lock);
        finished = true;
    }
    dataArrived.notify_all();
    roomFreed.notify_all();

    std::lock_guard<std::mutex> l (multiLock);
    if (multi != nullptr)
        korvo::curl::api().multi_wakeup (static_cast<CURLM*> (multi));
}

bool HTTPStreamDownloader::waitForHeaders (int timeoutMs)
{
    std::unique_lock<std::mutex> l (lock);
    return dataArrived.wait_for (l, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                 [this] { return headersIn.load() || finished.load(); });
}

juce::String HTTPStreamDownloader::contentType() const
{
    std::lock_guard<std::mutex> l (lock);
    return contentTypeText;
}

size_t HTTPStreamDownloader::queuedBytes() const
{
    std::lock_guard<std::mutex> l (lock);
    return queued;
}

juce::String HTTPStreamDownloader::streamTitle() const
{
    std::lock_guard<std::mutex> l (lock);
    return title;
}

int HTTPStreamDownloader::read (void* dest, int maxLength)
{
    if (dest == nullptr || maxLength <= 0)
        return 0;

    auto* out = static_cast<unsigned char*> (dest);
    int copied = 0;

    std::unique_lock<std::mutex> l (lock);
    while (copied < maxLength && ! chunks.empty())
    {
        auto& front = chunks.front();
        const size_t n = juce::jmin ((size_t) (maxLength - copied), front.size() - chunkOffset);
        std::memcpy (out + copied, front.data() + chunkOffset, n);
        copied += (int) n;
        chunkOffset += n;
        queued -= n;
        if (chunkOffset >= front.size())
        {
            chunks.pop_front();
            chunkOffset = 0;
        }
    }

    if (copied > 0)
    {
        roomFreed.notify_all();
        return copied;
    }
    if (finished.load())
        return -1;

    // Data arriving during the wait is left for the next call; the end of the headers, which
    // also wakes waiters, does not end the wait.
    dataArrived.wait_for (l, std::chrono::milliseconds (juce::jmax (1, timeouts.readWaitMs)),
                          [this] { return ! chunks.empty() || finished.load(); });
    return 0;
}

//==================================================================================================
size_t HTTPStreamDownloader::headerCallback (char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HTTPStreamDownloader*> (user);
    const size_t bytes = size * count;
    self->handleHeaderLine (juce::String::createStringFromData (data, (int) bytes).trimEnd());
    self->lastActivity = juce::Time::getMillisecondCounter();
    return self->stop.load() ? 0 : bytes;
}

size_t HTTPStreamDownloader::writeCallback (char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HTTPStreamDownloader*> (user);
    if (self->stop.load())
        return 0; // aborts the transfer
    const size_t bytes = size * count;
    self->handleData (reinterpret_cast<const unsigned char*> (data), bytes);
    return bytes;
}

void HTTPStreamDownloader::handleHeaderLine (const juce::String& line)
{
    if (line.startsWithIgnoreCase ("HTTP/") || line.startsWithIgnoreCase ("ICY "))
    {
        // A new response (the first, or one after a redirect): forget the previous headers.
        status = line.fromFirstOccurrenceOf (" ", false, false).trimStart().getIntValue();
        headerMetaInt = 0;
        std::lock_guard<std::mutex> l (lock);
        contentTypeText = {};
        return;
    }

    if (line.isEmpty())
    {
        // The end of a response's headers. Those of an interim (1xx) or redirect answer are
        // followed by the next response's, so only a final one counts.
        const int code = status.load();
        if (code >= 200 && (code < 300 || code >= 400))
        {
            {
                std::lock_guard<std::mutex> l (lock);
                headersIn = true;
            }
            dataArrived.notify_all();
        }
        return;
    }

    const int colon = line.indexOfChar (':');
    if (colon <= 0)
        return;
    const auto name = line.substring (0, colon).trim();
    const auto value = line.substring (colon + 1).trim();

    if (name.equalsIgnoreCase ("Content-Type"))
    {
        std::lock_guard<std::mutex> l (lock);
        contentTypeText = value;
    }
    else if (name.equalsIgnoreCase ("icy-metaint"))
    {
        headerMetaInt = IcyDemultiplexer::parseMetaInt (value);
    }
}

void HTTPStreamDownloader::queueChunk (IcyDemultiplexer::Bytes& bytes)
{
    if (bytes.empty())
        return;
    {
        std::lock_guard<std::mutex> l (lock);
        queued += bytes.size();
        chunks.emplace_back (std::move (bytes));
    }
    bytes = {};
    dataArrived.notify_all();
}

void HTTPStreamDownloader::handleMetadata (const IcyDemultiplexer::Bytes& block)
{
    // A station clears its title (between songs, over adverts) with StreamTitle='';, which must
    // not leave the song before it showing; a block without the field changes nothing.
    static const std::string cleared ("StreamTitle='';");
    const bool clears = std::search (block.begin(), block.end(), cleared.begin(), cleared.end()) != block.end();
    announceTitle (IcyDemultiplexer::parseStreamTitle (block.data(), block.size()), clears);
}

void HTTPStreamDownloader::announceTitle (const juce::String& text, bool mayBeEmpty)
{
    if (text.isEmpty() && ! mayBeEmpty)
        return;
    {
        std::lock_guard<std::mutex> l (lock);
        if (text == title)
            return;
        title = text;
    }
    if (onStreamTitle)
        onStreamTitle (text);
}

void HTTPStreamDownloader::handleData (const unsigned char* data, size_t size)
{
    lastActivity = juce::Time::getMillisecondCounter();

    if (! bodyStarted)
    {
        bodyStarted = true;
        // A body after a redirect that was not followed, say: its headers were all there is.
        // (The audio queued below wakes a waiting reader; a wake here would end its read empty.)
        std::lock_guard<std::mutex> l (lock);
        headersIn = true;
        icy.reset (askForIcy ? headerMetaInt : 0);
    }

    icy.feed (data, size, [this] (IcyDemultiplexer::Bytes& audio) { queueChunk (audio); },
              [this] (const IcyDemultiplexer::Bytes& block) { handleMetadata (block); });
    // Where the server mixes in ICY titles they are the station's; otherwise an Ogg stream
    // names its songs itself.
    if (icy.getMetaInt() == 0 && ! oggTitles.isOff())
        oggTitles.feed (data, size, [this] (const juce::String& text) { announceTitle (text); });
}

void HTTPStreamDownloader::finishTransport()
{
    auto rest = icy.takeRemainder();
    queueChunk (rest);
    {
        std::lock_guard<std::mutex> l (lock);
        finished = true;
    }
    dataArrived.notify_all();
}

bool HTTPStreamDownloader::watchdogExpired()
{
    {
        // Audio still waiting for the consumer counts as activity.
        std::lock_guard<std::mutex> l (lock);
        if (! chunks.empty())
            lastActivity = juce::Time::getMillisecondCounter();
    }
    return juce::Time::getMillisecondCounter() - lastActivity.load() > (juce::uint32) juce::jmax (1, timeouts.silenceLimitMs);
}

bool HTTPStreamDownloader::waitForRoom (int timeoutMs)
{
    std::unique_lock<std::mutex> l (lock);
    if (queued < maxQueuedBytes)
        return true;
    roomFreed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return stop.load() || queued < maxQueuedBytes; });
    return queued < maxQueuedBytes;
}

void HTTPStreamDownloader::runTransport()
{
    if (! korvo::curl::isAvailable())
    {
        failed = true;
        finishTransport();
        return;
    }
    lastActivity = juce::Time::getMillisecondCounter();

    CURL* easy = korvo::curl::api().easy_init();
    CURLM* m = korvo::curl::api().multi_init();
    curl_slist* headers = nullptr;

    if (easy == nullptr || m == nullptr)
    {
        failed = true;
    }
    else
    {
        if (askForIcy)
            headers = korvo::curl::api().slist_append (headers, "Icy-MetaData: 1");
        // Shoutcast servers answer "ICY 200 OK" instead of an HTTP status line.
        curl_slist* aliases = korvo::curl::api().slist_append (nullptr, "ICY 200 OK");

        korvo::curl::api().easy_setopt (easy, CURLOPT_URL, url.toRawUTF8());
        korvo::curl::api().easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
        korvo::curl::api().easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
        korvo::curl::api().easy_setopt (easy, CURLOPT_HTTP200ALIASES, aliases);
        // Station URLs come from pages and the network: nothing but HTTP(S), also after redirects.
        korvo::curl::api().easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
        korvo::curl::api().easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        korvo::curl::api().easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
        korvo::curl::api().easy_setopt (easy, CURLOPT_MAXREDIRS, 5L);
        korvo::curl::api().easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        korvo::curl::api().easy_setopt (easy, CURLOPT_WRITEFUNCTION, &HTTPStreamDownloader::writeCallback);
        korvo::curl::api().easy_setopt (easy, CURLOPT_WRITEDATA, this);
        korvo::curl::api().easy_setopt (easy, CURLOPT_HEADERFUNCTION, &HTTPStreamDownloader::headerCallback);
        korvo::curl::api().easy_setopt (easy, CURLOPT_HEADERDATA, this);

        if (korvo::curl::api().multi_add_handle (m, easy) != CURLM_OK)
        {
            failed = true;
        }
        else
        {
            {
                std::lock_guard<std::mutex> l (multiLock);
                multi = m;
            }

            const int tickMs = juce::jlimit (20, 1000, timeouts.silenceLimitMs / 4);
            int running = 1;
            while (! stop.load())
            {
                // A server faster than the consumer (a burst, a file served at network speed)
                // is held back by the socket instead of filling the memory.
                // (Queued audio counts as activity: the watchdog leaves a waiting transfer be.)
                if (! waitForRoom (tickMs))
                    continue;
                if (korvo::curl::api().multi_perform (m, &running) != CURLM_OK)
                {
                    failed = true;
                    break;
                }
                if (running == 0)
                {
                    int queued = 0;
                    while (CURLMsg* msg = korvo::curl::api().multi_info_read (m, &queued))
                        if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK)
                            failed = true;
                    break;
                }
                if (watchdogExpired())
                {
                    failed = true;
                    break;
                }
                korvo::curl::api().multi_poll (m, nullptr, 0, tickMs, nullptr);
            }

            {
                std::lock_guard<std::mutex> l (multiLock);
                multi = nullptr;
            }
            korvo::curl::api().multi_remove_handle (m, easy);
        }
        korvo::curl::api().slist_free_all (aliases);
    }

    if (easy != nullptr)
        korvo::curl::api().easy_cleanup (easy);
    if (m != nullptr)
        korvo::curl::api().multi_cleanup (m);
    korvo::curl::api().slist_free_all (headers);

    finishTransport();
}

//==================================================================================================
int HTTPStreamInputStream::read (void* buffer, int bytesToRead)
{
    if (bytesToRead < 1 || buffer == nullptr || exhausted || downloader == nullptr)
        return 0;

    auto* out = static_cast<char*> (buffer);
    int count = 0;
    while (count < bytesToRead)
    {
        const int n = downloader->read (out + count, bytesToRead - count);
        if (n > 0)
        {
            count += n;
            position += n;
        }
        else if (n < 0 || (abort && abort()))
        {
            exhausted = true;
            break;
        }
    }
    return count;
}
