#include "Gui/WindowTestKit.h"
#include "Support/DataFolderOverride.h"
#include "Remote/OscManager.h"
#include "UI/MainWindowLayout.h"
#include "UI/PageManager.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "Utils/AppPaths.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/Theme/Theme.h"

namespace vismode_test
{
TEST (VisualizationMode, TheBarsCoverEntersAndEscapeRestoresTheWindow)
{
    // A window starts on the page the last one showed: this one starts on the first page.
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        s->removeValue (SessionManager::lastPageKey);
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1728, 972);
    auto& vis = *mc->getVisualizationManager();
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid); // not a remembered static background
    auto* pages = mc->getPageManager();
    ASSERT_NE (pages, nullptr);
    const auto viewBefore = pages->getCurrentView();
    juce::Array<juce::Component*> shownBefore;
    for (auto* c : mc->getChildren())
        if (c->isVisible())
            shownBefore.add (c);
    ASSERT_TRUE (mc->getBottomBar().isVisible());

    // No track: the cover does nothing.
    const juce::Point<int> cover { 10 + 25, 972 - 62 + 25 };
    mc->getPlaybackEngine().currentIndex = -1;
    mc->mouseDown (korvotest::mouseAt (*mc, cover));
    EXPECT_FALSE (vis.active);

    mc->getPlaybackEngine().currentIndex = 0;
    mc->mouseDown (korvotest::mouseAt (*mc, cover));
    ASSERT_TRUE (vis.active);
    auto* renderer = vis.getRenderer();
    ASSERT_NE (renderer, nullptr);
    EXPECT_TRUE (renderer->isVisible());
    EXPECT_EQ (renderer->getBounds(), mc->getLocalBounds());
    auto* overlay = vis.getOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), mc->getLocalBounds());
    EXPECT_GT (mc->getIndexOfChildComponent (overlay), mc->getIndexOfChildComponent (renderer)) << "the overlay is above";
    for (auto* c : mc->getChildren())
        if (c != renderer && c != overlay)
            EXPECT_FALSE (c->isVisible()) << c->getName();
    // The window's lyrics sheet steers the overlay's pane.
    ASSERT_NE (mc->getLyricsSettingsPanel(), nullptr);
    mc->getLyricsSettingsPanel()->syncedFontSizeSlider.setValue (1.7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (overlay->lyricsView.getSyncedFontScale(), 1.7f);

    // A resize keeps it over the whole window.
    mc->setSize (1400, 800);
    EXPECT_EQ (renderer->getBounds(), mc->getLocalBounds());

    EXPECT_TRUE (mc->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (vis.active);
    EXPECT_FALSE (renderer->isVisible());
    EXPECT_FALSE (overlay->isVisible());
    for (auto* c : shownBefore)
        EXPECT_TRUE (c->isVisible()) << c->getName();
    EXPECT_EQ (pages->getCurrentView(), viewBefore);

    // The favourites page comes back with the back button it had, none at the start.
    for (const bool back : { false, true })
    {
        SCOPED_TRACE (back ? "with a back button" : "without a back button");
        if (back)
        {
            pages->showHomePage();
            pages->showFavoritesPage (true, false);
        }
        ASSERT_EQ (pages->getCurrentView(), MainView::Favorites);
        auto* favourites = dynamic_cast<FavoritesComponent*> (pages->getCurrentPage());
        ASSERT_NE (favourites, nullptr);
        ASSERT_EQ (favourites->isBackButtonVisible(), back);
        mc->mouseDown (korvotest::mouseAt (*mc, { cover.x, mc->getHeight() - 62 + 25 })); // after the resize
        ASSERT_TRUE (vis.active);
        EXPECT_TRUE (mc->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_EQ (pages->getCurrentView(), MainView::Favorites);
        EXPECT_EQ (favourites->isBackButtonVisible(), back);
    }
}

// A key as the window's peer delivers it: to the focused component, then up its parents until one
// takes it.
bool pressFrom (juce::Component& focused, const juce::KeyPress& key)
{
    for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
        if (c->keyPressed (key))
            return true;
    return false;
}

// Runs the messages posted so far: the engine reports its state changes asynchronously.
bool drainPosted()
{
    bool ran = false;
    juce::MessageManager::callAsync ([&ran] { ran = true; });
    return korvotest::runMessageLoopUntil ([&ran] { return ran; }, 5000);
}

// The test's own data folder, and no toast of the test left showing when it ends.
struct OwnDataFolder
{
    explicit OwnDataFolder (const juce::File& folder) : data (folder) {}
    ~OwnDataFolder() { NotificationManager::getInstance().shutdown(); }
    korvotest::DataFolderOverride data;
};

TEST (VisualizationMode, EnteringAndLeavingLeavesPlaybackAlone)
{
    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    struct Restore
    {
        juce::File data;
        ~Restore()
        {
            NotificationManager::getInstance().shutdown();
            AppPaths::setDataFolderOverride (data);
        }
    } restore { previousData };

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1728, 972);
    auto& engine = mc->getPlaybackEngine();
    auto& vis = *mc->getVisualizationManager();
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid);
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a" }, 30.0); // outlasts the test where a sound card plays it
    mc->playFileAtIndex (tracks, 0);
    auto& barButton = mc->getBottomBar().playButton;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.isPlaying.load() && barButton.isPlaying(); }, 5000));

    const juce::Point<int> cover { 10 + 25, 972 - 62 + 25 };
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
    struct Case
    {
        const char* route;
        std::function<void (VisualizationOverlay&)> leave;
    };
    const Case cases[] = {
        { "Escape with the overlay focused", [&] (VisualizationOverlay& o) { EXPECT_TRUE (pressFrom (o, escape)); } },
        { "Escape with the window focused", [&] (VisualizationOverlay&) { EXPECT_TRUE (pressFrom (*mc, escape)); } },
        { "back button", [] (VisualizationOverlay& o) { o.backButton.onClick(); } },
        { "close button", [] (VisualizationOverlay& o) { o.closeButton.onClick(); } },
        { "context menu's Back", [] (VisualizationOverlay& o) { o.handleMenuResult (VisEffectMenu::Ids::back, true); } },
    };
    for (const bool playing : { true, false })
    {
        if (engine.isPlaying.load() != playing)
            engine.playPauseToggle();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.isPlaying.load() == playing && barButton.isPlaying() == playing; }, 5000));
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.route) + (playing ? ", playing" : ", paused"));
            mc->mouseDown (korvotest::mouseAt (*mc, cover));
            ASSERT_TRUE (vis.active);
            auto* overlay = vis.getOverlay();
            ASSERT_NE (overlay, nullptr);
            ASSERT_TRUE (drainPosted());
            EXPECT_EQ (overlay->playButton.isPlaying(), playing);

            c.leave (*overlay);
            EXPECT_FALSE (vis.active);
            ASSERT_TRUE (drainPosted());
            EXPECT_EQ (engine.isPlaying.load(), playing);
            EXPECT_EQ (engine.currentIndex.load(), 0);
            EXPECT_EQ (barButton.isPlaying(), playing);
        }
    }

    // A toggle inside the mode shows on the bar once the mode is left.
    mc->mouseDown (korvotest::mouseAt (*mc, cover));
    ASSERT_TRUE (vis.active);
    vis.getOverlay()->playButton.onClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return vis.getOverlay()->playButton.isPlaying(); }, 5000));
    EXPECT_TRUE (pressFrom (*vis.getOverlay(), escape));
    ASSERT_TRUE (drainPosted());
    EXPECT_TRUE (engine.isPlaying.load());
    EXPECT_TRUE (barButton.isPlaying());
    mc.reset();
}

