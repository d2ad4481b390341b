// A video without a sound track plays along a silent timeline of its length. At the end of that
// timeline the list goes on, on a device at the timeline's own rate and on one at another rate.
#include <gtest/gtest.h>

#include "Gui/RecordingOutput.h"
#include "Gui/WindowTestKit.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Video/VideoPageComponent.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace mutevideoend
{
bool writeClip (const juce::File& f, bool withSound)
{
    return korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1.5 "
                                  + juce::String (withSound ? "-f lavfi -i sine=d=1.5 -c:a aac -shortest " : "-an ")
                                  + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + f.getFullPathName().quoted())
           == 0;
}
} // namespace mutevideoend

TEST (MuteVideoEnd, TheListGoesOnAfterAVideoWithoutSound)
{
    using namespace mutevideoend;
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    for (const double deviceRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (deviceRate);
        TempDir tmp;
        const auto folder = tmp.file ("music/Clips");
        folder.createDirectory();
        const auto mute = folder.getChildFile ("a_mute.mp4"), sound = folder.getChildFile ("b_sound.mp4");
        ASSERT_TRUE (writeClip (mute, false));
        ASSERT_TRUE (writeClip (sound, true));
        std::unique_ptr<korvotest::PlainMainWindow> win;
        ASSERT_TRUE (korvotest::openWindowWithFolder (win, tmp.file ("data"), { 1400, 900 }, folder));
        auto* mc = win->mc.get();
        auto& engine = mc->getPlaybackEngine();

        ASSERT_NE (korvotest::playIntoRecorder (*mc, deviceRate, 1.0), nullptr);
        engine.setPlaybackMode (PlaybackEngine::Sequential);

        // The videos' page, as the sidebar opens it, and a click on the silent clip's card.
        auto& lib = mc->getMusicLibrary();
        int allVideos = -1;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (auto& item : lib.getPlaylistItems())
                if (item.id == "all_video")
                    allVideos = item.index;
            return allVideos >= 0;
        }, 10000));
        mc->getPlaylistPanelManager()->switchToPlaylistPanel (allVideos);
        auto* page = mc->getPlaylistPanelManager()->getVideoPage();
        ASSERT_NE (page, nullptr);
        VideoCardComponent* card = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            for (auto* k : page->cards)
                if (k->getFile().filePath == mute.getFullPathName())
                    card = k;
            return card != nullptr && page->cards.size() == 2;
        }, 10000));
        card->onClick (card->getFile());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == mute.getFullPathName() && engine.transportSource.isPlaying(); },
                                          10000));

        // 1.5 s of silence, then the next clip of the list.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == sound.getFullPathName(); }, 20000))
            << "still on " << engine.currentFile.fileName << " at " << engine.getAccuratePlaybackPosition() << " s";
        engine.stop();
        win.reset();
    }
}
