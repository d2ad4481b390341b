#pragma once

#include "KorvoPch.h"
#include "UI/Theme/DspLookAndFeel.h"

enum class HelpTopic
{
    RemoteControlHelp = 0,
    Disclaimer = 1
};

// One fixed help page painted natively, in a viewport.
class HelpBrowserComponent : public juce::Component
{
public:
    explicit HelpBrowserComponent (HelpTopic t);
    ~HelpBrowserComponent() override;

    void paint (juce::Graphics&) override;
    int getRequiredContentHeight (int width) const;
    HelpTopic getTopic() const noexcept { return topic; }

private:
    void paintToolsDisclaimer (juce::Graphics&, juce::Rectangle<int> area) const;
    HelpTopic topic;
};

// A small dark window with one help page. Its opener keeps it; closing only hides it.
class HelpBrowserWindow : public juce::DocumentWindow
{
public:
    explicit HelpBrowserWindow (HelpTopic topic);
    ~HelpBrowserWindow() override;

    // Resets it to 800 by 600 in the middle of the main display and brings it to the front.
    void showCentered();

    void resized() override;
    void closeButtonPressed() override;
    // Paging and arrow keys that reach the window scroll the page, also before a click in it.
    bool keyPressed (const juce::KeyPress& key) override;

    HelpBrowserComponent* getPage() const noexcept { return page.get(); }
    juce::Viewport* getViewport() const noexcept { return viewport.get(); }

private:
    HelpTopic topic;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<HelpBrowserComponent> page;
    DspLookAndFeel lookAndFeel;
};

// One line of the remote-control reference: its kind decides font, colour and height.
struct HelpLine
{
    enum Kind
    {
        Title = 0,
        Subtitle,
        Section,
        Subsection,
        Text,
        Bullet,
        Code,
        Spacer
    };

    int kind = Text;
    const char* text = nullptr;
    int spacing = 0;
};

// The reference page, top to bottom.
const std::vector<HelpLine>& buildOscHelpLines();
// The height one line takes on the page.
int helpLineHeight (const HelpLine& line);
