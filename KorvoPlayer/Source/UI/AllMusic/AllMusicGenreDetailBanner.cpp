#include "UI/AllMusic/AllMusicGenreDetailBanner.h"

#include "UI/AllMusic/BannerImages.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/DspWindow/TabPicture.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace genrebanner_detail
{
struct TempBubble
{
    float x = 0.0f, y = 0.0f, radius = 0.0f;
    juce::Colour colour;
    juce::String genreName;
    int trackCount = 0;
};

juce::Colour brightened (juce::Colour c, float amount, juce::uint8 alpha)
{
    auto lift = [amount] (juce::uint8 v) { return (juce::uint8) (255 - (int) ((float) (255 - v) / (1.0f + amount))); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), alpha);
}

int roundEven (float v)
{
    return (int) std::nearbyint (v);
}

juce::Colour alphaOf (juce::Colour c, float a)
{
    return c.withAlpha (korvo::anim::alphaByte (a));
}

// The genre's own gradient over w x h at an opacity.
juce::ColourGradient genreGradient (juce::Colour c, float w, float h, float opacity)
{
    juce::ColourGradient grad (alphaOf (c, 0.55f * opacity), 0.0f, 0.0f,
                               alphaOf (juce::Colour ((juce::uint8) (c.getRed() / 3), (juce::uint8) (c.getGreen() / 3), (juce::uint8) (c.getBlue() / 3)),
                                        0.3f * opacity),
                               w, h, false);
    grad.addColour (0.5, alphaOf (c, 0.25f * opacity));
    return grad;
}

juce::Font semiBold (float size) { return Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, size); }

// Where a bubble stands at entrance progress P: its opacity (also its scale), its turn about its
// resting centre and where its centre has got to. Not shown before its turn comes.
struct EntranceStep
{
    bool shown = true;
    float alpha = 1.0f, angle = 0.0f;
    juce::Point<float> centre;
};

EntranceStep entranceStep (const AllMusicGenreDetailBanner::Bubble& b, float lowest, float P)
{
    EntranceStep e;
    e.centre = b.centre();
    if (P >= 1.0f)
        return e;
    e.shown = false;
    if (P <= 0.0f)
        return e;
    const float r = b.radius;
    const auto rel = lowest > 0.0f ? (b.y + 2.0f * r) / lowest : 0.0f;
    const auto delay = 0.45f * (1.0f - rel);
    auto t = (P - delay) / (1.0f - delay);
    if (t < 0.0f)
        return e;
    t = juce::jmin (t, 1.0f);
    if (t <= 0.0f)
        return e;
    const auto s = t < 0.7f ? (t / 0.7f) * (t / 0.7f) : 1.0f;
    e.shown = true;
    e.alpha = s;
    const auto h = (juce::uint32) b.genreName.hashCode();
    const auto theta = (float) (h % 65536u) / 65536.0f * juce::MathConstants<float>::twoPi;
    const auto D = (float) (h % 120u) + 80.0f;
    const auto c = 1.0f - s;
    e.angle = ((h & 1u) != 0 ? -0.6f : 0.6f) * c;
    e.centre = b.centre() + juce::Point<float> (std::cos (theta) * D * c, std::sin (theta) * D * c - 30.0f * c);
    return e;
}

// The outline the hover glow is drawn around (1.1 r) and the ring whose shadow falls inside it.
juce::Path glowOutline (juce::Point<float> centre, float r)
{
    juce::Path p;
    p.addEllipse (centre.x - 1.1f * r, centre.y - 1.1f * r, 2.2f * r, 2.2f * r);
    return p;
}

juce::Path innerRing (juce::Point<float> centre, float r)
{
    const auto glow = glowOutline (centre, r).getBounds();
    juce::Path ring;
    ring.addRectangle (glow.expanded (0.6f * r + 4.0f));
    ring.addEllipse (glow);
    ring.setUsingNonZeroWinding (false);
    return ring;
}

// A bubble's glow layers and inner shadow in their colours at an opacity, each painted over
// nothing: drawing the pictures onto the banner then gives what drawing the shadows there gives
// (within rounding). Only what falls inside `banner` is kept. Runs on any thread with shadows of
// its own.
AllMusicGenreDetailBanner::HoverPictures renderHoverPictures (std::vector<CachedShadow>* drops, const std::vector<juce::Colour>& colours,
                                                              CachedShadow* inner, juce::Point<float> centre, float r, float alpha,
                                                              juce::Rectangle<int> banner)
{
    AllMusicGenreDetailBanner::HoverPictures out;
    const auto glowPath = glowOutline (centre, r);
    auto paintInto = [banner] (juce::Image& image, juce::Point<int>& origin, juce::Rectangle<float> area, const std::function<void (juce::Graphics&)>& paint)
    {
        const auto box = area.getSmallestIntegerContainer().getIntersection (banner);
        if (box.isEmpty())
            return;
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, box.getWidth()), juce::jmax (1, box.getHeight()), true, juce::SoftwareImageType());
        origin = box.getPosition();
        juce::Graphics g (image);
        g.setOrigin (-origin);
        paint (g);
    };
    if (drops != nullptr)
        // The widest layer: 1.1 r outline, spread 0.4 r, blur 1.5 r (and two pixels of margin).
        paintInto (out.glow, out.glowOrigin, glowPath.getBounds().expanded (2.0f * r + 16.0f), [&] (juce::Graphics& g)
        {
            for (size_t l = 0; l < drops->size() && l < colours.size(); ++l)
            {
                auto& layer = (*drops)[l];
                layer.setColour (colours[l].withMultipliedAlpha (alpha * 0.8f));
                layer.render (g, glowPath);
            }
        });
    if (inner != nullptr)
        // Only drawn inside the bubble's outline, at most 1.1 r.
        paintInto (out.inner, out.innerOrigin, glowPath.getBounds().expanded (4.0f), [&] (juce::Graphics& g)
        {
            inner->setColour (Theme::Colours::white.withAlpha ((juce::uint8) 76).withMultipliedAlpha (alpha * 0.5f));
            inner->render (g, innerRing (centre, r));
        });
    return out;
}

