/*
 * Checks how the Demucs tool cuts a track into overlapping WAV chunks, saves the result beside the
 * source and removes the centre of a stereo mix. A synthetic reader stands in for long or odd
 * sources: its samples depend only on the frame number, so a chunk's first sample tells where it
 * was cut. The split tests call static functions directly, while the save and cleanup tests go
 * through the view's native functions, where a begin call hands out the token that append and
 * finish need. The separation test runs the page's script under node and measures the output
 * against the signals it mixed.
 */
#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Web/DemucsWindow.h"
#include "Web/WebTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using korvotest::TempDir;

// Frames carry their own index (mod 4096 in channel 0, a second pattern in channel 1).
struct SyntheticReader : juce::AudioFormatReader
{
    // There is no stream behind it, so a length of hours costs neither disk nor memory. With the
    // floating point flag set, JUCE hands float buffers over as int pointers, which readSamples
    // has to honour.
    SyntheticReader (double rate, int channels, juce::int64 length) : juce::AudioFormatReader (nullptr, "synthetic")
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 16;
        usesFloatingPointData = true;
    }
    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int num) override
    {
        // A caller may pass null for a channel it does not want.
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < num; ++i)
                {
                    // Counted from the start of the source and not of the request, so the values
                    // are the same whatever block sizes are used to read.
                    const auto frame = start + i;
                    // Channels from the third on hold 0.9, far from the second's -0.25, so taking
                    // the wrong channel shows up.
                    const float v = c == 0 ? (float) (frame % 4096) / 4096.0f : c == 1 ? -0.25f : 0.9f;
                    reinterpret_cast<float*> (dest[c])[startOffset + i] = v;
                }
        return true;
    }
};

// The reader owns the stream, and the true makes JUCE delete the stream when the content is not
// WAV. The result is null then.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true));
}

TEST (DemucsSplit, TheHundredSecondExampleToTheFrame)
{
    TempDir dir;
    const auto source = dir.file ("Song.wav");
    {
        // 4410000 frames at 44100 Hz are exactly 100 seconds. The writer goes out of scope with
        // this block, which completes the file before it is split.
        SyntheticReader gen (44100.0, 2, 4410000);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (source.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        ASSERT_TRUE (w->writeFromAudioReader (gen, 0, gen.lengthInSamples));
    }
    const auto root = dir.file ("tmp");
    const auto reply = DemucsWindow::splitAudio (source.getFullPathName(), 30.0, root);
    ASSERT_TRUE (reply["chunks"].isArray()) << korvotest::json (reply);
    EXPECT_EQ ((int) reply["channels"], 2);
    EXPECT_DOUBLE_EQ ((double) reply["sampleRate"], 44100.0);
    EXPECT_DOUBLE_EQ ((double) reply["totalSamples"], 4410000.0);
    EXPECT_DOUBLE_EQ ((double) reply["durationSec"], 100.0);
    EXPECT_TRUE (juce::File (reply["dir"].toString()).getFileName().startsWith ("split-"));
    const auto& chunks = *reply["chunks"].getArray();
    ASSERT_EQ (chunks.size(), 4);
    // A chunk is 30 x 44100 = 1323000 frames, but the next one starts after 1322559, so neighbours
    // share 441 frames, or 10 ms. The last starts at 3 x 1322559 = 3967677 and gets the remaining
    // 442323.
    const juce::int64 starts[] = { 0, 1322559, 2645118, 3967677 };
    const juce::int64 lengths[] = { 1323000, 1323000, 1323000, 442323 };
    for (int i = 0; i < 4; ++i)
    {
        const juce::File chunk (chunks[i].toString());
        EXPECT_EQ (chunk.getFileName(), juce::String::formatted ("chunk-%05d.wav", i));
        auto r = openWav (chunk);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->lengthInSamples, lengths[i]) << i;
        EXPECT_EQ (r->bitsPerSample, 16u);
        juce::AudioBuffer<float> first (2, 1);
        r->read (&first, 0, 1, 0, true, true);
        // One frame is 1/4096, or 8 steps of a 16-bit sample. A tolerance of 3 steps absorbs
        // rounding and still fails on a cut that is one frame off. The second chunk, for example,
        // must begin with 3647/4096.
        EXPECT_NEAR (first.getSample (0, 0), (float) (starts[i] % 4096) / 4096.0f, 3.0f / 32768.0f) << i; // 8 steps a frame
    }
    // The page's cleanup of its chunk folder: only entries directly inside the temporary root.
    EXPECT_TRUE (DemucsWindow::isChunkFolderOf (reply["dir"].toString(), root));
    // The root itself is refused, and so are the spellings below that lead back to it or to its
    // parent. Accepting one would let the cleanup delete far more than one split's chunks.
    EXPECT_FALSE (DemucsWindow::isChunkFolderOf (root.getFullPathName(), root));
    EXPECT_FALSE (DemucsWindow::isChunkFolderOf (root.getFullPathName() + "/..", root));
    EXPECT_FALSE (DemucsWindow::isChunkFolderOf (root.getFullPathName() + "/.", root));
    EXPECT_FALSE (DemucsWindow::isChunkFolderOf (dir.file ("elsewhere/split-1").getFullPathName(), root));
    EXPECT_FALSE (DemucsWindow::isChunkFolderOf ("split-1", root));
}

