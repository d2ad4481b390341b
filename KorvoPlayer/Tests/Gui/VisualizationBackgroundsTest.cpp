/*
 * Checks two independent pieces without building a main window: the numbered static backgrounds
 * and the switch between a track and its instrumental. The background tests render into off-screen
 * images and compare pixels, using a direct paint of a style as the reference for the image an
 * instance caches. The karaoke tests put tiny placeholder files in a temporary folder, let the
 * controller look beside a track path, and then press its button. Lambdas stand in for playback,
 * recording what the controller asks for, so file names and hook results decide the outcome.
 */
#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "UI/Theme/Theme.h"
#include "UI/Visualization/KaraokeController.h"
#include "UI/Visualization/VisStaticBackground.h"
#include "WindowTestKit.h"

namespace visbackgrounds_test
{
// The image starts fully transparent, so pixels that a style leaves unpainted are equal in two
// renders and cannot upset a comparison.
juce::Image paintStyle (int style, int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    VisStaticBackground::paintStyle (g, image.getBounds(), style);
    return image;
}

TEST (VisStaticBackground, StyleNumbersOutsideTheTableAreClampedAndGrainIsStable)
{
    // The table runs from 0 to 29, so 31 is painted as 29 and -1 as 0.
    EXPECT_TRUE (korvotest::samePixels (paintStyle (31, 64, 36), paintStyle (29, 64, 36)));
    EXPECT_TRUE (korvotest::samePixels (paintStyle (-1, 64, 36), paintStyle (0, 64, 36)));
    // Guards the two checks above, which would also pass if the painter ignored the style number.
    EXPECT_FALSE (korvotest::samePixels (paintStyle (1, 64, 36), paintStyle (0, 64, 36)));
    // The grain is seeded by the style: the same at every repaint.
    EXPECT_TRUE (korvotest::samePixels (paintStyle (27, 400, 300), paintStyle (27, 400, 300)));
    EXPECT_STREQ (VisStaticBackground::getStyleNameKey (29), "StaticStyleAuroraGlow");
    // Names are not clamped as painting is: one past the end gives an empty key, not the name of
    // style 29.
    EXPECT_STREQ (VisStaticBackground::getStyleNameKey (30), "");
}

TEST (VisStaticBackground, LayersFollowTheStyleTable)
{
    // Style 25 has no accent: a two-stop vertical base under its (black) glows and a strong vignette.
    const auto vignette = paintStyle (25, 200, 200);
    const auto centre = vignette.getPixelAt (100, 100), corner = vignette.getPixelAt (1, 198);
    // The corner must lose over a fifth of the centre's brightness: with a centre of 0.5 it has to
    // be under 0.4.
    EXPECT_LT (corner.getBrightness(), centre.getBrightness() * 0.8f);
    // Light styles get a sheen instead: the top is lighter than the plain base colour.
    const auto radialSun = paintStyle (23, 200, 200);
    EXPECT_GT (radialSun.getPixelAt (100, 44).getBrightness(), 0.8f);
    // Neon grid lines every min(w, h) / 22 pixels.
    const auto grid = paintStyle (26, 220, 220);
    // 220 / 22 puts a line every 10 pixels, so x = 10 is on a vertical line and x = 11 beside it.
    // Row 5 lies midway between horizontal lines, which would otherwise colour both pixels alike.
    EXPECT_NE (grid.getPixelAt (10, 5), grid.getPixelAt (11, 5));
}

TEST (VisStaticBackground, RebuildCachesPerSizeAndStyle)
{
    VisStaticBackground bg;
    bg.rebuild ({ 0, 0, 100, 50 });
    EXPECT_FALSE (bg.image.isValid()); // not enabled
    bg.enabled = true;
    bg.style = 7;
    bg.rebuild ({ 0, 0, 100, 50 });
    ASSERT_TRUE (bg.image.isValid());
    // Copying a juce::Image shares its pixels, and == asks whether two images share them. Equality
    // below therefore proves that nothing was repainted, which a pixel comparison could not.
    const auto first = bg.image;
    bg.rebuild ({ 0, 0, 100, 50 });
    EXPECT_EQ (bg.image, first); // same size: the cached image
    bg.rebuild ({ 0, 0, 0, 50 });
    EXPECT_EQ (bg.image, first); // nothing to paint: the old image stays
    bg.style = VisStaticBackground::automaticStyle;
    bg.autoStyle = 3;
    // With the remembered bounds emptied, the same 100 x 50 area no longer matches them and is
    // painted anew. The automatic style must then resolve to autoStyle, here 3.
    bg.imageBounds = {};
    bg.rebuild ({ 0, 0, 100, 50 });
    EXPECT_TRUE (korvotest::samePixels (bg.image, paintStyle (3, 100, 50)));
    bg.enabled = false;
    bg.rebuild ({ 0, 0, 100, 50 });
    EXPECT_FALSE (bg.image.isValid());
}

TEST (VisStaticBackground, AutomaticChoiceIsOneOfTheThreeNearest)
{
    // The accent colour is expected to give style 0 outright, while the averages below draw among
    // several candidates.
    EXPECT_EQ (VisStaticBackground::pickAutoStyle (Theme::Colours::accent), 0);
    // A style's own average colour is at distance 0 from it: that style is always among the three.
    for (int style : { 4, 12, 23 })
    {
        const auto look = paintStyle (style, 32, 32);
        double r = 0, g = 0, b = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const auto p = look.getPixelAt (x, y);
                r += p.getRed();
                g += p.getGreen();
                b += p.getBlue();
            }
        // 1024 is the 32 x 32 pixel count. Rounding keeps the average close to the true one: a sum
        // of 130600 gives 127.54, hence 128 and not 127.
        const juce::Colour average ((juce::uint8) std::lround (r / 1024), (juce::uint8) std::lround (g / 1024), (juce::uint8) std::lround (b / 1024));
        std::set<int> seen;
        // Repeated because the pick is random. Were three candidates equally likely, one of them
        // would be missed in all 200 draws with a chance of (2/3)^200, about 6e-36.
        for (int i = 0; i < 200; ++i)
            seen.insert (VisStaticBackground::pickAutoStyle (average));
        EXPECT_EQ (seen.count (style), 1u) << style;
        EXPECT_GE (seen.size(), 2u) << style; // chosen at random among the nearest
        EXPECT_LE (seen.size(), 3u) << style;
    }
}

