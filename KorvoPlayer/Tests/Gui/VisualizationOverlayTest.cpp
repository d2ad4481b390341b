#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Support/TestUtil.h"
#include "Library/CoverManager.h"
#include "UI/Visualization/VideoEffectTweakPanel.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace visoverlay_test
{
using namespace ShaderVisualizationCommon;

// A fake clock for the fade animators, restored when the test ends.
struct FakeClock
{
    FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FakeClock() { korvo::anim::Clock::setSourceForTesting ({}); }
    void advance (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
    double now = 1000.0;
};

struct OverlayRig
{
    OverlayRig (int w = 1728, int h = 972)
    {
        window.setSize (w, h);
        window.addAndMakeVisible (overlay);
        overlay.setBounds (0, 0, w, h);
        overlay.onEffectSelected = [this] (EffectType e) { selected.push_back ((int) e); };
        overlay.onStaticStyleSelected = [this] (int s) { styles.push_back (s); };
        overlay.onVideoEffectParamsChanged = [this] (const VideoEffectParams& p) { params.push_back (p); };
        overlay.onExitRequested = [this] { ++exits; };
        overlay.getSettingsFile = [this] { return &settings; };
    }

    juce::Point<int> screen (int x, int y) const { return overlay.localPointToGlobal (juce::Point<int> (x, y)); }

    juce::TemporaryFile temp { ".xml" };
    juce::PropertiesFile settings { temp.getFile(), juce::PropertiesFile::Options() };
    juce::Component window;
    VisualizationOverlay overlay;
    std::vector<int> selected, styles;
    std::vector<VideoEffectParams> params;
    int exits = 0;
};

TEST (VisualizationOverlay, LayoutPlacesCoverTextAndControls)
{
    struct Case { int w, h; bool video; juce::Rectangle<int> cover, title, seek, play, effect; };
    const Case cases[] = {
        // 500 high: the small cover whatever the width.
        { 1200, 500, false, { 530, 128, 140, 140 }, { 28, 54, 1144, 28 }, { 28, 354, 1144, 48 }, { 514, 418, 60, 60 }, { 924, 10, 140, 36 } },
        // 1200 x 2000: the largest cover.
        { 2000, 1200, false, { 720, 408, 560, 560 }, { 28, 334, 1944, 28 }, { 28, 1054, 1944, 48 }, { 914, 1118, 60, 60 }, { 1724, 10, 140, 36 } },
        { 1728, 972, false, { 584, 180, 560, 560 }, { 28, 106, 1672, 28 }, { 28, 826, 1672, 48 }, { 778, 890, 60, 60 }, { 1452, 10, 140, 36 } },
        // Video: text and controls along the bottom, no cover.
        { 1728, 972, true, {}, { 28, 832, 1672, 28 }, { 28, 768, 1672, 48 }, { 778, 896, 60, 60 }, { 1452, 10, 140, 36 } },
        // A narrow window scales the transport row down to its minimums (336 px, from 18 px left of the area).
        { 300, 600, false, { 43, 154, 214, 214 }, { 28, 80, 244, 28 }, { 28, 454, 244, 48 }, { 94, 528, 40, 40 }, { 24, 10, 140, 36 } },
        // 400 px: small 29, medium 32, large 44, gap 11.
        { 400, 600, false, { 93, 154, 214, 214 }, { 28, 80, 344, 28 }, { 28, 454, 344, 48 }, { 138, 526, 44, 44 }, { 124, 10, 140, 36 } },
    };
    for (const auto& c : cases)
    {
        OverlayRig rig (c.w, c.h);
        rig.overlay.setVideoMode (c.video);
        rig.overlay.resized();
        const juce::String what = juce::String (c.w) + "x" + juce::String (c.h) + (c.video ? " video" : " audio");
        if (! c.video)
        {
            EXPECT_EQ (rig.overlay.getCoverSlot(), c.cover) << what;
            EXPECT_EQ (rig.overlay.coverImage.getBounds(), c.cover) << what;
        }
        else
        {
            EXPECT_EQ (rig.overlay.coverImage.getAlpha(), 0.0f) << what;
        }
        EXPECT_EQ (rig.overlay.titleLabel.getBounds(), c.title) << what;
        EXPECT_EQ (rig.overlay.seekBar.getBounds(), c.seek) << what;
        EXPECT_EQ (rig.overlay.playButton.getBounds(), c.play) << what;
        EXPECT_EQ (rig.overlay.effectButton.getBounds(), c.effect) << what;
        EXPECT_EQ (rig.overlay.backButton.getBounds(), juce::Rectangle<int> (10, 10, 44, 44)) << what;
        EXPECT_EQ (rig.overlay.closeButton.getBounds(), juce::Rectangle<int> (c.w - 46, 10, 36, 36)) << what;
        EXPECT_EQ (rig.overlay.miniWindowButton.getBounds(), juce::Rectangle<int> (c.w - 130, 10, 36, 36)) << what;
        EXPECT_EQ (rig.overlay.maximiseButton.getBounds(), juce::Rectangle<int> (c.w - 88, 10, 36, 36)) << what;
        // The row left to right, each button followed by one gap, all on one centre line.
        const juce::Component* row[] = { &rig.overlay.karaoke.getButton(), &rig.overlay.queueButton, &rig.overlay.prevButton,
                                          &rig.overlay.playButton, &rig.overlay.nextButton, &rig.overlay.modeButton,
                                          &rig.overlay.heartButton, &rig.overlay.volumeButton, &rig.overlay.fullscreenButton };
        for (size_t i = 1; i < std::size (row); ++i)
        {
            EXPECT_EQ (row[i]->getX() - row[i - 1]->getRight(), row[1]->getX() - row[0]->getRight()) << what << " gap " << i;
            EXPECT_EQ (row[i]->getBounds().getCentreY(), c.play.getCentreY()) << what << " button " << i;
        }
        // The volume popup stands over its button, 156 px high, at least 10 px from the top.
        const auto vol = rig.overlay.volumeButton.getBounds();
        EXPECT_EQ (rig.overlay.volumePopup.getBounds(),
                   juce::Rectangle<int> (std::min (c.w - 46, vol.getCentreX() - 18), std::max (vol.getY(), 174) - 164, 36, 156)) << what;
    }
}

TEST (VisualizationOverlay, ControlsHideAfterThreeIdleSecondsAndReturnOnMovement)
{
    FakeClock clock;
    OverlayRig rig;
    auto& o = rig.overlay;
    const auto inside = rig.screen (400, 300);
    const auto outside = rig.screen (-50, -50);

    struct Step { const char* what; long long at; juce::Point<int> mouse; float target; };
    const Step steps[] = {
        { "the pointer arrives", 0, inside, 1.0f },
        { "rests 3000 ms", 3000, inside, 1.0f },
        { "rests 3001 ms", 3001, inside, 0.0f },
        { "moves inside", 3500, rig.screen (401, 300), 1.0f },
        { "rests again", 6500, rig.screen (401, 300), 1.0f },
        { "idle past 3000 ms", 6502, rig.screen (401, 300), 0.0f },
        { "moves outside the overlay: no wake-up", 7000, outside, 0.0f },
    };
    for (const auto& s : steps)
    {
        o.hostTick (s.at, s.mouse);
        EXPECT_FLOAT_EQ (o.getControlsTarget(), s.target) << s.what;
    }

    // The fade runs 400 ms, then the controls are hidden.
    OverlayRig fresh;
    auto& f = fresh.overlay;
    f.hostTick (0, fresh.screen (10, 300));
    f.hostTick (3001, fresh.screen (10, 300));
    ASSERT_FLOAT_EQ (f.getControlsTarget(), 0.0f);
    clock.advance (200.0);
    EXPECT_GT (f.getControlsAlpha(), 0.05f);
    EXPECT_LT (f.getControlsAlpha(), 0.95f);
    EXPECT_TRUE (f.seekBar.isVisible());
    clock.advance (250.0);
    EXPECT_FLOAT_EQ (f.getControlsAlpha(), 0.0f);
    EXPECT_FALSE (f.seekBar.isVisible());
    EXPECT_FALSE (f.effectButton.isVisible());
    f.hostTick (4000, fresh.screen (20, 300));
    EXPECT_TRUE (f.seekBar.isVisible()) << "shown as the fade-in starts";
    clock.advance (450.0);
    EXPECT_FLOAT_EQ (f.getControlsAlpha(), 1.0f);

    // Video: never hidden in the first or last 5 s.
    OverlayRig video;
    video.overlay.setVideoMode (true);
    struct VideoCase { double position, length; float target; };
    for (const auto& v : { VideoCase { 4.0, 60.0, 1.0f }, VideoCase { 56.0, 60.0, 1.0f }, VideoCase { 30.0, 60.0, 0.0f } })
    {
        video.overlay.onPlaybackProgress (v.position, v.length);
        video.overlay.hostTick (10000, video.screen (5, 5));
        video.overlay.hostTick (20000, video.screen (5, 5));
        EXPECT_FLOAT_EQ (video.overlay.getControlsTarget(), v.target) << "at " << v.position;
    }
}

TEST (VisualizationOverlay, MenuResultsChooseEffectsStylesPresetsAndActions)
{
    struct Case
    {
        const char* what;
        bool video;
        EffectType current;
        int result;
        bool fromContextMenu;
        std::vector<int> selected;
        std::vector<int> styles;
        int exits;
    };
    const Case cases[] = {
        { "picker: an effect is reported as chosen", false, CyberGrid, 1 + Fractal, false, { Fractal }, {}, 0 },
        { "picker: even the current one", false, CyberGrid, 1 + CyberGrid, false, { CyberGrid }, {}, 0 },
        { "context menu: the current one is no change", false, CyberGrid, 1 + CyberGrid, true, {}, {}, 0 },
        { "context menu: another effect", false, CyberGrid, 1 + Vinly, true, { Vinly }, {}, 0 },
        { "static style 5", false, CyberGrid, 205, true, { StaticBackground }, { 5 }, 0 },
        { "automatic style from the picker", false, CyberGrid, 230, false, { StaticBackground }, { 30 }, 0 },
        { "preset of another effect selects it", true, Video, 1000 + Vintage * 100 + 1, true, { Vintage }, {}, 0 },
        { "more of Vintage opens its panel", true, Video, 1000 + Vintage * 100 + 99, false, { Vintage }, {}, 0 },
        { "back", false, CyberGrid, 999, true, {}, {}, 1 },
        { "back means nothing in the picker", false, CyberGrid, 999, false, {}, {}, 0 },
        { "dismissed", false, CyberGrid, 0, true, {}, {}, 0 },
    };
    for (const auto& c : cases)
    {
        OverlayRig rig;
        rig.overlay.setVideoMode (c.video);
        rig.overlay.setEffect (c.current);
        rig.params.clear();
        rig.overlay.handleMenuResult (c.result, c.fromContextMenu);
        EXPECT_EQ (rig.selected, c.selected) << c.what;
        EXPECT_EQ (rig.styles, c.styles) << c.what;
        EXPECT_EQ (rig.exits, c.exits) << c.what;
    }

    // The context menu's cover and track actions; the lyrics and properties ones need a track.
    struct Action { const char* what; int result; bool withTrack; int shape; int searched, lyricsSettings, properties; };
    const Action actions[] = {
        { "circle", 112, true, 1, 0, 0, 0 },
        { "square", 111, true, 0, 0, 0, 0 },
        { "search lyrics", 120, true, 0, 1, 0, 0 },
        { "search lyrics without a track", 120, false, 0, 0, 0, 0 },
        { "lyrics settings", 130, false, 0, 0, 1, 0 },
        { "properties", 140, true, 0, 0, 0, 1 },
    };
    for (const auto& a : actions)
    {
        OverlayRig rig;
        int searched = 0, lyricsSettings = 0, properties = 0;
        rig.overlay.onSearchLyrics = [&] (const MusicFile& f) { EXPECT_EQ (f.filePath, "/music/a.flac"); ++searched; };
        rig.overlay.onShowLyricsSettings = [&] { ++lyricsSettings; };
        rig.overlay.onShowProperties = [&] { ++properties; };
        MusicFile f;
        f.filePath = a.withTrack ? "/music/a.flac" : "";
        rig.overlay.onCurrentFileChanged (f, 0);
        rig.overlay.handleMenuResult (a.result, true);
        EXPECT_EQ (rig.overlay.getCoverShape(), a.shape) << a.what;
        EXPECT_EQ (rig.overlay.coverImage.shape, a.shape) << a.what;
        EXPECT_EQ (rig.settings.getIntValue ("visCoverShape", -1), a.result < 120 ? a.shape : -1) << a.what;
        EXPECT_EQ (searched, a.searched) << a.what;
        EXPECT_EQ (lyricsSettings, a.lyricsSettings) << a.what;
        EXPECT_EQ (properties, a.properties) << a.what;
    }

    // A style that is already set still switches to the static background, without a new style.
    OverlayRig rig;
    rig.overlay.setStaticStyle (5);
    rig.overlay.handleMenuResult (205, true);
    EXPECT_TRUE (rig.styles.empty());
    EXPECT_EQ (rig.selected, std::vector<int> ({ StaticBackground }));

    // Cover opacity is applied and saved at once.
    rig.overlay.handleMenuResult (103, true);
    EXPECT_FLOAT_EQ (rig.overlay.getCoverOpacity(), 0.5f);
    EXPECT_DOUBLE_EQ (rig.settings.getDoubleValue ("visCoverOpacity"), 0.5);
}

// In a window smaller than the screen the long static-style list (31 rows) stays inside the
// window, from either menu, and is laid out (columns or scrolling) within it.
TEST (VisualizationOverlay, LongMenusStayInsideTheWindow)
{
    using Key = juce::KeyPress;
    struct Case
    {
        const char* what;
        int w, h;
        bool contextMenu;
        std::vector<int> keys; // to the styles' submenu, from the menu that opens
    };
    const std::vector<int> toStyles (7, Key::downKey);
    auto viaMode = std::vector<int> { Key::downKey, Key::rightKey };
    viaMode.insert (viaMode.end(), toStyles.begin() + 1, toStyles.end());
    const Case cases[] = {
        { "picker, a short window", 900, 500, false, toStyles },
        { "picker, the default window's proportions", 1000, 560, false, toStyles },
        { "context menu, a short window", 900, 500, true, viaMode },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverlayRig rig (c.w, c.h);
        rig.window.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        rig.window.setTopLeftPosition (40, 40);
        rig.window.setVisible (true);
        if (c.contextMenu)
            rig.overlay.openContextMenu (rig.screen (c.w - 300, c.h / 2));
        else
            rig.overlay.showEffectPicker();
        auto* modal = juce::ModalComponentManager::getInstance();
        ASSERT_EQ (modal->getNumModalComponents(), 1);
        for (auto key : c.keys)
            juce::Component::getCurrentlyModalComponent()->keyPressed (Key (key));
        juce::Component::getCurrentlyModalComponent()->keyPressed (Key (Key::rightKey));
        ASSERT_EQ (modal->getNumModalComponents(), c.contextMenu ? 3 : 2);

        const auto window = rig.window.getScreenBounds();
        for (int i = 0; i < modal->getNumModalComponents(); ++i)
        {
            const auto menu = modal->getModalComponent (i)->getScreenBounds();
            EXPECT_TRUE (window.contains (menu)) << i << ": " << menu.toString() << " in " << window.toString();
        }
        // The styles' submenu is the one on top; its last row is chosen from there.
        auto* styles = juce::Component::getCurrentlyModalComponent();
        styles->keyPressed (Key (Key::upKey));
        styles->keyPressed (Key (Key::returnKey));
        // The result comes back through the message loop.
        runMessageLoopUntil ([&] { return ! rig.styles.empty(); }, 5000);
        EXPECT_EQ (modal->getNumModalComponents(), 0);
        EXPECT_EQ (rig.styles, std::vector<int> ({ 29 }));
    }
}

TEST (VisualizationOverlay, PresetsAndTheTuningPanelReachTheRendererAndTheSettings)
{
    OverlayRig rig;
    auto& o = rig.overlay;
    o.setVideoMode (true);
    o.setEffect (Cinematic);
    ASSERT_EQ (rig.params.size(), 1u) << "a tunable effect hands over its stored values";
    const auto presets = VideoEffectPresets::getPresets (Cinematic);
    EXPECT_TRUE (rig.params.back().approximatelyEquals (presets.getReference (0).params));

    // Preset index past the end applies preset 0; a known one is stored under the effect's key.
    o.applyVideoPreset (Cinematic, 2);
    EXPECT_TRUE (rig.params.back().approximatelyEquals (presets.getReference (2).params));
    EXPECT_EQ (rig.settings.getValue ("videoEffectParams_11"), VisEffectParamsStore::toSettingsText (presets.getReference (2).params));
    o.applyVideoPreset (Cinematic, 77);
    EXPECT_TRUE (rig.params.back().approximatelyEquals (presets.getReference (0).params));

    // A preset of an effect that is not current is stored but not sent.
    const auto sent = rig.params.size();
    o.applyVideoPreset (Vintage, 1);
    EXPECT_EQ (rig.params.size(), sent);
    EXPECT_TRUE (o.paramsStore().get (Vintage).approximatelyEquals (VideoEffectPresets::getPresets (Vintage).getReference (1).params));

    // The panel: a slider move is stored and sent live; a preset from the menu updates the panel.
    o.showVideoTweakPanel (Cinematic);
    auto* panel = o.getTweakPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->getParams().approximatelyEquals (presets.getReference (0).params));
    panel->paramSliders[0]->setValue (1.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.params.back().values[0], 1.5f);
    EXPECT_TRUE (rig.settings.getValue ("videoEffectParams_11").startsWith ("1.5000,"));
    o.applyVideoPreset (Cinematic, 1);
    EXPECT_TRUE (panel->getParams().approximatelyEquals (presets.getReference (1).params));
    EXPECT_EQ (panel->presetBox.getSelectedId(), 2);

    // Effects without parameters open no panel; a new panel replaces the open one.
    o.showVideoTweakPanel (CyberGrid);
    EXPECT_EQ (o.getTweakPanel(), panel);
    o.showVideoTweakPanel (Vintage);
    ASSERT_NE (o.getTweakPanel(), nullptr);
    EXPECT_EQ (o.getTweakPanel()->getEffect(), Vintage);
}

TEST (VisualizationOverlay, EscapeAndTrackText)
{
    OverlayRig rig;
    EXPECT_TRUE (rig.overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.exits, 1);
    EXPECT_FALSE (rig.overlay.keyPressed (juce::KeyPress ('x')));

    struct Case { const char* format; int rate; const char* bitrate; juce::String expected; };
    const Case cases[] = {
        { "FLAC", 96000, "2304", "FLAC 96kHz 2304kbps" },
        { "", 44100, "", "44kHz" },
        { "MP3", 0, "320", "MP3 320kbps" },
        { "MP3", 0, "320 kbps", "MP3 320kbps" },      // as the library stores it
        { "", 0, "", juce::translate ("UnknownFormat") },
    };
    for (const auto& c : cases)
    {
        MusicFile file;
        file.title = "Song";
        file.format = c.format;
        file.sampleRate = c.rate;
        file.bitrate = c.bitrate;
        rig.overlay.onCurrentFileChanged (file, 0);
        EXPECT_EQ (rig.overlay.formatLabel.getText(), c.expected);
        EXPECT_EQ (rig.overlay.titleLabel.getText(), "Song");
    }
}

// The lyrics pane slides in beside the cover and lights lines by its own lead; the engine's lyrics
// data keeps its one writer (its active entry and listeners are never touched by the overlay).
TEST (VisualizationOverlay, LyricsPaneSlidesInBesideTheCoverAndLeavesTheDataAlone)
{
    FakeClock clock;
    OverlayRig rig (1000, 800);
    auto& o = rig.overlay;
    LyricsData data;
    int dataListenerCalls = 0;
    data.addListener ([&] (int) { ++dataListenerCalls; });
    o.attachLyrics (&data, nullptr);
    o.coverImage.setImage (juce::Image (juce::Image::RGB, 8, 8, true));
    o.resized();

    struct Expect { juce::Rectangle<int> cover, pane; int playCentreX; };
    const Expect noPane { { 293, 154, 414, 414 }, {}, 444 };
    // 62 % of the width for the pane: the cover and the transport row in the left 380 px.
    const Expect fullPane { { 28, 244, 324, 324 }, { 380, 0, 620, 800 }, 150 };
    auto check = [&] (const Expect& e, const char* what)
    {
        EXPECT_EQ (o.getCoverSlot(), e.cover) << what;
        EXPECT_EQ (o.playButton.getBounds().getCentreX(), e.playCentreX) << what;
        EXPECT_EQ (o.lyricsView.isVisible(), ! e.pane.isEmpty()) << what;
        if (! e.pane.isEmpty())
        {
            EXPECT_EQ (o.lyricsView.getBounds(), e.pane) << what;
            EXPECT_FLOAT_EQ (o.lyricsView.getAlpha(), 1.0f) << what;
        }
    };
    check (noPane, "no lyrics yet");

    data.parseLrcContent ("[00:01.00]one\n[00:05.00]two\n[00:09.00]three\n");
    o.onLyricsLoaded ({}, true);
    check (fullPane, "lyrics loaded");

    // 8.6 s lights the line of 9 s (the pane's 0.5 s lead); the data's own entry stays unmoved.
    o.onPlaybackProgress (8.6, 60.0);
    EXPECT_EQ (o.lyricsView.getLitIndex(), 2);
    o.onPlaybackProgress (2.0, 60.0);
    EXPECT_EQ (o.lyricsView.getLitIndex(), 0);
    EXPECT_EQ (data.activeIndex, -1);
    EXPECT_EQ (dataListenerCalls, 0);

    // A click on the cover hides the pane, another shows it again.
    o.coverImage.onClick();
    EXPECT_FALSE (o.isLyricsShown());
    clock.advance (500.0);
    check (noPane, "cover clicked");
    o.coverImage.onClick();
    clock.advance (225.0);
    EXPECT_GT (o.getLyricsSplit(), 0.05f);
    EXPECT_LT (o.getLyricsSplit(), 0.95f);
    EXPECT_GT (o.lyricsView.getX(), 380 + 310 / 2) << "slides in from the right";
    EXPECT_LT (o.lyricsView.getAlpha(), 1.0f);
    clock.advance (300.0);
    check (fullPane, "cover clicked again");

    // Video: no pane; back in audio mode it returns as the user left it.
    o.setVideoMode (true);
    EXPECT_FALSE (o.lyricsView.isVisible());
    EXPECT_FLOAT_EQ (o.lyricsView.getAlpha(), 0.0f);
    o.setVideoMode (false);
    check (fullPane, "back from video");

    // Without lyrics a cover click changes nothing.
    data.clear();
    o.onLyricsCleared();
    check (noPane, "lyrics cleared");
    o.coverImage.onClick();
    EXPECT_TRUE (o.isLyricsShown());
    clock.advance (500.0);
    check (noPane, "cover clicked without lyrics");
}

// Shuffle and repeat-one look the same under the pointer; plain repeat brightens.
TEST (VisualizationOverlay, ModeIconsBrightenOnHoverOnlyForRepeat)
{
    OverlayRig rig;
    auto brightness = [] (const juce::Drawable* d)
    {
        juce::Image image (juce::Image::ARGB, 22, 22, true);
        if (d != nullptr)
        {
            juce::Graphics g (image);
            d->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        // The strongest pixel: the icon's opacity, whatever part of it the button has placed.
        int strongest = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 22; ++x)
                strongest = std::max (strongest, (int) image.getPixelAt (x, y).getAlpha());
        return strongest;
    };
    for (const auto& [mode, brightens] : { std::pair { 0, true }, std::pair { 1, false }, std::pair { 2, false } })
    {
        rig.overlay.onPlaybackModeChanged (mode);
        EXPECT_EQ (rig.overlay.getPlaybackMode(), mode);
        const int normal = brightness (rig.overlay.modeButton.getNormalImage());
        const int over = brightness (rig.overlay.modeButton.getOverImage());
        EXPECT_EQ (over, 255) << mode;
        EXPECT_NEAR (normal, brightens ? 212 : 255, 2) << mode;
    }
}

// The automatic static style follows the cover: each new cover repaints the background in the
// style picked for its colours (one of the three nearest, so not compared with a second pick); a
// large cover that fails to load leaves the shown cover (no engine to fall back on here).
TEST (VisualizationOverlay, AutomaticStaticStyleFollowsTheCover)
{
    OverlayRig rig (640, 360);
    auto& o = rig.overlay;
    o.setStaticStyle (VisStaticBackground::automaticStyle);
    o.setEffect (StaticBackground);
    for (const auto colour : { juce::Colour (0xFF1030C0u), juce::Colour (0xFFF08020u), juce::Colour (0xFF20A040u) })
    {
        juce::Image cover (juce::Image::RGB, 64, 64, true);
        cover.clear (cover.getBounds(), colour);
        o.staticBackground.image = {};
        o.onAlbumArtLoaded (cover);
        const int style = o.staticBackground.autoStyle;
        EXPECT_TRUE (juce::isPositiveAndBelow (style, VisStaticBackground::numStyles)) << colour.toString();
        ASSERT_TRUE (o.staticBackground.image.isValid()) << colour.toString();
        EXPECT_EQ (o.staticBackground.imageBounds, o.getLocalBounds()) << colour.toString();
        juce::Image expected (juce::Image::ARGB, 640, 360, false);
        {
            juce::Graphics g (expected);
            VisStaticBackground::paintStyle (g, expected.getBounds(), style);
        }
        EXPECT_EQ (o.staticBackground.image.getPixelAt (320, 180), expected.getPixelAt (320, 180)) << colour.toString();
    }
    o.onHighResCoverLoaded ({});
    EXPECT_TRUE (o.coverImage.getImage().isValid());
}

// Cover gestures: a magnify scales within 0.4..3.0 and is written only in steps of 0.02; a drag
// moves the cover but never its centre out of the overlay; video mode ignores both.
TEST (VisualizationOverlay, CoverZoomAndPanStayInBoundsAndSaveInSteps)
{
    OverlayRig rig (1000, 800); // slot (293, 154, 414, 414)
    auto& o = rig.overlay;
    o.resized();
    struct Step { const char* what; float magnify; float zoom; double saved; };
    const Step steps[] = {
        { "a magnify of 0.1 at 1.0 stops at 0.4", 0.1f, 0.4f, 0.4 },
        { "back up to 1.0", 2.5f, 1.0f, 1.0 },
        { "a step of 0.01 is not written", 1.01f, 1.01f, 1.0 },
        { "the next one is, with the current value", 1.01f, 1.0201f, 1.0201 },
        { "at most 3.0", 10.0f, 3.0f, 3.0 },
    };
    for (const auto& st : steps)
    {
        o.magnifyCover (st.magnify);
        EXPECT_NEAR (o.getCoverZoom(), st.zoom, 1e-4f) << st.what;
        EXPECT_NEAR (rig.settings.getDoubleValue ("visCoverZoom", -1.0), st.saved, 1e-4) << st.what;
    }
    o.setCoverZoom (1.0f);
    EXPECT_EQ (o.coverImage.getBounds(), juce::Rectangle<int> (293, 154, 414, 414));
    o.panCover (-40, 25);
    EXPECT_EQ (o.coverImage.getBounds(), juce::Rectangle<int> (253, 179, 414, 414));
    o.panCover (5000, -5000); // the centre stops at the overlay's top right corner
    EXPECT_EQ (o.coverImage.getBounds().getCentre(), juce::Point<int> (1000, 0));
    o.setVideoMode (true);
    o.magnifyCover (0.5f);
    EXPECT_FLOAT_EQ (o.getCoverZoom(), 1.0f);
}

// A left press in the top strip drags the window by hand; lower presses do not.
TEST (VisualizationOverlay, TheTopStripDragsTheWindow)
{
    OverlayRig rig (800, 450);
    auto event = [&] (juce::Point<int> local, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local.toFloat(), mods, 1.0f, 0, 0, 0, 0,
                                 &rig.overlay, &rig.overlay, juce::Time::getCurrentTime(), local.toFloat(), juce::Time::getCurrentTime(), 1, false);
    };
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    struct Case { const char* what; int pressY; juce::Point<int> moved; };
    for (const auto& c : { Case { "top strip", 20, { 30, 15 } }, Case { "at 55 px", 55, { 30, 15 } }, Case { "below it", 80, {} } })
    {
        rig.window.setTopLeftPosition (0, 0);
        rig.overlay.mouseDown (event ({ 100, c.pressY }, left));
        rig.overlay.mouseDrag (event ({ 130, c.pressY + 15 }, left));
        rig.overlay.mouseUp (event ({ 130, c.pressY + 15 }, {}));
        EXPECT_EQ (rig.window.getPosition(), c.moved) << c.what;
        EXPECT_FALSE (rig.overlay.isWindowDragging()) << c.what;
    }
}
// A circular cover turns 0.02 rad a tick while the music plays, wrapping past a full turn; a
// paused, square or pictureless cover, or one over the static background, stands still.
TEST (VisualizationOverlay, ACircularCoverTurnsWhilePlaying)
{
    FakeClock clock;
    OverlayRig rig (1000, 800);
    auto& o = rig.overlay;
    long long now = 100000;
    const juce::Point<int> still = rig.screen (5, 5);
    const auto ticks = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
            o.hostTick (now += 33, still);
    };
    // Top half red, bottom half blue: a quarter turn clockwise brings the red to the right.
    juce::Image cover (juce::Image::ARGB, 64, 64, true);
    cover.clear ({ 0, 0, 64, 32 }, juce::Colours::red);
    cover.clear ({ 0, 32, 64, 32 }, juce::Colours::blue);
    const auto snapshot = [&] { return o.coverImage.createComponentSnapshot (o.coverImage.getLocalBounds(), false); };

    o.setCoverShape (1);
    o.onAlbumArtLoaded (cover);
    clock.advance (800.0); // the tiles' reveal is over
    ticks (10);
    EXPECT_FLOAT_EQ (o.getCoverRotation(), 0.0f) << "not playing yet";

    o.onPlaybackStarted (MusicFile());
    ticks (79); // 1.58 rad
    EXPECT_NEAR (o.getCoverRotation(), 1.58f, 1.0e-4f);
    EXPECT_FLOAT_EQ (o.coverImage.getRotation(), o.getCoverRotation());
    const int s = o.coverImage.getWidth();
    ASSERT_GT (s, 100);
    auto shot = snapshot();
    EXPECT_EQ (shot.getPixelAt (s * 4 / 5, s / 2).getRed(), 255) << "the top turned to the right";
    EXPECT_EQ (shot.getPixelAt (s / 5, s / 2).getBlue(), 255);

    o.onPlaybackPaused();
    ticks (30);
    EXPECT_NEAR (o.getCoverRotation(), 1.58f, 1.0e-4f);

    o.onPlaybackResumed();
    ticks (236); // 315 ticks = 6.3 rad, past 2 pi
    EXPECT_NEAR (o.getCoverRotation(), 6.3f - juce::MathConstants<float>::twoPi, 1.0e-3f);

    struct Case { const char* what; std::function<void()> set, undo; };
    const Case cases[] = {
        { "square", [&] { o.setCoverShape (0); }, [&] { o.setCoverShape (1); } },
        { "static background", [&] { o.setEffect (StaticBackground); }, [&] { o.setEffect (CyberGrid); } },
        { "no picture", [&] { o.onAlbumArtLoaded ({}); }, [&] { o.onAlbumArtLoaded (cover); clock.advance (800.0); } },
    };
    for (const auto& c : cases)
    {
        c.set();
        const float before = o.getCoverRotation();
        ticks (20);
        EXPECT_FLOAT_EQ (o.getCoverRotation(), before) << c.what;
        c.undo();
    }

    // A square cover is drawn upright whatever angle the circle had reached.
    o.onPlaybackPaused();
    o.setCoverShape (0);
    o.coverImage.setRotation (juce::MathConstants<float>::halfPi);
    shot = snapshot();
    EXPECT_EQ (shot.getPixelAt (s / 2, s / 5).getRed(), 255);
    EXPECT_EQ (shot.getPixelAt (s / 2, s * 4 / 5).getBlue(), 255);
}
// The pane starts with the sheet's stored look and follows each of the sheet's five changes; a
// change after the overlay has gone reaches nobody.
TEST (VisualizationOverlay, TheLyricsSheetsChangesReachThePane)
{
    korvotest::TempDir temp;
    const auto previous = AppPaths::getDataFolder();
    SharedSettings::shutdown();
    AppPaths::setDataFolderOverride (temp.file ("data"));
    {
        auto* store = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (store, nullptr);
        store->setValue ("lyricsPlainFontSize", 30.0);
        store->setValue ("lyricsActiveColour", "ff00ff00");

        LyricsSettingsPanel sheet;
        auto rig = std::make_unique<OverlayRig> (1000, 800);
        auto& view = rig->overlay.lyricsView;
        rig->overlay.attachLyricsSettings (sheet);
        EXPECT_FLOAT_EQ (view.getPlainFontSize(), 30.0f);
        EXPECT_EQ (view.getActiveColour(), juce::Colour (0xff00ff00u));
        EXPECT_FLOAT_EQ (view.getPlainLineHeight(), 50.0f);
        EXPECT_FLOAT_EQ (view.getInactiveOpacity(), 0.5f);

        struct Case { juce::Slider* slider; double value; std::function<float()> seen; };
        const Case cases[] = {
            { &sheet.plainFontSizeSlider, 40.0, [&] { return view.getPlainFontSize(); } },
            { &sheet.plainLineHeightSlider, 80.0, [&] { return view.getPlainLineHeight(); } },
            { &sheet.plainLineHeightSlider, 80.0, [&] { return (float) view.getPlainList().getRowHeight(); } },
            { &sheet.syncedFontSizeSlider, 1.5, [&] { return view.getSyncedFontScale(); } },
            { &sheet.inactiveOpacitySlider, 0.8, [&] { return view.getInactiveOpacity(); } },
        };
        for (const auto& c : cases)
        {
            c.slider->setValue (c.value, juce::sendNotificationSync);
            EXPECT_FLOAT_EQ (c.seen(), (float) c.value) << c.slider->getName() << " " << c.value;
        }

        sheet.plainColourPicker.colour = juce::Colours::orange;
        sheet.plainColourPicker.onColourChanged();
        EXPECT_EQ (view.getPlainColour(), juce::Colours::orange);

        rig.reset();
        sheet.plainFontSizeSlider.setValue (20.0, juce::sendNotificationSync);
        sheet.activeColourPicker.onColourChanged();
    }
    SharedSettings::shutdown();
    AppPaths::setDataFolderOverride (previous);
}
}
