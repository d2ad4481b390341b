#include "WidgetHost.h"
#include "WidgetTestSupport.h"
#include "WidgetWindow.h"

#include <gtest/gtest.h>

using namespace glimpsel;
using namespace widgettest;

namespace
{
bool runUntil (std::function<bool()> done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// A player whose play/pause and favourite commands change what it reports.
struct LivePlayer
{
    std::mutex lock;
    bool playing = true, favourite = true;
    FakePlayer server { [this] (const httplib::Request& req, httplib::Response& res)
    {
        std::lock_guard<std::mutex> l (lock);
        if (req.method == "POST" && req.path == "/api/v1/player/toggle")
            playing = ! playing;
        if (req.path == "/api/v1/player/nowplaying")
        {
            res.set_content (std::string (R"({"status":"ok","data":{"track":{"id":"t1","title":"Song","artist":"Band","album":"LP","coverArtPath":""},)")
                                 + R"("position":10,"duration":200,"isPlaying":)" + (playing ? "true" : "false")
                                 + R"(,"isFavorite":)" + (favourite ? "true" : "false") + "}}",
                             "application/json");
            return;
        }
        res.set_content (R"({"status":"ok","data":{}})", "application/json");
    } };

    int count (const std::string& method, const std::string& path) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.method == method && r.path == path;
        return n;
    }
};

bool showsPlaying (const WidgetHost& h, bool playing)
{
    const auto e = h.shownEntry();
    return e.content.info && e.content.info->isPlaying == playing;
}
} // namespace

TEST (WidgetHost, ShowsThePlayerRunsIntentsAndKeepsItsChoices)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedSettings xdg;
    LivePlayer player;
    xdg.writePort (player.server.port());
    const auto settingsFile = WidgetSettings::fileFor ("test");
    std::vector<juce::String> opened;
    std::mutex openedLock;

    WidgetHost::Setup setup;
    setup.name = "test";
    setup.followPlayer = false;
    setup.opener = [&] (const juce::String& url) { std::lock_guard<std::mutex> l (openedLock); opened.push_back (url); };
    auto host = std::make_unique<WidgetHost> (setup);
    ASSERT_TRUE (runUntil ([&] { return showsPlaying (*host, true); }, 10000));
    EXPECT_EQ (host->shownEntry().content.info->title, "Song");
    EXPECT_EQ (host->currentLayout().face, Face::medium);
    ASSERT_TRUE (runUntil ([&] { return host->controlValue (WidgetKinds::favoriteControl); }, 10000));
    EXPECT_FALSE (host->controlValue (WidgetKinds::muteControl));

    // Playing: the face moves once a second; paused: it stays still.
    const int before = host->repaintsAsked();
    runUntil ([] { return false; }, 2100);
    EXPECT_GE (host->repaintsAsked() - before, 1);
    EXPECT_LE (host->repaintsAsked() - before, 4);

    // The play button's intent reaches the player and the accepted command rebuilds the face.
    const auto layout = host->currentLayout(); // a copy: the button points into it
    const auto* button = layout.find ("button:Pause");
    ASSERT_NE (button, nullptr);
    const int builds = host->timelineBuilds();
    host->runIntent (button->intent);
    ASSERT_TRUE (runUntil ([&] { return showsPlaying (*host, false); }, 10000));
    EXPECT_EQ (player.count ("POST", "/api/v1/player/toggle"), 1);
    EXPECT_GT (host->timelineBuilds(), builds);
    runUntil ([] { return false; }, 100); // the control reads that follow the command
    const int pausedRepaints = host->repaintsAsked();
    const int pausedRequests = (int) player.server.requests().size();
    runUntil ([] { return false; }, 2100);
    EXPECT_EQ (host->repaintsAsked(), pausedRepaints);
    EXPECT_EQ ((int) player.server.requests().size(), pausedRequests);

    // Turning favourite off from the menu's toggle: the state the player reports is what shows.
    {
        std::lock_guard<std::mutex> l (player.lock);
        player.favourite = false;
    }
    host->runIntent (Intent::set (Intent::Kind::setFavorite, false)); // already off: only a read
    ASSERT_TRUE (runUntil ([&] { return ! host->controlValue (WidgetKinds::favoriteControl); }, 10000));
    EXPECT_EQ (player.count ("POST", "/api/v1/player/favorite/toggle"), 0);

    host->tap();
    ASSERT_TRUE (runUntil ([&] { std::lock_guard<std::mutex> l (openedLock); return ! opened.empty(); }, 5000));
    EXPECT_EQ (opened.front(), "korvoplayer://");

    // Choices go to the settings file and come back with the next start.
    host->setFamily (WidgetFamily::systemLarge);
    host->setImmersiveStyle (true);
    host->rememberPosition ({ 120, 80 });
    EXPECT_EQ (host->getBounds().getWidth(), 364);
    EXPECT_EQ (host->getBounds().getHeight(), 382);
    ASSERT_TRUE (runUntil ([&] { return host->currentLayout().face == Face::immersiveLarge; }, 10000));
    host.reset();
    const auto kept = WidgetSettings::load (settingsFile);
    EXPECT_EQ (kept.family, WidgetFamily::systemLarge);
    EXPECT_TRUE (kept.options.immersiveStyle);
    EXPECT_EQ (kept.position, juce::Point<int> (120, 80));
}

