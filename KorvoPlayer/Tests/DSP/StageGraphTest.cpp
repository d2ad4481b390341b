#include <gtest/gtest.h>

#include "EffectSet.h"
#include "NodeGraphRig.h"

// The node graph as the DSP stage runs it: after the chain and the crossover, before the
// output gains, adopted at block starts and prepared with the stage.

using graphtest::chain;
using graphtest::Doc;

namespace
{
// Upstream that delivers one value on every channel, or a single 1 at `impulseAt`.
struct ConstantSource : juce::AudioSource
{
    float value = 0.0f;
    int impulseAt = -1;
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            for (int i = 0; i < info.numSamples; ++i)
                info.buffer->setSample (ch, info.startSample + i, i == impulseAt ? 1.0f : value);
        impulseAt = -1;
    }
};

struct GraphStage
{
    dsptest::EffectSet fx;
    ConstantSource source;

    explicit GraphStage (double rate = 48000.0, int block = 512)
    {
        fx.stage->upstream.store (&source);
        fx.stage->playing.store (true);
        fx.prepare (rate, block);
    }

    ~GraphStage() { fx.stage->upstream.store (nullptr); }

    ZavivDSPProcessor& graph() { return fx.zavivDsp; }

    void load (const Doc& d)
    {
        ASSERT_TRUE (graph().setGraphFromJson (d.json()).wasOk());
        graph().bypassed.store (false);
    }

    juce::AudioBuffer<float> block (int n, int channels = 2)
    {
        juce::AudioBuffer<float> b (channels, n);
        b.clear();
        fx.stage->getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, n));
        return b;
    }

    // The last sample of channel `ch` after `blocks` blocks.
    float settle (int blocks, int n = 256, int ch = 0)
    {
        juce::AudioBuffer<float> b;
        for (int i = 0; i < blocks; ++i)
            b = block (n);
        return b.getSample (ch, n - 1);
    }
};

int firstNonZero (const juce::AudioBuffer<float>& b, int ch = 0)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample (ch, i) != 0.0f)
            return i;
    return -1;
}

const char* swapCode = "outL = inputR; outR = inputL";
} // namespace

TEST (StageGraph, RunsAfterTheChainAndBeforeTheOutputGains)
{
    // Upstream 1.6, equaliser master ×0.5, graph 2 × (x - 0.3), volume ×0.5: only this order
    // gives 0.5 (graph first: 0.65, volume before the graph: 0.2).
    GraphStage s;
    s.fx.equalizer.setMasterGain (-6.0206f);
    s.fx.equalizer.bypassed.store (false);
    s.fx.stage->volumeTarget.store (0.5f);
    s.load (chain ("scaler", { { "gain", 2.0 }, { "offset", 0.3 } }));
    s.source.value = 1.6f;
    EXPECT_NEAR (s.settle (200), 0.5f, 1e-3f);

    s.graph().bypassed.store (true);
    EXPECT_NEAR (s.settle (4), 0.4f, 1e-3f);
}

TEST (StageGraph, IdleShortcutAndPassthroughFollowTheGraph)
{
    struct Case
    {
        const char* name;
        bool playing, passthrough, graphOn;
        bool upstreamUntouched; // output equals the fetched block exactly
    };
    const Case cases[] = {
        { "paused, graph bypassed: nothing runs", false, false, false, true },
        { "paused, graph on: the generator sounds", false, false, true, false },
        { "playing, graph on", true, false, true, false },
        { "passthrough: no graph", true, true, true, true },
    };
    Doc sine;
    sine.node ("in", "inputNode").node ("osc", "sineOsc", { { "frequency", 1000.0 } }).node ("out", "outputNode");
    sine.wire ("osc", "out");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GraphStage s;
        s.fx.reverb.bypassed.store (false); // would change the block whenever the chain runs
        s.load (sine);
        s.graph().bypassed.store (! c.graphOn);
        s.fx.stage->playing.store (c.playing);
        s.fx.stage->passthrough.store (c.passthrough);
        s.source.value = 0.0f;
        const auto b = s.block (512);
        const bool untouched = firstNonZero (b, 0) < 0 && firstNonZero (b, 1) < 0;
        EXPECT_EQ (untouched, c.upstreamUntouched);
    }
}

