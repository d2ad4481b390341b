#include <gtest/gtest.h>
#include "EngineRig.h"
#include "EventLog.h"
#include "DsdTestHelpers.h"

// Helpers in a namespace of their own: the test binaries are unity builds.
namespace dsdtrackend
{
using namespace korvotest;

constexpr int dsdRate = 2822400;

// Two seconds of sine by the header, the file cut to what `soundBytesPerChannel` says it holds.
dsdfixture::Bytes cutFile (bool dsf, size_t& soundBytesPerChannel)
{
    const auto channels = dsdtest::stereoSine (dsdRate, 2 * (int64_t) dsdRate);

    if (dsf)
    {
        auto bytes = dsdfixture::makeDsf (channels, dsdRate, 2 * (int64_t) dsdRate);
        soundBytesPerChannel = 43 * 4096; // whole blocks of both channels, a little under 0.5 s
        bytes.resize (dsdfixture::dsfSampleDataOffset + 2 * soundBytesPerChannel);
        return bytes;
    }

    auto bytes = dsdfixture::makeDff (channels, dsdRate);
    const std::string text (bytes.begin(), bytes.end());
    const size_t data = text.find ("DSD ", text.find ("CMPR") + 16);
    soundBytesPerChannel = dsdRate / 8 / 2; // 0.5 s
    bytes.resize (data + 12 + 2 * soundBytesPerChannel);
    return bytes;
}
} // namespace dsdtrackend

// A DSD file cut short of the length its header gives plays to where its data ends: the length
// the player shows and the position it reaches are those of the data, and then the next entry
// follows as after any track.
TEST (DsdTrackEnd, ACutFileEndsWhereItsDataDoesAndTheNextEntryFollows)
{
    using namespace dsdtrackend;

    for (const bool dsf : { true, false })
    {
        SCOPED_TRACE (dsf ? "dsf" : "dff");
        TempDir dir;
        size_t perChannel = 0;
        const auto cut = dir.file (dsf ? "cut.dsf" : "cut.dff");
        ASSERT_TRUE (dsdtest::writeFile (cut, cutFile (dsf, perChannel)));
        const double heldSeconds = (double) perChannel * 8 / dsdRate;

        EngineRig rig (4.0);
        EventLog log;
        juce::Array<MusicFile> list { trackFor (cut), positionTrack (dir.file ("next.wav"), 0.5, 44100.0) };
        auto& e = rig.engine;
        e.setCurrentPlaybackFiles (list);
        e.addPlaybackListener (&log);
        ASSERT_TRUE (e.playMusicFile (list[0], 0, nullptr));

        double shownLength = -1.0, furthest = 0.0;
        const bool followed = rig.runUntil ([&]
        {
            if (e.currentIndex.load() == 0)
            {
                shownLength = e.getTransportLengthSeconds();
                furthest = std::max (furthest, e.getAccuratePlaybackPosition());
            }
            return e.currentIndex.load() == 1 && log.events.contains ("current:next@1");
        }, 30000);
        e.stop();
        EngineRig::pump();
        e.removePlaybackListener (&log);

        ASSERT_TRUE (followed) << log.joined();
        EXPECT_NEAR (shownLength, heldSeconds, 0.001);
        EXPECT_LE (furthest, heldSeconds + 0.01);
        EXPECT_TRUE (log.events.contains ("finished:cut")) << log.joined();
        EXPECT_LT (log.events.indexOf ("finished:cut"), log.events.indexOf ("current:next@1")) << log.joined();
        EXPECT_EQ (1, rig.requests.size() > 0 ? rig.requests[0] : -1);
    }
}
