/*
 * Checks the saturation processor in two ways: by measuring what it does to sine waves, and by
 * reading back its settings after edits, mode switches and loads from JSON or XML. The sound tests
 * compare overtone levels, or the gain at single frequencies, with expected values. The state
 * tests rely on each mode keeping its own parameter record and preset index, with one mode active
 * at a time. Tests that expect processed sound call prepare and clear the bypass flag before
 * running a buffer.
 */
#include <gtest/gtest.h>
#include "DSP/TubeSaturationProcessor.h"
#include "DspTestUtil.h"

#include <cmath>
#include <complex>

using namespace dsptest;

namespace
{
constexpr double fs = 48000.0;

// Amplitudes filled in by measure(), indexed by harmonic number so that h[k] belongs to k * f0;
// h[0] stays zero.
struct Harmonics
{
    double h[6] {}; // h[1] fundamental .. h[5]
    int loudestOvertone() const
    {
        // The strict comparison gives a tie to the lower overtone, and silence also yields 2. That
        // is why the mode test checks the level of the winning overtone as well.
        int best = 2;
        for (int k = 3; k <= 5; ++k)
            if (h[k] > h[best])
                best = k;
        return best;
    }
};

// Runs one second of a sine through the processor and measures the fundamental and its
// overtones over the last half second (a whole number of periods).
Harmonics measure (TubeSaturationProcessor& p, double f0, float amp)
{
    p.prepare ({ fs, 512, 2 });
    p.bypassed = false;
    auto b = sine (f0, fs, (int) fs, amp);
    runContext (p, b);
    // The window is samples 24000 to 47999, which leaves out the start-up transient and holds 500
    // periods at 1000 Hz. The highest tone measured in these tests is 5 * 3000 = 15000 Hz, below
    // the 24000 Hz Nyquist limit.
    const int from = (int) fs / 2, n = (int) fs / 2;
    Harmonics r;
    for (int k = 1; k <= 5; ++k)
        r.h[k] = amplitudeAt (b.getReadPointer (0) + from, n, k * f0, fs);
    return r;
}

// Returns a copy, so a test can edit it without touching the shared table. The index runs across
// all modes and is not checked: 12 is the tape preset that the tape slot reports as 2.
TubeSaturationPreset withMode (int preset)
{
    return TubeSaturationProcessor::presets[preset];
}
} // namespace

TEST (TubeSaturation, EachModeMakesTheHarmonicItIsBuiltFor)
{
    struct Case { const char* what; TubeSaturationPreset params; double f0; float amp; int dominant; };
    auto tubeOdd = withMode (0);
    // With the second and fourth Chebyshev weights and the odd suppression at zero, the even
    // overtones lose their source, so the expected winner moves from the second harmonic to the
    // third.
    tubeOdd.chebyshev2 = 0; tubeOdd.chebyshev4 = 0; tubeOdd.oddHarmonicSuppress = 0; tubeOdd.drive = 1; tubeOdd.wetLevel = 1;

    // A slew limiter reacts to the change from sample to sample, which grows with both frequency
    // and level, so the vinyl row uses a higher and louder tone than most rows.
    const Case cases[] = {
        { "tube default: second-harmonic exciter", withMode (0), 1000, 0.5f, 2 },
        { "tube drive preset", withMode (5), 1000, 0.5f, 2 },
        { "tube without even weights or odd suppression: cubic term", tubeOdd, 1000, 0.5f, 3 },
        { "tape: symmetric sine clip", withMode (10), 1000, 0.5f, 3 },
        { "tape hot with hype", withMode (13), 1000, 0.5f, 3 },
        { "vinyl: symmetric slew limiter", withMode (15), 3000, 0.9f, 3 },
        { "purest drive", withMode (20), 1000, 0.8f, 3 },
        { "mojo", withMode (25), 1000, 0.5f, 3 },
        { "focus", withMode (29), 3000, 0.5f, 3 },
    };

    for (auto& c : cases)
    {
        // A new processor for each row keeps one row's settings and filter memory out of the next.
        TubeSaturationProcessor p;
        p.setParameters (c.params);
        const auto h = measure (p, c.f0, c.amp);
        EXPECT_EQ (h.loudestOvertone(), c.dominant) << c.what << ": h2 " << h.h[2] << " h3 " << h.h[3] << " h4 " << h.h[4] << " h5 " << h.h[5];
        // The overtone is a real product, not rounding noise, and the tone itself survives.
        EXPECT_GT (h.h[c.dominant], 1e-4 * h.h[1]) << c.what;
        EXPECT_GT (h.h[1], 0.1 * c.amp) << c.what;
    }
}

