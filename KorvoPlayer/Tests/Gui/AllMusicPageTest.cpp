#include <gtest/gtest.h>

#include <array>
#include <set>

#include "Support/GeneratedTrackLibrary.h"
#include "Support/ReusedAddressImage.h"
#include "Support/TestUtil.h"
#include "Gui/DrawnTexts.h"
#include "Gui/OverviewRowsCheck.h"
#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicNowPlayingBadges.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/AllMusic/AllMusicShowcases.h"
#include "UI/Controls/Buttons.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"

using korvotest::runMessageLoopUntil;

namespace allmusicpage_detail
{
struct FakeClock
{
    double now = 1000.0;
    FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FakeClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    void advance (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
};

// A library of generated tracks with genres, compilations and same-named albums.
struct LibraryRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;

    explicit LibraryRig (int count)
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, count, false));
        EXPECT_TRUE (korvotest::extendGeneratedLibrary (lib, count));
    }

    // What the page hands the snapshot builder: the library's albums, artists, genres and totals.
    AllMusicSnapshotInputs snapshotInputs()
    {
        AllMusicSnapshotInputs in;
        in.albums = lib.getAlbums();
        in.artists = lib.getArtists();
        in.genres = lib.getGenres();
        in.totals = lib.getStats();
        return in;
    }
};

std::unique_ptr<AllMusicPageComponent> builtPage (MusicLibrary& lib)
{
    auto page = std::make_unique<AllMusicPageComponent>();
    page->setSize (1728, 900);
    page->setServices (&lib, nullptr, nullptr, nullptr);
    page->rebuildSharedData();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return page->getSharedData().isBuilt && page->isTabFresh (AllMusicTabId::Overview); }, 20000));
    return page;
}

bool settled (const AllMusicPageComponent& page)
{
    return page.getWorkerState()->getNumRunning() == 0;
}
} // namespace allmusicpage_detail

using namespace allmusicpage_detail;

TEST (AllMusicPage, BannerRowFollowsThePageHeight)
{
    const std::pair<int, int> cases[] = { { 300, 220 }, { 506, 220 }, { 786, 290 }, { 1200, 360 } };
    AllMusicPageComponent page;
    for (auto [height, banner] : cases)
    {
        EXPECT_EQ (AllMusicPageComponent::bannerHeightFor (height), banner) << height;
        page.setSize (1200, height);
        EXPECT_EQ (page.overviewBanner.getHeight(), banner) << height;
        // Tab bar (8..76) and its 2 px margin, the banner row and its 12 px gap, then the tabs.
        if (height > 78 + banner + 12)
            EXPECT_EQ (page.tabContainer.getY(), 78 + banner + 12) << height;
    }
    // The songs tab has no banner row: its tab starts right under the tab bar.
    page.switchToTab (AllMusicTabId::Songs);
    EXPECT_FALSE (page.overviewBanner.isVisible());
    EXPECT_EQ (page.tabContainer.getY(), 12 + 64 + 2);
}

TEST (AllMusicTabBar, PillsAreHitByTheirZoomedRectangles)
{
    FakeClock clock;
    AllMusicTabBar bar;
    bar.setSize (800, 68);
    // Five 120 px pills, 16 px apart, centred: the first at x = (800 - 680 + 8) / 2 + 4.
    EXPECT_EQ (bar.getPillBounds (0), juce::Rectangle<int> (68, 10, 120, 48));
    EXPECT_EQ (bar.getPillBounds (4), juce::Rectangle<int> (612, 10, 120, 48));

    juce::Array<AllMusicTabId> selected;
    bar.onTabSelected = [&] (AllMusicTabId id) { selected.add (id); };
    struct Case
    {
        int x, y, index;
    };
    const Case cases[] = { { 68, 10, 0 }, { 187, 57, 0 }, { 188, 34, -1 }, { 196, 34, -1 }, { 204, 34, 1 }, { 731, 34, 4 }, { 732, 34, -1 }, { 100, 9, -1 } };
    for (auto& c : cases)
        EXPECT_EQ (bar.getTabIndexAtPoint ({ c.x, c.y }), c.index) << c.x << "," << c.y;

    // Hovering pill 1 zooms it to 1.25: a point in the gap next to it now hits it.
    bar.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 264.0f, 34.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &bar, &bar, juce::Time(), { 264.0f, 34.0f }, juce::Time(), 1, false));
    EXPECT_EQ (bar.getHoveredIndex(), 1);
    clock.advance (100.0);
    const float midway = bar.getTabs()[1].scale;
    EXPECT_GT (midway, 1.0f);
    EXPECT_LT (midway, 1.25f);
    clock.advance (200.0);
    EXPECT_FLOAT_EQ (bar.getTabs()[1].scale, 1.25f);
    EXPECT_EQ (bar.getTabIndexAtPoint ({ 196, 34 }), 1);

    // Leaving animates it back from where it stands.
    bar.mouseExit (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { -5.0f, 34.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &bar, &bar, juce::Time(), { -5.0f, 34.0f }, juce::Time(), 1, false));
    clock.advance (300.0);
    EXPECT_FLOAT_EQ (bar.getTabs()[1].scale, 1.0f);
    EXPECT_TRUE (selected.isEmpty());
}

TEST (AllMusicTabContainer, SwitchesSettleWithOneTabShown)
{
    FakeClock clock;
    AllMusicTabContainer container;
    container.setSize (1000, 600);
    auto* overview = container.componentFor (AllMusicTabId::Overview);
    auto* songs = container.componentFor (AllMusicTabId::Songs);
    auto* albums = container.componentFor (AllMusicTabId::Albums);
    auto* artists = container.componentFor (AllMusicTabId::Artists);

    auto onlyShown = [&] (juce::Component* shown)
    {
        for (auto id : { AllMusicTabId::Overview, AllMusicTabId::Songs, AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres })
        {
            auto* c = container.componentFor (id);
            EXPECT_EQ (c->isVisible(), c == shown) << (int) id;
            EXPECT_FLOAT_EQ (c->getAlpha(), 1.0f) << (int) id;
            EXPECT_TRUE (c->getTransform().isIdentity()) << (int) id;
        }
    };

    // Overview -> Songs slides in from the right; Songs -> Overview is instant, mid-slide too.
    container.switchToTab (AllMusicTabId::Songs);
    clock.advance (100.0);
    EXPECT_TRUE (songs->isVisible());
    EXPECT_GT (songs->getTransform().getTranslationX(), 0.0f);
    container.switchToTab (AllMusicTabId::Overview);
    onlyShown (overview);
    clock.advance (400.0);
    onlyShown (overview);

    // A -> B -> C mid-slide: A is done with at once, B slides out, C in; all settle.
    container.switchToTab (AllMusicTabId::Albums);
    clock.advance (120.0);
    EXPECT_TRUE (overview->isVisible());
    EXPECT_LT (albums->getTransform().getTranslationX(), 1000.0f);
    container.switchToTab (AllMusicTabId::Artists);
    EXPECT_FALSE (overview->isVisible());
    EXPECT_TRUE (overview->getTransform().isIdentity());
    EXPECT_TRUE (albums->isVisible());
    EXPECT_LT (artists->getTransform().getTranslationX(), 0.0f);  // comes in from the left
    clock.advance (400.0);
    onlyShown (artists);

    // The current tab again changes nothing.
    container.switchToTab (AllMusicTabId::Artists);
    EXPECT_FALSE (container.isAnimating());
    onlyShown (artists);
}

TEST (AllMusicPage, EveryAlbumCardOpensExactlyItsOwnTracks)
{
    LibraryRig rig (660);
    auto page = builtPage (rig.lib);
    page->switchToTab (AllMusicTabId::Albums);
    const auto albums = page->tabContainer.albumsTab.grid.getAlbums();
    ASSERT_EQ (albums.size(), page->getSharedData().albums.size());
    // The grid of all albums reads by name, whatever was played most.
    for (int i = 1; i < albums.size(); ++i)
        EXPECT_LE (albums[i - 1].name.compareNatural (albums[i].name, false), 0) << albums[i - 1].name << " / " << albums[i].name;

    int greatestHits = 0, roadTrip = 0, compilations = 0;
    for (int i = 0; i < albums.size(); ++i)
    {
        const auto& album = albums.getReference (i);
        greatestHits += album.name == "Greatest Hits";
        roadTrip += album.name == "Road Trip Mix";
        compilations += album.name == "Summer Compilation";

        int loaded = 0;
        page->onDetailLoaded = [&] { ++loaded; };
        auto& tab = page->tabContainer.albumsTab;
        tab.grid.onItemClicked (i);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded > 0; }, 10000)) << album.name;
        ASSERT_TRUE (tab.isDetailShown());

        const auto shown = tab.getDetailView()->getTracks();
        EXPECT_EQ (shown.size(), album.trackCount) << album.name << " / " << album.artist;
        for (auto& t : shown)
        {
            EXPECT_TRUE (t.album.trim().equalsIgnoreCase (album.name)) << t.filePath;
            const auto albumArtist = t.albumArtist.isNotEmpty() ? t.albumArtist : t.artist;
            EXPECT_TRUE (albumArtist.trim().equalsIgnoreCase (album.artist)) << t.filePath;
        }
        tab.getDetailView()->onBack();
    }
    // One card per album name and album artist, as the rows give them.
    std::set<std::pair<juce::String, juce::String>> keys;
    std::set<juce::String> hitsArtists;
    for (auto& t : rig.lib.getAllMusicTracks (0, 1000))
    {
        const auto artist = (t.albumArtist.isNotEmpty() ? t.albumArtist : t.artist).trim().toLowerCase();
        keys.insert ({ t.album.trim().toLowerCase(), artist });
        if (t.album == "Greatest Hits")
            hitsArtists.insert (artist);
    }
    EXPECT_EQ ((size_t) albums.size(), keys.size());
    EXPECT_GE (greatestHits, 2);
    EXPECT_EQ ((size_t) greatestHits, hitsArtists.size());
    EXPECT_EQ (compilations, 1);  // tagged with its album artist
    EXPECT_EQ (roadTrip, 2);      // tracks 305..314: two track artists, no album-artist tag
    EXPECT_EQ (rig.lib.getStats().albumCount, albums.size());
}

TEST (AllMusicPage, QuickRebuildsInstallOnlyTheNewestAndDestructionWaitsForWorkers)
{
    LibraryRig rig (400);
    {
        AllMusicPageComponent page;
        page.setSize (1200, 800);
        page.setServices (&rig.lib, nullptr, nullptr, nullptr);
        page.rebuildSharedData();
        page.rebuildSharedData();
        page.rebuildSharedData();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isRebuildInFlight() && settled (page); }, 20000));
        // Posted results of the older workers, if any, arrive and are dropped.
        runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (page.getNumSnapshotsInstalled(), 1);
        EXPECT_EQ (page.getSharedData().albums.size(), rig.lib.getAlbums().size());
    }

    // Destroyed mid-rebuild: the destructor waits for its workers; their posts find nothing.
    std::shared_ptr<const AllMusicWorkerState> state;
    {
        AllMusicPageComponent page;
        page.setServices (&rig.lib, nullptr, nullptr, nullptr);
        page.rebuildSharedData();
        page.showGenreDetail (AllMusicGenreItem { "Rock" });
        state = page.getWorkerState();
    }
    EXPECT_EQ (state->getNumRunning(), 0);
    EXPECT_FALSE (state->alive.load());
    runMessageLoopUntil ([] { return false; }, 50);
}

