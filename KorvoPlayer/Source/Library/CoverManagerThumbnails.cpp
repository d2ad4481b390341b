// Thumbnails in the three size classes, blurred backgrounds and cover palettes, each served
// from its memory cache once made.

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/VideoMetadataProbe.h"
#include "Utils/ImageUtil.h"
#include "Utils/StringUtil.h"

#include <algorithm>
#include <sys/stat.h>
#include <cmath>

using juce::Image;
using juce::String;

namespace
{
Image decodeCoverFile (const juce::File& file)
{
    return file == juce::File() || ! file.existsAsFile() ? Image() : ImageUtil::decodeImageFile (file);
}

// This and the two helpers below treat everything except 1 as class 2, so callers must rule out
// the full-size class first.
int thumbnailSide (int sizeClass) { return sizeClass == 1 ? 200 : 80; }

CoverManager::LruImageCache& thumbnailCache (int sizeClass)
{
    return sizeClass == 1 ? CoverManager::getLod1CacheStatic() : CoverManager::getLod2CacheStatic();
}

int thumbnailCapacity (int sizeClass)
{
    return sizeClass == 1 ? CoverManager::lod1Capacity : CoverManager::lod2Capacity;
}

// Scales each axis on its own, so the aspect is kept only if the caller chose w and h to match.
// The source must be valid, since its width and height are divisors.
Image drawScaled (const Image& source, int w, int h, juce::Graphics::ResamplingQuality quality)
{
    Image out (Image::ARGB, w, h, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (quality);
    g.drawImageTransformed (source, juce::AffineTransform::scale ((float) w / (float) source.getWidth(),
                                                                  (float) h / (float) source.getHeight()));
    return out;
}

//==============================================================================
// Colour histogram of a cover: 8 levels per component, sampled on a grid of about 64 columns.
struct ColourHistogram
{
    // The highest bin is 7 * 256 + 7 * 16 + 7 = 1911, so 2048 entries hold them all; bins between
    // the used levels stay zero.
    std::array<int, 2048> counts {};
    std::array<float, 2048> weights {};
    // Stays -1 when every sampled pixel was too dark or too bright, which getCoverPalette takes as
    // the sign to use its fallback.
    int bestBin = -1;
    float bestWeight = -1.0f;
};

// Gives straight components from 0 to 1 for each pixel format, so the histogram need not know
// about alpha.
void readRgb (const Image::BitmapData& bitmap, Image::PixelFormat format, int x, int y, float& r, float& g, float& b)
{
    const auto* p = bitmap.getPixelPointer (x, y);
    if (format == Image::ARGB)
    {
        const auto* px = reinterpret_cast<const juce::PixelARGB*> (p);
        const int a = px->getAlpha();
        // ARGB pixels are stored premultiplied, so the alpha is divided out: 64 at alpha 128
        // becomes 127. Alpha 0 has no colour to recover and would divide by zero.
        const auto un = [a] (int c) { return a == 0 ? 0 : juce::jmin (255, c * 255 / a); };
        r = (float) un (px->getRed()) / 255.0f;
        g = (float) un (px->getGreen()) / 255.0f;
        b = (float) un (px->getBlue()) / 255.0f;
    }
    else if (format == Image::RGB)
    {
        const auto* px = reinterpret_cast<const juce::PixelRGB*> (p);
        r = (float) px->getRed() / 255.0f;
        g = (float) px->getGreen() / 255.0f;
        b = (float) px->getBlue() / 255.0f;
    }
    else
    {
        // A single-channel image is read as grey.
        r = g = b = (float) *p / 255.0f;
    }
}

ColourHistogram buildColourHistogram (const Image& cover)
{
    ColourHistogram h;
    const Image::BitmapData bitmap (cover, Image::BitmapData::readOnly);
    // The width sets the step for both axes: a 640 by 640 cover is read every 10 pixels, 4096
    // samples in all. Below 128 pixels of width every pixel is read.
    const int step = juce::jmax (1, cover.getWidth() / 64);
    for (int y = 0; y < bitmap.height; y += step)
        for (int x = 0; x < bitmap.width; x += step)
        {
            float r, g, b;
            readRgb (bitmap, cover.getFormat(), x, y, r, g, b);
            const float mean = (r + g + b) / 3.0f;
            // Near-black and near-white pixels are left out, so borders and paper do not win over
            // the actual colours.
            if (mean < 0.12f || mean > 0.96f)
                continue;
            // Red 1.0, green 0.5 and blue 0 give levels 7, 3 and 0, thus bin 7 * 256 + 3 * 16 =
            // 1840. Level 7 needs a full 1.0, because the cast cuts off the fraction. binColour
            // undoes this layout, so the two must change together.
            const int bin = (int) (r * 7.0f) * 256 + (int) (g * 7.0f) * 16 + (int) (b * 7.0f);
            h.counts[(size_t) bin] += 1;
            const float mx = std::max ({ r, g, b }), mn = std::min ({ r, g, b });
            const float saturationTerm = mx > 0.001f ? (mx - mn) / mx + 0.4f : 0.4f;
            // Favours frequent, saturated colours of middling brightness. At mean 0.55 the tenth
            // sample of a fully saturated bin weighs 1.4 * 10 = 14 and a grey one 0.4 * 10 = 4.
            // The count is the one so far and the colour is this sample's, so a bin ends with the
            // weight of its last sample while bestWeight keeps the greatest seen.
            const float weight = (1.0f - std::abs (mean - 0.55f)) * saturationTerm * (float) h.counts[(size_t) bin];
            h.weights[(size_t) bin] = weight;
            if (weight > h.bestWeight)
            {
                h.bestWeight = weight;
                h.bestBin = bin;
            }
        }
    return h;
}

// Turns a bin back into a colour at 36 per level, so level 7 becomes 252 and the result fits a
// byte: bin 1840 gives (252, 108, 0).
juce::Colour binColour (int bin)
{
    return juce::Colour ((juce::uint8) (36 * (bin / 256)), (juce::uint8) (36 * ((bin / 16) % 16)), (juce::uint8) (36 * (bin % 16)));
}

// Keeps the hue and limits saturation to 0.45 to 0.95 and brightness to 0.55 to 0.85. For (252,
// 108, 0) the saturation 1.0 becomes 0.95 and the brightness 0.99 becomes 0.85.
juce::Colour tuned (juce::Colour c)
{
    const int mx = std::max ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
    const int mn = std::min ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
    const float sat = juce::jlimit (0.45f, 0.95f, mx == 0 ? 0.0f : (float) (mx - mn) / (float) mx);
    const float bright = juce::jlimit (0.55f, 0.85f, (float) mx / 255.0f);
    return c.withSaturation (sat).withBrightness (bright);
}

// Weighted RGB distance in which red and blue count differently with the average red. Black to
// white is 3.0. One green level of the histogram (36 of 255) is about 0.28 and two are about 0.56,
// so the 0.35 used below separates colours two green levels apart but not neighbours.
double colourDistance (juce::Colour a, juce::Colour b)
{
    const double r1 = a.getRed() / 255.0, r2 = b.getRed() / 255.0;
    const double dR = r1 - r2, dG = (a.getGreen() - b.getGreen()) / 255.0, dB = (a.getBlue() - b.getBlue()) / 255.0;
    const double m = (r1 + r2) / 2.0;
    return std::sqrt ((2.0 + m) * dR * dR + 4.0 * dG * dG + (3.0 - m) * dB * dB);
}

juce::Colour extractSecondaryColour (const Image& cover, juce::Colour dominant)
{
    const auto h = buildColourHistogram (cover);
    std::vector<std::pair<float, int>> entries;
    for (int bin = 0; bin < 2048; ++bin)
        if (h.counts[(size_t) bin] > 0)
            entries.emplace_back (h.weights[(size_t) bin], bin);
    if (entries.empty())
        return dominant;
    // Equal weights keep the lower bin first, so the same cover gives the same colour each time.
    // Since the weights are those of each bin's last sample, the front entry need not be the
    // histogram's bestBin.
    std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    const auto top = binColour (entries.front().second);
    for (size_t i = 1; i < entries.size(); ++i)
    {
        const auto c = binColour (entries[i].second);
        if (colourDistance (c, dominant) > 0.35 || colourDistance (c, top) > 0.35)
            return tuned (c);
    }
    return top;
}

//==============================================================================
// The Standard background's tone steps, on an ARGB image in place.
void saturate (Image& image, float s)
{
    const Image::BitmapData bitmap (image, Image::BitmapData::readWrite);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            float c[3] = { (float) px->getRed(), (float) px->getGreen(), (float) px->getBlue() };
            const float mx = std::max ({ c[0], c[1], c[2] }), mn = std::min ({ c[0], c[1], c[2] });
            const float mid = (mx + mn) / 2.0f, d = mx - mn;
            juce::uint8 out[3];
            for (int i = 0; i < 3; ++i)
            {
                const float v = d == 0.0f ? mid : mid - d * s / 2.0f + (c[i] - mn) * s;
                out[i] = (juce::uint8) (int) (juce::jlimit (0.0f, 255.0f, v) + 0.5f);
            }
            px->setARGB (px->getAlpha(), out[0], out[1], out[2]);
        }
}

juce::uint8 scaled (juce::uint8 c, double k) { return (juce::uint8) juce::jlimit (0, 255, (int) (c * k + 0.5)); }

void compressHighlightsAndCap (Image& image)
{
    const Image::BitmapData bitmap (image, Image::BitmapData::readWrite);
    double sum = 0.0;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            const double L = 0.2126 * px->getRed() / 255.0 + 0.7152 * px->getGreen() / 255.0 + 0.0722 * px->getBlue() / 255.0;
            double k = 1.0;
            if (L > 0.62)
            {
                // Luminance above 0.62 is bent onto a curve that starts at 0.62 without a jump and
                // never passes 0.82: white (1.0) comes down to about 0.79, that is 255 to 201. One
                // factor for all three components keeps their proportions.
                k = (0.62 + 0.2 * (1.0 - std::exp (-(L - 0.62) / 0.2))) / L;
                if (k < 1.0)
                    px->setARGB (px->getAlpha(), scaled (px->getRed(), k), scaled (px->getGreen(), k), scaled (px->getBlue(), k));
            }
            sum += L * k;
        }
    // The mean is that of the image after the highlight step, which is why L * k was summed. The
    // image must have at least one pixel.
    const double mean = sum / ((double) bitmap.width * bitmap.height);
    if (mean <= 0.6)
        return;
    // Darkens the whole picture evenly until its mean luminance is about 0.6: a mean of 0.75 gives
    // the factor 0.8.
    const double f = 0.6 / mean;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            px->setARGB (px->getAlpha(), scaled (px->getRed(), f), scaled (px->getGreen(), f), scaled (px->getBlue(), f));
        }
}

