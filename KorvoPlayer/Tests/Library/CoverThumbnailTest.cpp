// Thumbnails, cache maintenance, blurred backgrounds and palettes, on small made-up covers.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/TestUtil.h"
#include "UI/Theme/Theme.h"
#include "Utils/ImageUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using juce::Image;
using juce::String;

namespace
{
// The image is created uncleared because clear() then writes every pixel. ARGB is the default
// format; cases that need a picture without an alpha channel pass RGB.
Image flat (int w, int h, juce::Colour c, Image::PixelFormat format = Image::ARGB)
{
    Image img (format, w, h, false);
    img.clear (img.getBounds(), c);
    return img;
}

// The same seed repeats the same picture from run to run. The order in which the three rng() calls
// of a pixel are evaluated is left open by the language, so tests must compare against the source
// image and not against fixed pixel values.
Image noise (int w, int h, unsigned seed)
{
    Image img (Image::ARGB, w, h, false);
    std::mt19937 rng (seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelAt (x, y, juce::Colour ((juce::uint8) rng(), (juce::uint8) rng(), (juce::uint8) rng()));
    return img;
}

// Points the disk cache at a temporary folder for the life of one test. The configuration, the
// provider and the memory caches are static, so a test has to declare this before it saves or asks
// for any cover.
struct CoverFolder
{
    korvotest::TempDir dir;
    CoverFolder()
    {
        CoverProvider::getConfig().cacheDirectory = dir.get().getFullPathName();
        CoverManager::clearAllCaches();
    }
    // The body runs before the member dir is destroyed, so the provider, the caches and the path
    // are reset while the folder still exists. Without the reset the next test would start with
    // this one's provider and pictures.
    ~CoverFolder()
    {
        CoverManager::setItunesProvider (nullptr);
        CoverManager::clearAllCaches();
        CoverProvider::getConfig().cacheDirectory = {};
    }
};

// Stands for the online catalogue: only its prefix is used here.
struct OfflineProvider : CoverProvider
{
    String getProviderPrefix() const override { return "itunes"; }
    String buildSearchUrl (const String&, const String&) override { return {}; }
    String buildHighResUrl (const String&) override { return {}; }
    juce::Array<AlbumInfo> parseSearchResults (const String&) override { return {}; }
};

// The box blur as written in a textbook: every output pixel the rounded mean of its window.
juce::uint8 referenceBox (const Image& img, int x, int y, int radius, bool horizontal, int channel)
{
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
    {
        // Coordinates past an edge are clamped, so the border pixel is repeated and the window
        // keeps its full width. At x = 0 with radius 1 the columns read are 0, 0 and 1.
        const int sx = horizontal ? juce::jlimit (0, img.getWidth() - 1, x + i) : x;
        const int sy = horizontal ? y : juce::jlimit (0, img.getHeight() - 1, y + i);
        // A 1 x 1 view gives the raw bytes of one pixel, so channel is a byte position in the
        // pixel format and not a named colour.
        const Image::BitmapData b (img, sx, sy, 1, 1);
        sum += b.getPixelPointer (0, 0)[channel];
    }
    // Adding a half before the cast rounds to nearest, as the cast alone truncates. A window of
    // 10, 11, 11 sums to 32, gives 10.67 + 0.5 = 11.17 and returns 11.
    return (juce::uint8) (sum / (float) (2 * radius + 1) + 0.5f);
}
} // namespace

TEST (ImageBlur, BoxBlurMatchesTheWindowMeanAndKeepsFlatImagesFlat)
{
    const auto src = noise (9, 7, 3);
    // Radius 4 already makes a window of 9, wider than the 7 rows, and with radius 12 the window
    // of 25 is larger than the image in both directions, so clamping at both ends at once is
    // covered.
    for (int radius : { 1, 2, 4, 12 })
        for (bool horizontal : { true, false })
        {
            SCOPED_TRACE (String (radius) + (horizontal ? " across" : " down"));
            Image dst (Image::ARGB, src.getWidth(), src.getHeight(), true);
            if (horizontal)
                ImageUtil::boxBlurHorizontalSIMD (src, dst, radius);
            else
                ImageUtil::boxBlurVerticalSIMD (src, dst, radius);
            int worst = 0;
            for (int y = 0; y < src.getHeight(); ++y)
                for (int x = 0; x < src.getWidth(); ++x)
                {
                    const Image::BitmapData b (dst, x, y, 1, 1);
                    // All four bytes are compared, alpha included. Only the largest difference is
                    // kept, so a bad blur reports one failure per radius and direction and not one
                    // per pixel.
                    for (int c = 0; c < 4; ++c)
                        worst = juce::jmax (worst, std::abs ((int) b.getPixelPointer (0, 0)[c] - (int) referenceBox (src, x, y, radius, horizontal, c)));
                }
            EXPECT_LE (worst, 1); // float running sums may round the other way at a half
        }

    // The mean of equal values is that value, so a flat image must come out exactly equal however
    // many passes run; a rounding loss of one per pass would show after three. Radius 40 exceeds
    // the whole 17 x 11 image.
    const auto colour = juce::Colour (0xff3a7bc8);
    for (int radius : { 1, 5, 40 })
        for (int passes : { 1, 3 })
        {
            const auto out = ImageUtil::blurImage (flat (17, 11, colour), radius, passes);
            for (auto p : { juce::Point<int> (0, 0), { 16, 10 }, { 8, 5 }, { 0, 10 } })
                EXPECT_EQ (out.getPixelAt (p.x, p.y), colour) << radius << "/" << passes;
        }

    // Comparing two juce::Image objects with == asks whether they share the same pixel data, not
    // whether the pixels look alike. Radius 0 or no passes must therefore hand back the source
    // itself and not a copy.
    const auto same = noise (5, 5, 1);
    EXPECT_TRUE (ImageUtil::blurImage (same, 0, 3) == same);
    EXPECT_TRUE (ImageUtil::blurImage (same, 3, 0) == same);
    EXPECT_FALSE (ImageUtil::applyBlurAccelerate (flat (4, 4, colour, Image::RGB), 2, 1, false).isValid());
}

TEST (ImageBlur, BlurredBackgroundCropsToTheTargetAspect)
{
    // The target gives only the aspect ratio. The work size is what remains of the source after
    // cropping to that ratio, halved for the larger crops.
    struct Case
    {
        int srcW, srcH, targetW, targetH, workW, workH;
    };
    // Fractions are cut off: 300 wide at 16:9 is 168.75 high and becomes 168, and 1000 wide is
    // 562.5, then 562, then 281. Crops with a long side of 1000 or 1200 are halved here, those of
    // 300 or less are not.
    const std::vector<Case> cases {
        { 1000, 1000, 1920, 1080, 500, 281 }, // 1000 x 562 halved
        { 400, 300, 100, 100, 300, 300 },
        { 300, 400, 16, 9, 300, 168 },
        { 2000, 100, 1, 1, 100, 100 },
        { 1200, 1200, 1, 4, 150, 600 },       // 300 x 1200 halved
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (String (c.srcW) + "x" + String (c.srcH) + " for " + String (c.targetW) + ":" + String (c.targetH));
        // An RGB source has no alpha channel, yet the result has to be ARGB for both formats.
        for (auto format : { Image::ARGB, Image::RGB })
        {
            const auto out = ImageUtil::generateBlurredBackground (flat (c.srcW, c.srcH, juce::Colours::orange, format), c.targetW,
                                                                   c.targetH, 2, 6);
            ASSERT_TRUE (out.isValid());
            EXPECT_EQ (out.getFormat(), Image::ARGB);
            EXPECT_EQ (out.getWidth(), c.workW);
            EXPECT_EQ (out.getHeight(), c.workH);
        }
    }

    // The crop is centred: a 400 x 300 source with a red left and right 50 px band and a blue
    // middle gives a blue square for 1:1, unblurred with radius 0.
    Image banded = flat (400, 300, juce::Colours::red);
    // The blue part starts at (400 - 300) / 2 = 50, exactly where a centred square crop starts.
    banded.clear ({ 50, 0, 300, 300 }, juce::Colours::blue);
    const auto square = ImageUtil::generateBlurredBackground (banded, 10, 10, 1, 0);
    // Columns 0 and 299 are the outermost of the crop, so a crop shifted by a single pixel to
    // either side would bring in red.
    for (auto x : { 0, 150, 299 })
        EXPECT_EQ (square.getPixelAt (x, 150), juce::Colours::blue) << x;

    EXPECT_FALSE (ImageUtil::generateBlurredBackground ({}, 10, 10, 1, 1).isValid());
    EXPECT_FALSE (ImageUtil::generateBlurredBackground (banded, 0, 10, 1, 1).isValid());
    EXPECT_FALSE (ImageUtil::generateBlurredBackground (banded, 10, -1, 1, 1).isValid());
}

TEST (CoverThumbnails, SizeClassesFromTheTrackAndFromTheProvider)
{
    CoverFolder folder;
    CoverProvider::saveToDiskCache ("tall", flat (300, 600, juce::Colours::green));
    CoverProvider::saveToDiskCache ("strip", flat (1000, 100, juce::Colours::green));
    CoverProvider::saveToDiskCache ("small-wide", flat (60, 30, juce::Colours::green));
    CoverProvider::saveToDiskCache ("junk", flat (10, 10, juce::Colours::green));
    // The entry is first stored properly and then overwritten, which leaves a file under the right
    // name that cannot be decoded. This relies on the disk cache naming its files after the key
    // with .jpg added.
    folder.dir.get().getChildFile ("junk.jpg").replaceWithText ("not a picture");

    // Class 0 is the stored size, class 1 brings the shorter side to 200 and class 2 to 80. An
    // expected size of 0 x 0 means no cover, since an invalid image reports zero for both.
    struct Case
    {
        const char* path;
        const char* key;
        int sizeClass, w, h;
    };
    // The strip of 1000 x 100 is first cut to its middle 400 x 100 and then scaled by 0.8 to 320 x
    // 80. The small wide cover of 60 x 30 is enlarged to 400 x 200, unlike the provider's covers
    // further down.
    const std::vector<Case> own {
        { "/m/a.mp3", "tall", 0, 300, 600 },
        { "/m/a.mp3", "tall", 1, 200, 400 }, // aspect kept, the shorter side n
        { "/m/a.mp3", "tall", 2, 80, 160 },
        { "/m/e.mp3", "strip", 2, 320, 80 }, // only the middle four widths of a strip
        { "/m/f.mp3", "small-wide", 1, 400, 200 },
        { "/m/b.mp3", "junk", 1, 0, 0 },
        { "/m/c.mp3", "", 2, 0, 0 },
        { "/m/d.mp3", "nothing-stored", 0, 0, 0 },
    };
    for (const auto& c : own)
    {
        SCOPED_TRACE (String (c.path) + " class " + String (c.sizeClass));
        const auto img = CoverManager::getThumbnail (c.path, c.key, c.sizeClass);
        EXPECT_EQ (img.getWidth(), c.w);
        EXPECT_EQ (img.getHeight(), c.h);
    }

    // The provider's covers keep their aspect, the shorter side brought to n, never enlarged.
    CoverManager::setItunesProvider (std::make_shared<OfflineProvider>());
    // The third argument has to equal the prefix that OfflineProvider returns, as the lookup by
    // album and artist finds a stored cover only under the same key.
    CoverProvider::saveToDiskCache (CoverProvider::createCacheKey ("Tall Album", "Some Artist", "itunes"),
                                    flat (300, 600, juce::Colours::blue));
    CoverProvider::saveToDiskCache (CoverProvider::createCacheKey ("Wide Album", "Some Artist", "itunes"),
                                    flat (900, 300, juce::Colours::blue));
    CoverProvider::saveToDiskCache (CoverProvider::createCacheKey ("Small Album", "Some Artist", "itunes"),
                                    flat (150, 150, juce::Colours::blue));
    struct ProviderCase
    {
        const char* album;
        int sizeClass, w, h;
    };
    int i = 0;
    // The wide cover of 900 x 300 is scaled by 80 / 300 to 240 x 80. The small one stays at 150 x
    // 150 although class 1 asks for 200, and an album with nothing stored gives no picture.
    for (const auto& c : { ProviderCase { "Tall Album", 1, 200, 400 }, ProviderCase { "Wide Album", 2, 240, 80 },
                           ProviderCase { "Small Album", 1, 150, 150 }, ProviderCase { "Unknown Album X", 1, 0, 0 } })
    {
        SCOPED_TRACE (c.album);
        MusicFile t;
        // Each case gets a path of its own, so a thumbnail remembered for one track cannot answer
        // for the next.
        t.filePath = "/p/" + String (++i) + ".mp3";
        t.album = c.album;
        t.artist = "Some Artist";
        const auto img = CoverManager::getThumbnail (t, c.sizeClass);
        EXPECT_EQ (img.getWidth(), c.w);
        EXPECT_EQ (img.getHeight(), c.h);
        // Checked only when a cover is expected: two invalid images hold no pixel data, compare
        // equal, and would prove nothing about the memory cache.
        if (c.w > 0)
            EXPECT_TRUE (CoverManager::getThumbnail (t, c.sizeClass) == img); // served from memory
    }

    // Full size: a downloaded large cover wins over the memory cache.
    MusicFile t;
    t.filePath = "/p/large.mp3";
    t.album = "Tall Album";
    t.artist = "Some Artist";
    // The three possible sources have different widths: 50 in memory, 300 for the normal cover on
    // disk and 1200 for the large one. The width alone tells which of them answered.
    CoverManager::getFullCoverCacheStatic().set (t.filePath, flat (50, 50, juce::Colours::red), 20);
    EXPECT_EQ (CoverManager::getThumbnail (t, 0).getWidth(), 50);
    CoverProvider::saveToDiskCache (CoverProvider::createCacheKey ("Tall Album", "Some Artist", "itunes") + "_highres",
                                    flat (1200, 1200, juce::Colours::red));
    EXPECT_EQ (CoverManager::getThumbnail (t, 0).getWidth(), 1200);
    // The large cover must also have replaced the 50 px entry under the track's path, so later
    // requests find it in memory.
    EXPECT_EQ (CoverManager::getFullCoverCacheStatic().get (t.filePath).getWidth(), 1200);
}

TEST (CoverThumbnails, ACoverChangedUnderTheSameNameIsNotAnsweredFromMemory)
{
    CoverFolder folder;
    // A real file is needed because the cache key of a track also reflects the state of its file,
    // which the end of this test changes.
    const auto track = folder.dir.get().getChildFile ("song.mp3");
    ASSERT_TRUE (track.replaceWithText ("not really audio"));

    // A playlist's own cover asks by its key; a track by its path and its album's key.
    struct Case
    {
        String path, key;
    };
    for (const auto& c : { Case { "playlistcover", "playlistcover" }, Case { track.getFullPathName(), "albumcover" } })
    {
        // The second class begins with the blue picture left by the first, so storing red again is
        // one more change under the same name that must be noticed.
        for (int sizeClass : { 1, 2 })
        {
            SCOPED_TRACE (c.path + " class " + String (sizeClass));
            CoverProvider::saveToDiskCache (c.key, flat (64, 64, juce::Colours::red));
            const auto first = CoverManager::getThumbnail (c.path, c.key, sizeClass);
            // Must come before the comparison below, which two invalid images would pass.
            ASSERT_TRUE (first.isValid());
            EXPECT_TRUE (CoverManager::getThumbnail (c.path, c.key, sizeClass) == first); // unchanged: from memory

            // Rewritten at once, same size: the new picture shows.
            CoverProvider::saveToDiskCache (c.key, flat (64, 64, juce::Colours::blue));
            // (JPEG on disk: near blue, not exactly.)
            auto isBlue = [] (juce::Colour p) { return p.getBlue() > 200 && p.getRed() < 60 && p.getGreen() < 60; };
            const auto after = CoverManager::getThumbnail (c.path, c.key, sizeClass);
            EXPECT_TRUE (isBlue (after.getPixelAt (after.getWidth() / 2, after.getHeight() / 2)));
            // Full size is asked last and has its own memory cache, which must not hold on to the
            // red picture either. The cover is 64 x 64, so (32, 32) is its middle.
            EXPECT_TRUE (isBlue (CoverManager::getThumbnail (c.path, c.key, 0).getPixelAt (32, 32)));
        }
    }

    // The file itself rewritten (its tags edited) is another name as well.
    const auto before = CoverManager::thumbnailCacheKey (track.getFullPathName(), "albumcover");
    // The text grows from 16 to 28 bytes, so the file differs in size even if its modification
    // time has not moved on between the two writes.
    ASSERT_TRUE (track.replaceWithText ("retagged, longer than before"));
    EXPECT_NE (CoverManager::thumbnailCacheKey (track.getFullPathName(), "albumcover"), before);
}

TEST (CoverThumbnails, VideoFramesNeverOnTheMessageThread)
{
    CoverFolder folder;
    const auto video = folder.dir.get().getChildFile ("clip.mp4");
    // Makes a one second test clip of 320 x 240, which needs ffmpeg on the machine. The assertion
    // ends the test here if the command fails, as nothing below means anything without the clip.
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=5 -t 1 -pix_fmt yuv420p -y '"
                                      + video.getFullPathName() + "'"),
               0);

    // This test runs on the message thread.
    EXPECT_FALSE (CoverManager::getThumbnail (video.getFullPathName(), "clipkey", 1).isValid());
    // No file on disk shows that the request did not extract a frame and merely withhold it.
    EXPECT_FALSE (folder.dir.get().getChildFile ("clipkey.jpg").exists());

    Image fromWorker;
    std::thread worker ([&] { fromWorker = CoverManager::getThumbnail (video.getFullPathName(), "clipkey", 1); });
    // The worker writes fromWorker without a lock; join() makes that write visible here, so the
    // image may be read only after it.
    worker.join();
    // 320 x 200 / 240 is 266.67, which is rounded up to 267 and not cut off.
    EXPECT_EQ (fromWorker.getWidth(), 267); // the frame's 4:3 kept, its shorter side 200
    EXPECT_EQ (fromWorker.getHeight(), 200);
    EXPECT_TRUE (folder.dir.get().getChildFile ("clipkey.jpg").existsAsFile());
    // Now cached on disk: the message thread gets it too.
    CoverManager::getLod1CacheStatic().clear();
    // Both memory caches are emptied so that the answer below can come only from clipkey.jpg.
    // Otherwise the worker's thumbnail, still in memory, could satisfy the request.
    CoverManager::getFullCoverCacheStatic().clear();
    EXPECT_EQ (CoverManager::getThumbnail (video.getFullPathName(), "clipkey", 1).getHeight(), 200);
}