TEST (TubeSaturation, TubeModeWithoutWetIsTheDryTimesOutputGain)
{
    auto r = withMode (0);
    r.wetLevel = 0;
    r.outputGain = -6;
    TubeSaturationProcessor p;
    p.setParameters (r);
    p.prepare ({ fs, 512, 2 });
    p.bypassed = false;
    const auto in = sine (440, fs, 4096, 0.5f);
    auto out = in;
    runContext (p, out);
    // -6 dB is a factor of about 0.501, so the 0.5 peak should come out near 0.25.
    const float g = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < in.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), g * in.getSample (0, i), 1e-6f) << i;
}

TEST (TubeSaturation, VinylLowCutAndGrooveWearFollowTheirTransferFunctions)
{
    // Measures the gain at one frequency: the output amplitude over the second half second,
    // divided by the 0.25 input amplitude. Even the lowest probe, 2 Hz, fits one whole period into
    // those 24000 samples.
    auto response = [] (float wear, double f)
    {
        TubeSaturationProcessor p;
        auto r = withMode (14);
        r.vinylWear = wear;
        r.vinylHLimit = 0; // no slew limiter: a linear path
        p.setParameters (r);
        p.prepare ({ fs, 512, 2 });
        p.bypassed = false;
        auto b = sine (f, fs, (int) fs, 0.25f);
        runContext (p, b);
        return amplitudeAt (b.getReadPointer (0) + 24000, 24000, f, fs) / 0.25;
    };
    // With equal channels the side path is silent and the mid path is the low-cut followed by
    // two wear stages: g = (1 - z^-1)(1 - W(z)), output (1 - g)^2 with W the ten wear weights.
    auto wearDb = [] (float wear, double f)
    {
        // Wear sets how many taps are in use. For wear 0.3, v is 3.7: taps 0 to 2 weigh 1 / 3.7 =
        // 0.27, tap 3 weighs 0.7 / 3.7 = 0.19 and the rest are zero, so the weights add up to 1.
        // Wear 0 leaves only tap 0, which makes W = 1, g = 0 and the gain 0 dB.
        const double v = 9.0 * wear + 1.0, w = 2.0 * juce::MathConstants<double>::pi * f / fs;
        std::complex<double> W = 0;
        for (int k = 0; k < 10; ++k)
            W += juce::jlimit (0.0, 1.0, v - k) / std::max (1.0, v) * std::polar (1.0, -w * k);
        const auto g = (1.0 - std::polar (1.0, -w)) * (1.0 - W);
        // std::norm gives the squared magnitude, which already accounts for both wear stages.
        return db (std::norm (1.0 - g));
    };
    for (float wear : { 0.0f, 0.3f, 1.0f })
        for (double f : { 500.0, 1000.0, 3000.0, 10000.0 })
            EXPECT_NEAR (db (response (wear, f)), wearDb (wear, f), 0.05) << "wear " << wear << " at " << f << " Hz";
    // Without wear the path is only the low-cut: flat in the audio band, rumble removed.
    EXPECT_NEAR (db (response (0, 1000)), 0.0, 0.05);
    EXPECT_LT (db (response (0, 2)), -20.0);
    // Guards the comparison above: the expected curve must itself leave 0 dB, or a processor that
    // ignored wear could match it.
    EXPECT_GT (std::abs (wearDb (1.0f, 1000)), 1.0); // full wear colours the mid band audibly
}

TEST (TubeSaturation, ModesKeepTheirOwnRecordAndPreset)
{
    TubeSaturationProcessor p;
    auto custom = withMode (3);
    custom.drive = 0.77f;
    p.setPreset (3);
    p.setParameters (custom);
    EXPECT_EQ (p.getCurrentPresetIndex(), 3); // an edit keeps the preset shown

    p.setPreset (12); // a tape preset while the tube mode is active: only the tape slot changes
    EXPECT_EQ (p.getSaturationMode(), Tube);
    EXPECT_EQ (p.getModePresetIndex (Tape), 2);
    EXPECT_FLOAT_EQ (p.getParameters().drive, 0.77f);

    p.setSaturationMode (Tape);
    EXPECT_EQ (p.getCurrentPresetIndex(), 12);
    EXPECT_EQ (p.getParameters().name, "Tape Subtle");
    p.setSaturationMode (Tube);
    EXPECT_EQ (p.getCurrentPresetIndex(), 3);
    // Two mode switches must bring back the edited record, drive 0.77 included, rather than reload
    // preset 3.
    EXPECT_TRUE (p.getParameters().sameValues (custom));
}

