#include "Utils/Engine/SilentPositionableSource.h"

void SilentPositionableSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();

    const auto advanced = position.fetch_add (info.numSamples) + info.numSamples;
    if (totalLength > 0 && advanced >= totalLength)
        position.store (totalLength);
}

void SilentPositionableSource::setNextReadPosition (juce::int64 newPosition)
{
    position.store (newPosition < 0 ? 0 : juce::jmin (newPosition, totalLength));
}
