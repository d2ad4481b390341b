#include "Utils/AudioIO/ReadAheadAudioSource.h"
#include "Utils/AudioIO/ChannelOrder.h"

namespace
{
int chunkCountFor (double rate, double aheadSeconds)
{
    const double frames = juce::jmax (8000.0, rate) * juce::jmax (0.1, aheadSeconds);
    return juce::jmax (4, (int) std::ceil (frames / ReadAheadAudioSource::chunkFrames));
}

// The speakers of a source's channels: those its file declares when it reads one.
korvo::ChannelOrder orderOf (juce::PositionableAudioSource& source, int channels)
{
    if (channels <= 2)
        return {};
    if (auto* fileSource = dynamic_cast<juce::AudioFormatReaderSource*> (&source))
        if (auto* reader = fileSource->getAudioFormatReader(); reader != nullptr && (int) reader->numChannels == channels)
            return korvo::channelOrderOf (*reader);
    return korvo::defaultChannelOrder (channels);
}

// Index in the ring of the i-th chunk ready to read.
int readyIndex (int start1, int size1, int start2, int i) noexcept
{
    return i < size1 ? start1 + i : start2 + (i - size1);
}
} // namespace

ReadAheadAudioSource::ReadAheadAudioSource (std::unique_ptr<juce::PositionableAudioSource> s, juce::TimeSliceThread& thread,
                                            double sourceSampleRate, int numChannels, double aheadSeconds,
                                            int sourceChannels)
    : source (std::move (s)), feeder (thread), totalLength (source != nullptr ? source->getTotalLength() : 0),
      channels (juce::jmax (1, numChannels)), chunks ((size_t) chunkCountFor (sourceSampleRate, aheadSeconds) + 1),
      ring ((int) chunks.size()) // the ring's indices cover every chunk; it holds one fewer at most
{
    for (auto& c : chunks)
        c.audio.setSize (channels, chunkFrames);
    if (channels == 2)
        korvo::stereoFoldShares (orderOf (*source, sourceChannels), toLeft, toRight);
    if (! toLeft.empty())
        wide.setSize ((int) toLeft.size(), chunkFrames);

    source->setLooping (false);
    source->setNextReadPosition (0);
    feeder.addTimeSliceClient (this);
}

ReadAheadAudioSource::~ReadAheadAudioSource()
{
    // Waits for a slice that is running: afterwards nothing reads the source.
    feeder.removeTimeSliceClient (this);
}

void ReadAheadAudioSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // The wrapped source stays the feeder's: it is prepared once, before the feeder starts.
    juce::ignoreUnused (samplesPerBlockExpected, sampleRate);
}

void ReadAheadAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    seekTarget.store (juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, totalLength), newPosition),
                      std::memory_order_relaxed);
    seekNumber.fetch_add (1, std::memory_order_release);
    feeder.moveToFrontOfQueue (this);
}

juce::int64 ReadAheadAudioSource::getNextReadPosition() const
{
    if (playedSeek.load (std::memory_order_acquire) != seekNumber.load (std::memory_order_acquire))
        return seekTarget.load (std::memory_order_relaxed);
    return playPosition.load (std::memory_order_relaxed);
}

int ReadAheadAudioSource::getFramesReady() const noexcept
{
    return ring.getNumReady() * chunkFrames;
}

//==================================================================================================
// Feeder thread

