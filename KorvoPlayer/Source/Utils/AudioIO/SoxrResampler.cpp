#include "Utils/AudioIO/SoxrResampler.h"

#include <soxr.h>
#include <algorithm>
#include <numeric>

SoxrResampler::SoxrResampler (double inputRate, double outputRate, int numChannels, Quality q)
    : inRate (inputRate), outRate (outputRate), channels (juce::jmax (1, numChannels))
{
    if (inRate <= 0.0 || outRate <= 0.0)
    {
        error = "invalid sample rate";
        return;
    }
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Linear phase, the full passband of the quality recipe; one thread (no worker pool behind
    // the audio callback).
    const auto quality = soxr_quality_spec (q == Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t err = nullptr;
    handle = soxr_create (inRate, outRate, (unsigned) channels, &err, &io, &quality, &runtime);
    if (err != nullptr || handle == nullptr)
    {
        error = err != nullptr ? juce::String (err) : juce::String ("cannot create the converter");
        if (handle != nullptr)
            soxr_delete (handle);
        handle = nullptr;
    }
}

SoxrResampler::~SoxrResampler()
{
    if (handle != nullptr)
        soxr_delete (handle);
}

SoxrResampler::Done SoxrResampler::process (const float* const* in, int inFrames, float* const* out, int outFrames) noexcept
{
    Done total;
    // What is left of the priming silence goes first, into the scratch.
    while (skipFrames > 0 && handle != nullptr)
    {
        const float* ins[32] = {};
        float* outs[32] = {};
        for (int c = 0; c < channels && c < 32; ++c)
        {
            ins[c] = in != nullptr ? in[c] + total.consumed : nullptr;
            outs[c] = skipScratch.getWritePointer (c);
        }
        const auto d = run (in != nullptr ? ins : nullptr, inFrames - total.consumed, outs,
                            (int) juce::jmin (skipFrames, (juce::int64) primeBlock));
        total.consumed += d.consumed;
        skipFrames -= d.produced;
        if (d.produced == 0)
            return total; // it wants more input first
    }
    const float* ins[32] = {};
    for (int c = 0; c < channels && c < 32; ++c)
        ins[c] = in != nullptr ? in[c] + total.consumed : nullptr;
    const auto d = run (in != nullptr ? ins : nullptr, inFrames - total.consumed, out, outFrames);
    total.consumed += d.consumed;
    total.produced = d.produced;
    return total;
}

void SoxrResampler::prime (int blockFrames)
{
    if (handle == nullptr || blockFrames <= 0)
        return;
    const auto inRateInt = (juce::int64) std::llround (inRate), outRateInt = (juce::int64) std::llround (outRate);
    if ((double) inRateInt != inRate || (double) outRateInt != outRate)
        return;
    // Silence of a whole number of periods: its end falls on an output frame.
    const auto g = std::gcd (inRateInt, outRateInt);
    const auto inUnit = inRateInt / g, outUnit = outRateInt / g;
    const auto periods = (65536 + inUnit - 1) / inUnit;
    if (periods * outUnit > (1 << 22))
        return;
    const int zeroFrames = (int) (periods * inUnit);
    const juce::int64 silentOutput = periods * outUnit;
    // A whole number of periods too, so that its output ends on a frame.
    const auto historyPeriods = maxHistoryFrames / inUnit;
    historyLength = (int) (historyPeriods * inUnit);
    historyOutput = historyPeriods * outUnit;

    // First in blocks far larger than the audio thread asks for, so every buffer inside has room
    // to spare, then in its own block size.
    const int bigBlock = juce::jmax (8192, 8 * blockFrames);
    juce::AudioBuffer<float> zeros (channels, juce::jmax (1, (int) std::ceil (bigBlock * inRate / outRate) + 1));
    zeros.clear();
    juce::AudioBuffer<float> out (channels, bigBlock);
    const float* ins[32] = {};
    float* outs[32] = {};
    for (int c = 0; c < channels && c < 32; ++c)
    {
        ins[c] = zeros.getReadPointer (c);
        outs[c] = out.getWritePointer (c);
    }
    // The same pattern the audio thread uses: what the converter can give first, then just the
    // input the rest of the block needs.
    int fed = 0;
    juce::int64 made = 0;
    while (fed < zeroFrames)
    {
        const int block = fed < zeroFrames / 2 ? bigBlock : blockFrames;
        int produced = run (ins, 0, outs, block).produced;
        while (produced < block && fed < zeroFrames)
        {
            const int want = juce::jmin (zeroFrames - fed, zeros.getNumSamples(),
                                         (int) std::ceil ((block - produced) * inRate / outRate));
            float* rest[32] = {};
            for (int c = 0; c < channels && c < 32; ++c)
                rest[c] = outs[c] + produced;
            const auto d = run (ins, want, rest, block - produced);
            fed += d.consumed;
            produced += d.produced;
        }
        made += produced;
    }
    primeBlock = blockFrames;
    skipScratch.setSize (channels, blockFrames, false, true, true);
    skipFrames = juce::jmax ((juce::int64) 0, silentOutput - made);
}

SoxrResampler::Done SoxrResampler::run (const float* const* in, int inFrames, float* const* out, int outFrames) noexcept
{
    Done d;
    if (handle == nullptr || outFrames <= 0)
        return d;
    // A null input means "end of input" to the library, which would drain and stop it for good:
    // without input this call passes an empty buffer instead.
    static const float silence[1] = {};
    const float* none[32] = {};
    const float* const* inputs = in;
    if (in == nullptr)
    {
        for (int c = 0; c < juce::jmin (channels, 32); ++c)
            none[c] = silence;
        inputs = none;
        inFrames = 0;
    }
    size_t used = 0, made = 0;
    soxr_process (handle, reinterpret_cast<soxr_in_t> (inputs), (size_t) juce::jmax (0, inFrames), &used,
                  reinterpret_cast<soxr_out_t> (const_cast<float**> (out)), (size_t) outFrames, &made);
    d.consumed = (int) used;
    d.produced = (int) made;
    return d;
}

void SoxrResampler::feedHistory (const float* const* in) noexcept
{
    if (handle == nullptr || historyLength <= 0 || in == nullptr)
        return;
    skipFrames += historyOutput;
    int fed = 0;
    for (int idle = 0; fed < historyLength && skipFrames > 0 && idle < 2;)
    {
        const float* ins[32] = {};
        float* outs[32] = {};
        for (int c = 0; c < channels && c < 32; ++c)
        {
            ins[c] = in[c] + fed;
            outs[c] = skipScratch.getWritePointer (c);
        }
        const auto d = run (ins, historyLength - fed, outs, (int) juce::jmin (skipFrames, (juce::int64) primeBlock));
        fed += d.consumed;
        skipFrames -= d.produced;
        idle = d.consumed == 0 && d.produced == 0 ? idle + 1 : 0;
    }
}

double SoxrResampler::delay() const noexcept
{
    return handle != nullptr ? soxr_delay (handle) : 0.0;
}

//==================================================================================================
namespace
{
// Reads up to `frames` of `in` into `dest` from `start`; returns the frames read (a source that
// had nothing ready holds its position: nothing was read).
int readFrom (juce::PositionableAudioSource& in, juce::AudioBuffer<float>& dest, int start, int frames)
{
    const auto before = in.getNextReadPosition();
    juce::AudioSourceChannelInfo info (&dest, start, frames);
    in.getNextAudioBlock (info);
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) frames, in.getNextReadPosition() - before);
}

// Pulls input into `inBuffer` as the converter asks for it and converts into the block. Shared by
// both sources. `pull` fills the given region and returns the frames it delivered (0: nothing
// ready). Returns the output frames made.
template <typename Pull>
int convertBlock (SoxrResampler& conv, juce::AudioBuffer<float>& inBuffer, juce::AudioBuffer<float>& spareOut,
                  int& inOffset, int& inAvailable, const juce::AudioSourceChannelInfo& info, Pull&& pull)
{
    const int channels = conv.getNumChannels();
    const int destChannels = info.buffer->getNumChannels();
    const double ratio = conv.getInputRate() / conv.getOutputRate();
    int produced = 0;
    // Each round takes input or gives output. The converter works in blocks of its own and may
    // take in a hundred small pulls before it gives anything: the rounds are not counted, only
    // those that moved nothing (a misbehaving converter), so a block is never cut short while
    // input is there (the cut would be heard as a click).
    for (int idle = 0; idle < 2 && produced < info.numSamples;)
    {
        float* out[32] = {};
        for (int c = 0; c < channels && c < 32; ++c)
            out[c] = c < destChannels ? info.buffer->getWritePointer (c, info.startSample + produced) : spareOut.getWritePointer (c);
        const int room = juce::jmin (info.numSamples - produced, spareOut.getNumSamples());

        if (inAvailable == 0)
        {
            // What the converter can give without more input first: input is pulled only as
            // needed, so nothing piles up inside it (its buffers would grow, on this thread).
            const int drained = conv.process (nullptr, 0, out, room).produced;
            produced += drained;
            if (drained > 0)
                continue;
            const int want = juce::jlimit (1, inBuffer.getNumSamples(), (int) std::ceil ((info.numSamples - produced) * ratio));
            const int got = pull (want);
            if (got <= 0)
                break;
            inOffset = 0;
            inAvailable = got;
        }

        const float* in[32] = {};
        for (int c = 0; c < channels && c < 32; ++c)
            in[c] = inBuffer.getReadPointer (c, inOffset);
        const auto done = conv.process (in, inAvailable, out, room);
        inOffset += done.consumed;
        inAvailable -= done.consumed;
        produced += done.produced;
        idle = done.consumed == 0 && done.produced == 0 ? idle + 1 : 0;
    }
    for (int c = 0; c < destChannels; ++c)
    {
        if (c >= channels)
            info.buffer->clear (c, info.startSample, info.numSamples);
        else if (produced < info.numSamples)
            info.buffer->clear (c, info.startSample + produced, info.numSamples - produced);
    }
    return produced;
}
} // namespace

