// The all-music album, artist and genre banners, headless, against a metadata source that
// answers from canned records only when the test says so (in any order).
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Theme/ThemeTestUtil.h"
#include "UI/AllMusic/AllMusicAlbumDetailBanner.h"
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"
#include "UI/AllMusic/AllMusicGenreDetailBanner.h"
#include "UI/AllMusic/ImageLightbox.h"
#include "UI/Controls/PaintHelpers.h"

namespace bannertest
{
using ArtistInfo = AudioDbClient::ArtistInfo;
using AlbumInfo = AudioDbClient::AlbumInfo;

juce::Image picture (int w, int h, juce::Colour c = juce::Colours::teal)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    juce::Graphics (img).fillAll (c);
    return img;
}

// Requests are logged and held; answer() runs the held answer of the first request whose log
// text matches, with what the tables hold at that moment.
struct FakeSource : BannerMetadataSource
{
    struct Held
    {
        juce::String what;
        std::function<void()> answer;
    };

    std::map<juce::String, juce::Array<ArtistInfo>> artists;
    std::map<juce::String, juce::Array<AlbumInfo>> albums; // "search:artist|album" or "id:<id>"
    std::map<juce::String, juce::Image> images;
    std::map<juce::String, UnifiedReleaseInfo> releases;
    std::vector<Held> held;
    juce::StringArray log;
    int generation = 0;

    void searchArtist (const juce::String& name, AudioDbClient::ArtistCallback cb) override
    {
        hold ("artist:" + name, [this, name, cb] { cb (artists[name]); });
    }
    void searchAlbum (const juce::String& artist, const juce::String& album, AudioDbClient::AlbumCallback cb) override
    {
        const auto key = "search:" + artist + "|" + album;
        hold (key, [this, key, cb] { cb (albums[key]); });
    }
    void albumsByArtistId (const juce::String& id, AudioDbClient::AlbumCallback cb) override
    {
        hold ("id:" + id, [this, id, cb] { cb (albums["id:" + id]); });
    }
    void downloadImage (const juce::String& url, AudioDbClient::ImageCallback cb, int) override
    {
        hold ("image:" + url, [this, url, cb] { cb (images[url]); });
    }
    int nextDownloadGeneration() override { return ++generation; }
    void findBestRelease (const juce::String& artist, const juce::String& album, MetadataAggregateManager::Callback cb) override
    {
        const auto key = artist + "|" + album;
        hold ("release:" + key, [this, key, cb] { cb (releases[key]); });
    }

    void hold (const juce::String& what, std::function<void()> answer)
    {
        log.add (what);
        held.push_back ({ what, std::move (answer) });
    }
    bool answer (const juce::String& what)
    {
        for (auto it = held.begin(); it != held.end(); ++it)
            if (it->what == what)
            {
                auto a = std::move (it->answer);
                held.erase (it);
                a();
                return true;
            }
        return false;
    }
    bool answerLast (const juce::String& what)
    {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (it->what == what)
            {
                auto a = std::move (it->answer);
                held.erase (std::next (it).base());
                a();
                return true;
            }
        return false;
    }
    // Answers everything held, including what the answers ask in turn.
    void answerAll()
    {
        while (! held.empty())
        {
            auto a = std::move (held.front().answer);
            held.erase (held.begin());
            a();
        }
    }
    int countLog (const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.startsWith (prefix) ? 1 : 0;
        return n;
    }
};

template <typename Banner>
std::pair<std::unique_ptr<Banner>, FakeSource*> makeBanner (int w, int h)
{
    auto source = std::make_unique<FakeSource>();
    auto* raw = source.get();
    auto banner = std::make_unique<Banner> (std::move (source));
    banner->setSize (w, h);
    return { std::move (banner), raw };
}

ArtistInfo artist (const juce::String& name, const juce::String& id, juce::StringArray urls = {})
{
    ArtistInfo a;
    a.strArtist = name;
    a.idArtist = id;
    juce::String* slots[] = { &a.strArtistBanner, &a.strArtistFanart, &a.strArtistFanart2, &a.strArtistFanart3, &a.strArtistThumb };
    for (int i = 0; i < urls.size() && i < 5; ++i)
        *slots[i] = urls[i];
    return a;
}

AlbumInfo album (const juce::String& title, const juce::String& description, const juce::String& review = {})
{
    AlbumInfo a;
    a.strAlbum = title;
    a.strDescription = description;
    a.strReview = review;
    a.strAlbumThumb = "thumb:" + title;
    a.strAlbumThumbHQ = "hq:" + title;
    a.strStyle = "style:" + title;
    return a;
}

double overlapRatio (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    const auto i = a.getIntersection (b);
    if (i.getWidth() <= 0 || i.getHeight() <= 0)
        return 0.0;
    return (double) i.getWidth() * i.getHeight() / (double) juce::jmin (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());
}

juce::MouseEvent bannerMouseAt (juce::Component& c, juce::Point<float> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

// A picture that notes, each time its pixels are mapped, on which thread and how many pixels
// the mapping spans: scaling or blurring it maps it whole, a sampled pixel or column does not.
class WatchedImage : public juce::ImagePixelData
{
public:
    struct Log
    {
        std::mutex lock;
        int largestOnMessageThread = 0, largestElsewhere = 0;
    };

    static juce::Image make (int w, int h, juce::Colour colour, std::shared_ptr<Log> log)
    {
        auto* data = new WatchedImage (w, h, std::move (log));
        data->pixels.clear (data->pixels.getBounds(), colour);
        return juce::Image (data);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }
    void initialiseBitmapData (juce::Image::BitmapData& data, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        {
            const std::lock_guard<std::mutex> hold (log->lock);
            auto& largest = juce::MessageManager::getInstance()->isThisTheMessageThread() ? log->largestOnMessageThread : log->largestElsewhere;
            largest = juce::jmax (largest, data.width * data.height);
        }
        pixels.getPixelData()->initialiseBitmapData (data, x, y, mode);
    }
    juce::ImagePixelData::Ptr clone() override { return pixels.createCopy().getPixelData(); }
    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    WatchedImage (int w, int h, std::shared_ptr<Log> l)
        : juce::ImagePixelData (juce::Image::RGB, w, h), pixels (juce::Image::RGB, w, h, true, juce::SoftwareImageType()), log (std::move (l))
    {
    }

    juce::Image pixels;
    std::shared_ptr<Log> log;
};

ImageLightbox* bannerLightboxIn (juce::Component& host)
{
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<ImageLightbox*> (host.getChildComponent (i)))
            return box;
    return nullptr;
}
} // namespace bannertest


//==================================================================================================
// Album banner

// Results carry their request: an album search answered after the album changed, a release of
// the previous album and artist pictures of the previous artist change nothing.
TEST (AlbumDetailBanner, LateAnswersForAnOlderAlbumOrArtistAreDropped)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    fake->albums["search:Ann|First"] = { album ("First", "first words") };
    fake->albums["search:Ann|Second"] = { album ("Second", "second words") };
    UnifiedReleaseInfo release;
    release.hasMusicBrainz = true;
    release.releaseType = "Album";
    fake->releases["Ann|First"] = release;
    fake->artists["Ann"] = { artist ("Ann", "", { "ann-1", "ann-2" }) };
    fake->images["ann-1"] = picture (800, 300);
    fake->images["ann-2"] = picture (300, 300);

    banner->setAlbumInfo ("First", "Ann", "2001", 9);
    const int requests = fake->log.size();
    banner->setAlbumInfo ("First", "Ann", "2001", 9);
    EXPECT_EQ (fake->log.size(), requests); // the same four values ask for nothing

    banner->setAlbumInfo ("Second", "Ann", "2002", 7);
    ASSERT_TRUE (fake->answer ("search:Ann|First"));
    ASSERT_TRUE (fake->answer ("release:Ann|First"));
    EXPECT_TRUE (banner->getDescription().isEmpty());
    EXPECT_FALSE (banner->hasReleaseInfo());
    EXPECT_EQ (banner->getFactsLine(), "2002 " + juce::String::charToString (0x2022) + " 7 " + TRANS ("tracks"));
    ASSERT_TRUE (fake->answer ("search:Ann|Second"));
    EXPECT_EQ (banner->getDescription(), "second words");

    // The artist moves on before her picture search answers: none of her pictures is fetched.
    banner->setAlbumInfo ("Third", "Bo", {}, 3);
    EXPECT_TRUE (banner->getDescription().isEmpty());
    ASSERT_TRUE (fake->answer ("artist:Ann"));
    EXPECT_EQ (fake->countLog ("image:ann"), 0);
    EXPECT_EQ (banner->getNumLayoutsFinalized(), 0);
}

