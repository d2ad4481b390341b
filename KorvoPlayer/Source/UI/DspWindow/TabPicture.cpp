/*
 * Keeps a component's painting in an image and draws frames from it, and blends pictures straight
 * into the software renderer's pixels. A paint first checks the image size and the children's
 * layout, repaints what lies outside the valid area, sorts the tiles touched into background and
 * picture, and then writes both kinds to the target. Invalidating merely shrinks the valid area,
 * so the work waits for the next paint. The blends read the renderer's current clip, offset and
 * fill alpha, and hand over to ordinary Graphics calls when these, or the pixel formats, don't
 * allow direct writes.
 */
#include "UI/DspWindow/TabPicture.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
 // The target attribute and the CPU query used with this macro are GCC and Clang extensions, hence
 // the compiler test. The macro means that the AVX2 loop can be built; whether it runs is decided
 // by cpuHasAvx2.
 #define KORVO_TABPICTURE_AVX2 1
#endif

namespace
{
// The software renderer's current state (the image it draws on, its clip and its transform),
// which the framework keeps behind a protected member.
struct SoftwareTarget : juce::LowLevelGraphicsSoftwareRenderer
{
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    using RectangleRegion = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

    // Gives a borrowed pointer to the renderer's current state, or null when the context is some
    // other kind of renderer. The callers take null as the sign to draw through Graphics instead.
    static State* of (juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);
        // Naming the protected member through the derived struct is what makes it accessible. The
        // resulting member pointer belongs to the base class, so it can be applied to a renderer
        // that isn't a SoftwareTarget.
        return renderer != nullptr ? (renderer->*(&SoftwareTarget::stack)).operator->() : nullptr;
    }
};
} // namespace

// The component is held by reference and must outlive this object. The colour is also kept as a
// packed word, the form in which rescanTiles compares it with the image's pixels.
TabPicture::TabPicture (juce::Component& c, juce::Colour bg)
    : owner (c), background (bg), backgroundPixel (bg.getPixelARGB().getNativeARGB())
{
    // Background tiles are written over the target without blending, so a translucent colour would
    // replace what is there instead of tinting it.
    jassert (bg.isOpaque());
}

// Two kinds of "no" come back from here: nullopt means the target can't be written directly and
// the caller has to draw another way, while a target with an empty visible list means there is
// nothing to draw.
std::optional<TabPicture::DirectTarget> TabPicture::directTarget (juce::Graphics& g)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state == nullptr || ! state->transform.isOnlyTranslated)
        return std::nullopt;
    DirectTarget t;
    // An Image is a counted handle to shared pixels, so writing through this copy reaches the
    // renderer's own target.
    t.image = state->image;
    t.offset = state->transform.offset;
    t.alpha = state->fillType.colour.getAlpha();
    if (state->clip == nullptr)
        return t; // nothing is visible
    const auto* clip = dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get());
    // A clip of another kind may cover pixels partly, which a list of whole rectangles can't
    // express.
    if (clip == nullptr)
        return std::nullopt;
    // These rectangles are in the target image's coordinates. The offset has to be added to
    // component coordinates before the two are compared.
    t.visible = clip->clip;
    return t;
}

std::optional<juce::Point<int>> TabPicture::plainOffset (juce::Graphics& g)
{
    const auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state == nullptr || ! state->transform.isOnlyTranslated)
        return std::nullopt;
    return state->transform.offset;
}

// Pieces and fills are both in the picture's coordinates, and the fills go down first, so a piece
// wins where they overlap. The direct path copies raw words, so the pieces must hold opaque pixels
// to look the same as in the fallback path.
void TabPicture::copyOpaque (juce::Graphics& g, const juce::Image& picture, const juce::RectangleList<int>& pieces,
                             juce::Colour colour, const juce::RectangleList<int>& fills)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return; // nothing is visible
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    // A raw row copy needs a clip of whole rectangles, a shift by whole pixels, the same four-byte
    // layout on both sides and a fill that needs no blending. A null state leaves clip null, so
    // the tests after it don't touch state.
    const bool rows = clip != nullptr && state->transform.isOnlyTranslated && state->image.getFormat() == juce::Image::ARGB
                   && picture.getFormat() == juce::Image::ARGB && (fills.isEmpty() || colour.isOpaque());
    std::optional<juce::Image::BitmapData> target, source;
    if (rows)
    {
        target.emplace (state->image, juce::Image::BitmapData::readWrite);
        source.emplace (picture, juce::Image::BitmapData::readOnly);
    }
    if (! rows || target->pixelStride != 4 || source->pixelStride != 4)
    {
        // The clip bounds are in the same coordinates as the pieces here, so no offset is added on
        // this path.
        const auto visible = g.getClipBounds();
        g.setColour (colour);
        for (const auto& r : fills)
            if (r.intersects (visible))
                g.fillRect (r);
        // Images are drawn at the alpha of the current fill colour. Opaque black restores full
        // strength after a fill colour that may be translucent.
        g.setColour (juce::Colours::black);
        for (const auto& r : pieces)
        {
            const auto piece = r.getIntersection (visible).getIntersection (picture.getBounds());
            // The clipped image shares the picture's pixels rather than copying them, and it is
            // placed where the piece lay in the picture.
            if (! piece.isEmpty())
                g.drawImageAt (picture.getClippedImage (piece), piece.getX(), piece.getY());
        }
        return;
    }

    const auto offset = state->transform.offset;
    const auto targetBounds = state->image.getBounds();
    // Moves the picture's bounds into target coordinates, so that clip, pieces and picture can be
    // intersected with one another.
    const auto sourceBounds = picture.getBounds() + offset;
    const auto pixel = colour.getPixelARGB().getNativeARGB();
    for (const auto& visible : clip->clip)
    {
        // Cutting the clip to the image keeps the row pointers below inside its memory, even if
        // the clip reaches past an edge.
        const auto allowed = visible.getIntersection (targetBounds);
        for (const auto& r : fills)
        {
            const auto area = (r + offset).getIntersection (allowed);
            for (int y = area.getY(); y < area.getBottom(); ++y)
                std::fill_n (reinterpret_cast<juce::uint32*> (target->getPixelPointer (area.getX(), y)), area.getWidth(), pixel);
        }
        const auto copied = allowed.getIntersection (sourceBounds);
        for (const auto& r : pieces)
        {
            const auto area = (r + offset).getIntersection (copied);
            const auto bytes = (size_t) area.getWidth() * 4;
            // Taking the offset off again leads back to the picture's own pixel: with an offset of
            // (10, 5), target pixel (12, 9) is read from picture pixel (2, 4).
            for (int y = area.getY(); y < area.getBottom(); ++y)
                std::memcpy (target->getPixelPointer (area.getX(), y), source->getPixelPointer (area.getX() - offset.x, y - offset.y), bytes);
        }
    }
}

