#pragma once

#include "KorvoPch.h"

// The device callback the engine registers with its device manager: hands every device
// callback unchanged to the engine's source player, whichever device (shared or exclusive)
// calls it.
class AvrtAudioCallback : public juce::AudioIODeviceCallback
{
public:
    explicit AvrtAudioCallback (juce::AudioSourcePlayer& player) : sourcePlayer (&player) {}
    ~AvrtAudioCallback() override = default;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        sourcePlayer->audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData,
                                                        numOutputChannels, numSamples, context);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { sourcePlayer->audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override { sourcePlayer->audioDeviceStopped(); }

private:
    juce::AudioSourcePlayer* sourcePlayer;
};
