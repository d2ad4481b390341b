/*
 * Turns a station address into a playing stream: a feeder thread follows the address to a stream,
 * opens a reader by the HLS or system decoder route, installs it and then decodes into the ring
 * that the audio callback drains. Each start and stop raises the generation counter, and the
 * feeder compares it with the number it was born with to notice that its stream is no longer
 * wanted. The reader chain is guarded by one recursive lock that the callback does not take; ring
 * contents are discarded through a pair of flush counters instead. A stop has to cancel pending
 * reads, join the feeder and only then take the chain apart.
 */
#include "Utils/AudioIO/NetworkStreamAudioSource.h"
#include "Utils/AudioIO/HlsSegmentReader.h"
#include "Utils/AudioIO/ReaderValidation.h"
#include "Utils/AudioIO/StationPlaylist.h"

using Reader = CoreAudioAudioFormat::CoreAudioReader;

#include <vorbis/vorbisfile.h>

namespace
{
void streamLog (const juce::String& text)
{
    juce::Logger::writeToLog ("[TBStream] " + text);
}

// Ogg Vorbis over a stream that cannot seek. (The framework's own Ogg reader tells vorbisfile
// that every seek succeeded, so on an endless stream its opening scan for the last page never
// returns.) Owns the input stream, like every reader.
class OggVorbisStreamReader : public juce::AudioFormatReader
{
public:
    // Success shows only in the fields: when vorbisfile rejects the headers, sampleRate stays 0,
    // and openOggSniff tests for exactly that.
    explicit OggVorbisStreamReader (juce::InputStream* in) : juce::AudioFormatReader (in, "Ogg-Vorbis stream")
    {
        // A null seek callback makes vorbisfile treat the input as unseekable. The close callback
        // is null too because the base class deletes the stream, so vorbisfile must not.
        const ov_callbacks callbacks { &readCallback, nullptr, nullptr, nullptr };
        if (ov_open_callbacks (in, &file, nullptr, 0, callbacks) != 0)
            return;
        opened = true;
        if (auto* info = ov_info (&file, -1))
        {
            sampleRate = info->rate;
            numChannels = (unsigned int) juce::jmax (0, info->channels);
        }
        // The samples are floats, so readSamples writes float bits into the int pointers it is
        // given.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = CoreAudioAudioFormat::unknownLength;
    }

    // Runs before the base class deletes the input stream, so vorbisfile is cleared while its
    // source still exists. A failed open leaves nothing to clear.
    ~OggVorbisStreamReader() override
    {
        if (opened)
            ov_clear (&file);
    }

    // Reads strictly forward; the start position is ignored because the stream cannot seek.
    // vorbisfile may return fewer frames than asked, hence the loop: a request for 512 may be met
    // by 300 and then 212, with offset moving on by 300 in between.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int numSamples) override
    {
        while (numSamples > 0)
        {
            float** pcm = nullptr;
            int section = 0;
            const long n = opened ? ov_read_float (&file, &pcm, numSamples, &section) : 0;
            if (n == OV_HOLE)
                continue; // a gap in the stream: decoding goes on after it
            // End of stream, a decoder error or a reader that never opened: the rest of the block
            // is zeroed so that the caller gets no stale samples, and false tells it the read fell
            // short.
            if (n <= 0)
            {
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::memset (dest[c] + offset, 0, sizeof (int) * (size_t) numSamples);
                return false;
            }
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr && c < (int) numChannels)
                    std::memcpy (reinterpret_cast<float*> (dest[c]) + offset, pcm[c], sizeof (float) * (size_t) n);
            offset += (int) n;
            numSamples -= (int) n;
        }
        return true;
    }

private:
    // Follows the fread contract: the result counts items, not bytes. A negative read becomes 0,
    // which vorbisfile takes as the end of the data.
    static size_t readCallback (void* buffer, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        const int n = static_cast<juce::InputStream*> (source)->read (buffer, (int) (size * count));
        return n > 0 ? (size_t) n / size : 0;
    }

    OggVorbis_File file {};
    bool opened = false;
};
} // namespace

