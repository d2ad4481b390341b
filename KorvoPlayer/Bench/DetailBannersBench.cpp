// The all-music detail banners and the image lightbox at the sizes they have in a 1728 x 972
// window (album and artist banners over a detail: 1704 x 439; the genre banner in the tab row:
// 1704 x 336; the lightbox over the whole window), painted headless frame by frame: each banner's
// entrance, the artist collage's hover growth, the genre bubbles' hover, and the lightbox's zoom
// and pan. Pictures are online-sized (fan art 1280 x 720, thumbnails 700 x 700) from a source that
// answers at once. p50 and p95 per frame, wall and thread CPU.
#include "KorvoPch.h"
#include "FrameSamples.h"
#include "UI/AllMusic/AllMusicAlbumDetailBanner.h"
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"
#include "UI/AllMusic/AllMusicGenreDetailBanner.h"
#include "UI/AllMusic/ImageLightbox.h"
#include "Utils/AssetsManager.h"
#include <benchmark/benchmark.h>

namespace detailbannersbench
{
juce::Image picture (int w, int h, int seed)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    juce::Graphics g (img);
    juce::Random r (seed);
    g.setGradientFill (juce::ColourGradient (juce::Colour (r.nextInt()).withAlpha (1.0f), 0.0f, 0.0f,
                                             juce::Colour (r.nextInt()).withAlpha (1.0f), (float) w, (float) h, false));
    g.fillAll();
    for (int i = 0; i < 40; ++i)
    {
        g.setColour (juce::Colour (r.nextInt()).withAlpha (0.5f));
        g.fillEllipse ((float) r.nextInt (w), (float) r.nextInt (h), (float) (w / 8), (float) (h / 8));
    }
    return img;
}

// Answers every request at once from generated records.
struct ImmediateSource : BannerMetadataSource
{
    void searchArtist (const juce::String& name, AudioDbClient::ArtistCallback cb) override
    {
        AudioDbClient::ArtistInfo a;
        a.strArtist = name;
        a.idArtist = "1";
        a.strGenre = "Jazz";
        a.strStyle = "Hard Bop";
        a.strCountry = "US";
        a.intFormedYear = "1955";
        a.strMood = "Warm";
        a.intMembers = "5";
        a.strBiography = juce::String::repeatedString ("A long biography sentence that wraps over the column. ", 30);
        a.strArtistBanner = "banner";
        a.strArtistFanart = "fan1";
        a.strArtistFanart2 = "fan2";
        a.strArtistFanart3 = "fan3";
        a.strArtistThumb = "thumb";
        a.strArtistWideThumb = "wide";
        a.strArtistCutout = "cutout";
        cb ({ a });
    }
    void searchAlbum (const juce::String&, const juce::String& album, AudioDbClient::AlbumCallback cb) override
    {
        AudioDbClient::AlbumInfo a;
        a.strAlbum = album;
        a.strDescription = juce::String::repeatedString ("An album description long enough to scroll in its box. ", 20);
        a.strStyle = "Modal";
        a.strGenre = "Jazz";
        a.strAlbumThumb = "albumthumb";
        cb ({ a });
    }
    void albumsByArtistId (const juce::String&, AudioDbClient::AlbumCallback cb) override { cb ({}); }
    void downloadImage (const juce::String& url, AudioDbClient::ImageCallback cb, int) override { cb (pictureFor (url)); }
    // Made once per address, so a timed opening does not count the making of the fake's pictures.
    static juce::Image pictureFor (const juce::String& url)
    {
        static std::map<juce::String, juce::Image> made;
        auto& image = made[url];
        if (! image.isValid())
        {
            const int seed = url.hashCode();
            if (url == "banner")
                image = picture (1000, 185, seed);
            else if (url.startsWith ("fan") || url == "wide")
                image = picture (1280, 720, seed);
            else
                image = picture (700, 700, seed);
        }
        return image;
    }
    int nextDownloadGeneration() override { return ++generation; }
    void findBestRelease (const juce::String&, const juce::String&, MetadataAggregateManager::Callback cb) override
    {
        UnifiedReleaseInfo r;
        r.hasMusicBrainz = true;
        r.releaseType = "Album";
        r.date = "1959-08-17";
        r.country = "US";
        AggMedium m;
        m.position = 1;
        for (int i = 1; i <= 9; ++i)
            m.tracks.push_back ({ "Track " + juce::String (i), juce::String (i), {}, {}, 300000 });
        r.media = { m };
        cb (r);
    }
    int generation = 0;
};

