#include "ReaderValidation.h"

#include <cmath>

namespace korvo
{
juce::String describeUnplayableReader (const juce::AudioFormatReader& reader)
{
    const auto channels = (int) reader.numChannels;
    if (channels < 1 || channels > kMaxEngineChannels)
        return "unsupported channel count " + juce::String ((juce::int64) reader.numChannels);

    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0)
        return "unsupported sample rate " + juce::String (rate);

    if (reader.bitsPerSample < 1 || reader.bitsPerSample > 64)
        return "unsupported bit depth " + juce::String ((juce::int64) reader.bitsPerSample);

    const auto maxLength = (juce::int64) (rate * 24.0 * 3600.0);
    if (reader.lengthInSamples < 0 || reader.lengthInSamples > maxLength)
        return "implausible length of " + juce::String (reader.lengthInSamples) + " samples";

    return {};
}
} // namespace korvo