TEST (StageGraph, ChannelsBeyondTheStereoPairAndOneChannelDevices)
{
    GraphStage s;
    s.load (chain ("customNode", { { "code", swapCode } }));

    // One channel: the graph's right input is the left channel.
    s.source.value = 0.3f;
    auto mono = s.block (64, 1);
    EXPECT_FLOAT_EQ (mono.getSample (0, 63), 0.3f);

    // Three channels, left and right differ: swapped; channel 2 never touched by the graph.
    struct Ramp : juce::AudioSource
    {
        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (info.buffer->getWritePointer (ch, info.startSample), 0.1f * (float) (ch + 1),
                                                   info.numSamples);
        }
    } ramp;
    s.fx.stage->upstream.store (&ramp);
    auto wide = s.block (64, 3);
    EXPECT_FLOAT_EQ (wide.getSample (0, 63), 0.2f);
    EXPECT_FLOAT_EQ (wide.getSample (1, 63), 0.1f);
    EXPECT_FLOAT_EQ (wide.getSample (2, 63), 0.3f);
}

TEST (StageGraph, AGraphLoadedBeforeTheDeviceStartsRunsItsProgram)
{
    // Start-up order: the state file loads the graph, then the device prepares the stage.
    dsptest::EffectSet fx;
    ConstantSource source;
    source.value = 0.5f;
    Doc d = chain ("customNode", { { "code", "outL = inputL * 0.5; outR = inputR * 0.25" } });
    ASSERT_TRUE (fx.zavivDsp.setGraphFromJson (d.json()).wasOk());
    fx.zavivDsp.bypassed.store (false);
    fx.stage->upstream.store (&source);
    fx.stage->playing.store (true);
    fx.prepare (48000.0, 256);

    juce::AudioBuffer<float> b (2, 256);
    fx.stage->getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 256));
    EXPECT_FLOAT_EQ (b.getSample (0, 255), 0.25f);
    EXPECT_FLOAT_EQ (b.getSample (1, 255), 0.125f);
    fx.stage->upstream.store (nullptr);
}

TEST (StageGraph, DelaysFollowTheRateAndLongBlocksAfterEachPrepare)
{
    struct Case { double rate; int prepared, delivered, expectedAt; };
    const Case cases[] = {
        { 48000.0, 512, 512, 480 },
        { 48000.0, 128, 1000, 480 },  // a block longer than prepared runs in parts
        { 96000.0, 128, 2048, 960 },  // after a rate change
        { 44100.0, 64, 64 * 7, 441 },
    };
    GraphStage s (48000.0, 512);
    s.load (chain ("delay", { { "delayTime", 10.0 } }));
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        s.fx.stage->releaseResources();
        s.fx.stage->prepareToPlay (c.prepared, c.rate);
        s.source.value = 0.0f;
        s.source.impulseAt = 0;
        const auto b = s.block (c.delivered);
        EXPECT_EQ (firstNonZero (b), c.expectedAt);
        EXPECT_FLOAT_EQ (b.getSample (0, c.expectedAt), 1.0f);
    }
}

TEST (StageGraph, TailRunsFiveSecondsAtTheStageRate)
{
    // After the last sound a delay graph keeps running for five seconds of samples: an echo
    // due 4.9 s later still arrives, one due 5.1 s later does not.
    struct Case { double delayMs; bool heard; };
    for (auto c : { Case { 4900.0, true }, Case { 5100.0, false } })
    {
        SCOPED_TRACE (c.delayMs);
        GraphStage s (8000.0, 400);
        s.load (chain ("delay", { { "delayTime", c.delayMs } }));
        s.source.impulseAt = 0;
        bool heard = false;
        for (int i = 0; i < 120; ++i) // 6 s
            heard |= firstNonZero (s.block (400)) >= 0 && i > 0;
        EXPECT_EQ (heard, c.heard);
    }
}