//==================================================================================================
// Opens the stream, then feeds the ring until the stream is stopped or replaced.
class NetworkStreamAudioSource::InitThread : public juce::Thread
{
public:
    InitThread (NetworkStreamAudioSource& s, int g) : juce::Thread ("NetStreamFeed"), source (s), startGeneration (g) {}

    // The thread's whole life: look up the address, open a reader, then feed. The route methods
    // leave `ready` false when they fail, so the feeding loop below ends at once in that case.
    void run() override
    {
        // A stop can come between startThread and this point; the thread then leaves without
        // touching the network.
        if (! source.active.load() || threadShouldExit() || source.generation.load() != startGeneration || source.ready.load())
            return;

        const int g = source.generation.load();
        const auto streamUrl = source.getUrl();
        // The shared pointer is copied, so this thread keeps the flag of its own stream.
        // startStreaming gives the source a fresh flag, and the old one stays set for whoever
        // still holds it.
        auto cancelled = source.cancelOpen;
        auto shouldAbort = [cancelled] { return cancelled->load(); };

        // The address may be a playlist naming the stream (or a page about it).
        const auto lookup = korvo::station::follow (streamUrl, source.timeouts, shouldAbort);
        // Stopped during the lookup: leave without reporting a failure, since the empty result
        // says nothing about the station.
        if (source.generation.load() != g || threadShouldExit())
            return;
        if (lookup.streamUrl.isEmpty())
        {
            streamLog ("no stream at " + streamUrl + ": " + (lookup.problem.isNotEmpty() ? lookup.problem : juce::String ("no answer")));
            if (source.onFailed)
                source.onFailed (streamUrl, lookup.problem);
            return;
        }
        if (lookup.streamUrl != streamUrl)
            streamLog ("playlist " + streamUrl + " names " + lookup.streamUrl);

        if (lookup.hls)
            runHls (streamUrl, lookup.streamUrl, g);
        else
            runSystemDecoder (streamUrl, lookup.streamUrl, g, shouldAbort);

        while (source.ready.load() && ! threadShouldExit() && source.active.load() && source.generation.load() == g)
            if (! source.feedOnce())
                wait (2);
    }

private:
    // stationUrl is the address the engine asked for (failures name it), streamUrl what it led to.
    void runSystemDecoder (const juce::String& stationUrl, const juce::String& streamUrl, int g, std::function<bool()> shouldAbort)
    {
        // The generation is captured by value, so a title that arrives after a stop or restart no
        // longer matches and is dropped.
        auto* src = &source;
        auto titleHandler = [src, g] (const juce::String& title)
        {
            // Runs on a download thread of a reader that the source destroys before itself.
            if (src->generation.load() == g && src->onStreamTitle)
                src->onStreamTitle (title);
        };

        auto reader = openSystemDecoderReader (streamUrl, source.timeouts, shouldAbort, titleHandler);
        if (reader != nullptr)
            if (const auto why = korvo::describeUnplayableReader (*reader, true); why.isNotEmpty())
            {
                streamLog ("cannot play " + streamUrl + ": " + why);
                reader.reset();
            }
        if (reader != nullptr)
        {
            if (source.generation.load() != g)
                return; // a newer stream or a stop: this reader is dropped
            // Taken before the move below, after which `reader` is null.
            const auto rate = (int) reader->sampleRate;
            const auto channels = (int) reader->numChannels;
            source.startPlaying (std::move (reader), true);
            streamLog ("reader OK sr=" + juce::String (rate) + " ch=" + juce::String (channels) + " url=" + streamUrl);
            return;
        }

        streamLog ("reader FAILED url=" + streamUrl);
        if (source.onFailed)
            source.onFailed (stationUrl, {});
    }