//==================================================================================================
ResampledPositionableSource::ResampledPositionableSource (juce::PositionableAudioSource& in, double rate, int numChannels,
                                                          SoxrResampler::Quality q)
    : heardRate (rate), channels (juce::jlimit (1, 32, numChannels)), quality (q)
{
    heardInput.store (&in);
    readInput = &in;
    startTimer (250); // frees what the audio thread gave up after a seek or a join
}

ResampledPositionableSource::~ResampledPositionableSource()
{
    stopTimer();
    delete pending.exchange (nullptr);
    delete queued.exchange (nullptr);
    delete std::exchange (nextRoute, nullptr);
    freeRetired();
}

std::unique_ptr<SoxrResampler> ResampledPositionableSource::makeConverter (double rate) const
{
    const double out = outputRate.load();
    if (out <= 0.0 || out == rate)
        return nullptr;
    auto conv = std::make_unique<SoxrResampler> (rate, out, channels, quality);
    if (! conv->isValid())
    {
        juce::Logger::writeToLog ("[Audio] resampler: " + conv->getError());
        return nullptr;
    }
    conv->prime (blockSize);
    return conv;
}

void ResampledPositionableSource::freeRetired()
{
    delete retired.exchange (nullptr);
    for (auto& slot : retiredJoins)
        delete slot.exchange (nullptr);
    // A replaced route the audio thread no longer looks at cannot be looked at again: it has left the slot.
    const auto* seen = inspected.load();
    replaced.erase (std::remove_if (replaced.begin(), replaced.end(), [seen] (const auto& r) { return r.get() != seen; }),
                    replaced.end());
}