TEST (VisualizationMode, StaticBackgroundPausesAndHidesTheRenderer)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (800, 450);
    auto& vis = *mc->getVisualizationManager();
    vis.enterVisualizationMode (true);
    ASSERT_NE (vis.getRenderer(), nullptr);
    vis.setVisualizationEffect (ShaderVisualizationCommon::StaticBackground);
    EXPECT_FALSE (vis.getRenderer()->isVisible());
    EXPECT_TRUE (vis.getRenderer()->isPaused());
    EXPECT_EQ (vis.getRenderer()->getDisplayLinkHz(), 0);
    vis.setVisualizationEffect (ShaderVisualizationCommon::Fractal);
    EXPECT_TRUE (vis.getRenderer()->isVisible());
    EXPECT_EQ (vis.getRenderer()->getCurrentEffect(), ShaderVisualizationCommon::Fractal);
    vis.exitVisualizationMode();
}

// An effect asked for from outside the overlay is announced by name over OSC, also when the
// source kind keeps its remembered effect; OSC "next" wraps from the last effect to the first.
TEST (VisualizationMode, EffectsFromOutsideAreAnnouncedAndOscNextWraps)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (800, 450);
    auto* osc = mc->getPlaybackEngine().oscManager.get();
    if (osc == nullptr)
        GTEST_SKIP() << "no OSC manager in this window";
    juce::DatagramSocket listener;
    ASSERT_TRUE (listener.bindToPort (0, "127.0.0.1"));
    ASSERT_TRUE (osc->connectSender ("127.0.0.1", listener.getBoundPort(), remote::OscManager::Protocol::UDP));
    auto nextAnnouncement = [&]() -> juce::String
    {
        char buffer[1024];
        for (int tries = 0; tries < 200; ++tries) // other sends (position, track) come through too
        {
            if (listener.waitUntilReady (true, 5000) != 1)
                return {};
            const int n = listener.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                return {};
            const juce::String address (buffer);
            if (address == "/player/visualization/effect")
                return juce::String (buffer + 32 + 4); // address padded to 32 bytes, then ",s\0\0"
        }
        return {};
    };

    auto& vis = *mc->getVisualizationManager();
    vis.applyVisualizationEffect (ShaderVisualizationCommon::UniverseWithin); // whatever was remembered: a change follows
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid);
    EXPECT_EQ (nextAnnouncement(), ShaderVisualizationCommon::getEffectName (ShaderVisualizationCommon::CyberGrid));
    vis.enterVisualizationMode (true);
    // A video effect in audio mode: announced, but the scene stays.
    vis.setVisualizationEffect (ShaderVisualizationCommon::AMVEffect);
    EXPECT_EQ (nextAnnouncement(), ShaderVisualizationCommon::getEffectName (ShaderVisualizationCommon::AMVEffect));
    EXPECT_EQ (vis.currentEffect, ShaderVisualizationCommon::CyberGrid);

    vis.setVisualizationEffect (ShaderVisualizationCommon::StaticBackground);
    EXPECT_EQ (nextAnnouncement(), ShaderVisualizationCommon::getEffectName (ShaderVisualizationCommon::StaticBackground));
    ASSERT_NE (osc->onVisualizationNext, nullptr);
    osc->onVisualizationNext();
    EXPECT_EQ (vis.currentEffect, ShaderVisualizationCommon::UniverseWithin);
    EXPECT_EQ (nextAnnouncement(), ShaderVisualizationCommon::getEffectName (ShaderVisualizationCommon::UniverseWithin));
    ASSERT_NE (osc->onVisualizationExit, nullptr);
    osc->onVisualizationExit();
    EXPECT_FALSE (vis.active);
    osc->onVisualizationEnter();
    EXPECT_TRUE (vis.active);
    vis.exitVisualizationMode();
}
}