// The fault mended: downloads of the previous artist still in flight used to count down the new
// artist's pending pictures, reach 0 before those had arrived and then go below 0, so the new
// collage was never laid out.
TEST (AlbumDetailBanner, AfterAnArtistChangeWithDownloadsInFlightTheNewCollageIsLaidOutOnce)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    fake->artists["Ann"] = { artist ("Ann", "", { "a1", "a2", "a3" }) };
    fake->artists["Bo"] = { artist ("Bo", "", { "b1", "b2" }) };
    for (auto url : { "a1", "a2", "a3" })
        fake->images[url] = picture (400, 300, juce::Colours::red);
    fake->images["b1"] = picture (400, 300, juce::Colours::blue);
    fake->images["b2"] = picture (300, 400, juce::Colours::green);

    banner->setAlbumInfo ("One", "Ann", {}, 1);
    ASSERT_TRUE (fake->answer ("artist:Ann"));
    EXPECT_EQ (banner->getPendingDownloads(), 3);

    banner->setAlbumInfo ("Two", "Bo", {}, 1);
    ASSERT_TRUE (fake->answer ("artist:Bo"));
    EXPECT_EQ (banner->getPendingDownloads(), 2);
    for (auto url : { "image:a1", "image:a2", "image:a3" })
        ASSERT_TRUE (fake->answer (url));
    EXPECT_EQ (banner->getPendingDownloads(), 2);
    EXPECT_EQ (banner->getNumLayoutsFinalized(), 0);
    EXPECT_TRUE (banner->getArtistImages().isEmpty());

    ASSERT_TRUE (fake->answer ("image:b1"));
    EXPECT_EQ (banner->getNumLayoutsFinalized(), 0);
    ASSERT_TRUE (fake->answer ("image:b2"));
    EXPECT_EQ (banner->getNumLayoutsFinalized(), 1);
    EXPECT_EQ (banner->getPendingDownloads(), 0);
    ASSERT_EQ (banner->getCollage().size(), 2);
    for (const auto& tile : banner->getCollage())
        EXPECT_NE (tile.image.getPixelAt (0, 0), juce::Colours::red);
    // The widest picture of the artist is the background.
    EXPECT_EQ (banner->getCoverImage().getWidth(), 400);
}

// Opening an album with a large local cover, then one whose artist has large pictures: the
// message thread samples a column or a few pixels of them at most, while the worker scales, blurs
// and cuts them for the background and the collage; frames painted meanwhile draw no picture whole.
TEST (AlbumDetailBanner, ItsPicturesAreMadeOffTheMessageThread)
{
    using namespace bannertest;
    auto log = std::make_shared<WatchedImage::Log>();
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1704, 439);
    juce::Image frame (juce::Image::ARGB, 1704, 439, true);
    auto paintFrame = [&, b = banner.get()]
    {
        juce::Graphics g (frame);
        b->paintEntireComponent (g, true);
    };
    const auto cover = WatchedImage::make (3000, 3000, juce::Colours::orange, log);
    fake->artists["Ann"] = { artist ("Ann", "", { "a1", "a2", "a3" }) };
    for (auto url : { "a1", "a2", "a3" })
        fake->images[url] = WatchedImage::make (2400, 1350, juce::Colours::blue, log);

    banner->setAlbumInfo ("One", {}, "2001", 9);
    banner->setImmediateCover (cover);
    banner->replayEntrance();
    paintFrame();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner->pictureReady(); }, 20000));
    EXPECT_TRUE (banner->getBlurredBackground().isValid()); // the local cover, blurred
    banner->entranceProgress = 1.0f;
    paintFrame();

    banner->setAlbumInfo ("Two", "Ann", "2002", 9);
    fake->answerAll();
    ASSERT_EQ (banner->getNumLayoutsFinalized(), 1);
    paintFrame();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner->pictureReady(); }, 20000));
    EXPECT_EQ (banner->getCoverImage().getWidth(), 2400);
    EXPECT_FALSE (banner->getBlurredBackground().isValid()); // a large picture is drawn sharp
    for (float p : { 0.3f, 1.0f })
    {
        banner->entranceProgress = p;
        paintFrame();
    }

    const std::lock_guard<std::mutex> hold (log->lock);
    EXPECT_LE (log->largestOnMessageThread, 3000); // the cover's first column, for the tint
    EXPECT_GE (log->largestElsewhere, 2400 * 1350); // scaled there
}

// A picture still being made when another album opens never lands, however late it arrives;
// the newest lands once.
TEST (AlbumDetailBanner, APictureOfAnAlbumLeftBeforeItLandsIsDropped)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    banner->setAlbumInfo ("First", "Ann", {}, 3);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner->pictureReady(); }, 20000));
    const int made = banner->getPicturesMade(), installed = banner->getPicturesInstalled(), dropped = banner->getPicturesDropped();

    banner->setImmediateCover (picture (1200, 1200, juce::Colours::red));
    // The first album's picture is finished and on its way: the message loop has not run since.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (banner->getPicturesMade() == made && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::yield();
    ASSERT_EQ (banner->getPicturesMade(), made + 1);

    banner->setAlbumInfo ("Second", "Ann", {}, 4);
    banner->setImmediateCover (picture (1200, 1200, juce::Colours::blue));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner->pictureReady(); }, 20000));
    // The red one, and the plain one asked for between the two albums if it was finished.
    EXPECT_GE (banner->getPicturesDropped(), dropped + 1);
    EXPECT_EQ (banner->getPicturesInstalled(), installed + 1);
    const auto blurred = banner->getBlurredBackground();
    ASSERT_TRUE (blurred.isValid());
    const auto middle = blurred.getPixelAt (blurred.getWidth() / 2, blurred.getHeight() / 2);
    EXPECT_GT (middle.getBlue(), 200);
    EXPECT_LT (middle.getRed(), 30);
}

// The fault mended: another album of the same artist kept the first album's pictures and cover,
// so its banner could show the first album's cover as background.
TEST (AlbumDetailBanner, AnotherAlbumOfTheSameArtistKeepsNoneOfTheFirstAlbumsPictures)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    fake->albums["search:Ann|First"] = { album ("First", "first words") };
    fake->albums["search:Ann|Second"] = { album ("Second", "second words") };
    fake->images["hq:First"] = picture (900, 300, juce::Colours::red); // the widest picture of all
    fake->images["hq:Second"] = picture (500, 500, juce::Colours::green);
    banner->setAlbumInfo ("First", "Ann", {}, 3);
    banner->setImmediateCover (picture (300, 300, juce::Colours::yellow));
    fake->answerAll();
    ASSERT_EQ (banner->getCoverImage().getPixelAt (0, 0), juce::Colours::red);

    banner->setAlbumInfo ("Second", "Ann", {}, 4);
    EXPECT_FALSE (banner->getCoverImage().isValid());
    banner->setImmediateCover (picture (300, 300, juce::Colours::white));
    EXPECT_EQ (banner->getCoverImage().getPixelAt (0, 0), juce::Colours::white);
    fake->answerAll();
    EXPECT_EQ (banner->getReleaseImages().size(), 1);
    EXPECT_EQ (banner->getCoverImage().getPixelAt (0, 0), juce::Colours::green);
    EXPECT_EQ (banner->getDescription(), "second words");
}