void ResampledPositionableSource::dropReplaced (Route* route)
{
    if (route == nullptr)
        return;
    if (inspected.load() == route)
        replaced.emplace_back (route); // the audio thread is reading it: freed once it has let go
    else
        delete route;
}

void ResampledPositionableSource::timerCallback()
{
    freeRetired();
}

juce::int64 ResampledPositionableSource::toOutputFrames (juce::int64 inputFrames, double rate) const noexcept
{
    const double out = outputRate.load();
    if (out <= 0.0 || out == rate || rate <= 0.0)
        return inputFrames;
    return (juce::int64) std::llround ((double) inputFrames * out / rate);
}

void ResampledPositionableSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // Keep the position across a device change: it is held in input seconds meanwhile.
    const double seconds = getPositionSeconds();
    const bool wasPrepared = outputRate.load() > 0.0;
    const double rate = heardRate.load();
    blockSize = juce::jmax (1, samplesPerBlockExpected);
    delete pending.exchange (nullptr);
    appliedSeek = seekCount.load();
    outputRate = sampleRate;
    auto* heard = heardInput.load();
    // The audio thread does not run while the source is prepared: a join still inside the old
    // converter is undone, its input queued again from the start.
    joiningInput.store (nullptr);
    if (nextRoute != nullptr)
    {
        nextRoute->input->setNextReadPosition (0);
        delete queued.exchange (std::exchange (nextRoute, nullptr));
    }
    draining = false;
    joinAt = -1;
    active = std::make_unique<Route>();
    active->converter = makeConverter (rate);
    active->input = heard;
    active->rate = rate;
    freeRetired();
    const double slowest = juce::jmax (rate, queuedRate.load());
    const int inFrames = (int) std::ceil (blockSize * slowest / juce::jmax (1.0, sampleRate)) + 64;
    inBuffer.setSize (channels, juce::jmax (inFrames, 1024), false, true, true);
    spareOut.setSize (channels, juce::jmax (blockSize, 4096), false, true, true);
    inOffset = inAvailable = 0;
    lead.setSize (channels, leadCapacity, false, true, true);
    tail.setSize (channels, SoxrResampler::maxHistoryFrames, false, true, true);
    tail.clear();
    dropLead();
    heard->prepareToPlay (samplesPerBlockExpected, rate);
    if (auto* next = queued.load())
    {
        // Its converter goes from its rate to the new device rate.
        next->input->prepareToPlay (samplesPerBlockExpected, next->rate);
        next->converter = next->rate != rate ? makeConverter (next->rate) : nullptr;
    }
    readInput = heard;
    // The old converter had taken in more than it gave out: the new one starts where the sound stopped.
    if (wasPrepared)
        heard->setNextReadPosition ((juce::int64) std::llround (seconds * rate));
    active->inputStart = heard->getNextReadPosition();
    active->outputStart = (juce::int64) std::llround (seconds * sampleRate);
    played = active->outputStart;
}