namespace visbackdrop_test
{
// An MP3 of `seconds` of tone at `song`; with `withCover` it carries a blue 64 x 64 cover.
bool writeSong (const juce::File& song, bool withCover, int seconds = 1)
{
    juce::String command ("ffmpeg -v error -y -f lavfi -i sine=d=" + juce::String (seconds));
    if (withCover)
    {
        juce::Image cover (juce::Image::RGB, 64, 64, false);
        cover.clear (cover.getBounds(), juce::Colour (0xff2060c0));
        const auto png = song.getSiblingFile (song.getFileNameWithoutExtension() + "-cover.png");
        juce::FileOutputStream out (png);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (cover, out))
            return false;
        out.flush();
        command << " -i " << png.getFullPathName().quoted() << " -map 0 -map 1 -c:v png -disposition:v attached_pic";
    }
    command << " -c:a libmp3lame -id3v2_version 3 " << song.getFullPathName().quoted();
    return korvotest::runCommand (command) == 0;
}

// The blurred cover: made when the cover arrives, painted behind the pages that show the
// window's background (not behind the web pages with their own colour), handed to the
// now-playing page as its backdrop, and made again for a new window size.
TEST (VisualizationBackdrop, TheBlurredCoverIsPaintedBehindThePagesAndIsTheNowPlayingBackdrop)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const auto song = tmp.file ("song.mp3");
    ASSERT_TRUE (writeSong (song, true));

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (800, 600);
    auto& vis = *mc->getVisualizationManager();
    auto* pages = mc->getPageManager();
    ASSERT_NE (pages, nullptr);
    pages->showAllMusicPage (false);

    auto& engine = mc->getPlaybackEngine();
    MusicFile track;
    track.filePath = song.getFullPathName();
    track.fileName = "song.mp3";
    track.title = "Backdrop";
    track.artist = "Painter";
    track.album = "Behind";
    engine.loadAlbumArt (song, &track);
    ASSERT_TRUE (engine.getCurrentAlbumArt().isValid());
    mc->onAlbumArtLoaded (engine.getCurrentAlbumArt());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return vis.blurredBackground.isValid(); }, 20000));
    // Made for the window's size (the cover service may hand it over smaller: it is stretched).
    EXPECT_EQ (vis.blurredWidth, 800);
    EXPECT_EQ (vis.blurredHeight, 600);
    EXPECT_NEAR ((double) vis.blurredBackground.getWidth() / vis.blurredBackground.getHeight(), 800.0 / 600.0, 0.05);

    auto windowBackground = [&]
    {
        juce::Image image (juce::Image::ARGB, mc->getWidth(), mc->getHeight(), true);
        juce::Graphics g (image);
        mc->paint (g);
        return image;
    };
    {
        const auto painted = windowBackground();
        const auto expected = vis.blurredBackground.getPixelAt (vis.blurredBackground.getWidth() / 2, vis.blurredBackground.getHeight() / 2);
        const auto got = painted.getPixelAt (400, 300);
        EXPECT_NEAR (got.getBlue(), expected.getBlue(), 2);
        EXPECT_NEAR (got.getRed(), expected.getRed(), 2);
        EXPECT_GT (got.getBlue(), got.getRed() + 40) << "the blue cover, not the plain background";
    }
    pages->showHomePage();
    EXPECT_EQ (windowBackground().getPixelAt (400, 300).getARGB(), Theme::Colours::webHomeBackground.getARGB());

    auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (nowPlaying, nullptr);
    ASSERT_TRUE (nowPlaying->getBackdropImage != nullptr);
    EXPECT_TRUE (nowPlaying->getBackdropImage() == vis.blurredBackground);

    // A new window size while a page shows the backdrop: blurred again at that size.
    pages->showAllMusicPage (false);
    const auto before = vis.blurredBackground;
    mc->setSize (900, 500);
    EXPECT_EQ (vis.blurredWidth, 900);
    EXPECT_EQ (vis.blurredHeight, 500);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return vis.blurredBackground.isValid() && vis.blurredBackground != before; }, 20000));
    EXPECT_NEAR ((double) vis.blurredBackground.getWidth() / vis.blurredBackground.getHeight(), 900.0 / 500.0, 0.08);
}