TEST (AlbumDetailBanner, AlbumMatchPasses)
{
    using namespace bannertest;
    struct Case
    {
        const char* what;
        juce::String albumName;
        juce::Array<AlbumInfo> results;
        juce::String description;
        int pictures;
    };
    const Case cases[] = {
        { "exact title, case ignored", "Blue Train", { album ("Blue", "containment"), album ("BLUE TRAIN", "exact") }, "exact", 2 },
        { "bracketed suffix: containment", "Blue Train (Deluxe)", { album ("Other", "x"), album ("Blue Train", "contained") }, "contained", 2 },
        { "empty title counts as contained", "Blue Train", { album ("", "empty title") }, "empty title", 2 },
        { "five-letter prefix only when nothing else matched", "Kind of Blue", { album ("Kind Hearts", "prefix") }, "prefix", 2 },
        { "containment wins over an earlier prefix", "Kind of Blue", { album ("Kind Hearts", "prefix"), album ("of Blue", "contained") }, "contained", 2 },
        { "prefix shorter than three letters never matches", "Ab", { album ("Ac", "x"), album ("Zed", "") }, "x", 0 },
        { "no match: first with a text, no pictures", "Nothing Alike", { album ("Zed", ""), album ("Yak", "", "a review") }, "a review", 0 },
        { "review stands in for an empty description", "Yak", { album ("Yak", "", "review text") }, "review text", 2 },
        { "no text anywhere", "Nothing Alike", { album ("Zed", "") }, "", 0 },
    };
    for (const auto& c : cases)
    {
        auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
        banner->setAlbumInfo (c.albumName, "", {}, 1);
        const int before = fake->countLog ("image:");
        banner->applyAlbumInfo (c.results);
        EXPECT_EQ (banner->getDescription(), c.description) << c.what;
        EXPECT_EQ (fake->countLog ("image:") - before, c.pictures) << c.what;
    }
}

// Tiles never leave the collage area (right of the text column, 24 px margins) and never cover
// more than 0.35 of the smaller of two tiles, for any seed, picture shapes and banner size; the
// same seed lays out the same collage.
TEST (AlbumDetailBanner, SeededCollageStaysInsideAndOverlapsAtMostAThird)
{
    using namespace bannertest;
    const juce::Point<int> sizes[] = { { 1680, 420 }, { 1400, 380 }, { 900, 300 }, { 640, 240 } };
    // Small pictures of the shapes that matter: only their aspect places a tile.
    const juce::Point<int> shapes[] = { { 40, 30 }, { 30, 40 }, { 100, 25 }, { 50, 50 }, { 160, 20 }, { 20, 60 } };
    for (auto size : sizes)
        for (int count = 1; count <= 8; ++count)
            for (juce::int64 seed = 1; seed <= 12; ++seed)
            {
                auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (size.x, size.y);
                juce::Array<juce::Image> images;
                for (int i = 0; i < count; ++i)
                    images.add (picture (shapes[i % 6].x, shapes[i % 6].y));
                banner->setRandomSeed (seed);
                banner->computeCollageLayout (images);
                const auto collage = banner->getCollage();
                const int column = AllMusicAlbumDetailBanner::textColumnWidth (size.x);
                const juce::Rectangle<int> area (column + 24, 24, size.x - 48 - column, size.y - 48);
                EXPECT_GE (collage.size(), 1) << size.x << " " << count << " " << seed;
                for (int i = 0; i < collage.size(); ++i)
                {
                    EXPECT_TRUE (area.contains (collage[i].bounds)) << collage[i].bounds.toString() << " in " << area.toString();
                    EXPECT_LE (std::abs (collage[i].rotation), 7.0f);
                    for (int j = 0; j < i; ++j)
                        EXPECT_LE (overlapRatio (collage[i].bounds, collage[j].bounds), 0.35) << seed;
                }
                banner->setRandomSeed (seed);
                banner->computeCollageLayout (images);
                ASSERT_EQ (banner->getCollage().size(), collage.size());
                for (int i = 0; i < collage.size(); ++i)
                    EXPECT_EQ (banner->getCollage()[i].bounds, collage[i].bounds);
            }

    // 248 px or narrower: no room right of the 200 px column.
    auto [narrow, fake] = makeBanner<AllMusicAlbumDetailBanner> (248, 300);
    narrow->computeCollageLayout ({ picture (100, 100) });
    EXPECT_TRUE (narrow->getCollage().isEmpty());
}

TEST (AlbumDetailBanner, ReleaseFactsDetailsAndTrackLines)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    const auto bullet = " " + juce::String::charToString (0x2022) + " ";
    UnifiedReleaseInfo r;
    r.hasDiscogs = true;
    r.releaseType = "Album";
    r.secondaryTypes.add ("Live");
    r.date = "1999-04-01";
    r.country = "DE";
    r.status = "Official";
    r.genres = { "Jazz", "Rock", "Pop", "Soul", "Funk" };
    r.styles = { "Rock", "Bop" };
    r.tags = { { "Bop", 3 }, { "cool", 2 }, { "warm", 1 }, { "extra", 1 } };
    r.rating = 4.3f;
    r.ratingVotes = 12;
    r.coverArt.front = "front";
    r.coverArt.back = "back";
    AggMedium m1, m2;
    m1.position = 1;
    m1.tracks = { { "Intro", "1", {}, {}, 65000 }, { "Song", "2", {}, {}, 0 } };
    m2.position = 2;
    m2.title = "Bonus";
    m2.tracks = { { "Outro", "1", {}, {}, 3000 } };
    r.media = { m1, m2 };
    fake->releases["Cy|Live"] = r;

    banner->setAlbumInfo ("Live", "Cy", "1999", 5);
    fake->answer ("release:Cy|Live");
    ASSERT_TRUE (banner->hasReleaseInfo());
    // Status "Official" is left out; the three tracks of the media replace the page's 5.
    EXPECT_EQ (banner->getFactsLine(), "Album + Live" + bullet + "1999-04-01" + bullet + "3 " + TRANS ("tracks") + bullet + "DE");
    // Four genres, then styles not yet listed up to six, then tags up to eight.
    const auto details = banner->getDetailsLine();
    EXPECT_TRUE (details.startsWith (juce::StringArray ({ "Jazz", "Rock", "Pop", "Soul", "Bop", "cool", "warm", "extra" }).joinIntoString (bullet)))
        << details;
    EXPECT_TRUE (details.endsWith (juce::String::charToString (0x2605) + " 4.3/5 (12)")) << details;
    EXPECT_EQ (banner->getTrackLines(), juce::StringArray ({ "# Disc 1", "1. Intro  1:05", "2. Song", "# Bonus 2", "1. Outro  0:03" }));
    EXPECT_EQ (fake->countLog ("image:front") + fake->countLog ("image:back"), 2);

    // A record from neither service changes nothing.
    UnifiedReleaseInfo empty;
    fake->releases["Cy|Other"] = empty;
    banner->setAlbumInfo ("Other", "Cy", {}, 0);
    fake->answer ("release:Cy|Other");
    EXPECT_FALSE (banner->hasReleaseInfo());
    EXPECT_TRUE (banner->getFactsLine().isEmpty());
}

// Clicks: a collage tile opens the lightbox at its picture, the bare background at the cover
// followed by the tiles, the text column nothing.
TEST (AlbumDetailBanner, ClicksOpenTheLightboxAtTheRightPicture)
{
    using namespace bannertest;
    juce::Component host;
    host.setSize (1600, 900);
    auto [banner, fake] = makeBanner<AllMusicAlbumDetailBanner> (1400, 380);
    host.addAndMakeVisible (*banner);
    fake->artists["Ann"] = { artist ("Ann", "", { "a1", "a2" }) };
    fake->images["a1"] = picture (400, 300, juce::Colours::red);
    fake->images["a2"] = picture (300, 400, juce::Colours::blue);
    banner->setAlbumInfo ("One", "Ann", {}, 1);
    banner->setImmediateCover (picture (500, 500, juce::Colours::yellow));
    fake->answerAll();
    ASSERT_EQ (banner->getCollage().size(), 2);

    banner->mouseDown (bannerMouseAt (*banner, { 100.0f, 200.0f }));
    EXPECT_EQ (bannerLightboxIn (host), nullptr);

    const auto tile = banner->getCollage()[1];
    banner->mouseDown (bannerMouseAt (*banner, tile.bounds.getCentre().toFloat()));
    auto* box = bannerLightboxIn (host);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getCurrentIndex(), 1);
    box->dismiss();
    korvotest::runMessageLoopUntil ([&host] { return bannerLightboxIn (host) == nullptr; }, 2000);

    // Background right of the column, away from the tiles.
    juce::Point<int> bare;
    for (int x = 1370; x > 500 && bare.isOrigin(); x -= 10)
        for (int y = 30; y < 350 && bare.isOrigin(); y += 10)
        {
            bool free = true;
            for (const auto& t : banner->getCollage())
                free = free && ! t.bounds.contains (x, y);
            if (free)
                bare = { x, y };
        }
    ASSERT_FALSE (bare.isOrigin());
    banner->mouseDown (bannerMouseAt (*banner, bare.toFloat()));
    box = bannerLightboxIn (host);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getCurrentIndex(), 0);
    box->dismiss();
    korvotest::runMessageLoopUntil ([&host] { return bannerLightboxIn (host) == nullptr; }, 2000);
}