void ResampledPositionableSource::releaseResources()
{
    heardInput.load()->releaseResources();
}

void ResampledPositionableSource::setNextReadPosition (juce::int64 newPosition)
{
    newPosition = juce::jmax ((juce::int64) 0, newPosition);
    const double out = outputRate.load();
    auto* heard = heardInput.load();
    const double rate = heardRate.load();
    // Within the input: a place past its end (rounding) would never be reached, and the route
    // that waits for it would never start.
    const auto inputStart = juce::jmin (juce::jmax ((juce::int64) 0, heard->getTotalLength()),
                                        out > 0.0 ? (juce::int64) std::llround ((double) newPosition * rate / out) : newPosition);
    if (out <= 0.0)
    {
        heard->setNextReadPosition (inputStart);
        played = newPosition;
        return;
    }

    freeRetired();
    // A fresh converter for the new place: the old one's held-back frames belong to the old one.
    auto route = std::make_unique<Route>();
    route->converter = makeConverter (rate);
    route->input = heard;
    route->rate = rate;
    route->inputStart = inputStart;
    route->outputStart = newPosition;
    route->seek = seekCount.load() + 1;
    // A queued input already being read goes back to its start and into the queue.
    if (auto* joining = joiningInput.load(); joining != nullptr && joining != heard)
    {
        joining->setNextReadPosition (0);
        route->requeue = joining;
    }
    heard->setNextReadPosition (inputStart);
    const auto seek = route->seek;
    pendingPosition = newPosition;
    dropReplaced (pending.exchange (route.release()));
    seekCount.store (seek, std::memory_order_release);
}

juce::int64 ResampledPositionableSource::getNextReadPosition() const
{
    if (isSeekPending())
        return pendingPosition.load();
    return played.load (std::memory_order_acquire);
}

juce::int64 ResampledPositionableSource::getTotalLength() const
{
    auto* heard = heardInput.load (std::memory_order_acquire);
    return toOutputFrames (heard->getTotalLength(), heardRate.load (std::memory_order_acquire));
}

double ResampledPositionableSource::getPositionSeconds() const noexcept
{
    const double out = outputRate.load();
    if (out <= 0.0)
        return (double) heardInput.load()->getNextReadPosition() / heardRate.load();
    return (double) getNextReadPosition() / out;
}

