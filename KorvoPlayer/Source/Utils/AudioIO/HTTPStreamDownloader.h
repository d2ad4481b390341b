#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Time limits of stream playback, in one place so that tests can shorten them.
struct StreamTimeouts
{
    int silenceLimitMs = 30000;    // a download that delivers nothing this long has failed
    int readWaitMs = 1000;         // longest wait of one downloader read
    int parserOpenWaitMs = 12000;  // stream parser: first audio format must be known by then
    int stallLimitMs = 5000;       // a playing stream that delivers nothing this long has stalled
    int hlsReadyWaitMs = 45000;    // HLS: first segment must be queued by then
    int urlIoTimeoutMs = 15000;    // FFmpeg opening a URL itself: longest wait for network I/O
};

// Removes the ICY metadata blocks that a radio server mixes into the audio bytes every
// `metaInt` bytes (one length byte, then length x 16 bytes of text). Audio leaves one whole
// interval at a time (an interval longer than maxHeldAudio in pieces of that size, so that a
// server announcing a huge interval neither fills the memory nor holds the audio back); each
// non-empty metadata block leaves whole.
class IcyDemultiplexer
{
public:
    explicit IcyDemultiplexer (int metaInt = 0) { reset (metaInt); }

    static constexpr size_t maxHeldAudio = 64 * 1024;

    void reset (int metaInt);
    int getMetaInt() const noexcept { return icyMetaInt; }

    using Bytes = std::vector<unsigned char>;
    void feed (const unsigned char* data, size_t size, const std::function<void (Bytes&)>& audioOut,
               const std::function<void (const Bytes&)>& metadataOut);

    // Audio of an interval that the transfer ended in.
    Bytes takeRemainder();

    // The "icy-metaint" header value: 0 (no demultiplexing) unless it is a plain positive
    // decimal number that fits in an int.
    static int parseMetaInt (const juce::String& headerValue);
    // The text of StreamTitle='...'; in a metadata block, empty when there is none.
    static juce::String parseStreamTitle (const void* block, size_t size);
    // Text in no named character set: UTF-8 when it is valid UTF-8, else Windows-1251 or
    // Windows-1252, whichever the bytes look like.
    static juce::String decodeUnlabelledText (const char* text, size_t size);
    // "&#1050;" and "&#x41A;" as the characters they name: Icecast sends titles that way on mounts
    // whose character set cannot hold them (UTF-8 titles on an MP3 mount).
    static juce::String decodeCharacterReferences (const juce::String& text);

private:
    int icyMetaInt = 0;
    int icyCounter = 0;
    bool icyInMeta = false;
    Bytes icyAudioBuffer, metaBuffer;
};

// The current title of an Ogg stream, read from the comment header (Vorbis comments) of each
// logical stream as its pages pass by. Icecast sends no ICY metadata for Ogg: a station names a
// new song by starting a new chained stream with new comments. Opus, Vorbis and FLAC in Ogg.
// A stream that shows no Ogg page within its first 64 KiB turns it off for good.
class OggCommentTitles
{
public:
    using Bytes = std::vector<unsigned char>;

    // Calls titleOut with "ARTIST - TITLE" (or the title alone) for each comment header that
    // names a title.
    void feed (const unsigned char* data, size_t size, const std::function<void (const juce::String&)>& titleOut);

    // The title that a comment header's comment list names; empty when it names none.
    static juce::String titleFromComments (const unsigned char* comments, size_t size);

    bool isOff() const noexcept { return off; }

private:
    struct LogicalStream
    {
        int packetsDone = 0; // packets completed since its first page
        Bytes packet;        // the identification header, then the comment header, while read
        Bytes idHeader;      // its first bytes: which codec
    };
    void pageDone();
    void segmentBytes (const unsigned char* data, size_t size);
    void packetEnded (const std::function<void (const juce::String&)>& titleOut);

    bool off = false, started = false;
    size_t skipped = 0; // bytes passed over before the first page
    Bytes header;             // the current page's header while it arrives
    size_t headerNeeded = 27; // 27, then 27 + its segment count
    size_t segmentIndex = 0, segmentLeft = 0;
    bool inBody = false;
    juce::uint32 serial = 0;
    std::map<juce::uint32, LogicalStream> streams;
};

