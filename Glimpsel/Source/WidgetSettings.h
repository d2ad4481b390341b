#pragma once

#include "NowPlayingTimeline.h"
#include "UI/MiniPlayerPlacement.h"

#include <optional>

namespace glimpsel
{
// One widget window's family, options and place, kept between runs in its own file.
struct WidgetSettings
{
    WidgetFamily family = WidgetFamily::systemMedium;
    NowPlayingOptions options;
    std::optional<juce::Point<int>> position;

    bool operator== (const WidgetSettings& o) const
    {
        return family == o.family && options.showLyrics == o.options.showLyrics
            && options.immersiveStyle == o.options.immersiveStyle && position == o.position;
    }

    // "$XDG_CONFIG_HOME/glimpsel/<name>.json" (~/.config without the variable). The name is the
    // widget's own ("main" unless one is given), limited to letters, digits, '-' and '_'.
    static juce::File fileFor (const juce::String& widgetName);
    static bool isValidName (const juce::String& widgetName);

    // Defaults for a missing file; a damaged one is set aside (and logged) and the defaults used.
    // Members that are missing or of the wrong type keep their defaults.
    static WidgetSettings load (const juce::File& file);
    // Atomic: a crash leaves the old file or the new one.
    bool save (const juce::File& file, juce::String& error) const;

    juce::var toVar() const;
};

// Where the widget's window opens: its kept place while the window lies wholly on a screen,
// else moved the least into the screen it overlaps most (or the nearest one), so a widget left
// on a display that is gone comes back in reach; without a kept place, 40 px in from the top
// right corner of the main screen.
juce::Point<int> windowPlace (std::optional<juce::Point<int>> kept, juce::Point<int> size,
                              const std::vector<MiniPlayerPlacement::Screen>& screens);

juce::String familyName (WidgetFamily);
std::optional<WidgetFamily> familyFromName (const juce::String&);
} // namespace glimpsel
