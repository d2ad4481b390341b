#pragma once

#include "Compat/Animation.h"
#include "KorvoPch.h"

// A one-line label that shortens its text with an ellipsis instead of squeezing it.
class EllipsisLabel : public juce::Label
{
public:
    using juce::Label::Label;
    void paint (juce::Graphics&) override;
};

// A pill-shaped badge that can say how wide its text wants to be. Never takes clicks.
class RoundedLabel : public juce::Component
{
public:
    RoundedLabel();

    int getPreferredWidth() const;
    void setText (const juce::String&);
    void setTextColour (juce::Colour);
    void setBackgroundColour (juce::Colour);
    void setFontSize (float);
    void setBold (bool);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;

    int horizontalPadding = 14;

private:
    juce::Font getFont() const;

    juce::String text;
    juce::Colour textColour, backgroundColour;
    float fontSize = 12.0f;
    bool bold = false;
};

// The placeholder of an empty list: the illustration with a title and a message below it.
class EmptyStateComponent : public juce::Component
{
public:
    EmptyStateComponent();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Where the illustration is drawn (empty without one).
    juce::Rectangle<int> getIllustrationSquare() const;

    juce::Label titleLabel, messageLabel;

private:
    juce::Image illustration;
    // The illustration scaled to the current square, made once per size instead of on every paint.
    juce::Image scaled;
    int scaledSide = -1;
};

// The alert window the main look-and-feel builds: transparent until first shown, then fades in.
class AnimatedAlertWindow : public juce::AlertWindow
{
public:
    AnimatedAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType iconType,
                         juce::Component* associatedComponent);

    void visibilityChanged() override;

private:
    bool fadedIn = false;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    std::unique_ptr<korvo::anim::Animator> fade;
};

// A modal window asking for one line of text (a name, a token). Its field holds the keyboard from
// the start, its text selected so typing replaces it; Return presses the confirm button (result
// 1) and Escape the cancel one (result 0). Shown with enterModalState (true, ...).
class TextEntryDialog : public juce::AlertWindow
{
public:
    TextEntryDialog (const juce::String& title, const juce::String& message, const juce::String& fieldName,
                     const juce::String& initialText, const juce::String& confirmText, juce::MessageBoxIconType iconType,
                     juce::Component* associatedComponent = nullptr);

    juce::TextEditor& getField() const noexcept { return *field; }
    juce::String getEnteredText() const { return field->getText(); }

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
    juce::TextEditor* field = nullptr;
};
