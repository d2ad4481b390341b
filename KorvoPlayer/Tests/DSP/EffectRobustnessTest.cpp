/*
 * Drives many audio effects, each at extreme settings, with silence, noise, a square wave and a DC
 * step at four sample rates, and fails on output that is not finite or grows beyond a bound. Each
 * effect is wrapped in a pair of prepare and run functions, so one parameterised test serves
 * processors with different interfaces. Factories are kept in a list, and the test parameter is an
 * index into it. The test calls the chosen factory anew for every combination, prepares the
 * effect, runs a quarter of a second in place and inspects the buffer. Silence must also come out
 * nearly silent.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DspTestUtil.h"

#include <functional>
#include <memory>

using namespace dsptest;

namespace
{
// One effect behind a uniform face, configured in an aggressive but legal setting.
struct Effect
{
    std::function<void (const juce::dsp::ProcessSpec&)> prepare;
    std::function<void (juce::AudioBuffer<float>&, int)> run;
    // Type-erased shared ownership, so the processor lives as long as the Effect whatever its
    // class.
    std::shared_ptr<void> owner;
};

// The name becomes part of the test name, so it must be unique in the list. make has to return a
// new processor on every call, or state would carry over between runs.
struct Factory { const char* name; std::function<Effect()> make; };

// Wraps a processor that takes a JUCE process context. The lambdas copy the shared pointer, so the
// caller's local may go out of scope. Bypass and parameters must be set beforehand, because this
// prepare does nothing else.
template <typename P>
Effect contextEffect (std::shared_ptr<P> p)
{
    return { [p] (const juce::dsp::ProcessSpec& s) { p->prepare (s); },
             [p] (juce::AudioBuffer<float>& b, int block) { runContext (*p, b, block); }, p };
}

std::vector<Factory> firstFactories()
{
    return {
        { "eq-min", [] {
              auto e = std::make_shared<EqualizerProcessor>();
              // The bands run from 20 Hz to 20 + 1800 * 11 = 19820 Hz, so the top one sits close
              // to the 22050 Hz Nyquist limit of the lowest rate.
              for (int i = 0; i < 12; ++i) e->setBand (i, 20.0f + 1800.0f * (float) i, 12, 20);
              e->setBandType (0, 0); e->setBandType (11, 4); e->bypassed = false; e->setMasterGain (12);
              return Effect { [e] (auto& s) { e->prepare (s); },
                              [e] (auto& b, int block) { for (int s = 0; s < b.getNumSamples(); s += block) {
                                  // This processor takes a buffer and not a context, so the blocks
                                  // are cut here. Each view shares the caller's memory, and jmin
                                  // shortens the last one.
                                  juce::AudioBuffer<float> v (b.getArrayOfWritePointers(), 2, s, juce::jmin (block, b.getNumSamples() - s));
                                  e->processBlock (v); } }, e }; } },
        { "eq-parallel", [] {
              auto e = std::make_shared<EqualizerProcessor>();
              // Gains climb from -12 to +10 dB in steps of 2, and the low Q makes the bands
              // overlap widely.
              for (int i = 0; i < 12; ++i) e->setBand (i, 20 + 1500.0f * i, -12 + 2.0f * i, 0.1f);
              e->setPhaseMode (1); e->bypassed = false;
              return Effect { [e] (auto& s) { e->prepare (s); },
                              [e] (auto& b, int block) { for (int s = 0; s < b.getNumSamples(); s += block) {
                                  juce::AudioBuffer<float> v (b.getArrayOfWritePointers(), 2, s, juce::jmin (block, b.getNumSamples() - s));
                                  e->processBlock (v); } }, e }; } },
        { "eq-linear-phase", [] {
              auto e = std::make_shared<EqualizerProcessor>();
              // Neighbouring bands pull 12 dB in opposite directions, which gives the response
              // steep slopes between them.
              for (int i = 0; i < 12; ++i) e->setBand (i, 20.0f + 1800.0f * (float) i, (i % 2) ? 12.0f : -12.0f, 4);
              e->setPhaseMode (3); e->bypassed = false;
              return Effect { [e] (auto& s) { e->prepare (s); },
                              [e] (auto& b, int block) { for (int s = 0; s < b.getNumSamples(); s += block) {
                                  juce::AudioBuffer<float> v (b.getArrayOfWritePointers(), 2, s, juce::jmin (block, b.getNumSamples() - s));
                                  e->processBlock (v); } }, e }; } },
        { "comp-single", [] {
              auto c = std::make_shared<CompressorProcessor>();
              c->setPresetForMode (CompressorProcessor::SingleBand, 4); c->setEnabled (true);
              return contextEffect (c); } },
        { "comp-bezier-expand", [] {
              auto c = std::make_shared<CompressorProcessor>();
              // Starting from the current parameters leaves the fields not named here at legal
              // values.
              auto p = c->getParameters(); p.detector = 1; p.dynamicMode = 1; p.ratio = 16; p.makeupDb = 20; p.lookahead = true;
              c->applyParameters (p); c->setEnabled (true);
              return contextEffect (c); } },
        { "comp-multi", [] {
              auto c = std::make_shared<CompressorProcessor>();
              c->setPresetForMode (CompressorProcessor::MultiBand, 5); c->setEnabled (true);
              return contextEffect (c); } },
        { "comp-butter", [] {
              auto c = std::make_shared<CompressorProcessor>();
              auto p = c->getParameters(); p.mode = 2; p.butterInputGain = 1; p.butterOutput = 1;
              c->applyParameters (p); c->setEnabled (true);
              return contextEffect (c); } },
        { "transient", [] {
              auto t = std::make_shared<TransientShaperProcessor>();
              TransientShaperPreset p; p.attackDb = 15; p.sustainDb = 24; p.hypeWet = 1; p.lookaheadMs = 5;
              t->setParameters (p); t->bypassed = false;
              return contextEffect (t); } },
        { "transient-mb-smooth", [] {
              auto t = std::make_shared<TransientShaperProcessor>();
              TransientShaperPreset p; p.attackDb = -15; p.sustainDb = -24; p.multiband = true; p.bezierDetect = true; p.hypeWet = 0.5f;
              t->setParameters (p); t->bypassed = false;
              return contextEffect (t); } },
        { "tube-hot", [] {
              auto t = std::make_shared<TubeSaturationProcessor>();
              // auto makes a copy, so the edits below do not reach the shared preset table and
              // other tests.
              auto p = TubeSaturationProcessor::presets[5]; p.drive = 1; p.wetLevel = 1; p.chebyshev2 = 1; p.chebyshev4 = 1;
              p.oddHarmonicSuppress = 0; p.outputGain = 12; p.airAmount = 1; p.midPresence = 1; p.softClipThreshold = 1;
              t->setParameters (p); t->bypassed = false;
              return contextEffect (t); } },
        { "tape-hot", [] {
              auto t = std::make_shared<TubeSaturationProcessor>();
              auto p = TubeSaturationProcessor::presets[13]; p.tapeInputGain = 1; p.tapeHeadBump = 1; p.tapeSlew = 1; p.tapeCoils = 1; p.tapeHype = 1;
              t->setParameters (p); t->bypassed = false;
              return contextEffect (t); } },
        { "vinyl-worn", [] {
              auto t = std::make_shared<TubeSaturationProcessor>();
              auto p = TubeSaturationProcessor::presets[17]; p.vinylHLimit = 1; p.vinylWear = 1; p.vinylMidHip = 1; p.vinylSideHip = 1;
              t->setParameters (p); t->bypassed = false;
              return contextEffect (t); } },
        { "purest-mojo-focus", [] {
              // Cycles through the three sine-shaping modes block by block at full drive.
              auto t = std::make_shared<TubeSaturationProcessor>();
              // Held by pointer because a by-value capture is const inside the lambda. The count
              // then runs on from block to block, and starts at 0 with each new Effect.
              auto counter = std::make_shared<int> (0);
              return Effect { [t] (const juce::dsp::ProcessSpec& s) { t->prepare (s); t->bypassed = false; },
                              [t, counter] (juce::AudioBuffer<float>& b, int block) {
                                  for (int s = 0; s < b.getNumSamples(); s += block) {
                                      // The index goes 18, 22, 26 and round again, while
                                      // chebyshev4 below steps through 0, 0.25, 0.5, 0.75 and 1.
                                      // As 3 and 5 share no factor, 15 blocks meet every pairing;
                                      // the shortest run, 11025 samples at 44.1 kHz, has 22
                                      // blocks.
                                      auto p = TubeSaturationProcessor::presets[18 + 4 * (*counter % 3)];
                                      p.drive = 1; p.chebyshev2 = 1; p.chebyshev4 = (float) (*counter % 5) / 4.0f; p.outputGain = 12;
                                      // The parameters change ahead of each block, with the
                                      // processor's state left in place, so the switch between
                                      // modes is tested too. runContext offers no such hook, hence
                                      // the loop here.
                                      t->setParameters (p); ++*counter;
                                      juce::dsp::AudioBlock<float> ab (b.getArrayOfWritePointers(), 2, (size_t) s, (size_t) juce::jmin (block, b.getNumSamples() - s));
                                      t->process (juce::dsp::ProcessContextReplacing<float> (ab)); } }, t }; } },
        { "psycho-dance-min", [] {
              auto e = std::make_shared<PsychoacousticTargetEQProcessor>();
              e->setParameters ({ 8, 0.0f, 12.0f, 1.0f }); e->bypassed = false;
              return contextEffect (e); } },
        { "psycho-loudness-parallel", [] {
              auto e = std::make_shared<PsychoacousticTargetEQProcessor>();
              e->setParameters ({ 5, 0.0f, 12.0f, 1.0f }); e->setPhaseMode (1); e->bypassed = false;
              return contextEffect (e); } },
        { "psycho-dance-linear", [] {
              auto e = std::make_shared<PsychoacousticTargetEQProcessor>();
              // Same four parameters as psycho-dance-min, so the phase mode is what sets this case
              // apart.
              e->setParameters ({ 8, 0.0f, 12.0f, 1.0f }); e->setPhaseMode (4); e->bypassed = false;
              return contextEffect (e); } },
    };
}

// Stereo image, colour, delay, restoration, reconstruction, air, lo-fi and monitoring
// effects at their extremes: every mode, 0 dB delay feedback, the longest 8x kernel.
std::vector<Factory> laterFactories()
{
    // Returns a factory that captures its arguments by value, since it is called long after this
    // function has ended. One pair of numbers fills the fields of all modes: a also serves as
    // rotation, depth, width and detune, b as q and centre. Mode 3 with a = 1 and a = 0 thus gives
    // the two doubler cases.
    auto msPhase = [] (int mode, float a, float b)
    {
        return [mode, a, b] {
            auto m = std::make_shared<MidSidePhaseRotationProcessor>();
            MidSidePhaseRotationProcessor::Parameters p;
            p.mode = mode; p.width = 2; p.rotation = a; p.crossoverFreq = 500; p.midDepth = p.sideDepth = a; p.q = b;
            p.widerWidth = a; p.widerCenter = b; p.doublerDetune = a; p.mix = 1;
            m->setParameters (p); m->bypassed = false;
            return contextEffect (m); };
    };
    // Takes a preset as the base and lets the callback push selected fields to their extremes on a
    // copy.
    auto loFi = [] (int preset, std::function<void (LoFiProcessor::Parameters&)> edit)
    {
        return [preset, edit] {
            auto l = std::make_shared<LoFiProcessor>();
            auto p = LoFiProcessor::presets()[(size_t) preset].parameters;
            edit (p); l->setParameters (p); l->bypassed = false;
            return contextEffect (l); };
    };
    auto timeDomain = [] (int family, float length, int oversample, bool minimumPhase)
    {
        return [=] {
            auto t = std::make_shared<TimeDomainProcessor>();
            TimeDomainProcessor::Parameters p;
            p.filterMode = family; p.filterLength = length; p.oversample = oversample; p.minimumPhase = minimumPhase;
            t->setParameters (p); t->bypassed = false;
            return contextEffect (t); };
    };
    return {
        { "muses02-hot", [] {
              auto m = std::make_shared<Muses02Processor>();
              Muses02ProcessorParameters p;
              // Fill every field first and override afterwards; in the reverse order the loop
              // would wipe out the named settings.
              for (int i = 0; i < Muses02ProcessorParameters::numFields; ++i) p.field (i) = 1;
              // The low crossover (2000 Hz) lies above the high one (1000 Hz), so the band split
              // has to cope with crossed limits.
              p.drive = 5; p.outputGain = 4; p.lowCrossover = 2000; p.highCrossover = 1000; p.bassGain = 0;
              m->setParameters (p); m->bypassed = false;
              return contextEffect (m); } },
        { "ms-phase-six-sections", msPhase (0, 0.9f, 0.0f) },
        { "ms-zedor", msPhase (1, 1.0f, 0.0f) },
        { "ms-wider", msPhase (2, 1.0f, 0.0f) },
        { "ms-doubler-up", msPhase (3, 1.0f, 0.0f) },
        { "ms-doubler-down", msPhase (3, 0.0f, 0.0f) },
        { "dual-delay-unity-feedback", [] {
              auto d = std::make_shared<DualDelayProcessor>();
              DualDelayProcessor::Parameters p;
              p.wetGainLDb = p.wetGainRDb = 0; p.feedbackLDb = p.feedbackRDb = p.xfeedbackLDb = p.xfeedbackRDb = 0;
              p.delayTimeLMs = 10; p.delayTimeRMs = 11; p.hpCutoffL = p.hpCutoffR = 20;
              // The modulation depth equals the whole 10 ms left delay, on top of a feedback loop
              // with every gain at 0 dB.
              p.lfoRateL = p.lfoRateR = 10; p.lfoDepthLMs = p.lfoDepthRMs = 10;
              d->setParameters (p); d->bypassed = false;
              return contextEffect (d); } },
        { "crossover-eight-outputs", [] {
              auto x = std::make_shared<CrossoverProcessor>();
              CrossoverProcessor::Record r;
              r.numChannels = 8;
              // The modulo terms spread different settings over the outputs: c % 7 and (c + 3) % 7
              // each run through 0 to 6 within the eight channels, three apart, so both filter
              // slots meet each value.
              for (int c = 0; c < 8; ++c)
                  r.channels[c] = { 1 + c % 3, 24, 20, c % 2 == 1, true, { c % 7, 24, 20.5f + 100 * c, true }, { (c + 3) % 7, 24, 19999, true } };
              x->setRecord (r); x->bypassed = false;
              return Effect { [x] (const juce::dsp::ProcessSpec& s) { x->prepare (s); },
                              [x] (juce::AudioBuffer<float>& b, int block) {
                                  // The common test supplies stereo, while this effect writes
                                  // eight outputs, so it works on a wider buffer. A new JUCE
                                  // buffer is not zeroed, hence the clear before the two inputs
                                  // are copied in.
                                  juce::AudioBuffer<float> wide (8, b.getNumSamples());
                                  wide.clear();
                                  for (int ch = 0; ch < 2; ++ch) wide.copyFrom (ch, 0, b, ch, 0, b.getNumSamples());
                                  runContext (*x, wide, block);
                                  // Checked here because two channels are copied back, and a fault
                                  // in outputs 2 to 7 would otherwise go unnoticed.
                                  EXPECT_TRUE (allFinite (wide, 1000.0f)) << "an output of eight";
                                  for (int ch = 0; ch < 2; ++ch) b.copyFrom (ch, 0, wide, ch, 0, b.getNumSamples()); }, x }; } },
        { "dsee-everything", [] {
              auto d = std::make_shared<DSEEProcessor>();
              DSEEProcessor::Parameters p;
              p.strength = p.artifactRemoval = p.envelopeSmoothing = p.transientBoost = p.exciterAmount = p.wetLevel = 1;
              p.crossoverHz = 1000; p.restorationStartHz = 1000;
              d->setParameters (p); d->bypassed = false;
              return contextEffect (d); } },
        { "time-domain-longest-8x", timeDomain (2, 1.0f, 8, false) },
        { "time-domain-long-fft-min-phase", timeDomain (9, 1.0f, 1, true) },
        { "time-domain-short-direct", timeDomain (4, 0.0f, 1, false) },
        { "air-full", [] {
              auto a = std::make_shared<AirProcessor>();
              a->setParameters ({ 0, 1, 0, 1, 1, 1 }); a->bypassed = false;
              return contextEffect (a); } },
        { "lofi-derez-crush", loFi (1, [] (auto& p) { p.derez = 0; p.bitDepth = 0.02f; }) },
        { "lofi-groove", loFi (2, [] (auto& p) { p.wear = 1; p.gvMix = 1; }) },
        { "lofi-dust", loFi (3, [] (auto& p) { p.amount = 1; p.decay = 0.99f; p.antiAlias = 0.1f; }) },
        { "lofi-flutter", loFi (4, [] (auto& p) { p.depth = 1; p.wow = 1; p.flutter = 1; }) },
        { "speaker-sim-everything", [] {
              auto s = std::make_shared<SpeakerSimulationProcessor>();
              SpeakerSimulationProcessor::Parameters p;
              // As with muses02-hot, the blanket fill must come before the named fields.
              for (int i = 0; i < SpeakerSimulationProcessor::Parameters::numFields; ++i) p.field (i) = 1;
              p.crossfeedCutoff = 2000; p.azimuth = -90; p.elevation = 90; p.roomDamping = 0; p.cabType = 3;
              s->setParameters (p); s->bypassed = false;
              return contextEffect (s); } },
        { "ambisonic-reverb", [] {
              auto a = std::make_shared<AmbisonicSpatialProcessor>();
              a->setHrtfFile (korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("hrtf/irsOrd3.wav"));
              a->setPreset (3);
              // Read after setPreset, so the fields not edited here keep the values of that
              // preset.
              auto p = a->getParameters(); p.reverbDecay = 10; p.reverbWet = 1; p.reverbDamping = 0; p.reverbHighFreq = 16000;
              a->setParameters (p); a->bypassed = false;
              return contextEffect (a); } },
        { "monitoring-every-mode", [] {
              // Steps through the seventeen modes block by block.
              auto m = std::make_shared<MonitoringProcessor>();
              auto counter = std::make_shared<int> (0);
              return Effect { [m] (const juce::dsp::ProcessSpec& s) { m->prepare (s); m->bypassed = false; },
                              [m, counter] (juce::AudioBuffer<float>& b, int block) {
                                  for (int s = 0; s < b.getNumSamples(); s += block) {
                                      // One instance passes through all modes, so state left by
                                      // one mode is met by the next. Even the shortest run has 22
                                      // blocks, enough for seventeen modes.
                                      m->setMode ((*counter)++ % MonitoringProcessor::numModes);
                                      juce::dsp::AudioBlock<float> ab (b.getArrayOfWritePointers(), 2, (size_t) s, (size_t) juce::jmin (block, b.getNumSamples() - s));
                                      m->process (juce::dsp::ProcessContextReplacing<float> (ab)); } }, m }; } },
    };
}

// The order must be the same on every call, because the test and its name generator each rebuild
// the list and look up the same index.
std::vector<Factory> factories()
{
    auto all = firstFactories();
    for (auto& f : laterFactories())
        all.push_back (f);
    return all;
}

// The fixed seed makes a failure repeatable. Noise draws separately for each channel, so it holds
// both mid and side content; the other kinds put the same value on both channels, which leaves the
// side at zero.
juce::AudioBuffer<float> signal (int kind, double fs, int n)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (42);
    for (int i = 0; i < n; ++i)
    {
        float v = 0.0f;
        switch (kind)
        {
            case 0: v = 0.0f; break;                                                  // silence
            case 1: v = rng.nextFloat() * 2.0f - 1.0f; break;                         // full-scale noise
            case 2: v = std::fmod (i * 1000.0 / fs, 1.0) < 0.5 ? 1.0f : -1.0f; break; // 1 kHz square
            // The first quarter is silent, so the jump meets an effect that is already running,
            // and the constant level after it shows up slow drift.
            default: v = i < n / 4 ? 0.0f : 1.0f; break;                              // DC step
        }
        b.setSample (0, i, v);
        b.setSample (1, i, kind == 1 ? rng.nextFloat() * 2.0f - 1.0f : v);
    }
    return b;
}
} // namespace

class EffectRobustness : public ::testing::TestWithParam<int> {};

TEST_P (EffectRobustness, FiniteAndBoundedAtEveryRateAndSignal)
{
    const char* names[] = { "silence", "noise", "square", "dc-step" };
    const auto f = factories()[(size_t) GetParam()];
    for (double fs : { 44100.0, 96000.0, 192000.0, 384000.0 })
        for (int kind = 0; kind < 4; ++kind)
        {
            // A new effect for each rate and signal keeps filter memory and counters from the
            // previous run out of this one.
            auto e = f.make();
            e.prepare ({ fs, 512, 2 });
            auto b = signal (kind, fs, (int) (fs * 0.25));
            e.run (b, 512);
            // Boosting settings legitimately lift full scale by tens of dB; the bound
            // catches runaway filters and NaN, not legitimate gain.
            EXPECT_TRUE (allFinite (b, 1000.0f)) << f.name << " @ " << fs << " " << names[kind];
            // Generated noise or self-oscillation would pass the wide bound above. 1e-3 is -60 dB
            // relative to full scale, measured on the left channel over the whole run.
            if (kind == 0)
                EXPECT_LT (rms (b), 1e-3) << f.name << " @ " << fs << " makes sound from silence";
        }
}

// Range leaves out its end, so the indices stop at size - 1. Entries added to either factory list
// are picked up without a change here.
INSTANTIATE_TEST_SUITE_P (Effects, EffectRobustness, ::testing::Range (0, (int) factories().size()),
                          [] (const ::testing::TestParamInfo<int>& info)
                          {
                              // Google Test accepts letters, digits and underscores in these
                              // names, so eq-min is registered as eq_min.
                              juce::String n (factories()[(size_t) info.param].name);
                              return n.replaceCharacter ('-', '_').toStdString();
                          });