TEST (CoverThumbnails, EvictAndClearAllCaches)
{
    CoverFolder folder;
    auto& full = CoverManager::getFullCoverCacheStatic();
    for (int i = 0; i < 30; ++i)
        full.set ("/f/" + String (i), flat (2, 2, juce::Colours::red), 100);
    ASSERT_EQ (full.size(), 30u);
    CoverManager::evictCaches();
    // Eviction trims to 20 and drops the entries set first: /f/0 to /f/9 go, /f/10 to /f/29 stay.
    // The two lookups below check both sides of that border.
    EXPECT_EQ (full.size(), 20u);
    EXPECT_FALSE (full.get ("/f/9").isValid());
    EXPECT_TRUE (full.get ("/f/10").isValid());

    // From here something is put into each store that is checked after clearing: a class 2
    // thumbnail, a content hash, a simple background and a palette. A store left empty would pass
    // without showing that it was cleared.
    CoverProvider::saveToDiskCache ("k", flat (64, 64, juce::Colours::red));
    const auto first = CoverManager::getThumbnail ("/f/x", "k", 2);
    ASSERT_TRUE (first.isValid());
    CoverManager::registerContentHash ("123", "k");
    CoverManager::getBlurredBackground ("k", first, 16, 9, 1.0f, 2, 1, CoverManager::Simple);
    CoverManager::getCoverPalette (first, Theme::Colours::accent);

    // Read before clearing, because the test is about the step: one call to clearAllCaches raises
    // the generation by exactly one.
    const auto generation = CoverManager::getCoverArtGeneration();
    CoverManager::clearAllCaches();
    EXPECT_EQ (CoverManager::getCoverArtGeneration(), generation + 1);
    // The sizes are unsigned and cannot cancel each other out, so a sum of zero means that all
    // three caches are empty.
    EXPECT_EQ (full.size() + CoverManager::getLod2CacheStatic().size() + CoverManager::getBlurredBgSimpleCacheStatic().size(), 0u);
    EXPECT_TRUE (CoverManager::getCoverPaletteCacheStatic().map.empty());
    EXPECT_TRUE (CoverManager::findExistingKeyForContent ("123").isEmpty());

    // Clearing leaves the disk cache alone, so the thumbnail can be made again from the stored
    // cover.
    const auto rebuilt = CoverManager::getThumbnail ("/f/x", "k", 2);
    EXPECT_TRUE (rebuilt.isValid());
    // The variable first still keeps the old pixel data alive, so a new image cannot land at the
    // same address and look identical by chance.
    EXPECT_FALSE (rebuilt == first);
}