TEST (DemucsSplit, ChunkSecondsLimitsChannelsAndRates)
{
    struct Seconds
    {
        juce::var given;
        double used;
    };
    // Values from 5 to 120 are used as given, both ends and fractions included. Anything else
    // becomes 30 and is not clamped to the nearer end: 4.9 gives 30, not 5.
    const Seconds seconds[] = { { 4.9, 30 }, { 121, 30 }, { "ten", 30 }, { juce::var(), 30 }, { 5, 5 }, { 120, 120 }, { 12.5, 12.5 } };
    for (const auto& s : seconds)
        EXPECT_DOUBLE_EQ (DemucsWindow::chunkSecondsFrom (s.given), s.used) << s.given.toString();

    // Five seconds are 220500 frames, less the 441 shared ones gives a step of 220059. 4000 steps
    // make exactly 880236000 frames, and one frame more needs another chunk.
    const auto atLimit = DemucsWindow::planChunks (880236000, 44100.0, 5.0);
    EXPECT_EQ (atLimit.step, 220059);
    EXPECT_EQ (atLimit.chunks, 4000);
    EXPECT_EQ (DemucsWindow::planChunks (880236001, 44100.0, 5.0).chunks, 4001);

    TempDir dir;
    // One frame over the limit of 4000 chunks. The refusal has to come before the chunk folder is
    // made, as the empty directory shows.
    SyntheticReader tooLong (44100.0, 2, 880236001);
    EXPECT_EQ (DemucsWindow::splitReader (tooLong, 5.0, dir.get())["error"].toString(), "AudioTooLong");
    EXPECT_EQ (dir.get().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0); // nothing written
    // A length of zero is reported as unknown and not split into no chunks.
    SyntheticReader empty (44100.0, 2, 0);
    EXPECT_EQ (DemucsWindow::splitReader (empty, 5.0, dir.get())["error"].toString(), "AudioLengthUnknown");

    // Mono stays mono and more than two channels are cut to the first two. A rate of 1000 Hz is
    // replaced by 44100 in both the reply and the chunk's header, and those two must agree.
    struct Shape
    {
        double rate;
        int channels;
        double reportedRate;
        int reportedChannels;
    };
    for (const auto& s : { Shape { 48000.0, 1, 48000.0, 1 }, Shape { 48000.0, 6, 48000.0, 2 }, Shape { 1000.0, 2, 44100.0, 2 } })
    {
        // 50000 frames are less than five seconds at the rates used for the chunks, so the first
        // chunk holds everything.
        SyntheticReader reader (s.rate, s.channels, 50000);
        const auto reply = DemucsWindow::splitReader (reader, 5.0, dir.get());
        EXPECT_EQ ((int) reply["channels"], s.reportedChannels);
        EXPECT_DOUBLE_EQ ((double) reply["sampleRate"], s.reportedRate);
        auto r = openWav (juce::File (reply["chunks"][0].toString()));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ ((int) r->numChannels, s.reportedChannels);
        EXPECT_DOUBLE_EQ (r->sampleRate, s.reportedRate);
        if (s.reportedChannels == 2)
        {
            juce::AudioBuffer<float> b (2, 1);
            r->read (&b, 0, 1, 0, true, true);
            EXPECT_NEAR (b.getSample (1, 0), -0.25f, 1e-3f); // the second channel, not a later one
        }
    }
    EXPECT_EQ (DemucsWindow::splitAudio (dir.file ("none.flac").getFullPathName(), 30, dir.get())["error"].toString(),
               "SourceFileMissing: " + dir.file ("none.flac").getFullPathName());
    ASSERT_TRUE (dir.file ("x.bin").replaceWithText ("nothing audible"));
    // The file exists but no format can read it. The error carries the extension only, unlike the
    // missing file above, which is named in full.
    EXPECT_EQ (DemucsWindow::splitAudio (dir.file ("x.bin").getFullPathName(), 30, dir.get())["error"].toString(), "AudioFormatUnsupported: .bin");
}