//==================================================================================================
// Artist banner

TEST (ArtistDetailBanner, SeveralNamesShowInCompletionOrderAndOlderLookUpsAreDropped)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicArtistDetailBanner> (1400, 380);
    fake->artists["ann"] = { artist ("Someone", "1"), artist ("Ann", "2") };
    fake->artists["Bo"] = { artist ("Bo", "3") };
    fake->artists["Cy"] = { artist ("Cy", "4") };

    // One name written in lower case matches the second result ignoring case.
    banner->searchAndShowArtist ("ann");
    fake->answer ("artist:ann");
    ASSERT_EQ (banner->getArtists().size(), 2);
    EXPECT_EQ (banner->getCurrentArtistIndex(), 1);
    EXPECT_TRUE (banner->getNextButton().isVisible());

    banner->searchAndShowArtists ({ "Bo", "Cy" });
    banner->searchAndShowArtists ({ "Cy", "Bo" });
    fake->answerLast ("artist:Cy");
    fake->answerLast ("artist:Bo");
    ASSERT_EQ (banner->getArtists().size(), 2);
    EXPECT_EQ (banner->getArtists()[0].strArtist, "Cy"); // completion order
    EXPECT_EQ (banner->getCurrentArtistIndex(), 0);      // the first name's artist
    // The first look-up's answers arrive last and change nothing.
    fake->answer ("artist:Bo");
    fake->answer ("artist:Cy");
    EXPECT_EQ (banner->getArtists()[0].strArtist, "Cy");

    // Arrows wrap around.
    banner->getPrevButton().triggerClick();
    korvotest::runMessageLoopUntil ([&] { return banner->getCurrentArtistIndex() == 1; }, 2000);
    EXPECT_EQ (banner->getCurrentArtistIndex(), 1);

    banner->setArtistInfo ({});
    EXPECT_FALSE (banner->getNextButton().isVisible());

    // Emptied while a look-up is out: its late answer does not bring that artist back.
    fake->artists["Dee"] = { artist ("Dee", "5") };
    banner->searchAndShowArtist ("Dee");
    banner->setArtistInfo ({});
    fake->answer ("artist:Dee");
    EXPECT_TRUE (banner->getArtists().isEmpty());
}

// A batch asked for again for the same artist (switching away and back while it loads) is the
// only one counted: the older batch's late answers neither land nor lay the collage out early.
TEST (ArtistDetailBanner, OnlyTheCurrentBatchCountsAndTheCollageIsTheSameForTheSameArtist)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicArtistDetailBanner> (1400, 380);
    fake->artists["Ann"] = { artist ("Ann", "1", { "wide", "p1", "p2", "wide" }), artist ("Bo", "2", { "b1" }) };
    fake->images["wide"] = picture (1000, 400);
    fake->images["p1"] = picture (300, 400);
    fake->images["p2"] = picture (400, 300);
    fake->images["b1"] = picture (300, 300);

    banner->searchAndShowArtist ("Ann");
    fake->answer ("artist:Ann");
    EXPECT_EQ (fake->countLog ("image:wide"), 1); // a repeated URL is fetched once
    EXPECT_EQ (banner->getPendingDownloads(), 3);

    banner->switchToArtist (1);
    banner->switchToArtist (0); // nothing cached yet: a new batch
    EXPECT_EQ (banner->getPendingDownloads(), 3);
    for (auto url : { "image:wide", "image:p1", "image:p2" })
        fake->answer (url); // the first batch
    EXPECT_EQ (banner->getPendingDownloads(), 3);
    EXPECT_TRUE (banner->getCollage().isEmpty());
    fake->answerAll();
    ASSERT_EQ (banner->getCollage().size(), 3);
    // The widest picture is the hero, across the whole image area.
    EXPECT_EQ (banner->getCollage()[0].image.getWidth(), 1000);
    EXPECT_EQ (banner->getCollage()[0].bounds, juce::Rectangle<int> (404, 28, 1352 - 380, 324));
    const auto first = banner->getCollage();
    banner->setSize (1400, 381);
    banner->setSize (1400, 380);
    for (int i = 0; i < first.size(); ++i)
        EXPECT_EQ (banner->getCollage()[i].bounds, first[i].bounds);

    // One picture: against the right edge, centred vertically, straight.
    banner->switchToArtist (1);
    fake->answerAll();
    ASSERT_EQ (banner->getCollage().size(), 1);
    EXPECT_EQ (banner->getCollage()[0].bounds, juce::Rectangle<int> (404 + 972 - 324, 28, 324, 324));
    EXPECT_EQ (banner->getCollage()[0].rotation, 0.0f);
}

TEST (ArtistDetailBanner, TextLinesAndBiography)
{
    using namespace bannertest;
    auto [banner, fake] = makeBanner<AllMusicArtistDetailBanner> (1400, 380);
    auto a = artist ("Ann", "1");
    a.strGenre = "Jazz";
    a.strCountry = "US";
    a.intFormedYear = "1990";
    a.intBornYear = "1970";
    a.intMembers = "1";
    a.intCharted = "0";
    a.strBiography = "First paragraph words.\n\n\nSecond one.";
    banner->setArtistInfo ({ a });
    const juce::String sep ("  " + juce::String::charToString (0x2022) + "  ");
    EXPECT_EQ (banner->getTextLine (0), "Jazz" + sep + "US" + sep + TRANS ("Est. ") + "1990");
    EXPECT_EQ (banner->getTextLine (2), "1" + TRANS (" member"));
    EXPECT_EQ (banner->getBioLines(), juce::StringArray ({ "First paragraph words.", "Second one." }));
}

//==================================================================================================
// Genre banner

namespace bannertest
{
juce::Array<AllMusicGenreItem> genreItems (std::initializer_list<int> counts)
{
    juce::Array<AllMusicGenreItem> items;
    int i = 0;
    for (auto c : counts)
    {
        AllMusicGenreItem g;
        g.name = "Genre" + juce::String (i++);
        g.trackCount = c;
        for (int t = 0; t < juce::jmin (c, 3); ++t)
        {
            MusicFile f;
            f.filePath = "/music/" + g.name + "/" + juce::String (t) + ".flac";
            g.tracks.add (AllMusicTrackItem (f, "1:00"));
        }
        items.add (g);
    }
    return items;
}
} // namespace bannertest

