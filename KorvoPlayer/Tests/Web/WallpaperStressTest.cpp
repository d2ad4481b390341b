#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/PlaybackBus.h"
#include "UI/WallpaperBridgeManager.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <thread>

// The wallpaper's settings change on the message thread (types, addresses, arrangements,
// pause rules, lyrics, the bridge made again) while its render loop pushes at 30 passes a
// second and another thread feeds it. Built with -DKORVO_SANITIZE=thread this is the race check
// of the wallpaper's threads; in the normal build it checks that nothing gets stuck or lost.
TEST (WallpaperStress, AThousandRoundsOfChangesWhileTheLoopRuns)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    const auto page = tmp.file ("page/index.html");
    page.create();
    page.replaceWithText ("<!doctype html><title>stress</title>");

    PlaybackEngine engine;
    PlaybackBus bus;
    DesktopWallpaperManager manager;
    const auto displays = korvotest::displaysSideBySide (2, 320, 200);
    manager.displaySource = [&] { return displays; };
    manager.assetRootOverride = tmp.file ("assets");
    // Real desktop windows, pages that only count what reaches them.
    std::atomic<int> scripts { 0 };
    manager.viewSetUp = [&scripts] (WebWallpaperComponent& c)
    {
        c.scriptSink = [&scripts] (const juce::String&) { ++scripts; };
        c.pageLoaded = true;
    };
    manager.statusQuery = [] { return WallpaperPauseState::Status {}; };
    manager.setPlaying (true);
    manager.setEnabled (true);
    ASSERT_TRUE (manager.isRenderLoopRunning());

    // A feeder like the main window's timer and the bridge, from a thread of its own.
    std::atomic<bool> feeding { true };
    std::thread feeder ([&]
    {
        for (int i = 0; feeding; ++i)
        {
            manager.setPlaybackFeed (i * 0.01, 200.0, "window.__jucePushAudio&&__jucePushAudio([0.5])");
            manager.setTrackInfo ("Title " + juce::String (i % 7), "Artist", "Album");
            manager.setAccentColours (juce::Colour ((juce::uint32) (0xff000000u | (unsigned) i)), juce::Colours::white);
            manager.setPlaying (i % 50 != 0);
            std::this_thread::yield();
        }
    });

    std::unique_ptr<WallpaperBridgeManager> bridge;
    const auto localUrl = juce::URL (page).toString (false);
    constexpr int rounds = 1000;
    long long pushesSeen = manager.pushCounter.load();
    for (int round = 0; round < rounds; ++round)
    {
        manager.setWallpaperType (round % 3);
        manager.setWebWallpaperUrl (round % 2 == 0 ? localUrl : juce::String ("https://wallpapers.example.org/") + juce::String (round));
        manager.arrangement = round % 3;
        if (round % 25 == 0)
            manager.displaysChanged();
        manager.pauseOnBattery = round % 2 == 0;
        manager.pauseOnPowerSaving = round % 3 == 0;
        manager.duckOnBattery = round % 4 == 0;
        manager.duckedVolume = 0.1 + (round % 9) / 10.0;
        manager.setLyricsText ("[00:0" + juce::String (round % 10) + ".00]line " + juce::String (round));
        manager.setMediaPath (round % 2 == 0 ? page.getFullPathName() : juce::String());
        bridge.reset();
        bridge = std::make_unique<WallpaperBridgeManager> (engine, manager, bus);
        bridge->rebuildQueueSnapshot();
        bridge->rebuildPlayerStateSnapshot();

        // Now and then the loop must have pushed in between (the application type gets none).
        if (round % 5 == 0 && manager.wallpaperType.load() != 1)
        {
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return manager.pushCounter.load() > pushesSeen; }, 30000)) << round;
            pushesSeen = manager.pushCounter.load();
        }
        else
        {
            korvotest::runMessageLoopUntil ([] { return true; }, 0);
        }
    }
    feeding = false;
    feeder.join();
    bridge.reset();
    manager.setEnabled (false);
    EXPECT_FALSE (manager.isRenderLoopRunning());
    EXPECT_EQ (manager.getEntries().size(), 0);
    // A push can land while its window is being rebuilt, so only "some reached a page" holds.
    EXPECT_GT (scripts.load(), 0) << "the pages got the pushes";
    std::cout << "[WallpaperStress] " << rounds << " rounds, " << manager.pushCounter.load() << " pushes, " << scripts.load()
              << " scripts reached the pages\n";
}