bool ReadAheadAudioSource::fillOneChunk()
{
    const auto seek = seekNumber.load (std::memory_order_acquire);
    if (seek != feederSeek)
    {
        feederSeek = seek;
        chunksOfSeek = 0;
        feederPosition = seekTarget.load (std::memory_order_relaxed);
        source->setNextReadPosition (feederPosition);
    }

    if (ring.getFreeSpace() < 1)
        return false;

    int start1, size1, start2, size2;
    ring.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return false;
    auto& chunk = chunks[(size_t) (size1 > 0 ? start1 : start2)];

    if (toLeft.empty())
    {
        juce::AudioSourceChannelInfo info (&chunk.audio, 0, chunkFrames);
        source->getNextAudioBlock (info);
    }
    else
    {
        juce::AudioSourceChannelInfo info (&wide, 0, chunkFrames);
        source->getNextAudioBlock (info);
        chunk.audio.clear();
        for (int ch = 0; ch < wide.getNumChannels(); ++ch)
        {
            if (toLeft[(size_t) ch] != 0.0f)
                chunk.audio.addFrom (0, 0, wide, ch, 0, chunkFrames, toLeft[(size_t) ch]);
            if (toRight[(size_t) ch] != 0.0f)
                chunk.audio.addFrom (1, 0, wide, ch, 0, chunkFrames, toRight[(size_t) ch]);
        }
    }
    chunk.start = feederPosition;
    chunk.seek = feederSeek;
    writtenSeek = feederSeek;
    feederPosition += chunkFrames;
    ++chunksOfSeek;

    // A chunk of a seek that is already outdated is still handed over: the audio thread drops it.
    ring.finishedWrite (1);
    return true;
}

int ReadAheadAudioSource::useTimeSlice()
{
    // A few chunks per slice, so a seek (which moves this client to the front) is seen soon.
    int filled = 0;
    while (filled < 8 && fillOneChunk())
        ++filled;

    const int rest = restWhenFullMs();
    if (ring.getFreeSpace() > 0)
        return 0;
    const int idle = restWhileIdleMs();
    // Full of an older seek's chunks: the audio thread drops them with its next block, and the
    // new position is decoded right after that.
    if (writtenSeek != feederSeek)
        return juce::jmax (2, idle);
    // Nothing played yet, the pace is unknown. The current track is woken at every start (also
    // when paused before its pace was seen). A track prepared to follow this one starts at the
    // join without a wake: it rests as long as the pace the track before was played at allows.
    if (fastestFramesPerMs <= 0.0)
    {
        if (wokenAtEveryStart.load (std::memory_order_acquire))
            return juce::jmax (rest, idle);
        if (const auto expected = expectedPace.load (std::memory_order_acquire); expected > 0.0)
            return restAtPaceMs (expected);
        // Not known yet either: rests as an idle source does; the play that leads to the join
        // wakes it at its start and again once its pace is known.
        return juce::jmax (rest, idle);
    }
    // Full, but older chunks still fill most of it (a seek while paused): once play goes on they
    // go at once, and the few new ones must not play out while the feeder rests.
    if (playedSeek.load (std::memory_order_acquire) != feederSeek)
        return juce::jmax (idle, juce::jlimit (2, juce::jmax (2, rest), (int) (0.5 * chunksOfSeek * chunkFrames / fastestFramesPerMs)));
    return juce::jmax (rest, idle);
}

int ReadAheadAudioSource::restWhileIdleMs()
{
    // Paused, nothing pulls and the buffer stays as it is: a rest meant for playing (2 ms while
    // it holds chunks from before the pause's seek back, or a quarter of the buffer at the
    // fastest pace seen) woke the feeder up to 500 times a second for the whole pause. Once
    // nothing pulled for 50 ms the rest grows with that time; play going on wakes the feeder.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto pulled = pulls.load (std::memory_order_relaxed);
    const auto woken = wakes.load (std::memory_order_acquire);
    if (pulled != idlePulls || woken != idleWakes || idleSeek != feederSeek)
    {
        idlePulls = pulled;
        idleWakes = woken;
        idleSeek = feederSeek;
        idleSinceMs = now;
    }
    const double idleMs = now - idleSinceMs;
    return idleMs < 50.0 ? 0 : juce::jmin (250, (int) idleMs);
}

void ReadAheadAudioSource::wakeFeeder()
{
    wakes.fetch_add (1, std::memory_order_release);
    feeder.moveToFrontOfQueue (this);
}

