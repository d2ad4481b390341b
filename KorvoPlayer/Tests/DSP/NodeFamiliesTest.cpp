/*
 * Runs graph nodes one at a time, and then a graph holding every node type, against values worked
 * out by hand. OneNode configures a node, prepares its state and pushes blocks through the host's
 * processNode, leaving the two stereo outputs in y and z for inspection. Some tests call the
 * ZavivNodes functions directly, to see them refuse a foreign type or to watch their state. The
 * final test builds its graph with Doc, loads it through Rig and looks for finite, audible output.
 */
#include <gtest/gtest.h>

#include "DSP/NodeGraph/NodeCatalogue.h"
#include "DSP/NodeGraph/NodeFamilies.h"
#include "NodeGraphRig.h"

#include <cmath>

using namespace graphtest;

namespace
{
// One node over a block through the host's dispatcher, with the loader's preparation.
struct OneNode
{
    ZavivDSPProcessor host;
    ZavivGraphNode node;
    NodeDSPState state;
    std::vector<float> yL, yR, zL, zR;
    double rate;

    // set has to run before prepareNewState, which is given the node and so must see its final
    // type and settings. State persists between calls to run, so a test wanting a clean start
    // makes a new OneNode.
    OneNode (const juce::String& type, std::function<void (ZavivGraphNode&)> set = {}, double sampleRate = 48000.0, int block = 512)
        : rate (sampleRate)
    {
        host.prepare ({ sampleRate, (juce::uint32) block, 2 });
        node.type = type;
        if (set)
            set (node);
        ZavivNodes::prepareNewState (node, state, sampleRate, block);
    }

