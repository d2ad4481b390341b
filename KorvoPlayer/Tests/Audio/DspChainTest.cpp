#include <complex>
#include <gtest/gtest.h>
#include "EngineRig.h"
#include "DSP/DspChain.h"
#include "DSP/DSPAudioSource.h"

using namespace korvotest;

namespace
{
// A slot stand-in that adds its own mark to the block and logs its slot number.
struct MarkingSlot : juce::dsp::ProcessorBase
{
    MarkingSlot (int s, std::vector<int>* l) : slot (s), log (l) {}
    void prepare (const juce::dsp::ProcessSpec&) override {}
    void reset() override {}
    void process (const juce::dsp::ProcessContextReplacing<float>&) override
    {
        if (log != nullptr)
            log->push_back (slot);
    }
    int slot;
    std::vector<int>* log;
};

void fillMarkingSlots (DspChain& chain, std::vector<int>* log)
{
    for (int s = 0; s < 18; ++s)
        chain.slots[(size_t) s] = std::make_unique<MarkingSlot> (s, log);
}

std::vector<int> runOnce (DspChain& chain)
{
    std::vector<int> log;
    for (auto& slot : chain.slots)
        if (auto* m = dynamic_cast<MarkingSlot*> (slot.get()))
            m->log = &log;
    chain.updateIfOrderChanged();
    juce::AudioBuffer<float> buffer (2, 16);
    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::ProcessContextReplacing<float> ctx (block);
    for (auto* p : chain.getProcessingList())
        if (p != nullptr)
            p->process (ctx);
    return log;
}
} // namespace

TEST (DspChain, OrderEntriesDecideWhatRuns)
{
    DSPChainOrder order;
    DspChain chain (order);
    fillMarkingSlots (chain, nullptr);

    order.setOrder (DSPChainOrder::defaultOrder());
    auto ran = runOnce (chain);
    std::vector<int> expected (DSPChainOrder::defaultOrder().begin(), DSPChainOrder::defaultOrder().end());
    expected.push_back (17); // environment always last
    EXPECT_EQ (expected, ran);

    // invalid entries leave their position empty; a doubled slot runs twice
    DSPChainOrder::Order odd { 5, -1, 17, 99, 5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12 };
    order.setOrder (odd);
    ran = runOnce (chain);
    EXPECT_EQ ((std::vector<int> { 5, 5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 17 }), ran);

    // two orders between two blocks: one rebuild, with the later order
    const auto rebuilds = chain.getRebuildCount();
    DSPChainOrder::Order first = DSPChainOrder::defaultOrder();
    DSPChainOrder::Order second = DSPChainOrder::defaultOrder();
    std::reverse (second.begin(), second.end());
    order.setOrder (first);
    order.setOrder (second);
    ran = runOnce (chain);
    EXPECT_EQ (rebuilds + 1, chain.getRebuildCount());
    EXPECT_EQ (second[0], ran.front());
    runOnce (chain);
    EXPECT_EQ (rebuilds + 1, chain.getRebuildCount()); // no change, no rebuild
}

// The message thread publishes orders as fast as it can while the audio thread renders: every
// block runs one complete published order (never a mix of two), and the last order published
// is the one that runs at the end.
TEST (DspChain, ReorderWhileRenderingNeverTearsTheOrder)
{
    DSPChainOrder order;
    DspChain chain (order);
    fillMarkingSlots (chain, nullptr);

    // Orders are rotations of 0..16: any mix of two rotations is detectable.
    auto rotation = [] (int k)
    {
        DSPChainOrder::Order o;
        for (int i = 0; i < 17; ++i)
            o[(size_t) i] = (i + k) % 17;
        return o;
    };
    order.setOrder (rotation (0));
    chain.rebuildOrder();

    std::atomic<bool> stopRendering { false };
    std::atomic<int> torn { 0 }, blocks { 0 };
    std::vector<int> log;
    log.reserve (64);
    for (auto& slot : chain.slots)
        if (auto* m = dynamic_cast<MarkingSlot*> (slot.get()))
            m->log = &log;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::dsp::AudioBlock<float> block (buffer);
        juce::dsp::ProcessContextReplacing<float> ctx (block);
        while (! stopRendering.load())
        {
            log.clear();
            chain.updateIfOrderChanged();
            for (auto* p : chain.getProcessingList())
                if (p != nullptr)
                    p->process (ctx);

            bool ok = log.size() == 18 && log.back() == 17;
            for (size_t i = 1; ok && i < 17; ++i)
                ok = log[i] == (log[i - 1] + 1) % 17;
            if (! ok)
                ++torn;
            ++blocks;
        }
    });

    const int publishes = 20000;
    for (int k = 1; k <= publishes; ++k)
        order.setOrder (rotation (k % 17));

    const int after = blocks.load();
    while (blocks.load() < after + 3)
        std::this_thread::yield();
    stopRendering = true;
    audio.join();

    EXPECT_EQ (0, torn.load());
    EXPECT_GT (blocks.load(), 3);
    ASSERT_EQ (18u, log.size());
    EXPECT_EQ (publishes % 17, log.front()); // the last order reached the audio thread
}