namespace
{
// PixelARGB::blend (src, e) on packed words, so that a row of them can be done several at a time.
inline juce::uint32 blendWord (juce::uint32 d, juce::uint32 s, juce::uint32 e) noexcept
{
    // Splits a pixel into two pairs of channels with eight spare bits above each byte. The opacity
    // e may be at most 0x100: 0xff * 0x100 is 0xff00, which still fits its 16 bits without
    // spilling into the neighbour.
    constexpr juce::uint32 mask = 0x00ff00ffu;
    auto rb = ((e * (s & mask)) >> 8) & mask;
    auto ag = ((e * ((s >> 8) & mask)) >> 8) & mask;
    // Pixels are premultiplied, so what is left of the destination is 0x100 less the scaled source
    // alpha. Source 0x80400000 over 0xff0000ff at e = 0x100 leaves a = 0x80, turns the
    // destination's 0xff blue into 0x7f, and gives 0xff40007f.
    const auto a = 0x100u - (ag >> 16);
    rb += ((a * (d & mask)) >> 8) & mask;
    ag += ((a * ((d >> 8) & mask)) >> 8) & mask;
    // Clamps each channel to 255 without a branch. A sum of 0x104 has bit 8 set, so 0x100 - 1 =
    // 0xff is or-ed in and the byte becomes 0xff; a sum without that bit gets 0x100, which the
    // mask removes.
    rb = (rb | (0x01000100u - ((rb >> 8) & mask))) & mask;
    ag = (ag | (0x01000100u - ((ag >> 8) & mask))) & mask;
    return rb | (ag << 8);
}

// Blends exactly the eight pixels that blockKind judges, so both pointers need eight pixels left
// in their rows.
inline void blendBlock (juce::uint32* d, const juce::uint32* s, juce::uint32 e) noexcept
{
    TabPicture::blendRow (d, s, 8, e);
}

// A block is empty when its words are entirely zero, colour bytes included, while opaque looks at
// the alpha bytes alone. Evenly translucent blocks count as mixed.
enum class BlockKind { empty, opaque, mixed };

// Whether eight pixels are all transparent, all opaque, or neither.
inline BlockKind blockKind (const juce::uint32* s) noexcept
{
#if defined(__SSE2__)
    const auto a = _mm_loadu_si128 ((const __m128i*) s), b = _mm_loadu_si128 ((const __m128i*) (s + 4));
    const auto zero = _mm_setzero_si128();
    // Or-ing the two halves leaves a zero lane only where both pixels are zero, so one comparison
    // answers for all eight.
    if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_or_si128 (a, b), zero)) == 0xffff)
        return BlockKind::empty;
    const auto alpha = _mm_set1_epi32 ((int) 0xff000000u);
    // And-ing keeps a full alpha byte only if it was full in both halves; one translucent pixel is
    // enough to make the block mixed.
    const auto both = _mm_and_si128 (_mm_and_si128 (a, b), alpha);
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (both, alpha)) == 0xffff ? BlockKind::opaque : BlockKind::mixed;
#else
    juce::uint32 any = 0, all = 0xffffffffu;
    for (int k = 0; k < 8; ++k)
    {
        any |= s[k];
        all &= s[k];
    }
    return any == 0 ? BlockKind::empty : (all >> 24) == 0xffu ? BlockKind::opaque : BlockKind::mixed;
#endif
}

// The framework's image fill at this opacity: the first pixel of a row at opacity + 1/256, the
// rest at the opacity, a plain blend from 254/255 up.
void blendRowsARGB (juce::Image::BitmapData& target, const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> offset,
                    juce::uint32 extraAlpha)
{
    // The caller passes the fill's alpha plus one, so the value lies in 1 to 256 and the
    // subtraction below can't wrap. Alpha 128 gives 129 for the first pixel and 128 for the rest;
    // alpha 254 gives 255 and then 0x100, a full blend.
    const auto first = extraAlpha;
    const auto rest = extraAlpha - 1 < 0xfe ? extraAlpha - 1 : 0x100u;
    constexpr int block = 8;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<juce::uint32*> (target.getPixelPointer (area.getX(), y));
        const auto* s = reinterpret_cast<const juce::uint32*> (source.getPixelPointer (area.getX() - offset.x, y - offset.y));
        const int n = area.getWidth();
        // The first pixel is read without a width check, so the area must not be empty. It is
        // handled apart from the others because its opacity differs.
        if (s[0] != 0)
            d[0] = blendWord (d[0], s[0], first);
        // Blocks therefore start at the second pixel and have no particular alignment, which is
        // why the vector loads and stores are the unaligned kind.
        int i = 1;
        // Transparent stretches are passed over a block at a time; a blend of a transparent
        // pixel changes nothing, so a block with any drawn pixel is blended whole. At full
        // opacity an opaque block blends to its own pixels: a run of them is copied.
        int run = -1; // where the current run of opaque blocks began
        for (; i + block <= n; i += block)
        {
            const auto kind = blockKind (s + i);
            if (kind == BlockKind::opaque && rest == 0x100u)
            {
                // Only the start is noted; the copy waits until the run ends, so that a long
                // opaque stretch becomes one memcpy instead of many small ones.
                if (run < 0)
                    run = i;
                continue;
            }
            if (run >= 0)
            {
                // The run ends just before the current block, so i is its exclusive end. It has to
                // be reset here, or the next flush would copy over blocks that were blended
                // meanwhile.
                std::memcpy (d + run, s + run, (size_t) (i - run) * sizeof (juce::uint32));
                run = -1;
            }
            if (kind != BlockKind::empty)
                blendBlock (d + i, s + i, rest);
        }
        // A run that reaches the last whole block hasn't been flushed inside the loop. The fewer
        // than eight pixels after it are done singly below.
        if (run >= 0)
            std::memcpy (d + run, s + run, (size_t) (i - run) * sizeof (juce::uint32));
        for (; i < n; ++i)
            if (s[i] != 0)
                d[i] = blendWord (d[i], s[i], rest);
    }
}