bool ResampledPositionableSource::queueNext (juce::PositionableAudioSource& next, double nextRate)
{
    if (isSeekPending() || queued.load() != nullptr || joiningInput.load() != nullptr)
        return false;
    const double rate = heardRate.load();
    if (nextRate <= 0.0)
        nextRate = rate;
    freeRetired(); // the route the last join gave up: its slot is free for this one's
    auto route = std::make_unique<Route>();
    route->input = &next;
    route->rate = nextRate;
    if (outputRate.load() > 0.0)
    {
        next.prepareToPlay (blockSize, nextRate);
        // Built here, not at the join: the audio thread only switches to it.
        if (nextRate != rate)
            route->converter = makeConverter (nextRate);
    }
    queuedRate.store (nextRate, std::memory_order_relaxed);
    queued.store (route.release(), std::memory_order_release);
    return true;
}

bool ResampledPositionableSource::cancelNext()
{
    if (auto* route = queued.exchange (nullptr, std::memory_order_acq_rel))
    {
        delete route;
        return true;
    }
    return false;
}

juce::int64 ResampledPositionableSource::routeEnd() const noexcept
{
    return active->outputStart + toOutputFrames (active->input->getTotalLength() - active->inputStart, active->rate);
}

void ResampledPositionableSource::beginJoin (Route* next) noexcept
{
    // The next input's first frame, in the heard input's output frames.
    joinAt.store (routeEnd(), std::memory_order_relaxed);
    nextRoute = next;
    joiningInput.store (next->input, std::memory_order_release);
    if (next->rate == active->rate)
    {
        readInput = next->input; // on through the same converter
        return;
    }
    draining = true; // the active converter runs out first
    dropLead();
    if (active->converter == nullptr || lead.getNumSamples() < leadCapacity)
        return;
    // What it runs out over: the next input's start, read in pieces while they are ready.
    const auto length = next->input->getTotalLength();
    constexpr int piece = 512;
    while (leadFrames < leadCapacity && leadFrames < length)
    {
        const int want = (int) juce::jmin ((juce::int64) piece, length - leadFrames);
        const int got = readFrom (*next->input, lead, leadFrames, want);
        leadFrames += got;
        if (got < want)
            break;
    }
    leadPlayed = leadFrames; // played once the next route takes over
}

void ResampledPositionableSource::keepTail (const juce::AudioBuffer<float>& from, int startSample, int frames) noexcept
{
    const int size = tail.getNumSamples();
    if (size == 0 || frames <= 0)
        return;
    const int chans = juce::jmin (tail.getNumChannels(), from.getNumChannels());
    const int n = juce::jmin (frames, size);
    for (int c = 0; c < chans; ++c)
    {
        float* t = tail.getWritePointer (c);
        if (n < size)
            std::memmove (t, t + n, sizeof (float) * (size_t) (size - n));
        std::memcpy (t + size - n, from.getReadPointer (c, startSample + frames - n), sizeof (float) * (size_t) n);
    }
}

void ResampledPositionableSource::retireJoined (Route* route) noexcept
{
    for (auto& slot : retiredJoins)
    {
        Route* empty = nullptr;
        if (slot.compare_exchange_strong (empty, route))
            return;
    }
    // Every slot taken (queueNext empties them): kept rather than freed on this thread.
}

int ResampledPositionableSource::pullInput (juce::AudioBuffer<float>& dest, int startSample, int want)
{
    int got = 0;
    if (! draining && leadPlayed < leadFrames)
    {
        // The start of the input, read ahead at the join.
        got = juce::jmin (want, leadFrames - leadPlayed);
        for (int c = 0; c < juce::jmin (channels, dest.getNumChannels()); ++c)
            dest.copyFrom (c, startSample, lead, c, leadPlayed, got);
        leadPlayed += got;
    }
    if (got < want)
        got += pullFromInputs (dest, startSample + got, want - got);
    keepTail (dest, startSample, got);
    return got;
}

