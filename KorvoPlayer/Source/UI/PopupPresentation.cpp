#include "UI/PopupPresentation.h"
#include "Compat/WebBrowserComponent.h"
#include "Platform/X11ClientWindows.h"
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

void putOnDesktop (juce::Component& popup, juce::Rectangle<int> screenBounds, Overlay& overlay)
{
    korvo::WebBrowserComponent::addCover (popup);
    popup.setBounds (screenBounds);
    popup.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    popup.setVisible (true);
    popup.toFront (true);
    overlay.follow (popup);
}

Overlay::Overlay()
{
    // Holds the player's keyboard for the keys the popup hands on; a click here closes the popup.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

Overlay::~Overlay()
{
    if (followed != nullptr)
        followed->removeKeyListener (this);
}

bool Overlay::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Escape closes no popup; nor does it reach the player, where it would stop the music.
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
        return true;
    auto* playerPeer = getPeer();
    if (playerPeer == nullptr || ! isShowing())
        return false;
    grabKeyboardFocus();
    if (! hasKeyboardFocus (false))
        return false;
    juce::Component::SafePointer<Overlay> self (this);
    const bool used = playerPeer->handleKeyPress (key);
    // The window's focus-in arrives after this key and gives the keyboard back to what held it
    // when the window last lost the focus (to another program, say): the keys after it would
    // reach the window past the overlay, and Escape would stop the music. The overlay keeping
    // the keyboard, it is made what the window gives it back to.
    if (self != nullptr && hasKeyboardFocus (false))
        if (auto* peer = getPeer())
        {
            peer->handleFocusLoss();
            peer->handleFocusGain();
        }
    return used;
}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::escapeKey;
}

void Overlay::follow (juce::Component& popup)
{
    if (followed != nullptr && followed != &popup)
        followed->removeKeyListener (this);
    followed = &popup;
    popup.addKeyListener (this);
    awayWatch.reset();
    hiddenWhileAway = false;
    // The player has the focus now (the user just asked for the popup), however soon the user
    // moves on: a help window the popup opens at once can be in front before the first tick.
    awayWatch.poll (hasFocusOnPlayer());
    startTimer (100);
}

bool Overlay::hasFocusOnPlayer() const
{
    // Asked of the X server itself: the framework's idea of the active application can miss a
    // focus change between a window just mapped and another program's.
    auto* playerPeer = getPeer();
    auto* popupPeer = followed != nullptr ? followed->getPeer() : nullptr;
    if ((playerPeer != nullptr && playerPeer->isFocused()) || (popupPeer != nullptr && popupPeer->isFocused()))
        return true;
    // Another of the player's windows in front (the DSP panel, a help window) counts as the
    // player while it lies beside the popup; over it, the popup gives way.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != playerPeer && peer != popupPeer && peer->isFocused())
        {
            auto window = peer->getBounds();
            if (const auto frame = peer->getFrameSizeIfPresent())
                window = frame->addedTo (window);
            return popupPeer != nullptr && ! window.intersects (popupPeer->getBounds());
        }
    return false;
}

void Overlay::timerCallback()
{
    // Up is visible in its parent: a minimised player's overlay is not showing, yet still up.
    if (followed == nullptr || ! followed->isVisible() || ! isVisible() || getParentComponent() == nullptr)
    {
        stopTimer();
        if (followed != nullptr)
            followed->removeKeyListener (this);
        followed = nullptr;
        return;
    }
    auto* popupPeer = followed->getPeer();
    auto* playerPeer = getPeer();
    if (popupPeer == nullptr || playerPeer == nullptr)
        return;

    const bool minimised = playerPeer->isMinimised()
                           || PlatformUtils::isWindowMinimised ((unsigned long) (juce::pointer_sized_uint) playerPeer->getNativeHandle());
    const bool away = awayWatch.poll (hasFocusOnPlayer()) || minimised;
    if (away == hiddenWhileAway)
        return;
    hiddenWhileAway = away;
    popupPeer->setVisible (! away);
    // Back over the player it has the keyboard again, as when it opened; beside another of the
    // player's windows it leaves that window the focus.
    if (! away)
        followed->toFront (playerPeer->isFocused());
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
