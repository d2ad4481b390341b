#pragma once

#include "KorvoPch.h"

// Stateless painting of the detail banners.
namespace BannerPaintHelpers
{
// A wash of `colour` at `strength` along the left edge, falling off quadratically to nothing at 60 %.
void drawEasedLeftEdgeGradient (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour, float strength);

// One tilted cell of a cover collage: the image cropped to a rounded cell, with a faint border.
void drawCollageCell (juce::Graphics&, const juce::Image& image, juce::Rectangle<int> cell, float angleDegrees, float scale,
                      float imageAlpha, float borderAlpha);
} // namespace BannerPaintHelpers

// Per-row hover highlight of the track lists: each row eases towards its target by a fifth of the
// gap per tick. The owner ticks it from a 33 ms timer and stops the timer once nothing moves.
class TrackRowHoverAnimator
{
public:
    struct RowState
    {
        float current = 0.0f, target = 0.0f;
    };

    struct TickResult
    {
        juce::Array<int> rowsToRepaint;
        bool stillAnimating = false;
    };

    void animateRow (int row, float target);
    TickResult tick();
    float getValue (int row) const;
    bool hasRow (int row) const { return rows.count (row) != 0; }

private:
    std::unordered_map<int, RowState> rows;
};

namespace GlowEffectUtils
{
struct SparkleEffect
{
    struct Sparkle
    {
        float x = 0, y = 0, size = 0, life = 0, maxLife = 0, angle = 0;
        int rays = 4, variant = 0;
    };

    static void resetSparkle (Sparkle& s);
    static void resetSparkle (Sparkle& s, juce::Random& random);
    static void drawMultiRayStar (juce::Graphics&, float centreX, float centreY, float size, float alpha, float angle, int rays,
                                  juce::Colour colour);
};
} // namespace GlowEffectUtils
