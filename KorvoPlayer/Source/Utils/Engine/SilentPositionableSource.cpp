#include "Utils/Engine/SilentPositionableSource.h"

void SilentPositionableSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    // On past the end, as a file's reader source runs on into silence: the converter after it
    // gives out what it holds, and the transport sees its source run out. Held at the end, the
    // timeline never finished and the list never went on.
    position.fetch_add (info.numSamples);
}

void SilentPositionableSource::setNextReadPosition (juce::int64 newPosition)
{
    position.store (newPosition < 0 ? 0 : juce::jmin (newPosition, totalLength));
}
