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

std::optional<juce::Rectangle<int>> userAreaOfDisplayHolding (const juce::Component& anchor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto bounds = anchor.getScreenBounds();
    const juce::Displays::Display* best = nullptr;
    int bestArea = 0;
    for (const auto& d : displays.displays)
        if (const auto overlap = d.totalArea.getIntersection (bounds); overlap.getWidth() * overlap.getHeight() > bestArea)
            best = &d, bestArea = overlap.getWidth() * overlap.getHeight();
    if (best == nullptr)
        best = displays.getPrimaryDisplay();
    if (best == nullptr)
        return std::nullopt;
    return best->userArea;
}

void centreOnDisplayOf (juce::Component& window, const juce::Component& anchor, int width, int height)
{
    const auto area = userAreaOfDisplayHolding (anchor);
    if (! area)
        return window.setSize (width, height);
    window.setBounds (area->getCentreX() - width / 2, area->getCentreY() - height / 2, width, height);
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

juce::String fittedMainWindowState (const juce::String& state, const juce::Array<juce::Rectangle<int>>& userAreas)
{
    auto tokens = juce::StringArray::fromTokens (state.trim(), " ", {});
    // "... frame t l b r": the window manager's frame JUCE appends, not part of the size.
    juce::StringArray frameTokens;
    if (const int frame = tokens.indexOf ("frame"); frame >= 0 && tokens.size() - frame == 5)
    {
        frameTokens = juce::StringArray (tokens.strings.begin() + frame, 5);
        tokens.removeRange (frame, 5);
    }
    const bool maximised = tokens.size() == 5 && tokens[0] == "fs";
    if (maximised)
        tokens.remove (0);
    if (tokens.size() != 4)
        return {};
    for (const auto& t : tokens)
        if (! t.containsOnly ("-0123456789") || t.length() > 6)
            return {};
    const juce::Rectangle<int> r (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue());
    if (r.getWidth() < mainMinWidth || r.getHeight() < mainMinHeight || r.getWidth() > mainMaxWidth || r.getHeight() > mainMaxHeight)
        return {};
    // The display that holds its centre; for a place on a display that is gone (a monitor
    // unplugged, a laptop off its dock) the nearest one where its size fits, so that it starts
    // whole on a screen that is there at the size the user gave it.
    const juce::Rectangle<int>* area = nullptr;
    for (const auto& a : userAreas)
        if (a.contains (r.getCentre()))
            area = &a;
    if (area == nullptr)
    {
        double nearest = 0.0;
        for (const auto& a : userAreas)
            if (r.getWidth() <= a.getWidth() && r.getHeight() <= a.getHeight())
                if (const auto d = a.getConstrainedPoint (r.getCentre()).getDistanceFrom (r.getCentre()); area == nullptr || d < nearest)
                    area = &a, nearest = d;
    }
    if (area == nullptr || r.getWidth() > area->getWidth() || r.getHeight() > area->getHeight())
        return {};
    // A display that is smaller now (or moved) would leave an edge with the window's
    // controls off the screen: the window moves inside it, at its size.
    juce::BorderSize<int> frame;
    bool frameValid = frameTokens.size() == 5;
    for (int i = 1; i < frameTokens.size(); ++i)
        frameValid = frameValid && frameTokens[i].containsOnly ("0123456789") && frameTokens[i].length() <= 4;
    if (frameValid)
        frame = { frameTokens[1].getIntValue(), frameTokens[2].getIntValue(), frameTokens[3].getIntValue(), frameTokens[4].getIntValue() }; // top left bottom right
    auto placed = fitInsideWorkArea (r, frame, *area);
    if (placed.getWidth() != r.getWidth() || placed.getHeight() != r.getHeight())
        placed = r.constrainedWithin (*area); // a frame wider than the room left: the window itself inside
    auto out = juce::String (maximised ? "fs " : "") + placed.toString();
    if (! frameTokens.isEmpty())
        out << " " << frameTokens.joinIntoString (" ");
    return out;
}

juce::String fittedMainWindowState (const juce::String& state)
{
    juce::Array<juce::Rectangle<int>> areas;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        areas.add (d.userArea);
    return fittedMainWindowState (state, areas);
}

bool savedMainWindowStateFits (const juce::String& state, const juce::Array<juce::Rectangle<int>>& userAreas)
{
    return fittedMainWindowState (state, userAreas).isNotEmpty();
}

} // namespace WindowGeometry