TEST (CoverBackgrounds, KeysSizesAndTone)
{
    CoverFolder folder;
    const auto cover = noise (64, 64, 7);

    // 1920 and 1921 wide share the aspect tag 178; 1930 does not.
    const auto a = CoverManager::getBlurredBackground ("k", cover, 1920, 1080, 0.8f, 3, 2, CoverManager::Standard);
    EXPECT_TRUE (CoverManager::getBlurredBackground ("k", cover, 1921, 1080, 0.8f, 3, 2, CoverManager::Standard) == a);
    EXPECT_FALSE (CoverManager::getBlurredBackground ("k", cover, 1930, 1080, 0.8f, 3, 2, CoverManager::Standard) == a);
    // For Standard the saturation belongs to the key, finely enough that 0.80 and 0.81 are kept
    // apart.
    EXPECT_FALSE (CoverManager::getBlurredBackground ("k", cover, 1920, 1080, 0.81f, 3, 2, CoverManager::Standard) == a);

    // Simple: radius and saturation are not part of the key.
    const auto s = CoverManager::getBlurredBackground ("k", cover, 16, 9, 1.0f, 40, 3, CoverManager::Simple);
    // The last number differs as well, from 3 to 1, and the first background is still returned.
    EXPECT_TRUE (CoverManager::getBlurredBackground ("k", cover, 16, 9, 0.2f, 2, 1, CoverManager::Simple) == s);

    EXPECT_FALSE (CoverManager::getBlurredBackground ("k", cover, 0, 9, 1.0f, 4, 1, CoverManager::Standard).isValid());
    // A Simple background for this key and aspect is already cached by the calls above, so the
    // empty cover has to be turned away before the cache is consulted.
    EXPECT_FALSE (CoverManager::getBlurredBackground ("k", {}, 16, 9, 1.0f, 4, 1, CoverManager::Simple).isValid());

    // The crop is 3000 x 1687.5, cut to 1687, and halving gives 1500 x 843.
    const auto big = CoverManager::getBlurredBackground ("big", flat (3000, 3000, juce::Colours::darkblue), 1600, 900, 1.0f, 4,
                                                         1, CoverManager::Standard);
    EXPECT_EQ (big.getWidth(), 1500);
    EXPECT_EQ (big.getHeight(), 843);

    struct Tone
    {
        const char* what;
        juce::Colour in;
        float saturation;
        juce::Colour out;
    };
    // Saturation mixes each channel with the mid value, (largest + smallest) / 2. For 120, 40, 20
    // that is 70, and at 0.5 the result is 70 + 25 = 95, 70 - 15 = 55 and 70 - 25 = 45.
    const std::vector<Tone> tones {
        { "white: highlights compressed to 201, then the mean capped", juce::Colours::white, 1.0f, juce::Colour (153, 153, 153) },
        { "dark colour untouched at full saturation", juce::Colour (120, 40, 20), 1.0f, juce::Colour (120, 40, 20) },
        { "saturation 0 gives grey at the mid value", juce::Colour (120, 40, 20), 0.0f, juce::Colour (70, 70, 70) },
        { "half saturation", juce::Colour (120, 40, 20), 0.5f, juce::Colour (95, 55, 45) },
    };
    int n = 0;
    for (const auto& t : tones)
    {
        // A new key for each tone keeps them apart in the cache: the first two have the same
        // aspect, saturation and style and could otherwise be given the same background.
        const auto bg = CoverManager::getBlurredBackground ("tone" + String (++n), flat (40, 40, t.in), 1, 1, t.saturation, 5, 2,
                                                            CoverManager::Standard);
        ASSERT_TRUE (bg.isValid());
        EXPECT_EQ (bg.getPixelAt (20, 20), t.out) << t.what;
        // The corner must match the middle, as neither the blur nor the tone step may shade the
        // edges of a flat cover.
        EXPECT_EQ (bg.getPixelAt (0, 0), t.out) << t.what;
    }
}