//==============================================================================
struct StemFolder
{
    StemFolder() { folder.createDirectory(); }
    // Recursive, because tests leave files and even a subfolder inside.
    ~StemFolder() { folder.deleteRecursively(); }
    juce::String make (const juce::String& name)
    {
        auto f = folder.getChildFile (name);
        // The content is no audio; the lookup has to manage with the name and the presence of a
        // file.
        f.replaceWithText ("x");
        return f.getFullPathName();
    }
    // getNonexistentChildFile only picks a free name, so the constructor still has to create the
    // folder. Members are initialised before the constructor body, so the name is ready by then.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("stems", "", false);
};

TEST (KaraokeController, FindsTheInstrumentalBesideTheTrack)
{
    struct Case { std::vector<const char*> files; const char* track; bool available; const char* stem; bool fullMix; const char* tooltip; };
    // The rows fix the lookup rules: FLAC wins over WAV when both stems exist, and an upper-case
    // track extension still matches. A track that is itself named as a stem, in either letter
    // case, gets no karaoke and does not count as a full mix, even with a matching file beside it.
    const Case cases[] = {
        { { "Song.flac", "Song_novocals.wav" }, "Song.flac", true, "Song_novocals.wav", true, "KaraokeEnter" },
        { { "Song.flac", "Song_novocals.wav", "Song_novocals.flac" }, "Song.flac", true, "Song_novocals.flac", true, "KaraokeEnter" },
        { { "Song.MP3", "Song_novocals.mp3" }, "Song.MP3", true, "Song_novocals.mp3", true, "KaraokeEnter" },
        { { "Song.flac" }, "Song.flac", false, "", true, "KaraokeNoAccompaniment" },
        { { "Song_vocals.wav", "Song_vocals_novocals.wav" }, "Song_vocals.wav", false, "", false, "KaraokeUnavailable" },
        { { "Song_NoVocals.wav" }, "Song_NoVocals.wav", false, "", false, "KaraokeUnavailable" },
        { {}, "Gone.flac", false, "", false, "KaraokeUnavailable" },
    };
    for (const auto& c : cases)
    {
        // A new folder for each row, so a stem from one case cannot be found by the next.
        StemFolder dir;
        for (auto* f : c.files)
            dir.make (f);
        KaraokeController k;
        k.updateAvailability (dir.folder.getChildFile (c.track).getFullPathName());
        EXPECT_EQ (k.isAvailable(), c.available) << c.track;
        EXPECT_EQ (juce::File (k.getInstrumentalPath()).getFileName(), juce::String (c.stem)) << c.track;
        EXPECT_EQ (k.fullMixExists(), c.fullMix) << c.track;
        // Both sides go through translate, so the check holds in whichever language is loaded.
        EXPECT_EQ (k.getButton().getTooltip(), juce::translate (c.tooltip)) << c.track;
    }

    // A folder named like a stem is no stem.
    StemFolder dir;
    dir.make ("Song.flac");
    // The path exists, so a lookup that tested only for existence would take it for a stem.
    dir.folder.getChildFile ("Song_novocals.wav").createDirectory();
    KaraokeController k;
    k.updateAvailability (dir.folder.getChildFile ("Song.flac").getFullPathName());
    EXPECT_FALSE (k.isAvailable());
}

