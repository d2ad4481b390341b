/*
 * Paints still backgrounds from a table of gradient styles and picks one to suit a colour. rebuild
 * renders the chosen style into an image that is reused until the size changes or its stored
 * bounds are cleared. paintStyle stacks the layers in a fixed order: base gradient, glows, grid,
 * vignette or light wash, then grain. The automatic choice measures the styles through that same
 * painting code, so an edit to the table or the layers also changes which style a colour gets.
 */
#include "UI/Visualization/VisStaticBackground.h"
#include "UI/Theme/Theme.h"

namespace visstatic_detail
{
    // Bits joined with | in the table and tested one by one. orbs replaces the two default glows
    // and vignette replaces the finish chosen by brightness, while neonGrid and grain are added on
    // top.
    enum Flags { none = 0, orbs = 1, vignette = 2, neonGrid = 4, grain = 8 };

    // One row of the table, with colours as 0xAARRGGBB. The kind selects the base gradient and the
    // flags select the layers over it. An accent of 0 leaves out the middle stop of the base.
    struct Style
    {
        const char* nameKey;
        juce::uint32 top, bottom, accent;
        int kind; // 0 vertical, 1 diagonal, 2 radial, 3 vertical with the accent in the middle
        juce::uint32 glow; // 0: the accent
        int flags;
    };

    // The row's index is the style number used by style, autoStyle and getStyleNameKey, so
    // inserting or moving a row changes what a stored number means. A missing row would compile as
    // an all-zero style with a null name.
    const Style staticBgStyles[VisStaticBackground::numStyles] = {
        { "StaticStyleMidnight", 0xFF2D1F3D, 0xFF1A2A4A, 0xFF6E8EFB, 0, 0, none },
        { "StaticStyleSunset", 0xFFE8573A, 0xFFF0A868, 0xFFFF8A5C, 0, 0, none },
        { "StaticStyleJazz", 0xFF6B4C3B, 0xFFA08060, 0xFFC4A882, 0, 0, none },
        { "StaticStyleViolet", 0xFFA777E3, 0xFF6E8EFB, 0xFFB388FF, 0, 0, none },
        { "StaticStyleMint", 0xFF43E97B, 0xFF38F9D7, 0xFF5FFFB0, 0, 0, none },
        { "StaticStyleRoseGold", 0xFFFA709A, 0xFFE9C08A, 0xFFFFD1A3, 0, 0, none },
        { "StaticStyleOcean", 0xFF0D1B2A, 0xFF1A2A4A, 0xFF4A90E2, 0, 0, none },
        { "StaticStyleNeon", 0xFFFF2D78, 0xFF9D4EDD, 0xFFFF5CC8, 0, 0, none },
        { "StaticStyleForest", 0xFF6B7C5E, 0xFF2F3A24, 0xFF9AB87A, 0, 0, none },
        { "StaticStyleCyber", 0xFF39FF14, 0xFF00E5FF, 0xFF66FFCC, 0, 0, none },
        { "StaticStyleWine", 0xFF3D1F2D, 0xFF6B4C3B, 0xFFB86B7C, 0, 0, none },
        { "StaticStyleCream", 0xFFA08060, 0xFFC4A882, 0xFFE0C9A6, 0, 0, none },
        { "StaticStyleCyberpunk", 0xFF2A0A3E, 0xFF050510, 0xFFFF006E, 0, 0, none },
        { "StaticStyleMinimal", 0xFFFAF8F5, 0xFFE8E2DA, 0xFFC4A77D, 1, 0, none },
        { "StaticStyleRetro", 0xFF2D1B4E, 0xFFFF4D00, 0xFFFF006E, 0, 0, none },
        { "StaticStyleAurora", 0xFF001024, 0xFF003870, 0xFF00D9FF, 0, 0, none },
        { "StaticStyleVinyl", 0xFF16213E, 0xFF0F3460, 0xFFFFB43C, 0, 0, none },
        { "StaticStyleGlitch", 0xFF0A0014, 0xFF000208, 0xFFFF0040, 0, 0, none },
        { "StaticStyleParticle", 0xFF0A0A18, 0xFF050508, 0xFF8A5CFF, 0, 0, none },
        { "StaticStyleLiquid", 0xFFE8E4DF, 0xFFC8C2B8, 0xFF9FB4D6, 1, 0, none },
        { "StaticStylePixel", 0xFF0F380F, 0xFF306230, 0xFF8BAC0F, 0, 0, none },
        { "StaticStyleForestAurora", 0xFF06121F, 0xFF020617, 0xFF00D9A0, 0, 0, none },
        { "StaticStyleSunsetBands", 0xFF6E1A2E, 0xFFFF4D00, 0xFFFF006E, 3, 0, none },
        { "StaticStyleRadialSun", 0xFFFFD9A0, 0xFF1A0A2E, 0xFFFF8800, 2, 0, none },
        { "StaticStyleOrbs", 0xFF050510, 0xFF050510, 0xFF6450FF, 0, 0xFFFF5096, orbs },
        { "StaticStyleVignette", 0xFF54506A, 0xFF201D30, 0x00000000, 0, 0, vignette },
        { "StaticStyleNeonGrid", 0xFF0A0014, 0xFF000510, 0xFFFF006E, 0, 0xFF00FFFF, neonGrid },
        { "StaticStyleGrain", 0xFF131321, 0xFF05050A, 0xFF6E8EFB, 0, 0, grain },
        { "StaticStyleDualTone", 0xFF2D1F3D, 0xFF1A2A4A, 0xFF6E8EFB, 1, 0, none },
        { "StaticStyleAuroraGlow", 0xFF000510, 0xFF000510, 0xFF00FF96, 0, 0xFF00C8FF, orbs | vignette },
    };

