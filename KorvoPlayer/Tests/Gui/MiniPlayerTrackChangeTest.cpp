// The mini player's cover across track changes, in the window the player shows: a track without a
// cover shows the placeholder, not the cover of the track before it.
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/MiniPlayerWindow.h"
#include "UI/Shell/SystemShellManager.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;

namespace miniplayertrackchange_detail
{
// A 6 s FLAC titled `title`; with `colour` set it carries a 64 x 64 PNG cover of that colour.
MusicFile writeTrack (const juce::File& f, const juce::String& title, const char* colour)
{
    juce::String command ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=6 ");
    if (colour != nullptr)
        command << "-f lavfi -i color=c=" << colour << ":s=64x64:d=1 -frames:v 1 -map 0:a -map 1:v -c:v png -disposition:v attached_pic ";
    command << "-c:a flac -metadata title=\"" << title << "\" -metadata artist=Tester '" << f.getFullPathName() << "'";
    EXPECT_EQ (korvotest::runCommand (command), 0) << command;
    MusicFile m;
    m.filePath = f.getFullPathName();
    m.fileName = f.getFileName();
    m.title = title;
    m.artist = "Tester";
    m.duration = 6.0;
    return m;
}

// What the mini player's cover shows: "placeholder", "red", "blue", "other" or "none".
juce::String describeCover (const juce::Image& cover, const juce::Image& placeholder)
{
    if (! cover.isValid())
        return "none";
    if (korvotest::samePixels (cover, placeholder))
        return "placeholder";
    const auto c = cover.getPixelAt (cover.getWidth() / 2, cover.getHeight() / 2);
    if (c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60)
        return "red";
    if (c.getBlue() > 200 && c.getRed() < 60 && c.getGreen() < 60)
        return "blue";
    return "other";
}

class MiniPlayerTrackChange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        ASSERT_EQ (korvotest::runCommand ("command -v ffmpeg > /dev/null"), 0) << "ffmpeg missing (scripts/setup.sh)";
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        // The placeholder is a picture of the shipped assets.
        AssetsManager::getInstance().assetsRoot = korvotest::testSourceDir().getSiblingFile ("Assets");
    }

    void TearDown() override
    {
        AssetsManager::getInstance().assetsRoot = savedAssets;
        if (mc == nullptr)
            return;
        if (auto* shell = mc->getShellManager(); shell->isMiniPlayerVisible())
            shell->toggleMiniPlayer();
        mc->getPlaybackEngine().stop();
        korvotest::closeWindowOver (mc, previousData);
    }

    korvotest::TempDir tmp;
    juce::File previousData;
    const juce::File savedAssets = AssetsManager::getInstance().assetsRoot;
    std::unique_ptr<MainComponent> mc;
};
} // namespace miniplayertrackchange_detail

using miniplayertrackchange_detail::MiniPlayerTrackChange;