// A chunk that does not fit on the disk fails the split with the chunk's path, and no chunk
// folder stays: a chunk cut short would be handed to the separation as if whole.
TEST (DemucsSplit, AFullDiskFailsTheSplit)
{
    // Both sources are shorter than the 220500 frames of a chunk. The first needs 200000 bytes of
    // samples against a limit of 50000, so writing fails midway. The second needs only 10000,
    // which can sit in a buffer until the end, so the failure appears only if the last flush is
    // checked as well.
    const struct
    {
        const char* name;
        juce::int64 frames; // mono, one chunk
        rlim_t limit;
    } cases[] = {
        { "the samples' write fails", 100000, 50000 },
        { "a small chunk cut short at its last flush", 5000, 5000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        SyntheticReader reader (44100.0, 1, c.frames);
        juce::var reply;
        {
            // The limit is lifted at the end of this block, before the checks below run.
            korvotest::FileSizeLimit full (c.limit);
            reply = DemucsWindow::splitReader (reader, 5.0, dir.get());
        }
        EXPECT_FALSE (reply.hasProperty ("chunks")) << korvotest::json (reply);
        const auto error = reply["error"].toString();
        // The folder's name after "split-" is not fixed, so the message is checked from both ends.
        EXPECT_TRUE (error.startsWith ("WriteChunkFailed: " + dir.get().getFullPathName() + "/split-")) << error;
        EXPECT_TRUE (error.endsWith ("/chunk-00000.wav")) << error;
        // The chunk folder itself must be gone too, not just the chunk.
        EXPECT_EQ (0, dir.get().findChildFiles (juce::File::findFilesAndDirectories, false).size());
    }
}

TEST (DemucsNatives, SavesBesideTheSourceAndCleansOnlyItsChunks)
{
    TempDir dir;
    DemucsWindow::DemucsWebView view (nullptr, false);
    view.tempRoot = dir.file ("root");
    auto call = [&] (const juce::String& n, const juce::Array<juce::var>& a = {}) { return korvotest::callNative (view.getOptions(), n, a).value; };

    const auto song = dir.file ("music/Song.flac");
    ASSERT_TRUE (song.getParentDirectory().createDirectory());
    ASSERT_TRUE (song.replaceWithText ("flac"));
    // A folder with the result's name does not count as a finished result.
    ASSERT_TRUE (dir.file ("music/Song_novocals.wav").createDirectory());
    EXPECT_FALSE ((bool) call ("demucsHasNovocals", { song.getFullPathName() })["exists"]);
    EXPECT_FALSE ((bool) call ("demucsHasNovocals")["exists"]);
    ASSERT_TRUE (dir.file ("music/Song_novocals.wav").deleteRecursively());

    EXPECT_EQ (call ("demucsSaveBegin", { "/no/such.flac" })["error"].toString(), "SourceFileMissing: /no/such.flac");
    // What the page may send and what the WAV header must say. A rate of zero or below becomes
    // 44100; five channels, or no channel argument, become 2.
    struct Row
    {
        juce::var rate, channels;
        int headerRate, headerChannels;
    };
    for (const auto& r : { Row { 0, 1, 44100, 1 }, Row { -5, 5, 44100, 2 }, Row { 48000, juce::var(), 48000, 2 } })
    {
        const auto begun = call ("demucsSaveBegin", { song.getFullPathName() });
        ASSERT_TRUE (begun["target"].toString().endsWith ("_novocals.wav"));
        // Eight bytes are four 16-bit samples, low byte first: four mono frames or two stereo
        // ones. They are sent without a header, since rate and channels are given only at the
        // finish.
        const char pcm[] = { 1, 0, 2, 0, 3, 0, 4, 0 };
        call ("demucsSaveAppend", { begun["token"], juce::Base64::toBase64 (pcm, sizeof (pcm)) });
        juce::Array<juce::var> args { begun["token"], r.rate };
        // A void stands for an argument the page leaves out, so it is not passed at all.
        if (! r.channels.isVoid())
            args.add (r.channels);
        const auto done = call ("demucsSaveFinishWav", args);
        ASSERT_TRUE ((bool) done["ok"]) << korvotest::json (done);
        // The path comes from the finish reply, so the file examined is the one that was really
        // written.
        auto reader = openWav (juce::File (done["path"].toString()));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->sampleRate, r.headerRate);
        EXPECT_EQ ((int) reader->numChannels, r.headerChannels);
    }
    EXPECT_TRUE ((bool) call ("demucsSaveAbort", { "save999" }));

    const auto chunkDir = view.tempRoot.getChildFile ("split-abc");
    ASSERT_TRUE (chunkDir.createDirectory());
    const auto outside = dir.file ("music");
    // Cleanup answers true even when it refuses the folder, so the reply proves nothing. The
    // checks on the folders afterwards are what count.
    EXPECT_TRUE ((bool) call ("demucsCleanupChunks", { outside.getFullPathName() }));
    EXPECT_TRUE ((bool) call ("demucsCleanupChunks", { view.tempRoot.getFullPathName() }));
    EXPECT_TRUE ((bool) call ("demucsCleanupChunks", { view.tempRoot.getFullPathName() + "/.." }));
    EXPECT_TRUE (outside.isDirectory());
    EXPECT_TRUE (view.tempRoot.isDirectory());
    // Directly inside the root, so this one really is deleted.
    EXPECT_TRUE ((bool) call ("demucsCleanupChunks", { chunkDir.getFullPathName() }));
    EXPECT_FALSE (chunkDir.exists());
}

