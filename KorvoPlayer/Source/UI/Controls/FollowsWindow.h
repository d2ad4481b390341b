#pragma once

#include "KorvoPch.h"
#include "UI/Controls/WatchedComponent.h"

// A desktop window of its own laid over the main window (a dialog): placed anew each time the
// main window moves or changes size, else it floats where it was shown. Moving the window moves
// no component inside it, so the move is heard from its top-level component. Moved elsewhere
// since it was last placed, the dialog keeps that offset instead of jumping back.
class FollowsWindow : private juce::ComponentListener
{
public:
    // Where the dialog goes for the window's area on the screen now.
    using Place = std::function<juce::Rectangle<int> (juce::Rectangle<int> windowOnScreen)>;

    FollowsWindow (juce::Component& dialogToMove, juce::Component& windowContent)
        : dialog (&dialogToMove), content (&windowContent)
    {
    }
    ~FollowsWindow() override { watch (nullptr); }

    juce::Component* getDialog() const noexcept { return dialog.getComponent(); }

    // Takes the bounds the dialog was just given as its place and follows the window from now on.
    void follow (Place whereItGoes)
    {
        place = std::move (whereItGoes);
        if (dialog != nullptr)
            placed = dialog->getBounds();
        // Looked up at each showing: the content may have been put into its window since.
        watch (content != nullptr ? content->getTopLevelComponent() : nullptr);
    }

private:
    void watch (juce::Component* top) { watchComponent (watched, top, *this); }

    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        if (dialog == nullptr || content == nullptr || place == nullptr || ! dialog->isVisible() || ! dialog->isOnDesktop())
            return;
        const auto offset = dialog->getPosition() - placed.getPosition();
        placed = place (content->getScreenBounds());
        dialog->setBounds (placed + offset);
    }

    juce::Component::SafePointer<juce::Component> dialog, content, watched;
    Place place;
    juce::Rectangle<int> placed;

    JUCE_DECLARE_NON_COPYABLE (FollowsWindow)
};
