#include "UI/Controls/PaintHelpers.h"
#include "UI/Theme/Theme.h"

namespace BannerPaintHelpers
{
void drawEasedLeftEdgeGradient (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float strength)
{
    juce::ColourGradient gradient (colour.withAlpha (strength), area.getX(), area.getY(), Theme::Colours::transparent,
                                   area.getX() + 0.6f * area.getWidth(), area.getY(), false);
    for (int k = 1; k <= 15; ++k)
    {
        const auto t = (double) k / 16.0;
        gradient.addColour (t, colour.withAlpha (strength * (float) ((1.0 - t) * (1.0 - t))));
    }
    g.setGradientFill (gradient);
    g.fillRect (area);
}

void drawCollageCell (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> cell, float angleDegrees, float scale,
                      float imageAlpha, float borderAlpha)
{
    juce::Graphics::ScopedSaveState state (g);
    const auto cx = (float) (cell.getX() + cell.getWidth() / 2), cy = (float) (cell.getY() + cell.getHeight() / 2);
    g.addTransform (juce::AffineTransform::translation (-cx, -cy)
                        .rotated (juce::degreesToRadians (angleDegrees))
                        .scaled (scale)
                        .translated (cx, cy));

    juce::Path clip;
    clip.addRoundedRectangle (cell.toFloat(), 8.0f);
    g.reduceClipRegion (clip);

    g.setColour (juce::Colours::white.withAlpha (imageAlpha));
    if (image.isValid())
    {
        const auto factor = juce::jmax ((float) cell.getWidth() / (float) image.getWidth(), (float) cell.getHeight() / (float) image.getHeight());
        const auto dw = (float) image.getWidth() * factor, dh = (float) image.getHeight() * factor;
        g.drawImageTransformed (image, juce::AffineTransform::scale (factor).translated ((float) cell.getX() + ((float) cell.getWidth() - dw) / 2.0f,
                                                                                        (float) cell.getY() + ((float) cell.getHeight() - dh) / 2.0f));
    }

    g.setColour (juce::Colours::white.withAlpha (borderAlpha));
    g.drawRoundedRectangle (cell.toFloat(), 8.0f, 1.0f);
}
} // namespace BannerPaintHelpers

void TrackRowHoverAnimator::animateRow (int row, float target)
{
    auto it = rows.find (row);
    if (it != rows.end())
        it->second.target = target;
    else
        rows.emplace (row, RowState { 0.0f, target });
}

TrackRowHoverAnimator::TickResult TrackRowHoverAnimator::tick()
{
    TickResult result;
    for (auto it = rows.begin(); it != rows.end();)
    {
        auto& s = it->second;
        const auto old = s.current;
        if (std::abs (s.current - s.target) >= 0.01f)
        {
            s.current = s.current + (s.target - s.current) * 0.2f;
            result.stillAnimating = true;
            if (std::abs (s.current - old) > 0.001f)
                result.rowsToRepaint.add (it->first);
            ++it;
            continue;
        }

        s.current = s.target;
        if (s.target < 0.01f)
        {
            it = rows.erase (it);
            continue;
        }
        if (std::abs (s.current - old) > 0.001f)
            result.rowsToRepaint.add (it->first);
        ++it;
    }
    return result;
}

float TrackRowHoverAnimator::getValue (int row) const
{
    const auto it = rows.find (row);
    return it != rows.end() ? it->second.current : 0.0f;
}

namespace GlowEffectUtils
{
void SparkleEffect::resetSparkle (Sparkle& s)
{
    resetSparkle (s, juce::Random::getSystemRandom());
}

void SparkleEffect::resetSparkle (Sparkle& s, juce::Random& r)
{
    s.x = r.nextFloat();
    s.y = r.nextFloat();
    const auto a = r.nextFloat();
    const auto b = r.nextFloat();
    s.size = (1.5f + 3.0f * a) * (1.0f + 1.5f * b);
    s.life = s.maxLife = 0.5f + 2.0f * r.nextFloat();
    s.angle = r.nextFloat() * juce::MathConstants<float>::twoPi;
    s.rays = 4 + r.nextInt (5);
    s.variant = r.nextInt (3);
}

void SparkleEffect::drawMultiRayStar (juce::Graphics& g, float cx, float cy, float s, float alpha, float angle, int rays, juce::Colour colour)
{
    const auto at = [&] (float a) { return colour.withAlpha (a); };

    g.setGradientFill (juce::ColourGradient (at (0.12f * alpha), cx, cy, at (0.0f), cx + 2.5f * s, cy, true));
    g.fillEllipse (cx - 2.0f * s, cy - 2.0f * s, 4.0f * s, 4.0f * s);

    for (int i = 0; i < rays; ++i)
    {
        const auto theta = angle + (float) i * juce::MathConstants<float>::twoPi / (float) rays;
        const juce::Line<float> ray (cx + 0.15f * s * std::cos (theta), cy + 0.15f * s * std::sin (theta),
                                     cx + 1.4f * s * std::cos (theta), cy + 1.4f * s * std::sin (theta));
        g.setColour (at (0.5f * alpha));
        g.drawLine (ray, 0.12f * s);
        g.setColour (at (0.8f * alpha));
        g.drawLine (ray, 0.04f * s);
    }

    g.setColour (at (0.3f * alpha));
    for (int k = 0; k < 4; ++k)
    {
        const auto theta = 0.5f * angle + (float) k * juce::MathConstants<float>::pi / 4.0f;
        g.drawLine (cx + 0.2f * s * std::cos (theta), cy + 0.2f * s * std::sin (theta), cx + 1.0f * s * std::cos (theta),
                    cy + 1.0f * s * std::sin (theta), 0.06f * s);
    }

    g.setGradientFill (juce::ColourGradient (at (alpha), cx, cy, at (0.3f * alpha), cx + 0.3f * s, cy + 0.3f * s, true));
    g.fillEllipse (cx - 0.25f * s, cy - 0.25f * s, 0.5f * s, 0.5f * s);

    g.setColour (colour.brighter (0.8f).withAlpha (0.9f * alpha));
    g.fillEllipse (cx - 0.1f * s, cy - 0.1f * s, 0.2f * s, 0.2f * s);
}
} // namespace GlowEffectUtils
