// Round and square cards that show a cover thumbnail: a wide or tall cover (its thumbnail keeps
// the cover's aspect) fills the card cropped to its middle, never squashed into it.
#include <gtest/gtest.h>

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/TestUtil.h"
#include "Theme/ThemeTestUtil.h"
#include "UI/AllMusic/AllMusicGenreDetailBanner.h"
#include "UI/AllMusic/AllMusicShowcases.h"
#include "UI/TrackList/TrackListPageComponent.h"

namespace
{
const juce::Colour bandColours[] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };

// Three equal bands across the long side: red, green, blue.
juce::Image banded (int w, int h)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    juce::Graphics g (img);
    const bool wide = w >= h;
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (bandColours[i]);
        if (wide)
            g.fillRect (i * w / 3, 0, w / 3 + 1, h);
        else
            g.fillRect (0, i * h / 3, w, h / 3 + 1);
    }
    return img;
}

// Which band a pixel shows: the channel that clearly leads, or -1.
int bandOf (juce::Colour c)
{
    const int ch[] = { c.getRed(), c.getGreen(), c.getBlue() };
    for (int i = 0; i < 3; ++i)
        if (ch[i] > ch[(i + 1) % 3] + ch[(i + 2) % 3] / 2 + 40)
            return i;
    return -1;
}

struct CoverStore
{
    korvotest::TempDir dir;
    CoverStore()
    {
        CoverProvider::getConfig().cacheDirectory = dir.get().getFullPathName();
        CoverManager::clearAllCaches();
    }
    ~CoverStore()
    {
        CoverManager::clearAllCaches();
        CoverProvider::getConfig().cacheDirectory = {};
    }
};
} // namespace

// Each view paints the cover thumbnail it is given and answers the square it showed it in.
TEST (NonSquareCoverCards, AWideOrTallCoverFillsTheCardCroppedToItsMiddle)
{
    CoverStore store;
    CoverProvider::saveToDiskCache ("wide", banded (600, 300));
    CoverProvider::saveToDiskCache ("tall", banded (300, 600));

    struct View
    {
        const char* name;
        std::function<juce::Rectangle<float> (const juce::Image& thumb, juce::Image& frame)> paint;
    };
    const View views[] = {
        { "track list banner cover stack",
          [] (const juce::Image& thumb, juce::Image& frame)
          {
              CoverStack stack;
              stack.setSize (200, 160);
              stack.setCovers ({ thumb });
              frame = juce::Image (juce::Image::ARGB, 200, 160, true);
              juce::Graphics g (frame);
              stack.paintEntireComponent (g, true);
              return juce::Rectangle<float> (0.0f, 2.0f, 96.0f, 96.0f); // the front card at rest
          } },
        { "genre banner bubble",
          [] (const juce::Image& thumb, juce::Image& frame)
          {
              themetest::FakeClock clock;
              AllMusicGenreDetailBanner banner;
              banner.setSize (1200, 320);
              banner.setLayoutSeedForTesting (7);
              banner.setTrackSeedForTesting (3);
              banner.coverLoader = [thumb] (const MusicFile&, int) { return thumb; };
              AllMusicGenreItem item;
              item.name = "Genre";
              item.trackCount = 30;
              for (int t = 0; t < 3; ++t)
              {
                  MusicFile f;
                  f.filePath = "/music/genre/" + juce::String (t) + ".flac";
                  item.tracks.add (AllMusicTrackItem (f, "1:00"));
              }
              banner.genres = { item };
              banner.rebuildBubbles();
              banner.animateEntrance();
              clock.advanceTo (5000.0);
              EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner.restingPicturesReady(); }, 20000));
              frame = juce::Image (juce::Image::ARGB, 1200, 320, true);
              juce::Graphics g (frame);
              banner.paintEntireComponent (g, true);
              if (banner.getBubbles().isEmpty())
                  return juce::Rectangle<float>();
              const auto& b = banner.getBubbles()[0];
              return juce::Rectangle<float> (2.0f * b.radius, 2.0f * b.radius).withCentre (b.centre());
          } },
        { "favourites artist tile",
          [] (const juce::Image& thumb, juce::Image& frame)
          {
              AllMusicArtistGrid grid;
              grid.setSize (700, 300);
              AllMusicArtistItem artist;
              artist.name = "Artist";
              artist.image = thumb;
              grid.setArtists ({ artist });
              frame = juce::Image (juce::Image::ARGB, 700, 300, true);
              juce::Graphics g (frame);
              grid.paintEntireComponent (g, true);
              return grid.getHoveredBounds (0, 0.0f);
          } },
    };
    for (const auto& view : views)
        for (const auto* key : { "wide", "tall" })
        {
            SCOPED_TRACE (juce::String (view.name) + ", " + key + " cover");
            const auto thumb = CoverManager::getThumbnail ("/music/a.mp3", key, 1);
            ASSERT_TRUE (thumb.isValid());
            ASSERT_NE (thumb.getWidth(), thumb.getHeight());
            const bool wide = thumb.getWidth() > thumb.getHeight();
            juce::Image frame;
            const auto square = view.paint (thumb, frame);
            ASSERT_FALSE (square.isEmpty());
            // Along the long side: near its start and end the outer bands, a quarter in from
            // either end already the middle one (a squashed cover shows its outer bands there); on
            // a line three tenths in from the start of the short side, inside a circle and above
            // a bubble's shade.
            const std::pair<float, int> wants[] = { { 0.12f, 0 }, { 0.25f, 1 }, { 0.75f, 1 }, { 0.88f, 2 } };
            for (const auto& [along, band] : wants)
            {
                const float fx = wide ? along : 0.5f, fy = wide ? 0.3f : along;
                const auto seen = frame.getPixelAt (juce::roundToInt (square.getX() + fx * square.getWidth()),
                                                    juce::roundToInt (square.getY() + fy * square.getHeight()));
                EXPECT_EQ (bandOf (seen), band) << along << ": " << seen.toDisplayString (false);
            }
            // What the crop cut off shows nowhere beyond the card's ends.
            for (const float beyond : { -4.0f, 4.0f })
            {
                const auto p = wide ? juce::Point<float> (beyond < 0 ? square.getX() + beyond : square.getRight() + beyond, square.getCentreY())
                                    : juce::Point<float> (square.getCentreX(), beyond < 0 ? square.getY() + beyond : square.getBottom() + beyond);
                const auto q = p.roundToInt();
                if (frame.getBounds().contains (q))
                    EXPECT_EQ (bandOf (frame.getPixelAt (q.x, q.y)), -1) << beyond << ": " << frame.getPixelAt (q.x, q.y).toDisplayString (false);
            }
        }
}