// The RGB counterpart, one pixel at a time through the framework's own blend. It follows the same
// opacity rule: the row's first pixel at extraAlpha, the others at one less, or a plain blend from
// 0xfe up.
void blendRowsRGB (juce::Image::BitmapData& target, const juce::Image::BitmapData& source, juce::Rectangle<int> area, juce::Point<int> offset,
                   juce::uint32 extraAlpha)
{
    const auto rest = extraAlpha - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<juce::PixelRGB*> (target.getPixelPointer (area.getX(), y));
        const auto* s = reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (area.getX() - offset.x, y - offset.y));
        const auto* words = reinterpret_cast<const juce::uint32*> (s);
        const int n = area.getWidth();
        if (words[0] != 0)
            d[0].blend (s[0], extraAlpha);
        for (int i = 1; i < n; ++i)
            if (words[i] != 0)
            {
                // Steps by the target's pixel stride rather than by the size of PixelRGB, because
                // the two may differ.
                if (rest < 0xfe)
                    juce::addBytesToPointer (d, i * target.pixelStride)->blend (s[i], rest);
                else
                    juce::addBytesToPointer (d, i * target.pixelStride)->blend (s[i]);
            }
    }
}
} // namespace

namespace
{
#if KORVO_TABPICTURE_AVX2
// The same arithmetic as blendRow's SSE2 loop, eight pixels at a time where the processor has
// AVX2 (each 128-bit half holds four pixels, as in the SSE2 loop). Returns the pixels done.
__attribute__ ((target ("avx2"))) int blendRowAvx2 (juce::uint32* d, const juce::uint32* s, int pixels, juce::uint32 e) noexcept
{
    const auto zero = _mm256_setzero_si256();
    // The opacity is at most 256, so it fits a signed 16-bit lane, and a product of at most 255 *
    // 256 = 65280 fits when the lane is read as unsigned. That is why the shifts after the
    // multiplications are logical ones.
    const auto scale = _mm256_set1_epi16 ((short) e);
    const auto full = _mm256_set1_epi16 (256);
    int i = 0;
    for (; i + 8 <= pixels; i += 8)
    {
        const auto sv = _mm256_loadu_si256 ((const __m256i*) (s + i));
        const auto dv = _mm256_loadu_si256 ((const __m256i*) (d + i));
        auto slo = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (sv, zero), scale), 8);
        auto shi = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (sv, zero), scale), 8);
        // Copies the scaled alpha, the fourth lane of a pixel, over all four of its lanes, so that
        // one subtraction yields the destination's weight for every channel.
        const auto alo = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (slo, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        const auto ahi = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (shi, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        const auto dlo = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (dv, zero), _mm256_sub_epi16 (full, alo)), 8);
        const auto dhi = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (dv, zero), _mm256_sub_epi16 (full, ahi)), 8);
        slo = _mm256_add_epi16 (slo, dlo);
        shi = _mm256_add_epi16 (shi, dhi);
        // Packing clamps sums above 255, as blendWord does. Unpacking and packing both work within
        // 128-bit halves, so the pixels come out in their original order.
        _mm256_storeu_si256 ((__m256i*) (d + i), _mm256_packus_epi16 (slo, shi));
    }
    // A multiple of eight; the caller finishes the remaining zero to seven pixels.
    return i;
}

// Asked once during static initialisation and then read as a plain constant. The explicit init
// call is needed because this may run before the runtime has set up its own CPU data.
const bool cpuHasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