TEST (AllMusicSnapshot, GenresColoursSamplesDiversityAndHistory)
{
    LibraryRig rig (300);
    auto in = rig.snapshotInputs();
    in.hasHistory = true;
    // The same file three times among the newest: listed once, with the newest texts.
    const auto a = korvotest::generatedTrack (5), b = korvotest::generatedTrack (6);
    in.history.add ({ a.filePath, "Newest title", "", "", 3000, 60.0 });
    in.history.add ({ b.filePath, "", "", "", 2000, 60.0 });
    in.history.add ({ a.filePath, "Older title", "", "", 1000, 60.0 });
    in.history.add ({ "/not/in/library.flac", "Gone", "", "", 500, 60.0 });

    const auto s = buildAllMusicSnapshot (rig.lib, in, {});
    ASSERT_TRUE (s.isBuilt);
    ASSERT_EQ (s.genres.size(), 12);
    const juce::Colour palette[] = { Theme::Colours::tagColor0, Theme::Colours::tagColor1, Theme::Colours::tagColor2, Theme::Colours::tagColor3,
                                     Theme::Colours::tagColor4, Theme::Colours::tagColor5, Theme::Colours::tagColor6, Theme::Colours::tagColor7,
                                     Theme::Colours::tagColor8, Theme::Colours::tagColor9 };
    for (int k = 0; k < s.genres.size(); ++k)
    {
        EXPECT_EQ (s.genres[k].colour, palette[k % 10]) << k;
        EXPECT_LE (s.genres[k].tracks.size(), 10);
    }
    // Track 3 is tagged "Rock; Pop" (artist 0): it samples both.
    auto samples = [&] (const juce::String& genre)
    {
        for (auto& g : s.genres)
            if (g.name == genre)
                for (auto& t : g.tracks)
                    if (t.file.filePath == korvotest::generatedTrack (3).filePath)
                        return true;
        return false;
    };
    EXPECT_TRUE (samples ("Rock"));
    EXPECT_TRUE (samples ("Pop"));

    ASSERT_EQ (s.recentlyPlayedTracks.size(), 2);
    EXPECT_EQ (s.recentlyPlayedTracks[0].title, "Newest title");
    EXPECT_EQ (s.recentlyPlayedTracks[0].artist, a.artist);
    EXPECT_EQ (s.recentlyPlayedTracks[1].file.filePath, b.filePath);
    EXPECT_GT (s.diversityScore, 0.9);

    // A stop request ends the build unbuilt.
    EXPECT_FALSE (buildAllMusicSnapshot (rig.lib, in, [] { return false; }).isBuilt);
}

TEST (AllMusicSectionHeader, OneLineTitleWithCachedShadowAndSubtitleAtTheRight)
{
    AllMusicSectionHeader header;
    header.setSize (400, 40);
    header.setHeaderFontSize (0.0f);
    EXPECT_FLOAT_EQ (header.getTitleFont().getHeight(), 13.0f);
    header.setHeaderFontSize (28.0f);
    EXPECT_FLOAT_EQ (header.getTitleFont().getHeight(), 28.0f);

    header.setTitle ("All Albums", "12 Albums");
    auto paint = [&]
    {
        juce::Image image (juce::Image::ARGB, 400, 40, true);
        juce::Graphics g (image);
        header.paintEntireComponent (g, false);
        return image;
    };
    auto image = paint();
    paint();
    // The shadow is blurred once and reused while the title stays.
    EXPECT_EQ (header.getShadowRenderCount(), 1);
    // The subtitle sits in the last 80 px on the right, the title on the left, one line.
    auto inkIn = [&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;
        return false;
    };
    EXPECT_TRUE (inkIn ({ 0, 0, 150, 40 }));
    EXPECT_TRUE (inkIn ({ 320, 0, 80, 40 }));
    EXPECT_FALSE (inkIn ({ 250, 0, 60, 40 }));
    header.setTitle ("All Artists", "12 Albums");
    paint();
    EXPECT_EQ (header.getShadowRenderCount(), 2);
}

TEST (AllMusicShowcases, ArtistGridSquaresGrowAboutTheirCentres)
{
    FakeClock clock;
    AllMusicArtistGrid grid;
    grid.setSize (600, 260);
    juce::Array<AllMusicArtistItem> artists;
    for (int i = 0; i < 12; ++i)
        artists.add (AllMusicArtistItem { "artist " + juce::String (i) });
    grid.setArtists (artists);

    EXPECT_EQ (grid.getCellBounds (7), juce::Rectangle<int> (240, 130, 110, 110));
    EXPECT_EQ (grid.getHoveredBounds (7, 1.0f), juce::Rectangle<float> (231.75f, 121.75f, 126.5f, 126.5f));

    auto move = [&] (juce::Point<float> p)
    {
        grid.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid,
                                          &grid, juce::Time(), p, juce::Time(), 1, false));
    };
    // Only ten squares exist: the spot artist 10 would take hits nothing.
    move ({ 5.0f, 250.0f + 5.0f });
    EXPECT_EQ (grid.hoveredIndex, -1);
    move ({ 250.0f, 140.0f });
    EXPECT_EQ (grid.hoveredIndex, 7);
    EXPECT_TRUE (grid.isAnimating());
    for (int i = 0; i < 60; ++i)
        clock.advance (16.7);
    EXPECT_FLOAT_EQ (grid.hoverAmounts[7], 1.0f);
    EXPECT_FALSE (grid.isAnimating());  // settled: the run ended by itself

    juce::String clicked;
    grid.onArtistClicked = [&] (const AllMusicArtistItem& a) { clicked = a.name; };
    grid.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid,
                                      &grid, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ (clicked, "artist 7");
    grid.mouseExit (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid,
                                      &grid, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ (grid.hoveredIndex, -1);
    for (int i = 0; i < 60; ++i)
        clock.advance (16.7);
    EXPECT_FLOAT_EQ (grid.hoverAmounts[7], 0.0f);
    clicked = {};
    grid.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid,
                                      &grid, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_TRUE (clicked.isEmpty());
}

TEST (AllMusicShowcases, CarouselSlotsScaleAndAHoveredFrontCardComesOnTop)
{
    AllMusicAlbumCarousel carousel;
    juce::Array<AllMusicAlbumItem> albums;
    for (int i = 0; i < 10; ++i)
        albums.add (AllMusicAlbumItem { "album " + juce::String (i) });
    carousel.setAlbums (albums);

    carousel.setSize (580, 260);
    EXPECT_EQ (carousel.cardSize, 115);
    EXPECT_FLOAT_EQ (carousel.slots[0].x, 232.5f);
    EXPECT_FLOAT_EQ (carousel.slots[0].y, 19.5f);
    carousel.setSize (800, 300);
    EXPECT_EQ (carousel.cardSize, 133);
    carousel.setSize (4000, 4000);
    EXPECT_EQ (carousel.cardSize, 150);

    carousel.setSize (580, 260);
    carousel.hoveredIndex = 1;
    EXPECT_EQ (carousel.paintOrder().getLast(), 1);
    carousel.hoveredIndex = 6;
    const auto order = carousel.paintOrder();
    EXPECT_NE (order.getLast(), 6);
    // Lower cards (larger rest y) are painted later, in front.
    for (int i = 1; i < order.size(); ++i)
        EXPECT_LE (carousel.slots[order[i - 1]].depthY, carousel.slots[order[i]].depthY);
}

// The now-playing badges: their texts in panel order, and their rows of at most three.
TEST (AllMusicOverviewBanner, NowPlayingBadgesTextsAndRows)
{
    struct Case
    {
        const char* format;
        int quality;
        const char* bitrate;
        int rate, channels;
        std::vector<juce::String> texts;
    };
    const Case cases[] = {
        { "flac", 2, "", 96000, 2, { "FLAC", "Lossless", "96.0 kHz", "Stereo" } },
        { "mp3", 4, "320 kbps", 44100, 1, { "MP3", "HQ", "320 kbps", "44.1 kHz", "Mono" } },
        { "", 0, "", 88200, 6, { "Unknown", "88.2 kHz", "6 ch" } },
        { "WAV", 0, "", 0, 0, { "WAV" } },
    };
    for (const auto& c : cases)
    {
        MusicFile f;
        f.format = c.format;
        f.audioQuality = c.quality;
        f.bitrate = c.bitrate;
        f.sampleRate = c.rate;
        f.numChannels = c.channels;
        std::vector<juce::String> texts;
        for (const auto& b : allmusicnowplaying::badgesFor (f))
            texts.push_back (b.text);
        EXPECT_EQ (texts, c.texts) << c.format;
    }

    using allmusicnowplaying::layoutBadges;
    const juce::Rectangle<float> area (10.0f, 100.0f, 200.0f, 60.0f);
    const auto five = layoutBadges ({ 50, 50, 50, 50, 50 }, area, 18.0f, 24.0f, 6.0f);
    ASSERT_EQ (five.size(), 5);
    EXPECT_EQ (five[2], juce::Rectangle<float> (122.0f, 100.0f, 50.0f, 18.0f));
    EXPECT_EQ (five[3], juce::Rectangle<float> (10.0f, 124.0f, 50.0f, 18.0f));
    // A badge too wide for an empty row hides itself and every later one; a third row does not fit.
    EXPECT_EQ (layoutBadges ({ 50, 250, 50 }, area, 18.0f, 24.0f, 6.0f).size(), 1);
    EXPECT_EQ (layoutBadges ({ 50, 50, 50, 50, 50, 50, 50 }, area, 18.0f, 24.0f, 6.0f).size(), 6);
}

// The page is made when All Music is first shown, often while music plays: the banner takes the
// playing state from the engine, and the engine's cover of a file the library has no cover for.
// A shown banner bound to an engine that plays a file the library has no cover for.
struct BannerOnPlayingEngine
{
    PlaybackEngine engine;
    AllMusicOverviewBanner banner;
    BannerOnPlayingEngine()
    {
        engine.currentFile.filePath = "/elsewhere/night.flac";
        engine.currentFile.title = "Midnight Boulevard";
        engine.isPlaying.store (true);
        banner.setSize (1400, 360);
        banner.setVisible (true); // as its page adds it
        banner.coverForFile = [] (const MusicFile&) { return juce::Image(); };
        banner.setPlaybackEngine (&engine);
    }
    ~BannerOnPlayingEngine() { banner.setPlaybackEngine (nullptr); }
};