// A bubble's disc at (x, y), radius rr, opacity A: its cover under a shade, or its colour at F.
// Image work only, so a worker can paint a resting picture with it.
void paintDisc (juce::Graphics& g, const juce::Image& cover, juce::Colour colour, float x, float y, float rr, float A, float F)
{
    juce::Path outline;
    outline.addEllipse (x, y, 2.0f * rr, 2.0f * rr);
    if (! cover.isValid())
    {
        g.setColour (alphaOf (colour, F * A));
        g.fillPath (outline);
        return;
    }
    juce::Graphics::ScopedSaveState s (g);
    g.reduceClipRegion (outline);
    g.setOpacity (A);
    drawImageFilling (g, cover, { (float) (int) x, (float) (int) y, (float) (int) (2.0f * rr), (float) (int) (2.0f * rr) });
    g.setOpacity (1.0f);
    g.setGradientFill (juce::ColourGradient (Theme::Colours::transparent, x, y + 0.7f * rr, alphaOf (Theme::Colours::black, 0.65f * A), x, y + 2.0f * rr, false));
    g.fillRect (x, y + 0.6f * rr, 2.0f * rr, 1.4f * rr);
}

// The thin ring of a bubble that is not hovered.
void paintRing (juce::Graphics& g, bool hasCover, juce::Colour colour, float x, float y, float rr, float A, float F)
{
    if (rr <= 28.0f)
        return;
    g.setColour (hasCover ? alphaOf (Theme::Colours::white, 0.25f * A) : alphaOf (colour, A * (F * A + 0.12f)));
    g.drawEllipse (x, y, 2.0f * rr, 2.0f * rr, 1.0f);
}

// The clip a bubble's shape is painted under: the bubble (and its glow when hovered).
juce::Rectangle<int> shapeClip (juce::Point<float> drawnCentre, float reach)
{
    return juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (drawnCentre).getSmallestIntegerContainer();
}

// The genre's name and song count over the disc. Fonts: message thread only.
void paintLettering (juce::Graphics& g, const juce::String& name, int trackCount, float x, float y, float rr, float A, bool hovered)
{
    if (rr < 22.0f)
        return;
    const int left = (int) (x + 6.0f), top = (int) (y + 6.0f), S = (int) (2.0f * rr - 12.0f);
    if (rr >= 32.0f)
    {
        const auto nSize = juce::jlimit (9.0f, 14.0f, 0.3f * rr), mSize = juce::jlimit (8.0f, 11.0f, 0.22f * rr);
        const int h1 = roundEven (1.3f * nSize), h2 = roundEven (1.3f * mSize);
        const int y1 = top + (S - (h1 + h2)) / 2;
        g.setColour (alphaOf (Theme::Colours::white, A * (hovered ? 0.95f : 0.85f)));
        g.setFont (semiBold (nSize));
        g.drawFittedText (name, left, y1, S, juce::jmax (0, h1), juce::Justification::centred, 1, 1.0f);
        g.setColour (alphaOf (Theme::Colours::white, A * (hovered ? 0.75f : 0.55f)));
        g.setFont (Theme::Fonts::getBodyFont (mSize));
        g.drawFittedText (StringUtil::formatCount (trackCount, " song", " songs"), left, y1 + h1, S, juce::jmax (0, h2), juce::Justification::centred, 1);
    }
    else
    {
        g.setColour (alphaOf (Theme::Colours::white, A * (hovered ? 0.95f : 0.8f)));
        g.setFont (semiBold (juce::jlimit (9.0f, 14.0f, 0.32f * rr)));
        g.drawFittedText (name, left, top, S, S, juce::Justification::centred, 1, 1.0f);
    }
}

// A resting picture's pixels and where they go, and the banner's outline it is cut to.
struct RestingPicture
{
    juce::Image image;
    juce::Rectangle<int> area;
    juce::Rectangle<int> banner;
    float x = 0.0f, y = 0.0f, r = 0.0f;

    // A graphics context on the picture with the clips a frame painting the bubble in place has.
    std::unique_ptr<juce::Graphics> context() const
    {
        auto g = std::make_unique<juce::Graphics> (image);
        g->setOrigin (-area.getPosition());
        juce::Path outline;
        outline.addRoundedRectangle (banner.toFloat(), 12.0f);
        g->reduceClipRegion (outline);
        g->reduceClipRegion (shapeClip ({ x + r, y + r }, r + 4.0f));
        return g;
    }
};

// The unlettered resting picture of a bubble (painted at a whole-pixel offset, so it is the same
// as painting in place). Runs on any thread.
RestingPicture makeRestingDisc (const juce::Image& cover, juce::Colour colour, float x, float y, float r, juce::Rectangle<int> banner)
{
    RestingPicture p;
    p.area = juce::Rectangle<float> (x, y, 2.0f * r, 2.0f * r).getSmallestIntegerContainer().expanded (4);
    p.banner = banner;
    p.x = x;
    p.y = y;
    p.r = r;
    p.image = juce::Image (juce::Image::ARGB, juce::jmax (1, p.area.getWidth()), juce::jmax (1, p.area.getHeight()), true);
    auto g = p.context();
    paintDisc (*g, cover, colour, x, y, r, 1.0f, 0.15f);
    paintRing (*g, cover.isValid(), colour, x, y, r, 1.0f, 0.15f);
    return p;
}
} // namespace genrebanner_detail

AllMusicGenreDetailBanner::AllMusicGenreDetailBanner()
{
    setOpaque (false);
}

AllMusicGenreDetailBanner::~AllMusicGenreDetailBanner()
{
    if (hoverPool != nullptr)
        hoverPool->removeAllJobs (true, 10000);
    entranceAnimator.reset();
    hoverAnimator.reset();
}

void AllMusicGenreDetailBanner::setGenreInfo (const juce::String& name, const juce::String& key, int count, juce::Colour colour)
{
    if (name == genreName && key == genreKey && count == trackCount && colour == genreColour)
        return;
    genreName = name;
    genreKey = key;
    trackCount = count;
    genreColour = colour;
    backgroundFresh = false;
    backgroundSource = {};
    requestBackground();
    repaint();
}

void AllMusicGenreDetailBanner::resized()
{
    backgroundFresh = false;
    backgroundSource = {};
    requestBackground();
    rebuildBubbles();
}

void AllMusicGenreDetailBanner::pickTrack (Bubble& bubble, const AllMusicGenreItem& genre)
{
    bubble.cover = {};
    if (genre.tracks.isEmpty())
    {
        bubble.track = MusicFile();
        bubble.hasTrack = false;
        return;
    }
    bubble.track = genre.tracks.getReference (random.nextInt (genre.tracks.size())).file;
    bubble.hasTrack = true;
    if (coverLoader)
        bubble.cover = coverLoader (bubble.track, 1);
}