    // Plain styles get their own base and one corner glow, and skip the later glows, vignette and
    // light wash.
    bool isPlain (const Style& s) { return (s.kind == 0 || s.kind == 1) && s.flags == none; }

    void radialGlow (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c, float cx, float cy, float radius)
    {
        // The second point only sets the radius. Past it the colour stays at alpha 0, so filling
        // the whole area leaves the rest as it was.
        juce::ColourGradient grad (c, cx, cy, c.withAlpha ((juce::uint8) 0), cx + radius, cy, true);
        g.setGradientFill (grad);
        g.fillRect (area);
    }

    void vignetteLayer (juce::Graphics& g, juce::Rectangle<float> area, float w, float h, float strength)
    {
        const float cx = area.getX() + w / 2, cy = area.getY() + h / 2;
        // The radius is half the diagonal, so the corners get the full strength: an area of 600 by
        // 800 gives 500. With strength 0.55 the alpha is 6 at 62 % of the radius, 42 at 85 % and
        // 140 in the corners.
        juce::ColourGradient grad (juce::Colours::transparentBlack, cx, cy, juce::Colours::black.withAlpha ((juce::uint8) juce::roundToInt (strength * 255)),
                                   cx + std::sqrt ((w / 2) * (w / 2) + (h / 2) * (h / 2)), cy, true);
        grad.addColour (0.62, juce::Colours::black.withAlpha ((juce::uint8) juce::roundToInt (0.04f * strength * 255)));
        grad.addColour (0.85, juce::Colours::black.withAlpha ((juce::uint8) juce::roundToInt (0.3f * strength * 255)));
        g.setGradientFill (grad);
        g.fillRect (area);
    }

    // The strongest channel counts, so pure red is as bright as white here.
    float brightness (juce::Colour c) { return (float) std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) / 255.0f; }

    // Hue, saturation and brightness, 0 to 1, of a painted style's average colour.
    struct RenderedLook { float hue, saturation, brightness; };
}

using namespace visstatic_detail;

const char* VisStaticBackground::getStyleNameKey (int s) noexcept
{
    return juce::isPositiveAndBelow (s, numStyles) ? staticBgStyles[s].nameKey : "";
}

