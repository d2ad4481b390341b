#include <gtest/gtest.h>
#include "Utils/AudioIO/ReaderValidation.h"

#include <limits>

namespace
{
// A reader whose header fields are set directly, as a crafted file would set them.
struct HeaderOnlyReader : juce::AudioFormatReader
{
    HeaderOnlyReader (int channels, double rate, int bits, juce::int64 length)
        : juce::AudioFormatReader (nullptr, "test")
    {
        numChannels = (unsigned int) channels;
        sampleRate = rate;
        bitsPerSample = (unsigned int) bits;
        lengthInSamples = length;
    }
    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};
} // namespace

TEST (ReaderValidation, HostileHeadersAreRefusedWithTheirReason)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { int channels; double rate; int bits; juce::int64 length; const char* reason; };
    const Case cases[] = {
        { 2, 44100.0, 16, 44100, "" },
        { 1, 8000.0, 8, 0, "" },
        { 8, 768000.0, 32, 768000, "" },
        { -1, 44100.0, 16, 44100, "channel count" },
        { 0, 44100.0, 16, 44100, "channel count" },
        { 65535, 44100.0, 16, 44100, "channel count" },
        { 2, 0.0, 16, 44100, "sample rate" },
        { 2, nan, 16, 44100, "sample rate" },
        { 2, 7999.0, 16, 44100, "sample rate" },
        { 2, 1.0e9, 16, 44100, "sample rate" },
        { 2, 44100.0, 0, 44100, "bit depth" },
        { 2, 44100.0, 4096, 44100, "bit depth" },
        { 2, 44100.0, 16, -5, "length" },
        { 2, 44100.0, 16, std::numeric_limits<juce::int64>::max(), "length" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, " + juce::String (c.rate) + " Hz, "
                      + juce::String (c.bits) + " bits, " + juce::String (c.length));
        const HeaderOnlyReader reader (c.channels, c.rate, c.bits, c.length);
        const auto reason = korvo::describeUnplayableReader (reader);
        if (*c.reason == 0) EXPECT_TRUE (reason.isEmpty()) << reason;
        else EXPECT_TRUE (reason.contains (c.reason)) << reason;
    }
}