// A track without a cover after one with a cover: the overlay shows no cover rather than the
// track before's, whether the track changes inside the mode or before the mode is entered.
TEST (VisualizationBackdrop, ATrackWithoutACoverShowsNoneOfTheTrackBefore)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const vismode_test::OwnDataFolder own (tmp.file ("data"));

    juce::Array<MusicFile> queue;
    for (const bool withCover : { true, false })
    {
        const auto song = tmp.file (withCover ? "covered.mp3" : "bare.mp3");
        ASSERT_TRUE (writeSong (song, withCover, 30)); // outlasts the test where a sound card plays it
        MusicFile m;
        m.filePath = song.getFullPathName();
        m.fileName = song.getFileName();
        m.title = song.getFileNameWithoutExtension();
        m.duration = 30.0;
        queue.add (m);
    }

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1000, 700);
    auto& engine = mc->getPlaybackEngine();
    auto& vis = *mc->getVisualizationManager();
    auto playing = [&] (int index)
    {
        return korvotest::runMessageLoopUntil ([&] { return engine.currentFile.filePath == queue[index].filePath; }, 10000)
               && vismode_test::drainPosted();
    };
    auto coverShown = [&]
    {
        auto* o = vis.getOverlay();
        return o != nullptr && o->coverImage.isVisible() && o->coverImage.getImage().isValid();
    };

    mc->playFileAtIndex (queue, 0);
    ASSERT_TRUE (playing (0));
    vis.enterVisualizationMode (true);
    ASSERT_TRUE (korvotest::runMessageLoopUntil (coverShown, 10000)) << "the first track's cover";
    engine.playNextFile();
    ASSERT_TRUE (playing (1));
    EXPECT_FALSE (coverShown()) << "changed inside the mode";

    vis.exitVisualizationMode();
    mc->playFileAtIndex (queue, 0);
    ASSERT_TRUE (playing (0));
    engine.playNextFile();
    ASSERT_TRUE (playing (1));
    vis.enterVisualizationMode (true);
    ASSERT_TRUE (vismode_test::drainPosted());
    EXPECT_FALSE (coverShown()) << "changed before the mode was entered";
    vis.exitVisualizationMode();
    engine.stop();
}