// Cuts the middle of the cover to the wanted aspect, then desaturates, blurs and limits the
// brightness. The result has the aspect of the target but not its pixel size, so one image serves
// every size of that shape.
Image standardBackground (const Image& cover, float aspect, float saturation, int radius, int iterations)
{
    const float s = juce::jlimit (0.0f, 1.0f, saturation);
    const int W = cover.getWidth(), H = cover.getHeight();
    const float coverAspect = (float) W / (float) H;
    juce::Rectangle<int> crop;
    if (aspect < coverAspect)
    {
        const int cw = juce::jmax (1, (int) (aspect * (float) H));
        crop = { (W - cw) / 2, 0, cw, H };
    }
    else
    {
        // A 1000 by 1000 cover for a 16:9 area keeps 562 rows starting at row 219. The lower limit
        // of 1 keeps an extreme aspect from making an empty crop.
        const int ch = juce::jmax (1, (int) ((float) W / aspect));
        crop = { 0, (H - ch) / 2, W, ch };
    }
    int w = crop.getWidth(), h = crop.getHeight();
    // Halved once, not down to 500: the 1000 by 562 crop becomes 500 by 281, and one 3000 wide
    // becomes 1500.
    if (juce::jmax (w, h) > 500)
    {
        w = juce::jmax (1, w / 2);
        h = juce::jmax (1, h / 2);
    }

    // Always a fresh ARGB image: the tone steps cast its pixels to PixelARGB and write in place,
    // which would misread an RGB cover and change the caller's one.
    Image working (Image::ARGB, w, h, true);
    {
        juce::Graphics g (working);
        g.drawImage (cover, 0, 0, w, h, crop.getX(), crop.getY(), crop.getWidth(), crop.getHeight());
    }
    saturate (working, s);
    // With no radius or no iterations, or when the blur fails, the unblurred picture goes on. The
    // tone limit comes last so that it measures the pixels that are shown.
    if (iterations >= 1 && radius > 0)
    {
        auto blurred = ImageUtil::applyBlurAccelerate (working, radius, iterations, false);
        if (blurred.isValid())
            working = blurred;
    }
    compressHighlightsAndCap (working);
    return working;
}
} // namespace

