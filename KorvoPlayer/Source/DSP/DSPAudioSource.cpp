/*
 * Runs the player's audio path: it pulls a block from the upstream source, lets the analyser see
 * it, then sends it through the ordered effect chain, the output crossover, the node graph and
 * finally the two gains. The processors come from a shared bank; createDefaultSlots wraps the
 * chain's effects in adapters, and prepareToPlay has to reach them before blocks flow. While
 * playback is stopped the chain runs on for a limited tail, after which blocks go out unprocessed.
 * Gain targets are atomics picked up once per processed block, either ramped or applied at once.
 */
#include "DSP/DSPAudioSource.h"
#include "DSP/ProcessorAdapter.h"
#include "DSP/PluginManager.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/EnvironmentProcessor.h"
#include "DSP/ZavivDSPProcessor.h"

// Copies the bank's handles. bank.chainOrder is dereferenced here and must be set, whereas the
// crossover, analyser, gains and node graph may be null and are tested before use.
DSPAudioSource::DSPAudioSource (const DspEffectBank& bank)
    : equalizer (bank.equalizer), reverb (bank.reverb), speakerSimulation (bank.speakerSimulation),
      tubeSaturation (bank.tubeSaturation), transientShaper (bank.transientShaper), muses02 (bank.muses02),
      midSidePhaseRotation (bank.midSidePhaseRotation), psychoacousticEQ (bank.psychoacousticEQ),
      crossover (bank.crossover), dsee (bank.dsee), timeDomain (bank.timeDomain), fftAnalyzer (bank.fftAnalyzer),
      volumeGain (bank.volumeGain), loudnessGain (bank.loudnessGain), pluginManager (bank.pluginManager),
      zavivDsp (bank.zavivDsp), dualDelay (bank.dualDelay), compressor (bank.compressor), air (bank.air),
      ambisonicSpatial (bank.ambisonicSpatial), monitoring (bank.monitoring), loFi (bank.loFi),
      environment (bank.environment), chainOrder (bank.chainOrder), chain (*bank.chainOrder)
{
}

DSPAudioSource::~DSPAudioSource()
{
    // The dot matters: this destroys the adapter, while slot->reset() in releaseResources calls
    // the adapter's own reset and keeps it.
    for (auto& slot : chain.slots)
        slot.reset();
}

void DSPAudioSource::createDefaultSlots()
{
    using namespace detail;
    // The index names a slot, not its place in the sound path; getNextAudioBlock takes the order
    // from chain.getProcessingList(). Slots must be filled before prepareToPlay, which skips empty
    // ones.
    auto& s = chain.slots;
    s[0] = std::make_unique<AudioBufferProcessorAdapter<EqualizerProcessor>> (equalizer);
    s[1] = std::make_unique<ProcessorAdapter<PsychoacousticTargetEQProcessor>> (psychoacousticEQ);
    s[2] = std::make_unique<ProcessorAdapter<DSEEProcessor>> (dsee);
    s[3] = std::make_unique<ProcessorAdapter<TubeSaturationProcessor>> (tubeSaturation);
    s[4] = std::make_unique<ProcessorAdapter<Muses02Processor>> (muses02);
    s[5] = std::make_unique<ProcessorAdapter<TransientShaperProcessor>> (transientShaper);
    s[6] = std::make_unique<ProcessorAdapter<CompressorProcessor>> (compressor);
    s[7] = std::make_unique<ProcessorAdapter<MidSidePhaseRotationProcessor>> (midSidePhaseRotation);
    s[8] = std::make_unique<ProcessorAdapter<ReverbProcessor>> (reverb);
    s[9] = std::make_unique<ProcessorAdapter<SpeakerSimulationProcessor>> (speakerSimulation);
    s[10] = std::make_unique<ProcessorAdapter<DualDelayProcessor>> (dualDelay);
    s[11] = std::make_unique<ProcessorAdapter<TimeDomainProcessor>> (timeDomain);
    s[12] = std::make_unique<ProcessorAdapter<AmbisonicSpatialProcessor>> (ambisonicSpatial);
    s[13] = std::make_unique<PluginChainProcessor> (pluginManager);
    s[14] = std::make_unique<ProcessorAdapter<AirProcessor>> (air);
    s[15] = std::make_unique<ProcessorAdapter<MonitoringProcessor>> (monitoring);
    s[16] = std::make_unique<ProcessorAdapter<LoFiProcessor>> (loFi);
    s[17] = std::make_unique<ProcessorAdapter<EnvironmentProcessor>> (environment);
}

void DSPAudioSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // The pointer is loaded once, so the test and the call see the same source even if it is
    // exchanged in between.
    if (auto* up = upstream.load())
        up->prepareToPlay (samplesPerBlockExpected, newSampleRate);

    blockSize = samplesPerBlockExpected;
    sampleRate = newSampleRate;
    // With no tail left, a stopped player stays idle from the first block, and the first processed
    // block sets the gains without a ramp.
    idleTailFramesLeft = 0;
    gainsIdle = true;

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = (double) (float) newSampleRate;
    // A negative size would wrap to a huge unsigned value, hence the floor of zero.
    spec.maximumBlockSize = (juce::uint32) juce::jmax (0, samplesPerBlockExpected);
    spec.numChannels = 2;

    for (auto& slot : chain.slots)
        if (slot != nullptr)
            slot->prepare (spec);

    if (crossover != nullptr)
        crossover->prepare (spec);
    if (fftAnalyzer != nullptr)
        fftAnalyzer->prepare (spec);
    if (volumeGain != nullptr)
        volumeGain->prepare (spec);
    if (loudnessGain != nullptr)
        loudnessGain->prepare (spec);
    // Comes after both gains are prepared, so that they start at their targets.
    applyGainTargets (true);
    if (zavivDsp != nullptr)
        zavivDsp->prepare (spec);
}