void AllMusicGenreDetailBanner::rebuildBubbles()
{
    using namespace genrebanner_detail;
    bubbles.clear();
    columnText = columnShade = {}; // the genres may have changed
    requestColumn();
    const int W = getWidth(), H = getHeight(), n = genres.size();
    if (n == 0 || W < 1 || H < 1)
        return;
    const int L = columnWidth();
    const int k = juce::jmin (n, 10);

    auto sorted = genres;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const AllMusicGenreItem& a, const AllMusicGenreItem& b) { return a.trackCount > b.trackCount; });

    const float Aw = (float) (W - L - 8), Ah = (float) (H - 16);
    if (Aw < 28.0f || Ah < 28.0f)
        return;
    const float left = (float) (L + 4), top = 4.0f, right = (float) (W - 4), bottom = (float) (H - 12);

    const auto hi = std::log (1.0 + juce::jmax (1, sorted.getReference (0).trackCount));
    const auto lo = std::log (1.0 + juce::jmax (1, sorted.getReference (k - 1).trackCount));
    const auto range = juce::jmax (hi - lo, 0.001);
    const auto R = std::sqrt ((double) Aw * Ah / k / juce::MathConstants<double>::pi) * 0.42 * 2.6;
    const auto span = R < 14.0 ? 0.0 : juce::jmin (0.48 * Ah, R) - 14.0;

    juce::Random layout;
    if (layoutSeed)
        layout.setSeed (*layoutSeed);
    else
        layout.setSeedRandomly();

    juce::Array<TempBubble> placed;
    for (int i = 0; i < k; ++i)
    {
        const auto& genre = sorted.getReference (i);
        TempBubble b;
        const auto t = (std::log (1.0 + genre.trackCount) - lo) / range;
        b.radius = (float) (14.0 + span * (0.5 + 0.5 * t));
        b.colour = juce::Colour::fromHSV ((float) std::fmod (i * 0.618034, 1.0), 0.55f + 0.1f * (float) (i % 3), 0.82f + 0.1f * (float) (i % 2), 1.0f);
        b.genreName = genre.name;
        b.trackCount = genre.trackCount;
        const float r = b.radius, M = Aw - 2.0f * r, N = Ah - 2.0f * r;

        // Random candidates keep the one farthest from its neighbours (overlap up to 18 px allowed).
        float bestScore = -1.0f;
        std::optional<juce::Point<float>> best;
        for (int c = 0, count = i < 3 ? 60 : 30; c < count; ++c)
        {
            const float cx = left + r + layout.nextFloat() * M;
            const float cy = top + r + layout.nextFloat() * N;
            float score = 1.0e6f;
            bool rejected = false;
            for (const auto& p : placed)
            {
                const auto gap = juce::Point<float> (cx, cy).getDistanceFrom ({ p.x + p.radius, p.y + p.radius }) - juce::jmax (1.0f, r + p.radius - 18.0f);
                if (gap < 0.0f)
                {
                    rejected = true;
                    break;
                }
                score = juce::jmin (score, gap);
            }
            if (! rejected && score > bestScore)
            {
                bestScore = score;
                best = juce::Point<float> (cx, cy);
            }
        }
        if (! best)
        {
            // Tangent to a placed bubble, at twelve angles each.
            const auto h = (juce::uint32) genre.name.hashCode() + 31u * (juce::uint32) i;
            for (int j = 0; j < placed.size() && ! best; ++j)
            {
                const auto& p = placed.getReference (j);
                const auto a0 = (double) (juce::int32) (h + 137u * (juce::uint32) j) / 1000.0;
                for (int l = 0; l < 12 && ! best; ++l)
                {
                    const auto angle = a0 + l * juce::MathConstants<double>::pi / 6.0;
                    const juce::Point<float> c (p.x + p.radius + (float) std::cos (angle) * (r + p.radius + 3.0f),
                                                p.y + p.radius + (float) std::sin (angle) * (r + p.radius + 3.0f));
                    if (c.x - r < left || c.y - r < top || c.x + r > right || c.y + r > bottom)
                        continue;
                    bool fits = true;
                    for (const auto& q : placed)
                        if (c.getDistanceFrom ({ q.x + q.radius, q.y + q.radius }) < juce::jmax (2.0f, r + q.radius - 10.0f))
                            fits = false;
                    if (fits)
                        best = c;
                }
            }
        }
        if (best)
        {
            b.x = best->x - r;
            b.y = best->y - r;
        }
        else
        {
            b.x = left + layout.nextFloat() * M;
            b.y = top + layout.nextFloat() * N;
        }
        placed.add (b);
    }

    // Relaxation: pairs that overlap by more than 15 px are pushed apart.
    for (int pass = 0; pass < 30; ++pass)
    {
        bool moved = false;
        for (int a = 0; a < placed.size(); ++a)
            for (int b = a + 1; b < placed.size(); ++b)
            {
                auto& A = placed.getReference (a);
                auto& B = placed.getReference (b);
                const juce::Point<float> d (A.x + A.radius - B.x - B.radius, A.y + A.radius - B.y - B.radius);
                const auto d2 = d.x * d.x + d.y * d.y;
                const auto minD = A.radius + B.radius - 15.0f;
                if (d2 > 0.01f && d2 < minD * minD)
                {
                    const auto len = std::sqrt (d2);
                    const auto push = d / len * (0.6f * (minD - len));
                    A.x += push.x;
                    A.y += push.y;
                    B.x -= push.x;
                    B.y -= push.y;
                    moved = true;
                }
                else if (d2 < 0.01f)
                {
                    const auto theta = layout.nextFloat() * juce::MathConstants<float>::twoPi;
                    const juce::Point<float> push (std::cos (theta) * 0.5f * minD, std::sin (theta) * 0.5f * minD);
                    A.x += push.x;
                    A.y += push.y;
                    B.x -= push.x;
                    B.y -= push.y;
                    moved = true;
                }
            }
        for (auto& p : placed)
        {
            p.x = juce::jlimit (left, juce::jmax (left, right - 2.0f * p.radius), p.x);
            p.y = juce::jlimit (top, juce::jmax (top, bottom - 2.0f * p.radius), p.y);
        }
        if (! moved)
            break;
    }

    for (int i = 0; i < placed.size(); ++i)
    {
        const auto& t = placed.getReference (i);
        Bubble b;
        b.x = t.x;
        b.y = t.y;
        b.radius = t.radius;
        b.colour = t.colour;
        b.genreName = t.genreName;
        b.trackCount = t.trackCount;
        pickTrack (b, sorted.getReference (i));
        const auto r = t.radius;
        b.dropColours = { t.colour.withAlpha ((juce::uint8) 140), brightened (t.colour, 0.7f, 76), brightened (t.colour, 1.4f, 31) };
        b.dropShadow = std::make_shared<std::vector<CachedShadow>>();
        b.dropShadow->emplace_back (b.dropColours[0], juce::jmax (6, (int) (0.5f * r)), juce::Point<int>(), roundEven (0.08f * r));
        b.dropShadow->emplace_back (b.dropColours[1], juce::jmax (8, (int) (0.9f * r)), juce::Point<int>(), roundEven (0.2f * r));
        b.dropShadow->emplace_back (b.dropColours[2], juce::jmax (12, (int) (1.5f * r)), juce::Point<int>(), roundEven (0.4f * r));
        b.innerShadow = std::make_shared<CachedShadow> (Theme::Colours::white.withAlpha ((juce::uint8) 76), juce::jmax (4, (int) (0.35f * r)),
                                                        juce::Point<int> (0, roundEven (-0.15f * r)), roundEven (0.05f * r));
        bubbles.add (std::move (b));
    }
    bubblesFresh = true;
    coverRetryCount = 0;
    startHoverPictures();
    retryMissingCovers();
    requestRestingPictures();
}