//==============================================================================
CoverManager::LruImageCache& CoverManager::getBlurredBgCacheStatic()
{
    static LruImageCache cache;
    return cache;
}

CoverManager::LruImageCache& CoverManager::getBlurredBgSimpleCacheStatic()
{
    static LruImageCache cache;
    return cache;
}

CoverManager::LruPaletteCache& CoverManager::getCoverPaletteCacheStatic()
{
    static LruPaletteCache cache;
    return cache;
}

// Puts the state of the track file, and of the stored cover if there is a key, into the cache key.
// A changed file thus misses the cache without being invalidated, and its old entry ages out.
String CoverManager::thumbnailCacheKey (const String& filePath, const String& coverKey)
{
    // The inode changes when a file is replaced by a rename (the disk cache writes so) and the
    // nanosecond time when it is rewritten in place; whole seconds would miss a quick rewrite.
    String key (filePath);
    auto stamp = [&key] (const juce::File& file)
    {
        struct stat st {};
        // A missing file still adds its mark "|-", so the key changes when a cover first appears
        // on disk.
        if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        {
            key << "|-";
            return;
        }
        key << "|" << String ((juce::int64) st.st_ino) << ":" << String ((juce::int64) st.st_mtim.tv_sec) << "."
            << String ((juce::int64) st.st_mtim.tv_nsec) << ":" << String ((juce::int64) st.st_size);
    };
    // juce::File expects an absolute path, so any other text is stamped as a missing file.
    stamp (juce::File::isAbsolutePath (filePath) ? juce::File (filePath) : juce::File());
    if (coverKey.isNotEmpty())
        stamp (CoverProvider::getCachedCoverFile (coverKey));
    return key;
}

