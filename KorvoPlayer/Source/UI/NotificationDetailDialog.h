#pragma once

#include "KorvoPch.h"
#include "UI/Controls/NotificationManager.h"

class CopyButton;

// One recorded notification in full: title, exact time, the whole message (read-only, scrolling),
// its picture or a note tinted in its kind's colour, a copy button and "OK". A temporary desktop
// window centred over the anchor, with an invisible overlay there that closes it. Made and owned
// by the notification panel; closed, it is never shown again.
class NotificationDetailDialog : public juce::Component
{
public:
    NotificationDetailDialog (const NotificationManager::NotificationData& record, juce::Component* anchor);
    ~NotificationDetailDialog() override;

    void close();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The dialog's height for a message over an anchor of the given height.
    static int heightFor (const juce::String& message, int anchorHeight);
    // The same rule from the message's laid-out text height.
    static int heightForTextHeight (int textHeight, int anchorHeight);

    juce::TextEditor& getMessageEditor() noexcept { return messageEditor; }
    juce::Button& getOkButton() noexcept { return okButton; }
    juce::Component* getOverlay() const noexcept;
    CopyButton& getCopyButton() noexcept { return *copyButton; }

private:
    class Overlay;
    struct ButtonLook;

    int kind;
    juce::Colour kindColour;
    juce::Image image;
    std::unique_ptr<juce::Drawable> icon, closeNormal, closeOver;
    std::unique_ptr<ButtonLook> buttonLook;
    juce::Label titleLabel, timeLabel;
    juce::TextEditor messageEditor;
    juce::TextButton okButton;
    std::unique_ptr<CopyButton> copyButton;
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageFitted };
    std::unique_ptr<Overlay> overlay;
    juce::Rectangle<int> picture;
};