TEST (CoverPalettes, DominantAndSecondaryColours)
{
    CoverFolder folder;
    const auto accent = Theme::Colours::accent;

    const auto none = CoverManager::getCoverPalette ({}, Theme::Colours::accent);
    EXPECT_EQ (none.dominant, accent);
    EXPECT_EQ (none.secondary, accent);
    // The fallback for an empty image is not stored, so such requests do not use up room in the
    // cache.
    EXPECT_TRUE (CoverManager::getCoverPaletteCacheStatic().map.empty());

    // Flat mid grey (128 -> bin 3,3,3 -> 108): the dominant is the grey tuned (saturation 0.45
    // at hue 0), the secondary the untuned bin colour.
    const auto grey = CoverManager::getCoverPalette (flat (64, 64, juce::Colour (128, 128, 128)), Theme::Colours::accent);
    EXPECT_EQ (grey.secondary, juce::Colour (108, 108, 108));
    // A grey has no hue of its own and counts as hue 0, so raising its saturation to 0.45 turns it
    // into a muted red. The dominant colour of a grey cover is therefore not grey.
    EXPECT_EQ (grey.dominant, juce::Colour (108, 108, 108).withSaturation (0.45f).withBrightness (0.55f));
    EXPECT_NEAR (grey.dominant.getHue(), 0.0f, 1e-6f);

    // Too dark or too bright everywhere: the accent twice.
    for (auto c : { juce::Colours::black, juce::Colours::white })
    {
        const auto p = CoverManager::getCoverPalette (flat (32, 32, c), Theme::Colours::accent);
        EXPECT_EQ (p.dominant, accent);
        EXPECT_EQ (p.secondary, accent);
    }

    // Two thirds red, one third blue: red dominates; blue is far enough to be the secondary.
    Image two = flat (96, 96, juce::Colour (200, 30, 30));
    two.clear ({ 64, 0, 32, 96 }, juce::Colour (30, 30, 200));
    const auto p = CoverManager::getCoverPalette (two, Theme::Colours::accent);
    // Only the order of the channels is checked, since the dominant colour is tuned and does not
    // equal a colour of the picture.
    EXPECT_GT (p.dominant.getRed(), p.dominant.getBlue());
    EXPECT_GT (p.secondary.getBlue(), p.secondary.getRed());

    // Same pixels in another image object: served from the cache.
    const auto size = CoverManager::getCoverPaletteCacheStatic().map.size();
    // The copy has its own pixel data, so only a key made from the content can find the stored
    // palette.
    Image copy = two.createCopy();
    const auto again = CoverManager::getCoverPalette (copy, Theme::Colours::accent);
    EXPECT_EQ (again.dominant, p.dominant);
    EXPECT_EQ (again.secondary, p.secondary);
    EXPECT_EQ (CoverManager::getCoverPaletteCacheStatic().map.size(), size);
    // The front of the list is the entry used last, here the one just served to the copy.
    EXPECT_EQ (CoverManager::getCoverPaletteCacheStatic().order.front(), CoverManager::computeContentHash (two).toStdString());

    // Capacity 500, least recently used dropped first.
    for (int i = 0; i < 520; ++i)
        CoverManager::getCoverPalette (flat (4, 4, juce::Colour ((juce::uint8) i, (juce::uint8) (i >> 8), 77)), Theme::Colours::accent);
    EXPECT_EQ (CoverManager::getCoverPaletteCacheStatic().map.size(), 500u);
    EXPECT_EQ (CoverManager::getCoverPaletteCacheStatic().map.count (CoverManager::computeContentHash (two).toStdString()), 0u);
}