// Classes 1 and 2 give a thumbnail, any other value the full cover. The sources go from cheap to
// costly: memory under the stamped key, the stored JPEG, memory under the bare path, then a frame
// of the video.
Image CoverManager::getThumbnail (const String& filePath, const String& coverKey, int sizeClass)
{
    const bool thumbnail = sizeClass == 1 || sizeClass == 2;
    const auto key = thumbnailCacheKey (filePath, coverKey);
    if (thumbnail)
    {
        auto hit = thumbnailCache (sizeClass).get (key);
        if (hit.isValid())
            return hit;
    }

    // The stored cover comes first: what memory holds under the bare path may be older.
    auto& full = getFullCoverCacheStatic();
    auto cover = full.get (key);
    if (! cover.isValid() && coverKey.isNotEmpty())
    {
        cover = decodeCoverFile (CoverProvider::getCachedCoverFile (coverKey));
        if (cover.isValid())
        {
            // Stored twice: the stamped key answers repeats of this call, and the bare path serves
            // code that knows only the track, such as the size comparison after a large download.
            full.set (key, cover, fullCoverCapacity);
            full.set (filePath, cover, fullCoverCapacity);
        }
    }
    if (! cover.isValid())
        cover = full.get (filePath);

    if (! cover.isValid())
    {
        // A video frame can take seconds: never on the message thread.
        if (juce::MessageManager::existsAndIsCurrentThread())
            return ImageUtil::emptyImage();
        const juce::File file (juce::File::isAbsolutePath (filePath) ? filePath : String());
        if (StringUtil::isVideoFile (filePath) && file.existsAsFile())
        {
            cover = extractVideoThumbnail (file, 256);
            if (cover.isValid())
            {
                // Kept on disk as well, so later calls, even on the message thread, can decode a
                // JPEG instead of opening the video.
                if (coverKey.isNotEmpty())
                    CoverProvider::saveToDiskCache (coverKey, cover);
                full.set (filePath, cover, fullCoverCapacity);
            }
        }
    }

    if (! cover.isValid())
        return ImageUtil::emptyImage();
    if (! thumbnail)
        return cover;

    // Its aspect kept, the shorter side brought to n: cards crop or fit it, a squashed one
    // cannot be undone. A strip longer than four times its width keeps only its middle, so a
    // thumbnail stays small.
    const int n = thumbnailSide (sizeClass);
    auto source = cover;
    {
        const int w = source.getWidth(), h = source.getHeight();
        // A 1000 by 100 strip keeps 400 columns from 300 on and so becomes 320 by 80 in class 2.
        if (w > 4 * h)
            source = source.getClippedImage ({ (w - 4 * h) / 2, 0, 4 * h, h });
        else if (h > 4 * w)
            source = source.getClippedImage ({ 0, (h - 4 * w) / 2, w, 4 * w });
    }
    const int w = source.getWidth(), h = source.getHeight();
    // For n = 80 a 600 by 400 cover becomes 120 by 80. Smaller covers are enlarged, so the shorter
    // side is n whatever the source.
    const int tw = w < h ? n : juce::jmax (n, juce::roundToInt ((double) w * n / h));
    const int th = w < h ? juce::jmax (n, juce::roundToInt ((double) h * n / w)) : n;
    auto small = drawScaled (source, tw, th, juce::Graphics::highResamplingQuality);
    thumbnailCache (sizeClass).set (key, small, thumbnailCapacity (sizeClass));
    return small;
}