void VisStaticBackground::rebuild (juce::Rectangle<int> bounds)
{
    if (! enabled)
    {
        // Drops the picture's memory, and with the bounds forgotten the next enabled call paints
        // afresh.
        image = {};
        imageBounds = {};
        return;
    }
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0 || (image.isValid() && bounds == imageBounds))
        return;
    // The image is not cleared, so the first fill of paintStyle must cover it with opaque colours;
    // the table's top and bottom colours keep alpha 0xFF for that.
    image = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), false);
    juce::Graphics g (image);
    // The image has its own origin at 0,0, while imageBounds keeps the caller's rectangle for the
    // next comparison.
    paintStyle (g, bounds.withZeroOrigin(), style == automaticStyle ? autoStyle : style);
    imageBounds = bounds;
}

void VisStaticBackground::paintStyle (juce::Graphics& g, juce::Rectangle<int> areaInt, int styleIndex)
{
    const auto& s = staticBgStyles[juce::jlimit (0, numStyles - 1, styleIndex)];
    const auto area = areaInt.toFloat();
    const float x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    const juce::Colour top (s.top), bottom (s.bottom), accent (s.accent);
    const juce::Colour glow (s.glow != 0 ? s.glow : s.accent);
    const bool plain = isPlain (s);

    if (plain)
    {
        // Runs from corner to corner with the accent half way.
        juce::ColourGradient base (top, x0, y0, bottom, x0 + w, y0 + h, false);
        base.addColour (0.5, accent);
        g.setGradientFill (base);
        g.fillRect (area);
        // The glow starts at alpha 140 of 255 in the top right corner and is gone at the bottom
        // left.
        g.setGradientFill (juce::ColourGradient (glow.withAlpha ((juce::uint8) 0x8C), x0 + w, y0, glow.withAlpha ((juce::uint8) 0), x0, y0 + h, false));
        g.fillRect (area);
    }
    else if (s.kind == 2)
    {
        // The centre lies at 22 % of the height and the radius is 93 % of it: for 1000 px the
        // centre is at 220 and the edge at 1150, below the area.
        g.setGradientFill (juce::ColourGradient (top, x0 + 0.5f * w, y0 + 0.22f * h, bottom, x0 + 0.5f * w, y0 + 1.15f * h, true));
        g.fillRect (area);
    }
    else
    {
        const bool diagonal = s.kind == 1;
        juce::ColourGradient base (top, x0, y0, bottom, diagonal ? x0 + w : x0, y0 + h, false);
        // Without this test an accent of 0 would put a transparent stop in the middle of the base.
        if (s.kind == 3 || s.accent != 0)
            base.addColour (0.5, accent);
        g.setGradientFill (base);
        g.fillRect (area);
    }

    if ((s.flags & orbs) != 0)
    {
        radialGlow (g, area, accent.withAlpha ((juce::uint8) 0x80), x0 + 0.18f * w, y0 + 0.2f * h, 0.5f * w);
        radialGlow (g, area, glow.withAlpha ((juce::uint8) 0x73), x0 + 0.82f * w, y0 + 0.6f * h, 0.44f * w);
        radialGlow (g, area, accent.withAlpha ((juce::uint8) 0x59), x0 + 0.35f * w, y0 + 0.88f * h, 0.54f * w);
    }
    else if (! plain)
    {
        // Two glows in opposite corners, the accent at the top left and the glow colour at the
        // bottom right.
        radialGlow (g, area, accent.withAlpha ((juce::uint8) 0x80), x0 + 0.22f * w, y0 + 0.16f * h, 0.62f * w);
        radialGlow (g, area, glow.withAlpha ((juce::uint8) 0x6B), x0 + 0.84f * w, y0 + 0.88f * h, 0.6f * w);
    }

    if ((s.flags & neonGrid) != 0)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x14));
        // The shorter side sets the spacing for both directions, so the cells are square. At 1920
        // by 1080 it is about 49 px, which gives 39 vertical lines.
        const float m = std::min (w, h) / 22.0f;
        for (int k = 1; (float) k * m < w; ++k)
            g.fillRect (x0 + std::floor ((float) k * m), y0, 1.0f, h);
        for (int k = 1; (float) k * m < h; ++k)
            g.fillRect (x0, y0 + std::floor ((float) k * m), w, 1.0f);
    }

    if ((s.flags & vignette) != 0)
    {
        vignetteLayer (g, area, w, h, 0.55f);
    }
    else if (! plain)
    {
        // The mean of the two end colours decides the finish. StaticStyleRadialSun has 1.0 and
        // 0.18, mean 0.59, and gets the white wash; StaticStyleNeonGrid is far below 0.5 and gets
        // a weak vignette.
        const float light = (brightness (top) + brightness (bottom)) / 2.0f;
        if (light < 0.5f)
        {
            vignetteLayer (g, area, w, h, 0.35f);
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x1A), x0 + 0.5f * w, y0 - 0.1f * h,
                                                     juce::Colours::white.withAlpha ((juce::uint8) 0), x0 + 0.5f * w, y0 + 0.7f * h, false));
            g.fillRect (area);
        }
    }

    const int iw = areaInt.getWidth(), ih = areaInt.getHeight();
    if ((s.flags & grain) != 0 && iw * ih >= 700)
    {
        // Seeded by the style, so the grain is the same at every repaint.
        juce::Random random ((juce::int64) (juce::int32) (s.top ^ s.bottom));
        // One dot per 700 pixels: 2962 at 1920 by 1080, and a single one in the 32 by 32 samples
        // of pickAutoStyle.
        const int dots = iw * ih / 700;
        for (int i = 0; i < dots; ++i)
        {
            const int x = random.nextInt (iw);
            const int y = random.nextInt (ih);
            // The alpha runs from 0.015 to 0.065. The order of the three draws is part of the
            // pattern, so swapping them moves the dots.
            const float alpha = 0.015f + 0.05f * random.nextFloat();
            g.setColour (juce::Colours::white.withAlpha (alpha));
            g.fillRect ((float) (areaInt.getX() + x), (float) (areaInt.getY() + y), 1.0f, 1.0f);
        }
    }
}

