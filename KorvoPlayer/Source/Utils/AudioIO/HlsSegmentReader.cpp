#include "Utils/AudioIO/HlsSegmentReader.h"

#include <set>

using Reader = CoreAudioAudioFormat::CoreAudioReader;

//==================================================================================================
namespace
{
// The five parts of a URI reference (RFC 3986, appendix B); a part that is absent differs
// from one that is present but empty.
struct UriParts
{
    juce::String scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;

    static UriParts split (juce::String text)
    {
        UriParts p;
        const int hash = text.indexOfChar ('#');
        if (hash >= 0)
        {
            p.hasFragment = true;
            p.fragment = text.substring (hash + 1);
            text = text.substring (0, hash);
        }
        const int question = text.indexOfChar ('?');
        if (question >= 0)
        {
            p.hasQuery = true;
            p.query = text.substring (question + 1);
            text = text.substring (0, question);
        }
        // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
        const int colon = text.indexOfChar (':');
        const int slash = text.indexOfChar ('/');
        if (colon > 0 && (slash < 0 || colon < slash) && juce::CharacterFunctions::isLetter (text[0])
            && text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        {
            p.hasScheme = true;
            p.scheme = text.substring (0, colon);
            text = text.substring (colon + 1);
        }
        if (text.startsWith ("//"))
        {
            p.hasAuthority = true;
            const int end = text.indexOfChar (2, '/');
            p.authority = end < 0 ? text.substring (2) : text.substring (2, end);
            text = end < 0 ? juce::String() : text.substring (end);
        }
        p.path = text;
        return p;
    }

    juce::String join() const
    {
        juce::String out;
        if (hasScheme)
            out << scheme << ":";
        if (hasAuthority)
            out << "//" << authority;
        out << path;
        if (hasQuery)
            out << "?" << query;
        if (hasFragment)
            out << "#" << fragment;
        return out;
    }
};

// RFC 3986, 5.2.4.
juce::String removeDotSegments (juce::String in)
{
    juce::String out;
    while (in.isNotEmpty())
    {
        if (in.startsWith ("../"))
            in = in.substring (3);
        else if (in.startsWith ("./"))
            in = in.substring (2);
        else if (in.startsWith ("/./"))
            in = in.substring (2);
        else if (in == "/.")
            in = "/";
        else if (in.startsWith ("/../") || in == "/..")
        {
            in = in == "/.." ? juce::String ("/") : in.substring (3);
            const int last = out.lastIndexOfChar ('/');
            out = last >= 0 ? out.substring (0, last) : juce::String();
        }
        else if (in == "." || in == "..")
            in = {};
        else
        {
            const int next = in.indexOfChar (in.startsWithChar ('/') ? 1 : 0, '/');
            const int end = next < 0 ? in.length() : next;
            out << in.substring (0, end);
            in = in.substring (end);
        }
    }
    return out;
}

// Fetches a whole response into `out`. False on a connection error, an HTTP error status or
// when the thread is asked to exit.
// Fails once more than maxBytes came: a server sending without end must not fill the memory or
// the disk.
bool fetchWhole (const juce::String& url, juce::OutputStream& out, juce::Thread& thread, const StreamTimeouts& timeouts,
                 juce::int64& written, juce::int64 maxBytes)
{
    written = 0;
    HTTPStreamDownloader download (url, HTTPStreamDownloader::defaultUserAgent(), false);
    download.timeouts = timeouts;
    if (! download.start())
        return false;

    std::vector<char> buffer (32768);
    for (;;)
    {
        if (thread.threadShouldExit())
            return false;
        const int n = download.read (buffer.data(), (int) buffer.size());
        if (n < 0)
            break;
        if (n > 0)
        {
            if (written + n > maxBytes || ! out.write (buffer.data(), (size_t) n))
                return false;
            written += n;
        }
    }
    const int status = download.statusCode();
    return ! download.hasFailed() && status >= 200 && status < 400;
}

int valueAfterTag (const juce::StringArray& lines, const char* tag, int fallback)
{
    for (auto& raw : lines)
    {
        const auto line = raw.trim();
        if (line.startsWithIgnoreCase (tag))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
    }
    return fallback;
}

bool isAbsoluteHttp (const juce::String& uri)
{
    return uri.startsWithIgnoreCase ("http");
}
} // namespace

juce::String HlsSegmentReader::resolveUrl_ (const juce::String& base, const juce::String& reference)
{
    const auto r = UriParts::split (reference);
    const auto b = UriParts::split (base);
    UriParts t;

    if (r.hasScheme)
    {
        t = r;
        t.path = removeDotSegments (r.path);
    }
    else
    {
        if (r.hasAuthority)
        {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments (r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
        else
        {
            if (r.path.isEmpty())
            {
                t.path = b.path;
                t.hasQuery = r.hasQuery || b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            }
            else
            {
                if (r.path.startsWithChar ('/'))
                    t.path = removeDotSegments (r.path);
                else
                {
                    // Merge (5.2.3): the base path up to its last "/", then the reference.
                    juce::String merged;
                    if (b.hasAuthority && b.path.isEmpty())
                        merged = "/" + r.path;
                    else
                    {
                        const int last = b.path.lastIndexOfChar ('/');
                        merged = (last >= 0 ? b.path.substring (0, last + 1) : juce::String()) + r.path;
                    }
                    t.path = removeDotSegments (merged);
                }
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
        }
        t.hasScheme = b.hasScheme;
        t.scheme = b.scheme;
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return t.join();
}

//==================================================================================================
class HlsSegmentReader::RefreshThread : public juce::Thread
{
public:
    explicit RefreshThread (HlsSegmentReader& r) : juce::Thread ("HLS-Refresh"), owner (r) {}

    void run() override
    {
        refresh();
        // Whatever ended the refresh, no segment follows: the decoder plays out what it has.
        owner.endOfSegments();
        owner.refreshEnded = true;
    }

    void refresh()
    {
        juce::String baseUrl = owner.playlistUrl;
        std::set<juce::String> fetched;
        juce::int64 lastSequence = -1;
        int fruitlessReloads = 0; // in a row, before anything could be queued

        while (! threadShouldExit())
        {
            if (! owner.running.load() || generationChanged())
                return;

            auto text = downloadText (owner.playlistUrl);
            if (text.isEmpty())
            {
                owner.playlistFailed = true;
                return;
            }

            if (text.containsIgnoreCase ("#EXT-X-STREAM-INF"))
            {
                const auto lines = juce::StringArray::fromLines (text);
                juce::String variant;
                for (int i = 0; i < lines.size(); ++i)
                    if (lines[i].trim().startsWithIgnoreCase ("#EXT-X-STREAM-INF"))
                    {
                        variant = lines[i + 1].trim();
                        break;
                    }
                if (variant.isNotEmpty() && ! isAbsoluteHttp (variant))
                    variant = resolveUrl_ (owner.playlistUrl, variant);
                if (variant.isEmpty())
                    return;
                // A master playlist naming itself would only give its own text again.
                if (variant == owner.playlistUrl)
                {
                    owner.playlistFailed = true;
                    return;
                }
                text = downloadText (variant);
                if (text.isEmpty())
                {
                    owner.playlistFailed = true;
                    return;
                }
                baseUrl = variant;
            }

            const auto lines = juce::StringArray::fromLines (text);
            juce::StringArray uris;
            for (int i = 0; i < lines.size(); ++i)
            {
                if (lines[i].trim().startsWithIgnoreCase ("#EXTINF") && i + 1 < lines.size())
                {
                    auto uri = lines[i + 1].trim();
                    if (! isAbsoluteHttp (uri))
                        uri = resolveUrl_ (baseUrl, uri);
                    uris.add (uri);
                    ++i;
                }
            }

            if (uris.isEmpty())
                return;

            const juce::int64 mediaSequence = valueAfterTag (lines, "#EXT-X-MEDIA-SEQUENCE:", -1);
            const int startIndex = (lastSequence < 0 || mediaSequence < 0)
                                       ? 0
                                       : (int) juce::jmax ((juce::int64) 0, lastSequence - mediaSequence + 1);

            bool queuedAny = false;
            int firstFailed = -1, tried = 0;
            for (int i = startIndex; i < uris.size(); ++i)
            {
                if (threadShouldExit() || ! owner.running.load() || generationChanged())
                    return;
                if (fetched.count (uris[i]) > 0)
                    continue;

                while (owner.queuedCount.load() >= maxQueuedSegments)
                {
                    if (threadShouldExit() || ! owner.running.load())
                        return;
                    wait (50);
                }

                ++tried;
                if (queueSegment (uris[i]))
                {
                    fetched.insert (uris[i]);
                    queuedAny = true;
                }
                else if (firstFailed < 0)
                {
                    firstFailed = i;
                }
            }

            // A segment that failed stays ahead of the mark, so the next reload tries it again
            // (the ones after it that were queued are known by their URIs).
            if (mediaSequence >= 0)
                lastSequence = mediaSequence + (firstFailed >= 0 ? firstFailed : uris.size()) - 1;

            if (text.containsIgnoreCase ("#EXT-X-ENDLIST"))
                return;

            // A playlist none of whose segments can be fetched or read, reload after reload, is
            // not starting late: it will not start (a station that plays once retries for good).
            if (! owner.anyQueued.load() && tried > 0 && ! queuedAny)
            {
                if (++fruitlessReloads >= 3)
                {
                    owner.playlistFailed = true;
                    return;
                }
            }
            else
            {
                fruitlessReloads = 0;
            }

            // Room in the queue brings the reload forward, but a reload that found nothing new
            // waits half the target duration first (as RFC 8216 asks), so that an unchanged
            // live playlist is not fetched in a tight loop.
            const int limitMs = juce::jmax (1000, valueAfterTag (lines, "#EXT-X-TARGETDURATION:", 5) * 1000);
            const int minimumMs = queuedAny ? 0 : limitMs / 2;
            for (int waited = 0; waited < limitMs; waited += 200)
            {
                if (threadShouldExit() || ! owner.running.load())
                    return;
                if (waited >= minimumMs && owner.queuedCount.load() < maxQueuedSegments)
                    break;
                wait (200);
            }
        }
    }

private:
    bool generationChanged() const
    {
        return owner.generation != nullptr && owner.generation->load() != owner.generationCopy;
    }

    juce::String downloadText (const juce::String& url)
    {
        juce::MemoryOutputStream body;
        juce::int64 written = 0;
        // Even a playlist of thousands of segments is well below this.
        constexpr juce::int64 maxPlaylistBytes = 16 * 1024 * 1024;
        if (! fetchWhole (url, body, *this, owner.timeouts, written, maxPlaylistBytes))
            return {};
        return body.toString();
    }

    bool queueSegment (const juce::String& uri)
    {
        // A media segment is seconds of audio: anything near this size is not one.
        constexpr juce::int64 maxSegmentBytes = 64 * 1024 * 1024;
        auto temp = std::make_unique<juce::TemporaryFile> (".ts");
        juce::int64 written = 0;
        bool ok = false;
        {
            juce::FileOutputStream out (temp->getFile(), 32768);
            ok = out.openedOk() && fetchWhole (uri, out, *this, owner.timeouts, written, maxSegmentBytes);
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
        juce::MemoryBlock segment;
        // A full disk cuts the file short at the last flush, with no error set on the stream:
        // only as many bytes as were received make the segment whole.
        if (ok && written > 0 && written <= maxSegmentBytes)
            ok = temp->getFile().loadFileAsData (segment) && (juce::int64) segment.getSize() == written;
        else
            ok = false;
        temp->getFile().deleteFile();
        if (! ok)
            return false;
        owner.queueBytes (std::move (segment));
        return true;
    }

    HlsSegmentReader& owner;
};

//==================================================================================================
HlsSegmentReader::HlsSegmentReader (const juce::String& url)
    : juce::AudioFormatReader (nullptr, "HLS Segment Reader"), playlistUrl (url)
{
    sampleRate = 48000;
    numChannels = 2;
    bitsPerSample = 16;
    usesFloatingPointData = false;
    lengthInSamples = CoreAudioAudioFormat::unknownLength;
}

HlsSegmentReader::~HlsSegmentReader()
{
    stop();
}

void HlsSegmentReader::startRefreshing (const std::atomic<int>* sourceGeneration)
{
    generation = sourceGeneration;
    generationCopy = sourceGeneration != nullptr ? sourceGeneration->load() : 0;
    refreshThread = std::make_unique<RefreshThread> (*this);
    refreshThread->startThread();
}

void HlsSegmentReader::stop()
{
    running = false;
    endOfSegments(); // a demuxer waiting for bytes gives up
    if (refreshThread != nullptr)
    {
        refreshThread->signalThreadShouldExit();
        refreshThread->notify();
        // Its downloads wait at most one read at a time and check the stop request between
        // reads: wait, never kill.
        refreshThread->stopThread (-1);
        refreshThread.reset();
    }
    if (opener.joinable())
        opener.join();
    ready = false;
    decoder.reset();
    std::lock_guard<std::mutex> l (bytes->lock);
    bytes->pieces.clear();
    bytes->offset = 0;
    queuedCount = 0;
}

//==================================================================================================
// The queued segment bytes read by the demuxer: what has arrived, waiting for some while the
// queue is empty (0 at the end). It also waits while the decoder has about a segment's worth of
// packets in hand, so the segments stay queued here (and counted) until they are near playing.
class HlsSegmentReader::SegmentStream : public juce::InputStream
{
public:
    SegmentStream (HlsSegmentReader& r, std::atomic<bool>& feederRunning, Reader& d)
        : owner (r), shared (r.bytes), running (feederRunning), decoderReader (d) {}

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return ended; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    int read (void* dest, int wanted) override
    {
        constexpr int packetsAhead = 96; // about two seconds of AAC
        // Woken by each packet the decoder takes; a stop ends it when it stops the decoder's feeder.
        if (owner.running.load())
            decoderReader.waitForQueuedLivePacketsAtMost (packetsAhead);

        std::unique_lock<std::mutex> l (shared->lock);
        while (shared->pieces.empty() && ! shared->ended && running.load())
            shared->arrived.wait_for (l, std::chrono::milliseconds (50));
        if (shared->pieces.empty() || ! running.load())
        {
            ended = true;
            return 0;
        }
        auto& front = shared->pieces.front();
        const int n = (int) juce::jmin ((size_t) juce::jmax (0, wanted), front.getSize() - shared->offset);
        std::memcpy (dest, static_cast<const char*> (front.getData()) + shared->offset, (size_t) n);
        shared->offset += (size_t) n;
        if (shared->offset >= front.getSize())
        {
            shared->pieces.pop_front();
            shared->offset = 0;
            owner.queuedCount = (int) shared->pieces.size();
        }
        position += n;
        return n;
    }

private:
    HlsSegmentReader& owner;
    std::shared_ptr<SegmentBytes> shared;
    std::atomic<bool>& running;
    Reader& decoderReader;
    juce::int64 position = 0;
    bool ended = false;
};

void HlsSegmentReader::queueBytes (juce::MemoryBlock segment)
{
    {
        std::lock_guard<std::mutex> l (bytes->lock);
        bytes->pieces.push_back (std::move (segment));
        queuedCount = (int) bytes->pieces.size();
    }
    anyQueued = true;
    bytes->arrived.notify_all();

    // The first segment: open the stream's decoder beside the refresh thread (its probing may
    // want the next segment too).
    if (decoder == nullptr && ! opener.joinable())
    {
        decoder = std::make_unique<Reader>();
        decoder->timeouts = timeouts;
        decoder->shouldAbort = [this] { return ! running.load(); };
        opener = std::thread ([this]
        {
            const juce::ScopeGuard done { [this] { openerDone = true; } };
            auto* d = decoder.get();
            const bool opened = d->openLiveByteStream ([this, d] (std::atomic<bool>& feederRunning)
            {
                return std::make_unique<SegmentStream> (*this, feederRunning, *d);
            });
            if (! opened || ! running.load() || d->sampleRate <= 0 || d->numChannels == 0)
                return;
            sampleRate = d->sampleRate;
            numChannels = d->numChannels;
            bitsPerSample = d->bitsPerSample;
            usesFloatingPointData = d->usesFloatingPointData;
            ready = true;
        });
    }
}

void HlsSegmentReader::endOfSegments()
{
    {
        std::lock_guard<std::mutex> l (bytes->lock);
        bytes->ended = true;
    }
    bytes->arrived.notify_all();
}

bool HlsSegmentReader::cannotStart() const noexcept
{
    // (ready is set before openerDone: an opener that is done without it has failed.)
    return ! ready.load() && refreshEnded.load() && (! anyQueued.load() || openerDone.load());
}

bool HlsSegmentReader::hasFailedAndPlayedOut() const
{
    return playlistFailed.load() && ready.load() && decoder != nullptr && decoder->impl->endOfStream;
}

bool HlsSegmentReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64, int numSamples)
{
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) juce::jmax (0, numSamples));

    if (! running.load() || ! ready.load() || decoder == nullptr)
        return false;

    const juce::int64 before = decoder->impl->position;
    decoder->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, before, numSamples);
    return decoder->impl->position > before;
}