int ResampledPositionableSource::pullFromInputs (juce::AudioBuffer<float>& dest, int startSample, int want)
{
    if (draining)
        return 0; // the current input is over; the next one is read by its own route
    auto* in = readInput;
    int got = 0;
    const auto left = in->getTotalLength() - in->getNextReadPosition();
    // One of another rate only where the block stops at the join (see getNextAudioBlock).
    if (left < want && nextRoute == nullptr && queued.load (std::memory_order_acquire) != nullptr
        && (joinCapped || queuedRate.load (std::memory_order_relaxed) == active->rate))
    {
        if (left > 0)
        {
            got = readFrom (*in, dest, startSample, (int) left);
            if (got < left)
                return got; // the rest of this input is not decoded yet
        }
        if (auto* next = queued.exchange (nullptr, std::memory_order_acq_rel))
        {
            beginJoin (next);
            if (draining)
                return got;
            in = readInput;
        }
    }
    if (want > got)
        got += readFrom (*in, dest, startSample + got, want - got);
    return got;
}

void ResampledPositionableSource::advanceOutput (juce::int64 frames)
{
    auto position = played.load (std::memory_order_relaxed) + frames;
    const auto at = joinAt.load (std::memory_order_relaxed);
    auto* joining = joiningInput.load (std::memory_order_relaxed);
    if (at >= 0 && joining != nullptr && position >= at)
    {
        // The next input's first frame has left: it is the one heard now.
        position -= at;
        auto* next = std::exchange (nextRoute, nullptr);
        if (draining)
        {
            // Its own converter from here on; what the input buffer holds is the run-out's silence.
            draining = false;
            retireJoined (active.release());
            active.reset (next);
            readInput = next->input;
            inOffset = inAvailable = 0;
            leadPlayed = 0;
            if (auto* conv = next->converter.get(); conv != nullptr && conv->historyFrames() > 0
                && conv->historyFrames() <= tail.getNumSamples())
            {
                const float* past[32] = {};
                for (int c = 0; c < channels && c < 32; ++c)
                    past[c] = tail.getReadPointer (c, tail.getNumSamples() - conv->historyFrames());
                conv->feedHistory (past);
            }
        }
        else if (next != nullptr)
        {
            active->rate = next->rate;
            retireJoined (next);
        }
        active->input = joining;
        active->inputStart = 0;
        active->outputStart = 0;
        joinAt.store (-1, std::memory_order_relaxed);
        joiningInput.store (nullptr, std::memory_order_relaxed);
        played.store (position, std::memory_order_release);
        heardRate.store (active->rate, std::memory_order_release);
        heardInput.store (joining, std::memory_order_release);
        return;
    }
    played.store (position, std::memory_order_release);
}

void ResampledPositionableSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    lastBlockFrames.store (0, std::memory_order_release);
    blocksServed.fetch_add (1, std::memory_order_acq_rel);
    if (seekCount.load (std::memory_order_acquire) != appliedSeek.load (std::memory_order_relaxed))
    {
        // A seek: its route (built by the seek) takes over once the input is at the place. The
        // route is marked as looked at before it is read, and the mark holds only once the slot
        // still has it: a newer seek then keeps the one it replaces alive instead of freeing it.
        auto* fresh = pending.load();
        while (fresh != nullptr)
        {
            inspected.store (fresh);
            auto* again = pending.load();
            if (again == fresh)
                break;
            fresh = again;
        }
        // The input may already be past the place: a block of the old route that began before
        // the seek was published can read from the input just moved there. The frames it took
        // have been played, so the new route starts where the input is now.
        const auto inputAt = fresh != nullptr ? fresh->input->getNextReadPosition() : (juce::int64) 0;
        const bool ready = fresh != nullptr && retired.load() == nullptr && inputAt >= fresh->inputStart;
        // Taken only while it is still the one checked: a newer seek is checked on the next block.
        auto* expected = fresh;
        const bool taken = ready && pending.compare_exchange_strong (expected, nullptr);
        inspected.store (nullptr);
        if (fresh != nullptr && ! taken)
        {
            info.clearActiveBufferRegion(); // the old route is not freed yet, or the seek is half done
            return;
        }
        if (taken)
        {
            retired.store (active.release());
            active.reset (fresh);
            readInput = fresh->input;
            joinAt.store (-1, std::memory_order_relaxed);
            joiningInput.store (nullptr, std::memory_order_relaxed);
            draining = false;
            // The next input taken and not heard goes back into the queue when the seek put it
            // back at its start; otherwise it is given up (the track change then loads it).
            if (auto* next = std::exchange (nextRoute, nullptr))
            {
                if (fresh->requeue == next->input)
                    queued.store (next, std::memory_order_release);
                else
                    retireJoined (next);
            }
            played.store (fresh->outputStart + toOutputFrames (inputAt - fresh->inputStart, fresh->rate), std::memory_order_release);
            heardInput.store (fresh->input, std::memory_order_release);
            inOffset = inAvailable = 0;
            dropLead();
            appliedSeek.store (fresh->seek, std::memory_order_release);
        }
    }

    if (active == nullptr)
    {
        info.clearActiveBufferRegion();
        return;
    }

    // Parts of the block: up to a join to an input of another rate, then on after it.
    int made = 0;
    for (int part = 0; part < 4 && made < info.numSamples; ++part)
    {
        int room = info.numSamples - made;
        const bool switchAhead = draining
                                 || (nextRoute == nullptr && queued.load (std::memory_order_acquire) != nullptr
                                     && queuedRate.load (std::memory_order_relaxed) != active->rate);
        if (switchAhead)
        {
            const auto toJoin = (draining ? joinAt.load (std::memory_order_relaxed) : routeEnd()) - played.load (std::memory_order_relaxed);
            if (toJoin <= 0 && ! draining)
            {
                // Played to the end already (the queue came late): the next route takes over now.
                if (auto* next = queued.exchange (nullptr, std::memory_order_acq_rel))
                    beginJoin (next);
            }
            room = (int) juce::jlimit ((juce::int64) 0, (juce::int64) room, toJoin);
        }
        joinCapped = switchAhead;
        auto* before = active.get();
        int got = 0;
        if (room > 0)
        {
            const juce::AudioSourceChannelInfo region (info.buffer, info.startSample + made, room);
            if (active->converter == nullptr)
            {
                // Equal rates: the input as it is.
                got = pullInput (*info.buffer, region.startSample, room);
                if (got < room)
                    for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                        info.buffer->clear (c, region.startSample + got, room - got);
            }
            else
            {
                got = convertBlock (*active->converter, inBuffer, spareOut, inOffset, inAvailable, region, [this] (int want)
                {
                    const int got = pullInput (inBuffer, 0, want);
                    if (! draining || got >= want)
                        return got;
                    // Run out: the next input's start (then silence) after the input's last frame
                    // brings out what the converter holds.
                    const int fromLead = juce::jmin (want - got, leadFrames - leadFed);
                    for (int c = 0; c < channels; ++c)
                        inBuffer.copyFrom (c, got, lead, c, leadFed, fromLead);
                    leadFed += fromLead;
                    inBuffer.clear (got + fromLead, want - got - fromLead);
                    return want;
                });
            }
        }
        advanceOutput (got);
        made += got;
        if (active.get() == before && got < room)
            break; // nothing more is ready
        if (active.get() == before && room == 0 && ! draining)
            break;
    }
    if (made < info.numSamples)
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            info.buffer->clear (c, info.startSample + made, info.numSamples - made);
    lastBlockFrames.store (made, std::memory_order_release);
}

//==================================================================================================
ResampledStreamSource::ResampledStreamSource (juce::AudioSource& in, double inRate, double outRate, int numChannels)
    : input (in), inputRate (inRate), outputRate (outRate), channels (juce::jlimit (1, 32, numChannels))
{
}

void ResampledStreamSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    if (sampleRate > 0.0)
        outputRate = sampleRate;
    converter = std::make_unique<SoxrResampler> (inputRate, outputRate, channels);
    if (! converter->isValid())
        juce::Logger::writeToLog ("[Audio] resampler: " + converter->getError());
    const int block = juce::jmax (1, samplesPerBlockExpected);
    inBuffer.setSize (channels, juce::jmax ((int) std::ceil (block * inputRate / outputRate) + 64, 1024), false, true, true);
    spareOut.setSize (channels, juce::jmax (block, 4096), false, true, true);
    inOffset = inAvailable = 0;
    input.prepareToPlay (samplesPerBlockExpected, inputRate);
}

void ResampledStreamSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (converter == nullptr || ! converter->isValid())
    {
        info.clearActiveBufferRegion();
        return;
    }
    convertBlock (*converter, inBuffer, spareOut, inOffset, inAvailable, info, [this] (int want)
    {
        juce::AudioSourceChannelInfo in (&inBuffer, 0, want);
        input.getNextAudioBlock (in);
        return want;
    });
}
