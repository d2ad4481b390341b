#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "Utils/AudioIO/HTTPStreamDownloader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// The player's "system decoder" format. On this platform it decodes through FFmpeg
// (libavformat/libavcodec/libswresample) and is registered ahead of the framework's own
// formats, so it declines the extensions those formats read themselves.
//
// Readers always deliver 32-bit float samples. Lengths are exact where the container states
// them (edit lists and iTunSMPB in MP4, granule positions in Ogg, LAME/Xing gapless data in
// MP3 via a packet scan); otherwise the length is the container's estimate, or
// unknownLength when there is none.
//
// Tags go into the reader's metadataValues (keys compare case-insensitively):
//   "Title", "Artist", "Album", "Genre", "Year" (the date text as stored), "Track" and "Disc"
//   (as stored, e.g. "3/12"), "Composer", "Conductor", "Subtitle", "Copyright",
//   "AlbumArtist", "Comment", "Lyrics", "Publisher", "Encoder"
// plus every other container tag under FFmpeg's own key (for example "iTunSMPB", "TBPM").
class CoreAudioAudioFormat : public juce::AudioFormat
{
public:
    // Length marker of readers whose true length is unknown (2^62 - 1 samples).
    static constexpr juce::int64 unknownLength = 0x3FFFFFFFFFFFFFFFLL;
    // Non-file streams larger than this are declined instead of copied.
    static constexpr juce::int64 maxStreamCopyBytes = 536870912;

    CoreAudioAudioFormat();
    ~CoreAudioAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // On success the stream belongs to this format (the reader works from the file, or from a
    // temporary copy of a non-file stream) and has already been deleted.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // True for the extensions (with dot, any case) that the framework's formats read instead.
    static bool isDeclinedExtension (const juce::String& extensionWithDot);

    // A file read here whatever its extension: for an Ogg file (Opus, FLAC in Ogg) that the
    // framework's Vorbis reader refused. Null when the decoder cannot read it either.
    std::unique_ptr<juce::AudioFormatReader> createReaderIgnoringExtension (const juce::File& file);

    // Sample buffers that grow without zero-filling: every sample added is written right away.
    template <typename T>
    struct UninitialisedAllocator : std::allocator<T>
    {
        template <typename U>
        struct rebind
        {
            using other = UninitialisedAllocator<U>;
        };
        UninitialisedAllocator() noexcept = default;
        template <typename U>
        UninitialisedAllocator (const UninitialisedAllocator<U>&) noexcept {}
        template <typename U>
        void construct (U* p) noexcept { ::new ((void*) p) U; }
        template <typename U, typename... Args>
        void construct (U* p, Args&&... args) { ::new ((void*) p) U (std::forward<Args> (args)...); }
    };
    using SampleVector = std::vector<float, UninitialisedAllocator<float>>;

    class FFmpegDecoder;
    class FileStreamCallbacks;
    class CoreAudioReader;
};

class CoreAudioAudioFormat::CoreAudioReader : public juce::AudioFormatReader
{
public:
    // Source modes of Impl::sourceMode.
    enum SourceMode
    {
        modeNotOpened = 0,
        modeUrl = 1,          // a URL opened through FFmpeg's own protocols
        modeFile = 2,         // a local file
        modeStreamParser = 3, // a live HTTP stream: our downloader feeding FFmpeg's demuxer
        modePlayerTap = 4,    // no counterpart on this platform
        modeWrapped = 5       // another reader wrapped (e.g. the framework's Ogg reader over HTTP)
    };

    struct Impl
    {
        Impl();
        ~Impl();

        // Ends the feeder thread (mode 3), cancelling its download.
        void stopFeeder();
        // (Re)positions the file decoder so that its next sample is startSample.
        bool createReader (juce::int64 startSample, double sampleRate);