// The first track plays, the title bar's button opens the mini player, and its Next button walks
// the queue: each step shows the new track's own cover, or the placeholder when it has none.
TEST_F (MiniPlayerTrackChange, NextShowsTheNewTracksCoverOrThePlaceholder)
{
    using namespace miniplayertrackchange_detail;
    const auto placeholder = AssetsManager::getInstance().loadIcon ("AppIcon/music_note.png");
    ASSERT_TRUE (placeholder.isValid()) << "the placeholder icon is not among the assets";

    struct Case
    {
        const char* name;
        std::vector<const char*> covers; // per track, null for none
    };
    const Case cases[] = {
        { "covered, then uncovered", { "red", nullptr } },
        { "uncovered, then covered", { nullptr, "blue" } },
        { "covered, then two uncovered", { "red", nullptr, nullptr } },
    };

    // The title bar's mini-player button, as a user finds it.
    juce::Button* pipButton = nullptr;
    for (auto* child : mc->getTitleBar()->getChildren())
        if (child->getName() == "Pip")
            pipButton = dynamic_cast<juce::Button*> (child);
    ASSERT_NE (pipButton, nullptr);

    auto& engine = mc->getPlaybackEngine();
    auto* shell = mc->getShellManager();
    int fileNumber = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Array<MusicFile> queue;
        for (const auto* colour : c.covers)
        {
            const auto title = juce::String ("Track ") + juce::String (++fileNumber);
            queue.add (writeTrack (tmp.file (title + ".flac"), title, colour));
        }
        const auto expected = [&] (int i) { return juce::String (c.covers[(size_t) i] != nullptr ? c.covers[(size_t) i] : "placeholder"); };

        engine.setCurrentPlaybackFiles (queue);
        ASSERT_TRUE (engine.playMusicFile (queue[0], 0, nullptr));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getCurrentAlbumArt().isValid() == (c.covers[0] != nullptr); }, 5000));

        pipButton->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shell->isMiniPlayerVisible(); }, 5000));
        auto* mini = shell->miniPlayer.get();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return describeCover (mini->getCoverImage(), placeholder) == expected (0); }, 5000))
            << describeCover (mini->getCoverImage(), placeholder);

        for (int i = 1; i < queue.size(); ++i)
        {
            mini->nextButton.triggerClick();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return mini->getTitle() == queue[i].title; }, 5000)) << mini->getTitle().toStdString();
            // A covered track's own cover arrives after its title; a track without one announces nothing.
            if (c.covers[(size_t) i] != nullptr)
                runMessageLoopUntil ([&] { return describeCover (mini->getCoverImage(), placeholder) == expected (i); }, 5000);
            EXPECT_EQ (describeCover (mini->getCoverImage(), placeholder), expected (i)) << "after Next to " << queue[i].title;
            EXPECT_EQ (mini->getArtist(), "Tester");
        }

        shell->toggleMiniPlayer();
        ASSERT_FALSE (shell->isMiniPlayerVisible());
    }
}

// The mini player's order button shows the play order set anywhere else: the bottom bar's mode
// button while the mini player is open, and an order chosen while it was closed when it opens.
TEST_F (MiniPlayerTrackChange, TheOrderButtonFollowsTheOrderSetInTheWindow)
{
    auto* shell = mc->getShellManager();
    auto& engine = mc->getPlaybackEngine();
    auto& modeButton = mc->getBottomBar().modeButton;
    const auto pictureOf = [] (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f); };
    const auto openExpanded = [&]
    {
        shell->toggleMiniPlayer();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shell->isMiniPlayerVisible(); }, 5000));
        auto* mini = shell->miniPlayer.get();
        if (! mini->expanded)
            mini->expandButton.triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mini->expanded && mini->repeatButton.isVisible(); }, 5000));
        return mini;
    };
    const auto stepOrderTo = [&] (int mode)
    {
        modeButton.triggerClick();
        return runMessageLoopUntil ([&] { return engine.playbackMode == mode; }, 5000);
    };

    ASSERT_EQ (engine.playbackMode, (int) PlaybackEngine::Sequential);
    auto* mini = openExpanded();
    const auto repeatIcon = pictureOf (mini->repeatButton);
    const auto shuffleIcon = pictureOf (mini->shuffleButton);
    ASSERT_FALSE (korvotest::samePixels (repeatIcon, shuffleIcon));

    ASSERT_TRUE (stepOrderTo (PlaybackEngine::Random));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return korvotest::samePixels (pictureOf (mini->repeatButton), shuffleIcon); }, 5000))
        << "the open mini player does not show Random";
    ASSERT_TRUE (stepOrderTo (PlaybackEngine::RepeatOne));
    EXPECT_TRUE (runMessageLoopUntil ([&] { const auto now = pictureOf (mini->repeatButton);
                                            return ! korvotest::samePixels (now, shuffleIcon) && ! korvotest::samePixels (now, repeatIcon); }, 5000))
        << "the open mini player does not show Repeat One";

    shell->toggleMiniPlayer();
    ASSERT_FALSE (shell->isMiniPlayerVisible());
    ASSERT_TRUE (stepOrderTo (PlaybackEngine::Sequential));
    ASSERT_TRUE (stepOrderTo (PlaybackEngine::Random));
    mini = openExpanded();
    EXPECT_TRUE (korvotest::samePixels (pictureOf (mini->repeatButton), shuffleIcon)) << "a reopened mini player shows the order of before";
    shell->toggleMiniPlayer();
}
