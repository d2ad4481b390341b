/*
 * Checks how the player's answers become dated widget entries and a reload time, and how cover
 * bytes become thumbnails. A fixture joins a source with preset answers, a clock the test sets and
 * the provider under test, so nothing waits or goes over a network. A test fills in the answers,
 * asks the provider for a timeline, entry or snapshot, and compares the result and in places the
 * list of requests made. The lyric index and date ranges are also tested on a hand-filled track
 * info, and the thumbnail decoder on images built in memory.
 */
#include "NowPlayingTimeline.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace glimpsel;
using API = WidgetAPIClient;
using Kind = NowPlayingEntry::Content::Kind;

namespace
{
// Answers from fixed values and records each request in order.
struct RecordingSource final : PlayerSource
{
    API::Result<API::NowPlaying> nowPlaying;
    // Left empty, the fetch comes back with nothing; the entry is then still built, without a
    // cover.
    std::optional<juce::MemoryBlock> artwork;
    std::optional<std::vector<API::LyricLine>> lyrics;
    std::vector<std::string> calls;
    std::function<void()> onRequest; // moves the clock while a request is "in flight"

    // The comma runs record() first, so the hook has moved the clock before the answer is copied
    // out.
    API::Result<API::NowPlaying> fetchNowPlaying() override { return record ("nowplaying"), nowPlaying; }
    std::optional<juce::MemoryBlock> fetchArtwork (const juce::String& path) override
    {
        return record ("artwork " + path.toStdString()), artwork;
    }
    std::optional<std::vector<API::LyricLine>> fetchLyrics() override { return record ("lyrics"), lyrics; }

    void record (std::string call)
    {
        calls.push_back (std::move (call));
        if (onRequest)
            onRequest();
    }
};

API::Result<API::NowPlaying> playing (double position, double duration, bool isPlaying = true)
{
    API::NowPlaying np;
    np.track = API::Track { "ab12", "Song", "Band", "LP", "/api/v1/artwork/track/ab12" };
    np.position = position;
    np.duration = duration;
    np.isPlaying = isPlaying;
    return { np, {} };
}

API::Result<API::NowPlaying> failed (API::APIError e) { return { std::nullopt, e }; }

std::vector<API::LyricLine> lines (std::initializer_list<double> times)
{
    std::vector<API::LyricLine> out;
    for (auto t : times)
        out.push_back ({ t, "line " + juce::String (t) });
    return out;
}

// PNG keeps the pixels exactly and JPEG does not, which is why the colour checks on JPEG covers
// below use a threshold.
juce::MemoryBlock encode (const juce::Image& image, bool png)
{
    juce::MemoryOutputStream out;
    if (png)
        juce::PNGImageFormat().writeImageToStream (image, out);
    else
        juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::Image halves (int w, int h, juce::Colour left, juce::Colour right)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.setColour (left);
    g.fillRect (0, 0, w / 2, h);
    g.setColour (right);
    g.fillRect (w / 2, 0, w - w / 2, h);
    return image;
}

// A PNG whose header declares w x h; the pixel data is a token.
juce::MemoryBlock pngHeader (uint32_t w, uint32_t h)
{
    juce::MemoryOutputStream out;
    out.write ("\x89PNG\r\n\x1a\n", 8);
    // Writes length, type, data and checksum. The length counts the data alone, the checksum
    // covers type and data; with a wrong one the image could be refused as damaged, whatever its
    // size.
    const auto chunk = [&] (const char* type, const std::vector<uint8_t>& data)
    {
        out.writeIntBigEndian ((int) data.size());
        std::vector<uint8_t> crcInput (type, type + 4);
        crcInput.insert (crcInput.end(), data.begin(), data.end());
        out.write (crcInput.data(), crcInput.size());
        out.writeIntBigEndian ((int) crc32 (0, crcInput.data(), (uInt) crcInput.size()));
    };
    // Width and height are big-endian: 60000 becomes 0, 0, 0xea, 0x60. The 8 and 2 mean 8 bits per
    // channel and RGB, so at 3 bytes a pixel 60000 x 60000 would unpack to 10.8 GB from a file of
    // 65 bytes.
    std::vector<uint8_t> ihdr { (uint8_t) (w >> 24), (uint8_t) (w >> 16), (uint8_t) (w >> 8), (uint8_t) w,
                                (uint8_t) (h >> 24), (uint8_t) (h >> 16), (uint8_t) (h >> 8), (uint8_t) h, 8, 2, 0, 0, 0 };
    chunk ("IHDR", ihdr);
    chunk ("IDAT", { 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 });
    chunk ("IEND", {});
    return out.getMemoryBlock();
}

// A JPEG with an EXIF block giving the orientation.
juce::MemoryBlock withOrientation (const juce::MemoryBlock& jpeg, uint8_t orientation)
{
    // An APP1 segment with a big-endian TIFF block holding one entry, tag 0x0112 (orientation).
    // The length 0x22 is 34: the array's 36 bytes without the two of the marker. It has to be
    // adapted if the array changes size.
    const uint8_t exif[] = { 0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2a, 0, 0, 0, 8,
                             0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0 };
    // The first two bytes are the JPEG's start marker, which must stay in front; the segment goes
    // between it and the rest.
    juce::MemoryBlock out (jpeg.getData(), 2);
    out.append (exif, sizeof (exif));
    out.append (static_cast<const char*> (jpeg.getData()) + 2, jpeg.getSize() - 2);
    return out;
}

// The provider is declared last because it is built from the other two. It sees later changes to
// source and now, which the tests rely on. The clock captures this, so a fixture must not be
// copied or moved.
struct Fixture
{
    RecordingSource source;
    Date now = 1'000'000.0;
    NowPlayingProvider provider { source, [this] { return now; } };
};
} // namespace

