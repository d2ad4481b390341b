#pragma once

#include "Platform/DesktopScale.h"
#include "Platform/DesktopSession.h"
#include "WidgetHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace glimpsel
{
// The desktop's scale (GDK_SCALE, else Xft.dpi over 96) for the widget, as the player and the
// GTK programs beside it follow it; read once, before the first window. The framework's own
// reading of the display is divided out, so that the two never multiply, and a scale at which
// the large widget would not fit the screen steps down until it does.
inline void followDesktopScale()
{
    const auto wanted = korvo::platform::readDesktopScale();
    if (! wanted)
        return;
    auto& desktop = juce::Desktop::getInstance();
    const auto* primary = desktop.getDisplays().getPrimaryDisplay();
    if (primary == nullptr || primary->scale <= 0.0)
        return;
    const double framework = primary->scale / desktop.getGlobalScaleFactor();
    const auto largest = familySize (WidgetFamily::systemLarge);
    const auto scale = korvo::platform::desktopScaleFitting (*wanted, juce::roundToInt (primary->userArea.getWidth() * primary->scale),
                                                             juce::roundToInt (primary->userArea.getHeight() * primary->scale),
                                                             largest.getWidth(), largest.getHeight());
    desktop.setGlobalScaleFactor ((float) (scale / framework));
}

// A borderless top-level window holding one widget; it follows the widget's size.
class WidgetWindow final : public juce::Component, private juce::ComponentListener
{
public:
    // Moves put on the window by someone else than the user that are undone; a window manager
    // that keeps moving it has the last word after these.
    static constexpr int maxPlaceCorrections = 8;

    explicit WidgetWindow (WidgetHost::Setup setup) : host (std::move (setup))
    {
        setName ("Glimpsel");
        addAndMakeVisible (host);
        host.addComponentListener (this);
        setSize (host.getWidth(), host.getHeight());
        place = windowPlace (host.getSettings().position, { getWidth(), getHeight() }, MiniPlayerPlacement::currentScreens());
        setTopLeftPosition (place);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        colourScheme.start ([this] (PlatformUtils::PortalColourScheme::Scheme s)
        {
            host.setDark (s == PlatformUtils::PortalColourScheme::Scheme::dark);
        });
    }

    ~WidgetWindow() override { host.removeComponentListener (this); }

    WidgetHost& getHost() { return host; }
    juce::Point<int> wantedPlace() const { return place; }

    void resized() override { host.setBounds (getLocalBounds()); }

    // A window manager may place a new window where it likes, and the framework's first paint
    // puts the window back at the place it last read from the display, which can be the frame's
    // corner: until the user drags the widget, a move it did not ask for is undone.
    void moved() override
    {
        if (host.movedByUser())
            place = getPosition();
        if (host.movedByUser() || getPosition() == place || corrections >= maxPlaceCorrections)
            return;
        ++corrections;
        juce::MessageManager::callAsync ([w = juce::Component::SafePointer<WidgetWindow> (this)]
        {
            if (w != nullptr && ! w->host.movedByUser())
                w->setTopLeftPosition (w->place);
        });
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (host.getWidth(), host.getHeight());
    }

    WidgetHost host;
    PlatformUtils::PortalColourScheme colourScheme;
    juce::Point<int> place;
    int corrections = 0;
};
} // namespace glimpsel