void AllMusicGenreDetailBanner::retryMissingCovers()
{
    if (! coverLoader)
        return;
    bool anySet = false, anyMissing = false;
    for (auto& b : bubbles)
        if (b.hasTrack && ! b.cover.isValid())
        {
            auto image = coverLoader (b.track, 1);
            if (image.isValid())
            {
                b.cover = image;
                anySet = true;
            }
            else
            {
                anyMissing = true;
            }
        }
    if (anySet)
        repaint();
    if (anyMissing && coverRetryCount++ <= 4)
        coverRetry.callAfter (600, [this] { retryMissingCovers(); });
}

void AllMusicGenreDetailBanner::animateEntrance()
{
    if (! bubblesFresh && ! bubbles.isEmpty())
    {
        for (auto& b : bubbles)
        {
            const AllMusicGenreItem* genre = nullptr;
            for (const auto& g : genres)
                if (g.name == b.genreName)
                {
                    genre = &g;
                    break;
                }
            if (genre != nullptr)
                pickTrack (b, *genre);
            else
            {
                b.track = MusicFile();
                b.hasTrack = false;
                b.cover = {};
            }
        }
        repaint();
        coverRetryCount = 0;
        retryMissingCovers();
    }
    bubblesFresh = false;
    if (entranceAnimator != nullptr)
        entranceAnimator->complete();
    entranceProgress = 0.0f;
    // The entrance's frames copy these: asked for now, made on the workers after this turn.
    if (getWidth() > 0 && getHeight() > 0)
    {
        cacheBackground();
        requestRestingPictures();
    }
    juce::Component::SafePointer<AllMusicGenreDetailBanner> safe (this);
    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (bubbles.isEmpty() ? 700.0 : 1200.0)
                           .withEasing (korvo::anim::Easings::createCubicBezier (0.22f, 1.0f, 0.36f, 1.0f))
                           .withValueChangedCallback ([safe] (float v)
                           {
                               if (safe == nullptr)
                                   return;
                               safe->entranceProgress = v;
                               safe->repaint();
                           })
                           .withOnCompleteCallback ([safe]
                           {
                               if (safe == nullptr)
                                   return;
                               safe->entranceProgress = 1.0f;
                               safe->repaint();
                           })
                           .build();
    entranceUpdater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
}

//==================================================================================================
// Pointer

int AllMusicGenreDetailBanner::hitTestBubble (juce::Point<int> p) const
{
    for (int i = 0; i < bubbles.size(); ++i)
    {
        const auto& b = bubbles.getReference (i);
        if (p.toFloat().getDistanceFrom (b.centre()) <= b.radius)
            return i;
    }
    return -1;
}

void AllMusicGenreDetailBanner::mouseMove (const juce::MouseEvent& e)
{
    const int hit = hitTestBubble (e.getPosition());
    if (hit == hoveredIndex)
        return;
    repaint (bubbleArea (hoveredIndex));
    if (juce::isPositiveAndBelow (hoveredIndex, bubbles.size()))
    {
        // Only the hovered bubble keeps its glow pictures.
        auto& old = bubbles.getReference (hoveredIndex);
        old.glow = {};
        old.glowAlpha = -1.0f;
    }
    hoveredIndex = hit;
    if (hoverAnimator != nullptr)
        hoverAnimator->complete();
    hoverProgress = 0.0f;
    if (hit >= 0)
    {
        juce::Component::SafePointer<AllMusicGenreDetailBanner> safe (this);
        hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                            .withDurationMs (250.0)
                            .withEasing (korvo::anim::Easings::createEaseOut())
                            .withValueChangedCallback ([safe] (float v)
                            {
                                if (safe == nullptr)
                                    return;
                                safe->hoverProgress = v;
                                safe->repaint (safe->bubbleArea (safe->hoveredIndex));
                            })
                            .build();
        hoverUpdater.addAnimator (*hoverAnimator);
        hoverAnimator->start();
    }
    repaint (bubbleArea (hoveredIndex));
}

void AllMusicGenreDetailBanner::mouseExit (const juce::MouseEvent&)
{
    if (hoveredIndex == -1)
        return;
    repaint (bubbleArea (hoveredIndex));
    hoveredIndex = -1;
    if (hoverAnimator != nullptr)
        hoverAnimator->complete();
    hoverProgress = 0.0f;
}

void AllMusicGenreDetailBanner::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
        return;
    const int hit = hitTestBubble (e.getPosition());
    if (hit < 0 || ! onBubbleClicked)
        return;
    const auto& b = bubbles.getReference (hit);
    if (b.hasTrack)
        onBubbleClicked (b.track, b.genreName);
}

//==================================================================================================
// Painting

// The layers of the banner's background for one size, picture and colour: image work only, so
// a worker can make them.
struct AllMusicGenreDetailBanner::BackgroundLayers
{
    int width = 0, height = 0;
    juce::Image source; // held, so a new picture never matches a freed one
    juce::Colour colour;
    juce::Image background, vignette, veil;
    std::shared_ptr<LayerBuilds> builds;

    // Over a picture the colour is not drawn: another genre's colour keeps the layers.
    bool sameAs (int w, int h, const juce::Image& image, juce::Colour c) const
    {
        return width == w && height == h && source == image && (colour == c || source.isValid());
    }

