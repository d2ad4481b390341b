/*
 * Checks the loudness measurement and the worker that runs it in the background. Samples made up
 * by SyntheticReader, or WAV files written from the same sound functions, go through
 * AudioLoudnessAnalyzer, and the results are compared with known levels or with a plain whole-file
 * calculation. The gate and the filter coefficients are also tested alone, so a wrong level can be
 * traced to its stage. The worker tests pass in their own analysis function, which lets them hold
 * or count the work while the message loop runs on the test's thread.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Utils/Engine/AudioLoudnessAnalyzer.h"
#include "Utils/Engine/LoudnessWorker.h"

#include <fstream>

using Result = AudioLoudnessAnalyzer::Result;

namespace
{
// A reader that makes its samples up: `sound(channel, index)` for the first `soundFrames`, then
// silence. A length of 0 stands for a stream that cannot tell its length. Counts its reads.
class SyntheticReader : public juce::AudioFormatReader
{
public:
    using Sound = std::function<float (int channel, juce::int64 index)>;

    // The base class gets no stream, since nothing is read from one; the format fields that it
    // would normally fill from a file header are set by hand here.
    SyntheticReader (double rate, int channels, juce::int64 length, juce::int64 soundFrames, Sound s)
        : juce::AudioFormatReader (nullptr, "Synthetic"), sound (std::move (s)), soundEnd (soundFrames)
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // A sound that repeats `table` on every channel from frame 0: copied, not called per sample,
    // so that hours of it cost the measurement rather than the source.
    SyntheticReader (double rate, int channels, juce::int64 length, juce::int64 soundFrames, std::vector<float> table)
        : SyntheticReader (rate, channels, length, soundFrames, Sound {})
    {
        // The table must not be empty. The sound function passed on above is an empty one, and
        // readSamples would call it if `period` had no entries.
        period = std::move (table);
    }

    // The destination is typed as int, but with usesFloatingPointData set the caller expects
    // floats in that memory, hence the cast. It reports success even past the end, where it writes
    // silence.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        // Counts calls, not frames or channels. The tests use it to see how many chunks the
        // analyser asked for.
        ++reads;
        for (int c = 0; c < numDest; ++c)
        {
            // A caller may pass null for a channel it does not want.
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (dest[c]) + offset;
            // The place in the table follows from the absolute frame, so a read may start anywhere
            // and still join the one before. With 96 entries, a read from frame 100 starts at
            // entry 4.
            size_t p = period.empty() ? 0 : (size_t) (start % (juce::int64) period.size());
            for (int i = 0; i < num; ++i)
            {
                const auto index = start + i;
                // With a length of 0 the first test always passes, and `soundEnd` alone decides
                // where silence begins.
                const bool inside = (lengthInSamples <= 0 || index < lengthInSamples) && index < soundEnd;
                if (period.empty())
                    out[i] = inside ? sound (c, index) : 0.0f;
                else
                {
                    out[i] = inside ? period[p] : 0.0f;
                    if (++p == period.size())
                        p = 0;
                }
            }
        }
        return true;
    }

    Sound sound;
    // When this is filled it replaces `sound`.
    std::vector<float> period;
    juce::int64 soundEnd;
    std::atomic<int> reads { 0 };
};

// The same tone on every channel. The phase is worked out in double from the absolute frame, so it
// does not drift over a long file.
SyntheticReader::Sound sine (double freq, double rate, float amplitude)
{
    return [=] (int, juce::int64 i) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (double) i / rate); };
}

// Deterministic noise-like content that differs per channel.
SyntheticReader::Sound mixture (double rate)
{
    // Depends on nothing but channel and frame, so two readers built alike give the same samples.
    // Channel 0 carries a 220 Hz tone, channel 1 one of 330 Hz. The noise is loud for 20000 frames
    // of every 30000 and a hundredth of that for the rest, which gives the gate quiet stretches to
    // deal with.
    return [=] (int c, juce::int64 i)
    {
        const double t = (double) i / rate;
        // A hash of frame and channel cut to 32 bits. Below, its remainder 0 to 2000 is mapped to
        // -1.0 to 1.0, then scaled by 0.2.
        const auto h = (juce::uint32) ((i * 2654435761u) ^ (juce::uint32) (c * 40503));
        return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * t)
                        + 0.2 * ((double) (h % 2001) / 1000.0 - 1.0) * (i % 30000 < 20000 ? 1.0 : 0.01));
    };
}

// The measurement with the whole file held in memory twice (raw and filtered), as it would be
// written without regard to memory: the reference the bounded measurement must equal.
Result wholeFileReference (juce::AudioFormatReader& reader)
{
    // Frames are counted in int here, so this suits short readers only, unlike the three-hour one
    // further down.
    const int channels = (int) reader.numChannels;
    const auto length = (int) reader.lengthInSamples;
    const double fs = reader.sampleRate;
    juce::AudioBuffer<float> raw (channels, length);
    raw.clear();
    bool written = false;
    for (int start = 0; start < length; start += 65536)
    {
        const int n = std::min (65536, length - start);
        // Sets the limit of this reference at 64 channels.
        float* ptrs[64];
        for (int c = 0; c < channels; ++c)
            ptrs[c] = raw.getWritePointer (c, start);
        // `|=` does not short-circuit, so the read takes place on every pass, also after one has
        // succeeded.
        written |= reader.read (ptrs, channels, start, n);
    }
    // Nothing read, or nothing but zeros, gives the default result, which is not valid.
    if (! written || ! (raw.getMagnitude (0, length) > 0.0f))
        return {};

    juce::AudioBuffer<float> filtered (channels, length);
    for (int c = 0; c < channels; ++c)
    {
        // The filter carries its past samples along, so each channel needs a fresh one; sharing it
        // would leak the end of one channel into the start of the next.
        auto k = AudioLoudnessAnalyzer::KWeighting::design (fs);
        for (int i = 0; i < length; ++i)
            filtered.setSample (c, i, k.process (raw.getSample (c, i)));
    }

    // Blocks of 400 ms that start every 100 ms, so neighbours overlap by three quarters. At 44100
    // Hz that is 17640 and 4410 frames.
    const auto block = (int) std::llround (0.4 * fs), hop = (int) std::llround (0.1 * fs);
    // The index of the last block. Integer division rounds towards zero, so a file a little
    // shorter than a block still gets one: 15435 frames give -2205 / 4410 = 0. At 13230 frames it
    // is -4410 / 4410 = -1, and there is no block at all. 44100 frames give 6, that is, seven
    // blocks.
    const int nb = (length - block) / hop;
    std::vector<double> energies;
    for (int b = 0; nb >= 0 && b <= nb; ++b)
    {
        const int from = b * hop, to = std::min (from + block, length);
        double energy = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            double s = 0.0;
            for (int i = from; i < to; ++i)
                s += (double) filtered.getSample (c, i) * (double) filtered.getSample (c, i);
            // Divided by the full block length even if the block was cut short by the end of the
            // file, so a short block measures quieter. Channels are added with equal weight.
            energy += s / block;
        }
        energies.push_back (energy);
    }

    // The peak is taken from the unfiltered samples, first at the samples themselves and then
    // between them.
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = raw.getReadPointer (c);
        for (int i = 0; i < length; ++i)
            peak = std::max (peak, std::abs ((double) x[i]));
        // Each step needs one sample before and two after the interval, so k stops at length - 3.
        // With 4 frames just k = 1 is left, and with fewer there is no interpolation.
        for (int k = 1; k <= length - 3; ++k)
            for (double t : { 0.25, 0.5, 0.75 })
                peak = std::max (peak, std::abs (AudioLoudnessAnalyzer::interpolate (x[k - 1], x[k], x[k + 1], x[k + 2], t)));
    }
    // Sound without a single block is still valid: the empty list of energies integrates to -70.
    return { true, integrateLoudness (energies), AudioLoudnessAnalyzer::peakToDb (peak) };
}

// Gives back a finished file: the writer goes out of scope on return, which completes the header
// before the caller can open it.
juce::File writeWav (const juce::File& f, double rate, int channels, int frames, const SyntheticReader::Sound& s, int bits = 24)
{
    // A FileOutputStream opens an existing file at its end, so an old file has to go first or the
    // new data would be appended to it.
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) channels, bits, {}, 0));
    juce::AudioBuffer<float> buf (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buf.setSample (c, i, s (c, i));
    w->writeFromAudioSampleBuffer (buf, 0, frames);
    return f;
}

// The largest resident memory this process has had, in kB, from Linux's /proc. Gives -1 where the
// file or the entry is missing.
juce::int64 peakRssKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atoll (line.c_str() + 6);
    return -1;
}
} // namespace

TEST (LoudnessGate, IntegratesBlockEnergies)
{
    // The block energy at which -0.691 + 10 * log10 (energy) is -70, the absolute gate.
    const double gate = 1.1724653045822981e-7;
    // The relative gate lies at a tenth of the mean energy of the blocks that pass the absolute
    // one. For 1.0 and 0.05 the mean is 0.525 and the gate 0.0525, so 0.05 drops out and 1.0 alone
    // remains. For 1.0 and 0.06 the gate is 0.053, both stay, and the result comes from their mean
    // of 0.53.
    const std::pair<std::vector<double>, double> cases[] = {
        { {}, -70.0 },
        { { 0.0, 0.0, 0.0 }, -70.0 },
        { { 1.0 }, -0.691 },
        { { 1.0, 0.05 }, -0.691 },                                 // below the relative gate
        { { 1.0, 0.06 }, 10.0 * std::log10 (0.53) - 0.691 },       // passes it
        { { gate * 0.999, gate * 0.5 }, -70.0 },                   // nothing passes the absolute gate
        { { 0.01, 0.01, 1e-9 }, 10.0 * std::log10 (0.01) - 0.691 }, // silence inside music ignored
    };
    for (auto& [energies, lufs] : cases)
        EXPECT_NEAR (integrateLoudness (energies), lufs, 1e-12) << energies.size();
    EXPECT_NEAR (integrateLoudness ({ gate }), -70.0, 1e-9); // the gate value itself counts
}

TEST (LoudnessWeighting, CoefficientsMatchTheCheckValues)
{
    // Both arrays hold b0, b1, b2, a1, a2 in this order; the arrays copied out of the filter below
    // must keep to it.
    struct Case { double fs; double s[5]; double h[5]; };
    const Case cases[] = {
        { 48000.0, { 1.52930494147452, -2.63612324398182, 1.15848486842483, -1.65377793245993, 0.70544449837746 },
                   { 0.99502992630005, -1.99005985260009, 0.99502992630005, -1.99004745483398, 0.99007225036621 } },
        { 44100.0, { 1.52454975074248, -2.59100675425939, 1.12681907389383, -1.62370638345209, 0.68406845382902 },
                   { 0.99459217735421, -1.98918435470842, 0.99459217735421, -1.98916967362980, 0.98919903578704 } },
    };
    for (auto& c : cases)
    {
        // The coefficients are worked out per sample rate, so each rate has its own row of check
        // values.
        const auto k = AudioLoudnessAnalyzer::KWeighting::design (c.fs);
        const double s[] = { k.shelf.b0, k.shelf.b1, k.shelf.b2, k.shelf.a1, k.shelf.a2 };
        const double h[] = { k.highPass.b0, k.highPass.b1, k.highPass.b2, k.highPass.a1, k.highPass.a2 };
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_NEAR (s[i], c.s[i], 1e-10) << c.fs << " shelf " << i;
            EXPECT_NEAR (h[i], c.h[i], 1e-8) << c.fs << " high-pass " << i;
        }
    }
}

TEST (LoudnessFile, ReferenceToneAndEdgeFiles)
{
    korvotest::TempDir dir;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // An amplitude of 0.5 is 20 * log10 (0.5) = -6.02 dB, the true peak expected here.
    const auto tone = writeWav (dir.file ("tone.wav"), 48000.0, 2, 20 * 48000, sine (997.0, 48000.0, 0.5f));
    const auto r = AudioLoudnessAnalyzer::analyzeFile (formats, tone);
    ASSERT_TRUE (r.valid);
    // Compared as text with two decimals, so a result may differ from the reference by no more
    // than rounding hides.
    EXPECT_EQ (juce::String (r.integratedLufs, 2), "-6.28");
    EXPECT_EQ (juce::String (r.truePeak, 2), "-6.02");

    // One channel of the same tone: both channels' energies are summed, so about 3 LU apart.
    const auto mono = writeWav (dir.file ("mono.wav"), 48000.0, 1, 20 * 48000, sine (997.0, 48000.0, 0.5f));
    EXPECT_NEAR (r.integratedLufs - AudioLoudnessAnalyzer::analyzeFile (formats, mono).integratedLufs, 3.01, 0.01);

    // A `lufs` of 0.0 is no expected level but a mark: such a row is compared with a longer file
    // of the same tone further down.
    struct Case { const char* name; int frames; bool valid; double lufs; };
    const Case cases[] = {
        { "silent", 44100, false, -1000.0 },
        { "0.3 s: no block", 13230, true, -70.0 },
        { "0.35 s: one short block", 15435, true, 0.0 },
    };
    for (auto& c : cases)
    {
        // The row's name decides which sound is written, so renaming the first row would turn it
        // into a tone.
        const bool silent = juce::String (c.name) == "silent";
        const auto f = writeWav (dir.file (juce::String (c.frames) + ".wav"), 44100.0, 1, c.frames,
                                 silent ? SyntheticReader::Sound ([] (int, juce::int64) { return 0.0f; }) : sine (1000.0, 44100.0, 0.5f));
        const auto m = AudioLoudnessAnalyzer::analyzeFile (formats, f);
        EXPECT_EQ (m.valid, c.valid) << c.name;
        if (! c.valid)
        {
            // An invalid result keeps these defaults exactly; callers can't mistake them for the
            // -70 of a valid file without a block.
            EXPECT_EQ (m.integratedLufs, -1000.0) << c.name;
            EXPECT_EQ (m.truePeak, 0.0) << c.name;
            continue;
        }
        // The peak does not depend on blocks, so it is right even for the file too short to have
        // one.
        EXPECT_NEAR (m.truePeak, -6.02, 0.01) << c.name;
        if (c.lufs == 0.0)
        {
            // The short block's energy is divided by the full block length.
            const auto second = writeWav (dir.file ("second.wav"), 44100.0, 1, 44100, sine (1000.0, 44100.0, 0.5f));
            const double full = AudioLoudnessAnalyzer::analyzeFile (formats, second).integratedLufs;
            // 15435 of 17640 frames are filled, a factor of 0.875, which puts the level about 0.58
            // dB under that of full blocks.
            EXPECT_NEAR (m.integratedLufs, full + 10.0 * std::log10 (15435.0 / 17640.0), 0.05) << c.name;
        }
        else
            EXPECT_EQ (m.integratedLufs, c.lufs) << c.name;
    }

    // No reader, or not audio at all.
    dir.file ("text.wav").replaceWithText ("hello");
    // A path that does not exist, a text file with an audio extension and a folder must each come
    // back as not valid.
    for (auto f : { dir.file ("missing.wav"), dir.file ("text.wav"), dir.get() })
        EXPECT_FALSE (AudioLoudnessAnalyzer::analyzeFile (formats, f).valid) << f.getFileName();
}

TEST (LoudnessFile, BoundedMeasurementEqualsTheWholeFileOne)
{
    // The frame counts sit at the edges: 1, 3 and 4 around the four samples interpolation needs,
    // 13230 and 13231 around the first short block, 17640 and 17641 around one full block at 44100
    // Hz. The larger ones run past one or more of the reference's 65536-frame reads, or end
    // exactly on one.
    struct Case { double rate; int channels; int frames; };
    const Case cases[] = {
        { 44100.0, 1, 1 }, { 44100.0, 2, 3 }, { 44100.0, 1, 4 }, { 44100.0, 2, 13230 }, { 44100.0, 2, 13231 },
        { 44100.0, 1, 17640 }, { 44100.0, 2, 17641 }, { 48000.0, 2, 65536 + 17 }, { 48000.0, 5, 200000 },
        { 96000.0, 2, 3 * 65536 + 38400 }, { 22050.0, 1, 131072 },
    };
    for (auto& c : cases)
    {
        // One reader for each measurement, both with the same samples, so neither run can affect
        // the other.
        SyntheticReader a (c.rate, c.channels, c.frames, c.frames, mixture (c.rate));
        SyntheticReader b (c.rate, c.channels, c.frames, c.frames, mixture (c.rate));
        const auto bounded = AudioLoudnessAnalyzer::analyzeReader (a);
        const auto whole = wholeFileReference (b);
        EXPECT_EQ (bounded.valid, whole.valid) << c.rate << " " << c.channels << " " << c.frames;
        // Exact equality of doubles is meant. Adding the same squares in another order could
        // change the last bits, so the analyser has to sum in the order the reference does.
        EXPECT_EQ (bounded.integratedLufs, whole.integratedLufs) << c.rate << " " << c.channels << " " << c.frames;
        EXPECT_EQ (bounded.truePeak, whole.truePeak) << c.rate << " " << c.channels << " " << c.frames;
    }
}

TEST (LoudnessFile, StreamOfUnknownLengthEndsAtTheEighthSilentChunk)
{
    const double rate = 48000.0;
    // 0.4 s at 48000 Hz: one gating block, and also the size in which a stream of unknown length
    // is read, as the read count below shows.
    const int block = 19200;
    // 10 blocks of tone, then silence forever (the reader cannot tell its length).
    SyntheticReader stream (rate, 2, 0, 10 * block, sine (997.0, rate, 0.5f));
    const auto r = AudioLoudnessAnalyzer::analyzeReader (stream);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (stream.reads.load(), 10 + 8); // sound, 7 tolerated silent chunks, the 8th ends it
    // The tone's level; the seven silent blocks fall under the relative gate.
    EXPECT_NEAR (r.integratedLufs, -6.28, 0.2);
    // The peak is that of the K-weighted signal (the tone gains about 0.7 dB at 1 kHz).
    EXPECT_GT (r.truePeak, -6.02);
    // Both bounds lie above the plain sample peak of -6.02, which a measurement of the unfiltered
    // signal would give.
    EXPECT_LT (r.truePeak, -4.5);

    // Silent from the start: seven silent chunks are measured, all below the gates.
    SyntheticReader quiet (rate, 1, 0, 0, sine (997.0, rate, 0.5f));
    // Unlike a silent file of known length, which is not valid, a silent stream gives a valid
    // result with the lowest figures: -70 for the level and -144 for the peak.
    const auto q = AudioLoudnessAnalyzer::analyzeReader (quiet);
    EXPECT_EQ (quiet.reads.load(), 8);
    EXPECT_TRUE (q.valid);
    EXPECT_EQ (q.integratedLufs, -70.0);
    EXPECT_EQ (q.truePeak, -144.0);
}

TEST (LoudnessFile, ThreeHoursAt96kInBoundedMemoryAndStoppable)
{
    const double rate = 96000.0;
    // 1,036,800,000 frames.
    const juce::int64 frames = (juce::int64) (3 * 3600 * rate);
    // A steady tone from a table: cheap to generate, so the measurement itself dominates.
    std::vector<float> period (96);
    // 96 entries at 96 kHz make exactly one cycle of 1 kHz, so the table repeats without a jump
    // that would add to the peak.
    for (int i = 0; i < 96; ++i)
        period[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 96.0);

    // Held whole, twice, as floats this one-channel file would take 2 x 4.1 GB.
    std::ofstream ("/proc/self/clear_refs") << "5"; // resets the peak figure (VmHWM)
    // Read after the reset and before the reader exists, so the growth checked below covers the
    // whole measurement.
    const auto before = peakRssKb();
    SyntheticReader reader (rate, 1, frames, frames, period);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto r = AudioLoudnessAnalyzer::analyzeReader (reader);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    const auto after = peakRssKb();
    std::printf ("[ figures ] 3 h, 96 kHz, mono: %.2f LUFS, %.2f dBTP in %.1f s; peak RSS %lld kB before, %lld kB after\n",
                 r.integratedLufs, r.truePeak, seconds, (long long) before, (long long) after);
    ASSERT_TRUE (r.valid);
    // One channel of such a tone lies about 3 LU under the -6.28 of the stereo file above.
    EXPECT_NEAR (r.integratedLufs, -9.3, 0.5); // 1 kHz tone at half scale
    EXPECT_NEAR (r.truePeak, -6.02, 0.01);
    // The figures are in kB, so the limit is 256 MB, a small part of what holding the file would
    // take.
    EXPECT_LT (after - before, 256 * 1024) << "kB grown while measuring";

    // A stop request ends the measurement at the next read with nothing valid. The request is
    // raised from the reader's own count, so a busy machine cannot let the analyser run on.
    SyntheticReader again (rate, 1, frames, frames, period);
    // The condition turns true with the 50th read. One more read is allowed for below, as the
    // request may be looked at before or after a read.
    const auto stopped = AudioLoudnessAnalyzer::analyzeReader (again, [&] { return again.reads.load() >= 50; });
    EXPECT_FALSE (stopped.valid);
    EXPECT_GE (again.reads.load(), 50);
    EXPECT_LE (again.reads.load(), 51);
}

//==================================================================================================
// The worker: newest request only, results on the message thread, prompt teardown.
namespace
{
// Holds the worker inside an analysis until the test lets it go, so that requests can be queued at
// a known moment. Once open it stays open: later analyses are noted in `started` and pass straight
// through.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    juce::StringArray started;
    bool open = false;

    void waitOpen (const juce::String& path)
    {
        std::unique_lock<std::mutex> l (m);
        started.add (path);
        // Wakes waitStarted, which waits on the same condition variable for the list to grow.
        cv.notify_all();
        // The wait gives up the mutex, so the test can still look at `started` and call release.
        // Checking `open` also covers a release that came before the wait.
        cv.wait (l, [&] { return open; });
    }
    bool waitStarted (int count)
    {
        std::unique_lock<std::mutex> l (m);
        // False after 20 s, so a worker that never starts fails the test instead of hanging it.
        return cv.wait_for (l, std::chrono::seconds (20), [&] { return started.size() >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l (m);
        open = true;
        cv.notify_all();
    }
};
} // namespace

TEST (LoudnessWorkerThread, OnlyTheNewestRequestIsDelivered)
{
    // Gate and list are declared outside the worker's scope, because its callbacks use them until
    // its destructor is done.
    Gate gate;
    juce::StringArray delivered;
    {
        LoudnessWorker worker (
            [&] (const juce::String& path, const AudioLoudnessAnalyzer::StopRequest&)
            {
                // Blocks the worker's thread and not the test's, which has to stay free to send
                // the other requests.
                gate.waitOpen (path);
                return std::optional<Result> (Result { true, -10.0, -1.0 });
            },
            [&] (const juce::String& path, const Result& r)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                EXPECT_TRUE (r.valid);
                delivered.add (path);
            });

        worker.requestAnalysis ("/a.wav");
        // Without this wait /b.wav or /c.wav could replace /a.wav before it starts, and `started`
        // would lack its first entry.
        ASSERT_TRUE (gate.waitStarted (1));
        worker.requestAnalysis ("/b.wav");
        // Replaces /b.wav, which is still waiting behind the held /a.wav and so never starts.
        worker.requestAnalysis ("/c.wav");
        gate.release();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return delivered.size() >= 1; }, 20000));
        // Runs the loop a little longer, so that a second, unwanted delivery would still arrive
        // and be seen.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    EXPECT_EQ (delivered, juce::StringArray ({ "/c.wav" }));
    // /a.wav was started but is missing from `delivered`: its result was out of date by the time
    // it was ready. The list is read without the lock, as the worker is gone by now.
    EXPECT_EQ (gate.started, juce::StringArray ({ "/a.wav", "/c.wav" }));
}

TEST (LoudnessWorkerThread, TeardownDuringALongMeasurementIsPromptAndSilent)
{
    const double rate = 96000.0;
    const juce::int64 frames = (juce::int64) (3 * 3600 * rate);
    // Written on the worker's thread and read on this one, hence atomic. `delivered` is a plain
    // int because results arrive on the message thread.
    std::atomic<int> stopChecks { 0 }, reads { 0 };
    int delivered = 0;
    double t0 = 0.0;
    {
        LoudnessWorker worker (
            [&] (const juce::String&, const AudioLoudnessAnalyzer::StopRequest& stop)
            {
                SyntheticReader reader (rate, 2, frames, frames, sine (997.0, rate, 0.5f));
                auto r = AudioLoudnessAnalyzer::analyzeReader (reader, [&] { ++stopChecks; return stop(); });
                // The reader dies with this callback, so its count is saved first. It stays 0
                // unless the analysis has returned, which the check at the end relies on.
                reads = reader.reads.load();
                return std::optional<Result> (r);
            },
            [&] (const juce::String&, const Result&) { ++delivered; });
        worker.requestAnalysis ("/long.wav");
        // More than two stop checks show that the measurement is under way, so the teardown timed
        // next really interrupts it.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return stopChecks.load() > 2; }, 20000));
        t0 = juce::Time::getMillisecondCounterHiRes();
    } // the worker's destructor stops it here
    const double teardownMs = juce::Time::getMillisecondCounterHiRes() - t0;
    // Lets through whatever the worker may have posted before it ended; a result delivered after
    // its destruction would be counted here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    std::printf ("[ figures ] loudness worker teardown mid-measurement: %.1f ms after %d reads\n", teardownMs, reads.load());
    EXPECT_EQ (delivered, 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_LT (reads.load(), 10000); // the whole file is ~15,800 reads
    EXPECT_LT (teardownMs, 2500.0);  // a worker that ignored the stop request would be killed at 3000 ms
}
