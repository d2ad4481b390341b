#include "Audio/DsdTestHelpers.h"

#include <gtest/gtest.h>

// A DSDIFF edited master: one sound-data chunk with track marks (a whole disc in one file).
// The reader announces the length of all the sound data, so all of it must sound, from the
// start and after a seek, not only the part up to the first mark's end.
namespace dsdeditedmaster
{
using namespace dsdtest;

TEST (DsdEditedMaster, EveryMarkedPartSoundsForTheWholeLength)
{
    constexpr int rate = 2822400;
    const int64_t bits = rate; // one second: 88,200 output samples
    auto channels = stereoSine (rate, bits);

    struct Case
    {
        const char* name;
        std::vector<double> marks;
    };
    const Case cases[] = {
        { "no marks", {} },
        { "a mark at the start only", { 0.0 } },
        { "four tracks", { 0.0, 0.25, 0.5, 0.75 } },
        { "first track after a lead-in", { 0.1, 0.6 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dsdfixture::DffOptions options;
        options.markSeconds = c.marks;
        auto reader = openFromMemory (dsdfixture::makeDff (channels, (uint32_t) rate, options));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 88200);

        // Read through from the start: every tenth of a second carries the tone.
        const auto pcm = readRange (*reader, 0, (int) reader->lengthInSamples);
        for (int start = 4410; start + 8820 <= 88200 - 2000; start += 8820)
            EXPECT_GT (pcm.getMagnitude (0, start, 4410), 0.4f) << "silent from sample " << start;

        // A seek into the last part lands on sound there too.
        const auto tail = readRange (*reader, 70000, 8192);
        const auto peak = findPeak (tail, 0, 0, 88200.0);
        EXPECT_NEAR (peak.frequency, leftFrequency, 12.0);
        EXPECT_NEAR (peak.amplitude, 0.5, 0.05);
    }
}
} // namespace dsdeditedmaster