    void make()
    {
        using namespace genrebanner_detail;
        if (builds != nullptr)
            ++(juce::MessageManager::existsAndIsCurrentThread() ? builds->onMessageThread : builds->elsewhere);
        const int W = juce::jmax (1, width), H = juce::jmax (1, height);
        background = juce::Image (juce::Image::ARGB, W, H, true);
        // Each layer is cut to the banner's rounded box when made, so a frame blends it through
        // rectangles rather than a path clip.
        juce::Path box;
        box.addRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height), 12.0f);
        {
            juce::Graphics g (background);
            g.reduceClipRegion (box);
            if (source.isValid())
            {
                // Drawn at its rounded-down cover size, as a frame would draw it.
                const auto iw = (float) source.getWidth(), ih = (float) source.getHeight();
                const auto s = juce::jmax ((float) width / iw, (float) height / ih);
                g.drawImage (source, (int) ((float) width / 2.0f - iw * s / 2.0f), (int) ((float) height / 2.0f - ih * s / 2.0f), (int) (iw * s),
                             (int) (ih * s), 0, 0, source.getWidth(), source.getHeight());
            }
            else
            {
                // The genre's own gradient at full strength; a fading frame draws it with its
                // opacity (every stop's alpha scales with the fade).
                g.setGradientFill (genreGradient (colour, (float) width, (float) height, 1.0f));
                g.fillAll();
            }
        }
        vignette = juce::Image (juce::Image::ARGB, W, H, true);
        {
            juce::Graphics v (vignette);
            v.reduceClipRegion (box);
            v.setGradientFill (juce::ColourGradient (Theme::Colours::transparent, (float) width / 2.0f, (float) height / 2.0f,
                                                     Theme::Colours::black.withAlpha ((juce::uint8) 115), 0.0f, 0.0f, true));
            v.fillAll();
        }
        // The dark veil over a picture, drawn at its opacity within the stack.
        veil = {};
        if (source.isValid())
        {
            veil = juce::Image (juce::Image::ARGB, W, H, true);
            juce::Graphics g (veil);
            g.reduceClipRegion (box);
            g.fillAll (Theme::Colours::black);
        }
    }
};

void AllMusicGenreDetailBanner::setPicturesWanted (bool wanted)
{
    picturesWanted.set (wanted, [this] { requestBackground(); }, [this]
    {
        // A job still being made lands nowhere: it is no longer the one asked for.
        requestedBackground = madeBackground = nullptr;
        backgroundCache = vignetteCache = veilCache = backgroundSource = {};
        backgroundFresh = false;
        backgroundStack.clear();
        columnShade = columnText = {};
        columnStack.clear();
    });
}

void AllMusicGenreDetailBanner::visibilityChanged()
{
    setPicturesWanted (isVisible());
}

void AllMusicGenreDetailBanner::requestBackground()
{
    const int W = getWidth(), H = getHeight();
    if (W < 1 || H < 1 || ! picturesWanted.get())
        return;
    if (requestedBackground != nullptr && requestedBackground->sameAs (W, H, bannerImage, genreColour))
        return;
    auto job = std::make_shared<BackgroundLayers>();
    job->width = W;
    job->height = H;
    job->source = bannerImage;
    job->colour = genreColour;
    job->builds = layerBuilds;
    requestedBackground = job;
    layerWorker.submit<AllMusicGenreDetailBanner> (
        *this, [job] (auto& banner) { return banner.requestedBackground == job; }, [job] { job->make(); },
        [job] (auto& banner)
        {
            banner.madeBackground = job;
            // A frame painted without them is painted again.
            if (banner.backgroundStandIn)
                banner.repaint();
        },
        true);
}

bool AllMusicGenreDetailBanner::backgroundLayersReady() const
{
    return madeBackground != nullptr && madeBackground->sameAs (getWidth(), getHeight(), bannerImage, genreColour);
}

void AllMusicGenreDetailBanner::cacheBackground()
{
    const int W = getWidth(), H = getHeight();
    // Without a picture there is no picture cache either: the vignette's size tells the size. The
    // source picture is held, so a new picture never matches a freed one's address.
    if (backgroundFresh && bannerImage == backgroundSource && backgroundColour == genreColour && vignetteCache.getWidth() == juce::jmax (1, W)
        && vignetteCache.getHeight() == juce::jmax (1, H))
        return;
    // Only the worker's layers for this banner as it is: making them here stalls the window for
    // tens of ms. Until they land a frame paints the genre's gradient, and their landing repaints.
    auto layers = madeBackground;
    if (layers == nullptr || ! layers->sameAs (W, H, bannerImage, genreColour))
    {
        requestBackground();
        backgroundFresh = false;
        backgroundStandIn = true;
        backgroundCache = vignetteCache = veilCache = {};
        return;
    }
    backgroundFresh = true;
    backgroundStandIn = false;
    backgroundSource = bannerImage;
    backgroundColour = genreColour;
    backgroundCache = layers->background;
    vignetteCache = layers->vignette;
    veilCache = layers->veil;
}

