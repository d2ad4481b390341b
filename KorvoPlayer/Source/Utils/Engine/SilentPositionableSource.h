#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

// Silence with a position, a length and an end: stands in for the audio of a video whose
// sound cannot be decoded, so the transport still has a timeline. Never loops.
class SilentPositionableSource : public juce::PositionableAudioSource
{
public:
    explicit SilentPositionableSource (juce::int64 lengthInSamples) noexcept : totalLength (lengthInSamples) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return totalLength; }
    bool isLooping() const override { return looping; }
    void setLooping (bool shouldLoop) override { looping = shouldLoop; }

private:
    const juce::int64 totalLength;
    std::atomic<juce::int64> position { 0 };
    bool looping = false;
};