TEST (GenreDetailBanner, SeededBubblesAreSizedByTheLogOfTheirCountsAndStayInTheArea)
{
    using namespace bannertest;
    AllMusicGenreDetailBanner banner;
    banner.setSize (1400, 360);
    banner.genres = genreItems ({ 5, 900, 40, 3, 120, 60, 7, 300, 18, 2, 1, 650 });
    const int L = 300;
    const float Aw = 1400.0f - L - 8, Ah = 344.0f;
    const auto R = std::sqrt (Aw * Ah / 10.0f / juce::MathConstants<float>::pi) * 0.42f * 2.6f;
    const auto span = juce::jmin (0.48f * Ah, R) - 14.0f;

    for (juce::int64 seed = 1; seed <= 20; ++seed)
    {
        banner.setLayoutSeedForTesting (seed);
        banner.rebuildBubbles();
        const auto bubbles = banner.getBubbles();
        ASSERT_EQ (bubbles.size(), 10); // the ten largest genres
        EXPECT_EQ (bubbles[0].genreName, "Genre1");
        EXPECT_NEAR (bubbles[0].radius, 14.0f + span, 0.01f);
        EXPECT_NEAR (bubbles[9].radius, 14.0f + span / 2.0f, 0.01f);
        for (int i = 0; i < bubbles.size(); ++i)
        {
            const auto& b = bubbles[i];
            if (i > 0)
                EXPECT_LE (b.radius, bubbles[i - 1].radius);
            EXPECT_GE (b.x, (float) L + 4.0f - 0.01f);
            EXPECT_GE (b.y, 4.0f - 0.01f);
            EXPECT_LE (b.x + 2.0f * b.radius, 1400.0f - 4.0f + 0.01f);
            EXPECT_LE (b.y + 2.0f * b.radius, 360.0f - 12.0f + 0.01f);
            EXPECT_TRUE (b.hasTrack);
        }
        // The same seed lays the same bubbles out.
        banner.rebuildBubbles();
        for (int i = 0; i < bubbles.size(); ++i)
            EXPECT_EQ (banner.getBubbles()[i].centre(), bubbles[i].centre());
    }

    // Equal counts and a single genre: every radius is 14 + span / 2.
    banner.genres = genreItems ({ 10, 10, 10 });
    banner.rebuildBubbles();
    const auto R3 = std::sqrt (Aw * Ah / 3.0f / juce::MathConstants<float>::pi) * 0.42f * 2.6f;
    for (const auto& b : banner.getBubbles())
        EXPECT_NEAR (b.radius, 14.0f + (juce::jmin (0.48f * Ah, R3) - 14.0f) / 2.0f, 0.01f);

    // Too small an area: no bubbles.
    banner.setSize (330, 40);
    EXPECT_TRUE (banner.getBubbles().isEmpty());
}

TEST (GenreDetailBanner, ClickPlaysTheBubbleTrackButNotAfterADragAndEntrancesPickNewTracks)
{
    using namespace bannertest;
    AllMusicGenreDetailBanner banner;
    banner.setSize (1200, 320);
    banner.setLayoutSeedForTesting (7);
    banner.setTrackSeedForTesting (3);
    int loads = 0;
    banner.coverLoader = [&loads] (const MusicFile&, int size)
    {
        EXPECT_EQ (size, 1);
        ++loads;
        return picture (200, 200);
    };
    juce::StringArray played;
    banner.onBubbleClicked = [&played] (const MusicFile& f, const juce::String& genre) { played.add (genre + " " + f.filePath); };
    banner.genres = genreItems ({ 30, 20 });
    banner.rebuildBubbles();
    ASSERT_EQ (banner.getBubbles().size(), 2);
    EXPECT_EQ (loads, 2);

    const auto centre = banner.getBubbles()[0].centre().toInt();
    auto e = bannerMouseAt (banner, centre.toFloat());
    banner.mouseUp (e);
    ASSERT_EQ (played.size(), 1);
    EXPECT_TRUE (played[0].startsWith ("Genre0 /music/Genre0/"));

    const auto dragged = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre.toFloat(), {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                           0.0f, &banner, &banner, juce::Time::getCurrentTime(), { 0.0f, 0.0f },
                                           juce::Time::getCurrentTime(), 1, true);
    banner.mouseUp (dragged);
    EXPECT_EQ (played.size(), 1);
    banner.mouseUp (bannerMouseAt (banner, { 5.0f, 5.0f }));
    EXPECT_EQ (played.size(), 1);

    // The first entrance keeps the rebuild's tracks; the next ones load new covers.
    banner.animateEntrance();
    EXPECT_EQ (loads, 2);
    banner.animateEntrance();
    EXPECT_EQ (loads, 4);
    EXPECT_FLOAT_EQ (banner.getEntranceProgress(), 0.0f);
}

// Covers missing at a rebuild are asked for again 600 ms apart, at most six times, and a retry
// still waiting when its banner goes never runs (nor stays behind).
TEST (GenreDetailBanner, MissingCoversAreAskedAgainAtMostSixTimesAndNeverAfterTheBannerGoes)
{
    using namespace bannertest;
    using korvotest::runMessageLoopUntil;
    struct Case { const char* name; int arrivesAfter; int expectedLoads; };
    // Two bubbles: 2 loads at the rebuild, then 2 per retry (the first one at once).
    const Case cases[] = {
        { "arrive at the second retry after a wait", 6, 8 },
        { "never arrive", 1000, 2 + 6 * 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto banner = std::make_unique<AllMusicGenreDetailBanner>();
        banner->setSize (1200, 320);
        banner->setLayoutSeedForTesting (7);
        int loads = 0;
        banner->coverLoader = [&loads, &c] (const MusicFile&, int)
        {
            return ++loads > c.arrivesAfter ? picture (64, 64) : juce::Image();
        };
        banner->genres = genreItems ({ 30, 20 });
        banner->rebuildBubbles();
        ASSERT_EQ (banner->getBubbles().size(), 2);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! banner->isCoverRetryWaiting(); }, 20000));
        EXPECT_EQ (loads, c.expectedLoads);
        const bool allCovers = banner->getBubbles()[0].cover.isValid() && banner->getBubbles()[1].cover.isValid();
        EXPECT_EQ (allCovers, c.arrivesAfter < 1000);
    }

    int loads = 0;
    auto banner = std::make_unique<AllMusicGenreDetailBanner>();
    banner->setSize (1200, 320);
    banner->coverLoader = [&loads] (const MusicFile&, int) { ++loads; return juce::Image(); };
    banner->genres = genreItems ({ 30, 20 });
    banner->rebuildBubbles();
    ASSERT_TRUE (banner->isCoverRetryWaiting());
    const int before = loads;
    banner.reset();
    // Timers fire in the order they fall due: by this later one, the retry would have run.
    bool past = false;
    DelayedCall marker;
    marker.callAfter (900, [&past] { past = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return past; }, 20000));
    EXPECT_EQ (loads, before);
}

// Every banner paints at the page's sizes, empty and full, at the start and the end of its entrance.
TEST (DetailBanners, PaintEmptyAndFullAtEveryEntranceStage)
{
    using namespace bannertest;
    juce::Image frame (juce::Image::ARGB, 1704, 486, true);
    auto [album, afake] = makeBanner<AllMusicAlbumDetailBanner> (1704, 486);
    auto [artistBanner, rfake] = makeBanner<AllMusicArtistDetailBanner> (1704, 486);
    AllMusicGenreDetailBanner genre;
    genre.setSize (1704, 486);
    for (int full = 0; full < 2; ++full)
    {
        if (full == 1)
        {
            afake->artists["Ann"] = { artist ("Ann", "", { "a1", "a2" }) };
            afake->images["a1"] = picture (400, 300);
            afake->images["a2"] = picture (300, 400);
            album->setAlbumInfo ("One", "Ann", "2001", 4);
            album->setImmediateCover (picture (300, 300, juce::Colours::orange));
            afake->answerAll();
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&album = album] { return album->pictureReady(); }, 20000));
            rfake->artists["Ann"] = { artist ("Ann", "1", { "a1", "a2", "a3" }) };
            rfake->images = afake->images;
            rfake->images["a3"] = picture (900, 300);
            artistBanner->searchAndShowArtist ("Ann");
            rfake->answerAll();
            genre.genres = genreItems ({ 40, 30, 20, 10 });
            genre.rebuildBubbles();
        }
        for (float p : { 0.0f, 0.5f, 1.0f })
        {
            album->entranceProgress = p;
            artistBanner->entranceProgress = p;
            juce::Graphics g (frame);
            album->paintEntireComponent (g, true);
            artistBanner->paintEntireComponent (g, true);
            genre.paintEntireComponent (g, true);
        }
    }
    EXPECT_EQ (album->getCollage().size(), 2);
    EXPECT_EQ (artistBanner->getCollage().size(), 3);
}

namespace bannertest
{
struct Difference
{
    int worst = 0, count = 0; // largest channel difference; pixels differing by more than the tolerance
    double mean = 0.0;        // mean of the largest channel difference per pixel
};

Difference pixelDifference (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int worst = 0, count = 0;
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
            worst = juce::jmax (worst, d);
            count += d > tolerance ? 1 : 0;
            sum += d;
        }
    return { worst, count, sum / juce::jmax (1, a.getWidth() * a.getHeight()) };
}