Image CoverManager::getThumbnail (const MusicFile& track, int sizeClass)
{
    if (sizeClass == 1 || sizeClass == 2)
    {
        // The track's own cover goes first; an invalid result leads on to the provider's disk
        // cache.
        auto own = getThumbnail (track.filePath, track.coverArtCacheKey, sizeClass);
        if (own.isValid())
            return own;
        auto p = lookupProviderDiskCache (track);
        if (! p.isValid())
            return {};

        // The provider's cover keeps its aspect, its shorter side brought down to n.
        const int n = thumbnailSide (sizeClass);
        const int w = p.getWidth(), h = p.getHeight();
        // Unlike the track's own cover, a provider cover is only ever reduced; one already at or
        // below n is kept as it is.
        if (n < juce::jmin (w, h))
        {
            const float ratio = (float) w / (float) h;
            const int tw = w < h ? n : juce::roundToInt (ratio * (float) n);
            const int th = w < h ? juce::roundToInt ((float) n / ratio) : n;
            p = drawScaled (p, tw, th, juce::Graphics::mediumResamplingQuality);
        }
        // The same key that the path overload looks up first, so the next call for this track ends
        // there.
        thumbnailCache (sizeClass).set (thumbnailCacheKey (track.filePath, track.coverArtCacheKey), p, thumbnailCapacity (sizeClass));
        return p;
    }

    // Full size: a downloaded large cover wins over whatever the memory cache holds.
    if (const auto provider = getItunesProvider())
    {
        const auto info = getCoverSearchInfo (track);
        String first, second;
        // The split must match the one in startHighResCoverDownload, album with artist or else the
        // title alone, because the two texts form the key under which the large cover is kept.
        if (info.album.isNotEmpty())
            first = info.album, second = info.artist;
        else
            first = info.title;
        if (first.isNotEmpty())
        {
            const auto key = CoverProvider::createCacheKey (first, second, provider->getProviderPrefix()) + "_highres";
            auto large = decodeCoverFile (CoverProvider::getCachedCoverFile (key));
            if (large.isValid())
            {
                getFullCoverCacheStatic().set (track.filePath, large, fullCoverCapacity);
                return large;
            }
        }
    }
    return getCoverArt (track);
}

