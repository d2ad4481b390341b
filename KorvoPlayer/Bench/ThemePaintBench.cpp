// Paint time per frame of the shared controls at 1x, and of a shadow rendered from cold.
#include "Compat/CachedShadow.h"
#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace
{
// Each benchmark calls this first, because components, fonts and icons need JUCE running and the
// assets loaded. Both statics are set up on the first call only, so whichever benchmark runs first
// pays for loading, ahead of its timed loop.
void ensureJuce()
{
    // Declared before loaded, so JUCE is up while the assets and fonts are read, and stays up
    // until the program exits.
    static juce::ScopedJuceInitialiser_GUI init;
    static const bool loaded = [] {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        return true;
    }();
    juce::ignoreUnused (loaded);
}

// Paints the component the way its window would (look-and-feel and children included).
void paintLoop (benchmark::State& state, juce::Component& c)
{
    // The image takes the component's size once, here, so callers must have sized the component
    // before they call.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    for (auto _ : state)
    {
        // A new context per frame is part of the measured time. The image is not cleared in
        // between, so translucent pixels blend over the previous frame.
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}

void BM_PaintToggleSwitch (benchmark::State& state)
{
    ensureJuce();
    // No size is set here: the switch is painted at the size it has after construction.
    ToggleSwitch c;
    paintLoop (state, c);
}
BENCHMARK (BM_PaintToggleSwitch);

void BM_PaintProgressBarWithDot (benchmark::State& state)
{
    ensureJuce();
    ProgressBar c;
    c.setSize (400, 32);
    c.setProgress (0.4);
    c.startDotAnimation (1.0f);
    // Let the dot animation finish so the glow's cache is what is measured.
    korvo::anim::Clock::setSourceForTesting ([] { return 1.0e9; });
    // With the clock held at 1.0e9, one update takes the animation past its end. The fixed source
    // must be in place before this call.
    korvo::anim::AnimatorUpdater::updateAllForTesting();
    // Removes the fixed source before timing starts, since it was set through a static call and
    // would otherwise outlast this benchmark.
    korvo::anim::Clock::setSourceForTesting (nullptr);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintProgressBarWithDot);

void BM_PaintFlatProgressBar (benchmark::State& state)
{
    ensureJuce();
    FlatProgressBar c;
    c.setSize (400, 50);
    c.setProgress (0.6f);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintFlatProgressBar);

void BM_PaintDepthButton (benchmark::State& state)
{
    ensureJuce();
    DepthButton c ("PlayAll", [] (float s, juce::Colour col) { return SvgIcons::createPlayIcon (s, col, 255); }, 16.0f, juce::Colours::orange);
    c.setSize (150, 44);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintDepthButton);

void BM_PaintIconButton (benchmark::State& state)
{
    ensureJuce();
    // Declared before the button so that it is destroyed after it: a component only refers to its
    // look-and-feel and does not own it.
    MainLookAndFeel laf;
    IconButton c ("Import", [] (float s, juce::Colour col) { return SvgIcons::createImportIcon (s, col, 255); }, 16.0f);
    c.setLookAndFeel (&laf);
    c.setSize (170, 36);
    paintLoop (state, c);
    // Detaches the look-and-feel while both objects are still alive.
    c.setLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintIconButton);

void BM_PaintCategoryTab (benchmark::State& state)
{
    ensureJuce();
    CategoryTabButton c ("Albums", true);
    c.setSize (100, 36);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintCategoryTab);

void BM_PaintMainSlider (benchmark::State& state)
{
    ensureJuce();
    MainLookAndFeel laf;
    juce::Slider c (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    c.setLookAndFeel (&laf);
    c.setSize (200, 24);
    // The range comes before the value because setValue clamps to it. 4 in 0 to 10 puts the thumb
    // at 40% of the track.
    c.setRange (0, 10);
    c.setValue (4);
    paintLoop (state, c);
    c.setLookAndFeel (nullptr);
}
BENCHMARK (BM_PaintMainSlider);

void BM_PaintDarkMenuItem (benchmark::State& state)
{
    ensureJuce();
    DspLookAndFeel laf;
    juce::Image image (juce::Image::ARGB, 180, 24, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Called directly, as no menu component is involved. The flags ask for an item that is not
        // a separator but is active, highlighted, ticked and has a submenu, so all those parts are
        // drawn; the two null pointers mean no icon and no text colour of its own.
        laf.drawPopupMenuItem (g, { 0, 0, 180, 24 }, false, true, true, true, true, "Add to playlist", "Ctrl+P", nullptr, nullptr);
    }
}
BENCHMARK (BM_PaintDarkMenuItem);

void BM_PaintRoundedLabel (benchmark::State& state)
{
    ensureJuce();
    RoundedLabel c;
    // The text must be set first, since the next line asks for the width preferred for it.
    c.setText ("24/96 FLAC");
    c.setSize (c.getPreferredWidth(), 24);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintRoundedLabel);

void BM_PaintEmptyState (benchmark::State& state)
{
    ensureJuce();
    EmptyStateComponent c;
    c.titleLabel.setText ("No tracks yet", juce::dontSendNotification);
    c.setSize (600, 500);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintEmptyState);

void BM_PaintRoundedImage600At200 (benchmark::State& state)
{
    ensureJuce();
    juce::Image cover (juce::Image::RGB, 600, 600, true);
    {
        // The inner scope ends the drawing context before the image is handed to the component.
        juce::Graphics g (cover);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::purple, 600, 600, false));
        g.fillAll();
    }
    RoundedImageComponent c;
    c.tileRevealEnabled = false;
    c.setImage (cover);
    // The 600 pixel cover is shown at 200, a third of its side, so each painted pixel stands for
    // nine source pixels.
    c.setSize (200, 200);
    paintLoop (state, c);
}
BENCHMARK (BM_PaintRoundedImage600At200);

void BM_GlowCachedRadius10Disc40 (benchmark::State& state)
{
    ensureJuce();
    // Made once outside the loop, so only the first render starts without a cache; compare with
    // the cold variant below.
    CachedShadow glow (juce::Colours::hotpink, 10);
    juce::Path disc;
    // The disc covers 20 to 60 in an 80 pixel image, which leaves 20 pixels on every side, twice
    // the shadow radius of 10.
    disc.addEllipse (20.0f, 20.0f, 40.0f, 40.0f);
    juce::Image image (juce::Image::ARGB, 80, 80, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        glow.render (g, disc);
    }
}
BENCHMARK (BM_GlowCachedRadius10Disc40);

void BM_GlowColdRadius10Disc40 (benchmark::State& state)
{
    ensureJuce();
    juce::Path disc;
    disc.addEllipse (20.0f, 20.0f, 40.0f, 40.0f);
    juce::Image image (juce::Image::ARGB, 80, 80, true);
    for (auto _ : state)
    {
        // Made anew in each pass so that no cached shadow carries over. Its construction and
        // destruction are therefore timed too.
        CachedShadow glow (juce::Colours::hotpink, 10);
        juce::Graphics g (image);
        glow.render (g, disc);
    }
}
BENCHMARK (BM_GlowColdRadius10Disc40);
} // namespace