TEST (WidgetTimeline, OneEntryAndA900SecondReloadWithoutLyricTiming)
{
    struct Case
    {
        const char* name;
        API::Result<API::NowPlaying> answer;
        WidgetFamily family;
        bool showLyrics;
        Kind kind;
        std::vector<std::string> calls;
    };
    const std::string art = "artwork /api/v1/artwork/track/ab12";
    // The expected calls show what is skipped: a failed or trackless answer ends after the first
    // request, and lyrics are asked for just in the large widget with the option on. The paused
    // case does fetch them but still gets one entry, since its position does not move.
    const Case cases[] = {
        { "not running", failed (API::APIError::appNotRunning), WidgetFamily::systemLarge, true, Kind::appNotRunning, { "nowplaying" } },
        { "bad answer", failed (API::APIError::badResponse), WidgetFamily::systemLarge, true, Kind::appNotRunning, { "nowplaying" } },
        { "nothing loaded", { API::NowPlaying {}, {} }, WidgetFamily::systemLarge, true, Kind::noTrack, { "nowplaying" } },
        { "paused, large", playing (10, 200, false), WidgetFamily::systemLarge, true, Kind::track, { "nowplaying", art, "lyrics" } },
        { "playing, small", playing (10, 200), WidgetFamily::systemSmall, true, Kind::track, { "nowplaying", art } },
        { "playing, medium", playing (10, 200), WidgetFamily::systemMedium, true, Kind::track, { "nowplaying", art } },
        { "playing, large, lyrics off", playing (10, 200), WidgetFamily::systemLarge, false, Kind::track, { "nowplaying", art } },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.source.nowPlaying = c.answer;
        // Lyrics are on offer in every case, so their absence from an entry comes from the
        // provider's choice and not from a failed fetch.
        f.source.lyrics = lines ({ 5, 12, 20 });
        const auto t = f.provider.timeline (c.family, { c.showLyrics, true });
        EXPECT_EQ (f.source.calls, c.calls) << c.name;
        ASSERT_EQ (t.entries.size(), 1u) << c.name;
        EXPECT_EQ (t.entries[0].content.kind, c.kind) << c.name;
        EXPECT_TRUE (t.entries[0].immersiveStyle) << c.name;
        EXPECT_EQ (t.entries[0].date, f.now);
        EXPECT_EQ (t.policy.kind, ReloadPolicy::Kind::after) << c.name;
        // The playing cases have 190 s left and still reload after 900: without lyrics shown, the
        // track's end does not shorten the wait.
        EXPECT_EQ (t.policy.date, f.now + 900) << c.name;
        if (c.kind == Kind::track)
            EXPECT_EQ (t.entries[0].content.info->lyrics.size(), c.family == WidgetFamily::systemLarge && c.showLyrics ? 3u : 0u) << c.name;
    }
}