void AllMusicGenreDetailBanner::paint (juce::Graphics& g)
{
    using namespace genrebanner_detail;
    const int W = getWidth(), H = getHeight();
    const int L = columnWidth();
    const float P = entranceProgress;
    const auto bounds = getLocalBounds().toFloat();
    juce::Path rounded;
    rounded.addRoundedRectangle (bounds, 12.0f);
    cacheBackground();
    const auto fade = juce::jlimit (0.0f, 1.0f, P / 0.55f);
    if (backgroundStandIn)
    {
        // The gradient's middle colour, filled: the diagonal gradient itself costs a frame 2.6 ms.
        if (fade > 0.0f)
        {
            g.setColour (genreGradient (genreColour, (float) W, (float) H, fade).getColourAtPosition (0.5));
            g.fillRoundedRectangle (bounds, 12.0f);
        }
    }
    else if (bannerImage.isValid())
    {
        // The picture, a dark veil and the vignette as one image. Over a banner picture the
        // vignette has always been drawn at the veil's opacity (the image took the alpha of the
        // colour set last); kept as it looked.
        backgroundStack.draw (g, { { &backgroundCache, fade }, { &veilCache, fade * 0.3f }, { &vignetteCache, fade * 0.3f } });
    }
    else
    {
        BannerImages::drawLayer (g, backgroundCache, fade);
        BannerImages::drawLayer (g, vignetteCache, 1.0f);
    }
    const auto tf = juce::jlimit (0.0f, 1.0f, (P - 0.15f) / 0.7f);
    {
        // Bubbles flying in from outside stay inside the banner, as under its outline.
        juce::Graphics::ScopedSaveState inside (g);
        g.reduceClipRegion (getLocalBounds());
        float lowest = 0.0f;
        for (const auto& b : bubbles)
            lowest = juce::jmax (lowest, b.y + 2.0f * b.radius);
        requestRestingPictures(); // any still missing or showing an older cover
        // The banner's rounded outline clips a bubble only where it reaches a corner: a path clip
        // makes every draw under it walk an edge table, and elsewhere it clips nothing.
        auto paintClipped = [&] (int i)
        {
            // A bubble at rest draws its picture, cut to the outline when it was made.
            const bool resting = P >= 1.0f && i != hoveredIndex;
            if (resting || ! reachesCorner (bubbleReach (i, lowest)))
            {
                paintBubble (g, i, lowest);
                return;
            }
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (rounded);
            paintBubble (g, i, lowest);
        };
        for (int i = 0; i < bubbles.size(); ++i)
            if (i != hoveredIndex)
                paintClipped (i);
        if (juce::isPositiveAndBelow (hoveredIndex, bubbles.size()))
            paintClipped (hoveredIndex);
    }
    if (! genres.isEmpty() && L > 0)
    {
        // The column's shade and its text at full strength, cut to the rounded box and painted
        // once per layout; a frame draws both at its opacity, the text over the shade, as
        // painting each would.
        if (! columnMade())
            requestColumn();
        else
            columnStack.draw (g, { { &columnShade, tf }, { &columnText, tf } });
    }
    if (genres.isEmpty())
    {
        if (auto icon = SvgIcons::createMusicNoteIcon (56.0f, Theme::Colours::white, 212))
            icon->drawWithin (g, juce::Rectangle<float> ((float) (W / 2 - 28), (float) (H / 2 - 54), 56.0f, 56.0f), juce::RectanglePlacement::centred, tf * 0.55f);
        g.setColour (alphaOf (Theme::Colours::white, tf * 0.9f));
        g.setFont (semiBold (20.0f));
        g.drawText (TRANS ("NoGenresYet"), juce::Rectangle<int> (0, H / 2 + 18, W, 28), juce::Justification::centred, true);
        g.setColour (alphaOf (Theme::Colours::textSecondary, tf * 0.8f));
        g.setFont (Theme::Fonts::getBodyFont (14.0f));
        g.drawText (TRANS ("AddMusicForGenres"), juce::Rectangle<int> (0, H / 2 + 50, W, 22), juce::Justification::centred, true);
    }

    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 20));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 12.0f, 1.0f);
}

void AllMusicGenreDetailBanner::requestColumn()
{
    // Lettered with the fonts, so on the message thread, but in a turn of its own: the frame
    // that finds it missing leaves it out (it fades in after the background and the bubbles).
    if (columnPending || ! picturesWanted.get())
        return;
    columnPending = true;
    juce::Component::SafePointer<AllMusicGenreDetailBanner> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe == nullptr)
            return;
        safe->columnPending = false;
        const int L = safe->columnWidth(), H = safe->getHeight();
        if (safe->genres.isEmpty() || L <= 0 || safe->columnMade() || ! safe->picturesWanted.get())
            return;
        safe->paintColumn (L, H);
        safe->repaint (0, 0, L, H);
    });
}

// The left column: a shade, "TOP GENRES" and the six largest genres with their dots.
void AllMusicGenreDetailBanner::paintColumn (int L, int H)
{
    using namespace genrebanner_detail;
    juce::Path box;
    box.addRoundedRectangle (juce::Rectangle<float> ((float) getWidth(), (float) H), 12.0f);
    columnShade = juce::Image (juce::Image::ARGB, juce::jmax (1, L), juce::jmax (1, H), true);
    {
        juce::Graphics shade (columnShade);
        shade.reduceClipRegion (box);
        shade.setGradientFill (juce::ColourGradient (alphaOf (Theme::Colours::black, 0.75f), 0.0f, 0.0f, Theme::Colours::transparent, (float) L, 0.0f, false));
        shade.fillRect (0, 0, L, H);
    }
    columnText = juce::Image (juce::Image::ARGB, juce::jmax (1, L), juce::jmax (1, H), true);
    juce::Graphics g (columnText);
    g.reduceClipRegion (box);
    const int T = juce::jmax (0, L - 48);
    g.setColour (alphaOf (Theme::Colours::white, 0.45f));
    g.setFont (semiBold (16.0f));
    g.drawText (TRANS ("TOPGENRES"), juce::Rectangle<int> (24, 32, T, 22), juce::Justification::centredLeft, true);

    auto sorted = genres;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const AllMusicGenreItem& a, const AllMusicGenreItem& b) { return a.trackCount > b.trackCount; });
    float y = 64.0f;
    for (int i = 0; i < juce::jmin (6, sorted.size()); ++i)
    {
        const auto& genre = sorted.getReference (i);
        const auto text = genre.name + "  (" + juce::String (genre.trackCount) + ")";
        float size = 16.0f, d = 0.42f * 16.0f;
        auto font = Theme::Fonts::getBodyFont (size);
        while (font.getStringWidthFloat (text) + 2.0f * d + 8.0f > (float) T && size > 11.0f)
        {
            size -= 0.5f;
            d = 0.42f * size;
            font = Theme::Fonts::getBodyFont (size);
        }
        const auto h = size + 14.0f;
        g.setColour (alphaOf (genre.colour, 1.0f));
        g.fillEllipse (24.0f, y + (h - 2.0f * d) / 2.0f, 2.0f * d, 2.0f * d);
        g.setColour (alphaOf (Theme::Colours::white, 0.75f));
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (24.0f + 2.0f * d + 8.0f, y, (float) T - 2.0f * d - 8.0f, h), juce::Justification::centredLeft, true);
        y += std::floor (h + 6.0f);
    }
}

void AllMusicGenreDetailBanner::paintBubble (juce::Graphics& g, int index, float lowest)
{
    auto& b = bubbles.getReference (index);
    if (index == hoveredIndex || (bubblesInPlace && entranceProgress < 1.0f))
    {
        paintBubbleShape (g, index, lowest, entranceProgress);
        return;
    }
    if (! b.resting.isValid())
    {
        paintStandIn (g, index, lowest);
        return;
    }
    // A draw takes the opacity of whatever colour was set last.
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    if (entranceProgress >= 1.0f)
    {
        // Mostly transparent around the disc: the blend passes over what it does not cover.
        TabPicture::blendSparse (g, b.resting, b.restingOrigin.x, b.restingOrigin.y);
        return;
    }
    // Flying in, the resting picture is drawn moved, turned, scaled and faded: one transformed
    // copy per bubble, where clipping the cover to a circle and lettering it afresh at a new size
    // each frame made the entrance's frames the slowest of a tab slide.
    const auto step = genrebanner_detail::entranceStep (b, lowest, entranceProgress);
    if (! step.shown || step.alpha <= 0.0f)
        return;
    const auto rest = b.centre();
    g.setOpacity (step.alpha);
    // Nearest pixels while it moves (a filtered copy costs several times more); at rest it is
    // copied unscaled.
    TabPicture::blendTransformedNearest (g, b.resting, juce::AffineTransform::translation (b.restingOrigin.toFloat() - rest)
                                                           .scaled (step.alpha)
                                                           .translated (step.centre)
                                                           .rotated (step.angle, rest.x, rest.y));
}