    void runHls (const juce::String& stationUrl, const juce::String& streamUrl, int g)
    {
        auto hls = std::make_unique<HlsSegmentReader> (streamUrl);
        // Set before startRefreshing, so the refresh work begins with the source's limits.
        hls->timeouts = source.timeouts;
        hls->startRefreshing (&source.generation);

        // The unsigned difference stays right when the millisecond counter wraps: started at
        // 4294967290 and now at 10 gives 16 ms.
        const auto started = juce::Time::getMillisecondCounter();
        // A playlist that cannot be loaded, or whose refresh gave up without a playable segment,
        // fails at once rather than at the end of the wait.
        while (! hls->isReady() && ! hls->cannotStart() && source.active.load() && source.generation.load() == g
               && juce::Time::getMillisecondCounter() - started < (juce::uint32) juce::jmax (0, source.timeouts.hlsReadyWaitMs))
            wait (100);
        // Only a playlist that cannot start gets a named reason; running out of waiting time
        // leaves it empty.
        const juce::String reason = hls->cannotStart() ? korvo::station::playlistUnavailable : "";

        if (hls->isReady())
            if (const auto why = korvo::describeUnplayableReader (*hls, true); why.isNotEmpty())
            {
                streamLog ("cannot play " + streamUrl + ": " + why);
                hls->stop();
                hls.reset();
                if (source.onFailed)
                    source.onFailed (stationUrl, {});
                return;
            }
        if (source.active.load() && source.generation.load() == g && hls->isReady())
        {
            source.startPlaying (std::move (hls), true);
            return;
        }

        if (reason.isNotEmpty())
            streamLog ("playlist gave no segment: " + streamUrl);
        hls->stop();
        hls.reset();
        if (source.onFailed)
            source.onFailed (stationUrl, reason);
    }

    NetworkStreamAudioSource& source;
    const int startGeneration;
};

//==================================================================================================
NetworkStreamAudioSource::NetworkStreamAudioSource() = default;

// The feeder holds a reference to this object, so it has to be joined before any member is
// destroyed.
NetworkStreamAudioSource::~NetworkStreamAudioSource()
{
    stopStreaming();
}

juce::String NetworkStreamAudioSource::getUrl() const
{
    // A mutex of its own keeps this call from waiting for a decode, which holds `lock`.
    // startPlaying calls it with `lock` held, so code holding urlLock must not go on to take
    // `lock`.
    std::lock_guard<std::mutex> l (urlLock);
    return url;
}

bool NetworkStreamAudioSource::hasResampler()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return resampler != nullptr;
}

void NetworkStreamAudioSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // Waits for a decode in progress, so block size, rate and converter change between two fed
    // blocks and not within one.
    std::lock_guard<std::recursive_mutex> l (lock);
    if (sampleRate != deviceSampleRate)
        flushRequested.fetch_add (1, std::memory_order_release); // frames at the old rate
    blockSize = juce::jmax (1, samplesPerBlockExpected);
    deviceSampleRate = sampleRate;
    // A quarter second ahead (at least four blocks) rides out a slow decode or a network hiccup.
    fillFrames.store (juce::jlimit (1, ringFrames - 1, juce::jmax (4 * blockSize, (int) (sampleRate * 0.25))));
    // The last argument keeps the existing allocation when the new block is smaller.
    feedScratch.setSize (ringChannels, blockSize, false, false, true);

    if (reader != nullptr && readerSource != nullptr)
    {
        // A converter for the new device rate (or none when the rates now match).
        readerSource->prepareToPlay (samplesPerBlockExpected, sampleRate);
        // Needed even if the source rate is unchanged, because the old converter was built for the
        // previous device rate.
        setupResampler (reader->sampleRate, (int) reader->numChannels);
    }
}

void NetworkStreamAudioSource::releaseResources()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    if (resampler != nullptr)
        resampler->releaseResources();
    if (readerSource != nullptr)
        readerSource->releaseResources();
}

void NetworkStreamAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const auto flush = flushRequested.load (std::memory_order_acquire);
    if (flush != flushDone.load (std::memory_order_relaxed))
    {
        // Dropping is done here because only the reading side may move the fifo's read position.
        // Storing the counter value afterwards lets feedOnce write again.
        ring.finishedRead (ring.getNumReady());
        flushDone.store (flush, std::memory_order_release);
    }

    if (! ready.load() || outputMuted.load())
    {
        // Paused: the stream thread keeps reading; what it decoded is dropped here.
        if (ready.load())
            ring.finishedRead (juce::jmin (info.numSamples, ring.getNumReady()));
        info.clearActiveBufferRegion();
        return;
    }

    // The fifo hands out two spans when the frames wrap round its end. With 65536 slots, 512
    // frames from slot 65400 come as 136 there and 376 from slot 0.
    int start1, size1, start2, size2;
    ring.prepareToRead (juce::jmin (info.numSamples, ring.getNumReady()), start1, size1, start2, size2);
    const int got = size1 + size2;
    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
    {
        if (ch >= ringChannels)
        {
            info.buffer->clear (ch, info.startSample, info.numSamples);
            continue;
        }
        if (size1 > 0)
            info.buffer->copyFrom (ch, info.startSample, ringData[ch] + start1, size1);
        if (size2 > 0)
            info.buffer->copyFrom (ch, info.startSample + size1, ringData[ch] + start2, size2);
        // The decoder is behind: the missing tail is silenced and `got` alone is consumed, so no
        // frame is skipped when data returns.
        if (got < info.numSamples)
            info.buffer->clear (ch, info.startSample + got, info.numSamples - got); // waiting for data
    }
    ring.finishedRead (got);
}

bool NetworkStreamAudioSource::feedOnce()
{
    // A flush is pending until the audio callback has copied the counter: with 3 requested and 2
    // done nothing is written, since the callback would throw it away.
    if (flushDone.load (std::memory_order_acquire) != flushRequested.load (std::memory_order_acquire))
        return false;
    // For a 48000 Hz device with 512-frame blocks the level is 12000 frames, the larger of 2048
    // and a quarter second.
    const int target = fillFrames.load();
    const int queued = ring.getNumReady();
    if (queued >= target)
        return false;

    std::lock_guard<std::recursive_mutex> l (lock);
    // Tops up to the level without passing it: 11800 queued of 12000 gives 200 frames, not a full
    // 512 block. Before the first prepareToPlay the scratch buffer is empty, so n is 0 and nothing
    // is decoded.
    const int n = juce::jmin (blockSize, target - queued, ring.getFreeSpace(), feedScratch.getNumSamples());
    if (n <= 0)
        return false;

    juce::AudioSourceChannelInfo info (&feedScratch, 0, n);
    if (resampler != nullptr)
        resampler->getNextAudioBlock (info);
    else if (readerSource != nullptr)
        readerSource->getNextAudioBlock (info);
    else
        return false;

    // Asked after the decode so that it sees the newest state of the reader. The flag limits this
    // to one report per started stream. The handler runs on the stream thread with `lock` held, so
    // it must leave a stop or restart to another thread: stopStreaming waits for this one to end.
    if (! failureReported && stallCheck && stallCheck())
    {
        failureReported = true;
        if (onFailed)
            onFailed (playingUrl, {});
    }

    int start1, size1, start2, size2;
    ring.prepareToWrite (n, start1, size1, start2, size2);
    for (int ch = 0; ch < ringChannels; ++ch)
    {
        if (size1 > 0)
            juce::FloatVectorOperations::copy (ringData[ch] + start1, feedScratch.getReadPointer (ch), size1);
        if (size2 > 0)
            juce::FloatVectorOperations::copy (ringData[ch] + start2, feedScratch.getReadPointer (ch, size1), size2);
    }
    // Publishes the frames to the audio callback, so it has to follow the copies.
    ring.finishedWrite (size1 + size2);
    return true;
}

void NetworkStreamAudioSource::startStreaming (const juce::String& streamUrl)
{
    // Joins the old feeder first, so there is one writer to the ring at a time. The stop raises
    // the generation as well: from 4 it goes to 5 here and to 6 below.
    stopStreaming();
    flushRequested.fetch_add (1, std::memory_order_release); // nothing of an earlier stream plays
    ++generation;
    cancelOpen = std::make_shared<std::atomic<bool>> (false);
    active = true;
    failureReported = false;
    {
        std::lock_guard<std::mutex> l (urlLock);
        url = streamUrl;
    }
    // Flags, generation and url are all set by now, because the new thread reads them as soon as
    // it runs.
    initThread = std::make_unique<InitThread> (*this, generation.load());
    initThread->startThread();
}