int VisStaticBackground::pickAutoStyle (juce::Colour c)
{
    if (c == Theme::Colours::accent)
        return 0;

    // Worked out on the first call by painting the thirty styles small, then kept for the run;
    // later calls only measure distances.
    static const std::array<RenderedLook, numStyles> presetLooks = []
    {
        std::array<RenderedLook, numStyles> looks {};
        for (int i = 0; i < numStyles; ++i)
        {
            juce::Image small (juce::Image::ARGB, 32, 32, true);
            {
                // The context ends with this block, so drawing is finished before the pixels are
                // read.
                juce::Graphics g (small);
                paintStyle (g, small.getBounds(), i);
            }
            double r = 0, gr = 0, b = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                {
                    const auto p = small.getPixelAt (x, y); // un-premultiplied
                    r += p.getRed() / 255.0;
                    gr += p.getGreen() / 255.0;
                    b += p.getBlue() / 255.0;
                }
            // 1024 is 32 times 32, the number of pixels summed. A sum of 512 gives 128.
            auto toByte = [] (double sum) { return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (sum / 1024.0 * 255.0)); };
            const juce::Colour average (toByte (r), toByte (gr), toByte (b));
            looks[(size_t) i] = { average.getHue(), average.getSaturation(), average.getBrightness() };
        }
        return looks;
    }();

    const float h = c.getHue(), s = c.getSaturation(), v = c.getBrightness();
    std::array<std::pair<float, int>, numStyles> candidates {};
    for (int i = 0; i < numStyles; ++i)
    {
        const auto& look = presetLooks[(size_t) i];
        // Hue is a circle: 0.95 and 0.05 differ by 0.9 directly but by 0.1 the short way round,
        // which is the value used.
        const float dh = std::abs (h - look.hue);
        const float d = std::min (dh, 1.0f - dh);
        // The hue term is scaled by the weaker saturation times brightness of the two colours, so
        // the arbitrary hue of a grey or nearly black colour hardly counts. For a pure grey it is
        // 0.
        const float distance = 0.7f * std::abs (s - look.saturation) + 2.4f * d * std::min (look.saturation * look.brightness, s * v)
                             + 1.8f * std::abs (v - look.brightness);
        candidates[(size_t) i] = { distance, i };
    }
    std::sort (candidates.begin(), candidates.end());
    // Picks at random among the three nearest, so the same colour can give different styles.
    // Callers store the result, which keeps the style steady across resizes.
    return candidates[(size_t) juce::Random::getSystemRandom().nextInt (3)].second;
}