TEST (AllMusicOverviewBanner, BoundWhilePlayingItPulsesAndShowsTheEnginesCover)
{
    BannerOnPlayingEngine rig;
    auto& engine = rig.engine;
    auto& banner = rig.banner;
    EXPECT_TRUE (banner.isPlaying());

    juce::Image art (juce::Image::RGB, 64, 64, true);
    art.clear (art.getBounds(), juce::Colours::red);
    engine.notifyAlbumArtLoaded (art);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return banner.getNowPlayingCover().isValid(); }, 5000));
    // A missing cover after it leaves the cover shown.
    bool passed = false;
    engine.notifyAlbumArtLoaded ({});
    juce::MessageManager::callAsync ([&] { passed = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return passed; }, 5000));

    const auto shot = banner.createComponentSnapshot (banner.getLocalBounds());
    const auto np = banner.getNowPlayingBounds();
    const auto inCover = shot.getPixelAt (np.getX() + 40, np.getY() + 70);
    EXPECT_GT (inCover.getRed(), 200);
    EXPECT_LT (inCover.getGreen(), 60);

    engine.notifyPlaybackPaused();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.isPlaying(); }, 5000));
}

// While music plays the dot beside the heading pulses, and a pulse step draws only the dot's
// square; paused, the dot is grey and still; a hidden banner runs no pulse.
TEST (AllMusicOverviewBanner, ThePulseRedrawsOnlyTheDotAndStopsWhenPausedOrHidden)
{
    BannerOnPlayingEngine rig;
    auto& engine = rig.engine;
    auto& banner = rig.banner;
    ASSERT_TRUE (banner.isPulsing());

    const auto dotArea = banner.getPulseDotArea();
    ASSERT_FALSE (dotArea.isEmpty());
    EXPECT_TRUE (banner.getNowPlayingBounds().contains (dotArea));
    // Pixels that differ between two pictures, and whether each lies in the dot's square.
    const auto differences = [&] (const juce::Image& a, const juce::Image& b, int& outside)
    {
        int inside = 0;
        outside = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++(dotArea.contains (x, y) ? inside : outside);
        return inside;
    };
    const auto first = banner.createComponentSnapshot (banner.getLocalBounds());
    int outside = 0;
    juce::Image later;
    // A few steps into the cycle the dot has brightened or dimmed.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        later = banner.createComponentSnapshot (banner.getLocalBounds());
        return differences (first, later, outside) > 0;
    }, 5000));
    EXPECT_EQ (outside, 0) << "the pulse changes nothing outside the dot";
    // The square drawn alone, as the pulse draws it, shows what the whole banner shows there.
    const auto whole = banner.createComponentSnapshot (banner.getLocalBounds());
    const auto square = banner.createComponentSnapshot (dotArea);
    int differing = 0;
    for (int y = 0; y < dotArea.getHeight(); ++y)
        for (int x = 0; x < dotArea.getWidth(); ++x)
            differing += whole.getPixelAt (dotArea.getX() + x, dotArea.getY() + y) != square.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "of " << dotArea.getWidth() * dotArea.getHeight() << " pixels of the dot's square";

    banner.setVisible (false);
    EXPECT_FALSE (banner.isPulsing());
    banner.setVisible (true);
    EXPECT_TRUE (banner.isPulsing());

    engine.notifyPlaybackPaused();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner.isPulsing(); }, 5000)) << "the timer stops itself once paused";
    const auto paused = banner.createComponentSnapshot (banner.getLocalBounds());
    const auto centre = dotArea.getCentre();
    const auto dot = paused.getPixelAt (centre.x, centre.y);
    EXPECT_NEAR (dot.getRed(), dot.getBlue(), 12) << "grey, not the playing colour";
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (differences (paused, banner.createComponentSnapshot (banner.getLocalBounds()), outside), 0);
    EXPECT_EQ (outside, 0);
}

TEST (AllMusicPage, TabSwitchesReplayTheBannerEntranceExceptFromSongs)
{
    FakeClock clock;
    AllMusicPageComponent page;
    page.setSize (1200, 800);

    // The active tab again: nothing happens.
    page.switchToTab (AllMusicTabId::Overview);
    EXPECT_FLOAT_EQ (page.overviewBanner.getEntranceProgress(), 1.0f);
    EXPECT_EQ (page.tabBar.getActiveTab(), AllMusicTabId::Overview);

    // Back from Songs the overview is simply there; from any other tab its banner unfolds again.
    page.switchToTab (AllMusicTabId::Songs);
    EXPECT_EQ (page.getBannerHeight(), 0);
    page.switchToTab (AllMusicTabId::Overview);
    EXPECT_FLOAT_EQ (page.overviewBanner.getEntranceProgress(), 1.0f);
    EXPECT_TRUE (page.tabContainer.componentFor (AllMusicTabId::Overview)->getTransform().isIdentity());

    page.switchToTab (AllMusicTabId::Albums);
    clock.advance (1000.0);
    page.switchToTab (AllMusicTabId::Overview);
    EXPECT_LT (page.overviewBanner.getEntranceProgress(), 1.0f);
    clock.advance (700.0);
    EXPECT_FLOAT_EQ (page.overviewBanner.getEntranceProgress(), 1.0f);

    // Without a library no detail list opens.
    page.showGenreDetail (AllMusicGenreItem { "Rock" });
    EXPECT_FALSE (page.isDetailOpen());
}

TEST (AllMusicCardGrid, AlbumCellsFillTheWidthRowByRow)
{
    AllMusicCardGrid grid (AllMusicCardGrid::Kind::Albums);
    grid.setScrollable (false);
    grid.setSize (1000, 600);
    juce::Array<AllMusicAlbumItem> albums;
    for (int i = 0; i < 25; ++i)
        albums.add (AllMusicAlbumItem { "album " + juce::String (i) });
    grid.setAlbums (albums);

    // Six columns of 150 px (the 150 px minimum and 16 px gaps in 1000 px), 30 px of text under
    // each cover, 8 px of margin.
    EXPECT_EQ (grid.getNumColumns(), 6);
    const std::pair<int, juce::Rectangle<int>> cells[] = { { 0, { 8, 8, 150, 180 } }, { 5, { 838, 8, 150, 180 } },
                                                           { 7, { 174, 204, 150, 180 } }, { 24, { 8, 792, 150, 180 } } };
    for (auto& [index, cell] : cells)
        EXPECT_EQ (grid.getCellBounds (index), cell) << index;
    EXPECT_EQ (grid.getContentHeightForWidth (1000), 16 + 5 * 180 + 4 * 16);

    struct Hit
    {
        int x, y, index;
    };
    const Hit hits[] = { { 8, 8, 0 }, { 157, 187, 0 }, { 158, 8, -1 }, { 8, 188, -1 }, { 174, 204, 7 },
                         { 997, 8, -1 }, { 7, 8, -1 }, { 174, 800, -1 } /* past the last album */ };
    for (auto& h : hits)
        EXPECT_EQ (grid.getIndexAt ({ h.x, h.y }), h.index) << h.x << "," << h.y;
}

TEST (AllMusicCardGrid, GenreCardsRiseOneAfterAnotherAndStartAgain)
{
    FakeClock clock;
    AllMusicCardGrid grid (AllMusicCardGrid::Kind::Genres);
    grid.setScrollable (false);
    grid.setSize (1000, 600);
    juce::Array<AllMusicGenreItem> genres;
    for (int i = 0; i < 10; ++i)
    {
        AllMusicGenreItem genre { "genre " + juce::String (i), 3 };
        genre.colour = Theme::Colours::tagColor0;
        genres.add (genre);
    }
    grid.setGenres (genres);

    auto ink = [&]
    {
        juce::Image image (juce::Image::ARGB, 1000, 600, true);
        {
            juce::Graphics g (image);
            grid.paintEntireComponent (g, false);
        }
        int n = 0;
        for (int y = 0; y < 600; y += 4)
            for (int x = 0; x < 1000; x += 4)
                n += image.getPixelAt (x, y).getAlpha() > 0;
        return n;
    };
    const int atRest = ink();
    ASSERT_GT (atRest, 0);

    grid.startEntrance();
    EXPECT_TRUE (grid.isEntranceRunning());
    EXPECT_EQ (ink(), 0);  // nothing shows before the first card moves
    struct Step
    {
        double at;
        float first, tenth;
        bool running;
    };
    // Each card takes 250 ms and starts 30 ms after the one before: the tenth from 270 to 520 ms.
    const Step steps[] = { { 100.0, 0.4f, 0.0f, true }, { 250.0, 1.0f, 0.0f, true }, { 395.0, 1.0f, 0.5f, true }, { 519.0, 1.0f, 0.996f, true },
                           { 520.0, 1.0f, 1.0f, false } };
    double now = 0.0;
    for (auto& s : steps)
    {
        clock.advance (s.at - now);
        now = s.at;
        EXPECT_NEAR (grid.getEntranceProgress (0), s.first, 0.001f) << s.at;
        EXPECT_NEAR (grid.getEntranceProgress (9), s.tenth, 0.001f) << s.at;
        EXPECT_EQ (grid.isEntranceRunning(), s.running) << s.at;
    }
    EXPECT_EQ (ink(), atRest);

    // Started again mid-way, every card begins from nothing.
    grid.startEntrance();
    clock.advance (100.0);
    grid.startEntrance();
    EXPECT_FLOAT_EQ (grid.getEntranceProgress (0), 0.0f);
    EXPECT_EQ (ink(), 0);
    clock.advance (520.0);
    EXPECT_FALSE (grid.isEntranceRunning());
}

TEST (AllMusicTabContainer, SlideFramesAreDrawnFromOneSnapshotPerTab)
{
    FakeClock clock;
    AllMusicTabContainer container;
    container.setSize (1000, 600);
    auto frame = [&]
    {
        juce::Image image (juce::Image::ARGB, 1000, 600, true);
        juce::Graphics g (image);
        container.paintEntireComponent (g, false);
        return image;
    };
    auto inkIn = [] (const juce::Image& image, juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;
        return false;
    };

    container.switchToTab (AllMusicTabId::Albums);
    EXPECT_EQ (container.getNumSlideSnapshotsTaken(), 2);
    auto* albums = container.componentFor (AllMusicTabId::Albums);
    for (int i = 0; i < 6; ++i)
    {
        clock.advance (16.7);
        // The tabs themselves paint nothing mid-slide; their pictures do, where the tabs are.
        EXPECT_FLOAT_EQ (albums->getAlpha(), 0.0f);
        const int x = juce::roundToInt (albums->getTransform().getTranslationX());
        ASSERT_GT (x, 0);
        ASSERT_LT (x, 1000);
        const auto image = frame();
        EXPECT_TRUE (inkIn (image, { x, 0, juce::jmin (200, 1000 - x), 40 })) << x;  // the albums header
    }
    EXPECT_EQ (container.getNumSlideSnapshotsTaken(), 2);

    // A third tab mid-slide: the albums picture serves again, only the artists tab is drawn.
    container.switchToTab (AllMusicTabId::Artists);
    EXPECT_EQ (container.getNumSlideSnapshotsTaken(), 3);
    clock.advance (400.0);
    EXPECT_FLOAT_EQ (container.componentFor (AllMusicTabId::Artists)->getAlpha(), 1.0f);
    EXPECT_FALSE (albums->isVisible());
    EXPECT_TRUE (inkIn (frame(), { 0, 0, 200, 40 }));  // the artists tab paints itself again
}