    // The length comes from aL; the other non-empty inputs must be at least as long. An empty
    // right input reuses the left one, and an empty bL passes null for both b channels, as for an
    // unconnected port.
    void run (const std::vector<float>& aL, const std::vector<float>& aR, const std::vector<float>& bL = {},
              const std::vector<float>& bR = {})
    {
        const int n = (int) aL.size();
        // The value -7 marks samples that the node did not write, so a test can tell an unused
        // output from one that was set to 0.
        yL.assign ((size_t) n, -7); yR.assign ((size_t) n, -7); zL.assign ((size_t) n, -7); zR.assign ((size_t) n, -7);
        host.processNode (node, state, aL.data(), aR.empty() ? aL.data() : aR.data(), bL.empty() ? nullptr : bL.data(),
                          bL.empty() ? nullptr : (bR.empty() ? bL.data() : bR.data()), yL.data(), yR.data(), zL.data(), zR.data(), n);
    }
};

std::vector<float> constant (int n, float v) { return std::vector<float> ((size_t) n, v); }

std::vector<float> sineWave (int n, double f, double fs, float amp = 1.0f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amp * (float) std::sin (2 * juce::MathConstants<double>::pi * f * i / fs);
    return v;
}

// Largest magnitude from the given index on, which lets callers skip a filter's start-up. It is 0
// when from lies past the end.
float peakFrom (const std::vector<float>& v, size_t from)
{
    float p = 0;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace

TEST (NodeFamilies, ShapersAndRouting)
{
    struct Case { const char* type; std::function<void (ZavivGraphNode&)> set; float a, b, y, z; };
    // Several rows probe limits. A soft clip gain of 0 acts as 0.1, giving tanh(0.1), and selector
    // 5 on the switch lands on the second input. A crossfade of 0.5 weights both inputs by 0.7071,
    // so two ones give 1.414, while -1 keeps just the first input. The index lookup turns 0.5 with
    // 4 entries into index 2. A z of -7 means that the node leaves its second output alone.
    const Case cases[] = {
        { "hardClip", {}, 0.5f, 0, 0.001f, -7 },
        { "softClip", [] (auto& n) { n.gain = 0; n.threshold = 1; }, 1.0f, 0, std::tanh (0.1f), -7 },
        { "cubicSoftClip", [] (auto& n) { n.gain = 100; }, 5.0f, 0, 2.0f / 3.0f, -7 },
        { "asymmetricSoftClip", [] (auto& n) { n.gain = 1; n.offset = 0.1f; }, -5.0f, 0, -0.1f * 2.0f / 3.0f, -7 },
        { "dataControlledClip", [] (auto& n) { n.threshold = 1; }, 0.9f, 0.25f, 0.25f, -7 },
        { "saturation", [] (auto& n) { n.offset = 0; }, 0.37f, 0, 0.37f, -7 },
        { "waveShaper", [] (auto& n) { n.subType = "Sqrt"; n.gain = 0; n.threshold = 1; }, -0.25f, 0, -0.5f, -7 },
        { "bitCrusher", [] (auto& n) { n.order = 1; }, 1.4f, 0, 1.0f, -7 },
        { "crossfade", [] (auto& n) { n.gain = 0.5f; }, 1.0f, 1.0f, 2 * 0.70710677f, -7 },
        { "crossfade", [] (auto& n) { n.gain = -1; }, 0.3f, 0.9f, 0.3f, -7 },
        { "switchNx1", [] (auto& n) { n.selector = 5; }, 0.3f, 0.9f, 0.9f, -7 },
        { "stereoMixer", {}, 0.001f, 0.002f, 0.001f + 1000 * 0.002f, 0.0f },
        { "msEncode", {}, 0.4f, 0, 0.4f, 0.0f },
        { "indexLookup", [] (auto& n) { n.selector = 4; n.offset = 1; }, 0.5f, 0, 2.0f, -7 },
        { "indexLookup", [] (auto& n) { n.selector = 4; n.offset = 1; }, 0.0005f, 0, 0.0f, -7 },
        { "volumeSlew", [] (auto& n) { n.slewRate = 1; n.gain = 0.3f; }, 1.0f, 0, 0.3f, -7 },
        { "limiter", [] (auto& n) { n.gain = 0; }, 0.5f, 0, 0.001f, -7 },
        { "envelopeFollower", [] (auto& n) { n.attack = 0; n.gain = 40; }, 0.6f, 0, 0.6f, -7 },
        { "compressor", [] (auto& n) { n.ratio = 0.5f; n.gain = 0; }, 0.6f, 0, 0.6f, -7 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        OneNode f (c.type, c.set);
        // One sample through a new node, so nodes with memory, such as volumeSlew and
        // envelopeFollower, are judged on their very first output. Both channels get the same
        // input and must agree.
        f.run ({ c.a }, { c.a }, { c.b }, { c.b });
        EXPECT_FLOAT_EQ (f.yL[0], c.y);
        EXPECT_FLOAT_EQ (f.yR[0], c.y);
        EXPECT_FLOAT_EQ (f.zL[0], c.z);
    }
}

TEST (NodeFamilies, FiltersMatchTheirDesigns)
{
    const int n = 4800;
    struct Case { const char* type; std::function<void (ZavivGraphNode&)> set; double freq; float gain, tolerance; };
    // The expected gains follow from the designs: a Butterworth filter is at 0.7071 at its cutoff,
    // and a Linkwitz-Riley, being two of them in series, at 0.5. A 6 dB shelf gives about 2. The
    // DC blocker passes 1 kHz although 5 kHz was asked for, so its cutoff is held lower. The
    // moving average is asked for 100 taps but uses 64, and 48000 / 64 = 750 Hz is its first null.
    const Case cases[] = {
        { "generalFilter", [] (auto& n) { n.frequency = 1000; n.subType = ""; }, 100.0, 1.0f, 0.02f },
        { "generalFilter", [] (auto& n) { n.frequency = 1000; n.subType = "HP"; }, 100.0, 0.0f, 0.02f },
        { "generalFilter", [] (auto& n) { n.frequency = 1000; n.subType = "BR"; n.q = 2; }, 1000.0, 0.0f, 0.03f },
        { "shelvingEQ", [] (auto& n) { n.frequency = 1000; n.gain = 6; n.q = 15; }, 50.0, 2.0f, 0.05f },
        { "dcBlockFilter", [] (auto& n) { n.frequency = 5000; }, 1000.0, 1.0f, 0.02f },
        { "butterworthFilter", [] (auto& n) { n.frequency = 1000; n.order = 4; }, 1000.0, 0.70710678f, 0.02f },
        { "chebyshevFilter", [] (auto& n) { n.frequency = 1000; n.order = 5; n.ripple = 100; }, 100.0, 1.0f, 0.3f },
        { "firFilter", [] (auto& n) { n.frequency = 2000; n.order = 32; }, 100.0, 1.0f, 0.02f },
        { "firFilter", [] (auto& n) { n.frequency = 2000; n.order = 32; n.subType = "HP"; }, 100.0, 0.0f, 0.02f },
        { "linkwitzRileyFilter", [] (auto& n) { n.frequency = 1000; n.order = 4; }, 1000.0, 0.5f, 0.02f },
        { "movingAverageFilter", [] (auto& n) { n.order = 100; }, 750.0, 0.0f, 0.02f }, // 64 taps null 750 Hz
        { "stateVariableFilter", [] (auto& n) { n.frequency = 1000; }, 100.0, 1.0f, 0.02f },
        { "ladderFilter", [] (auto& n) { n.frequency = 500; n.q = 0; n.gain = 0; }, 5000.0, 0.0f, 0.02f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.type) + " at " + juce::String (c.freq));
        OneNode f (c.type, c.set);
        const auto x = sineWave (n, c.freq, 48000.0, c.type == juce::String ("ladderFilter") ? 0.05f : 1.0f);
        f.run (x, x);
        const float scale = c.type == juce::String ("ladderFilter") ? 0.05f : 1.0f;
        // The first half, 50 ms, is left for the filter to settle. Dividing by the input amplitude
        // turns the peak into a gain, so the quieter ladder tone is judged on the same scale.
        EXPECT_NEAR (peakFrom (f.yL, (size_t) n / 2) / scale, c.gain, c.tolerance);
        EXPECT_EQ (f.yL, f.yR); // mono input: identical channels
    }

    // Crossover bands and a comb of the stated length.
    OneNode x ("crossover", [] (auto& n) { n.frequency = 1000; });
    const auto lowTone = sineWave (n, 50.0, 48000.0);
    // The tone lies far below the 1 kHz split, so it must appear in y, the low band, and be nearly
    // absent from z, the high band.
    x.run (lowTone, lowTone);
    EXPECT_NEAR (peakFrom (x.yL, n / 2), 1.0f, 0.02f);
    EXPECT_LT (peakFrom (x.zL, n / 2), 0.01f);
    EXPECT_EQ (x.zL, x.zR);

    // Mid/side there and back.
    OneNode enc ("msEncode"), dec ("msDecode");
    enc.run ({ 0.7f }, { 0.1f });
    // The encoder's y and z become the decoder's a and b. The omitted right inputs repeat the left
    // ones.
    dec.run ({ enc.yL[0] }, {}, { enc.zL[0] }, {});
    EXPECT_FLOAT_EQ (dec.yL[0], 0.7f);
    EXPECT_FLOAT_EQ (dec.yR[0], 0.1f);

    // 48000 / 5000 is 9.6 samples, which is cut to a delay of 9: the impulse returns at index 9
    // with the full gain of 1. The buffer holds 13, four more than the delay.
    OneNode comb ("combFilter", [] (auto& n) { n.frequency = 5000; n.gain = 1; n.subType = "Feedforward"; });
    std::vector<float> impulse (20, 0.0f);
    impulse[0] = 1.0f;
    comb.run (impulse, impulse);
    EXPECT_EQ (comb.state.auxBuffers[0].size(), 13u);
    EXPECT_EQ (comb.yL[9], 1.0f);
}

TEST (NodeFamilies, DynamicsAndDetectorsStayBoundedWithNegativeTimes)
{
    // Negative times are instant, as zero: a coefficient above 1 would make the state diverge.
    for (auto* type : { "rmsDetector", "peakDetector", "compressor", "expander", "envelopeFollower", "deEsser", "agcCompressor" })
    {
        SCOPED_TRACE (type);
        OneNode f (type, [] (auto& n) { n.attack = -50; n.release = -50; n.gain = 0; });
        const auto x = sineWave (4800, 440.0, 48000.0);
        f.run (x, x);
        for (float v : f.yL)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f) << v;
    }

    // The window is limited to 24000 samples, half a second at 48 kHz. The 30000 ones more than
    // fill it, so no initial zeros remain in the final average.
    OneNode ra ("runningAverage", [] (auto& n) { n.attack = 1000; });
    ra.run (constant (30000, 1.0f), constant (30000, 1.0f));
    EXPECT_EQ (ra.state.runningAverageBuffers[0].size(), 24000u);
    EXPECT_NEAR (ra.yL.back(), 1.0f, 1e-3f);

    OneNode rms ("rmsDetector");
    rms.run (constant (48000, 1.0f), {});
    EXPECT_NEAR (rms.yL.back(), 1.0f, 1e-4f);
}

TEST (NodeFamilies, ModulatedDelaysAndFrameworkNodes)
{
    // At 48 kHz a delay of 10 ms is 480 samples and the flanger's buffer has 2 more. The chorus
    // asks for 20 ms, or 960 samples, and gets 148 more.
    OneNode fl ("flanger", [] (auto& n) { n.delayTime = 10; });
    fl.run (constant (64, 0.1f), {});
    EXPECT_EQ (fl.state.modulationBuffers[0].size(), 482u);
    OneNode ch ("vocalChorus", [] (auto& n) { n.delayTime = 20; });
    ch.run (constant (64, 0.1f), {});
    EXPECT_EQ (ch.state.modulationBuffers[0].size(), 1108u);

    // Framework nodes take blocks longer than the one they were prepared for.
    for (auto* type : { "phaser", "dryWetMixer", "reverb", "noiseGate", "panner" })
    {
        SCOPED_TRACE (type);
        OneNode f (type, {}, 48000.0, 64);
        const auto x = sineWave (3000, 440.0, 48000.0);
        f.run (x, x, x, x);
        for (float v : f.yL)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f);
    }