void ReadAheadAudioSource::expectPace (double framesPerMs)
{
    const auto pace = std::isfinite (framesPerMs) ? juce::jmax (0.0, framesPerMs) : 0.0;
    if (expectedPace.exchange (pace, std::memory_order_acq_rel) != pace)
        wakeFeeder(); // a rest chosen before it was known ends now
}

int ReadAheadAudioSource::restAtPaceMs (double framesPerMs) const
{
    // A full buffer rests while a quarter of it plays.
    const auto quarter = 0.25 * (double) ((chunks.size() - 1) * (size_t) chunkFrames);
    return juce::jlimit (2, 250, (int) (quarter / framesPerMs));
}

int ReadAheadAudioSource::restWhenFullMs()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto seek = playedSeek.load (std::memory_order_acquire);
    const auto played = playPosition.load (std::memory_order_relaxed);
    if (rateSincePlayed < 0 || seek != rateSeek || played < rateSincePlayed)
    {
        rateSinceMs = now;
        rateSincePlayed = played;
        rateSeek = seek;
    }
    else if (now - rateSinceMs >= 50.0)
    {
        fastestFramesPerMs = juce::jmax (fastestFramesPerMs, (double) (played - rateSincePlayed) / (now - rateSinceMs));
        playedPace.store (fastestFramesPerMs, std::memory_order_relaxed);
        rateSinceMs = now;
        rateSincePlayed = played;
    }
    // Until something played, the device's pace is unknown (it may pull far faster than real
    // time): the feeder looks often, as when it had no rest at all.
    if (fastestFramesPerMs <= 0.0)
        return 5;
    return restAtPaceMs (fastestFramesPerMs);
}

//==================================================================================================
// Audio thread

void ReadAheadAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    pulls.fetch_add (1, std::memory_order_relaxed);
    const auto seek = seekNumber.load (std::memory_order_acquire);
    if (seek != audioSeek)
    {
        audioSeek = seek;
        offsetInHead = 0;
    }

    int start1, size1, start2, size2;
    ring.prepareToRead (ring.getNumReady(), start1, size1, start2, size2);
    const int numReady = size1 + size2;

    // Chunks of earlier seeks go first.
    int dropped = 0;
    while (dropped < numReady && chunks[(size_t) readyIndex (start1, size1, start2, dropped)].seek != seek)
        ++dropped;
    if (dropped > 0)
    {
        ring.finishedRead (dropped);
        ring.prepareToRead (ring.getNumReady(), start1, size1, start2, size2);
    }

    const int ready = size1 + size2;
    juce::int64 available = 0;
    for (int i = 0; i < ready; ++i)
    {
        const auto& c = chunks[(size_t) readyIndex (start1, size1, start2, i)];
        if (c.seek != seek)
            break; // a newer seek's chunks (this block still plays the one it started with)
        available += chunkFrames - (i == 0 ? offsetInHead : 0);
    }

    if (available < info.numSamples)
    {
        info.clearActiveBufferRegion();
        underruns.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    const int outChannels = info.buffer->getNumChannels();
    int written = 0, used = 0;
    juce::int64 position = 0;
    while (written < info.numSamples)
    {
        const auto& c = chunks[(size_t) readyIndex (start1, size1, start2, used)];
        const int n = juce::jmin (chunkFrames - offsetInHead, info.numSamples - written);
        for (int ch = 0; ch < outChannels; ++ch)
        {
            if (ch < channels)
                info.buffer->copyFrom (ch, info.startSample + written, c.audio, ch, offsetInHead, n);
            else
                info.buffer->clear (ch, info.startSample + written, n);
        }
        written += n;
        offsetInHead += n;
        position = c.start + offsetInHead;
        if (offsetInHead == chunkFrames)
        {
            offsetInHead = 0;
            ++used;
        }
    }
    if (used > 0)
        ring.finishedRead (used);

    playPosition.store (position, std::memory_order_relaxed);
    playedSeek.store (seek, std::memory_order_release);
}