// Colours survive encoding and our decoders (a swapped channel order shows at once).
TEST (ImageDecoding, JpegAndPngKeepTheirColours)
{
    // Each colour is strong in another channel. With red and blue swapped, the first would decode
    // with red near 30 and not 220, far beyond the tolerance of 6 that lossy JPEG needs.
    for (auto colour : { juce::Colour (220, 20, 30), juce::Colour (20, 200, 40), juce::Colour (30, 40, 210) })
    {
        Image src (Image::RGB, 32, 24, false);
        src.clear (src.getBounds(), colour);
        for (auto* format : std::initializer_list<juce::ImageFileFormat*> { new juce::JPEGImageFormat(), new juce::PNGImageFormat() })
        {
            std::unique_ptr<juce::ImageFileFormat> owner (format);
            juce::MemoryOutputStream out;
            ASSERT_TRUE (format->writeImageToStream (src, out));
            const auto decoded = ImageUtil::decodeImage (out.getData(), out.getDataSize());
            ASSERT_TRUE (decoded.isValid());
            EXPECT_EQ (decoded.getWidth(), 32);
            EXPECT_EQ (decoded.getHeight(), 24);
            const auto px = decoded.getPixelAt (16, 12);
            EXPECT_NEAR (px.getRed(), colour.getRed(), 6) << format->getFormatName();
            EXPECT_NEAR (px.getGreen(), colour.getGreen(), 6) << format->getFormatName();
            EXPECT_NEAR (px.getBlue(), colour.getBlue(), 6) << format->getFormatName();
        }
    }
}