// A file that cannot be played after one that played: the full-window view's play button and its
// render loop stop with the sound, rather than showing it playing and drawing on, and the cover
// of the track that went is not left standing for it.
TEST (VisualizationMode, AFileThatCannotPlayStopsTheViewWithTheSound)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const vismode_test::OwnDataFolder own (tmp.file ("data"));
    auto track = [] (const juce::File& f)
    {
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.fileName = f.getFileName();
        m.title = f.getFileNameWithoutExtension();
        return m;
    };
    const auto good = tmp.file ("good.mp3"), broken = tmp.file ("broken.flac");
    ASSERT_TRUE (writeSong (good, true, 30)); // outlasts the test where a sound card plays it
    juce::MemoryBlock junk (64 * 1024);
    juce::Random (7).fillBitsRandomly (junk.getData(), junk.getSize());
    ASSERT_TRUE (broken.replaceWithData (junk.getData(), junk.getSize()));

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1000, 700);
    auto& engine = mc->getPlaybackEngine();
    auto& vis = *mc->getVisualizationManager();
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid);
    mc->playFileAtIndex ({ track (good) }, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.isPlaying.load(); }, 10000));
    vis.enterVisualizationMode (true);
    auto* overlay = vis.getOverlay();
    auto* renderer = vis.getRenderer();
    ASSERT_NE (overlay, nullptr);
    ASSERT_NE (renderer, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return overlay->playButton.isPlaying() && renderer->isPlaying(); }, 10000));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.getCurrentAlbumArt().isValid(); }, 10000));

    mc->playFileAtIndex ({ track (broken) }, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.currentFile.filePath == broken.getFullPathName(); }, 10000));
    ASSERT_TRUE (vismode_test::drainPosted());
    ASSERT_FALSE (engine.isPlaying.load());
    EXPECT_FALSE (overlay->playButton.isPlaying());
    EXPECT_FALSE (renderer->isPlaying());
    EXPECT_EQ (renderer->getDisplayLinkHz(), 0);
    // Nothing replaces the cover of the track that went: it goes too.
    EXPECT_FALSE (engine.getCurrentAlbumArt().isValid());
    vis.exitVisualizationMode();
}

