#pragma once

#include "KorvoPch.h"

// Small sample helpers shared by the node families (one definition, as the families are
// compiled together in batches).
namespace ZavivNodes
{
inline constexpr double twoPi = juce::MathConstants<double>::twoPi;

inline float fromDb (float db) noexcept { return std::pow (10.0f, db * 0.05f); }
inline float levelDb (float v) noexcept { return 20.0f * std::log10 (std::max (std::abs (v), 1e-7f)); }
inline void guard (float& v) noexcept { if (! (std::abs (v) >= 1e-30f)) v = 0.0f; }

inline void copyMono (bool mono, const float* l, float* r, int n)
{
    if (mono && r != l)
        std::copy (l, l + n, r);
}
} // namespace ZavivNodes