// The GIF frame size is checked before the framework allocates it: a few bytes must not ask
// for gigabytes, while real pictures (and a declared size within reason) still decode.
TEST (ImageDecoding, GifFrameSizeIsCheckedBeforeDecoding)
{
    // Only the frame carries w and h, each as a low byte followed by a high byte: 3000 is sent as
    // 0xb8, 0x0b. Two bytes hold at most 65535, the largest size tried below.
    const auto gif = [] (int w, int h, bool extensionFirst)
    {
        juce::MemoryOutputStream out;
        out.write ("GIF89a", 6);
        const unsigned char screen[] = { 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0 };
        out.write (screen, sizeof (screen));
        // Puts further blocks before the frame, so a size check that expects the frame at a fixed
        // position would miss it.
        if (extensionFirst)
        {
            const unsigned char comment[] = { '!', 0xfe, 3, 'a', 'b', 'c', 0, '!', 0xf9, 4, 1, 0, 0, 0, 0 };
            out.write (comment, sizeof (comment));
        }
        const unsigned char frame[] = { ',', 0, 0, 0, 0, (unsigned char) (w & 0xff), (unsigned char) (w >> 8),
                                        (unsigned char) (h & 0xff), (unsigned char) (h >> 8), 0, 2, 2, 0x44, 1, 0, ';' };
        out.write (frame, sizeof (frame));
        return out.getMemoryBlock();
    };

    struct Case { int w, h; bool extensionFirst, decodes; };
    // 8193 x 8192 is 67,117,056 pixels, one column more than 8192 x 8192, and must be refused;
    // 3000 x 2000, six million, must pass. A side of 0 is refused too. The large cases run with
    // and without leading blocks.
    for (const auto& c : { Case { 1, 1, false, true }, Case { 1, 1, true, true }, Case { 3000, 2000, true, true },
                           Case { 65535, 65535, false, false }, Case { 65535, 65535, true, false },
                           Case { 8193, 8192, false, false }, Case { 0, 10, false, false } })
    {
        const auto bytes = gif (c.w, c.h, c.extensionFirst);
        const auto image = ImageUtil::decodeImage (bytes.getData(), bytes.getSize());
        EXPECT_EQ (image.isValid(), c.decodes) << c.w << "x" << c.h << (c.extensionFirst ? " after extensions" : "");
        if (c.decodes && image.isValid())
        {
            EXPECT_EQ (image.getWidth(), c.w);
            EXPECT_EQ (image.getHeight(), c.h);
        }
    }

    // Cut anywhere: never a picture larger than declared, never a crash.
    const auto whole = gif (16, 16, true);
    // Every shorter length is tried, starting with no bytes at all. An invalid image has width 0
    // and passes, so a cut file may either fail or give a picture within the declared width.
    for (size_t cut = 0; cut < whole.getSize(); ++cut)
        EXPECT_LE (ImageUtil::decodeImage (whole.getData(), cut).getWidth(), 16) << cut;
}