// Blends a row in up to three stages that share the index i: eights with AVX2, fours with SSE2,
// then single pixels. Fifteen pixels split into 8 + 4 + 3. The stages use the same arithmetic and
// clamping, so the split doesn't show in the result; a change to one must be made in the others.
// The opacity e runs from 0 to 256.
void TabPicture::blendRow (juce::uint32* d, const juce::uint32* s, int pixels, juce::uint32 e) noexcept
{
    int i = 0;
#if KORVO_TABPICTURE_AVX2
    // A frame's dearest loop (sliding tabs, fading banner layers): half the instructions.
    if (cpuHasAvx2)
        i = blendRowAvx2 (d, s, pixels, e);
#endif
#if defined(__SSE2__)
    // blendWord's arithmetic four pixels at a time, in 16-bit lanes.
    const auto zero = _mm_setzero_si128();
    const auto scale = _mm_set1_epi16 ((short) e);
    const auto full = _mm_set1_epi16 (256);
    // Blends two unpacked pixels. The source is scaled before its alpha is read, since the
    // destination must be weighted by the alpha actually laid over it.
    auto half = [&] (__m128i src, __m128i dst)
    {
        src = _mm_srli_epi16 (_mm_mullo_epi16 (src, scale), 8);
        const auto a = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (src, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        dst = _mm_srli_epi16 (_mm_mullo_epi16 (dst, _mm_sub_epi16 (full, a)), 8);
        return _mm_add_epi16 (src, dst);
    };
    for (; i + 4 <= pixels; i += 4)
    {
        const auto sv = _mm_loadu_si128 ((const __m128i*) (s + i));
        const auto dv = _mm_loadu_si128 ((const __m128i*) (d + i));
        const auto lo = half (_mm_unpacklo_epi8 (sv, zero), _mm_unpacklo_epi8 (dv, zero));
        const auto hi = half (_mm_unpackhi_epi8 (sv, zero), _mm_unpackhi_epi8 (dv, zero));
        _mm_storeu_si128 ((__m128i*) (d + i), _mm_packus_epi16 (lo, hi));
    }
#endif
    for (; i < pixels; ++i)
        d[i] = blendWord (d[i], s[i], e);
}

// Draws the picture with its top left at (x, y) in the graphics' coordinates, skipping transparent
// pixels cheaply. Targets it can't write directly go to drawImageAt, so the caller needn't check
// beforehand.
void TabPicture::blendSparse (juce::Graphics& g, const juce::Image& picture, int x, int y)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return; // nothing is visible
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    const auto format = state != nullptr ? state->image.getFormat() : juce::Image::UnknownFormat;
    // The framework draws an image at the alpha of the fill's colour, whatever the fill.
    if (clip == nullptr || ! state->transform.isOnlyTranslated || picture.getFormat() != juce::Image::ARGB
        || (format != juce::Image::ARGB && format != juce::Image::RGB))
    {
        g.drawImageAt (picture, x, y);
        return;
    }
    const auto alpha = (juce::uint32) state->fillType.colour.getAlpha();
    // Has to be caught here: the row blends receive alpha + 1, and would otherwise still lay down
    // each row's first pixel at 1/256.
    if (alpha == 0)
        return;
    juce::Image::BitmapData target (state->image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    if (source.pixelStride != 4)
    {
        g.drawImageAt (picture, x, y);
        return;
    }
    // From here on everything is in target coordinates; subtracting this offset leads back to a
    // pixel of the picture.
    const auto offset = state->transform.offset + juce::Point<int> (x, y);
    const auto drawn = (picture.getBounds() + offset).getIntersection (state->image.getBounds());
    // Each clip rectangle is blended on its own, which relies on them not overlapping: a pixel
    // covered twice would be blended twice. The first-pixel rule thus applies at the left edge of
    // each rectangle.
    for (const auto& visible : clip->clip)
    {
        const auto area = visible.getIntersection (drawn);
        // The row blends read a first pixel unconditionally, so an empty area must not reach them.
        if (area.isEmpty())
            continue;
        if (format == juce::Image::ARGB && target.pixelStride == 4)
            blendRowsARGB (target, source, area, offset, alpha + 1);
        else
            blendRowsRGB (target, source, area, offset, alpha + 1);
    }
}

namespace
{
// Narrows [lo, hi) to the steps i at which p0 + i * dp lies in [0, limit).
void keepInside (double p0, double dp, double limit, int& lo, int& hi)
{
    // The coordinate doesn't change along the row, so the whole row is either in or out, and the
    // division below would be by zero.
    if (dp == 0.0)
    {
        if (p0 < 0.0 || p0 >= limit)
            hi = lo;
        return;
    }
    // Solves for the steps at which the line crosses 0 and the limit. With a negative dp the
    // crossings come in reverse order, hence the swap.
    auto a = (0.0 - p0) / dp, b = (limit - p0) / dp;
    if (a > b)
        std::swap (a, b);
    // Rounds outwards, so the range may be slightly too wide but doesn't lose a step. For p0 = -3,
    // dp = 0.5 and limit = 10 the crossings are 6 and 26, giving [6, 27).
    lo = juce::jmax (lo, (int) std::floor (a));
    hi = juce::jmin (hi, (int) std::ceil (b) + 1);
}

template <typename DestPixel>
void blendNearestRows (juce::Image::BitmapData& target, const juce::Image::BitmapData& source, const juce::AffineTransform& inverse,
                       juce::Rectangle<int> area, juce::uint32 level)
{
    const int w = source.width, h = source.height;
    const auto e = level < 0xfe ? level : 0x100u;
    std::vector<juce::uint32> row;
    // Sample positions in 1/65536 pixel, stepped along a row.
    const auto du = (int) std::lround (inverse.mat00 * 65536.0), dv = (int) std::lround (inverse.mat10 * 65536.0);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // Only the part of the row whose samples fall on the picture (a pixel more each side,
        // checked one by one below).
        int lo = 0, hi = area.getWidth();
        // The picture position under the row's first pixel, worked out in double from the inverse
        // transform. No half pixel is added, so the sample belongs to the pixel's corner, not its
        // centre.
        const auto u0 = (double) inverse.mat00 * area.getX() + (double) inverse.mat01 * y + inverse.mat02;
        const auto v0 = (double) inverse.mat10 * area.getX() + (double) inverse.mat11 * y + inverse.mat12;
        keepInside (u0, inverse.mat00, w, lo, hi);
        keepInside (v0, inverse.mat10, h, lo, hi);
        lo = juce::jmax (0, lo - 1);
        hi = juce::jmin (area.getWidth(), hi + 1);
        // The row misses the picture altogether, or the two ranges don't meet.
        if (hi <= lo)
            continue;
        // Starts at step lo rather than at the row's beginning, matching the destination pointer
        // set below.
        auto u = (int) std::lround ((u0 + lo * (double) inverse.mat00) * 65536.0);
        auto v = (int) std::lround ((v0 + lo * (double) inverse.mat10) * 65536.0);
        auto* d = target.getPixelPointer (area.getX() + lo, y);
        if constexpr (std::is_same_v<DestPixel, juce::PixelARGB>)
        {
            // The samples of the row first (a transparent word where none falls on the picture),
            // then blended eight at a time, all-transparent blocks passed over: a transparent word
            // blends to what is there and an opaque one at full opacity to itself, as below.
            const int n = hi - lo;
            // The buffer only grows and is reused by the following rows, so words past n may be
            // left over from an earlier one.
            if ((int) row.size() < n)
                row.resize ((size_t) n);
            for (int i = 0; i < n; ++i, u += du, v += dv)
            {
                // The shift rounds towards minus infinity, so a position just left of the picture
                // becomes column -1 and is rejected; a division would round it to column 0 and
                // smear the edge.
                const int px = u >> 16, py = v >> 16;
                row[(size_t) i] = juce::isPositiveAndBelow (px, w) && juce::isPositiveAndBelow (py, h)
                                      ? *reinterpret_cast<const juce::uint32*> (source.data + py * source.lineStride + px * 4)
                                      : 0u;
            }
            auto* dest = reinterpret_cast<juce::uint32*> (d);
            int i = 0;
            for (; i + 8 <= n; i += 8)
                if (blockKind (row.data() + i) != BlockKind::empty)
                    TabPicture::blendRow (dest + i, row.data() + i, 8, e);
            for (; i < n; ++i)
                if (row[(size_t) i] != 0)
                    dest[i] = blendWord (dest[i], row[(size_t) i], e);
            continue;
        }
        // Single pixels, with destination and sample positions advanced in the loop header so that
        // a continue in the body still moves all three.
        for (int i = lo; i < hi; ++i, d += target.pixelStride, u += du, v += dv)
        {
            const int px = u >> 16, py = v >> 16;
            if (! (juce::isPositiveAndBelow (px, w) && juce::isPositiveAndBelow (py, h)))
                continue;
            const auto word = *reinterpret_cast<const juce::uint32*> (source.data + py * source.lineStride + px * 4);
            if (word == 0)
                continue;
            if constexpr (std::is_same_v<DestPixel, juce::PixelARGB>)
            {
                auto* dest = reinterpret_cast<juce::uint32*> (d);
                *dest = (e == 0x100u && (word >> 24) == 0xffu) ? word : blendWord (*dest, word, e);
            }
            else
            {
                reinterpret_cast<DestPixel*> (d)->blend (*reinterpret_cast<const juce::PixelARGB*> (&word), e);
            }
        }
    }
}
} // namespace