void NetworkStreamAudioSource::stopStreaming()
{
    // The order matters: the generation, the flags and the cancel signal change before the join,
    // so that a feeder in its lookup, its HLS wait or a network read finds a reason to finish.
    // Calling this with nothing playing is fine.
    ++generation;
    active = false;
    ready = false;
    cancelOpen->store (true);
    // The stream thread first: a read it is in ends on the cancel flag.
    if (initThread != nullptr)
    {
        initThread->signalThreadShouldExit();
        initThread->notify();
        // Its reads end on the cancel flag: wait, never kill.
        initThread->stopThread (-1);
        initThread.reset();
    }
    {
        std::lock_guard<std::recursive_mutex> l (lock);
        // Taken apart from the outside in: the resampler refers to readerSource, which refers to
        // the reader without owning it. The stall check holds a raw pointer to the reader and goes
        // with them.
        resampler.reset();
        readerSource.reset();
        reader.reset();
        stallCheck = {};
    }
    // Repeated because a feeder already inside startPlaying may have set it to true after the
    // first store and before the join.
    ready = false;
}

void NetworkStreamAudioSource::setupResampler (double sourceRate, int numChannels)
{
    // Callers hold `lock`. A 44100 Hz source on a 48000 Hz device gets a converter; equal rates
    // get none, and feedOnce then reads readerSource directly. Mono sources are converted as two
    // channels, matching the ring.
    if (sourceRate > 0 && deviceSampleRate > 0 && sourceRate != deviceSampleRate && readerSource != nullptr)
    {
        auto r = std::make_unique<ResampledStreamSource> (*readerSource, sourceRate, deviceSampleRate, juce::jmax (numChannels, 2));
        r->prepareToPlay (blockSize, deviceSampleRate);
        resampler = std::move (r);
    }
    else
    {
        resampler.reset();
    }
}

void NetworkStreamAudioSource::startPlaying (std::unique_ptr<juce::AudioFormatReader> newReader, bool withStallCheck)
{
    if (newReader == nullptr)
        return;
    const double rate = newReader->sampleRate;
    {
        std::lock_guard<std::recursive_mutex> l (lock);
        // The old chain goes first, users before what they use, because assigning `reader`
        // destroys the previous one.
        resampler.reset();
        readerSource.reset();
        reader = std::move (newReader);
        // False leaves ownership with `reader`, whose concrete type the stall checks below need.
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
        readerSource->setLooping (false);
        readerSource->prepareToPlay (blockSize, deviceSampleRate);
        setupResampler (reader->sampleRate, (int) reader->numChannels);

        playingUrl = getUrl();
        stallCheck = {};
        if (auto* hls = dynamic_cast<HlsSegmentReader*> (reader.get()); hls != nullptr && withStallCheck)
            stallCheck = [hls] { return hls->hasFailedAndPlayedOut(); }; // its server went away
        else if (withStallCheck)
            if (auto* systemReader = dynamic_cast<Reader*> (reader.get()))
            {
                // At least 1 ms, so a zero or negative setting still gives a usable limit.
                const auto limit = (juce::uint32) juce::jmax (1, timeouts.stallLimitMs);
                stallCheck = [systemReader, limit]
                {
                    auto& d = *systemReader->impl;
                    // An endless stream that came to an end has failed as much as a silent one.
                    if (d.endOfStream)
                        return true;
                    // No download is being timed in these states, so silence cannot be judged yet;
                    // a last-read time of 0 counts as not started.
                    if (d.sourceMode == Reader::modeNotOpened || d.sourceMode == Reader::modeFile || d.lastReadMillis.load() == 0)
                        return false;
                    return juce::Time::getMillisecondCounter() - d.lastReadMillis.load() > limit;
                };
            }
    }
    // `ready` comes last, once the chain and its rate are in place, since it lets the callback
    // play and the feeding loop run. onStarted is called after `lock` has been released.
    sourceSampleRate = rate;
    ready = true;
    if (onStarted)
        onStarted();
}