namespace
{
// A small GIF: 4-colour palettes, the frame's indices LZW-coded with a clear code after every
// two so that codes stay 3 bits wide (valid for any decoder), in sub-blocks of 4 bytes so that a
// cut falls between pixels. Rows are given top to bottom and sent in interlaced order when asked.
struct GifSpec
{
    // Width and height are each written as a single byte plus a zero, so both must stay below 256.
    int w = 4, h = 3;
    // Row by row from the top, w * h entries, each 0 to 3. Larger values would collide with the
    // codes 4 and 5, which mean clear and end.
    std::vector<juce::uint8> indices;
    bool interlaced = false;
    // A negative value means that no index is transparent; 0 is a valid choice.
    int transparent = -1;
    bool localPalette = false;
    bool secondFrame = false;
};

// Must not contain black: the checks on cut files take black to mean that a pixel was never
// decoded.
const juce::uint8 gifGlobalColours[4][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
// Differs from the global palette at every index, so decoding with the wrong palette shows at each
// pixel.
const juce::uint8 gifLocalColours[4][3] = { { 10, 20, 30 }, { 200, 100, 50 }, { 0, 0, 0 }, { 90, 90, 90 } };

// The local palette is chosen by the argument and not by the spec, which lets makeGif write a
// second frame with the global colours from a copy of the same spec.
void writeGifFrame (juce::MemoryOutputStream& out, const GifSpec& spec, bool local)
{
    const unsigned char desc[] = { ',', 0, 0, 0, 0, (unsigned char) spec.w, 0, (unsigned char) spec.h, 0,
                                   (unsigned char) ((local ? 0x81 : 0) | (spec.interlaced ? 0x40 : 0)) };
    out.write (desc, sizeof (desc));
    if (local)
        out.write (gifLocalColours, sizeof (gifLocalColours));

    std::vector<int> rows;
    if (spec.interlaced)
    {
        // Four passes of first row and step. For 8 rows the order sent is 0, then 4, then 2 and 6,
        // then 1, 3, 5 and 7.
        for (const auto [first, step] : { std::pair { 0, 8 }, std::pair { 4, 8 }, std::pair { 2, 4 }, std::pair { 1, 2 } })
            for (int y = first; y < spec.h; y += step)
                rows.push_back (y);
    }
    else
    {
        for (int y = 0; y < spec.h; ++y)
            rows.push_back (y);
    }
    std::vector<int> codes { 4 };
    int sinceClear = 0;
    for (const int y : rows)
        for (int x = 0; x < spec.w; ++x)
        {
            // The indices 0, 1, 2, 3 become the codes 4 0 1 4 2 3 5. Two pixels after a clear add
            // one table entry, number 6; a third would add 7 and a decoder would then expect wider
            // codes.
            if (sinceClear == 2)
            {
                codes.push_back (4);
                sinceClear = 0;
            }
            codes.push_back (spec.indices[(size_t) (y * spec.w + x)]);
            ++sinceClear;
        }
    codes.push_back (5);

    std::vector<juce::uint8> packed;
    int bit = 0;
    for (const int code : codes)
        for (int i = 0; i < 3; ++i, ++bit)
        {
            // Codes are packed from the lowest bit up and may cross a byte border. The codes 4, 0,
            // 1 fill the first byte with 0x44, and the top bit of the third goes into the next
            // byte.
            if (bit % 8 == 0)
                packed.push_back (0);
            packed.back() |= (juce::uint8) (((code >> i) & 1) << (bit % 8));
        }
    out.writeByte (2);
    // Each block is preceded by its length, and the last may be shorter than 4. The zero byte
    // after the loop ends the data.
    for (size_t at = 0; at < packed.size(); at += 4)
    {
        const auto n = std::min<size_t> (4, packed.size() - at);
        out.writeByte ((char) n);
        out.write (packed.data() + at, n);
    }
    out.writeByte (0);
}

juce::MemoryBlock makeGif (const GifSpec& spec)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    const unsigned char screen[] = { (unsigned char) spec.w, 0, (unsigned char) spec.h, 0, 0x81, 0, 0 };
    out.write (screen, sizeof (screen));
    out.write (gifGlobalColours, sizeof (gifGlobalColours));
    // The control block has to stand directly before the frame it applies to, so it is written
    // ahead of the first frame and does not cover the second.
    if (spec.transparent >= 0)
    {
        const unsigned char control[] = { '!', 0xf9, 4, 1, 0, 0, (unsigned char) spec.transparent, 0 };
        out.write (control, sizeof (control));
    }
    writeGifFrame (out, spec, spec.localPalette);
    if (spec.secondFrame)
    {
        auto other = spec;
        // The second frame is entirely index 3, white, so a decoder that returned it, or drew it
        // over the first, would fail wherever the first is not white.
        for (auto& i : other.indices)
            i = 3;
        writeGifFrame (out, other, false);
    }
    out.writeByte (';');
    return out.getMemoryBlock();
}
} // namespace