    OneNode mix ("dryWetMixer", [] (auto& n) { n.mix = 1.0f; });
    // a carries the dry signal and b the wet one. At full mix the output must end on the 0.7 of b
    // with nothing left of the 0.2.
    mix.run (constant (256, 0.2f), {}, constant (256, 0.7f), {});
    EXPECT_NEAR (mix.yL.back(), 0.7f, 1e-5f);

    OneNode unprepared ("phaser");
    // Clearing the flag imitates a state that was never prepared. The node must then copy its
    // input, and the differing channel values show that left and right are not swapped or merged.
    unprepared.state.phaserPrepared = false;
    unprepared.run ({ 0.3f }, { 0.4f });
    EXPECT_EQ (unprepared.yL[0], 0.3f);
    EXPECT_EQ (unprepared.yR[0], 0.4f);
}

TEST (NodeFamilies, FamiliesDeclineOtherTypes)
{
    ZavivGraphNode node;
    node.type = "notAType";
    NodeDSPState s;
    // The nine calls share one output buffer, so the single check at the end covers them all: a
    // family that returns false must also leave the 9 in the first sample.
    float in[4] = { 1, 1, 1, 1 }, out[4] = { 9, 9, 9, 9 };
    EXPECT_FALSE (ZavivNodes::processFilter (node, s, in, in, out, out, out, out, 4, 48000, true));
    EXPECT_FALSE (ZavivNodes::processNonLinear (node, s, in, in, in, in, out, out, 4, 48000, true, true));
    EXPECT_FALSE (ZavivNodes::processDynamics (node, s, in, in, in, in, out, out, 4, 48000, true, true));
    EXPECT_FALSE (ZavivNodes::processMixer (node, s, in, in, in, in, out, out, out, out, 4, true, true));
    EXPECT_FALSE (ZavivNodes::processVolume (node, s, in, in, out, out, 4, true));
    EXPECT_FALSE (ZavivNodes::processLevel (node, s, in, in, out, out, 4, 48000, true));
    EXPECT_FALSE (ZavivNodes::processADIAlgo (node, s, in, in, out, out, out, out, 4, 48000, true));
    EXPECT_FALSE (ZavivNodes::processJuceDsp (node, s, in, in, in, in, out, out, out, out, 4, 48000, true, true));
    EXPECT_FALSE (ZavivNodes::processCustom (node, s, in, in, out, out, 4, 48000, true));
    EXPECT_EQ (out[0], 9.0f);
}