// Fetches an endless HTTP response (internet radio) on its own thread, strips ICY metadata
// and queues the audio bytes for one consumer, which reads them with a blocking, time-limited
// read. A transfer that delivers nothing for `timeouts.silenceLimitMs` ends as failed.
class HTTPStreamDownloader
{
public:
    HTTPStreamDownloader (const juce::String& url, const juce::String& userAgent, bool askForIcyMetadata = true);
    ~HTTPStreamDownloader();

    // Our own User-Agent header value.
    static juce::String defaultUserAgent();

    // Starts the transfer thread; false when it could not be started (the stream then reads as
    // ended and failed).
    bool start();
    // Ends the transfer: a waiting reader returns at once, the thread ends promptly.
    void cancel();

    // Copies up to maxLength queued audio bytes. Returns the count, 0 when nothing arrived
    // within the read wait, or -1 once the transfer has ended and nothing is left.
    int read (void* dest, int maxLength);

    // Audio bytes held for a consumer that reads slower than the server sends; past this the
    // transfer stops reading from the network until the consumer has caught up.
    static constexpr size_t maxQueuedBytes = (size_t) 4 << 20;
    size_t queuedBytes() const;

    // Waits until the final response's headers are in (or the transfer has ended), at most
    // timeoutMs; true when either happened. Status and content type are only known then.
    bool waitForHeaders (int timeoutMs);
    bool hasHeaders() const noexcept { return headersIn.load(); }

    juce::String contentType() const;
    int statusCode() const noexcept { return status.load(); }
    bool isFinished() const noexcept { return finished.load(); }
    bool hasFailed() const noexcept { return failed.load(); }
    juce::String streamTitle() const;

    // Set before start(). Called on the transfer thread with each new stream title.
    std::function<void (const juce::String&)> onStreamTitle;
    StreamTimeouts timeouts;

private:
    void runTransport();
    void handleHeaderLine (const juce::String& line);
    void handleData (const unsigned char* data, size_t size);
    void queueChunk (IcyDemultiplexer::Bytes& bytes);
    void handleMetadata (const IcyDemultiplexer::Bytes& block);
    void announceTitle (const juce::String& text, bool mayBeEmpty = false);
    void finishTransport();
    bool watchdogExpired();
    bool waitForRoom (int timeoutMs);

    static size_t writeCallback (char* data, size_t size, size_t count, void* user);
    static size_t headerCallback (char* data, size_t size, size_t count, void* user);

    const juce::String url, userAgent;
    const bool askForIcy;

    std::thread transport;
    std::mutex multiLock;
    void* multi = nullptr; // the transfer's CURLM while it runs

    std::atomic<bool> stop { false }, finished { false }, failed { false }, headersIn { false };
    std::atomic<int> status { 0 };

    mutable std::mutex lock; // guards chunks, queued, contentTypeText, title
    std::condition_variable dataArrived, roomFreed;
    std::deque<IcyDemultiplexer::Bytes> chunks;
    size_t queued = 0; // bytes in chunks not yet read
    size_t chunkOffset = 0; // consumer only
    juce::String contentTypeText, title;

    std::atomic<juce::uint32> lastActivity { 0 };
    int headerMetaInt = 0;
    bool bodyStarted = false;
    IcyDemultiplexer icy;
    OggCommentTitles oggTitles; // a stream without ICY metadata may be Ogg with its own titles

    JUCE_DECLARE_NON_COPYABLE (HTTPStreamDownloader)
};

// A downloader read as a juce::InputStream (for readers that pull bytes themselves). A read
// blocks until it is complete or the transfer has ended. Does not own the downloader.
class HTTPStreamInputStream : public juce::InputStream
{
public:
    explicit HTTPStreamInputStream (HTTPStreamDownloader* source, std::function<bool()> shouldAbort = {})
        : downloader (source), abort (std::move (shouldAbort))
    {
    }

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return exhausted; }
    int read (void* buffer, int bytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

private:
    HTTPStreamDownloader* downloader;
    std::function<bool()> abort;
    juce::int64 position = 0;
    bool exhausted = false;
};
