#pragma once

#include "UI/DspWindow/FaderControl.h"

// What a fader writes back: the processor's own value while the fader still shows it (rounded
// to the fader's step), else the fader's value. Panels write every fader at once; this keeps a
// value off the step grid (a default like 0.064, a restored state) from drifting to the grid
// because another fader moved or the fader announced itself.
inline float faderValueOr (FaderControl& fader, float current)
{
    auto& s = fader.slider;
    const double shown = s.getValue();
    const double lo = s.getMinimum(), hi = s.getMaximum(), step = s.getInterval();
    double snapped = juce::jlimit (lo, hi, (double) current);
    if (step > 0.0)
        snapped = juce::jlimit (lo, hi, lo + step * std::floor ((snapped - lo) / step + 0.5));
    return std::abs (shown - snapped) <= 1e-9 * juce::jmax (1.0, std::abs (snapped)) ? current : (float) shown;
}