// At any size the two sections stack, each half of the height, and every sub-tab is one row of
// whole cards that scrolls sideways to its last card.
TEST (AllMusicOverviewTab, SectionsStackAndEachSubTabIsOneRowScrollingSideways)
{
    LibraryRig rig (200);
    auto in = rig.snapshotInputs();
    const auto data = buildAllMusicSnapshot (rig.lib, in, {});
    ASSERT_TRUE (data.isBuilt);

    AllMusicOverviewTab tab;
    tab.setSize (1200, 600);
    tab.setData (data);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tab.isBuilt (1, 0) && tab.isBuilt (0, 1); }, 5000));

    struct Case { int width, height; };
    const Case sizes[] = { { 1300, 380 }, { 1300, 455 }, { 1516, 610 }, { 1000, 777 }, { 760, 360 } };
    // Added, then each pick: tracks, artists, albums.
    for (int pick = 0; pick < 3; ++pick)
    {
        tab.picks.setActiveTab (pick);
        for (auto [w, h] : sizes)
        {
            SCOPED_TRACE (juce::String (w) + "x" + juce::String (h) + " pick " + juce::String (pick));
            tab.setSize (w, h);
            EXPECT_EQ (tab.recent.getY(), 0);
            EXPECT_EQ (tab.picks.getY() - tab.recent.getBottom(), 12);
            EXPECT_LE (std::abs (tab.picks.getBottom() - h), 1) << "the picks reach the bottom";
            EXPECT_EQ (tab.recent.getHeight(), tab.picks.getHeight());
            EXPECT_EQ (tab.getBody().getHeight(), h) << "tall enough: nothing scrolls up or down";
            korvotest::expectOverviewRows (tab, true);
        }
    }

    // Too short for two rows of whole cards: the rows keep their least height and the tab scrolls
    // up and down to them.
    tab.picks.setActiveTab (0);
    tab.setSize (1000, 200);
    EXPECT_GT (tab.getBody().getHeight(), 200);
    EXPECT_TRUE (tab.getScroller().getVerticalScrollBar().isVisible());
    korvotest::expectOverviewRows (tab, true);
    tab.getScroller().setViewPosition (0, tab.getBody().getHeight());
    EXPECT_TRUE (tab.getScroller().getViewArea().contains (tab.picks.getBounds())) << "the picks are reached whole";

    // There the wheel over a row scrolls the tab up and down; turned sideways it scrolls the row.
    auto& shortRow = tab.recent.getGrid (1);
    auto* rowContent = shortRow.getViewport().getViewedComponent();
    tab.getScroller().setViewPosition (0, 0);
    shortRow.getViewport().setViewPosition (0, 0);
    const auto centre = rowContent->getLocalBounds().getCentre();
    rowContent->mouseWheelMove (korvotest::mouseAt (*rowContent, centre), juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false });
    EXPECT_GT (tab.getScroller().getViewPositionY(), 0);
    EXPECT_EQ (shortRow.getViewport().getViewPositionX(), 0);
    rowContent->mouseWheelMove (korvotest::mouseAt (*rowContent, centre), juce::MouseWheelDetails { -0.5f, 0.0f, false, false, false });
    EXPECT_GT (shortRow.getViewport().getViewPositionX(), 0);

    // Cards fade out at the edges of a row that goes on: whole at the start, fainter where the
    // right edge cuts one, unseen beyond it; scrolled to the end, the last card is whole.
    tab.setSize (1200, 600);
    auto& row = tab.recent.getGrid (1);
    auto& rowView = row.getViewport();
    rowView.setViewPosition (0, 0);
    int cut = -1;
    for (int i = 0; i < row.getNumItems() && cut < 0; ++i)
        if (row.getCellBounds (i).getRight() > rowView.getViewWidth())
            cut = i;
    ASSERT_GT (cut, 0);
    EXPECT_FLOAT_EQ (row.edgeFadeAlpha (row.getCellBounds (0)), 1.0f);
    EXPECT_LT (row.edgeFadeAlpha (row.getCellBounds (cut)), 1.0f);
    EXPECT_FLOAT_EQ (row.edgeFadeAlpha (row.getCellBounds (row.getNumItems() - 1)), 0.0f);
    rowView.setViewPosition (rowView.getViewedComponent()->getWidth(), 0);
    EXPECT_FLOAT_EQ (row.edgeFadeAlpha (row.getCellBounds (row.getNumItems() - 1)), 1.0f);
    EXPECT_LT (row.edgeFadeAlpha (row.getCellBounds (0)), 1.0f);

    // The artist row is the same height as the other rows, its round cards narrower.
    tab.picks.setActiveTab (1);
    const auto artist = tab.picks.getGrid (1).getCellBounds (0);
    const auto track = tab.recent.getGrid (1).getCellBounds (0);
    EXPECT_EQ (artist.getHeight(), track.getHeight());
    EXPECT_LT (artist.getWidth(), track.getWidth());
}

// The banner's figures name what they count in the form the count takes: "1 Album", not "1 Albums";
// in Russian "2 Альбома", "5 Альбомов", "21 Альбом".
TEST (AllMusicOverviewBanner, StatCardsLabelTheirCountInItsForm)
{
    struct Case
    {
        const char* file;
        int songs, albums, artists, genres, plays;
        const char* labels[6];
    };
    const Case cases[] = {
        { "en.txt", 1, 1, 2, 0, 1, { "Song", "Album", "Artists", "Genres", "Total time", "Play" } },
        { "en.txt", 40, 3, 1, 1, 0, { "Songs", "Albums", "Artist", "Genre", "Total time", "Plays" } },
        { "ru.txt", 53, 2, 5, 21, 12, { "Песни", "Альбома", "Исполнителей", "Жанр", "Общее время", "Прослушиваний" } },
        { "ru.txt", 1, 0, 24, 3, 22, { "Песня", "Альбомов", "Исполнителя", "Жанра", "Общее время", "Прослушивания" } },
    };
    const auto lang = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    AllMusicOverviewBanner banner;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + juce::String (c.songs));
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (lang.getChildFile (c.file).loadFileAsString(), true));
        LibraryStats stats;
        stats.trackCount = c.songs;
        stats.albumCount = c.albums;
        stats.artistCount = c.artists;
        stats.genreCount = c.genres;
        stats.totalPlays = c.plays;
        banner.setLibraryStats (stats);
        const int counts[] = { c.songs, c.albums, c.artists, c.genres, -1, c.plays };
        for (int i = 0; i < banner.getNumStatCards(); ++i)
        {
            EXPECT_EQ (banner.getStatCardLabel (i), juce::String::fromUTF8 (c.labels[i])) << "card " << i;
            if (counts[i] >= 0)
                EXPECT_EQ (banner.getStatCardValue (i), juce::String (counts[i])) << "card " << i;
        }
    }
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// The banner's line of listening figures, as painted (into its cached picture): a figure that
// does not fit is left out whole; none is cut in the middle, whatever length the top artist has.
TEST (AllMusicOverviewBanner, ListeningFiguresAreShownWholeOrNotAtAll)
{
    struct Case
    {
        const char* what;
        int width;
        const char* artist;
        bool artistShown;
    };
    const Case cases[] = {
        { "room for every figure", 1600, "Mira Vale", true },
        { "a long artist at a narrow banner", 900, "The Extraordinarily Long Named Orchestra of the Northern Coast and Friends", false },
    };
    korvotest::PictureTexts pictureTexts;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AllMusicOverviewBanner banner;
        banner.setSize (c.width, 260);
        AllMusicSharedData data;
        data.isBuilt = true;
        data.listeningStreak = 4;
        data.topArtistToday = c.artist;
        data.topGenreToday = "Ambient";
        data.diversityScore = 0.37;
        banner.setListeningSummary (data);
        std::vector<korvotest::DrawnRun> runs;
        korvotest::paintRecorded (banner, runs);
        juce::String line;
        for (const auto& run : runs)
            if (run.text.startsWith (TRANS ("Streak")))
                line = run.text;
        ASSERT_TRUE (line.isNotEmpty());
        EXPECT_FALSE (line.trimEnd().endsWith (".") || line.trimEnd().endsWith (juce::String::charToString ((juce::juce_wchar) 0x2026))) << line;
        EXPECT_EQ (line.contains (juce::String (c.artist)), c.artistShown) << line;
        EXPECT_TRUE (line.contains (TRANS ("Diversity") + ": 37%")) << line;
        EXPECT_TRUE (line.contains (TRANS ("TopGenre") + ": Ambient")) << line;
    }
}