TEST (WidgetHost, NotRunningAndPreviewFaces)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedSettings xdg;
    xdg.writePort (unusedPort());
    WidgetHost::Setup setup;
    setup.followPlayer = false;
    setup.opener = [] (const juce::String&) {};
    {
        WidgetHost host (setup);
        ASSERT_TRUE (runUntil ([&] { return host.currentLayout().face == Face::notRunning; }, 10000));
        EXPECT_EQ (host.currentLayout().find ("message")->text, "KorvoPlayer is not running");
    }

    LivePlayer player;
    xdg.writePort (player.server.port());
    setup.preview = true;
    WidgetHost preview (setup);
    EXPECT_EQ (preview.shownEntry().content.info->title, "Sample Track");
    EXPECT_TRUE (preview.controlValue (WidgetKinds::favoriteControl)); // the preview values
    EXPECT_FALSE (preview.controlValue (WidgetKinds::muteControl));
    preview.runIntent (Intent { Intent::Kind::playPause });
    runUntil ([] { return false; }, 300);
    EXPECT_TRUE (player.server.requests().empty());
}

// The window opens at its kept place and goes back there when it is moved without the user: a
// window manager placing a new window, or the framework's first paint putting it at a position
// it read while the window manager was still framing it (the top left corner of the screen).
TEST (WidgetWindow, AMoveTheUserDidNotMakeIsUndone)
{
    // The framework installs its X error handlers only for an application; without them Xlib's
    // default handler ends the process on the first refused property.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display";
    SharedSettings xdg;
    WidgetHost::Setup setup;
    setup.name = "placed";
    setup.preview = true;
    setup.followPlayer = false;
    setup.opener = [] (const juce::String&) {};
    WidgetSettings kept;
    kept.position = juce::Point<int> (300, 200);
    juce::String error;
    ASSERT_TRUE (kept.save (WidgetSettings::fileFor ("placed"), error)) << error;

    WidgetWindow window (setup);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = [&] (juce::Point<int> p) { return window.getPosition() == p && peer->getBounds().getPosition() == p; };
    ASSERT_TRUE (runUntil ([&] { return at ({ 300, 200 }); }, 10000)) << window.getPosition().toString();

    // Each foreign move is undone, a few times over.
    for (const auto foreign : { juce::Point<int> (0, 0), { 0, 0 }, { 40, 700 } })
    {
        peer->setBounds (window.getBounds().withPosition (foreign), false);
        EXPECT_TRUE (runUntil ([&] { return at ({ 300, 200 }); }, 10000))
            << "moved to " << foreign.toString() << ", stays at " << window.getPosition().toString();
    }
    EXPECT_EQ (window.wantedPlace(), juce::Point<int> (300, 200));
    EXPECT_EQ (WidgetSettings::load (WidgetSettings::fileFor ("placed")).position, kept.position) << "nothing written for a foreign move";
}

// The widget follows the desktop's scale as the player does: at GDK_SCALE=2 its window takes
// twice the screen pixels; a scale at which the large widget would not fit the screen steps down.
TEST (WidgetWindow, FollowsTheDesktopScale)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    auto& desktop = juce::Desktop::getInstance();
    const auto* primary = desktop.getDisplays().getPrimaryDisplay();
    if (primary == nullptr)
        GTEST_SKIP() << "needs a display";
    const auto framework = primary->scale;
    const int screenHeight = juce::roundToInt (primary->userArea.getHeight() * framework);
    const auto previous = juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {});
    SharedSettings xdg;
    // The large widget is 382 units high.
    const int stepsDown = screenHeight / 382 + 1;
    for (const auto& [gdk, expected] : { std::pair<int, double> { 2, 2.0 }, { stepsDown, std::floor (screenHeight / 382.0 * 4.0) / 4.0 } })
    {
        ::setenv ("GDK_SCALE", juce::String (gdk).toRawUTF8(), 1);
        followDesktopScale();
        EXPECT_NEAR (desktop.getDisplays().getPrimaryDisplay()->scale, expected, 1.0e-6) << "GDK_SCALE=" << gdk;
        desktop.setGlobalScaleFactor (1.0f);
    }
    ::setenv ("GDK_SCALE", "2", 1);
    followDesktopScale();
    {
        WidgetHost::Setup setup;
        setup.name = "scaled";
        setup.preview = true;
        setup.followPlayer = false;
        setup.opener = [] (const juce::String&) {};
        WidgetWindow window (setup);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        EXPECT_NEAR (peer->getPlatformScaleFactor() * desktop.getGlobalScaleFactor(), 2.0, 1.0e-6);
        EXPECT_EQ (window.getWidth(), familySize (WidgetFamily::systemMedium).getWidth());
    }
    desktop.setGlobalScaleFactor (1.0f);
    if (previous.isEmpty())
        ::unsetenv ("GDK_SCALE");
    else
        ::setenv ("GDK_SCALE", previous.toRawUTF8(), 1);
}
