#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "Utils/ErrorLogger.h"

// What a web page's host shows in place of a page whose process did not start or ended: the
// reason above a Try again button, both centred.
namespace PageUnavailableNotice
{
inline juce::String text (const juce::String& key, const juce::String& reason)
{
    return juce::translate (key) + (reason.isNotEmpty() ? "\n" + reason : juce::String());
}

inline void paint (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (15.0f);
    g.drawFittedText (text, bounds.reduced (24).withTrimmedBottom (bounds.getHeight() / 2 - 10), juce::Justification::centredBottom, 6);
}

inline juce::Rectangle<int> buttonBounds (juce::Rectangle<int> bounds)
{
    return bounds.withSizeKeepingCentre (160, 32).translated (0, 30);
}

// The notice as a component a page lays over its web view (hidden until show): the reason and
// Try again on the page's own colour.
class View : public juce::Component
{
public:
    View (juce::Colour backgroundColour, juce::Colour inkColour) : background (backgroundColour), ink (inkColour)
    {
        setOpaque (true);
        tryAgain.setButtonText (juce::translate ("RadioPageReload"));
        tryAgain.onClick = [this]
        {
            if (onTryAgain)
                onTryAgain();
        };
        // Shown and hidden with the notice: a page asks the button itself whether it is up.
        addChildComponent (tryAgain);
    }

    std::function<void()> onTryAgain;

    void show (const juce::String& key, const juce::String& reason)
    {
        shown = PageUnavailableNotice::text (key, reason);
        tryAgain.setVisible (true);
        setVisible (true);
        toFront (false);
        repaint();
    }

    void dismiss()
    {
        shown.clear();
        tryAgain.setVisible (false);
        setVisible (false);
    }

    // Stands for the page of `web` while its process is gone: when the process ends the view is
    // hidden and the notice shows the key's text; Try again hides the notice, shows the view and
    // loads the page anew (a new process first). `ended` and `reloading` keep the page's own
    // state in step (its ready flag, a layout once the new page is ready).
    void standFor (korvo::WebBrowserComponent& web, const juce::String& key, const juce::String& logTag,
                   std::function<void()> ended = {}, std::function<void()> reloading = {})
    {
        juce::Component::SafePointer<View> safeThis (this);
        juce::Component::SafePointer<korvo::WebBrowserComponent> safeWeb (&web);
        web.onPageProcessEnded = [safeThis, safeWeb, key, logTag, ended] (const juce::String& reason)
        {
            if (safeThis == nullptr)
                return;
            ErrorLogger::logTagged (logTag, "page not shown: " + reason);
            if (ended)
                ended();
            if (safeWeb != nullptr)
                safeWeb->setVisible (false);
            safeThis->show (key, reason);
        };
        onTryAgain = [this, safeWeb, reloading]
        {
            dismiss();
            if (safeWeb == nullptr)
                return;
            safeWeb->setVisible (true);
            if (reloading)
                reloading();
            safeWeb->reload();
        };
    }

    // Empty while the page can show.
    const juce::String& getText() const noexcept { return shown; }
    juce::Button& getTryAgainButton() noexcept { return tryAgain; }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (background);
        PageUnavailableNotice::paint (g, getLocalBounds(), shown, ink);
    }

    void resized() override { tryAgain.setBounds (buttonBounds (getLocalBounds())); }

private:
    juce::Colour background, ink;
    juce::String shown;
    juce::TextButton tryAgain;

    JUCE_DECLARE_NON_COPYABLE (View)
};
} // namespace PageUnavailableNotice