juce::Image patterned (int w, int h)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    juce::Graphics g (img);
    g.setGradientFill (juce::ColourGradient (juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange, (float) w, (float) h, false));
    g.fillAll();
    g.setColour (juce::Colours::white);
    for (int i = 0; i < 6; ++i)
        g.fillEllipse ((float) (i * w / 6), (float) (i * h / 7), (float) w / 8.0f, (float) h / 8.0f);
    return img;
}
} // namespace bannertest

// A collage cell drawn from its cached pictures looks like the cell painted in place: exactly
// when it rests, within resampling noise at the edges while it turns and grows.
TEST (DetailBanners, CachedCollageCellsPaintLikeTheCellItself)
{
    using namespace bannertest;
    struct Case
    {
        float angle, scale, alpha;
        bool resting;
        int maxDifference, maxDifferingPixels;
    };
    const Case cases[] = {
        { -6.5f, 1.0f, 1.0f, true, 2, 0 },      // a resting tile
        { 5.4f, 1.12f, 1.0f, true, 2, 0 },      // hovered and grown
        { 0.0f, 1.0f, 1.0f, true, 2, 0 },       // the hero: no turn
        { -3.2f * 0.4f, 0.58f, 0.4f, false, 255, 600 }, // entering
        { 5.4f, 1.06f, 1.0f, false, 255, 1800 }, // growing under the pointer
    };
    const auto source = patterned (420, 260);
    const juce::Rectangle<int> cell (60, 50, 260, 160);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.angle) + " " + juce::String (c.scale) + " " + juce::String (c.alpha));
        juce::Image expected (juce::Image::ARGB, 400, 280, true), actual (juce::Image::ARGB, 400, 280, true);
        for (auto* img : { &expected, &actual })
            juce::Graphics (*img).fillAll (juce::Colour (0xFF202830));
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colours::white.withAlpha (0.15f));
            BannerPaintHelpers::drawCollageCell (g, source, cell, c.angle, c.scale, c.alpha, 0.25f * c.alpha);
        }
        BannerImages::TileCache cache;
        {
            juce::Graphics g (actual);
            g.setColour (juce::Colours::white.withAlpha (0.15f)); // left over from the banner's border
            BannerImages::drawCachedCell (g, cache, source, cell, c.angle, c.scale, c.alpha, c.resting);
        }
        const auto all = pixelDifference (expected, actual, 8);
        EXPECT_LE (all.worst, c.maxDifference);
        EXPECT_LE (all.count, c.maxDifferingPixels);
        // The picture lands where the cell is, the same way up: a shift or a wrong turn moves the
        // pattern's sharp edges and raises the mean well above resampling noise.
        const auto middle = cell.withSizeKeepingCentre (120, 80);
        EXPECT_LT (pixelDifference (expected.getClippedImage (middle), actual.getClippedImage (middle), 8).mean, 3.0);
    }
}

// The genre banner's frames drawn from the bubbles' resting pictures look like the bubbles
// painted in place: the same at rest, and in flight each bubble where it belongs, the same way
// up, with only resampling and lettering differences.
TEST (GenreDetailBanner, EntranceFramesFromRestingPicturesMatchBubblesPaintedInPlace)
{
    using namespace bannertest;
    struct Case
    {
        float progress;
        int maxDifference, maxDifferingPixels;
        double maxMean;
    };
    // In flight a bubble fades as one picture, where painted in place its cover and its shade
    // fade one over the other: mid-flight the lower halves differ by some levels.
    const Case cases[] = { { 1.0f, 2, 0, 0.01 }, { 0.9f, 255, 1500, 0.2 }, { 0.6f, 255, 50000, 3.0 }, { 0.3f, 255, 2500, 0.12 } };
    AllMusicGenreDetailBanner banner;
    banner.setSize (1400, 360);
    banner.setLayoutSeedForTesting (5);
    banner.setTrackSeedForTesting (2);
    banner.coverLoader = [] (const MusicFile&, int) { return patterned (200, 200); };
    banner.genres = genreItems ({ 900, 650, 300, 120, 60, 40, 18, 7, 5, 3 });
    banner.rebuildBubbles();
    ASSERT_EQ (banner.getBubbles().size(), 10);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner.restingPicturesReady(); }, 20000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        juce::Image expected (juce::Image::ARGB, 1400, 360, true), actual (juce::Image::ARGB, 1400, 360, true);
        banner.setEntranceProgressForTesting (c.progress);
        for (bool inPlace : { true, false })
        {
            banner.setBubblesPaintedInPlaceForTesting (inPlace);
            juce::Graphics g (inPlace ? expected : actual);
            g.fillAll (juce::Colour (0xFF202830));
            banner.paintEntireComponent (g, false);
        }
        const auto all = pixelDifference (expected, actual, 8);
        EXPECT_LE (all.worst, c.maxDifference);
        EXPECT_LE (all.count, c.maxDifferingPixels);
        EXPECT_LT (all.mean, c.maxMean);
    }
}

namespace bannertest
{
// A layer of w x h, its pixels premultiplied ARGB of a varied pattern with soft edges, clipped to
// the banners' rounded outline.
juce::Image layerPicture (int w, int h, int width, juce::Colour a, juce::Colour b)
{
    return BannerImages::renderLayer (w, h, [&] (juce::Graphics& g)
    {
        g.setGradientFill (juce::ColourGradient (a, 0.0f, 0.0f, b, (float) width, (float) h, false));
        g.fillAll();
        g.setColour (b.withAlpha (0.5f));
        g.fillEllipse (5.5f, 3.25f, (float) width * 0.6f, (float) h * 0.7f);
    }, width);
}
} // namespace bannertest