TEST (TubeSaturation, JsonRoundTripAndHostileValues)
{
    TubeSaturationProcessor a;
    auto r = withMode (22);
    r.drive = 0.33f;
    a.setParameters (r);
    // This changes the preset of a mode that is not active, so the saved state has to carry the
    // edited Mojo record and the other slot together, with Mojo still active after loading.
    a.setPreset (15);
    TubeSaturationProcessor b;
    b.fromJson (juce::JSON::parse (juce::JSON::toString (a.toJson())));
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_EQ (b.getSaturationMode(), Mojo);
    EXPECT_FLOAT_EQ (b.getParameters().drive, 0.33f);

    struct Case { const char* json; int mode; float drive, outputGain, softClip; int tapePreset; };
    // Numbers are limited to their range (drive 5 to 1, outputGain 1e30 to 12), and a string
    // holding a number is accepted, so "0.25" gives 0.25. Other text, arrays and objects give the
    // defaults 0.5, 1 and 0.95. A tapeCurrentMode of 7 or -1 falls back to 0.
    const Case cases[] = {
        { R"({"mode":3})", Tube, 0.5f, 1.0f, 0.95f, 0 },                            // no mode key: ignored
        { R"({"tube":{},"drive":0.9})", Tube, 0.5f, 1.0f, 0.95f, 0 },               // top-level fields ignored
        { R"({"tube":{"drive":5,"outputGain":1e30,"softClipThreshold":0}})", Tube, 1.0f, 12.0f, 0.5f, 0 },
        { R"({"tube":{"drive":-3,"outputGain":-1e9}})", Tube, 0.0f, -12.0f, 0.95f, 0 },
        { R"({"tube":{"drive":"loud","outputGain":[1],"softClipThreshold":{}}})", Tube, 0.5f, 1.0f, 0.95f, 0 },
        { R"({"tube":{"drive":"0.25"}})", Tube, 0.25f, 1.0f, 0.95f, 0 },
        { R"({"tape":{},"mode":9})", Tube, 0.5f, 1.0f, 0.95f, 0 },                  // out-of-range mode: tube
        { R"({"tape":{},"mode":"x"})", Tube, 0.5f, 1.0f, 0.95f, 0 },
        { R"({"tape":{},"mode":-2,"tapeCurrentMode":7})", Tube, 0.5f, 1.0f, 0.95f, 0 },
        { R"({"tape":{},"tapeCurrentMode":-1,"mode":1})", Tape, 0.5f, 1.0f, 0.95f, 0 },
        { R"({"tape":{"mode":77},"tapeCurrentMode":3,"mode":1})", Tape, 0.5f, 1.0f, 0.95f, 3 },
        { R"({"tube":"text","vinyl":5,"mode":2})", Vinyl, 0.5f, 1.0f, 0.95f, 0 },
    };
    for (auto& c : cases)
    {
        TubeSaturationProcessor p;
        p.fromJson (juce::JSON::parse (c.json));
        EXPECT_EQ (p.getSaturationMode(), c.mode) << c.json;
        const auto tube = p.getModeParameters (Tube);
        EXPECT_FLOAT_EQ (tube.drive, c.drive) << c.json;
        EXPECT_FLOAT_EQ (tube.outputGain, c.outputGain) << c.json;
        EXPECT_FLOAT_EQ (tube.softClipThreshold, c.softClip) << c.json;
        EXPECT_EQ (p.getModePresetIndex (Tape), c.tapePreset) << c.json;
        EXPECT_GE (p.getParameters().mode, 0);
        EXPECT_LE (p.getParameters().mode, 5);

        p.prepare ({ 44100.0, 256, 2 });
        p.bypassed = false;
        // A full-scale sine goes through each loaded state, so settings that pass the checks above
        // but upset the processing still show up.
        auto b = sine (1000, 44100.0, 2048, 1.0f);
        runContext (p, b, 256);
        EXPECT_TRUE (allFinite (b, 10.0f)) << c.json;
    }

    // Values that are not numbers at all (NaN through a var) fall back to the schema default.
    TubeSaturationProcessor n;
    // JSON text cannot express NaN or infinity, so the tree is built by hand. DynamicObject is
    // reference-counted and belongs to the juce::var that wraps it, so nothing here deletes it.
    auto* o = new juce::DynamicObject();
    auto* tube = new juce::DynamicObject();
    tube->setProperty ("drive", std::nan (""));
    tube->setProperty ("wetLevel", std::numeric_limits<double>::infinity());
    o->setProperty ("tube", juce::var (tube));
    n.fromJson (juce::var (o));
    EXPECT_FLOAT_EQ (n.getParameters().drive, 0.5f);
    EXPECT_FLOAT_EQ (n.getParameters().wetLevel, 1.0f);
}