// The sub-tab pills: one control at the right end of the header whose segments all take the
// widest one's text and icon, a surface-coloured pill with the chosen segment filled in the
// accent; a click on another segment moves the fill there. Checked on the painted section.
TEST (AllMusicOverviewTab, SubTabPillsShareTheWidestSegmentInTheThemesColours)
{
    AllMusicOverviewTab tab;
    for (const int width : { 1200, 700 })
    {
        tab.setSize (width, 600);
        for (auto* section : { &tab.recent, &tab.picks })
        {
            SCOPED_TRACE (section->getTitle() + " at " + juce::String (width));
            const auto control = section->getControlBounds();
            const juce::StringArray labels = section == &tab.recent ? juce::StringArray { "Played", "Added", "Favorites" }
                                                                    : juce::StringArray { "Track", "Artist", "Album" };
            float widest = 0.0f;  // text, 14 px each side and the icon with its gap
            for (const auto& label : labels)
                widest = juce::jmax (widest, AllMusicTabSection::pillFont().getStringWidthFloat (label) + 44.0f);
            EXPECT_EQ (control.getRight(), section->getWidth());
            EXPECT_EQ (control.getY(), 5);
            EXPECT_EQ (control.getHeight(), 26);
            for (int i = 0; i < section->getNumTabs(); ++i)
            {
                const auto pill = section->getPillBounds (i);
                EXPECT_LE (std::abs (pill.getWidth() - section->getPillBounds (0).getWidth()), 1) << i;
                EXPECT_GE ((float) pill.getWidth() + 1.0f, widest) << i;
            }
            EXPECT_LE (section->getTitleBounds().getRight() + 8, control.getX());

            for (const int chosen : { 0, 2 })
            {
                section->setActiveTab (chosen, false);
                juce::Image shot (juce::Image::ARGB, section->getWidth(), section->getHeight(), true);
                {
                    juce::Graphics g (shot);
                    section->paint (g);
                }
                for (int i = 0; i < section->getNumTabs(); ++i)
                {
                    // Left of the centred label, inside the fill of the chosen segment.
                    const auto pill = section->getPillBounds (i);
                    const auto pixel = shot.getPixelAt (pill.getX() + 6, pill.getCentreY());
                    EXPECT_EQ (pixel.toDisplayString (false), (i == chosen ? Theme::Colours::accent : Theme::Colours::backgroundSurface).toDisplayString (false))
                        << "segment " << i << " with " << chosen << " chosen";
                }
            }
        }
    }
    // A click on the last segment picks it, and the highlight slides over from the first.
    tab.recent.setActiveTab (0, false);
    const auto last = tab.recent.getPillBounds (2).getCentre();
    tab.recent.mouseUp (korvotest::mouseAt (tab.recent, last));
    EXPECT_EQ (tab.recent.getActiveTab(), 2);
    EXPECT_LT (tab.recent.getIndicatorPosition(), 2.0f);
    juce::Component window;
    window.setSize (tab.getWidth(), tab.getHeight());
    window.addAndMakeVisible (tab);
    window.addToDesktop (0);
    window.setVisible (true);
    std::vector<float> seen;
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        seen.push_back (tab.recent.getIndicatorPosition());
        return seen.back() == 2.0f;
    }, 5000));
    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [] (float p) { return p > 0.0f && p < 2.0f; })) << "it moves through the segments between";
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    window.removeChildComponent (&tab);
}

namespace allmusicpage_detail
{
// The rows' ease: the cubic bezier through (0, 0), (0, 0), (0, 1), (1, 1) has x = s³ and
// y = 3s² − 2s³, so its value at time t is y at s = ∛t.
float rowSlideEase (double ms)
{
    const double s = std::cbrt (juce::jlimit (0.0, 1.0, ms / 250.0));
    return (float) (3.0 * s * s - 2.0 * s * s * s);
}

// Where each row of the section stands: its x, or nothing while it is hidden.
std::vector<std::optional<int>> rowPlaces (AllMusicTabSection& section)
{
    std::vector<std::optional<int>> places;
    for (int i = 0; i < section.getNumTabs(); ++i)
    {
        auto& grid = section.getGrid (i);
        places.push_back (grid.isVisible() ? std::optional<int> (grid.getX()) : std::nullopt);
    }
    return places;
}

// Settled: only the chosen row shown, every row exactly in the content area.
void expectSettledRows (AllMusicTabSection& section, int chosen)
{
    EXPECT_FALSE (section.isSliding());
    for (int i = 0; i < section.getNumTabs(); ++i)
    {
        EXPECT_EQ (section.getGrid (i).isVisible(), i == chosen) << "row " << i;
        EXPECT_EQ (section.getGrid (i).getBounds(), section.getContentBounds()) << "row " << i;
    }
}
} // namespace allmusicpage_detail

// A picked sub-tab's row slides in from the side of its pill while the row on screen slides out
// beside it, both with a strong ease-out; at the end the old row is hidden and both lie in place.
TEST (AllMusicOverviewTab, APickedSubTabsRowSlidesInFromTheSideOfItsPill)
{
    FakeClock clock;
    AllMusicOverviewTab tab;
    tab.setSize (1200, 600);
    struct Case
    {
        bool picks;
        int from, to, side;  // side: +1 comes from the right, -1 from the left
    };
    const Case cases[] = { { false, 2, 0, -1 }, { true, 0, 1, +1 }, { true, 1, 2, +1 }, { false, 1, 0, -1 } };
    for (const auto& c : cases)
    {
        auto& section = c.picks ? tab.picks : tab.recent;
        SCOPED_TRACE (section.getTitle() + " " + juce::String (c.from) + " -> " + juce::String (c.to));
        section.setActiveTab (c.from, false);
        expectSettledRows (section, c.from);
        const auto area = section.getContentBounds();
        ASSERT_EQ (area, section.getLocalBounds().withTrimmedTop (AllMusicTabSection::headerHeight));
        const int d = c.side * area.getWidth();

        int told = -1;
        bool slidingWhenTold = false;
        section.onTabChanged = [&] (int index)
        {
            told = index;
            slidingWhenTold = section.isSliding();
        };
        section.setActiveTab (c.to);
        EXPECT_EQ (told, c.to);
        EXPECT_TRUE (slidingWhenTold) << "the owner hears of the pick once the slide runs";
        EXPECT_EQ (section.getGrid (c.to).getBounds(), area.translated (d, 0)) << "the new row waits beside the old one";
        EXPECT_TRUE (section.getGrid (c.to).isVisible());

        double elapsed = 0.0;
        for (const double step : { 0.0, 30.0, 95.0, 70.0 })
        {
            clock.advance (step);
            elapsed += step;
            SCOPED_TRACE (juce::String (elapsed) + " ms");
            const int b = (int) ((1.0f - rowSlideEase (elapsed)) * (float) d);
            const auto places = rowPlaces (section);
            for (int i = 0; i < section.getNumTabs(); ++i)
            {
                if (i == c.to)
                    EXPECT_LE (std::abs (places[(size_t) i].value_or (-99999) - (area.getX() + b)), 1) << "incoming";
                else if (i == c.from)
                    EXPECT_LE (std::abs (places[(size_t) i].value_or (-99999) - (area.getX() + b - d)), 1) << "outgoing";
                else
                    EXPECT_FALSE (places[(size_t) i].has_value()) << "row " << i;
            }
            EXPECT_EQ (section.getGrid (c.to).getX() - section.getGrid (c.from).getX(), d) << "the rows move together, side by side";
            EXPECT_EQ (section.getGrid (c.to).getY(), area.getY());
            EXPECT_EQ (section.getGrid (c.to).getWidth(), area.getWidth());
            // Half-way through the time the rows are most of the way over.
            if (elapsed == 125.0)
                EXPECT_LT (std::abs (section.getGrid (c.to).getX() - area.getX()), area.getWidth() / 4);
        }
        clock.advance (60.0);
        expectSettledRows (section, c.to);
        section.onTabChanged = nullptr;
    }
}

// The rows follow a resize mid-slide from the new content area, with the offset they began with;
// a second pick mid-slide takes over, and once it ends only the chosen row is on screen.
TEST (AllMusicOverviewTab, ARowSlideFollowsAResizeAndASecondPickTakesItOver)
{
    FakeClock clock;
    AllMusicOverviewTab tab;
    tab.setSize (1200, 600);
    auto& section = tab.picks;
    const int d = section.getContentBounds().getWidth();
    section.setActiveTab (1);
    clock.advance (80.0);
    ASSERT_TRUE (section.isSliding());

    tab.setSize (900, 700);
    const auto area = section.getContentBounds();
    ASSERT_NE (area.getWidth(), d);
    ASSERT_EQ (area, section.getLocalBounds().withTrimmedTop (AllMusicTabSection::headerHeight));
    clock.advance (40.0);
    const int b = (int) ((1.0f - rowSlideEase (120.0)) * (float) d);
    EXPECT_LE (std::abs (section.getGrid (1).getX() - (area.getX() + b)), 1);
    EXPECT_EQ (section.getGrid (1).getX() - section.getGrid (0).getX(), d);
    for (int i : { 0, 1 })
    {
        EXPECT_EQ (section.getGrid (i).getY(), area.getY()) << i;
        EXPECT_EQ (section.getGrid (i).getHeight(), area.getHeight()) << i;
    }
    clock.advance (200.0);
    expectSettledRows (section, 1);

    struct Case
    {
        int first, second, side;  // side of the second row's entrance
    };
    const Case cases[] = { { 2, 1, -1 }, { 0, 2, +1 }, { 1, 2, +1 }, { 1, 0, -1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (section.getActiveTab()) + " -> " + juce::String (c.first) + " -> " + juce::String (c.second));
        const int start = section.getActiveTab();
        section.setActiveTab (c.first);
        clock.advance (60.0);
        section.setActiveTab (c.second);
        // The row that was going out is gone at once; the one coming in now goes out.
        const auto places = rowPlaces (section);
        if (start != c.second)
            EXPECT_FALSE (places[(size_t) start].has_value());
        EXPECT_EQ (section.getGrid (c.second).getX(), area.getX() + c.side * area.getWidth());
        clock.advance (100.0);
        EXPECT_TRUE (section.getGrid (c.first).isVisible());
        EXPECT_EQ (section.getGrid (c.second).getX() - section.getGrid (c.first).getX(), c.side * area.getWidth());
        clock.advance (150.0);
        expectSettledRows (section, c.second);
        EXPECT_FLOAT_EQ (section.getIndicatorPosition(), (float) c.second);
    }
}

// A sub-tab set from code, mid-slide too, shows at once; a section of one row never slides.
TEST (AllMusicOverviewTab, ACodeSetSubTabAndALoneRowShowAtOnce)
{
    FakeClock clock;
    AllMusicOverviewTab tab;
    tab.setSize (1200, 600);
    int told = 0;
    tab.recent.onTabChanged = [&] (int) { ++told; };
    tab.recent.setActiveTab (2, false);
    expectSettledRows (tab.recent, 2);
    tab.recent.setActiveTab (0);
    clock.advance (50.0);
    ASSERT_TRUE (tab.recent.isSliding());
    tab.recent.setActiveTab (1, false);
    expectSettledRows (tab.recent, 1);
    EXPECT_FLOAT_EQ (tab.recent.getIndicatorPosition(), 1.0f);
    clock.advance (300.0);
    expectSettledRows (tab.recent, 1);
    EXPECT_EQ (told, 1) << "only the user's pick is reported";

    AllMusicTabSection lone ("Lone");
    lone.addTab ("Only", std::make_unique<AllMusicCardGrid> (AllMusicCardGrid::Kind::Tracks));
    lone.setSize (800, 300);
    lone.mouseUp (korvotest::mouseAt (lone, lone.getPillBounds (0).getCentre()));
    for (const int index : { 0, 1, -1 })
        lone.setActiveTab (index);
    clock.advance (100.0);
    expectSettledRows (lone, 0);
    EXPECT_FLOAT_EQ (lone.getIndicatorPosition(), 0.0f);
}