// The page's own removal, run under node on a mix: espeak-ng speech panned to the centre, a tone
// hard left and noise hard right.
TEST (DemucsSeparation, CentreSpeechGoesSidesStay)
{
    ASSERT_EQ (korvotest::runCommand ("command -v espeak-ng > /dev/null && command -v node > /dev/null"), 0)
        << "espeak-ng and node are installed by scripts/setup.sh";
    TempDir dir;
    const auto speechFile = dir.file ("speech.wav");
    // The speech is resampled to 44100 Hz because the mix is built sample by sample at that rate.
    ASSERT_EQ (korvotest::runCommand ("espeak-ng -w '" + dir.file ("raw.wav").getFullPathName()
                                      + "' 'The quick brown fox jumps over the lazy dog. Every good boy deserves fudge, and the rain in Spain stays mainly in the plain.'"
                                      + " && sox '" + dir.file ("raw.wav").getFullPathName() + "' -r 44100 '" + speechFile.getFullPathName() + "'"),
               0);
    auto speechReader = openWav (speechFile);
    ASSERT_NE (speechReader, nullptr);
    const int n = (int) speechReader->lengthInSamples;
    juce::AudioBuffer<float> speech (1, n);
    speechReader->read (&speech, 0, n, 0, true, false);

    const double rate = 44100.0;
    std::vector<float> voice ((size_t) n), tone ((size_t) n), noise ((size_t) n);
    // A fixed seed gives the same noise on every run, so the measured levels can be compared
    // between runs.
    juce::Random random (7);
    for (int i = 0; i < n; ++i)
    {
        // The peaks add up to at most 0.6 on the left and 0.53 on the right, so the mix cannot
        // clip. Clipping would add sound that no separation could take out again.
        voice[(size_t) i] = 0.5f * speech.getSample (0, i);
        tone[(size_t) i] = 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate);
        noise[(size_t) i] = 0.03f * (random.nextFloat() * 2.0f - 1.0f);
    }
    const auto mix = dir.file ("mix.wav");
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            // The voice is identical in both channels, which puts it in the centre. Tone and noise
            // each exist on one side only.
            b.setSample (0, i, voice[(size_t) i] + tone[(size_t) i]);
            b.setSample (1, i, voice[(size_t) i] + noise[(size_t) i]);
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (mix.createOutputStream().release(), rate, 2, 16, {}, 0));
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, n));
    }
    const auto page = AssetsManager::findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory())
                          .getChildFile ("webview/dist/demucs");
    ASSERT_TRUE (page.getChildFile ("centre.js").existsAsFile()) << page.getFullPathName();
    const auto runner = korvotest::testSourceDir().getChildFile ("Web/tools/centre_runner.js").getFullPathName();
    const auto out = dir.file ("out.wav");
    const auto printed = korvotest::runShell ("node '" + runner + "' '" + page.getFullPathName() + "' '" + mix.getFullPathName() + "' '" + out.getFullPathName() + "'");
    ASSERT_EQ (printed.trim(), "{\"ok\":true}");

    auto result = openWav (out);
    ASSERT_NE (result, nullptr);
    // The sums below compare input and output index by index, so the result must have the same
    // length and no delay.
    ASSERT_EQ ((int) result->lengthInSamples, n);
    juce::AudioBuffer<float> o (2, n);
    result->read (&o, 0, n, 0, true, true);
    double speechEnergy = 0, residual = 0, noiseIn = 0, noiseOut = 0;
    double toneInRe = 0, toneInIm = 0, toneOutRe = 0, toneOutIm = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto v = (double) voice[(size_t) i];
        // Doubled because the voice was in both channels, as the residual also adds up both.
        speechEnergy += 2 * v * v;
        // What remains after taking away the side signals that should have survived. Leftover
        // speech counts here, and so does damage to the tone or the noise.
        const auto dl = o.getSample (0, i) - tone[(size_t) i], dr = o.getSample (1, i) - noise[(size_t) i];
        residual += dl * dl + dr * dr;
        noiseIn += (double) noise[(size_t) i] * noise[(size_t) i];
        noiseOut += (double) o.getSample (1, i) * o.getSample (1, i);
        const auto w = 2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate;
        // Correlating with a cosine and a sine at 1000 Hz picks the tone out of whatever else is
        // left. The hypot of both sums gives its level whatever its phase.
        toneInRe += tone[(size_t) i] * std::cos (w);
        toneInIm += tone[(size_t) i] * std::sin (w);
        toneOutRe += o.getSample (0, i) * std::cos (w);
        toneOutIm += o.getSample (0, i) * std::sin (w);
    }
    // Energies use a factor of 10, the tone's amplitudes below a factor of 20, so all three
    // results are comparable decibels.
    const auto suppression = 10 * std::log10 (speechEnergy / residual);
    const auto toneDb = 20 * std::log10 (std::hypot (toneOutRe, toneOutIm) / std::hypot (toneInRe, toneInIm));
    const auto noiseDb = 10 * std::log10 (noiseOut / noiseIn);
    std::printf ("speech suppressed by %.2f dB; tone %.2f dB, noise %.2f dB\n", suppression, toneDb, noiseDb);
    // 20 dB means that at most a hundredth of the speech energy remains. The 1 dB allowed for the
    // tone is an amplitude between about 0.89 and 1.12 times the original.
    EXPECT_GE (suppression, 20.0);
    EXPECT_LE (std::abs (toneDb), 1.0);
    EXPECT_LE (std::abs (noiseDb), 1.0);

    // A mono source has no centre to remove; a vocals-only stem needs a model this system lacks.
    const auto mono = dir.file ("mono.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (mono.createOutputStream().release(), rate, 1, 16, {}, 0));
        // The first 1000 frames are enough, since the script is expected to decline and not to
        // process them.
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (speech, 0, 1000));
    }
    EXPECT_EQ (korvotest::runShell ("node '" + runner + "' '" + page.getFullPathName() + "' '" + mono.getFullPathName() + "' '" + out.getFullPathName() + "'").trim(),
               "{\"error\":\"not available\"}");
    // The same stereo mix that succeeded above, so it is the extra argument alone that leads to
    // the refusal.
    EXPECT_EQ (korvotest::runShell ("node '" + runner + "' '" + page.getFullPathName() + "' '" + mix.getFullPathName() + "' '" + out.getFullPathName() + "' vocals").trim(),
               "{\"error\":\"not available\"}");
}
} // namespace
