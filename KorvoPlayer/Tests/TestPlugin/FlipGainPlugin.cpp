// A tiny VST3 effect the host tests load: out = -gain * in, with "gain" the one stored parameter.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Blocks any instance was asked to process before it was prepared: a host must never do that.
std::atomic<int> unpreparedBlocks { 0 };

// Processes in place and keeps no audio between blocks. The prepared flag is set by the first
// prepareToPlay and stays set through releaseResources, so only blocks that arrive before that
// first call are counted.
class FlipGainProcessor : public juce::AudioProcessor
{
public:
    FlipGainProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // addParameter hands ownership to the base class, and the raw pointer is kept for quick
        // access. A fresh instance has gain 0.5, so a sample of 0.8 leaves as -0.4.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }

    const juce::String getName() const override { return "Korvo Flip Gain"; }
    void prepareToPlay (double, int) override { prepared = true; }
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Input and output must be the same set, mono or stereo, because processBlock writes each
        // channel over its own input.
        const auto out = layouts.getMainOutputChannelSet();
        return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
               && out == layouts.getMainInputChannelSet();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // An early block is counted but still processed.
        if (! prepared.load())
            ++unpreparedBlocks;
        // The gain is read once per block, so every channel gets the same factor.
        const float g = -gain->get();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), g, buffer.getNumSamples());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& dest) override
    {
        // Replaces what dest held with one four-byte float, the layout setStateInformation reads
        // back.
        juce::MemoryOutputStream out (dest, false);
        out.writeFloat (gain->get());
    }

    void setStateInformation (const void* data, int size) override
    {
        // Too short a state leaves the gain as it was; bytes beyond the first float are ignored.
        if (size < (int) sizeof (float))
            return;
        juce::MemoryInputStream in (data, (size_t) size, false);
        const float v = in.readFloat();
        // A NaN would pass through jlimit unchanged, so non-finite values are dropped first. A
        // stored 1.7 becomes 1.
        if (std::isfinite (v))
            *gain = juce::jlimit (0.0f, 1.0f, v);
    }

private:
    juce::AudioParameterFloat* gain = nullptr;
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlipGainProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller owns the new instance.
    return new FlipGainProcessor();
}

// Read by the host tests from the loaded library.
extern "C" __attribute__ ((visibility ("default"))) int korvoFlipGainUnpreparedBlocks()
{
    return unpreparedBlocks.load();
}