TEST (StageGraph, SwitchedOnAgainTheGraphStartsFromSilence)
{
    // A 100 ms delay holds an impulse when the graph is switched off (or the stage goes
    // bit-perfect) 50 ms after it. Back on, the held impulse must not come out.
    struct Case
    {
        const char* how;
        bool playingBefore, passthrough, graphStaysOn, playingAfter;
    };
    const Case cases[] = {
        { "off while playing, on while paused", true, false, false, false },
        { "off while playing, on while playing", true, false, false, true },
        { "off while stopped past the idle tail", false, false, false, false },
        { "off and bit-perfect", true, true, false, true },
        { "bit-perfect with the graph on", true, true, true, true },
    };
    const auto blocks = [] (GraphStage& s, int count)
    {
        int first = -1;
        for (int i = 0; i < count && first < 0; ++i)
            if (firstNonZero (s.block (480)) >= 0)
                first = i;
        return first;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        GraphStage s (48000.0, 480);
        s.load (chain ("delay", { { "delayTime", 100.0 } }));
        s.fx.stage->playing.store (c.playingBefore);
        if (! c.playingBefore)
        {
            // Off and stopped past the stage's idle tail, then on again with nothing played.
            s.graph().bypassed.store (true);
            blocks (s, 300);
            s.graph().bypassed.store (false);
            blocks (s, 1); // the switch's fade, in which the dry block still sounds
        }
        s.source.impulseAt = 0;
        EXPECT_EQ (blocks (s, 5), -1);

        s.graph().bypassed.store (! c.graphStaysOn);
        s.fx.stage->passthrough.store (c.passthrough);
        s.fx.stage->playing.store (c.playingAfter);
        blocks (s, 300);

        s.fx.stage->passthrough.store (false);
        s.graph().bypassed.store (false);
        EXPECT_EQ (blocks (s, 30), -1);
    }
}

TEST (StageGraph, GraphOutputIsNotClippedBeforeTheVolume)
{
    // A graph may boost past full scale and the volume after it bring the level back.
    struct Case { const char* name; float upstream; Doc doc; float volume, expected; };
    Doc twoOutputs = chain ("linearGain", { { "gain", 1.0 } });
    twoOutputs.node ("out2", "outputNode").wire ("x", "out2");
    const Case cases[] = {
        { "x2 at half volume", 0.8f, chain ("linearGain", { { "gain", 2.0 } }), 0.5f, 0.8f },
        { "two output nodes add up", 0.7f, twoOutputs, 1.0f, 1.4f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GraphStage s;
        s.fx.stage->volumeTarget.store (c.volume);
        s.load (c.doc);
        s.source.value = c.upstream;
        EXPECT_NEAR (s.settle (200), c.expected, 1e-3f);
    }
}

TEST (StageGraph, SwitchingTheGraphOnOrOffFadesInsteadOfJumping)
{
    // A graph that mutes a steady 0.5: each switch ramps between the two over about 10 ms.
    GraphStage s (48000.0, 256);
    s.load (chain ("linearGain", { { "gain", 0.0 } }));
    s.source.value = 0.5f;
    EXPECT_FLOAT_EQ (s.settle (8), 0.0f);

    float previous = 0.0f;
    for (const bool on : { false, true, false })
    {
        SCOPED_TRACE (on ? "switched on" : "switched off");
        s.graph().bypassed.store (! on);
        float biggestStep = 0.0f;
        juce::AudioBuffer<float> b;
        for (int block = 0; block < 4; ++block)
        {
            b = s.block (256);
            for (int i = 0; i < 256; ++i)
            {
                biggestStep = std::max (biggestStep, std::abs (b.getSample (0, i) - previous));
                previous = b.getSample (0, i);
            }
        }
        EXPECT_LT (biggestStep, 0.01f);
        EXPECT_FLOAT_EQ (b.getSample (0, 255), on ? 0.0f : 0.5f);
        EXPECT_FLOAT_EQ (b.getSample (1, 255), on ? 0.0f : 0.5f);
    }
}

TEST (StageGraph, AGeneratorSwitchedOffWhilePausedFadesOut)
{
    // Paused long past the stage's idle tail, a DC source in the graph sounds; switched off, it
    // ramps down instead of stopping dead.
    GraphStage s (48000.0, 480);
    s.fx.stage->playing.store (false);
    s.load (chain ("dcInput", { { "offset", 0.5 } }));
    EXPECT_FLOAT_EQ (s.settle (300, 480), 0.5f);

    s.graph().bypassed.store (true);
    float previous = 0.5f, biggestStep = 0.0f;
    juce::AudioBuffer<float> b;
    for (int block = 0; block < 4; ++block)
    {
        b = s.block (480);
        for (int i = 0; i < 480; ++i)
        {
            biggestStep = std::max (biggestStep, std::abs (b.getSample (0, i) - previous));
            previous = b.getSample (0, i);
        }
    }
    EXPECT_LT (biggestStep, 0.01f);
    EXPECT_EQ (b.getSample (0, 479), 0.0f);
}