TEST (TubeSaturation, OutsideModesNeverIndexPastTheSixSlots)
{
    TubeSaturationProcessor p;
    for (int m : { 6, 7, 100, -1, std::numeric_limits<int>::min() })
    {
        // Starting from Tape shows that an out-of-range mode moves to Tube instead of leaving the
        // old mode in place.
        p.setSaturationMode (Tape);
        p.setSaturationMode (m);
        EXPECT_EQ (p.getSaturationMode(), Tube) << m;
        auto r = p.getParameters();
        r.mode = m;
        p.setParameters (r);
        EXPECT_EQ (p.getSaturationMode(), Tube) << m;
    }

    // The state-file element: "activeMode" and the per-mode preset indices are checked too.
    struct Case { const char* xml; int mode; int tapePreset; bool bypassed; };
    // A missing bypassed attribute loads as true, and the mode element matches as TAPE or Tape. An
    // out-of-range currentMode of 40 gives index -1, whereas a missing element leaves 0.
    const Case cases[] = {
        { R"(<TubeSaturation bypassed="0" activeMode="9"><TAPE currentMode="2"/></TubeSaturation>)", Tube, 2, false },
        { R"(<TubeSaturation activeMode="-4"><Tape currentMode="40" drive="7"/></TubeSaturation>)", Tube, -1, true },
        { R"(<TubeSaturation activeMode="abc"/>)", Tube, 0, true },
        { R"(<TubeSaturation activeMode="1" bypassed="1"><Tape currentMode="3" tapeCoils="2"/></TubeSaturation>)", Tape, 3, true },
    };
    for (auto& c : cases)
    {
        TubeSaturationProcessor q;
        auto xml = juce::parseXML (c.xml);
        // ASSERT leaves the test here on a parse failure, because the pointer is dereferenced
        // next.
        ASSERT_NE (xml, nullptr);
        q.loadStateXml (*xml);
        EXPECT_EQ (q.getSaturationMode(), c.mode) << c.xml;
        EXPECT_EQ (q.getModePresetIndex (Tape), c.tapePreset) << c.xml;
        EXPECT_EQ (q.bypassed.load(), c.bypassed) << c.xml;
        EXPECT_LE (q.getModeParameters (Tape).tapeCoils, 1.0f);
        EXPECT_LE (q.getModeParameters (Tape).drive, 1.0f);
    }

    // What the state file gets back reads back the same.
    TubeSaturationProcessor a, b;
    a.setPreset (17);
    a.setSaturationMode (Vinyl);
    // False is the telling value: a state without the attribute loads as bypassed, so the last
    // check fails if the flag is not written.
    a.bypassed = false;
    b.loadStateXml (*a.createStateXml());
    EXPECT_EQ (juce::JSON::toString (b.toJson()), juce::JSON::toString (a.toJson()));
    EXPECT_FALSE (b.bypassed.load());
}

TEST (TubeSaturation, BypassedBlockIsUntouched)
{
    // The bypass flag is left alone here, so the test relies on a new processor starting out
    // bypassed. The comparison is exact, as no arithmetic may touch the samples.
    TubeSaturationProcessor p;
    p.prepare ({ fs, 512, 2 });
    const auto in = sine (1000, fs, 1024, 0.9f);
    auto out = in;
    runContext (p, out);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i));
}