// Draws a transformed picture taking the nearest sample for each pixel. Pure moves are passed to
// blendSparse, and cases that can't be written directly go to the framework at low resampling
// quality, its own nearest-sample mode.
void TabPicture::blendTransformedNearest (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& transform)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return;
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    const auto format = state != nullptr ? state->image.getFormat() : juce::Image::UnknownFormat;
    if (clip == nullptr || ! state->transform.isOnlyTranslated || picture.getFormat() != juce::Image::ARGB
        || (format != juce::Image::ARGB && format != juce::Image::RGB) || transform.isSingularity())
    {
        // The saved state puts the caller's resampling quality back once the picture is drawn.
        juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (picture, transform);
        return;
    }
    // Only moved (within the framework's allowance): it rounds the move to whole pixels and
    // copies the picture there.
    constexpr float allowance = 0.002f;
    if (std::abs (transform.mat00 - 1.0f) < allowance && std::abs (transform.mat01) < allowance && std::abs (transform.mat10) < allowance
        && std::abs (transform.mat11 - 1.0f) < allowance)
    {
        // Rounds to the nearest whole pixel in 1/256 steps: 3.6 becomes 921, plus 128 is 1049, and
        // shifted gives 4. The shift also rounds negative moves properly: -1.6 gives -2.
        blendSparse (g, picture, ((int) (transform.getTranslationX() * 256.0f) + 128) >> 8, ((int) (transform.getTranslationY() * 256.0f) + 128) >> 8);
        return;
    }
    const auto alpha = (juce::uint32) state->fillType.colour.getAlpha();
    if (alpha == 0)
        return;
    // A whole row of the framework's edge table is blended at this level.
    const auto level = (255u * (alpha + 1)) >> 8;
    // The target's offset is applied after the picture's own transform, so the inverse leads from
    // target pixels straight to picture pixels.
    const auto full = transform.translated ((float) state->transform.offset.x, (float) state->transform.offset.y);
    const auto inverse = full.inverted();
    // One pixel of margin guards against rounding at the outline. Pixels in the margin that fall
    // outside the picture are dropped by the sample test in the row loop.
    const auto drawn = picture.getBounds().toFloat().transformedBy (full).getSmallestIntegerContainer().expanded (1)
                           .getIntersection (state->image.getBounds());
    juce::Image::BitmapData target (state->image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    if (source.pixelStride != 4)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (picture, transform);
        return;
    }
    for (const auto& visible : clip->clip)
    {
        const auto area = visible.getIntersection (drawn);
        if (area.isEmpty())
            continue;
        if (format == juce::Image::ARGB)
            blendNearestRows<juce::PixelARGB> (target, source, inverse, area, level);
        else
            blendNearestRows<juce::PixelRGB> (target, source, inverse, area, level);
    }
}

namespace
{
// The framework's transformed-image fill for an ARGB picture at medium quality, step for step:
// the same sample positions (its span interpolator), the same 4- and 2-pixel averages and the
// same clamping at the picture's edges, and the same blends per edge-table run. The averages add
// two colour channels at a time in 64-bit words instead of one at a time.
template <typename DestPixel>
class BilinearFill
{
public:
    // Both bitmaps are kept by reference and must outlive this object. The transform must be
    // invertible, and the picture at least two pixels each way, so that a neighbour exists for the
    // averages.
    BilinearFill (juce::Image::BitmapData& dest, const juce::Image::BitmapData& src, const juce::AffineTransform& transform, int alpha)
        : inverse (transform.inverted()), destData (dest), srcData (src), extraAlpha ((juce::uint32) alpha + 1),
          maxX (src.width - 1), maxY (src.height - 1)
    {
    }

    // The edge table calls this before a row's runs; the other handlers use the row pointer and y
    // set here.
    void setEdgeTableYPos (int y) noexcept
    {
        currentY = y;
        line = destData.getLinePointer (y);
    }

    // A pixel the outline covers partly: coverage and opacity are multiplied together. Level 128
    // at full alpha gives 128 * 256 >> 8 = 128.
    void handleEdgeTablePixel (int x, int level) noexcept
    {
        juce::uint32 p;
        generate (&p, x, 1);
        blendOne (x, p, ((juce::uint32) level * extraAlpha) >> 8);
    }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        juce::uint32 p;
        generate (&p, x, 1);
        blendOne (x, p, extraAlpha);
    }

    // Samples the whole run into the span buffer first, so the Bresenham stepping is set up once
    // per run and the blend can work on many pixels at a time.
    void handleEdgeTableLine (int x, int width, int level) noexcept
    {
        if ((int) span.size() < width)
            span.resize ((size_t) width);
        generate (span.data(), x, width);
        const auto a = ((juce::uint32) level * extraAlpha) >> 8;
        // Level 255 at alpha 255 comes to 255 * 256 >> 8 = 255, which would fall just short of
        // opaque; from 0xfe up the blend is therefore made a full one.
        const auto e = a < 0xfe ? a : 0x100u;
        if constexpr (std::is_same_v<DestPixel, juce::PixelARGB>)
        {
            // Indexing by whole words needs a four-byte target stride, which
            // blendTransformedBilinear checks before it builds this object.
            TabPicture::blendRow (reinterpret_cast<juce::uint32*> (line) + x, span.data(), width, e);
        }
        else
        {
            auto* d = line + x * destData.pixelStride;
            for (int i = 0; i < width; ++i, d += destData.pixelStride)
            {
                const auto& src = *reinterpret_cast<const juce::PixelARGB*> (&span[(size_t) i]);
                if (e == 0x100u)
                    reinterpret_cast<DestPixel*> (d)->blend (src);
                else
                    reinterpret_cast<DestPixel*> (d)->blend (src, e);
            }
        }
    }

    void handleEdgeTableLineFull (int x, int width) noexcept { handleEdgeTableLine (x, width, 255); }

private:
    void blendOne (int x, juce::uint32 p, juce::uint32 e) noexcept
    {
        auto* d = line + x * destData.pixelStride;
        if constexpr (std::is_same_v<DestPixel, juce::PixelARGB>)
            *reinterpret_cast<juce::uint32*> (d) = blendWord (*reinterpret_cast<juce::uint32*> (d), p, e);
        else
            reinterpret_cast<DestPixel*> (d)->blend (*reinterpret_cast<const juce::PixelARGB*> (&p), e);
    }

    // The framework's Bresenham stepping of sample positions (1/256 pixel) along a span.
    struct Stepper
    {
        // Spreads n2 - n1 over the steps in whole numbers, without drift. From 0 to 10 in 4 steps
        // the positions are 0, 2, 5, 7 and 10. The number of steps must be above zero.
        void set (int n1, int n2, int steps, int offsetInt) noexcept
        {
            numSteps = steps;
            step = (n2 - n1) / numSteps;
            remainder = modulo = (n2 - n1) % numSteps;
            n = n1 + offsetInt;
            // Brings the remainder into 1 to numSteps and lowers the step to match, since division
            // truncates towards zero. For -10 in 4 steps, -2 remainder -2 becomes -3 remainder 2,
            // and next() can then rely on a carry being 0 or +1.
            if (modulo <= 0)
            {
                modulo += numSteps;
                remainder += numSteps;
                --step;
            }
            modulo -= numSteps;
        }

        // Without a branch: which way it goes changes from pixel to pixel and is mispredicted
        // about half the time.
        forcedinline void next() noexcept
        {
            modulo += remainder;
            const int carry = modulo > 0 ? 1 : 0;
            n += step + carry;
            // Negating a carry of 1 gives a mask of ones, so numSteps is taken off exactly when a
            // carry happened.
            modulo -= numSteps & -carry;
        }