using Samples = korvobench::FrameSamples;

// 60 Hz frames on a clock of its own: each step is one display refresh, however long painting takes.
struct FrameClock
{
    double now = 1000.0;
    FrameClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FrameClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    void step()
    {
        now += 1000.0 / 60.0;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
};

juce::Image& frame()
{
    static juce::Image image (juce::Image::ARGB, 1728, 972, true);
    return image;
}

void paintFrame (juce::Component& c, Samples& s)
{
    s.start();
    {
        // The page under the banner, then the banner: what a frame of its animation repaints.
        juce::Graphics g (frame());
        g.setColour (juce::Colour (0xFF121214));
        g.fillRect (c.getLocalBounds());
        c.paintEntireComponent (g, true);
    }
    s.stop();
}

// The eased values of a run of 60 Hz frames over ms.
std::vector<float> easedFrames (double ms)
{
    std::vector<float> v;
    auto ease = korvo::anim::Easings::createEaseOut();
    for (double t = 0.0; t <= ms; t += 1000.0 / 60.0)
        v.push_back (ease ((float) (t / ms)));
    return v;
}
} // namespace detailbannersbench

static void BM_AlbumBannerEntrance (benchmark::State& state)
{
    using namespace detailbannersbench;
    static juce::ScopedJuceInitialiser_GUI init; // the worker's picture arrives through the message loop
    FrameClock clock;
    AllMusicAlbumDetailBanner banner (std::make_unique<ImmediateSource>());
    banner.setSize (1704, 439);
    const auto cover = picture (600, 600, 7);
    for (auto url : { "banner", "fan1", "fan2", "fan3", "thumb", "wide", "cutout", "albumthumb" })
        ImmediateSource::pictureFor (url);
    // Opening, as the page does it: the album (its records answer at once), its cover, the first
    // frame. This is the message thread's share; the picture is made on a worker meanwhile. An
    // album opened and shown before takes the process's first font and thread set-up out of it.
    banner.setAlbumInfo ("Warm-up", "Other Quartet", "1960", 5);
    banner.setImmediateCover (picture (500, 500, 9));
    {
        juce::Graphics g (frame());
        banner.paintEntireComponent (g, true);
    }
    while (! banner.pictureReady())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    banner.setRandomSeed (17); // the same collage in every run, so frames compare
    Samples open, first, s;
    open.start();
    banner.setAlbumInfo ("Kind of Blue", "Miles Quintet", "1959", 9);
    banner.setImmediateCover (cover);
    banner.replayEntrance();
    {
        juce::Graphics g (frame());
        banner.paintEntireComponent (g, true);
    }
    open.stop();
    const auto asked = juce::Time::getMillisecondCounterHiRes();
    while (! banner.pictureReady())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    const auto landed = juce::Time::getMillisecondCounterHiRes() - asked;
    for (int f = 0; f < 60; ++f)
        clock.step(); // the entrance and the pictures' fade-in end
    paintFrame (banner, first); // the first frame with the picture
    for (auto _ : state)
        for (auto p : easedFrames (900.0))
        {
            banner.entranceProgress = p;
            paintFrame (banner, s);
            korvobench::writeFrameIfAsked ("album_" + juce::String (s.wall.size()), frame());
        }
    korvobench::reportWallAndCpu (state, s);
    state.counters["first_frame_ms"] = first.wall[0];
    state.counters["first_frame_cpu_ms"] = first.cpu[0];
    state.counters["open_ms"] = open.wall[0];
    state.counters["open_cpu_ms"] = open.cpu[0];
    state.counters["picture_landed_ms"] = landed;
    state.counters["tiles"] = banner.getCollage().size();
}
BENCHMARK (BM_AlbumBannerEntrance)->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_ArtistBannerEntranceAndCollageHover (benchmark::State& state)
{
    using namespace detailbannersbench;
    static juce::ScopedJuceInitialiser_GUI init; // the worker's layers arrive through the message loop
    FrameClock clock;
    AllMusicArtistDetailBanner banner (std::make_unique<ImmediateSource>());
    banner.setSize (1704, 439);
    // Sized with its page, long before an artist opens: its layers are made by then.
    for (int i = 0; i < 2000 && ! banner.layersReady(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    banner.searchAndShowArtist ("Miles Quintet");
    for (int f = 0; f < 60; ++f)
        clock.step();
    const auto cells = banner.getCollage();
    Samples first, entrance, hover;
    paintFrame (banner, first);
    for (auto _ : state)
    {
        for (auto p : easedFrames (900.0))
        {
            banner.entranceProgress = p;
            paintFrame (banner, entrance);
            korvobench::writeFrameIfAsked ("artist_" + juce::String (entrance.wall.size()), frame());
        }
        banner.entranceProgress = 1.0f;
        // The pointer over each small cell in turn; the growth runs 150 ms per cell.
        for (int i = 1; i < cells.size(); ++i)
        {
            const auto c = cells[i].bounds.getCentre().toFloat();
            banner.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), c, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                &banner, &banner, juce::Time::getCurrentTime(), c, juce::Time::getCurrentTime(), 0, false));
            for (int f = 0; f < 10; ++f)
            {
                clock.step();
                paintFrame (banner, hover);
                korvobench::writeFrameIfAsked ("artisthover_" + juce::String (hover.wall.size()), frame());
            }
        }
    }
    korvobench::reportWallAndCpu (state, entrance);
    state.counters["hover_p50_ms"] = korvobench::percentile (hover.wall, 0.5);
    state.counters["hover_p95_ms"] = korvobench::percentile (hover.wall, 0.95);
    state.counters["hover_cpu_p95_ms"] = korvobench::percentile (hover.cpu, 0.95);
    state.counters["first_frame_ms"] = first.wall[0];
    state.counters["first_frame_cpu_ms"] = first.cpu[0];
    state.counters["tiles"] = cells.size();
}
BENCHMARK (BM_ArtistBannerEntranceAndCollageHover)->Unit (benchmark::kMillisecond)->Iterations (3);

