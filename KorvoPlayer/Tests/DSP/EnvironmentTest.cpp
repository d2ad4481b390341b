/*
 * Checks the looping background sound of EnvironmentProcessor, from finding the file to the
 * samples that come out. The tests work on their own built-in and user folders, and the processor
 * decodes the files there in the background. Checks on a loop's samples therefore come after
 * waitForLoads, and load reports are counted after running the message loop. Playback is compared
 * with a calculated signal, so a click at the loop point or a wrong rate shows up as a number. The
 * folders object is declared before any processor and so is destroyed after it.
 */
#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "DSP/EnvironmentProcessor.h"
#include "DSP/AmbienceLoops.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "DspTestUtil.h"
#include "AmbienceFolders.h"

using namespace dsptest;

namespace
{
// Replaces f with a 32-bit WAV of the whole buffer. A failed ASSERT only leaves this helper, not
// the calling test.
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& b, double rate)
{
    f.deleteFile();
    std::unique_ptr<juce::OutputStream> out (f.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (out.get(), rate, (unsigned) b.getNumChannels(), 32, {}, 0));
    ASSERT_NE (w, nullptr);
    // The writer now owns the stream, and keeping it in out as well would delete it twice. The
    // release comes after the check because on failure out still has to free the stream.
    out.release();
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

using Folders = AmbienceFolders;

juce::AudioBuffer<float> tone (double f, double rate, int n, int channels = 1)
{
    return sine (f, rate, n, 0.5f, channels);
}

// Sets the parameters before prepare, so the gains hold from the first sample without a ramp, and
// a file whose rate differs from fs is decoded a second time. The wait covers the loads of both
// calls.
void start (EnvironmentProcessor& e, const juce::String& name, float inputGain, float gain, double fs)
{
    e.setParameters ({ name, inputGain, gain });
    e.prepare ({ fs, 512, 2 });
    e.bypassed = false;
    ASSERT_TRUE (e.waitForLoads (30000));
}
} // namespace

// Seven entries yield three names: same.wav exists in both folders but is listed once, and the dot
// file, the text file and the directory called folder.wav are left out.
TEST (Environment, ListsBuiltInFirstSkipsHiddenAndResolvesBuiltInOverUser)
{
    Folders f;
    const auto b = tone (440, 44100, 441);
    writeWav (f.builtIn.getChildFile ("rain.wav"), b, 44100);
    writeWav (f.builtIn.getChildFile ("same.wav"), b, 44100);
    writeWav (f.builtIn.getChildFile (".hidden.wav"), b, 44100);
    f.builtIn.getChildFile ("notes.txt").replaceWithText ("x");
    f.builtIn.getChildFile ("folder.wav").createDirectory();
    writeWav (f.user ("same.wav"), b, 44100);
    writeWav (f.user ("cafe.wav"), b, 44100);

    auto names = EnvironmentProcessor::scanAvailableFiles();
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "cafe.wav,rain.wav,same.wav");
    EXPECT_EQ (EnvironmentProcessor::resolveEnvironmentFile ("same.wav"), f.builtIn.getChildFile ("same.wav"));
    EXPECT_TRUE (EnvironmentProcessor::isUserFile ("cafe.wav"));
    EXPECT_FALSE (EnvironmentProcessor::isUserFile ("rain.wav"));
    EXPECT_TRUE (EnvironmentProcessor::scanAvailableFiles().contains (EnvironmentProcessor::defaultParameters().fileName));
}

