// The loudness popup of the real main window's transport bar, left open while the player moves
// on to another track (the last one ended, a media key): it shows the new track's figures, not
// the old one's.
#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "UI/LoudnessPopup.h"
#include "UI/Shell/MainComponent.h"

#include <gtest/gtest.h>

namespace loudnesspopupfollowstrack
{
using korvotest::runMessageLoopUntil;

// Opens the loudness popup on a playing track, then starts two others and checks that the same
// popup, still open, changes its figures. Each move goes through playFileAtIndex; the test waits
// until the bar has taken over the new path and runs the posted messages before it reads the rows.
class LoudnessPopupFollowsTrack : public korvotest::PlainMainWindowTest
{
};

TEST_F (LoudnessPopupFollowsTrack, TheOpenPopupShowsTheTrackThePlayerMovedOnTo)
{
    auto& mc = *main->mc;
    auto& engine = mc.getPlaybackEngine();
    auto& bar = mc.getBottomBar();
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("music"), { "loud", "quiet", "unmeasured" }, 30.0);
    // The figures are set on this local list, which is then what playFileAtIndex receives. The
    // third track is given none.
    tracks.getReference (0).integratedLufs = -14.0;
    tracks.getReference (0).truePeak = -1.0;
    tracks.getReference (1).integratedLufs = -20.0;
    tracks.getReference (1).truePeak = -3.0;

    mc.playFileAtIndex (tracks, 0);
    // The bar's path is awaited as well as the engine's, since the popup is opened from the bar.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[0].filePath && bar.currentFilePath == tracks[0].filePath; }, 10000));
    ASSERT_TRUE (bar.loudnessBadge.isShowing());
    const auto now = juce::Time::getCurrentTime();
    // A single click without a drag, handed straight to the bar with the badge as its source, so
    // no real pointer is needed.
    bar.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &bar.loudnessBadge,
                                   &bar.loudnessBadge, now, {}, now, 1, false));
    auto* popup = bar.loudnessPopup.get();
    ASSERT_TRUE (popup != nullptr && popup->isVisible());
    ASSERT_EQ (popup->rows.front().value, "-14.0 LUFS");

    const struct
    {
        int index;
        juce::String integrated, peak;
    } moves[] = {
        { 1, "-20.0 LUFS", "-3.0 dBTP" },
        { 2, juce::translate ("LufsNA"), juce::translate ("LufsNA") }, // while it is measured, and silent after
    };
    for (const auto& move : moves)
    {
        SCOPED_TRACE (tracks[move.index].title);
        mc.playFileAtIndex (tracks, move.index);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.currentFilePath == tracks[move.index].filePath; }, 10000));
        ASSERT_TRUE (korvotest::runPostedMessages());
        ASSERT_TRUE (popup->isVisible());
        // The size is checked first because the next lines index rows 0 and 1 directly.
        ASSERT_GE (popup->rows.size(), (size_t) 2);
        EXPECT_EQ (popup->rows[0].value, move.integrated);
        EXPECT_EQ (popup->rows[1].value, move.peak);
    }
    popup->close();
    engine.stop();
}
} // namespace loudnesspopupfollowstrack