// The first frame's pixels land where they belong, in their palette's colours.
TEST (ImageDecoding, GifFramesDecodeTheirPixels)
{
    std::vector<juce::uint8> rows8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 3; ++x)
            rows8.push_back ((juce::uint8) ((y + x) % 4));

    struct Case { const char* name; GifSpec spec; };
    // The specs are filled by position, so the order of the fields in GifSpec must not change
    // without changing these lines.
    const Case cases[] = {
        { "plain", { 4, 3, { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2 } } },
        { "interlaced", { 3, 8, rows8, true } },
        { "transparent", { 4, 3, { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2 }, false, 1 } },
        { "local palette", { 4, 3, { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2 }, false, -1, true } },
        { "animated", { 4, 3, { 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2 }, false, -1, false, true } },
    };
    for (const auto& c : cases)
    {
        const auto bytes = makeGif (c.spec);
        const auto image = ImageUtil::decodeImage (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (image.isValid()) << c.name;
        ASSERT_EQ (image.getWidth(), c.spec.w) << c.name;
        ASSERT_EQ (image.getHeight(), c.spec.h) << c.name;
        // An alpha channel is expected only where the file declares a transparent index.
        EXPECT_EQ (image.hasAlphaChannel(), c.spec.transparent >= 0) << c.name;
        const auto& colours = c.spec.localPalette ? gifLocalColours : gifGlobalColours;
        for (int y = 0; y < c.spec.h; ++y)
            for (int x = 0; x < c.spec.w; ++x)
            {
                const int index = c.spec.indices[(size_t) (y * c.spec.w + x)];
                const auto px = image.getPixelAt (x, y);
                // Indices are never negative, so the default of -1 matches no pixel. For a
                // transparent pixel only the alpha counts, and its colour is left unchecked.
                if (index == c.spec.transparent)
                {
                    EXPECT_EQ (px.getAlpha(), 0) << c.name << " " << x << "," << y;
                    continue;
                }
                EXPECT_EQ (px.getAlpha(), 255) << c.name << " " << x << "," << y;
                EXPECT_EQ (px.getRed(), colours[index][0]) << c.name << " " << x << "," << y;
                EXPECT_EQ (px.getGreen(), colours[index][1]) << c.name << " " << x << "," << y;
                EXPECT_EQ (px.getBlue(), colours[index][2]) << c.name << " " << x << "," << y;
            }
    }

    // Data cut inside the frame, or codes ending before its last row: the rows that came are
    // right and the rest stay blank (black: no palette colour here is black).
    const auto expectRows = [] (const Image& image, const std::vector<juce::uint8>& indices, int w,
                                std::initializer_list<int> decoded, std::initializer_list<int> blank)
    {
        for (const int y : decoded)
            for (int x = 0; x < w; ++x)
            {
                const auto* c = gifGlobalColours[indices[(size_t) (y * w + x)]];
                EXPECT_EQ (image.getPixelAt (x, y), juce::Colour (c[0], c[1], c[2])) << x << "," << y;
            }
        for (const int y : blank)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ (image.getPixelAt (x, y), juce::Colours::black) << x << "," << y;
    };
    const auto whole = makeGif ({ 3, 8, rows8, true });
    // This removes the trailer, the zero byte, the last block of 1 + 2 bytes and one byte of the
    // third block. The two whole blocks left hold 14 pixels: rows 0, 4, 2 and 6 and two of the
    // three pixels of row 1. Row 1 is expected blank, so an incomplete row must not show.
    const auto cut = ImageUtil::decodeImage (whole.getData(), whole.getSize() - 6);
    ASSERT_TRUE (cut.isValid());
    EXPECT_EQ (cut.getHeight(), 8);
    expectRows (cut, rows8, 3, { 0, 4, 2, 6 }, { 1, 3, 5, 7 });

    auto shortFrame = makeGif ({ 3, 8, rows8 });
    // The offset is 13 bytes of signature and screen, 12 of global palette, then byte 7 of the
    // frame header, its height. The screen still says 8, so the height of 16 expected below has to
    // come from the frame.
    static_cast<unsigned char*> (shortFrame.getData())[13 + 12 + 7] = 16; // declared 16 rows, coded 8
    const auto tall = ImageUtil::decodeImage (shortFrame.getData(), shortFrame.getSize());
    ASSERT_TRUE (tall.isValid());
    EXPECT_EQ (tall.getHeight(), 16);
    auto fullRows8 = rows8;
    fullRows8.resize (3 * 16);
    // The rows checked as blank are the first one missing, one in between and the last.
    expectRows (tall, fullRows8, 3, { 0, 1, 2, 3, 4, 5, 6, 7 }, { 8, 11, 15 });
}
