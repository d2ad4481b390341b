/*
 * Turns the player's state into dated entries for the widget to show, and decides when to ask
 * again. loadEntry() fetches the state, then the cover and, for the large family, the lyrics.
 * timeline() spreads a playing track with lyrics over one entry per coming line, or else keeps a
 * single entry. Dates are extrapolated from a position and the moment it was noted, so nothing has
 * to be fetched between two lines. The cover is turned upright and shrunk here before it goes into
 * an entry.
 */
#include "NowPlayingTimeline.h"

#include "Utils/ImageUtil.h"

#include <chrono>
#include <mutex>

namespace glimpsel
{
Date systemNow()
{
    using namespace std::chrono;
    return duration<double> (system_clock::now().time_since_epoch()).count();
}

// The start is the moment the track would have begun had it played without a pause. With
// positionDate 1000, position 42 and duration 210 the range is 958 to 1168. A duration of 1 s or
// less, also an unknown 0, yields a range of 1 s, so it is never empty or reversed.
DateRange NowPlayingEntry::TrackInfo::progressRange() const
{
    const Date start = positionDate - position;
    return { start, start + (duration <= 1.0 ? 1.0 : duration) };
}

DateRange NowPlayingEntry::TrackInfo::elapsedTextRange() const
{
    // Without a known length the elapsed time counts on with no end, instead of stopping after the
    // 1 s that progressRange() would give.
    if (duration > 0)
        return progressRange();
    return { positionDate - position, distantFuture };
}

// With position 42, three seconds after positionDate, a playing track stands at 45 and the target
// is 45.5, so a line at 45.4 is already current. While paused the date plays no part. Before the
// first line is due there is no index.
std::optional<int> NowPlayingEntry::TrackInfo::lyricIndex (Date at) const
{
    double elapsed = position;
    if (isPlaying)
        elapsed += at - positionDate;
    const double target = elapsed + lyricAdvanceTime;
    std::optional<int> found;
    for (size_t i = 0; i < lyrics.size(); ++i)
        if (lyrics[i].time <= target)
            found = (int) i;
    return found;
}

namespace
{
NowPlayingEntry makeEntry (Date date, NowPlayingEntry::Content::Kind kind, bool immersive)
{
    NowPlayingEntry e;
    e.date = date;
    e.content.kind = kind;
    e.immersiveStyle = immersive;
    return e;
}

// The EXIF orientation (1..8) of a JPEG, 1 when it has none.
int jpegOrientation (const unsigned char* b, size_t size)
{
    if (size < 4 || b[0] != 0xff || b[1] != 0xd8)
        return 1;
    // Walks the segments after the two-byte start marker. A segment's length counts its own two
    // length bytes but not the marker, so one of length 16 at offset 2 is followed by the next at
    // 20.
    size_t pos = 2;
    while (pos + 4 <= size && b[pos] == 0xff)
    {
        const int marker = b[pos + 1];
        const size_t len = ((size_t) b[pos + 2] << 8) | b[pos + 3];
        // Compressed image data follows marker 0xda, so no more segments can be read there. A
        // length below 2 or past the end of the data also ends the walk, with orientation 1.
        if (marker == 0xda || len < 2 || pos + 2 + len > size)
            break;
        const auto* seg = b + pos + 4;
        const size_t segLen = len - 2;
        // 14 bytes are the 6 of the Exif signature and the 8 of the TIFF header, so the reads up
        // to u32 (4) stay inside the segment. Other 0xe1 segments, which lack the signature, are
        // passed over.
        if (marker == 0xe1 && segLen >= 14 && std::memcmp (seg, "Exif\0\0", 6) == 0)
        {
            const auto* tiff = seg + 6;
            const size_t tiffLen = segLen - 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (! little && ! (tiff[0] == 'M' && tiff[1] == 'M'))
                return 1;
            const auto u16 = [&] (size_t o) -> unsigned { return little ? tiff[o] | (tiff[o + 1] << 8) : (tiff[o] << 8) | tiff[o + 1]; };
            const auto u32 = [&] (size_t o) -> size_t { return little ? (size_t) u16 (o) | ((size_t) u16 (o + 2) << 16) : ((size_t) u16 (o) << 16) | u16 (o + 2); };
            const size_t ifd = u32 (4);
            if (ifd + 2 > tiffLen)
                return 1;
            const unsigned count = u16 (ifd);
            for (unsigned i = 0; i < count; ++i)
            {
                // Directory entries are 12 bytes each, after a two-byte count; the value starts at
                // byte 8 of an entry.
                const size_t e = ifd + 2 + (size_t) i * 12;
                if (e + 12 > tiffLen)
                    return 1;
                if (u16 (e) == 0x0112)
                {
                    const unsigned v = u16 (e + 8);
                    return v >= 1 && v <= 8 ? (int) v : 1;
                }
            }
            return 1;
        }
        pos += 2 + len;
    }
    return 1;
}

// Draws the image upright and at most maxSide on its longer side.
juce::Image orientAndScale (const juce::Image& src, int orientation, int maxSide)
{
    // Orientations 5 to 8 lie on their side, so width and height change places.
    const bool swaps = orientation >= 5;
    const int uprightW = swaps ? src.getHeight() : src.getWidth();
    const int uprightH = swaps ? src.getWidth() : src.getHeight();
    // Capped at 1, so small covers are never enlarged. A 3000 x 2000 image with orientation 6 is
    // 2000 x 3000 upright and comes out as 171 x 256.
    const double scale = std::min (1.0, (double) maxSide / std::max (uprightW, uprightH));
    // A very thin image would round to 0 on its short side, and an image needs at least one pixel.
    const int outW = std::max (1, (int) std::lround (uprightW * scale));
    const int outH = std::max (1, (int) std::lround (uprightH * scale));
    if (orientation == 1 && outW == src.getWidth() && outH == src.getHeight())
        return src;

    const float w = (float) src.getWidth(), h = (float) src.getHeight();
    juce::AffineTransform t;
    // Each matrix moves the source rectangle onto the upright one with its corner at the origin.
    // For 6, a quarter turn clockwise, x becomes h - y and y becomes x.
    switch (orientation)
    {
        case 2: t = juce::AffineTransform (-1, 0, w, 0, 1, 0); break;
        case 3: t = juce::AffineTransform (-1, 0, w, 0, -1, h); break;
        case 4: t = juce::AffineTransform (1, 0, 0, 0, -1, h); break;
        case 5: t = juce::AffineTransform (0, 1, 0, 1, 0, 0); break;
        case 6: t = juce::AffineTransform (0, -1, h, 1, 0, 0); break;
        case 7: t = juce::AffineTransform (0, -1, h, -1, 0, w); break;
        case 8: t = juce::AffineTransform (0, 1, 0, -1, 0, w); break;
        default: break;
    }
    // Two factors, because rounding makes them differ slightly: 171/2000 against 256/3000 in the
    // case above.
    t = t.scaled ((float) outW / (float) uprightW, (float) outH / (float) uprightH);
    juce::Image out (src.hasAlphaChannel() ? juce::Image::ARGB : juce::Image::RGB, outW, outH, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (src, t);
    return out;
}
} // namespace

juce::Image NowPlayingProvider::makeThumbnail (const void* data, size_t size)
{
    auto image = ImageUtil::decodeImage (data, size, maxArtworkPixels);
    if (! image.isValid())
        return {};
    // Data that does not begin as a JPEG gets orientation 1 and is only scaled.
    return orientAndScale (image, jpegOrientation (static_cast<const unsigned char*> (data), size), thumbnailMaxPixels);
}

NowPlayingProvider::NowPlayingProvider (PlayerSource& s, Clock c) : source (s), clock (std::move (c)) {}

NowPlayingEntry NowPlayingProvider::placeholder() const
{
    return makeEntry (clock(), NowPlayingEntry::Content::Kind::noTrack, false);
}

const NowPlayingEntry& NowPlayingProvider::sampleEntry (const Clock& clock)
{
    // C++ runs the initialiser of a local static once even when threads race for it, and the
    // returned reference stays valid to the end of the process.
    static const NowPlayingEntry sample = [&]
    {
        const Date now = clock();
        NowPlayingEntry::TrackInfo info;
        info.trackId = "sample";
        info.title = "Sample Track";
        info.artist = "Sample Artist";
        info.album = "Sample Album";
        info.isPlaying = true;
        info.position = 42;
        info.duration = 210;
        info.positionDate = now;
        auto e = makeEntry (now, NowPlayingEntry::Content::Kind::track, false);
        e.content.info = std::move (info);
        return e;
    }();
    return sample;
}

NowPlayingEntry NowPlayingProvider::snapshot (WidgetFamily family, const NowPlayingOptions& options, bool isPreview)
{
    if (isPreview)
        return sampleEntry (clock);
    return loadEntry (family, options);
}

NowPlayingEntry NowPlayingProvider::loadEntry (WidgetFamily family, const NowPlayingOptions& options)
{
    const bool immersive = options.immersiveStyle;
    auto answer = source.fetchNowPlaying();
    // Every failed fetch is shown as the player not running, whatever the cause.
    if (! answer)
        return makeEntry (clock(), NowPlayingEntry::Content::Kind::appNotRunning, immersive);
    const auto& np = *answer.value;
    if (! np.track)
        return makeEntry (clock(), NowPlayingEntry::Content::Kind::noTrack, immersive);

    NowPlayingEntry::TrackInfo info;
    // Cover and lyrics are extras: when either fetch fails the entry still shows the track, with a
    // null image or no lines.
    if (auto bytes = source.fetchArtwork (np.track->coverArtPath))
        info.artwork = makeThumbnail (bytes->getData(), bytes->getSize());
    if (family == WidgetFamily::systemLarge && options.showLyrics)
        if (auto lines = source.fetchLyrics())
            info.lyrics = std::move (*lines);

    info.trackId = np.track->id;
    info.title = np.track->title.isEmpty() ? juce::String ("Unknown Title") : np.track->title;
    info.artist = np.track->artist;
    info.album = np.track->album;
    info.isPlaying = np.isPlaying;
    info.isFavorite = np.isFavorite;
    info.isMuted = np.isMuted.value_or (false);
    info.position = np.position;
    info.duration = np.duration;
    info.positionDate = clock();

    auto entry = makeEntry (clock(), NowPlayingEntry::Content::Kind::track, immersive);
    entry.content.info = std::move (info);
    return entry;
}

// Returns at least one entry, with strictly rising dates; TimelineScheduler stops at the first
// later entry and takes the last one as the end, so the order matters.
std::vector<NowPlayingEntry> NowPlayingProvider::makeLyricTimedEntries (const NowPlayingEntry& entry,
                                                                        const NowPlayingEntry::TrackInfo& info)
{
    std::vector<NowPlayingEntry> result;
    const auto withIndex = [&] (Date date, int index)
    {
        auto e = makeEntry (date, NowPlayingEntry::Content::Kind::track, entry.immersiveStyle);
        e.content.info = info;
        e.content.info->lyricCurrentIndex = index;
        result.push_back (std::move (e));
    };
    withIndex (entry.date, info.lyricIndex (entry.date).value_or (0));
    Date last = entry.date;
    for (size_t i = 0; i < info.lyrics.size(); ++i)
    {
        // The inverse of lyricIndex(): with position 42, a line at 50 is dated 7.5 s after
        // positionDate. Lines already due fall at or before the last date and get no entry.
        const Date d = info.positionDate + (info.lyrics[i].time - NowPlayingEntry::TrackInfo::lyricAdvanceTime - info.position);
        if (d > last)
        {
            withIndex (d, (int) i);
            last = d;
        }
    }
    return result;
}

Timeline NowPlayingProvider::timeline (WidgetFamily family, const NowPlayingOptions& options)
{
    auto entry = loadEntry (family, options);
    Timeline t;
    const auto* info = entry.content.kind == NowPlayingEntry::Content::Kind::track ? &*entry.content.info : nullptr;
    if (info != nullptr && info->isPlaying && ! info->lyrics.empty())
    {
        t.entries = makeLyricTimedEntries (entry, *info);
        // A single entry means that no line is still to come, so its date would ask for a reload
        // at once; the rest of the track sets the time instead.
        if (t.entries.size() >= 2)
        {
            t.policy = { ReloadPolicy::Kind::atEnd, 0 };
            return t;
        }
        // At position 200 of 210 the next load is due in 10 s, when the next track may begin. An
        // unknown duration or a position past the end leaves the 900 s.
        double remaining = defaultReloadSeconds;
        if (info->duration > 0 && info->position < info->duration)
            remaining = info->duration - info->position;
        t.policy = { ReloadPolicy::Kind::after, clock() + std::min (remaining, defaultReloadSeconds) };
        return t;
    }
    t.entries.push_back (std::move (entry));
    t.policy = { ReloadPolicy::Kind::after, clock() + defaultReloadSeconds };
    return t;
}
} // namespace glimpsel