// Layers merged into one picture draw what drawing each at its opacity draws, over any page,
// under a clip; the merged picture is made again only when a layer or an opacity step changes.
TEST (DetailBanners, LayerStackDrawsWhatTheLayersDrawnInTurnDraw)
{
    using namespace bannertest;
    const int W = 203, H = 61; // widths that are no multiple of four take the tail of each row
    const auto full = layerPicture (W, H, W, juce::Colours::darkred, juce::Colours::skyblue);
    const auto half = layerPicture (W, H, (W + 1) / 2, juce::Colours::black, juce::Colours::transparentBlack);
    const auto tint = layerPicture (W, H, 121, juce::Colour (0xFF336699), juce::Colour (0x00336699));
    juce::Image rgb (juce::Image::RGB, W, H, true);
    juce::Graphics (rgb).fillAll (juce::Colours::orange);
    struct Case
    {
        const char* what;
        std::vector<BannerImages::StackedLayer> layers;
    };
    const Case cases[] = {
        { "three layers on the way in", { { &full, 0.37f }, { &half, 0.55f * 0.37f }, { &tint, 0.37f } } },
        { "all at full strength", { { &full, 1.0f }, { &half, 1.0f }, { &tint, 1.0f } } },
        { "nearly opaque steps", { { &full, 0.995f }, { &half, 0.99f }, { &tint, 0.985f } } },
        { "a layer at nothing", { { &full, 0.0f }, { &half, 0.4f }, { &tint, 0.8f } } },
        { "a narrow layer at the bottom", { { &tint, 0.6f }, { &full, 0.3f } } },
        { "a veil between pictures", { { &full, 0.8f }, { nullptr, 0.24f, juce::Colours::black }, { &half, 0.24f } } },
        { "one layer", { { &full, 0.5f } } },
        { "a picture that cannot be merged", { { &full, 0.5f }, { &rgb, 0.5f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto page = [] (juce::Graphics& g)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::white, 0.0f, 0.0f, juce::Colour (0xFF101418), 0.0f, (float) H, false));
            g.fillAll();
            g.reduceClipRegion (juce::Rectangle<int> (3, 2, W - 9, H - 5)); // the dirty area of a repaint
        };
        juce::Image expected (juce::Image::ARGB, W, H, true), actual (juce::Image::ARGB, W, H, true);
        {
            juce::Graphics g (expected);
            page (g);
            for (const auto& l : c.layers)
            {
                if (l.image != nullptr)
                {
                    BannerImages::drawLayer (g, *l.image, l.opacity);
                    continue;
                }
                g.setColour (l.solid.withAlpha (l.opacity));
                g.fillAll();
            }
        }
        // Held (merged into one picture), and mid-fade (the draw before had other opacities: the
        // layers blended in turn).
        for (bool fading : { false, true })
        {
            SCOPED_TRACE (fading ? "fading" : "held");
            BannerImages::LayerStack stack;
            auto drawStack = [&] (juce::Graphics& g, float scale)
            {
                auto at = [&] (size_t k) { auto l = c.layers[k]; l.opacity *= scale; return l; };
                switch (c.layers.size())
                {
                    case 1: stack.draw (g, { at (0) }); break;
                    case 2: stack.draw (g, { at (0), at (1) }); break;
                    default: stack.draw (g, { at (0), at (1), at (2) }); break;
                }
            };
            if (fading)
            {
                juce::Image before (juce::Image::ARGB, W, H, true);
                juce::Graphics g (before);
                drawStack (g, 0.5f);
            }
            {
                juce::Graphics g (actual);
                page (g);
                drawStack (g, 1.0f);
            }
            // Rounding of each step: a few levels at most. A layer left out, doubled or in the
            // wrong place differs by tens of levels over whole rows.
            const auto d = pixelDifference (expected, actual, 4);
            EXPECT_LE (d.worst, 4);
            EXPECT_LT (d.mean, 1.0);
        }
    }

    // The merged picture is kept while nothing changes and made again once a change holds for a
    // second draw.
    BannerImages::LayerStack stack;
    juce::Image target (juce::Image::ARGB, W, H, true);
    juce::Graphics g (target);
    stack.draw (g, { { &full, 0.5f }, { &tint, 0.5f } });
    const auto first = stack.getMerged();
    const auto firstPixel = first.getPixelAt (10, 30).getARGB();
    stack.draw (g, { { &full, 0.5f }, { &tint, 0.5f } });
    EXPECT_EQ (stack.getMerged().getPixelAt (10, 30).getARGB(), firstPixel);
    EXPECT_TRUE (stack.getMerged() == first);
    stack.draw (g, { { &full, 0.9f }, { &tint, 0.5f } });
    EXPECT_TRUE (stack.getMerged() == first); // mid-fade: not merged for one frame
    stack.draw (g, { { &full, 0.9f }, { &tint, 0.5f } });
    EXPECT_GT (stack.getMerged().getPixelAt (10, 30).getAlpha(), juce::Colour (firstPixel).getAlpha());
    // A new picture in place of an old one, even one just like it in size: merged again.
    const auto otherTint = layerPicture (W, H, 121, juce::Colour (0xFFCC9900), juce::Colour (0x00CC9900));
    const auto before = stack.getMerged().getPixelAt (10, 30).getARGB();
    stack.draw (g, { { &full, 0.9f }, { &otherTint, 0.5f } });
    stack.draw (g, { { &full, 0.9f }, { &otherTint, 0.5f } });
    EXPECT_NE (stack.getMerged().getPixelAt (10, 30).getARGB(), before);
}

// After a new entrance picks new tracks, a bubble coming to rest shows its new cover, not a
// picture of the old one kept from before (a freed cover's address can come back for the new one).
TEST (GenreDetailBanner, ABubbleAtRestShowsTheCoverOfItsNewTrack)
{
    using namespace bannertest;
    themetest::FakeClock clock;
    AllMusicGenreDetailBanner banner;
    banner.setSize (1200, 320);
    banner.setLayoutSeedForTesting (7);
    banner.setTrackSeedForTesting (3);
    auto colour = juce::Colours::red;
    banner.coverLoader = [&colour] (const MusicFile&, int) { return picture (64, 64, colour); };
    banner.genres = genreItems ({ 30, 20, 10 });
    banner.rebuildBubbles();
    ASSERT_EQ (banner.getBubbles().size(), 3);

    juce::Image frame (juce::Image::ARGB, 1200, 320, true);
    auto coverAt = [&] (int i)
    {
        juce::Graphics g (frame);
        banner.paintEntireComponent (g, true);
        const auto& b = banner.getBubbles()[i];
        return frame.getPixelAt ((int) b.centre().x, (int) (b.centre().y - 0.45f * b.radius));
    };
    // The first entrance shows the rebuild's tracks; each later one picks new tracks.
    for (const auto& want : { juce::Colours::red, juce::Colours::blue, juce::Colours::lime })
    {
        colour = want;
        banner.animateEntrance();
        clock.advanceTo (clock.now - 1000.0 + 5000.0);
        ASSERT_FLOAT_EQ (banner.getEntranceProgress(), 1.0f);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner.restingPicturesReady(); }, 20000));
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE (juce::String (i) + " " + want.toDisplayString (false));
            const auto seen = coverAt (i);
            // The cover under the bubble's light veil: its own channel clearly the strongest.
            const int mine = want == juce::Colours::red ? seen.getRed() : want == juce::Colours::blue ? seen.getBlue() : seen.getGreen();
            const int others = seen.getRed() + seen.getGreen() + seen.getBlue() - mine;
            EXPECT_GT (mine, others / 2 + 40);
        }
    }
}

// A hovered bubble's glow, made on a worker after the layout, reaches past the bubble as far as
// its widest layer, needs no blur on the message thread, and looks the same each time the
// pointer comes back; before the worker is done a hover renders the glow itself.
TEST (GenreDetailBanner, HoverGlowIsRenderedOnceAndTheSameEachHover)
{
    using namespace bannertest;
    themetest::FakeClock clock;
    AllMusicGenreDetailBanner banner;
    banner.setSize (1200, 320);
    banner.setLayoutSeedForTesting (7);
    banner.coverLoader = [] (const MusicFile&, int) { return picture (64, 64, juce::Colours::grey); };
    banner.genres = genreItems ({ 30, 20, 10 });
    banner.rebuildBubbles();
    ASSERT_EQ (banner.getBubbles().size(), 3);
    for (int i = 0; i < 3000 && ! (banner.hoverPicturesReady() && banner.restingPicturesReady()); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (banner.hoverPicturesReady());
    ASSERT_TRUE (banner.restingPicturesReady());
    const auto b = banner.getBubbles()[0];
    juce::Image frame (juce::Image::ARGB, 1200, 320, true);
    auto paint = [&]
    {
        juce::Graphics g (frame);
        g.fillAll (juce::Colours::black);
        banner.paintEntireComponent (g, true);
        return frame.createCopy();
    };
    const auto resting = paint();
    auto hoverAt = [&] (juce::Point<float> p)
    {
        banner.mouseMove (bannerMouseAt (banner, p));
        clock.advanceTo (clock.now - 1000.0 + 1000.0); // the growth ends
    };
    hoverAt (b.centre());
    ASSERT_EQ (banner.getHoveredIndex(), 0);
    const auto hovered = paint();
    const auto again = paint();
    for (const auto& layer : *b.dropShadow)
        EXPECT_EQ (layer.getRenderCount(), 0);
    EXPECT_EQ (pixelDifference (hovered, again, 0).count, 0);

    // Just outside the grown bubble (1.1 r), within the widest layer's spread (1.5 r): the glow
    // is there, in every direction the banner has room for.
    for (int k = 0; k < 8; ++k)
    {
        const auto angle = juce::MathConstants<float>::twoPi * (float) k / 8.0f;
        for (float d : { 1.2f, 1.4f })
        {
            const auto p = b.centre() + juce::Point<float> (std::cos (angle), std::sin (angle)) * (d * b.radius);
            if (! banner.getLocalBounds().reduced (2).contains (p.toInt()) || banner.hitTestBubble (p.toInt()) >= 0)
                continue;
            SCOPED_TRACE (juce::String (k) + " " + juce::String (d));
            const auto lit = hovered.getPixelAt ((int) p.x, (int) p.y), dark = resting.getPixelAt ((int) p.x, (int) p.y);
            EXPECT_GT (lit.getBrightness(), dark.getBrightness() + 0.01f);
        }
    }

    // Away and back: the glow as before, without blurring again; nothing of it left in between.
    hoverAt ({ 5.0f, 5.0f });
    EXPECT_EQ (pixelDifference (paint(), resting, 0).count, 0);
    hoverAt (b.centre());
    EXPECT_EQ (pixelDifference (paint(), hovered, 0).count, 0);
    for (const auto& layer : *b.dropShadow)
        EXPECT_EQ (layer.getRenderCount(), 0);

    // A new layout's pictures arrive through the message loop, which has not run since: a hover
    // meanwhile blurs on the spot, once, and draws the glow the worker drew (compared once the
    // other bubbles' resting pictures have landed).
    banner.rebuildBubbles();
    const auto b2 = banner.getBubbles()[0];
    ASSERT_EQ (b2.centre(), b.centre());
    hoverAt ({ 5.0f, 5.0f });
    hoverAt (b2.centre());
    paint();
    auto blurred = [&]
    {
        int n = 0;
        for (const auto& layer : *b2.dropShadow)
            n += layer.getRenderCount();
        return n;
    };
    EXPECT_FALSE (banner.hoverPicturesReady());
    EXPECT_EQ (blurred(), 3);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner.restingPicturesReady(); }, 20000));
    const auto onTheSpot = paint();
    EXPECT_EQ (blurred(), 3);
    EXPECT_EQ (pixelDifference (onTheSpot, hovered, 0).count, 0);
}

