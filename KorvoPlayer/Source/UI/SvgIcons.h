#pragma once

#include "KorvoPch.h"

namespace SvgIcons
{
// A cache of drawables made from one icon's SVG text, keyed by size, colour and tag.
// Every cache registers itself so that one call can empty all of them.
class IconCache
{
public:
    IconCache();
    ~IconCache();

    // A new drawable, copied from the cached one (made with `make` on first use).
    std::unique_ptr<juce::Drawable> get (float size, juce::Colour colour, juce::uint8 tag,
                                         const std::function<std::unique_ptr<juce::Drawable>()>& make);
    void clear();
    size_t size() const;

private:
    mutable std::mutex lock;
    std::map<juce::String, std::unique_ptr<juce::Drawable>> items;
};

// Empties every icon cache.
void clearAllSvgIconCaches();
} // namespace SvgIcons
