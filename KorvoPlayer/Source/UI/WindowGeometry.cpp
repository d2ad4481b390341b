#include "UI/WindowGeometry.h"
#include <cfenv>

namespace WindowGeometry
{
namespace
{
int ninetyPercent (int side)
{
    // Single precision on purpose: 0.9f * 945 lands exactly on 850.5, which must round to 850.
    const volatile float product = 0.9f * (float) side;
    return (int) std::nearbyint (product);
}
} // namespace

juce::Point<int> mainWindowRequestedSize (std::optional<juce::Rectangle<int>> primaryUserArea)
{
    if (! primaryUserArea.has_value())
        return { fallbackMainWidth, fallbackMainHeight };

    return { ninetyPercent (primaryUserArea->getWidth()), ninetyPercent (primaryUserArea->getHeight()) };
}

juce::Point<int> clampToMainWindowLimits (juce::Point<int> size)
{
    return { juce::jlimit (mainMinWidth, mainMaxWidth, size.x),
             juce::jlimit (mainMinHeight, mainMaxHeight, size.y) };
}

juce::Point<int> mainWindowSize (std::optional<juce::Rectangle<int>> primaryUserArea)
{
    return clampToMainWindowLimits (mainWindowRequestedSize (primaryUserArea));
}

juce::Point<int> splashWindowSize (int imageWidth, int imageHeight, std::optional<double> primaryScale)
{
    const double scale = primaryScale.value_or (1.0);
    if (imageWidth <= 0 || imageHeight <= 0 || ! (scale > 0.0))
        return { juce::jmax (0, imageWidth), juce::jmax (0, imageHeight) };

    return { (int) ((double) imageWidth / scale), (int) ((double) imageHeight / scale) };
}

juce::Point<int> splashWindowSize (const juce::Image& image, std::optional<double> primaryScale)
{
    if (! image.isValid())
        return { 0, 0 };
    return splashWindowSize (image.getWidth(), image.getHeight(), primaryScale);
}

juce::Rectangle<float> splashImageBounds (int componentWidth, int componentHeight, int imageWidth, int imageHeight)
{
    if (imageWidth <= 0 || imageHeight <= 0)
        return { 0.0f, 0.0f, (float) juce::jmax (0, imageWidth), (float) juce::jmax (0, imageHeight) };

    const float scale = juce::jmin ((float) componentWidth / (float) imageWidth,
                                    (float) componentHeight / (float) imageHeight);
    const float w = (float) imageWidth * scale;
    const float h = (float) imageHeight * scale;
    return { ((float) componentWidth - w) / 2.0f, ((float) componentHeight - h) / 2.0f, w, h };
}

std::optional<juce::Rectangle<int>> primaryDisplayUserArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

std::optional<double> primaryDisplayScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;
    return std::nullopt;
}

void toggleMaximised (juce::ResizableWindow& window)
{
    auto& properties = window.getProperties();
    const auto normal = properties[restoredNormalStateProperty].toString();
    // Needed once: from then on the framework has seen the window at its normal size.
    properties.remove (restoredNormalStateProperty);
    if (! window.isFullScreen())
    {
        window.setFullScreen (true);
        return;
    }
    // Leaving puts back the framework's remembered bounds first (the start-up default here);
    // the stored ones are applied after them, so they are what the window keeps.
    window.setFullScreen (false);
    if (normal.isNotEmpty())
        window.restoreWindowStateFromString (normal);
}

bool savedMainWindowStateFits (const juce::String& state, const juce::Array<juce::Rectangle<int>>& userAreas)
{
    auto tokens = juce::StringArray::fromTokens (state.trim(), " ", {});
    // "... frame l t r b": the window manager's frame JUCE appends, not part of the size.
    if (const int frame = tokens.indexOf ("frame"); frame >= 0 && tokens.size() - frame == 5)
        tokens.removeRange (frame, 5);
    if (tokens.size() == 5 && tokens[0] == "fs")
        tokens.remove (0);
    if (tokens.size() != 4)
        return false;
    for (const auto& t : tokens)
        if (! t.containsOnly ("-0123456789") || t.length() > 6)
            return false;
    const juce::Rectangle<int> r (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue());
    if (r.getWidth() < mainMinWidth || r.getHeight() < mainMinHeight || r.getWidth() > mainMaxWidth || r.getHeight() > mainMaxHeight)
        return false;
    for (const auto& area : userAreas)
        if (area.contains (r.getCentre()))
            return r.getWidth() <= area.getWidth() && r.getHeight() <= area.getHeight();
    return false;
}

bool savedMainWindowStateFits (const juce::String& state)
{
    juce::Array<juce::Rectangle<int>> areas;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        areas.add (d.userArea);
    return savedMainWindowStateFits (state, areas);
}

} // namespace WindowGeometry
