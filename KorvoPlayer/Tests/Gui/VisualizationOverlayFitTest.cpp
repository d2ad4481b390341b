// The visualisation overlay in the player's own window: it covers the window whatever size the
// window takes while the mode shows, and its text stays readable over a light scene.

#include "Gui/WindowTestKit.h"
#include "Compat/Animation.h"
#include "Gui/ApplicationWindowKit.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Visualization/VisEffectMenu.h"
#include "UI/Visualization/VisualizationOverlay.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace visoverlayfit_test
{
// A loaded main window over a data folder of its own, shown in the application's window at its
// start-up size (90 % of the display, centred).
struct ShownPlayer
{
    ShownPlayer()
    {
        SharedSettings::shutdown();
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        if (mc == nullptr)
            return;
        window = std::make_unique<KorvoPlayerApplication::MainWindow> ("KorvoPlayer");
        shown = korvotest::showInApplicationWindow (*window, *mc);
    }

    ~ShownPlayer()
    {
        if (mc != nullptr)
        {
            if (mc->getVisualizationManager()->active)
                mc->getVisualizationManager()->exitVisualizationMode();
            mc->mainWindow = nullptr;
        }
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }

    // A click on the transport bar's cover, as the user enters the mode.
    bool enterFromTheBarsCover()
    {
        mc->getPlaybackEngine().currentIndex = 0;
        mc->mouseDown (korvotest::mouseAt (*mc, { 10 + 25, mc->getHeight() - 62 + 25 }));
        return mc->getVisualizationManager()->active && mc->getVisualizationManager()->getOverlay() != nullptr;
    }

    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<KorvoPlayerApplication::MainWindow> window;
    bool shown = false;
};

// WCAG 2 relative luminance and contrast ratio.
double luminance (juce::Colour c)
{
    auto lin = [] (float v) { return v <= 0.04045f ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin (c.getFloatRed()) + 0.7152 * lin (c.getFloatGreen()) + 0.0722 * lin (c.getFloatBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

juce::Colour meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++n)
        {
            const auto c = pixels.getPixelColour (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
        }
    n = std::max (n, 1);
    return juce::Colour ((juce::uint8) juce::roundToInt (r / n), (juce::uint8) juce::roundToInt (g / n), (juce::uint8) juce::roundToInt (b / n));
}

// What the overlay itself draws (not its children) over a scene of one colour.
juce::Image overScene (VisualizationOverlay& overlay, juce::Colour scene)
{
    juce::Image image (juce::Image::RGB, overlay.getWidth(), overlay.getHeight(), false);
    juce::Graphics g (image);
    g.fillAll (scene);
    overlay.paint (g);
    return image;
}

// A fake clock for the controls' fade, restored when the test ends.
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
} // namespace visoverlayfit_test

using visoverlayfit_test::ShownPlayer;

TEST (VisualizationOverlayFit, TheOverlayFollowsTheWindowInAndOutOfFullScreen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    ShownPlayer player;
    ASSERT_NE (player.mc, nullptr);
    ASSERT_TRUE (player.shown);
    auto& mc = *player.mc;
    auto& window = *player.window;
    ASSERT_TRUE (player.enterFromTheBarsCover());
    auto& overlay = *mc.getVisualizationManager()->getOverlay();
    ASSERT_FALSE (window.isFullScreen());

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::function<bool()> done;
    };
    juce::Rectangle<int> before;
    const Step steps[] = {
        { "full-screen button", [&] { overlay.fullscreenButton.triggerClick(); },
          [&] { return window.isFullScreen() && mc.getBounds() != before; } },
        { "full-screen button again", [&] { overlay.fullscreenButton.triggerClick(); },
          [&] { return ! window.isFullScreen() && mc.getBounds() != before; } },
        { "larger", [&] { window.setSize (window.getWidth() + 150, window.getHeight() + 90); }, [] { return true; } },
        { "smaller", [&] { window.setSize (900, 560); }, [] { return true; } },
        { "back", [&] { window.setSize (1728, 972); }, [] { return true; } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        before = mc.getBounds();
        step.act();
        ASSERT_TRUE (runMessageLoopUntil (step.done, 5000)) << mc.getBounds().toString();
        const int w = mc.getWidth();
        EXPECT_EQ (overlay.getBounds(), mc.getLocalBounds());
        // The top bar at the right edge, the seek bar across, the transport row (516 px, the play
        // button 172 px into it) centred.
        EXPECT_EQ (overlay.closeButton.getRight(), w - 10);
        EXPECT_EQ (overlay.effectButton.getRight(), w - 136);
        EXPECT_EQ (overlay.seekBar.getRight(), w - 28);
        EXPECT_EQ (overlay.playButton.getX(), (w - 516) / 2 + 172);
        EXPECT_EQ (overlay.seekBar.getBottom(), mc.getHeight() - 98);
    }
}

// The Vinyl scene without a cover is light grey around the record (0.7 of white, dimmed towards
// the edges); the overlay's text keeps its colours and gets a dark backdrop of its own.
TEST (VisualizationOverlayFit, TextStaysReadableOverALightScene)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    using namespace visoverlayfit_test;
    FakeClock clock;
    ShownPlayer player;
    ASSERT_NE (player.mc, nullptr);
    ASSERT_TRUE (player.shown);
    ASSERT_TRUE (player.enterFromTheBarsCover());
    auto& vis = *player.mc->getVisualizationManager();
    auto& overlay = *vis.getOverlay();
    overlay.handleMenuResult (VisEffectMenu::Ids::effect (ShaderVisualizationCommon::Vinly), false);
    ASSERT_EQ (vis.currentEffect, (int) ShaderVisualizationCommon::Vinly);

    struct Text
    {
        const char* what;
        juce::Component& component;
        juce::Colour colour;
        float alpha;
        juce::Colour fill; // the component's own fill under its text
    };
    const Text texts[] = {
        { "title", overlay.titleLabel, juce::Colours::white, 1.0f, {} },
        { "artist", overlay.artistLabel, Theme::Colours::textPrimary, 1.0f, {} },
        { "album", overlay.albumLabel, Theme::Colours::textPrimary, 1.0f, {} },
        { "format", overlay.formatLabel, Theme::Colours::textSecondary, 0.85f, {} },
        { "effect picker", overlay.effectButton, juce::Colours::white, 1.0f, Theme::Colours::visEffectButtonOff },
    };
    for (const bool video : { false, true })
        for (const juce::uint8 grey : { (juce::uint8) 0xa0, (juce::uint8) 0xb8 })
        {
            SCOPED_TRACE (juce::String (video ? "video layout" : "audio layout") + " over grey " + juce::String (grey));
            overlay.setVideoMode (video);
            const auto image = overScene (overlay, juce::Colour (grey, grey, grey));
            for (const auto& t : texts)
            {
                SCOPED_TRACE (t.what);
                auto area = t.component.getBounds().getIntersection (overlay.getLocalBounds());
                ASSERT_FALSE (area.isEmpty());
                auto under = meanColour (image, area);
                if (! t.fill.isTransparent())
                    under = under.overlaidWith (t.fill);
                const auto shown = under.overlaidWith (t.colour.withMultipliedAlpha (t.alpha));
                EXPECT_GE (contrast (shown, under), 3.0) << "text " << shown.toDisplayString (false) << " on "
                                                        << under.toDisplayString (false);
            }
        }

    // Once the controls have faded out the scene shows as it is.
    overlay.animateControlsFade (0.0f);
    clock.advance (VisualizationOverlay::fadeMs + 50.0);
    ASSERT_LT (overlay.getControlsAlpha(), 0.01f);
    const auto scene = juce::Colour (0xffb8b8b8);
    const auto image = overScene (overlay, scene);
    EXPECT_EQ (meanColour (image, overlay.getLocalBounds()), scene);
    EXPECT_EQ (meanColour (image, overlay.getLocalBounds().removeFromBottom (260)), scene);
}
