#include "UI/PopupPresentation.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Theme/Theme.h"

namespace popup
{
std::optional<DisplayArea> displayFor (juce::Rectangle<int> rect, const std::vector<DisplayArea>& displays)
{
    std::optional<DisplayArea> best;
    juce::int64 bestArea = -1;
    for (auto& d : displays)
    {
        const auto overlap = d.total.getIntersection (rect);
        const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();
        if (area >= bestArea)
        {
            bestArea = area;
            best = d;
        }
    }
    return best;
}

std::vector<DisplayArea> currentDisplays()
{
    std::vector<DisplayArea> out;
    for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
        out.push_back ({ d.totalArea, d.userArea });
    return out;
}

juce::Rectangle<int> placeAboveAnchor (juce::Rectangle<int> a, int width, int height, const std::vector<DisplayArea>& displays)
{
    const auto display = displayFor (a, displays);
    const auto u = display ? display->user : a;
    const double left = (double) (a.getX() + a.getWidth() / 2 - width / 2);
    const double lo = u.getX(), hi = std::max ((double) u.getX(), (double) (u.getRight() - width));
    const int x = (int) juce::jlimit (lo, hi, left);
    int y = a.getY() - height - 8;
    if (y < u.getY())
        y = u.getY();
    return { x, y, width, height };
}

constexpr int edgeGap = 8;

juce::Rectangle<int> placeDropDown (juce::Point<int> below, int aboveBottom, int width, int height, int minHeight,
                                    const std::vector<DisplayArea>& displays)
{
    const auto display = displayFor ({ below.x, below.y, width, 1 }, displays);
    if (! display || display->user.isEmpty())
        return { below.x, below.y, width, height };
    // A gap at the area's top and bottom, so the popup's rounded edge shows there.
    const auto u = display->user.reduced (0, juce::jmin (edgeGap, display->user.getHeight() / 4));
    const int x = juce::jlimit (u.getX(), juce::jmax (u.getX(), u.getRight() - width), below.x);
    const int top = juce::jlimit (u.getY(), u.getBottom(), below.y);
    const int roomBelow = u.getBottom() - top;
    const int roomAbove = juce::jlimit (u.getY(), u.getBottom(), aboveBottom) - u.getY();
    if (roomBelow < juce::jmin (height, minHeight) && roomAbove > roomBelow)
    {
        const int h = juce::jmin (height, roomAbove);
        return { x, u.getY() + roomAbove - h, width, h };
    }
    const int h = juce::jmin (height, juce::jmax (roomBelow, juce::jmin (minHeight, u.getHeight())));
    return { x, juce::jmin (top, u.getBottom() - h), width, h };
}

void coverParent (std::unique_ptr<Overlay>& overlay, juce::Component& parent, std::function<void()> onClick)
{
    if (overlay == nullptr)
    {
        overlay = std::make_unique<Overlay>();
        overlay->onClick = std::move (onClick);
        korvo::WebBrowserComponent::addCover (*overlay);
    }
    overlay->setVisible (true);
    parent.addAndMakeVisible (*overlay);
    overlay->toFront (false);
    overlay->setBounds (parent.getLocalBounds());
}

void putOnDesktop (juce::Component& popup, juce::Rectangle<int> screenBounds)
{
    korvo::WebBrowserComponent::addCover (popup);
    popup.setBounds (screenBounds);
    popup.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    popup.setVisible (true);
    popup.toFront (true);
}

void takeDown (juce::Component& popup, Overlay* overlay)
{
    popup.setVisible (false);
    popup.removeFromDesktop();
    if (overlay != nullptr)
        overlay->setVisible (false);
}

void paintPanel (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerRadius)
{
    // The light backdrop the panel is drawn for. Without it the translucent panel shows whatever
    // lies under the popup's window: black where no compositor runs, so grey labels on a mid-grey
    // panel, or the dark main window through the panel where one does.
    g.setColour (Theme::Colours::dialogVibrancyTint);
    g.fillRoundedRectangle (bounds, cornerRadius);
    g.setColour (Theme::Colours::dialogBackground);
    g.fillRoundedRectangle (bounds, cornerRadius);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerRadius, 1.0f);
}
} // namespace popup