static void BM_GenreBannerBubblesEntranceAndHover (benchmark::State& state)
{
    using namespace detailbannersbench;
    static juce::ScopedJuceInitialiser_GUI init; // the worker's pictures arrive through the message loop
    FrameClock clock;
    AllMusicGenreDetailBanner banner;
    banner.bannerImage = AssetsManager::getInstance().genreBannerImage;
    if (! banner.bannerImage.isValid())
        banner.bannerImage = picture (1920, 600, 3);
    banner.setSize (1704, 336);
    banner.coverLoader = [] (const MusicFile& f, int) { return picture (200, 200, f.filePath.hashCode()); };
    for (int i = 0; i < 14; ++i)
    {
        AllMusicGenreItem g;
        g.name = "Genre " + juce::String (i);
        g.trackCount = 2000 / (i + 1);
        g.colour = juce::Colour::fromHSV ((float) i / 14.0f, 0.6f, 0.8f, 1.0f);
        for (int t = 0; t < 10; ++t)
        {
            MusicFile f;
            f.filePath = "/music/" + g.name + "/" + juce::String (t);
            g.tracks.add (AllMusicTrackItem (f, "3:00"));
        }
        banner.genres.add (g);
    }
    banner.setLayoutSeedForTesting (11);
    banner.setTrackSeedForTesting (5); // the same covers in every run, so frames compare
    banner.rebuildBubbles();
    Samples first, entrance, hover, shown, landing, landed;
    paintFrame (banner, first); // at once, in the turn the banner got its size
    // The turns after it, in 1 ms slices, until everything the first frame left to later has
    // landed, and the frame painted then.
    for (int i = 0; i < 20000 && ! (banner.backgroundLayersReady() && banner.restingPicturesReady()); ++i)
    {
        landing.start();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        landing.stop();
    }
    paintFrame (banner, landed);
    korvobench::writeFrameIfAsked ("genre_landed", frame());
    banner.setGenreInfo ("Genre 1", {}, 100, juce::Colours::orange); // another genre playing: its colour
    for (int i = 0; i < 2000 && ! banner.backgroundLayersReady(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // As the page switches to the tab: the bubbles laid out again, the entrance started.
    shown.start();
    banner.rebuildBubbles();
    banner.animateEntrance();
    {
        juce::Graphics g (frame());
        g.setColour (juce::Colour (0xFF121214));
        g.fillRect (banner.getLocalBounds());
        banner.paintEntireComponent (g, true);
    }
    shown.stop();
    for (auto _ : state)
    {
        banner.animateEntrance();
        for (double t = 0.0; t <= 1200.0; t += 1000.0 / 60.0)
        {
            // What the window's message loop runs between two frames (the pictures landing).
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            clock.step();
            paintFrame (banner, entrance);
            korvobench::writeFrameIfAsked ("genre_" + juce::String (entrance.wall.size()), frame());
        }
        // The hover pictures come from a worker after the layout; a pointer arrives later than that.
        for (int i = 0; i < 2000 && ! banner.hoverPicturesReady(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        for (const auto& b : banner.getBubbles())
        {
            const auto c = b.centre();
            banner.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), c, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                &banner, &banner, juce::Time::getCurrentTime(), c, juce::Time::getCurrentTime(), 0, false));
            for (int f = 0; f < 15; ++f)
            {
                clock.step();
                paintFrame (banner, hover);
                korvobench::writeFrameIfAsked ("genrehover_" + juce::String (hover.wall.size()), frame());
            }
        }
    }
    korvobench::reportWallAndCpu (state, entrance);
    state.counters["hover_p50_ms"] = korvobench::percentile (hover.wall, 0.5);
    state.counters["hover_p95_ms"] = korvobench::percentile (hover.wall, 0.95);
    state.counters["hover_cpu_p95_ms"] = korvobench::percentile (hover.cpu, 0.95);
    // The worst frame: a bubble's first hover renders its glow.
    state.counters["hover_cpu_max_ms"] = korvobench::percentile (hover.cpu, 1.0);
    state.counters["first_frame_ms"] = first.wall[0];
    state.counters["first_frame_cpu_ms"] = first.cpu[0];
    // The dearest 1 ms slice of the turns after the first frame, and the frame once all has landed.
    state.counters["landing_slice_cpu_max_ms"] = korvobench::percentile (landing.cpu, 1.0);
    state.counters["landed_frame_cpu_ms"] = landed.cpu[0];
    state.counters["bubbles"] = banner.getBubbles().size();
    // The tab's switch: the bubbles laid out (the bench's covers made), the entrance started and
    // its first frame.
    state.counters["shown_ms"] = shown.wall[0];
    state.counters["shown_cpu_ms"] = shown.cpu[0];
}
BENCHMARK (BM_GenreBannerBubblesEntranceAndHover)->Unit (benchmark::kMillisecond)->Iterations (3);

// The lightbox over a 1728 x 972 window with a 1280 x 720 picture: frames of wheel zoom steps in
// and out about the pointer, then of a drag that pans the zoomed picture.
static void BM_LightboxZoomAndPan (benchmark::State& state)
{
    using namespace detailbannersbench;
    FrameClock clock;
    juce::Component host;
    host.setSize (1728, 972);
    ImageLightbox::show (&host, { picture (1280, 720, 5), picture (700, 700, 6) }, 0, {});
    ImageLightbox* box = nullptr;
    for (int i = 0; i < host.getNumChildComponents(); ++i)
        if (auto* b = dynamic_cast<ImageLightbox*> (host.getChildComponent (i)))
            box = b;
    for (int f = 0; f < 20; ++f)
        clock.step(); // the fade-in ends
    Samples zoom, pan;
    for (auto _ : state)
    {
        box->resetView();
        for (int step = 0; step < 24; ++step)
        {
            zoom.start();
            box->zoomAt ({ 1100.0f, 400.0f }, step < 16 ? 1.1f : 1.0f / 1.1f);
            juce::Graphics g (frame());
            host.paintEntireComponent (g, true);
            zoom.stop();
            korvobench::writeFrameIfAsked ("lightboxzoom_" + juce::String (zoom.wall.size()), frame());
        }
        const juce::Point<float> from (900.0f, 500.0f);
        auto press = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), from, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, box, box,
                                       juce::Time::getCurrentTime(), from, juce::Time::getCurrentTime(), 1, false);
        box->mouseDown (press);
        for (int step = 1; step <= 30; ++step)
        {
            const auto p = from + juce::Point<float> (-12.0f * (float) step, -6.0f * (float) step);
            pan.start();
            box->mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                                              0.0f, 0.0f, 0.0f, box, box, juce::Time::getCurrentTime(), from, juce::Time::getCurrentTime(), 1, true));
            juce::Graphics g (frame());
            host.paintEntireComponent (g, true);
            pan.stop();
            korvobench::writeFrameIfAsked ("lightboxpan_" + juce::String (pan.wall.size()), frame());
        }
        box->mouseUp (press);
    }
    korvobench::reportWallAndCpu (state, zoom);
    state.counters["pan_p50_ms"] = korvobench::percentile (pan.wall, 0.5);
    state.counters["pan_p95_ms"] = korvobench::percentile (pan.wall, 0.95);
    state.counters["pan_cpu_p95_ms"] = korvobench::percentile (pan.cpu, 0.95);
    box->dismiss();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
BENCHMARK (BM_LightboxZoomAndPan)->Unit (benchmark::kMillisecond)->Iterations (3);
