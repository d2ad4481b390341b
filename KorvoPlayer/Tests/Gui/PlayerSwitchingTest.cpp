#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"
#include "Platform/X11ClientWindows.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/MiniPlayerWindow.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "UI/Shell/SystemShellManager.h"
#include "Utils/AppPaths.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
class PlayerSwitching : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display";
        AppPaths::setDataFolderOverride (tmp.file ("data"));
    }
    void TearDown() override
    {
        NotificationManager::getInstance().shutdown();
        korvotest::restoreBinaryDataFolder();
    }
    static juce::PropertiesFile& settings() { return *SharedSettings::getAppProperties().getUserSettings(); }
    // The players come to the front and may take the keyboard: on a display of their own they
    // take it from no test running beside them. True where the test ends (in the parent).
    static bool runsOnOwnDesktop() { return korvotest::runsItselfOnOwnDesktop ("KORVO_PLAYER_SWITCHING_CHILD", "1600x900x24"); }
    TempDir tmp;
};

// The player's component with the main window the small players stand in for, shown.
struct ShownMainWindow
{
    ShownMainWindow()
    {
        mc.mainWindow = &window;
        window.setVisible (true);
    }
    ~ShownMainWindow() { mc.mainWindow = nullptr; }

    MainComponent mc;
    juce::ResizableWindow window { "Main", false };
};
} // namespace

// The mini player's menu command and its Close button switch between it and the main window;
// the place it was left at comes back with it.
TEST_F (PlayerSwitching, MiniPlayerStandsInForTheMainWindow)
{
    if (runsOnOwnDesktop())
        return;
    ShownMainWindow shown;
    auto& mc = shown.mc;
    auto& window = shown.window;
    auto* shell = mc.getShellManager();
    auto& commands = *mc.getMenuCommandManager();
    const int busBefore = mc.getPlaybackBus().size();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    ASSERT_TRUE (commands.hooks.toggleMiniPlayer);
    commands.hooks.toggleMiniPlayer();
    ASSERT_NE (shell->miniPlayer, nullptr);
    auto* mini = shell->miniPlayer.get();
    EXPECT_TRUE (commands.hooks.isMiniPlayerVisible());
    EXPECT_TRUE (mini->isOnDesktop());
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (mc.getPlaybackBus().size(), busBefore + 1);
    // No track: the program's name, no artist, no lyrics, the compact size.
    EXPECT_EQ (mini->getTitle(), "Korvo Player");
    EXPECT_EQ (mini->getArtist(), "");
    EXPECT_EQ (mini->getLyricLine(), "No Lyrics");
    EXPECT_EQ (mini->getBounds(), juce::Rectangle<int> (area.getRight() - 340, area.getBottom() - 200, 320, 120));

    mini->setTopLeftPosition (area.getX() + 64, area.getY() + 48);
    mini->closeButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shell->miniPlayer == nullptr; }, 5000));
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (mc.getPlaybackBus().size(), busBefore);
    EXPECT_FALSE (commands.hooks.isMiniPlayerVisible());
    EXPECT_EQ (settings().getIntValue ("miniPlayerX"), area.getX() + 64);

    commands.hooks.toggleMiniPlayer();
    ASSERT_NE (shell->miniPlayer, nullptr);
    EXPECT_EQ (shell->miniPlayer->getPosition(), juce::Point<int> (area.getX() + 64, area.getY() + 48));
    commands.hooks.toggleMiniPlayer();
    EXPECT_EQ (shell->miniPlayer, nullptr);
    EXPECT_TRUE (window.isVisible());

    // A place stored on a display that has gone since: the window opens on this one.
    settings().setValue ("miniPlayerX", area.getRight() + 2000);
    settings().setValue ("miniPlayerY", -900);
    shell->toggleMiniPlayer();
    ASSERT_NE (shell->miniPlayer, nullptr);
    EXPECT_TRUE (area.contains (shell->miniPlayer->getBounds())) << shell->miniPlayer->getBounds().toString();
    shell->toggleMiniPlayer();
}