TEST (Environment, HostileNamesAreRefusedAndTheSoundStays)
{
    Folders f;
    writeWav (f.builtIn.getChildFile ("rain.wav"), tone (1000, 48000, 4800), 48000);
    f.root.file ("secret.wav").replaceWithText ("not yours");
    EnvironmentProcessor e;
    std::vector<std::pair<bool, juce::String>> reports;
    e.onLoadFinished = [&] (bool ok, juce::String name) { reports.emplace_back (ok, name); };
    start (e, "rain.wav", 1, 1, 48000);

    const char* hostile[] = { "../secret.wav", "../../../../etc/passwd", "/etc/passwd", "sub/rain.wav", "..", ".hidden.wav",
                              "missing.wav", " rain.wav" };
    for (auto* name : hostile)
    {
        e.fromJson (juce::JSON::parse (juce::String (R"({"fileName":)") + juce::JSON::toString (juce::String (name)) + "}"));
        EXPECT_EQ (e.getParameters().fileName, "rain.wav") << name;
        EXPECT_EQ (EnvironmentProcessor::resolveEnvironmentFile (name), juce::File()) << name;
    }
    e.fromJson (juce::JSON::parse (R"({"fileName":42})"));
    EXPECT_EQ (e.getParameters().fileName, "rain.wav");
    // One load of the sound (the prepare at the file's own rate needs none) and nine refusals.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return reports.size() >= 10; }, 30000));
    int refused = 0;
    for (auto& r : reports)
        refused += r.first ? 0 : 1;
    EXPECT_EQ (refused, 9);
    EXPECT_EQ (reports.size(), 10u);

    // The loaded loop still plays.
    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    runContext (e, b);
    EXPECT_GT (rms (b, 2400), 0.1);

    // A state without a file name unloads it.
    e.fromJson (juce::JSON::parse (R"({"gain":0.5})"));
    ASSERT_TRUE (e.waitForLoads (30000));
    b.clear();
    runContext (e, b);
    // The input is silent, so an exact zero means that nothing of the loop is left.
    EXPECT_EQ (rms (b), 0.0);
}

TEST (Environment, ConvertedLoopIsGaplessAndMonoFeedsBothSides)
{
    // 100 periods of 1 kHz at 48 kHz; at 44.1 kHz the loop is 4410 samples, still whole periods.
    Folders f;
    writeWav (f.builtIn.getChildFile ("tone.wav"), tone (1000, 48000, 4800), 48000);
    EnvironmentProcessor e;
    start (e, "tone.wav", 0, 1, 44100);
    // Three loop lengths make the output cross the loop point twice, at samples 4410 and 8820.
    juce::AudioBuffer<float> b (2, 4410 * 3);
    b.clear();
    runContext (e, b, 441);
    double worst = 0;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        // The ideal sine runs on across the loop points. A slip of one sample would give an error
        // of about 0.07 (0.5 * 2 * pi * 1000 / 44100), far above the 1e-3 limit.
        const double ideal = 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 1000 * i / 44100.0);
        worst = std::max (worst, std::abs (b.getSample (0, i) - ideal));
        ASSERT_EQ (b.getSample (0, i), b.getSample (1, i)) << i;
    }
    std::printf ("looped 1 kHz after 48 -> 44.1 kHz: worst deviation from the ideal sine %.2e\n", worst);
    EXPECT_LT (worst, 1e-3);
}

// A sound chosen before the device is known loads at its file's rate; the first prepare
// decodes it again only when the device runs at another rate.
TEST (Environment, ASoundChosenBeforeTheDeviceIsDecodedAgainOnlyForAnotherRate)
{
    Folders f;
    writeWav (f.builtIn.getChildFile ("tone.wav"), tone (1000, 48000, 4800), 48000);
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        EnvironmentProcessor e;
        int loads = 0;
        e.onLoadFinished = [&loads] (bool ok, juce::String) { loads += ok ? 1 : 0; };
        e.setParameters ({ "tone.wav", 0, 1 });
        ASSERT_TRUE (e.waitForLoads (30000));
        e.prepare ({ rate, 512, 2 });
        e.bypassed = false;
        ASSERT_TRUE (e.waitForLoads (30000));
        const int expected = rate == 48000.0 ? 1 : 2;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return loads >= expected; }, 30000));
        // The predicate never holds, so this just runs the loop for 100 ms more; a surplus load
        // that reports late is then still counted below.
        korvotest::runMessageLoopUntil ([] { return false; }, 100);
        EXPECT_EQ (loads, expected);

        juce::AudioBuffer<float> b (2, 4800 * 2);
        b.clear();
        runContext (e, b, 480);
        double worst = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (b.getSample (0, i) - 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 1000 * i / rate)));
        EXPECT_LT (worst, 1e-3) << "the loop plays at the device's rate";
    }
}

