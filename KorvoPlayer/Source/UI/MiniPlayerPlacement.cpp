/*
 * Works out a top-left corner for a window from its size, a saved place and a list of screens.
 * topLeftFor picks between the default corner and the saved place, and keepOnScreen corrects a
 * place by overlap first and distance second. Both take the screens as an argument; currentScreens
 * is the one function here that asks the desktop.
 */
#include "UI/MiniPlayerPlacement.h"

#include <limits>

namespace MiniPlayerPlacement
{
std::vector<Screen> currentScreens()
{
    std::vector<Screen> out;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
    {
        Screen s { d.userArea, d.isMain };
        if (d.isMain)
            out.insert (out.begin(), s);
        else
            out.push_back (s);
    }
    return out;
}

// The left and top limits are applied last and so win: a 360 px wide window in an area 300 px wide
// starting at 0 gets x = 0, not -60.
static juce::Rectangle<int> clampInto (juce::Rectangle<int> window, juce::Rectangle<int> area)
{
    // A window larger than the area keeps its top-left corner inside, where its buttons are.
    auto x = juce::jmax (area.getX(), juce::jmin (window.getX(), area.getRight() - window.getWidth()));
    auto y = juce::jmax (area.getY(), juce::jmin (window.getY(), area.getBottom() - window.getHeight()));
    return window.withPosition (x, y);
}

static juce::int64 distanceSquared (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    // The gap along an axis is 0 where the two rectangles share a range on it. The 64-bit type
    // keeps the squares from overflowing.
    const juce::int64 dx = juce::jmax (0, juce::jmax (a.getX() - b.getRight(), b.getX() - a.getRight()));
    const juce::int64 dy = juce::jmax (0, juce::jmax (a.getY() - b.getBottom(), b.getY() - a.getBottom()));
    return dx * dx + dy * dy;
}

// Falls back to the first screen with a usable area when no main one has any. The pointer refers
// into the caller's vector.
static const Screen* mainScreen (const std::vector<Screen>& screens)
{
    for (auto& s : screens)
        if (s.isMain && ! s.userArea.isEmpty())
            return &s;
    for (auto& s : screens)
        if (! s.userArea.isEmpty())
            return &s;
    return nullptr;
}

juce::Point<int> keepOnScreen (juce::Rectangle<int> window, const std::vector<Screen>& screens)
{
    const Screen* best = nullptr;
    juce::int64 bestOverlap = 0;
    for (auto& s : screens)
    {
        if (s.userArea.contains (window))
            return window.getPosition();
        const auto overlap = s.userArea.getIntersection (window);
        const auto areaOf = (juce::int64) overlap.getWidth() * overlap.getHeight();
        // On equal overlaps the earlier screen wins, which in the order of currentScreens favours
        // the main display.
        if (areaOf > bestOverlap)
        {
            bestOverlap = areaOf;
            best = &s;
        }
    }
    // Reached when the window overlaps no screen at all; the smallest gap then decides.
    if (best == nullptr)
    {
        juce::int64 nearest = std::numeric_limits<juce::int64>::max();
        for (auto& s : screens)
            if (! s.userArea.isEmpty())
                if (auto d = distanceSquared (s.userArea, window); d < nearest)
                {
                    nearest = d;
                    best = &s;
                }
    }
    return best == nullptr ? window.getPosition() : clampInto (window, best->userArea).getPosition(); // no screen known: leave it be
}

juce::Point<int> topLeftFor (juce::Point<int> saved, juce::Point<int> size, const std::vector<Screen>& screens)
{
    if (! saved.isOrigin())
        return keepOnScreen ({ saved.x, saved.y, size.x, size.y }, screens);
    const auto* main = mainScreen (screens);
    if (main == nullptr)
        return { 20, 20 }; // any visible place will do
    const auto& a = main->userArea;
    // A 320 x 120 window on a user area of 1920 x 1040 at the origin lands at 1580, 840.
    return clampInto ({ a.getRight() - size.x - 20, a.getBottom() - size.y - 80, size.x, size.y }, a).getPosition();
}
} // namespace MiniPlayerPlacement