        int sourceMode = modeNotOpened;
        std::unique_ptr<FFmpegDecoder> decoder; // modes 1 and 2
        std::unique_ptr<juce::AudioFormatReader> wrappedReader; // mode 5
        // mode 3: downloader -> feeder thread (demuxer) -> packet queue -> decoder on the reading thread
        std::unique_ptr<HTTPStreamDownloader> downloader;
        std::unique_ptr<FileStreamCallbacks> fileStream;
        std::thread feederThread;
        std::atomic<bool> feederRunning { false };
        std::atomic<bool> ready { false };
        std::atomic<int> overrunCount { 0 };
        juce::int64 position = 0;   // source index of the next frame the back end yields
        bool endOfStream = false;
        std::atomic<juce::uint32> lastReadMillis { 0 };
        SampleVector leftover;       // interleaved frames decoded beyond the last request
        int leftoverIndex = 0;       // floats of leftover already consumed
        SampleVector scratch;        // decode buffer, reused
    };

    // A reader with no back end yet (sample rate 0): used by callers that open a URL or wrap
    // another reader.
    CoreAudioReader();
    // Opens a local file (mode 2). Usable when getSampleRate() != 0 and impl->ready.
    explicit CoreAudioReader (const juce::File& file);
    ~CoreAudioReader() override;

    // Opens a URL through FFmpeg's protocols (mode 1); userAgent may be empty.
    bool initFromUrl (const juce::String& url, const juce::String& userAgent);
    // Wraps another reader (mode 5): takes its format, unbounded length, position 0.
    bool initWrapped (std::unique_ptr<juce::AudioFormatReader> reader);
    // Opens an endless HTTP stream (mode 3): our downloader (ICY metadata removed) feeds FFmpeg's
    // demuxer on a feeder thread; packets are decoded when samples are read, so a read never
    // waits for the network (missing data reads as silence).
    bool openUrlWithAudioFileStream (const juce::String& url);
    // The same demuxer and decoder over bytes of our own (mode 3): makeStream is given the
    // feeder's running flag and returns a stream whose read returns what has arrived (waiting
    // for some), and 0 at the end or once the flag is cleared. One decode for all of it, so
    // pieces of one stream join without a reset of the decoder.
    bool openLiveByteStream (std::function<std::unique_ptr<juce::InputStream> (std::atomic<bool>& running)> makeStream);
    // Demuxed packets waiting for the decoder (mode 3).
    int getQueuedLivePackets() const;
    // Called from the stream the feeder reads (mode 3): waits while more than `count` packets
    // wait for the decoder, until a read takes some or the feeder is stopped.
    void waitForQueuedLivePacketsAtMost (int count);

    // Set before opening a URL. Polled by the blocking open steps: true ends them early.
    std::function<bool()> shouldAbort;
    // Set before opening a URL (mode 3): receives each new ICY stream title, on the download thread.
    std::function<void (const juce::String&)> onStreamTitle;
    StreamTimeouts timeouts;

    // Takes over a temporary copy of the source; the file is deleted with the reader.
    void setTemporaryFile (std::unique_ptr<juce::TemporaryFile> file);
    const juce::TemporaryFile* getTemporaryFile() const noexcept { return temporaryFile.get(); }

    bool isUsable() const noexcept { return sampleRate != 0 && impl != nullptr && impl->ready.load(); }
    // The speaker of each channel as the file's layout names it, in FFmpeg's numbering (the bit of
    // its channel mask; -1 for a channel it does not name). Empty when the file declares none.
    const std::vector<int>& getChannelIds() const noexcept { return channelIds; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    std::unique_ptr<Impl> impl;

private:
    // Puts in another back end (or none) once the old one's feeder has ended.
    void replaceImpl (std::unique_ptr<Impl> next);
    void takeDecoderProperties();
    // Mode 3: waits for the feeder to know the stream's format, then takes it.
    bool waitForLiveFormat();
    void deliverFrames (const float* interleaved, int numFrames, int* const* destChannels, int numDestChannels,
                        int destOffset);

    std::vector<int> channelIds;
    std::unique_ptr<juce::TemporaryFile> temporaryFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreAudioReader)
};