// The band-limited periodic signal through the samples x (period n, even), at time t. The
// whole and fractional parts of t are kept apart: sin (pi u) taken of a large u loses the
// fraction that matters.
double periodicInterpolant (const float* x, int n, double t)
{
    const double pi = juce::MathConstants<double>::pi;
    const double whole = std::floor (t), frac = t - whole;
    // The second modulo keeps the index in 0 to n - 1 for negative t as well, since % in C++ takes
    // the sign of the left operand.
    const int base = (int) (((juce::int64) whole % n + n) % n);
    // Exactly on a sample, the term for k == base below would become 0 / 0, so the sample itself
    // is returned.
    if (frac < 1e-9)
        return x[base];
    // sin (pi * (d + frac)) equals sin (pi * frac) with the sign flipped for odd d, so a single
    // sine serves the whole sum.
    const double s = std::sin (pi * frac);
    double sum = 0;
    for (int k = 0; k < n; ++k)
    {
        const int d = base - k;
        const double sign = std::abs (d) % 2 == 1 ? -1.0 : 1.0;
        // Weight of sample k for a signal of even period n. For n = 4 and t = 2.25, base is 2 and
        // frac 0.25, and samples 0 to 3 get about -0.035, -0.118, 0.889 and 0.265, which add up to
        // 1.
        sum += x[k] * sign * s / (n * std::tan (pi * (d + frac) / n));
    }
    return sum;
}

TEST (Environment, BuiltInLoopsPlayWithoutASeamAfterRateConversion)
{
    // Two-second loops at 48 kHz played at 44.1 kHz (88,200 samples per loop): around the
    // loop's end the output follows the ideal resampling of the endless loop as closely as it
    // does in the middle. A loop that was cut rather than closed, or a conversion that ran
    // into silence at the end, shows up as a large error at the seam.
    Folders f;
    juce::String error;
    ASSERT_TRUE (korvo::ambience::writeLoops (f.builtIn, 48000, 96000, error)) << error;
    auto names = EnvironmentProcessor::scanAvailableFiles();
    ASSERT_EQ (names.size(), korvo::ambience::loopNames().size());

    constexpr int n = 96000, converted = 88200;
    for (const auto& name : korvo::ambience::loopNames())
    {
        SCOPED_TRACE (name.toStdString());
        std::unique_ptr<juce::AudioFormatReader> reader (
            EnvironmentProcessor::getSharedFormatManager().createReaderFor (f.builtIn.getChildFile (name + ".flac")));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, n);
        // The reference is read from the same file the processor decodes, so any loss in the
        // encoding is in both signals and drops out of the comparison.
        juce::AudioBuffer<float> source (2, n);
        reader->read (&source, 0, n, 0, true, true);

        EnvironmentProcessor e;
        start (e, name + ".flac", 0, 1, 44100);
        // The 64 extra samples hold the start of the second pass; the window at the seam needs 8
        // of them.
        juce::AudioBuffer<float> out (2, converted + 64);
        out.clear();
        runContext (e, out, 500);

        // Largest error over 16 output samples around centre, on both channels. Each point sums
        // over all 96,000 source samples, so a wider window costs time in proportion.
        const auto worstAround = [&] (int centre) {
            double worst = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int j = centre - 8; j < centre + 8; ++j)
                {
                    // Output sample j lies at source time j * 48000 / 44100. Around j = 88200, t
                    // reaches 96000 and periodicInterpolant wraps it to the loop's start.
                    const double t = j * (48000.0 / 44100.0);
                    worst = std::max (worst, std::abs (out.getSample (ch, j) - periodicInterpolant (source.getReadPointer (ch), n, t)));
                }
            return worst;
        };
        // The interpolation error of the conversion itself, at a dozen places inside the loop.
        double inside = 0;
        for (int w = 1; w <= 12; ++w)
            inside = std::max (inside, worstAround (w * converted / 13));
        const double seam = worstAround (converted), level = rms (out, 0, 0);
        std::printf ("%-12s seam %.2e, inside %.2e, level %.3f\n", name.toRawUTF8(), seam, inside, level);
        EXPECT_GT (level, 0.02);
        // The seam has two limits: less than twice the conversion's own error, and less than 5 %
        // of the loop's level, which is 0.005 for a level of 0.1.
        EXPECT_LT (seam, 2.0 * inside);
        EXPECT_LT (seam, 0.05 * level);
    }
}