TEST (AllMusicOverviewTab, TheShownSubTabsGetTheirCardsInLaterMessagesTheOthersWhenPicked)
{
    LibraryRig rig (200);
    auto in = rig.snapshotInputs();
    const auto data = buildAllMusicSnapshot (rig.lib, in, {});
    ASSERT_TRUE (data.isBuilt);
    ASSERT_GT (data.recentlyAddedTracks.size(), 0);
    ASSERT_GT (data.albums.size(), 0);

    AllMusicOverviewTab tab;
    tab.setSize (1200, 600);
    tab.setData (data);
    // Nothing was played: the recent section shows Added. No card is made in the call itself.
    EXPECT_EQ (tab.recent.getActiveTab(), 1);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE (tab.isBuilt (s, i)) << s << i;
    EXPECT_EQ (tab.recent.getGrid (1).getNumItems(), 0);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return tab.isBuilt (1, 0); }, 5000));
    EXPECT_TRUE (tab.isBuilt (0, 1));
    EXPECT_EQ (tab.recent.getGrid (1).getNumItems(), data.recentlyAddedTracks.size());
    EXPECT_EQ (tab.picks.getGrid (0).getNumItems(), tab.recommendedTracks.size());
    for (auto [s, i] : { std::pair { 0, 0 }, { 0, 2 }, { 1, 1 }, { 1, 2 } })
        EXPECT_FALSE (tab.isBuilt (s, i)) << s << i;
    EXPECT_EQ (tab.picks.getGrid (2).getNumItems(), 0);

    // Picking Album builds it then and there; picking it again builds nothing more.
    tab.picks.setActiveTab (2);
    EXPECT_TRUE (tab.isBuilt (1, 2));
    EXPECT_EQ (tab.picks.getGrid (2).getNumItems(), juce::jmin (30, data.albums.size()));

    // New data empties every grid again, the one on screen too, until its message comes.
    tab.setData (data);
    EXPECT_EQ (tab.picks.getGrid (2).getNumItems(), 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tab.isBuilt (1, 2); }, 5000));
    EXPECT_FALSE (tab.isBuilt (1, 0));
    EXPECT_EQ (tab.picks.getGrid (2).getNumItems(), juce::jmin (30, data.albums.size()));
}

TEST (AllMusicSongsTab, PillsFitTheStripOrHide)
{
    AllMusicSongsTab tab;
    struct Case
    {
        int width, height, y;
        juce::Rectangle<int> bounds[4];
        bool visible[4];
    };
    // Wanted widths from the texts: 9, 9, 13 and 10 characters give 122, 122, 162 and 132 px.
    const Case cases[] = {
        { 800, 60, 4, { { 8, 4, 122, 32 }, { 134, 4, 122, 32 }, { 260, 4, 162, 32 }, { 426, 4, 132, 32 } }, { true, true, true, true } },
        { 300, 30, -1, { { 8, -1, 122, 32 }, { 134, -1, 122, 32 }, { 260, -1, 64, 32 }, { 328, -1, 64, 32 } }, { true, true, false, false } },
        { 100, 40, 4, { { 8, 4, 84, 32 }, { 96, 4, 64, 32 }, { 164, 4, 64, 32 }, { 232, 4, 64, 32 } }, { true, false, false, false } },
    };
    for (auto& c : cases)
    {
        tab.setSize (c.width, c.height);
        for (int j = 0; j < tab.getNumPills(); ++j)
        {
            EXPECT_EQ (tab.getPill (j).getBounds(), c.bounds[j]) << c.width << " pill " << j;
            EXPECT_EQ (tab.getPill (j).isVisible(), c.visible[j]) << c.width << " pill " << j;
        }
    }
}

TEST (AllMusicSongsTab, EachPillShowsItsViewInItsOrder)
{
    LibraryRig rig (300);
    AllMusicPageComponent page;
    page.setSize (1200, 800);
    page.setServices (&rig.lib, nullptr, nullptr, nullptr);
    page.switchToTab (AllMusicTabId::Songs);
    auto& songs = page.tabContainer.songsTab;
    auto* list = songs.getPage();
    ASSERT_NE (list, nullptr);

    int favourites = -1;
    const auto items = rig.lib.getPlaylistItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).id == "favorites")
            favourites = i;
    ASSERT_GE (favourites, 0);

    songs.selectPill (1);
    EXPECT_EQ (rig.lib.getCurrentViewIndex(), favourites);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ (songs.getPill (j).isSelected(), j == 1);

    struct Case
    {
        int pill;
        TrackSortMode mode;
        int boxId;
    };
    const Case cases[] = { { 3, TrackSortMode::MostPlayed, 3 }, { 2, TrackSortMode::DateAddedDesc, 2 }, { 0, TrackSortMode::Default, 1 } };
    for (auto& c : cases)
    {
        songs.selectPill (c.pill);
        EXPECT_EQ (rig.lib.getCurrentViewIndex(), 0) << c.pill;
        EXPECT_EQ (list->getSortBox().getSelectedId(), c.boxId) << c.pill;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.lib.getViewPlaylistSortMode() == c.mode; }, 10000)) << c.pill;
    }
    // Back on the tab after a new snapshot, the chosen pill's view stays.
    songs.selectPill (1);
    page.switchToTab (AllMusicTabId::Albums);
    page.rebuildSharedData();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getSharedData().isBuilt && settled (page); }, 20000));
    page.switchToTab (AllMusicTabId::Songs);
    EXPECT_EQ (rig.lib.getCurrentViewIndex(), favourites);
    runMessageLoopUntil ([&] { return settled (page); }, 5000);
}

// An empty favourites pill asks for a heart; an empty library asks for files or a folder.
TEST (AllMusicSongsTab, EmptyFavouritesAskForAHeartNotForFiles)
{
    LibraryRig rig (0);
    AllMusicPageComponent page;
    page.setSize (1200, 800);
    page.setServices (&rig.lib, nullptr, nullptr, nullptr);
    page.switchToTab (AllMusicTabId::Songs);
    auto& songs = page.tabContainer.songsTab;
    auto* list = songs.getPage();
    ASSERT_NE (list, nullptr);
    auto& empty = list->getEmptyState();

    const std::pair<int, const char*> cases[] = { { 1, "TapHeartToAdd" }, { 0, "DragFilesOrAddFolder" }, { 1, "TapHeartToAdd" } };
    for (auto [pill, message] : cases)
    {
        songs.selectPill (pill);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return empty.isVisible() && empty.messageLabel.getText() == TRANS (message); }, 10000))
            << pill << ": " << empty.messageLabel.getText();
        EXPECT_EQ (empty.titleLabel.getText(), TRANS ("NothingHere"));
    }
    runMessageLoopUntil ([&] { return settled (page); }, 5000);
}

TEST (AllMusicTrackDetailView, SortBoxOrdersTheListAndTheOrderStaysForTheNextList)
{
    const std::pair<int, TrackSortMode> items[] = { { 1, TrackSortMode::Default },   { 2, TrackSortMode::DateAddedAsc }, { 3, TrackSortMode::DateAddedDesc },
                                                    { 13, TrackSortMode::DurationDesc }, { 14, TrackSortMode::MostPlayed }, { 15, TrackSortMode::Random },
                                                    { 0, TrackSortMode::Default },   { 16, TrackSortMode::Default } };
    for (auto [id, mode] : items)
        EXPECT_EQ (AllMusicTrackDetailView::sortModeForItem (id), mode) << id;

    LibraryRig rig (300);
    auto page = builtPage (rig.lib);
    int loaded = 0;
    page->onDetailLoaded = [&] { ++loaded; };
    auto artists = page->getSharedData().artists;
    ASSERT_GE (artists.size(), 2);
    auto paths = [] (const juce::Array<MusicFile>& files)
    {
        juce::StringArray out;
        for (auto& f : files)
            out.add (f.filePath);
        return out;
    };

    page->showArtistDetail (artists[0]);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded == 1; }, 10000));
    auto* view = page->getDetailView();
    ASSERT_GE (view->getTracks().size(), 2);
    EXPECT_EQ (paths (view->getTracks()), paths (rig.lib.getTracksByArtist (artists[0].name, TrackSortMode::Default, 100000)));

    // Title Z-A: the same list again, in the library's reverse title order.
    view->getSortBox().setSelectedId (5, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded == 2; }, 10000));
    EXPECT_EQ (view->getSortMode(), TrackSortMode::TitleDesc);
    const auto byTitle = paths (rig.lib.getTracksByArtist (artists[0].name, TrackSortMode::TitleDesc, 100000));
    EXPECT_EQ (paths (view->getTracks()), byTitle);
    EXPECT_NE (byTitle, paths (rig.lib.getTracksByArtist (artists[0].name, TrackSortMode::TitleAsc, 100000)));

    // The next list opens in the order chosen last.
    page->hideDetail();
    page->showArtistDetail (artists[1]);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded == 3; }, 10000));
    EXPECT_EQ (view->getSortBox().getSelectedId(), 5);
    EXPECT_EQ (paths (view->getTracks()), paths (rig.lib.getTracksByArtist (artists[1].name, TrackSortMode::TitleDesc, 100000)));
    runMessageLoopUntil ([&] { return settled (*page); }, 5000);
}

TEST (AllMusicPage, GenreCardsEnterAgainOnceTheirTabHasSlidIn)
{
    FakeClock clock;
    LibraryRig rig (200);
    auto page = builtPage (rig.lib);
    auto& grid = page->tabContainer.genresTab.grid;
    page->switchToTab (AllMusicTabId::Genres);
    ASSERT_GT (grid.getNumItems(), 0);
    // Pictured for the slide before any card shows; once the slide ends they rise from nothing.
    clock.advance (200.0);
    EXPECT_TRUE (page->tabContainer.isAnimating());
    clock.advance (200.0);
    EXPECT_TRUE (grid.isEntranceRunning());
    EXPECT_FLOAT_EQ (grid.getEntranceProgress (0), 0.0f);
    clock.advance (250.0);
    EXPECT_FLOAT_EQ (grid.getEntranceProgress (0), 1.0f);

    // Away and back: the entrance starts again.
    page->switchToTab (AllMusicTabId::Albums);
    clock.advance (1000.0);
    page->switchToTab (AllMusicTabId::Genres);
    clock.advance (300.0);
    EXPECT_FLOAT_EQ (grid.getEntranceProgress (0), 0.0f);
}

namespace allmusicpage_detail
{
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

juce::Image paintOf (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}
} // namespace allmusicpage_detail

TEST (AllMusicTrackDetailView, AListReplacedWhileCoversLoadShowsOnlyItsOwnCovers)
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    ASSERT_TRUE (lib.openDatabase (tmp.file ("library.db")));
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 66, true));
    auto tracksOf = [&] (int album)
    {
        juce::Array<MusicFile> out;
        for (int i = album * 11; i < album * 11 + 11; ++i)
            out.add (korvotest::generatedTrack (i));
        for (auto& t : out)
            t.coverArtCacheKey = korvotest::generatedCoverKey (album * 11);
        return out;
    };

    AllMusicTrackDetailView view;
    view.setSize (800, 600);
    view.setTracks (tracksOf (0));
    paintOf (view);  // the rows ask for album 0's cover
    view.setTracks (tracksOf (5));
    paintOf (view);
    auto& covers = view.getCoverLoader();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return covers.getLoaded ("gen5").isValid(); }, 10000));
    // The first list's load was dropped with it.
    runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_FALSE (covers.getLoaded ("gen0").isValid());

    // Card 0's cover corner shows album 5's colours, not album 0's.
    const auto image = paintOf (view);
    const auto card0 = view.getCardBounds (0).getTopLeft();
    const auto pixel = image.getPixelAt (card0.x + 10 + 8, card0.y + 10 + 8);
    auto distance = [] (juce::Colour a, juce::Colour b)
    { return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()); };
    const auto own = korvotest::generatedCover (5, 40).getPixelAt (8, 8), other = korvotest::generatedCover (0, 40).getPixelAt (8, 8);
    EXPECT_LT (distance (pixel, own), distance (pixel, other));
}