TEST (DspStage, IdleAndPlayingPaths)
{
    EngineRig rig;
    auto& e = rig.engine;
    e.deviceManager.closeAudioDevice(); // drive the stage by hand
    auto& stage = *e.dspSource;
    stage.upstream = nullptr;
    stage.prepareToPlay (256, 44100.0);

    juce::AudioBuffer<float> buffer (2, 256);
    auto fill = [&] { for (int c = 0; c < 2; ++c) for (int i = 0; i < 256; ++i) buffer.setSample (c, i, 0.25f); };

    // idle: no upstream gives silence, nothing runs, the analyser sees nothing
    fill();
    stage.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 256));

    // playing with a source: unity gains leave samples untouched
    juce::ToneGeneratorAudioSource tone;
    tone.setAmplitude (0.5f);
    tone.prepareToPlay (256, 44100.0);
    stage.upstream = &tone;
    stage.playing = true;
    stage.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    juce::AudioBuffer<float> reference (2, 256);
    juce::ToneGeneratorAudioSource tone2;
    tone2.setAmplitude (0.5f);
    tone2.prepareToPlay (256, 44100.0);
    tone2.getNextAudioBlock (juce::AudioSourceChannelInfo (reference));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (reference.getSample (0, i), buffer.getSample (0, i));

    // muted volume stage: silence after the ramp
    stage.volumeTarget = 0.0f;
    for (int k = 0; k < 20; ++k)
        stage.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 256));

    // passthrough still applies the gains
    stage.passthrough = true;
    stage.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 256));
    stage.upstream = nullptr;
    stage.releaseResources();
}

// Every bin shown against a plain DFT of the same windowed frame (a Hann window of mean 1 over
// the mono sum), for a frame of tones between bins and noise, unequal on the two channels.
TEST (FFTAnalyzer, EveryBinIsTheWindowedFramesDft)
{
    FFTAnalyzer fft;
    fft.prepare ({ 48000.0, 1024, 2 });
    constexpr int n = FFTAnalyzer::fftSize;
    juce::AudioBuffer<float> buffer (2, n);
    juce::Random random (7);
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) i / 48000.0;
        buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t) + 0.1 * (random.nextFloat() - 0.5f)));
        buffer.setSample (1, i, (float) (0.25 * std::cos (2.0 * juce::MathConstants<double>::pi * 9876.5 * t) + 0.05 * (random.nextFloat() - 0.5f)));
    }
    std::vector<double> frame (n);
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
        windowSum += 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1));
    for (int i = 0; i < n; ++i)
        frame[(size_t) i] = (buffer.getSample (0, i) + buffer.getSample (1, i)) * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (n - 1))) * n / windowSum;
    juce::dsp::AudioBlock<float> block (buffer);
    fft.process (juce::dsp::ProcessContextReplacing<float> (block));

    double worst = 0.0;
    int worstBin = -1;
    for (int k = 0; k < FFTAnalyzer::numBins; ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += frame[(size_t) i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * k * i / n);
        const double error = std::abs (fft.getMagnitude (k) - std::abs (sum));
        if (error > worst)
            worst = error, worstBin = k;
    }
    // The tones reach about 300; float rounding stays far below a thousandth of that.
    EXPECT_LT (worst, 0.02) << "bin " << worstBin;
    EXPECT_GT (fft.getMagnitude ((int) std::round (1234.5 / (48000.0 / n))), 100.0f);
}

TEST (FFTAnalyzer, FramesAndPeakBin)
{
    FFTAnalyzer fft;
    juce::dsp::ProcessSpec spec { 44100.0, 5000, 2 };
    fft.prepare (spec);

    // 1 kHz sits between bins 23 and 24 at 44.1 kHz; use an exact bin centre instead
    const double binHz = 44100.0 / 1024.0;
    const double f = binHz * 40;
    auto makeBlock = [&] (juce::AudioBuffer<float>& b, int n, int offset)
    {
        b.setSize (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float v = (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * (offset + i) / 44100.0);
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }
    };

    juce::AudioBuffer<float> buffer;
    // three blocks of 256: no frame yet
    for (int k = 0; k < 3; ++k)
    {
        makeBlock (buffer, 256, k * 256);
        juce::dsp::AudioBlock<float> block (buffer);
        fft.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    EXPECT_EQ (0.0f, fft.getDisplay (40));

    makeBlock (buffer, 256, 768);
    {
        juce::dsp::AudioBlock<float> block (buffer);
        fft.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    int peak = 0;
    for (int k = 1; k < FFTAnalyzer::numBins; ++k)
        if (fft.getMagnitude (k) > fft.getMagnitude (peak))
            peak = k;
    EXPECT_EQ (40, peak);
    // sum of two unit sines, Hann window with mean 1: magnitude about 2 * 1024 / 2
    EXPECT_NEAR (1024.0f, fft.getMagnitude (40), 30.0f);
    EXPECT_NEAR (0.3f * fft.getMagnitude (40) / 1024.0f, fft.getSmoothed (40), 1e-4f);

    // the block passes unchanged
    makeBlock (buffer, 5000, 0);
    juce::AudioBuffer<float> copy (buffer);
    {
        juce::dsp::AudioBlock<float> block (buffer);
        fft.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (copy.getSample (0, i), buffer.getSample (0, i));

    fft.reset();
    EXPECT_EQ (0.0f, fft.getDisplay (40));
    EXPECT_NEAR (1.0f, fft.getWeight ((int) std::round (1000.0 / binHz)), 0.05f);
}