void AllMusicGenreDetailBanner::requestRestingPictures()
{
    using namespace genrebanner_detail;
    const auto banner = getLocalBounds();
    if (banner.isEmpty() || bubbles.isEmpty())
        return;
    // Every bubble whose picture is missing or shows an older cover goes into the request, so the
    // newest one (the worker drops older queued ones) covers them all.
    struct Input
    {
        int index;
        juce::Image cover;
        juce::Colour colour;
        float x, y, r;
    };
    auto inputs = std::make_shared<std::vector<Input>>();
    bool anyNew = false;
    for (int i = 0; i < bubbles.size(); ++i)
    {
        auto& b = bubbles.getReference (i);
        if (b.resting.isValid() && b.restingCover == b.cover)
            continue;
        anyNew = anyNew || ! b.pictureRequested || b.requestedCover != b.cover;
        b.pictureRequested = true;
        b.requestedCover = b.cover;
        inputs->push_back ({ i, b.cover, b.colour, b.x, b.y, b.radius });
    }
    if (! anyNew)
        return;
    auto made = std::make_shared<std::vector<RestingPicture>>();
    const auto gen = layoutGeneration;
    pictureWorker.submit<AllMusicGenreDetailBanner> (
        *this, [gen, banner] (auto& self) { return self.layoutGeneration == gen && self.getLocalBounds() == banner; },
        [inputs, made, banner]
        {
            for (const auto& in : *inputs)
                made->push_back (makeRestingDisc (in.cover, in.colour, in.x, in.y, in.r, banner));
        },
        [inputs, made] (auto& self)
        {
            bool any = false;
            for (size_t k = 0; k < made->size(); ++k)
            {
                const auto& in = (*inputs)[k];
                auto& b = self.bubbles.getReference (in.index);
                // A newer cover has its own request; a picture already made for this one stays.
                if (b.cover != in.cover || (b.resting.isValid() && b.restingCover == b.cover))
                    continue;
                auto& picture = (*made)[k];
                // The lettering needs the fonts: added here, as the frame painting in place adds it last.
                paintLettering (*picture.context(), b.genreName, b.trackCount, picture.x, picture.y, picture.r, 1.0f, false);
                b.resting = picture.image;
                b.restingOrigin = picture.area.getPosition();
                b.restingCover = in.cover;
                b.pictureRequested = false;
                any = true;
            }
            if (any)
                self.repaint();
        },
        true);
}

bool AllMusicGenreDetailBanner::restingPicturesReady() const
{
    for (const auto& b : bubbles)
        if (! b.resting.isValid() || b.restingCover != b.cover)
            return false;
    return genres.isEmpty() || columnWidth() <= 0 || columnMade();
}

void AllMusicGenreDetailBanner::paintStandIn (juce::Graphics& g, int index, float lowest)
{
    // Its colour's plain disc where the bubble is in this frame: a fill, where making the picture
    // (the cover clipped to a circle, its shade, ring and lettering) costs the frame about 0.5 ms.
    const auto& b = bubbles.getReference (index);
    const auto step = genrebanner_detail::entranceStep (b, lowest, entranceProgress);
    if (! step.shown || step.alpha <= 0.0f)
        return;
    const auto rest = b.centre();
    const auto centre = step.centre.transformedBy (juce::AffineTransform::rotation (step.angle, rest.x, rest.y));
    const auto rr = b.radius * step.alpha;
    g.setColour (genrebanner_detail::alphaOf (b.colour, 0.15f * step.alpha));
    g.fillEllipse (centre.x - rr, centre.y - rr, 2.0f * rr, 2.0f * rr);
}

float AllMusicGenreDetailBanner::prepareHoverShadows (Bubble& b, float alpha)
{
    // The worker's pictures at full strength, drawn at the bubble's opacity: a bubble hovered while
    // it fades in does not blur its glow again at each step (the shadows scale with their colour's
    // alpha, so the two differ by rounding only).
    if (b.prepared.glow.isValid())
    {
        if (b.glowAlpha != 1.0f)
        {
            b.glow = b.prepared;
            b.glowAlpha = 1.0f;
        }
        return alpha;
    }
    if (b.glowAlpha != alpha)
    {
        b.glowAlpha = alpha;
        b.glow = genrebanner_detail::renderHoverPictures (b.dropShadow.get(), b.dropColours, b.innerShadow.get(), b.centre(), b.radius, alpha,
                                                          getLocalBounds());
    }
    return 1.0f;
}

// The hover pictures of every bubble at full strength, made on a worker after each layout from
// copies of the bubbles' shadows, so a first hover does not blur on the message thread.
class AllMusicGenreDetailBanner::HoverPicturesJob : public juce::ThreadPoolJob
{
public:
    struct Input
    {
        std::vector<CachedShadow> drops;
        std::vector<juce::Colour> colours;
        std::optional<CachedShadow> inner;
        juce::Point<float> centre;
        float radius = 0.0f;
        juce::Rectangle<int> banner;
    };

    HoverPicturesJob (AllMusicGenreDetailBanner& owner, int gen, std::vector<Input> in)
        : juce::ThreadPoolJob ("GenreBannerHover"), banner (&owner), generation (gen), inputs (std::move (in))
    {
    }

    JobStatus runJob() override
    {
        auto results = std::make_shared<std::vector<HoverPictures>>();
        BannerImages::yieldToTheWindow();
        for (auto& in : inputs)
        {
            if (shouldExit())
                return jobHasFinished;
            results->push_back (genrebanner_detail::renderHoverPictures (&in.drops, in.colours, in.inner ? &*in.inner : nullptr, in.centre,
                                                                         in.radius, 1.0f, in.banner));
        }
        juce::MessageManager::callAsync ([safe = banner, gen = generation, results]
        {
            if (safe == nullptr || gen != safe->layoutGeneration || (size_t) safe->bubbles.size() != results->size())
                return;
            for (int i = 0; i < safe->bubbles.size(); ++i)
                safe->bubbles.getReference (i).prepared = (*results)[(size_t) i];
        });
        return jobHasFinished;
    }

private:
    juce::Component::SafePointer<AllMusicGenreDetailBanner> banner;
    const int generation;
    std::vector<Input> inputs;
};