TEST (WidgetTimeline, LyricLinesBecomeDatedEntries)
{
    Fixture f;
    f.source.nowPlaying = playing (10, 200);
    f.source.lyrics = lines ({ 5, 12, 12, 20 });
    // The clock moves while the requests run: positionDate is read after them.
    f.source.onRequest = [&] { f.now += 0.25; };
    const Date start = f.now;
    const auto t = f.provider.timeline (WidgetFamily::systemLarge, {});
    // Three requests (state, cover, lyrics) at 0.25 s each.
    const Date built = start + 0.75;
    ASSERT_EQ (t.entries.size(), 3u);
    EXPECT_EQ (t.policy.kind, ReloadPolicy::Kind::atEnd);
    const auto& info = *t.entries[0].content.info;
    EXPECT_EQ (info.positionDate, built);
    const std::pair<Date, int> expected[] = { { built, 0 }, { built + 1.5, 1 }, { built + 9.5, 3 } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_DOUBLE_EQ (t.entries[i].date, expected[i].first) << i;
        EXPECT_EQ (t.entries[i].content.info->lyricCurrentIndex, expected[i].second) << i;
        EXPECT_EQ (t.entries[i].content.info->positionDate, built) << i;
    }
    // At each entry's date its line has started (the repeated 12 s line counts from there too).
    const int current[] = { 0, 2, 3 };
    // lyricIndex gives the last line that has started, hence 2 here where the entry itself names
    // 1.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (t.entries[i].content.info->lyricIndex (t.entries[i].date), current[i]) << i;
    }
}

TEST (WidgetTimeline, AllLinesPastReloadAtTheTrackEndOrAfter900Seconds)
{
    struct Case
    {
        double position, duration, after;
    };
    // The wait is the time left, at most 900 s: 160 - 100 gives 60, and 1990 is cut to 900. With
    // no duration, or a position at or past the end, there is no time left to use and 900 applies.
    const Case cases[] = { { 100, 160, 60 }, { 10, 2000, 900 }, { 100, 0, 900 }, { 200, 200, 900 }, { 250, 200, 900 } };
    for (const auto& c : cases)
    {
        Fixture f;
        f.source.nowPlaying = playing (c.position, c.duration);
        f.source.lyrics = lines ({ 1, 2, 3 });
        const auto t = f.provider.timeline (WidgetFamily::systemLarge, {});
        ASSERT_EQ (t.entries.size(), 1u);
        EXPECT_EQ (t.entries[0].content.info->lyricCurrentIndex, 2);
        EXPECT_EQ (t.policy.kind, ReloadPolicy::Kind::after);
        EXPECT_DOUBLE_EQ (t.policy.date, f.now + c.after) << c.position << "/" << c.duration;
    }
}

