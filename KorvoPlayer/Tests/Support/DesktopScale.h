#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// The desktop at `scale` while alive, at 1 again after it however the test ends.
struct ScopedDesktopScale
{
    explicit ScopedDesktopScale (float scale) { juce::Desktop::getInstance().setGlobalScaleFactor (scale); }
    ~ScopedDesktopScale() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
    ScopedDesktopScale (const ScopedDesktopScale&) = delete;
    ScopedDesktopScale& operator= (const ScopedDesktopScale&) = delete;
};
} // namespace korvotest