// An entrance that starts under the pointer: once the pointer has left, the bubble it was over
// looks as in a banner that was never hovered (its resting picture is not the hovered look).
TEST (GenreDetailBanner, ABubbleHoveredAsTheEntranceStartsRestsUnhoveredOnceLeft)
{
    using namespace bannertest;
    themetest::FakeClock clock;
    AllMusicGenreDetailBanner hovered, plain;
    for (auto* banner : { &hovered, &plain })
    {
        banner->setSize (1200, 320);
        banner->setLayoutSeedForTesting (7);
        banner->setTrackSeedForTesting (3);
        banner->coverLoader = [] (const MusicFile&, int) { return patterned (64, 64); };
        banner->genres = genreItems ({ 30, 20, 10 });
        banner->rebuildBubbles();
    }
    ASSERT_EQ (hovered.getBubbles().size(), 3);
    hovered.mouseMove (bannerMouseAt (hovered, hovered.getBubbles()[0].centre()));
    clock.advanceTo (clock.now + 1000.0);
    ASSERT_EQ (hovered.getHoveredIndex(), 0);
    for (auto* banner : { &hovered, &plain })
        banner->animateEntrance();
    clock.advanceTo (clock.now + 5000.0);
    hovered.mouseMove (bannerMouseAt (hovered, { 5.0f, 5.0f }));
    ASSERT_EQ (hovered.getHoveredIndex(), -1);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return hovered.restingPicturesReady() && plain.restingPicturesReady() && hovered.backgroundLayersReady()
                                                             && plain.backgroundLayersReady(); }, 20000));
    auto paint = [] (AllMusicGenreDetailBanner& banner)
    {
        juce::Image frame (juce::Image::ARGB, 1200, 320, true);
        juce::Graphics g (frame);
        banner.paintEntireComponent (g, true);
        return frame;
    };
    EXPECT_EQ (pixelDifference (paint (plain), paint (hovered), 2).count, 0);
}

// The background layers and the bubbles' resting pictures come from a worker once the banner has
// its size, picture and colour (the column from a later turn). A frame painted before they land
// (the banner painted in the turn it is sized) does not make them on the message thread: it
// paints stand-ins, and their landing repaints the banner with the picture it would have had.
// Layers made for a colour that changed meanwhile are not used.
TEST (GenreDetailBanner, AFramePaintedBeforeTheBackgroundLandsMakesNoLayersAndTheLandedOnesArePaintedAfter)
{
    using namespace bannertest;
    // Records the banner's repaints (a component with a cached image tells it what to redraw).
    struct RepaintWatch : juce::CachedComponentImage
    {
        juce::Rectangle<int> asked;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { asked = { 0, 0, 1 << 20, 1 << 20 }; return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { asked = asked.getUnion (area); return false; }
        void releaseResources() override {}
    };
    struct Case
    {
        const char* what;
        juce::Image picture;
    };
    const Case cases[] = { { "banner picture", patterned (900, 300) }, { "genre colour gradient", {} } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto paintFrame = [] (AllMusicGenreDetailBanner& banner)
        {
            juce::Image frame (juce::Image::ARGB, 1400, 360, true);
            juce::Graphics g (frame);
            g.fillAll (juce::Colour (0xFF202830));
            banner.paintEntireComponent (g, false);
            return frame;
        };
        auto setUp = [&] (AllMusicGenreDetailBanner& banner, juce::Colour colour)
        {
            banner.bannerImage = c.picture;
            banner.setGenreInfo ("Jazz", {}, 10, colour);
            banner.setLayoutSeedForTesting (5);
            banner.setTrackSeedForTesting (2);
            banner.coverLoader = [] (const MusicFile&, int) { return patterned (200, 200); };
            banner.genres = genreItems ({ 900, 650, 300, 120, 60 });
        };

        // Sized, left to its worker, then another genre's colour: the layers made again when the
        // colour is drawn.
        AllMusicGenreDetailBanner waited;
        setUp (waited, juce::Colours::orange);
        waited.setSize (1400, 360);
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return waited.backgroundLayersReady(); }, 20000));
        waited.setGenreInfo ("Rock", {}, 10, juce::Colours::teal);
        EXPECT_EQ (waited.backgroundLayersReady(), c.picture.isValid());
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return waited.backgroundLayersReady() && waited.restingPicturesReady(); }, 20000));
        const auto reference = paintFrame (waited);
        EXPECT_EQ (waited.getBackgroundLayersMade (true), 0);

        // Painted in the same turn as it is sized.
        AllMusicGenreDetailBanner banner;
        setUp (banner, juce::Colours::teal);
        auto* watch = new RepaintWatch();
        banner.setCachedComponentImage (watch); // owned by the banner
        banner.setVisible (true);
        banner.setSize (1400, 360);
        ASSERT_FALSE (banner.backgroundLayersReady());
        const auto first = paintFrame (banner);
        EXPECT_EQ (banner.getBackgroundLayersMade (true), 0);
        EXPECT_FALSE (banner.restingPicturesReady());
        EXPECT_GT (pixelDifference (first, reference, 0).count, 0); // a stand-in, not the picture

        watch->asked = {};
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner.backgroundLayersReady() && banner.restingPicturesReady(); }, 20000));
        EXPECT_TRUE (watch->asked.contains (banner.getLocalBounds()));
        const auto landed = paintFrame (banner);
        EXPECT_EQ (banner.getBackgroundLayersMade (true), 0);
        EXPECT_GE (banner.getBackgroundLayersMade (false), 1);
        EXPECT_EQ (pixelDifference (landed, reference, 0).count, 0);
    }
}

// The artist banner's plain, collage and shade layers come from a worker once it has its size;
// a frame before they land makes them itself, and both give the same picture. Layers of an
// older size are not used.
TEST (ArtistDetailBanner, LayersFromTheWorkerMatchThoseMadeAtOnce)
{
    using namespace bannertest;
    auto paint = [] (bool waitForWorker, bool withArtist)
    {
        auto [banner, fake] = makeBanner<AllMusicArtistDetailBanner> (900, 300);
        banner->setSize (1400, 380);
        if (waitForWorker)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return banner->layersReady(); }, 20000));
        else
            EXPECT_FALSE (banner->layersReady());
        if (withArtist)
            banner->setArtistInfo ({ artist ("Ann", "1") });
        juce::Image frame (juce::Image::ARGB, 1400, 380, true);
        juce::Graphics g (frame);
        g.fillAll (juce::Colour (0xFF202830));
        banner->paintEntireComponent (g, false);
        return frame;
    };
    for (bool withArtist : { false, true })
    {
        SCOPED_TRACE (withArtist ? "an artist without pictures" : "no artist");
        EXPECT_EQ (pixelDifference (paint (false, withArtist), paint (true, withArtist), 0).count, 0);
    }
}