// The controls hid while the music played; then it is paused (the window's tick that hides and
// shows them stops with it): a pointer moved over the view still brings them back.
TEST (VisualizationMode, APointerMovedWhilePausedBringsTheHiddenControlsBack)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const vismode_test::OwnDataFolder own (tmp.file ("data"));
    const auto song = tmp.file ("song.mp3");
    ASSERT_TRUE (writeSong (song, false, 30)); // outlasts the test where a sound card plays it
    MusicFile m;
    m.filePath = song.getFullPathName();
    m.fileName = song.getFileName();
    m.title = "song";

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1000, 700);
    auto& engine = mc->getPlaybackEngine();
    auto& vis = *mc->getVisualizationManager();
    mc->playFileAtIndex ({ m }, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.isPlaying.load(); }, 10000));
    vis.enterVisualizationMode (true);
    auto* overlay = vis.getOverlay();
    ASSERT_NE (overlay, nullptr);
    // Idle for longer than the controls wait: the window's tick hides them.
    overlay->lastActivityMs = juce::Time::currentTimeMillis() - 10000;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return overlay->getControlsTarget() < 0.01f; }, 10000));

    engine.playPauseToggle();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! engine.isPlaying.load() && ! overlay->playButton.isPlaying(); }, 10000));
    ASSERT_TRUE (vismode_test::drainPosted());
    overlay->mouseMove (korvotest::mouseAt (*overlay, { 500, 300 }));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return overlay->getControlsTarget() > 0.99f; }, 2000)) << "the controls stay hidden";
    vis.exitVisualizationMode();
}

// The overlay's controls act on the window around it: the frame's full screen, the mini player,
// the current track's properties, the window's own keys and its lyrics look sheet.
TEST (VisualizationMode, TheOverlaysControlsReachTheWindowAroundIt)
{
    juce::ResizableWindow frame ("Main", false);
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1728, 972);
    mc->mainWindow = &frame;
    frame.setVisible (true);
    auto& vis = *mc->getVisualizationManager();
    vis.enterVisualizationMode (false);
    auto* overlay = vis.getOverlay();
    ASSERT_NE (overlay, nullptr);

    EXPECT_FALSE (overlay->isFullscreen());
    overlay->onToggleFullscreen();
    EXPECT_TRUE (frame.isFullScreen());
    EXPECT_TRUE (overlay->isFullscreen());
    overlay->onToggleMaximise();
    EXPECT_FALSE (frame.isFullScreen());

    auto* shell = mc->getShellManager();
    overlay->onToggleMiniPlayer();
    EXPECT_TRUE (shell->isMiniPlayerVisible());
    EXPECT_FALSE (frame.isVisible());
    overlay->onToggleMiniPlayer();
    EXPECT_FALSE (shell->isMiniPlayerVisible());
    EXPECT_TRUE (frame.isVisible());

    MusicFile track;
    track.filePath = "/music/Overlay Track.flac";
    track.title = "Overlay Track";
    mc->getPlaybackEngine().currentFile = track;
    overlay->onShowProperties();
    ASSERT_NE (mc->getPropertiesWindow(), nullptr);
    EXPECT_EQ (mc->getPropertiesWindow()->getTrackData().filePath, track.filePath);

    EXPECT_TRUE (overlay->onKeyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (vis.active);

    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    overlay->onShowLyricsSettings();
    EXPECT_TRUE (sheet->isVisible());
    EXPECT_EQ (sheet->getParentComponent(), mc.get());
    mc->mainWindow = nullptr;
}
}