TEST (WidgetTimeline, CurrentLyricLine)
{
    NowPlayingEntry::TrackInfo info;
    info.lyrics = lines ({ 5, 12, 20 });
    info.position = 10;
    info.positionDate = 500;
    struct Case
    {
        bool playing;
        double position;
        Date at;
        std::optional<int> index;
    };
    // While playing, the position is carried forward from positionDate: at 501.5 it is 11.5, which
    // reaches 12 - 0.5, and at 501.49 it falls just short. Position 2 is before 4.5, where the
    // first line would begin, so there is no index.
    const Case cases[] = {
        { true, 10, 500, 0 },
        { true, 10, 501.5, 1 },    // 12 - 0.5 reached exactly
        { true, 10, 501.49, 0 },
        { true, 11.6, 500, 1 },     // within 0.5 s counts as current
        { true, 2, 500, std::nullopt },
        { false, 10, 10'000, 0 },   // paused: only the position counts
        { false, 19.5, 0, 2 },
        { true, 10, 600, 2 },
    };
    for (const auto& c : cases)
    {
        info.isPlaying = c.playing;
        info.position = c.position;
        EXPECT_EQ (info.lyricIndex (c.at), c.index) << c.position << " at " << c.at;
    }
    info.lyrics.clear();
    EXPECT_EQ (info.lyricIndex (500), std::nullopt);

    // Before the first line the first entry still shows line 0.
    Fixture f;
    f.source.nowPlaying = playing (1, 200);
    f.source.lyrics = lines ({ 5, 12 });
    const auto t = f.provider.timeline (WidgetFamily::systemLarge, {});
    // One entry for now and one for each line still to come, at 3.5 s and 10.5 s.
    ASSERT_EQ (t.entries.size(), 3u);
    EXPECT_EQ (t.entries[0].content.info->lyricCurrentIndex, 0);
    EXPECT_EQ (t.entries[0].content.info->lyricIndex (t.entries[0].date), std::nullopt);
}

TEST (WidgetTimeline, DateRanges)
{
    NowPlayingEntry::TrackInfo info;
    info.positionDate = 1000;
    info.position = 30;
    struct Case
    {
        double duration;
        DateRange progress, elapsed;
    };
    // Both ranges start where the track began, 1000 - 30 = 970. They end a duration later but at
    // least 1 s after the start; 970.5 + 0.5 is that same 971. Without a positive duration the bar
    // keeps the 1 s range, while the elapsed time runs on without an end.
    const Case cases[] = {
        { 200, { 970, 1170 }, { 970, 1170 } },
        { 1, { 970, 971 }, { 970, 971 } },
        { 0.5, { 970, 971 }, { 970, 970.5 + 0.5 } },
        { 0, { 970, 971 }, { 970, distantFuture } },
        { -3, { 970, 971 }, { 970, distantFuture } },
    };
    for (const auto& c : cases)
    {
        info.duration = c.duration;
        EXPECT_EQ (info.progressRange(), c.progress) << c.duration;
        EXPECT_EQ (info.elapsedTextRange(), c.elapsed) << c.duration;
    }
}

TEST (WidgetTimeline, EntryFieldsFromTheAnswer)
{
    Fixture f;
    auto answer = playing (3, 100);
    answer.value->track->title = "";
    answer.value->track->artist = "";
    answer.value->isFavorite = true;
    f.source.nowPlaying = answer;
    auto e = f.provider.loadEntry (WidgetFamily::systemMedium, {});
    ASSERT_EQ (e.content.kind, Kind::track);
    auto& info = *e.content.info;
    // An empty title gets a substitute text, an empty artist stays empty.
    EXPECT_EQ (info.title, "Unknown Title");
    EXPECT_EQ (info.artist, "");
    EXPECT_EQ (info.album, "LP");
    EXPECT_EQ (info.trackId, "ab12");
    EXPECT_TRUE (info.isFavorite);
    EXPECT_FALSE (info.isMuted); // not reported
    EXPECT_FALSE (info.artwork.isValid());
    EXPECT_FALSE (e.immersiveStyle);

    answer.value->isMuted = true;
    // The source holds a copy of the answer, so the edit above has to be assigned again.
    f.source.nowPlaying = answer;
    f.source.artwork = juce::MemoryBlock ("not an image", 12);
    // This replaces the entry that info refers into, so the checks below go through e again.
    e = f.provider.loadEntry (WidgetFamily::systemSmall, {});
    EXPECT_TRUE (e.content.info->isMuted);
    EXPECT_FALSE (e.content.info->artwork.isValid());
    EXPECT_EQ (e.content.kind, Kind::track);

    EXPECT_EQ (f.provider.placeholder().content.kind, Kind::noTrack);
    EXPECT_EQ (f.provider.placeholder().date, f.now);
}

TEST (WidgetTimeline, PreviewShowsTheSampleWhateverTheOptions)
{
    Fixture f;
    // The last argument asks for the preview: it makes no request and ignores the immersive option
    // passed as true.
    const auto e = f.provider.snapshot (WidgetFamily::systemLarge, { true, true }, true);
    EXPECT_TRUE (f.source.calls.empty());
    ASSERT_EQ (e.content.kind, Kind::track);
    EXPECT_FALSE (e.immersiveStyle);
    EXPECT_EQ (e.content.info->title, "Sample Track");
    EXPECT_EQ (e.content.info->position, 42);
    EXPECT_EQ (e.content.info->duration, 210);
    EXPECT_TRUE (e.content.info->isPlaying);
    // Without the preview flag the same call does ask the player, and its failure shows.
    f.source.nowPlaying = failed (API::APIError::appNotRunning);
    EXPECT_EQ (f.provider.snapshot (WidgetFamily::systemLarge, {}, false).content.kind, Kind::appNotRunning);
}

TEST (WidgetThumbnail, SafeDecodingAtMost256PixelsUpright)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int width, height; // 0: no artwork
    };
    const auto wide = encode (halves (600, 300, juce::Colours::red, juce::Colours::blue), true);
    const auto jpeg = encode (halves (40, 20, juce::Colours::red, juce::Colours::blue), false);
    juce::MemoryBlock truncated (jpeg.getData(), jpeg.getSize() / 2);
    juce::MemoryBlock damagedPng (wide.getData(), wide.getSize());
    // XOR with a non-zero value is sure to change the byte. The damage is done to a copy, as the
    // intact PNG is a case too.
    static_cast<char*> (damagedPng.getData())[wide.getSize() / 2] ^= 0x5a;
    // The longer side is brought down to 256 with the proportions kept, so 600 x 300 becomes 256 x
    // 128; smaller covers are not enlarged. Orientation 6 swaps width and height, 3 does not.
    // Damaged or cut-off data gives no image rather than a partial one, and 8193 x 8192 is one
    // column past a square of 8192.
    const Case cases[] = {
        { "wide PNG", wide, 256, 128 },
        { "small JPEG kept at its size", jpeg, 40, 20 },
        { "EXIF orientation 6", withOrientation (jpeg, 6), 20, 40 },
        { "EXIF orientation 3", withOrientation (jpeg, 3), 40, 20 },
        { "truncated JPEG", truncated, 0, 0 },
        { "damaged PNG", damagedPng, 0, 0 },
        { "60000 x 60000 PNG header", pngHeader (60000, 60000), 0, 0 },
        { "8193 x 8192 PNG header", pngHeader (8193, 8192), 0, 0 },
        { "text", juce::MemoryBlock ("hello world", 11), 0, 0 },
        { "empty", juce::MemoryBlock(), 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto image = NowPlayingProvider::makeThumbnail (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (image.isValid() ? image.getWidth() : 0, c.width) << c.name;
        EXPECT_EQ (image.isValid() ? image.getHeight() : 0, c.height) << c.name;
    }

    // Orientation 6 turns the picture a quarter clockwise: the left (red) half ends on top.
    const auto rotated = withOrientation (jpeg, 6);
    const auto upright = NowPlayingProvider::makeThumbnail (rotated.getData(), rotated.getSize());
    ASSERT_TRUE (upright.isValid());
    // The upright image is 20 x 40, so rows 5 and 34 lie well inside the two halves, away from the
    // blurred edge between them.
    EXPECT_GT (upright.getPixelAt (10, 5).getRed(), 200);
    EXPECT_GT (upright.getPixelAt (10, 34).getBlue(), 200);
    // A half turn leaves the size at 40 x 20, so the colours alone can show it: blue is now on the
    // left.
    const auto turned = withOrientation (jpeg, 3);
    const auto half = NowPlayingProvider::makeThumbnail (turned.getData(), turned.getSize());
    EXPECT_GT (half.getPixelAt (5, 10).getBlue(), 200);
    EXPECT_GT (half.getPixelAt (34, 10).getRed(), 200);
}