TEST (NodeFamilies, PinkNoiseRefreshesRowsAtTheirRates)
{
    std::array<float, 7> rows {};
    std::array<int, 7> refreshed {};
    int counter = 0;
    for (int call = 0; call < 128; ++call)
    {
        // pinkNoiseSample changes rows in place, so a refresh is recognised by comparing with a
        // copy from before the call. The counter has to carry over from call to call, since it
        // decides which row is due.
        auto before = rows;
        ZavivNodes::pinkNoiseSample (rows, counter);
        for (size_t r = 0; r < 7; ++r)
            refreshed[r] += rows[r] != before[r];
    }
    // Each row refreshes half as often as the one before it. Over 128 calls the counts run 64, 32,
    // 16, 8, 4, 2 and 1, which makes 127 refreshes in all.
    EXPECT_EQ (refreshed[0], 64);
    for (int r = 1; r <= 6; ++r)
        EXPECT_EQ (refreshed[(size_t) r], 1 << (6 - r)) << r;
}

TEST (NodeFamilies, EveryTypeRunsFiniteAtEveryRate)
{
    // A graph with every node type, each fed by the input and summed into the output through
    // a gain of 1/107, run at four rates on four hostile signals.
    Doc d;
    d.node ("in", "inputNode").node ("out", "outputNode").node ("mix", "signalAdd");
    d.wire ("mix", "out");
    int k = 0;
    // Links the nodes into a chain: each one gets the graph input on its first port and the node
    // before it on its second. The first node has no predecessor and takes the input on both.
    juce::String previous = "in";
    for (auto& t : ZavivNodes::allNodeTypes())
    {
        const juce::String type = t.type;
        if (type == "inputNode" || type == "outputNode")
            continue;
        const auto id = "n" + juce::String (k++);
        // All nodes get the same settings, whether their type uses them or not. The script's s0
        // keeps 0.9 of itself per sample, so a constant input of 1 settles at 10 and stays finite.
        d.node (id, type, { { "sweepState", "running" }, { "code", "s0 = s0 * 0.9 + inputL; outL = s0; outR = inputR * 3" },
                            { "delayTime", 20 } });
        d.wire ("in", id).wire (previous, id, 0, 1);
        previous = id;
    }
    // mix adds the end of the chain to the direct input.
    d.wire (previous, "mix");
    d.wire ("in", "mix", 0, 1);

    for (double rate : { 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        // One rig serves all four signals at a given rate, so the state left by one signal is
        // still there when the next begins.
        Rig rig (rate, 512);
        ASSERT_TRUE (rig.load (d.json()).wasOk());
        for (int signal = 0; signal < 4; ++signal)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, signal " + juce::String (signal));
            juce::Random random (signal);
            juce::AudioBuffer<float> b (2, 8192);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                // Signal 0 stays silent, 1 is full-scale noise, 2 is a square wave that flips
                // every 50 samples and 3 is a step halfway through the buffer. The right channel
                // is the negated left, so the mono sum is zero and all the energy is in the side.
                float v = 0;
                if (signal == 1) v = random.nextFloat() * 2 - 1;
                if (signal == 2) v = (i / 50) % 2 ? 1.0f : -1.0f;
                if (signal == 3) v = i >= 4096 ? 1.0f : 0.0f;
                b.setSample (0, i, v);
                b.setSample (1, i, -v);
            }
            rig.run (b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << b.getSample (ch, i) << " at " << i;
            // Not silenced by the guard: the graph's own output is finite.
            if (signal == 1 || signal == 2)
                EXPECT_GT (b.getRMSLevel (0, 4096, 4096), 0.01f);
        }
    }
}
