#pragma once

#include "Platform/DesktopSession.h"
#include "WidgetHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace glimpsel
{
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