TEST (KaraokeController, SwitchingKeepsThePositionWithinTheNewFile)
{
    struct Case { double position, stemLength; double expectedSeek; };
    const Case cases[] = {
        { 190.0, 185.0, 184.5 }, // past the stem's end: half a second before it
        { 42.0, 185.0, 42.0 },
        { 0.0, 185.0, -1.0 },    // from the start: no seek
    };
    for (const auto& c : cases)
    {
        StemFolder dir;
        const auto track = dir.make ("Song.flac");
        const auto stem = dir.make ("Song_novocals.wav");
        KaraokeController k;
        juce::StringArray loaded;
        // -1 means that seek was never called; the third row expects exactly this value.
        double seekedTo = -1.0;
        bool started = false;
        k.playback.getPosition = [&] { return c.position; };
        k.playback.load = [&] (const juce::String& p) { loaded.add (p); return true; };
        // The new file's length limits the seek: 190 is past 185, so the target becomes 185 - 0.5
        // = 184.5.
        k.playback.getLength = [&] { return c.stemLength; };
        k.playback.startPlaying = [&] { started = true; };
        k.playback.seek = [&] (double s) { seekedTo = s; };
        k.updateAvailability (track);
        k.buttonAction();
        EXPECT_TRUE (k.isKaraokeOn());
        EXPECT_EQ (loaded, juce::StringArray (stem));
        EXPECT_TRUE (started);
        // Checked before the second click, since going back may seek too and overwrite the value.
        EXPECT_DOUBLE_EQ (seekedTo, c.expectedSeek) << c.position;
        k.buttonAction();
        EXPECT_FALSE (k.isKaraokeOn());
        // The second load must be the full mix. An index past the end of a StringArray yields an
        // empty string, so a missing load fails here without a crash.
        EXPECT_EQ (loaded[1], track);
    }
}

TEST (KaraokeController, AStemThatCannotBeLoadedMakesKaraokeUnavailable)
{
    StemFolder dir;
    const auto track = dir.make ("Song.flac");
    dir.make ("Song_novocals.wav");
    KaraokeController k;
    k.playback.getPosition = [] { return 10.0; };
    k.playback.load = [] (const juce::String&) { return false; };
    k.updateAvailability (track);
    k.buttonAction();
    EXPECT_FALSE (k.isKaraokeOn());
    // The stem is still on disk, but the failed load withdraws it, and the tooltip becomes the one
    // for a track without a stem.
    EXPECT_FALSE (k.isAvailable());
    EXPECT_TRUE (k.fullMixExists());
    EXPECT_EQ (k.getFullMixPath(), track);
    EXPECT_EQ (k.getButton().getTooltip(), juce::translate ("KaraokeNoAccompaniment"));

    // Without a stem and without a track file a click does nothing, not even ask.
    KaraokeController gone;
    int asked = 0;
    gone.onRequestSeparation = [&] (const juce::String&) { ++asked; };
    gone.updateAvailability (dir.folder.getChildFile ("Gone.flac").getFullPathName());
    gone.buttonAction();
    EXPECT_EQ (asked, 0);
}

// The button sits in the overlay's transport row over the scene: off, only its icon is drawn.
TEST (KaraokeController, TheButtonHasNoBackgroundWhileOff)
{
    KaraokeController k;
    auto& button = k.getButton();
    button.setBounds (0, 0, 40, 40);
    const auto picture = button.createComponentSnapshot (button.getLocalBounds());
    // Each point lies near the middle of one side of the 40 x 40 button, clear of a centred icon
    // but inside any full-size tile. Alpha under 16 of 255 allows for faint edge blending.
    for (const auto& p : { juce::Point<int> (4, 20), juce::Point<int> (35, 20), juce::Point<int> (20, 4), juce::Point<int> (20, 35) })
        EXPECT_LT (picture.getPixelAt (p.x, p.y).getAlpha(), 16) << p.toString(); // the tile was opaque grey
}
}