        int n = 0, numSteps = 1, step = 0, modulo = 0, remainder = 0;
    };

    // Does no range check; generate() keeps the coordinates within the picture before calling it.
    const juce::uint8* at (int x, int y) const noexcept { return srcData.data + y * srcData.lineStride + x * 4; }
    static juce::uint32 word (const juce::uint8* p) noexcept
    {
        juce::uint32 w;
        std::memcpy (&w, p, 4);
        return w;
    }
    // Bytes 0 and 2, and bytes 1 and 3, of a pixel in the low halves of a 64-bit word's two
    // 32-bit lanes: each lane holds a weighted sum of up to 2^24 without reaching the other.
    static juce::uint64 evens (juce::uint32 w) noexcept { return (juce::uint64) (w & 0xffu) | ((juce::uint64) ((w >> 16) & 0xffu) << 32); }
    static juce::uint64 odds (juce::uint32 w) noexcept { return (juce::uint64) ((w >> 8) & 0xffu) | ((juce::uint64) (w >> 24) << 32); }
    // Drops the weights' fraction bits and puts the four channels back in place. The shift is 16
    // when the weights add up to 65536 and 8 when they add up to 256.
    static juce::uint32 packed (juce::uint64 e, juce::uint64 o, int shift) noexcept
    {
        const auto b0 = (juce::uint32) (e >> shift) & 0xffu, b2 = (juce::uint32) (e >> (32 + shift)) & 0xffu;
        const auto b1 = (juce::uint32) (o >> shift) & 0xffu, b3 = (juce::uint32) (o >> (32 + shift)) & 0xffu;
        return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    }

    // Weighs the 2 x 2 pixels starting at src by the fractions sx and sy, each 0 to 255. It reads
    // one pixel to the right and one row below, so src may not lie in the last column or row.
    juce::uint32 average4 (const juce::uint8* src, juce::uint32 sx, juce::uint32 sy) const noexcept
    {
#if defined(__SSE2__)
        // The same sums in 16-bit lanes: a row's two pixels weighted by x (at most 256 * 255,
        // exact in 16 bits), then the two rows weighted by y in 32 bits.
        const auto zero = _mm_setzero_si128();
        auto top = _mm_unpacklo_epi8 (_mm_loadl_epi64 ((const __m128i*) src), zero);
        auto bottom = _mm_unpacklo_epi8 (_mm_loadl_epi64 ((const __m128i*) (src + srcData.lineStride)), zero);
        // The low four lanes, the left pixel, get 256 - sx and the high four, the right pixel, get
        // sx: 192 and 64 for sx = 64.
        const auto wx = _mm_add_epi16 (_mm_set_epi16 (0, 0, 0, 0, 256, 256, 256, 256),
                                       _mm_mullo_epi16 (_mm_set1_epi16 ((short) sx), _mm_set_epi16 (1, 1, 1, 1, -1, -1, -1, -1)));
        top = _mm_mullo_epi16 (top, wx);
        bottom = _mm_mullo_epi16 (bottom, wx);
        // Folds the right pixel's products onto the left's. The weights add up to 256, so the sum
        // stays at or below 65280.
        top = _mm_add_epi16 (top, _mm_srli_si128 (top, 8));
        bottom = _mm_add_epi16 (bottom, _mm_srli_si128 (bottom, 8));
        const auto wy0 = _mm_set1_epi16 ((short) (256 - sy)), wy1 = _mm_set1_epi16 ((short) sy);
        // The low and high halves of the products are interleaved into full 32-bit values, because
        // a second weighting no longer fits 16 bits.
        const auto p0 = _mm_unpacklo_epi16 (_mm_mullo_epi16 (top, wy0), _mm_mulhi_epu16 (top, wy0));
        const auto p1 = _mm_unpacklo_epi16 (_mm_mullo_epi16 (bottom, wy1), _mm_mulhi_epu16 (bottom, wy1));
        // Adds half of 65536 before the shift, which rounds to nearest.
        auto c = _mm_srli_epi32 (_mm_add_epi32 (_mm_add_epi32 (p0, p1), _mm_set1_epi32 (256 * 128)), 16);
        c = _mm_packs_epi32 (c, c);
        return (juce::uint32) _mm_cvtsi128_si32 (_mm_packus_epi16 (c, c));
#else
        const auto p00 = word (src), p10 = word (src + 4), p01 = word (src + srcData.lineStride), p11 = word (src + srcData.lineStride + 4);
        // The weights add up to 65536. For sx = 64 and sy = 128 they are 24576, 8192, 8192 and
        // 24576.
        const juce::uint64 w00 = (256 - sx) * (256 - sy), w10 = sx * (256 - sy), w11 = sx * sy, w01 = (256 - sx) * sy;
        constexpr juce::uint64 half = (juce::uint64) (256 * 128) | ((juce::uint64) (256 * 128) << 32);
        const auto e = half + w00 * evens (p00) + w10 * evens (p10) + w11 * evens (p11) + w01 * evens (p01);
        const auto o = half + w00 * odds (p00) + w10 * odds (p10) + w11 * odds (p11) + w01 * odds (p01);
        return packed (e, o, 16);
#endif
    }

    // The blend of two neighbours along one edge, rounded to nearest. Channel values 0 and 255 at
    // s = 64 give (64 * 255 + 128) >> 8 = 64.
    static juce::uint32 average2 (juce::uint32 a, juce::uint32 b, juce::uint32 s) noexcept
    {
        constexpr juce::uint64 half = 128u | ((juce::uint64) 128u << 32);
        const juce::uint64 wa = 256 - s, wb = s;
        return packed (half + wa * evens (a) + wb * evens (b), half + wa * odds (a) + wb * odds (b), 8);
    }

