#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/PopupPresentation.h"

// A track's direct-download link as a QR code for a phone on the same network: the track's
// name, the code, the link as text, a hint and a button that copies the link. Shown centred
// on the window; a click beside it closes it. Message thread only.
class QRCodePopup : public juce::Component
{
public:
    QRCodePopup();
    ~QRCodePopup() override;

    // Makes the code of `link` and shows it with `title`; false (and nothing shown changes
    // unless the second pass failed) when no code can be made.
    bool setContent (const juce::String& title, const juce::String& link);
    void showPopup (juce::Component& parent);
    void close();

    void paint (juce::Graphics&) override;
    void resized() override;

    // The largest font height startHeight - 0.5 k (never below 9) at which `text` fits.
    static void shrinkFontToFit (juce::Label& label, const juce::String& text, float startHeight, int maxWidth);

    juce::Label titleLabel, linkLabel, hintLabel;
    IconButton copyButton;
    juce::Image qrImage;
    juce::String link;
    juce::Rectangle<int> qrBounds;
    std::unique_ptr<popup::Overlay> overlay;

    JUCE_DECLARE_NON_COPYABLE (QRCodePopup)
};