void AllMusicGenreDetailBanner::startHoverPictures()
{
    ++layoutGeneration;
    if (bubbles.isEmpty())
        return;
    std::vector<HoverPicturesJob::Input> inputs;
    for (const auto& b : bubbles)
    {
        HoverPicturesJob::Input in;
        if (b.dropShadow != nullptr)
            in.drops = *b.dropShadow;
        in.colours = b.dropColours;
        if (b.innerShadow != nullptr)
            in.inner = *b.innerShadow;
        in.centre = b.centre();
        in.radius = b.radius;
        in.banner = getLocalBounds();
        inputs.push_back (std::move (in));
    }
    if (hoverPool == nullptr)
        hoverPool = std::make_unique<juce::ThreadPool> (1);
    // An older layout's job stops at its next bubble and its pictures are dropped.
    hoverPool->removeAllJobs (true, 0);
    // After this turn, as the background's job.
    juce::Component::SafePointer<AllMusicGenreDetailBanner> safe (this);
    juce::MessageManager::callAsync ([safe, gen = layoutGeneration, in = std::make_shared<std::vector<HoverPicturesJob::Input>> (std::move (inputs))]
    {
        if (safe != nullptr && safe->layoutGeneration == gen && safe->hoverPool != nullptr)
            safe->hoverPool->addJob (new HoverPicturesJob (*safe, gen, std::move (*in)), true);
    });
}

bool AllMusicGenreDetailBanner::hoverPicturesReady() const
{
    for (const auto& b : bubbles)
        if (b.dropShadow != nullptr && ! b.prepared.glow.isValid())
            return false;
    return true;
}

juce::Rectangle<int> AllMusicGenreDetailBanner::bubbleArea (int index) const
{
    if (! juce::isPositiveAndBelow (index, bubbles.size()))
        return {};
    const auto& b = bubbles.getReference (index);
    // The widest glow layer: 1.1 r outline, blur up to 1.5 r and spread 0.4 r.
    const auto reach = 3.0f * b.radius + 16.0f;
    return juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (b.centre()).getSmallestIntegerContainer().getIntersection (getLocalBounds());
}

juce::Rectangle<int> AllMusicGenreDetailBanner::bubbleReach (int index, float lowest) const
{
    if (index == hoveredIndex)
        return bubbleArea (index);
    const auto& b = bubbles.getReference (index);
    const auto step = genrebanner_detail::entranceStep (b, lowest, entranceProgress);
    if (! step.shown)
        return {};
    // Turned about its resting centre: where its drawn centre lands, and its scaled radius with
    // the resting picture's margin around it.
    const auto centre = step.centre.transformedBy (juce::AffineTransform::rotation (step.angle, b.centre().x, b.centre().y));
    const auto reach = b.radius * step.alpha + 8.0f;
    return juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (centre).getSmallestIntegerContainer();
}

bool AllMusicGenreDetailBanner::reachesCorner (juce::Rectangle<int> area) const
{
    if (area.isEmpty())
        return false;
    const int W = getWidth(), H = getHeight(), c = 12; // the outline's corner radius
    for (const auto& corner : { juce::Rectangle<int> (0, 0, c, c), juce::Rectangle<int> (W - c, 0, c, c), juce::Rectangle<int> (0, H - c, c, c),
                                juce::Rectangle<int> (W - c, H - c, c, c) })
        if (corner.intersects (area))
            return true;
    return false;
}

void AllMusicGenreDetailBanner::paintBubbleShape (juce::Graphics& g, int index, float lowest, float P)
{
    using namespace genrebanner_detail;
    auto& b = bubbles.getReference (index);
    const bool hovered = index == hoveredIndex;
    const float r = b.radius;
    const auto rest = b.centre();
    const float F = hovered ? 0.6f : 0.15f;

    const auto step = entranceStep (b, lowest, P);
    if (! step.shown)
        return;
    const float A = step.alpha, angle = step.angle;
    float rr = r * step.alpha;
    auto centre = step.centre;
    if (hovered)
    {
        rr = r * (1.0f + 0.1f * hoverProgress);
        centre = rest;
    }

    juce::Graphics::ScopedSaveState state (g);
    // The path clips below are edge tables as tall as the clip: cut it to the bubble (and its
    // glow) first, so a bubble's frame costs its own size.
    g.reduceClipRegion (shapeClip (centre.transformedBy (juce::AffineTransform::rotation (angle, rest.x, rest.y)), hovered ? 3.0f * r + 16.0f : rr + 4.0f));
    // The shadows are rendered once for the bubble at its full hover size and drawn unscaled:
    // a soft glow 10 % too large while the bubble grows is not seen, a scaled draw per frame is.
    // The glow is round about the resting centre, which a turn keeps in place: drawn unturned.
    float glowOpacity = 1.0f;
    if (hovered)
    {
        glowOpacity = prepareHoverShadows (b, A);
        if (b.glow.glow.isValid())
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOpacity (glowOpacity);
            // Wide and soft, with nothing in its far corners: those are passed over.
            TabPicture::blendSparse (g, b.glow.glow, b.glow.glowOrigin.x, b.glow.glowOrigin.y);
        }
    }
    if (angle != 0.0f)
        g.addTransform (juce::AffineTransform::rotation (angle, rest.x, rest.y));
    const float x = centre.x - rr, y = centre.y - rr;
    paintDisc (g, b.cover, b.colour, x, y, rr, A, F);
    if (hovered)
    {
        if (b.glow.inner.isValid())
        {
            juce::Graphics::ScopedSaveState s (g);
            juce::Path outline;
            outline.addEllipse (x, y, 2.0f * rr, 2.0f * rr);
            g.reduceClipRegion (outline);
            g.setOpacity (glowOpacity);
            g.drawImageAt (b.glow.inner, b.glow.innerOrigin.x, b.glow.innerOrigin.y);
        }
        g.setColour (alphaOf (Theme::Colours::white, 0.5f * A));
        g.drawEllipse (x - 1.5f, y - 1.5f, 2.0f * rr + 3.0f, 2.0f * rr + 3.0f, 2.0f);
    }
    else
        paintRing (g, b.cover.isValid(), b.colour, x, y, rr, A, F);
    paintLettering (g, b.genreName, b.trackCount, x, y, rr, A, hovered);
}