TEST_F (PlayerSwitching, NotchPlayerFollowsItsSetting)
{
    if (runsOnOwnDesktop())
        return;
    {
        MainComponent mc;
        auto* shell = mc.getShellManager();
        auto& commands = *mc.getMenuCommandManager();
        EXPECT_EQ (shell->notchMiniPlayer, nullptr);
        ASSERT_NE (shell->notchExclusiveBadge, nullptr);
        EXPECT_TRUE (shell->notchExclusiveBadge->enabled);
        EXPECT_FALSE (shell->notchExclusiveBadge->isVisible()) << "no exclusive profile for this device";

        commands.hooks.toggleNotchMiniPlayer();
        ASSERT_NE (shell->notchMiniPlayer, nullptr);
        EXPECT_TRUE (shell->notchMiniPlayer->enabled);
        EXPECT_TRUE (shell->notchMiniPlayer->isOnDesktop());
        EXPECT_TRUE (commands.hooks.isNotchMiniPlayerActive());
        EXPECT_TRUE (settings().getBoolValue ("notchMiniPlayerEnabled", false));
        // The lyrics switch reaches the player.
        shell->setNotchLyricsShown (true);
        EXPECT_TRUE (shell->notchMiniPlayer->showLyrics);

        commands.hooks.toggleNotchMiniPlayer();
        EXPECT_EQ (shell->notchMiniPlayer, nullptr);
        EXPECT_FALSE (settings().getBoolValue ("notchMiniPlayerEnabled", true));

        commands.hooks.toggleNotchMiniPlayer();
        ASSERT_NE (shell->notchMiniPlayer, nullptr);
    }
    // Start-up brings back what the setting says.
    MainComponent again;
    ASSERT_NE (again.getShellManager()->notchMiniPlayer, nullptr);
    EXPECT_TRUE (again.getShellManager()->notchMiniPlayer->enabled);
}

// Both players are rounded where a compositor shows the desktop through their windows' clear
// corners; without one those corners would come out black on the screen, so the window is
// opaque and the corners wear the face.
TEST_F (PlayerSwitching, PlayersPaintTheirCornersWhereNoCompositorRuns)
{
    if (runsOnOwnDesktop())
        return;
    ShownMainWindow shown;
    auto& mc = shown.mc;
    auto* shell = mc.getShellManager();
    auto& commands = *mc.getMenuCommandManager();
    const bool rounded = PlatformUtils::isCompositorRunning();

    commands.hooks.toggleMiniPlayer();
    ASSERT_NE (shell->miniPlayer, nullptr);
    // The setting may have brought it back with the window already.
    const bool notchWasOn = shell->notchMiniPlayer != nullptr;
    if (! notchWasOn)
        commands.hooks.toggleNotchMiniPlayer();
    ASSERT_NE (shell->notchMiniPlayer, nullptr);
    const std::pair<const char*, juce::Component*> players[] = { { "mini", shell->miniPlayer.get() },
                                                                { "notch", shell->notchMiniPlayer.get() } };
    for (const auto& [name, player] : players)
    {
        ASSERT_TRUE (player->isOnDesktop()) << name;
        EXPECT_EQ (player->isOpaque(), ! rounded) << name;
        const auto shot = player->createComponentSnapshot (player->getLocalBounds(), true, 1.0f);
        const int w = shot.getWidth(), h = shot.getHeight();
        const auto face = shot.getPixelAt (w / 2, 4);
        EXPECT_EQ (face.getAlpha(), 255) << name;
        for (const auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
        {
            const auto c = shot.getPixelAt (corner.x, corner.y);
            if (rounded)
                EXPECT_EQ (c.getAlpha(), 0) << name << " " << corner.toString();
            else
            {
                // The face, under at most the faint edge line.
                EXPECT_EQ (c.getAlpha(), 255) << name << " " << corner.toString();
                for (const auto channel : { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
                    EXPECT_NEAR ((c.*channel)(), (face.*channel)(), 24) << name << " " << corner.toString() << " " << c.toDisplayString (true);
            }
        }
    }
    if (! notchWasOn)
        commands.hooks.toggleNotchMiniPlayer();
    commands.hooks.toggleMiniPlayer();
}