// Brings both gains to their latest targets. With jump the new value holds at once; without it the
// gain ramps there.
void DSPAudioSource::applyGainTargets (bool jump) noexcept
{
    auto apply = [jump] (juce::dsp::Gain<float>* gain, float target, float& applied)
    {
        // An unchanged target is skipped. The exception is a jump during a ramp, which must still
        // be cut short although the target is the same.
        if (gain != nullptr && (target != applied || (jump && gain->isSmoothing())))
        {
            gain->setGainLinear (target);
            if (jump)
                gain->reset(); // the ramp's current value becomes the target
        }
        applied = target;
    };
    apply (volumeGain, volumeTarget.load (std::memory_order_relaxed), appliedVolume);
    apply (loudnessGain, loudnessTarget.load (std::memory_order_relaxed), appliedLoudness);
}

void DSPAudioSource::releaseResources()
{
    if (auto* up = upstream.load())
        up->releaseResources();

    for (auto& slot : chain.slots)
        if (slot != nullptr)
            slot->reset();

    if (crossover != nullptr)
        crossover->reset();
    if (fftAnalyzer != nullptr)
        fftAnalyzer->reset();
    if (zavivDsp != nullptr)
        zavivDsp->reset();

    if (pluginManager != nullptr)
    {
        // The plugin list is walked under the manager's lock, so code that takes the same lock
        // cannot alter it meanwhile.
        const juce::ScopedLock sl (pluginManager->getLock());
        for (auto& p : pluginManager->plugins)
            if (p != nullptr && p->instance != nullptr)
                p->instance->releaseResources();
    }
}

void DSPAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // With no source attached the region is cleared, so old buffer contents are not played.
    if (auto* up = upstream.load (std::memory_order_acquire))
        up->getNextAudioBlock (info);
    else
        info.clearActiveBufferRegion();

    // Idle: while nothing plays and no node graph runs, the fetched block goes out as is, once
    // the chain has run long enough on the silence to empty itself. A graph switched off while
    // paused (a generator sounding) still fades out first.
    const bool graphBypassed = zavivDsp == nullptr
                               || (zavivDsp->bypassed.load (std::memory_order_acquire) && ! zavivDsp->isSounding());
    // Refilled at every playing block, so the countdown starts from the last one. The floor of
    // 8000 keeps the tail from vanishing if the sample rate is unset.
    if (playing.load (std::memory_order_acquire))
        idleTailFramesLeft = (juce::int64) (juce::jmax (8000.0, sampleRate) * idleTailSeconds);
    else if (graphBypassed)
    {
        if (idleTailFramesLeft <= 0)
        {
            // Marks that the gains have been skipped, so that the next processed block jumps to
            // the current volume.
            gainsIdle = true;
            if (zavivDsp != nullptr)
                zavivDsp->notRunByStage();
            return;
        }
        // Counts whole blocks and may end below zero, which is why the test above is for zero or
        // less.
        idleTailFramesLeft -= info.numSamples;
    }

    auto* buffer = info.buffer;
    if (buffer == nullptr || buffer->getNumChannels() == 0)
        return;

    // Nothing sounded through the gains while idle: a volume set meanwhile holds from the first
    // frame played, instead of ramping there from the old one (a loud start at a low volume).
    applyGainTargets (std::exchange (gainsIdle, false));

    // A buffer flagged as cleared would be treated as silent by later AudioBuffer calls, although
    // the processors write into it through the block.
    buffer->setNotClear();
    juce::dsp::AudioBlock<float> block (*buffer);
    juce::dsp::ProcessContextReplacing<float> context (block);

    // Placed before the chain and the passthrough test, so it measures the source signal in both
    // cases, without effects or volume.
    if (fftAnalyzer != nullptr)
        fftAnalyzer->process (context);

    // Skips the effects, crossover and graph but not the gains, so volume and loudness still
    // apply.
    if (passthrough.load (std::memory_order_acquire))
    {
        if (zavivDsp != nullptr)
            zavivDsp->notRunByStage();
        if (volumeGain != nullptr)
            volumeGain->process (context);
        if (loudnessGain != nullptr)
            loudnessGain->process (context);
        return;
    }

    // The order is refreshed before the list is fetched, so a new order holds for the whole block.
    chain.updateIfOrderChanged();
    for (auto* processor : chain.getProcessingList())
        if (processor != nullptr)
            processor->process (context);

    // Output crossover: only on two or more channels and when switched on.
    if (crossover != nullptr && buffer->getNumChannels() >= 2
        && ! crossover->bypassed.load (std::memory_order_acquire))
        crossover->process (context);

    // Also while switched off: the graph notes it, to start afresh when switched on.
    if (zavivDsp != nullptr)
        zavivDsp->process (context);

    // The gains come last, so a volume change does not alter the level that drives the effects.
    if (volumeGain != nullptr)
        volumeGain->process (context);
    if (loudnessGain != nullptr)
        loudnessGain->process (context);
}