    // Fills dest with numPixels samples for the run starting at x in the current row. Positions
    // inside the picture mix four pixels, those beyond one side mix two along that edge, and those
    // beyond a corner take the corner pixel.
    void generate (juce::uint32* dest, int x, int numPixels) noexcept
    {
        // The span interpolator's start and end, sampled at the pixels' centres.
        auto sx = (float) x + 0.5f, sy = (float) currentY + 0.5f;
        auto x1 = sx, y1 = sy;
        sx += (float) numPixels;
        // Transforms the run's first centre and the point numPixels further on; the positions
        // between are interpolated, which is exact enough for an affine map.
        inverse.transformPoints (x1, y1, sx, sy);
        Stepper xs, ys;
        // Taking off half a pixel makes the whole part name the left or upper of the two
        // neighbours. Untransformed, pixel 5 has its centre at 5.5, or 1408, and 1408 - 128 = 1280
        // is column 5 with fraction 0.
        xs.set ((int) (x1 * 256.0f), (int) (sx * 256.0f), numPixels, -128);
        ys.set ((int) (y1 * 256.0f), (int) (sy * 256.0f), numPixels, -128);

        for (int i = 0; i < numPixels; ++i)
        {
            // The position is taken before stepping, so the first sample falls on the run's start.
            const int hiX = xs.n, hiY = ys.n;
            xs.next();
            ys.next();
            int loX = hiX >> 8, loY = hiY >> 8;
            // The test is against maxX, not the width, so that the column to the right exists as
            // well. The last column itself goes to the edge cases.
            if (juce::isPositiveAndBelow (loX, maxX))
            {
                if (juce::isPositiveAndBelow (loY, maxY))
                {
                    dest[i] = average4 (at (loX, loY), (juce::uint32) (hiX & 255), (juce::uint32) (hiY & 255));
                    continue;
                }
                // Above or below the picture the row is held at the first or last one, and just
                // the horizontal fraction still counts.
                const auto* row = at (loX, loY < 0 ? 0 : maxY);
                dest[i] = average2 (word (row), word (row + 4), (juce::uint32) (hiX & 255));
                continue;
            }
            if (juce::isPositiveAndBelow (loY, maxY))
            {
                // The same for positions left or right of the picture, with the vertical fraction.
                const auto* col = at (loX < 0 ? 0 : maxX, loY);
                dest[i] = average2 (word (col), word (col + srcData.lineStride), (juce::uint32) (hiY & 255));
                continue;
            }
            loX = juce::jlimit (0, maxX, loX);
            loY = juce::jlimit (0, maxY, loY);
            dest[i] = word (at (loX, loY));
        }
    }

    const juce::AffineTransform inverse;
    juce::Image::BitmapData& destData;
    const juce::Image::BitmapData& srcData;
    const juce::uint32 extraAlpha;
    const int maxX, maxY;
    int currentY = 0;
    juce::uint8* line = nullptr;
    std::vector<juce::uint32> span;
};
} // namespace

// Draws a transformed picture with smoothed samples and soft edges. The edge table supplies the
// coverage of the outline and BilinearFill the pixels; other cases go to drawImageTransformed.
void TabPicture::blendTransformedBilinear (juce::Graphics& g, const juce::Image& picture, const juce::AffineTransform& transform)
{
    auto* state = SoftwareTarget::of (g.getInternalContext());
    if (state != nullptr && state->clip == nullptr)
        return;
    const auto* clip = state != nullptr ? dynamic_cast<const SoftwareTarget::RectangleRegion*> (state->clip.get()) : nullptr;
    const auto format = state != nullptr ? state->image.getFormat() : juce::Image::UnknownFormat;
    // The state may still be null here, since that is tested further down through clip, so the
    // offset is added only if there is one.
    const auto t = state != nullptr ? transform.translated ((float) state->transform.offset.x, (float) state->transform.offset.y) : transform;
    constexpr float allowance = 0.002f; // within it the framework copies the picture to whole pixels
    const bool moved = std::abs (t.mat01) < allowance && std::abs (t.mat10) < allowance && std::abs (t.mat00 - 1.0f) < allowance
                    && std::abs (t.mat11 - 1.0f) < allowance;
    // Low quality would ask for nearest samples rather than averages, and a picture under two
    // pixels wide or high has no pair of neighbours to average.
    if (clip == nullptr || ! state->transform.isOnlyTranslated || picture.getFormat() != juce::Image::ARGB
        || (format != juce::Image::ARGB && format != juce::Image::RGB) || state->interpolationQuality == juce::Graphics::lowResamplingQuality
        || moved || picture.getWidth() < 2 || picture.getHeight() < 2)
    {
        g.drawImageTransformed (picture, transform);
        return;
    }
    // A transform that flattens the picture leaves an outline without area, and it couldn't be
    // inverted for sampling either.
    if (t.isSingularity())
        return;
    juce::Image::BitmapData target (state->image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (picture, juce::Image::BitmapData::readOnly);
    if (source.pixelStride != 4 || (format == juce::Image::ARGB && target.pixelStride != 4))
    {
        g.drawImageTransformed (picture, transform);
        return;
    }
    // The framework's region: the clip's rectangles cut to the turned picture's outline.
    juce::EdgeTable region (clip->clip);
    juce::Path outline;
    outline.addRectangle (picture.getBounds());
    // The outline's table is limited to the clip's bounds, which saves building parts that would
    // be cut away.
    region.clipToEdgeTable (juce::EdgeTable (region.getMaximumBounds(), outline, t));
    if (region.isEmpty())
        return;
    const int alpha = state->fillType.colour.getAlpha();
    if (format == juce::Image::ARGB)
    {
        BilinearFill<juce::PixelARGB> fill (target, source, t, alpha);
        region.iterate (fill);
    }
    else
    {
        BilinearFill<juce::PixelRGB> fill (target, source, t, alpha);
        region.iterate (fill);
    }
}

// Brings the kept image up to date and draws it. The order matters: a new image or layout empties
// the valid area, the repaint relies on that area, and the tile lists must be rebuilt before they
// are used for the copy.
void TabPicture::paint (juce::Graphics& g)
{
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = owner.getLocalBounds();
    const auto imageBounds = bounds * scale;

    if (image.isNull() || image.getBounds() != imageBounds)
    {
        // Opaque ARGB, so that a frame in an ARGB window copies rows without converting pixels.
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        // The image is created without being cleared. Opaque black gives defined, full-alpha
        // pixels even where the component paints nothing, which the raw copy needs.
        image.clear (image.getBounds(), juce::Colours::black);
        validArea.clear();
        // Rounds up, so a strip narrower than a tile at the right or bottom edge still gets an
        // entry.
        tilesAcross = (image.getWidth() + tileSize - 1) / tileSize;
        tilesDown = (image.getHeight() + tileSize - 1) / tileSize;
        backgroundTiles.assign ((size_t) (tilesAcross * tilesDown), false);
    }

    // Catches children that were moved, resized, shown, hidden or added since the last paint. A
    // change in what they paint, with the layout unchanged, has to arrive through invalidate().
    if (const auto now = layoutOfDescendants(); now != layout)
    {
        layout = now;
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        juce::RectangleList<int> redrawn (bounds);
        for (const auto& r : validArea)
            redrawn.subtract (r);
        {
            juce::Graphics imG (image);
            auto& lg = imG.getInternalContext();
            // Set before the exclusions, so that the valid rectangles can be given in the
            // component's own coordinates.
            lg.addTransform (juce::AffineTransform::scale (scale));
            // Leaves the pixels that are still good untouched; the component paints just the gaps.
            for (const auto& r : validArea)
                lg.excludeClipRectangle (r);
            // The true asks for painting without the component's own alpha. The image thus stays
            // opaque, and a fade can reuse it with the alpha applied at the end.
            owner.paintEntireComponent (imG, true);
        }
        // The tile flags must be current before the rectangles are built from them.
        rescanTiles (redrawn);
        rebuildAreas();
    }
    validArea = bounds;

    // The tile lists are in image pixels and are copied without blending, so a scaled or faded
    // component is drawn as one whole image instead. The colour serves to carry the opacity.
    if (scale != 1.0f || owner.getAlpha() < 1.0f)
    {
        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) imageBounds.getWidth(),
                                                                     (float) bounds.getHeight() / (float) imageBounds.getHeight()),
                                false);
        return;
    }

    // The same pixels either way: a background tile is filled with the colour it holds.
    copyOpaque (g, image, pictureArea, background, backgroundArea);
}