// Fifty milliseconds are 2205 samples at 44.1 kHz. On a steady input of 0.5 the ramp from gain 1
// to 0 passes 0.25 at sample 1102, is still above zero at 2203 and is exactly zero at 2205.
TEST (Environment, GainsRampOverFiftyMilliseconds)
{
    Folders f;
    EnvironmentProcessor e;
    start (e, "", 1, 1, 44100);
    juce::AudioBuffer<float> b (2, 4410);
    for (int i = 0; i < 4410; ++i)
        b.setSample (0, i, 0.5f), b.setSample (1, i, 0.5f);
    runContext (e, b);
    EXPECT_EQ (b.getSample (0, 100), 0.5f);   // input gain 1: untouched
    e.setParameters ({ "", 0.0f, 1.0f });
    for (int i = 0; i < 4410; ++i)
        b.setSample (0, i, 0.5f), b.setSample (1, i, 0.5f);
    runContext (e, b);
    EXPECT_NEAR (b.getSample (0, 1102), 0.25f, 1e-3);
    EXPECT_GT (b.getSample (0, 2203), 0.0f);
    EXPECT_EQ (b.getSample (0, 2205), 0.0f);
}

// There is no value to check: the test passes when three rounds end without a crash or a hang.
TEST (Environment, DestroyedWhileALongFileDecodes)
{
    Folders f;
    writeWav (f.builtIn.getChildFile ("long.wav"), tone (300, 48000, 48000 * 60, 2), 48000);
    for (int round = 0; round < 3; ++round)
    {
        auto e = std::make_unique<EnvironmentProcessor>();
        e->prepare ({ 44100, 512, 2 });
        e->setParameters ({ "long.wav", 0.6f, 0.6f });
        juce::AudioBuffer<float> b (2, 512);
        b.clear();
        runContext (*e, b);
        e.reset();   // joins the loader, which stops at its next chunk
    }
    SUCCEED();
}

TEST (Environment, JsonRoundTripAndClampedGains)
{
    Folders f;
    writeWav (f.builtIn.getChildFile ("rain.wav"), tone (440, 44100, 441), 44100);
    EnvironmentProcessor a;
    a.setParameters ({ "rain.wav", 0.3f, 0.9f });
    EnvironmentProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (EnvironmentProcessor::describeParameters().size(), 3u);

    // Numbers out of range are clamped to 0..1, so 7 becomes 1 and -2 becomes 0, while the values
    // of the wrong type further down give 0.6 for both gains.
    b.fromJson (juce::JSON::parse (R"({"fileName":"rain.wav","inputGain":7,"gain":-2})"));
    EXPECT_FLOAT_EQ (b.getParameters().inputGain, 1);
    EXPECT_FLOAT_EQ (b.getParameters().gain, 0);
    b.fromJson (juce::JSON::parse (R"({"fileName":"rain.wav","inputGain":"x","gain":[1]})"));
    EXPECT_FLOAT_EQ (b.getParameters().inputGain, 0.6f);
    EXPECT_FLOAT_EQ (b.getParameters().gain, 0.6f);
    a.waitForLoads (30000);
    b.waitForLoads (30000);
}