// A card's cover is cut to its rounded box once and copied after: every painted card must show
// the pixels of the cover scaled and clipped straight into the card.
TEST (AllMusicTrackDetailView, RowCoversShowTheirCoverScaledAndRounded)
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    ASSERT_TRUE (lib.openDatabase (tmp.file ("library.db")));
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 33, true));
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 33; ++i)
        tracks.add (korvotest::generatedTrack (i));
    for (int i = 0; i < 33; ++i)
        tracks.getReference (i).coverArtCacheKey = korvotest::generatedCoverKey ((i / 11) * 11);

    AllMusicTrackDetailView view;
    view.setSize (800, 1000);
    view.setTracks (tracks);
    paintOf (view);
    auto& covers = view.getCoverLoader();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int a : { 0, 11, 22 }) // the albums of the cards in view
            if (! covers.getLoaded (korvotest::generatedCoverKey (a)).isValid())
                return false;
        return true;
    }, 10000));

    const auto image = paintOf (view);
    int rowsChecked = 0;
    for (int row = 0; row < 33; ++row)
    {
        const auto card = view.getCardBounds (row);
        if (card.getBottom() > view.getList().getBottom())
            break;
        const auto cover = covers.getLoaded (tracks[row].coverArtCacheKey);
        ASSERT_TRUE (cover.isValid());
        // The cover drawn straight onto the card's plain background (taken left of the cover).
        const auto origin = card.getTopLeft() + juce::Point<int> (10, 10);
        juce::Image expected (juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g (expected);
            g.setColour (image.getPixelAt (origin.x - 2, origin.y + 20));
            g.fillAll();
            juce::Path clip;
            clip.addRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 40.0f), 6.0f);
            g.reduceClipRegion (clip);
            g.drawImage (cover, juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 40.0f), juce::RectanglePlacement::fillDestination);
        }
        int worst = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
            {
                const auto a = image.getPixelAt (origin.x + x, origin.y + y), b = expected.getPixelAt (x, y);
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()));
            }
        EXPECT_LE (worst, 2) << "row " << row;
        ++rowsChecked;
    }
    EXPECT_GE (rowsChecked, 12);
}

// A card's rounded cover is made again for a new cover of its key, also one that was loaded
// right after the old one was freed and got its address.
TEST (AllMusicTrackDetailView, ANewCoverAtAFreedOnesAddressIsRoundedAfresh)
{
    std::atomic<juce::uint32> colour { juce::Colours::red.getARGB() };
    AllMusicTrackDetailView view ([&colour] (const juce::String&, const juce::String&)
    {
        return korvotest::ReusedAddressImage::make (64, 64, juce::Colour (colour.load()));
    });
    MusicFile track = korvotest::generatedTrack (0);
    track.coverArtCacheKey = "cover-one";
    view.setSize (800, 400);
    view.setTracks ({ track });
    auto& covers = view.getCoverLoader();
    const auto key = TrackListPageComponent::rowCoverKey (track);
    ASSERT_TRUE (key.isNotEmpty());
    auto coverPixel = [&]
    {
        paintOf (view); // asks for the cover
        EXPECT_TRUE (runMessageLoopUntil ([&] { return covers.getLoaded (key).isValid(); }, 10000));
        const auto image = paintOf (view);
        const auto origin = view.getCardBounds (0).getTopLeft();
        return image.getPixelAt (origin.x + 10 + 20, origin.y + 10 + 20);
    };
    const auto first = coverPixel();
    EXPECT_GT ((int) first.getRed(), (int) first.getBlue() + 100);
    // The cover store changed: the loader forgets its covers and loads the new one.
    colour = juce::Colours::blue.getARGB();
    covers.reset();
    const auto second = coverPixel();
    EXPECT_GT ((int) second.getBlue(), (int) second.getRed() + 100);
}

// An open list covers the tab's banner, which then is not painted under it; closing the list
// brings the tab's banner back.
TEST (AllMusicPage, AnOpenListHidesTheTabBannerUntilItCloses)
{
    LibraryRig rig (440);
    auto page = builtPage (rig.lib);
    juce::Component* banners[] = { &page->overviewBanner, &page->albumBanner, &page->artistBanner, &page->genreBanner };
    const std::pair<AllMusicTabId, juce::Component*> tabs[] = { { AllMusicTabId::Albums, &page->albumBanner },
                                                                { AllMusicTabId::Artists, &page->artistBanner },
                                                                { AllMusicTabId::Genres, &page->genreBanner },
                                                                { AllMusicTabId::Overview, &page->overviewBanner } };
    for (auto [tab, own] : tabs)
    {
        page->switchToTab (tab);
        for (int detail = 0; detail < 3; ++detail)
        {
            juce::Component* detailBanner = nullptr;
            if (detail == 0)
                page->showGenreDetail (page->getSharedData().genres.getFirst());
            else if (detail == 1)
                page->showAlbumDetail (page->getSharedData().albums.getFirst()), detailBanner = &page->albumBanner;
            else
                page->showArtistDetail (page->getSharedData().artists.getFirst()), detailBanner = &page->artistBanner;
            for (auto* banner : banners)
                EXPECT_EQ (banner->isVisible(), banner == detailBanner) << (int) tab << " detail " << detail;
            page->hideDetail();
            for (auto* banner : banners)
                EXPECT_EQ (banner->isVisible(), banner == own) << (int) tab << " after detail " << detail;
        }
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return settled (*page); }, 10000));
}

TEST (AllMusicPage, DetailResizesKeepOneCoverWorkerAndDestructionMidCoversIsClean)
{
    korvotest::TempDir tmp;
    auto lib = std::make_unique<MusicLibrary>();
    ASSERT_TRUE (lib->openDatabase (tmp.file ("library.db")));
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (*lib, 440, true));
    ASSERT_TRUE (korvotest::extendGeneratedLibrary (*lib, 440));
    auto page = builtPage (*lib);
    int loaded = 0;
    page->onDetailLoaded = [&] { ++loaded; };
    page->showGenreDetail (page->getSharedData().genres.getFirst());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return loaded == 1 && settled (*page); }, 10000));

    // Loaders that finished may still be leaving, so only a rise counts.
    const int before = threadCount();
    int most = before;
    for (int i = 0; i < 100; ++i)
    {
        page->setSize (900 + (i % 7) * 40, 600 + (i % 5) * 30);
        paintOf (*page);
        most = juce::jmax (most, threadCount());
    }
    EXPECT_LE (most, before);

    // Destroyed with cover loads queued in the albums grid and the detail list, then the library
    // closed: nothing of it is touched afterwards.
    page->hideDetail();
    page->switchToTab (AllMusicTabId::Albums);
    paintOf (*page);
    page->showAlbumDetail (page->getSharedData().albums.getFirst());
    paintOf (*page);
    page.reset();
    lib.reset();
    runMessageLoopUntil ([] { return false; }, 100);
}

// Each library tab shows its own banner in the banner row; an album or artist detail takes its
// banner over the top half of the detail area and gives it back when it closes.
TEST (AllMusicPage, DetailBannersFollowTheTabsAndTheDetails)
{
    LibraryRig rig (120);
    auto page = builtPage (rig.lib);
    const int b = AllMusicPageComponent::bannerHeightFor (900);
    juce::Component* banners[] = { &page->overviewBanner, &page->albumBanner, &page->artistBanner, &page->genreBanner };
    const std::pair<AllMusicTabId, juce::Component*> cases[] = {
        { AllMusicTabId::Albums, &page->albumBanner },   { AllMusicTabId::Artists, &page->artistBanner },
        { AllMusicTabId::Genres, &page->genreBanner },   { AllMusicTabId::Songs, nullptr },
        { AllMusicTabId::Overview, &page->overviewBanner },
    };
    for (auto [tab, shown] : cases)
    {
        page->switchToTab (tab);
        for (auto* banner : banners)
            EXPECT_EQ (banner->isVisible(), banner == shown) << (int) tab;
        if (shown != nullptr)
            EXPECT_EQ (shown->getBounds(), juce::Rectangle<int> (12, 82, 1704, b)) << (int) tab;
        EXPECT_EQ (page->tabContainer.getY(), shown != nullptr ? 78 + b + 12 : 78) << (int) tab;
    }
    // The genre banner took the snapshot's genres.
    EXPECT_EQ (page->genreBanner.genres.size(), page->getSharedData().genres.size());
    EXPECT_FALSE (page->genreBanner.getBubbles().isEmpty());

    const auto album = page->getSharedData().albums[0];
    page->showAlbumDetail (album);
    const int half = (900 - 94) / 2;
    EXPECT_TRUE (page->albumBanner.isVisible());
    EXPECT_TRUE (page->isAlbumDetailOpen());
    EXPECT_EQ (page->albumBanner.getRequestKey(), album.artist + "|" + album.name);
    EXPECT_EQ (page->albumBanner.getBounds(), juce::Rectangle<int> (12, 82, 1704, half));
    EXPECT_EQ (page->getDetailView()->getBounds(), juce::Rectangle<int> (12, 82 + half, 1704, 900 - 94 - half));

    page->showArtistDetail (page->getSharedData().artists[0]);
    EXPECT_FALSE (page->albumBanner.isVisible());
    EXPECT_TRUE (page->artistBanner.isVisible());
    EXPECT_EQ (page->artistBanner.getBounds(), juce::Rectangle<int> (12, 82, 1704, half));

    page->hideDetail();
    EXPECT_FALSE (page->albumBanner.isVisible());
    EXPECT_FALSE (page->artistBanner.isVisible());
    EXPECT_TRUE (page->overviewBanner.isVisible());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return settled (*page); }, 10000));
}