bool TabPicture::invalidateAll()
{
    // Returning true from here and from invalidate() lets the component's repaint carry on to the
    // window, which then asks for a new frame.
    validArea.clear();
    return true;
}

bool TabPicture::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

// Dropping the image is enough to have it rebuilt: the next paint finds it null and sets up
// pixels, tile counts and flags again.
void TabPicture::releaseResources()
{
    image = {};
    validArea.clear();
}

// Reduces the positions, sizes and visibility of the visible tree to one number. Differing numbers
// prove a change; equal ones mean an unchanged layout except for a rare collision.
juce::uint64 TabPicture::layoutOfDescendants() const
{
    juce::uint64 h = 1469598103934665603ull;
    auto mix = [&h] (int v)
    {
        // Multiplying after each xor makes the order count, so two children trading places change
        // the result.
        h = (h ^ (juce::uint64) (juce::uint32) v) * 1099511628211ull;
    };
    std::function<void (const juce::Component&)> walk = [&] (const juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            const auto b = child->getBounds();
            mix (b.getX());
            mix (b.getY());
            mix (b.getWidth());
            mix (b.getHeight());
            // A hidden child counts as -1, which no child count can equal, and its subtree isn't
            // walked, so changes inside it cause no repaint until it is shown.
            mix (child->isVisible() ? child->getNumChildComponents() : -1);
            if (child->isVisible())
                walk (*child);
        }
    };
    walk (owner);
    return h;
}

// Tests the tiles touched by the redrawn rectangles and keeps the other flags as they are, since
// their pixels haven't changed.
void TabPicture::rescanTiles (const juce::RectangleList<int>& redrawn)
{
    // When scaled, paint() doesn't use the tile lists, and the rectangles in component units
    // wouldn't match image pixels.
    if (scale != 1.0f)
    {
        std::fill (backgroundTiles.begin(), backgroundTiles.end(), false);
        return;
    }
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::uint32 row[tileSize];
    std::fill_n (row, tileSize, backgroundPixel);
    const int W = image.getWidth(), H = image.getHeight();
    for (const auto& r : redrawn)
    {
        const auto area = r.getIntersection (image.getBounds());
        if (area.isEmpty())
            continue;
        // The last tile is found from the last pixel inside, so an area ending exactly on a tile
        // border doesn't reach into the next one.
        for (int ty = area.getY() / tileSize; ty <= (area.getBottom() - 1) / tileSize; ++ty)
            for (int tx = area.getX() / tileSize; tx <= (area.getRight() - 1) / tileSize; ++tx)
            {
                const int x0 = tx * tileSize, y0 = ty * tileSize;
                // The last column's tile may be cut off by the image's edge, and the comparison
                // shortens with it.
                const auto bytes = (size_t) ((juce::jmin (x0 + tileSize, W) - x0) * pixels.pixelStride);
                bool plain = true;
                // The whole tile is compared, even if only a corner was redrawn, because the flag
                // speaks for all its pixels. The first differing row ends the test.
                for (int y = y0; plain && y < juce::jmin (y0 + tileSize, H); ++y)
                    plain = std::memcmp (pixels.getPixelPointer (x0, y), row, bytes) == 0;
                backgroundTiles[(size_t) (ty * tilesAcross + tx)] = plain;
            }
    }
}

// Turns the tile flags into few large rectangles. Two tile rows of background, background,
// picture, picture followed by one of pure background give three: two blocks two tiles high and
// one strip below.
void TabPicture::rebuildAreas()
{
    backgroundArea.clear();
    pictureArea.clear();
    // Runs of tiles of one kind along each tile row; a run that repeats exactly on the next row
    // grows down instead of starting a new rectangle.
    struct Run
    {
        int x0, x1, y0, y1;
        bool plain;
    };
    // open holds the runs that reach down to the current row's top, and next collects those of the
    // current row.
    std::vector<Run> open, next;
    // Runs don't overlap and are already joined as far as they go, so they are added without the
    // list's own merging.
    auto close = [this] (const Run& r)
    {
        (r.plain ? backgroundArea : pictureArea).addWithoutMerging ({ r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0 });
    };
    const int W = image.getWidth(), H = image.getHeight();
    for (int ty = 0; ty < tilesDown; ++ty)
    {
        next.clear();
        const int y0 = ty * tileSize, y1 = juce::jmin (y0 + tileSize, H);
        for (int tx = 0; tx < tilesAcross;)
        {
            const bool plain = backgroundTiles[(size_t) (ty * tilesAcross + tx)];
            int end = tx + 1;
            while (end < tilesAcross && backgroundTiles[(size_t) (ty * tilesAcross + end)] == plain)
                ++end;
            const int x0 = tx * tileSize, x1 = juce::jmin (end * tileSize, W);
            // Continuing needs the same columns and kind and a bottom edge touching this row;
            // otherwise the joined shape wouldn't be a rectangle of one kind.
            auto above = std::find_if (open.begin(), open.end(), [&] (const Run& r)
            {
                return r.x0 == x0 && r.x1 == x1 && r.plain == plain && r.y1 == y0;
            });
            if (above != open.end())
            {
                next.push_back ({ x0, x1, above->y0, y1, plain });
                // Taking the continued run out of open leaves there just those that end at this
                // row.
                open.erase (above);
            }
            else
            {
                next.push_back ({ x0, x1, y0, y1, plain });
            }
            tx = end;
        }
        // Must come before the swap, while open still holds the runs that found no continuation.
        for (const auto& r : open)
            close (r);
        std::swap (open, next);
    }
    // The runs reaching the bottom of the image have no row after them to close them.
    for (const auto& r : open)
        close (r);
}
