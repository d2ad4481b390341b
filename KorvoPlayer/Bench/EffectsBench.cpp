/*
 * Measures each effect alone and then in chains, always on the same second of noise. Each
 * benchmark builds its own Effects, selects a mode or preset, switches the effect on, and passes
 * runSeconds a callback that processes one block in place. runSeconds owns the timed loop, feeds
 * the noise through in blocks of up to 512 frames and sets the counter. The equaliser takes the
 * buffer directly, while the other four go through context, which wraps it for their process call.
 */
#include <benchmark/benchmark.h>
#include "DSP/EqualizerProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"

#include <functional>

// Cost of one second of 96 kHz stereo through each effect; the "xRealTime" counter is
// seconds of audio processed per second of CPU on one core.
namespace effectsbench
{
constexpr double fs = 96000.0;
constexpr int block = 512;

// The fixed seed gives every run the same input, so figures can be compared. A draw in 0..1 is
// mapped to -0.5..0.5: 0.25 becomes 0.5 * (0.5 - 1) = -0.25.
juce::AudioBuffer<float> noiseSecond()
{
    juce::AudioBuffer<float> b (2, (int) fs);
    juce::Random r (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.5f * (r.nextFloat() * 2 - 1));
    return b;
}

// Constructed before the timed loop, so preparing five processors costs the measurement nothing.
// Filter and envelope state then carries on from one iteration to the next, as in continuous
// playback.
struct Effects
{
    EqualizerProcessor eq;
    CompressorProcessor comp;
    TransientShaperProcessor transient;
    TubeSaturationProcessor tube;
    PsychoacousticTargetEQProcessor psycho;

    Effects()
    {
        const juce::dsp::ProcessSpec spec { fs, block, 2 };
        // Alternating gains of -3 and +3 leave no band at zero, so the equaliser has a real curve
        // to apply in all twelve.
        for (int i = 0; i < 12; ++i)
            eq.setBandGain (i, (i % 2) ? 3.0f : -3.0f);
        eq.prepare (spec);
        comp.prepare (spec);
        transient.prepare (spec);
        tube.prepare (spec);
        psycho.prepare (spec);
    }
};

void runSeconds (benchmark::State& state, const std::function<void (juce::AudioBuffer<float>&)>& fn)
{
    const auto source = noiseSecond();
    juce::AudioBuffer<float> work (2, block);
    for (auto _ : state)
    {
        for (int s = 0; s < source.getNumSamples(); s += block)
        {
            // 96000 is not a multiple of 512: after 187 full blocks (95744 frames) the last one
            // has 256.
            const int n = juce::jmin (block, source.getNumSamples() - s);
            // The effects overwrite their input, so each block is copied afresh; otherwise later
            // iterations would process already processed sound.
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, source, ch, s, n);
            // Refers to the memory of work without copying it, and only shortens the length to n.
            juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, n);
            fn (view);
        }
        benchmark::ClobberMemory();
    }
    // One iteration is one second of audio, so iterations per CPU second is the speed: 200
    // iterations in 0.5 s give 400.
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

template <typename P>
void context (P& p, juce::AudioBuffer<float>& b)
{
    juce::dsp::AudioBlock<float> ab (b);
    p.process (juce::dsp::ProcessContextReplacing<float> (ab));
}

void BM_Equalizer (benchmark::State& state)
{
    Effects e;
    e.eq.setPhaseMode ((int) state.range (0));
    e.eq.bypassed = false;
    runSeconds (state, [&] (auto& b) { e.eq.processBlock (b); });
}

void BM_Compressor (benchmark::State& state)
{
    Effects e;
    const int mode = (int) state.range (0);
    // Argument 3 is not passed on as a mode: it edits a copy of the current parameters, which
    // takes effect only through applyParameters.
    if (mode == 3)
    {
        auto p = e.comp.getParameters(); p.detector = 1; p.lookahead = true;
        e.comp.applyParameters (p);
    }
    else
        e.comp.setPresetForMode (mode, mode == 1 ? 5 : 2);
    e.comp.setEnabled (true);
    runSeconds (state, [&] (auto& b) { context (e.comp, b); });
}

void BM_TransientShaper (benchmark::State& state)
{
    Effects e;
    e.transient.setPreset ((int) state.range (0)); // 3: broadband with exciter, 8: multiband with exciter
    e.transient.bypassed = false;
    runSeconds (state, [&] (auto& b) { context (e.transient, b); });
}

void BM_TubeSaturation (benchmark::State& state)
{
    Effects e;
    // One preset per mode: tube, tape, vinyl, purest drive, mojo, focus.
    e.tube.setPreset (TubeSaturationProcessor::firstPreset ((int) state.range (0)));
    e.tube.setSaturationMode ((int) state.range (0));
    e.tube.bypassed = false;
    runSeconds (state, [&] (auto& b) { context (e.tube, b); });
}

void BM_PsychoacousticEQ (benchmark::State& state)
{
    Effects e;
    e.psycho.setPreset (1);
    e.psycho.setPhaseMode ((int) state.range (0));
    e.psycho.bypassed = false;
    runSeconds (state, [&] (auto& b) { context (e.psycho, b); });
}

void BM_ThreeHeaviestTogether (benchmark::State& state)
{
    Effects e;
    e.eq.bypassed = false;
    e.comp.setPresetForMode (CompressorProcessor::MultiBand, 5);
    e.comp.setEnabled (true);
    e.transient.setPreset (8);
    e.transient.bypassed = false;
    // The effects run in series on one buffer, so each one works on the output of the one before
    // it.
    runSeconds (state, [&] (auto& b) {
        e.eq.processBlock (b);
        context (e.comp, b);
        context (e.transient, b);
    });
}

// Switches on all five and runs them in chain order: psychoacoustic EQ, equaliser, tube
// saturation, transient shaper, compressor.
void runAllFive (benchmark::State& state, Effects& e)
{
    // Only switches the effects on; presets must be chosen by the caller beforehand, or the
    // constructed settings are measured.
    e.psycho.bypassed = false;
    e.eq.bypassed = false;
    e.tube.bypassed = false;
    e.transient.bypassed = false;
    e.comp.setEnabled (true);
    runSeconds (state, [&] (auto& b) {
        context (e.psycho, b);
        e.eq.processBlock (b);
        context (e.tube, b);
        context (e.transient, b);
        context (e.comp, b);
    });
}

// Every effect of this family enabled at once (transient shaper multiband with exciter,
// multiband compressor).
void BM_AllEffectsTogether (benchmark::State& state)
{
    Effects e;
    e.psycho.setPreset (1);
    e.transient.setPreset (8);
    e.comp.setPresetForMode (CompressorProcessor::MultiBand, 5);
    runAllFive (state, e);
}

// The same five at the settings each starts with when switched on (single-band compressor,
// broadband transient shaper without exciter, tube mode, neutral target curve).
void BM_AllEffectsAtDefaults (benchmark::State& state)
{
    Effects e;
    runAllFive (state, e);
}

BENCHMARK (BM_Equalizer)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Compressor)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TransientShaper)->Arg (3)->Arg (8)->Unit (benchmark::kMillisecond);
// DenseRange includes both ends, so this registers six cases.
BENCHMARK (BM_TubeSaturation)->DenseRange (0, 5)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PsychoacousticEQ)->Arg (0)->Arg (1)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ThreeHeaviestTogether)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AllEffectsTogether)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AllEffectsAtDefaults)->Unit (benchmark::kMillisecond);
} // namespace effectsbench