// A tab's banner makes its pictures when its tab shows it and gives them back when another tab
// takes the row, so a page keeps the pictures of one banner, not of all four.
TEST (AllMusicPage, OnlyTheShownBannerKeepsItsPictures)
{
    LibraryRig rig (120);
    auto page = builtPage (rig.lib);
    auto& genre = page->genreBanner;
    auto& album = page->albumBanner;
    auto& artist = page->artistBanner;
    auto keeps = [&] { return std::array<bool, 3> { genre.backgroundLayersReady(), album.pictureReady(), artist.layersReady() }; };
    using Kept = std::array<bool, 3>;

    page->switchToTab (AllMusicTabId::Genres);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return genre.backgroundLayersReady(); }, 20000));
    EXPECT_EQ (keeps(), (Kept { true, false, false }));

    page->switchToTab (AllMusicTabId::Albums);
    EXPECT_FALSE (genre.backgroundLayersReady());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return album.pictureReady(); }, 20000));
    EXPECT_EQ (keeps(), (Kept { false, true, false }));

    page->switchToTab (AllMusicTabId::Artists);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return artist.layersReady(); }, 20000));
    EXPECT_EQ (keeps(), (Kept { false, false, true }));

    // Shown again, a banner makes its pictures again.
    page->switchToTab (AllMusicTabId::Genres);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return genre.backgroundLayersReady(); }, 20000));
    EXPECT_EQ (keeps(), (Kept { true, false, false }));

    page->switchToTab (AllMusicTabId::Overview);
    EXPECT_EQ (keeps(), (Kept { false, false, false }));
    paintOf (*page);
    EXPECT_EQ (keeps(), (Kept { false, false, false })) << "a frame of the overview makes none of them";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return settled (*page); }, 10000));
}

// Back from an album or an artist opened on its tab gives the tab's banner back to the playing
// track, or to none when nothing plays or the library does not know the playing file.
TEST (AllMusicPage, BackFromADetailGivesTheTabBannerBackToThePlayingTrack)
{
    LibraryRig rig (120);
    auto page = builtPage (rig.lib);
    // The cards in the order the albums tab shows them.
    page->switchToTab (AllMusicTabId::Albums);
    const auto albums = page->tabContainer.albumsTab.grid.getAlbums();
    const auto artists = page->getSharedData().artists;
    const auto track = rig.lib.getAllMusicTracks (0, 1).getFirst();
    ASSERT_TRUE (track.album.isNotEmpty() && track.artist.isNotEmpty());
    int otherAlbum = -1, otherArtist = -1;
    for (int i = 0; i < albums.size() && otherAlbum < 0; ++i)
        if (albums.getReference (i).name != track.album)
            otherAlbum = i;
    for (int i = 0; i < artists.size() && otherArtist < 0; ++i)
        if (artists.getReference (i).name != track.artist)
            otherArtist = i;
    ASSERT_GE (otherAlbum, 0);
    ASSERT_GE (otherArtist, 0);

    const std::pair<const char*, juce::String> playing[] = {
        { "a library track", track.filePath }, { "nothing", {} }, { "a file outside the library", "/elsewhere/song.flac" }
    };
    for (const auto& [what, path] : playing)
    {
        page->switchToTab (AllMusicTabId::Overview);
        MusicFile file;
        file.filePath = path;
        page->onCurrentFileChanged (file, 0);
        const bool known = path == track.filePath;

        page->switchToTab (AllMusicTabId::Albums);
        auto& albumsTab = page->tabContainer.albumsTab;
        albumsTab.grid.onItemClicked (otherAlbum);
        ASSERT_TRUE (page->isAlbumDetailOpen()) << what;
        ASSERT_TRUE (albumsTab.isDetailShown()) << what;
        EXPECT_EQ (page->albumBanner.getAlbumField ("album"), albums.getReference (otherAlbum).name) << what;
        albumsTab.getDetailView()->onBack();
        EXPECT_TRUE (page->albumBanner.isVisible()) << what;
        EXPECT_EQ (page->albumBanner.getAlbumField ("album"), known ? track.album : juce::String()) << what;
        EXPECT_EQ (page->albumBanner.getAlbumField ("artist"), known ? track.artist : juce::String()) << what;

        page->switchToTab (AllMusicTabId::Artists);
        auto& artistsTab = page->tabContainer.artistsTab;
        artistsTab.grid.onItemClicked (otherArtist);
        ASSERT_TRUE (artistsTab.isDetailShown()) << what;
        EXPECT_NE (page->artistBanner.getSearchKey(), known ? track.artist : juce::String()) << what;
        artistsTab.getDetailView()->onBack();
        EXPECT_TRUE (page->artistBanner.isVisible()) << what;
        EXPECT_EQ (page->artistBanner.getSearchKey(), known ? track.artist : juce::String()) << what;
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return settled (*page); }, 10000));
}

TEST (AllMusicSongsTab, ARightClickOnASelectionOpensTheMenuForAllOfIt)
{
    LibraryRig rig (300);
    AllMusicPageComponent page;
    page.setSize (1200, 800);
    page.setServices (&rig.lib, nullptr, nullptr, nullptr);
    page.switchToTab (AllMusicTabId::Songs);
    auto* list = page.tabContainer.songsTab.getPage();
    ASSERT_NE (list, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list->getNumRows() > 10; }, 10000));

    juce::StringArray singlePaths, multiPaths;
    juce::Array<int> singleRows, multiRows;
    page.onTrackContextMenu = [&] (const juce::String& path, int row, const juce::MouseEvent&)
    {
        singlePaths.add (path);
        singleRows.add (row);
    };
    page.onTracksContextMenu = [&] (const juce::Array<MusicFile>& files, const juce::Array<int>& rows, const juce::MouseEvent&)
    {
        for (auto& f : files)
            multiPaths.add (f.filePath);
        multiRows = rows;
    };
    const juce::MouseEvent rightClick (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::rightButtonModifier,
                                       1.0f, 0.0f, 0.0f, 0.0f, 0.0f, list, list, juce::Time::getCurrentTime(), {},
                                       juce::Time::getCurrentTime(), 1, false);
    struct Case
    {
        const char* what;
        std::vector<int> selected;
        int clicked;
        std::vector<int> expectSingle, expectMulti;
    };
    const Case cases[] = {
        { "nothing selected: the clicked row", {}, 4, { 4 }, {} },
        { "one row selected", { 7 }, 7, { 7 }, {} },
        { "several selected: every one, in order", { 9, 2, 5 }, 5, {}, { 2, 5, 9 } },
    };
    const auto files = rig.lib.getViewPlaylistFiles();
    ASSERT_NE (files, nullptr);
    auto pathsOf = [&] (const std::vector<int>& rows)
    {
        juce::StringArray out;
        for (int r : rows)
            out.add (files->getReference (r).filePath);
        return out;
    };
    for (auto& c : cases)
    {
        singlePaths.clear(); multiPaths.clear(); singleRows.clear(); multiRows.clear();
        list->getTable().deselectAllRows();
        for (int r : c.selected)
            list->getTable().selectRow (r, false, false);
        list->cellClicked (c.clicked, 1, rightClick);
        EXPECT_EQ (singlePaths, pathsOf (c.expectSingle)) << c.what;
        EXPECT_EQ (singleRows, juce::Array<int> (c.expectSingle.data(), (int) c.expectSingle.size())) << c.what;
        EXPECT_EQ (multiPaths, pathsOf (c.expectMulti)) << c.what;
        EXPECT_EQ (multiRows, juce::Array<int> (c.expectMulti.data(), (int) c.expectMulti.size())) << c.what;
    }
    // Select-all: the whole list reaches the selection menu.
    list->getTable().selectRangeOfRows (0, list->getNumRows());
    list->cellClicked (0, 1, rightClick);
    EXPECT_EQ (multiRows.size(), files->size());
    runMessageLoopUntil ([&] { return settled (page); }, 5000);
}

namespace allmusicpage_detail
{
// Solo's album Single (one track) and Duo's album Pair (two tracks).
struct SmallLibrary
{
    SmallLibrary()
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        struct Row { const char* name; const char* title; const char* artist; const char* album; };
        const Row rows[] = {
            { "s.wav", "Only", "Solo", "Single" },
            { "p1.wav", "First", "Duo", "Pair" },
            { "p2.wav", "Second", "Duo", "Pair" },
        };
        juce::Array<MusicFile> inserts;
        for (auto& r : rows)
        {
            auto f = tmp.file (r.name);
            f.replaceWithText ("");
            MusicFile m;
            m.filePath = f.getFullPathName();
            m.fileName = f.getFileName();
            m.folder = tmp.file ({}).getFullPathName();
            m.title = r.title;
            m.artist = r.artist;
            m.album = r.album;
            m.genre = "Pop";
            m.format = "WAV";
            m.duration = 60.0;
            m.dateAdded = juce::Time::currentTimeMillis();
            inserts.add (m);
        }
        lib.commitTrackWrites ("test", inserts, {});
        lib.rebuildSummaries();
    }

    korvotest::TempDir tmp;
    MusicLibrary lib;
};
} // namespace allmusicpage_detail

// The count under an album's or artist's name in its detail reads as on its card, in each language.
TEST (AllMusicDetailCount, ADetailCountsItsTracksAsItsCardDoes)
{
    SmallLibrary small;
    AllMusicPageComponent page;
    page.setSize (1600, 900);
    page.setServices (&small.lib, nullptr, nullptr, nullptr);
    page.rebuildSharedData();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getSharedData().isBuilt; }, 20000));

    struct Case { const char* file; const char* single; const char* pair; const char* solo; };
    const Case cases[] = {
        { "en.txt", "Solo  1 track", "Duo  2 tracks", "1 track" },
        { "fr.txt", "Solo  1 piste", "Duo  2 pistes", "1 piste" },
        { "ja.txt", "Solo  1 曲", "Duo  2 曲", "1 曲" },
        { "es.txt", "Solo  1 pista", "Duo  2 pistas", "1 pista" },
    };
    const auto lang = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (lang.getChildFile (c.file).loadFileAsString(), true));

        // From the Albums tab's cards and from the page's own detail (the overview's cards).
        page.switchToTab (AllMusicTabId::Albums);
        auto& tab = page.tabContainer.albumsTab;
        const auto albums = tab.grid.getAlbums();
        ASSERT_EQ (albums.size(), 2);
        for (int i = 0; i < albums.size(); ++i)
        {
            const auto& album = albums.getReference (i);
            const auto expected = juce::String::fromUTF8 (album.name == "Single" ? c.single : c.pair);
            tab.grid.onItemClicked (i);
            ASSERT_TRUE (tab.isDetailShown());
            EXPECT_EQ (tab.getDetailView()->getSubtitle(), expected);
            tab.getDetailView()->onBack();

            page.showAlbumDetail (album);
            ASSERT_NE (page.getDetailView(), nullptr);
            EXPECT_EQ (page.getDetailView()->getSubtitle(), expected);
            page.hideDetail();
        }

        for (const auto& artist : page.getSharedData().artists)
            if (artist.name == "Solo")
            {
                page.showArtistDetail (artist);
                EXPECT_EQ (page.getDetailView()->getSubtitle(), juce::String::fromUTF8 (c.solo));
                page.hideDetail();
            }
    }
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getWorkerState()->getNumRunning() == 0; }, 20000));
}