void CoverManager::evictCaches()
{
    // Trims the full covers and both thumbnail caches; backgrounds and palettes are left alone.
    getFullCoverCacheStatic().trim (fullCoverCapacity);
    getLod1CacheStatic().trim (lod1Capacity);
    getLod2CacheStatic().trim (lod2Capacity);
}

// The cover's pixels are not part of the key, so cacheKey has to change whenever the cover does.
Image CoverManager::getBlurredBackground (const String& cacheKey, const Image& cover, int width, int height, float saturation,
                                          int blurRadius, int blurIterations, BlurredBackgroundMode mode)
{
    if (width < 1 || height < 1 || ! cover.isValid())
        return {};
    const float aspect = (float) width / (float) height;
    // Sizes of the same shape share an entry: 1920 by 1080 and 1280 by 720 both give 178.
    const int aspectTag = (int) std::nearbyint (aspect * 100.0f);

    if (mode == Simple)
    {
        auto& cache = getBlurredBgSimpleCacheStatic();
        const auto key = cacheKey + "|a" + String (aspectTag) + "|simple";
        auto hit = cache.get (key);
        if (hit.isValid())
            return hit;
        auto made = ImageUtil::generateBlurredBackground (cover, width, height, blurIterations, blurRadius);
        if (made.isValid())
            cache.set (key, made, backgroundCapacity);
        return made;
    }

    auto& cache = getBlurredBgCacheStatic();
    const auto key = cacheKey + "|a" + String (aspectTag) + "|s" + String (saturation, 2) + "|r" + String (blurRadius) + "|i"
                     + String (blurIterations);
    auto hit = cache.get (key);
    if (hit.isValid())
        return hit;
    auto made = standardBackground (cover, aspect, saturation, blurRadius, blurIterations);
    cache.set (key, made, backgroundCapacity);
    return made;
}

CoverManager::CoverPalette CoverManager::getCoverPalette (const Image& cover, juce::Colour fallback)
{
    if (! cover.isValid())
        return { fallback, fallback };

    auto& cache = getCoverPaletteCacheStatic();
    // Keyed by content, so tracks that carry the same picture share one palette.
    const auto hash = computeContentHash (cover).toStdString();
    if (auto it = cache.map.find (hash); it != cache.map.end())
    {
        // Moves the entry to the front without copying; splice keeps list iterators valid, and the
        // map stores one for each entry.
        cache.order.splice (cache.order.begin(), cache.order, it->second.second);
        const auto& p = it->second.first;
        // A pair with no opaque colour counts as not made yet and is worked out again.
        if (p.dominant.isOpaque() || p.secondary.isOpaque())
            return p;
    }

    const auto h = buildColourHistogram (cover);
    CoverPalette palette;
    palette.dominant = h.bestBin >= 0 ? tuned (binColour (h.bestBin)) : fallback;
    palette.secondary = extractSecondaryColour (cover, palette.dominant);

    // The entry can exist already when the check above refused it; a second list node for the same
    // hash would break the pairing of map and list.
    if (auto it = cache.map.find (hash); it != cache.map.end())
    {
        it->second.first = palette;
        cache.order.splice (cache.order.begin(), cache.order, it->second.second);
    }
    else
    {
        cache.order.push_front (hash);
        cache.map.emplace (hash, std::make_pair (palette, cache.order.begin()));
    }
    while (cache.map.size() > LruPaletteCache::capacity)
    {
        // The hash is read from the list's last node, so the map entry must go before that node
        // does.
        cache.map.erase (cache.order.back());
        cache.order.pop_back();
    }
    return palette;
}