//==================================================================================================
bool NetworkStreamAudioSource::openOggSniff (Reader& reader, const juce::String& streamUrl, const StreamTimeouts& timeouts,
                                             std::function<bool()> shouldAbort,
                                             std::function<void (const juce::String&)> onStreamTitle)
{
    // Connects twice: the first download is used up by the sniff and closed at the end of its
    // block, the second begins afresh so that vorbisfile gets the stream from its first page,
    // "OggS" included.
    char head[4] = {};
    int got = 0;
    {
        HTTPStreamDownloader sniff (streamUrl, HTTPStreamDownloader::defaultUserAgent());
        sniff.timeouts = timeouts;
        if (! sniff.start())
            return false;
        // Four empty reads at most (a read waits up to the read wait each).
        int emptyReads = 0;
        while (got < 4 && emptyReads < 4)
        {
            if (shouldAbort && shouldAbort())
                return false;
            // Asks only for what is still missing, so the mark may arrive in pieces, such as 3
            // bytes and then 1. An error ends the loop, and a short count then fails the
            // comparison below.
            const int n = sniff.read (head + got, 4 - got);
            if (n < 0)
                break;
            if (n == 0)
                ++emptyReads;
            got += juce::jmax (0, n);
        }
    }
    if (got < 4 || std::memcmp (head, "OggS", 4) != 0)
        return false;

    auto download = std::make_unique<HTTPStreamDownloader> (streamUrl, HTTPStreamDownloader::defaultUserAgent());
    download->timeouts = timeouts;
    download->onStreamTitle = onStreamTitle;
    if (! download->start())
        return false;

    // The input stream is owned by the Ogg reader but works on a bare pointer to `download`, so
    // the download has to outlive the reader. The failure path below therefore resets the reader
    // first.
    std::unique_ptr<juce::AudioFormatReader> oggReader (
        std::make_unique<OggVorbisStreamReader> (new HTTPStreamInputStream (download.get(), shouldAbort)));
    if (oggReader == nullptr || oggReader->sampleRate <= 0)
    {
        oggReader.reset();
        download->cancel();
        return false;
    }

    // A new Impl replaces what the earlier attempt left behind, and it takes over the download
    // that the wrapped reader goes on reading from.
    reader.impl = std::make_unique<Reader::Impl>();
    reader.impl->downloader = std::move (download);
    return reader.initWrapped (std::move (oggReader));
}

std::unique_ptr<Reader> NetworkStreamAudioSource::openSystemDecoderReader (const juce::String& streamUrl,
                                                                         const StreamTimeouts& timeouts,
                                                                         std::function<bool()> shouldAbort,
                                                                         std::function<void (const juce::String&)> onStreamTitle)
{
    auto aborted = [&shouldAbort] { return shouldAbort && shouldAbort(); };
    // An opener that returns true is not enough: without a rate or channels the reader could not
    // be played, and the next attempt gets its turn.
    auto usable = [] (const Reader& r) { return r.sampleRate > 0 && r.numChannels > 0 && r.isUsable(); };

    auto reader = std::make_unique<Reader>();
    reader->shouldAbort = shouldAbort;
    reader->onStreamTitle = onStreamTitle;
    reader->timeouts = timeouts;

    // 1. Our downloader (ICY metadata removed) feeding FFmpeg's demuxer: MP3, AAC, Ogg, Opus...
    if (reader->openUrlWithAudioFileStream (streamUrl) && usable (*reader))
        return reader;
    // Checked between attempts so that a stop does not lead to another connection.
    if (aborted())
        return nullptr;

    // 2. An Ogg stream recognised by its first bytes, read through vorbisfile.
    if (openOggSniff (*reader, streamUrl, timeouts, shouldAbort, onStreamTitle) && usable (*reader))
        return reader;
    if (aborted())
        return nullptr;

    // 3. Last resort: FFmpeg opens the URL with its own protocols (there is no system player
    // to tap on this platform).
    reader = std::make_unique<Reader>();
    // This reader is new, so the abort check and time limits have to be set again before it opens.
    reader->shouldAbort = shouldAbort;
    reader->timeouts = timeouts;
    if (reader->initFromUrl (streamUrl, HTTPStreamDownloader::defaultUserAgent()) && usable (*reader))
        return reader;
    return nullptr;
}
