/*
 * Shows a link as a scannable code in a small panel on the desktop, above an overlay that covers
 * the parent. Call setContent first and showPopup only if it returned true; setContent prepares
 * the image and texts, resized places them and paint draws the code between the labels. The stored
 * link is what the copy button puts on the clipboard, and a click that the overlay reports ends in
 * close.
 */
#include "UI/QrCodePopup.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/QrCode.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

QRCodePopup::QRCodePopup()
    : copyButton (juce::translate ("CopyLink"), [] (float size, juce::Colour c) { return SvgIcons::createCopyIcon (size, c); }, 16.0f)
{
    setOpaque (false);
    setWantsKeyboardFocus (false);
    setVisible (false);

    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    titleLabel.setJustificationType (juce::Justification::centred);
    linkLabel.setFont (juce::Font (12.0f));
    linkLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    linkLabel.setJustificationType (juce::Justification::centred);
    hintLabel.setText (juce::translate ("ScanToDownload") + "\n" + juce::translate ("QrSameNetworkHint"), juce::dontSendNotification);
    hintLabel.setFont (juce::Font (12.0f));
    hintLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    hintLabel.setJustificationType (juce::Justification::centred);

    copyButton.gradientStart = copyButton.gradientEnd = Theme::Colours::accentPink;
    copyButton.gradientMid = {};
    copyButton.hoverHighlight = false;
    copyButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    copyButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    copyButton.onClick = [this]
    {
        // Reads the link at the time of the click, so one handler serves whatever content was set
        // last.
        if (link.isNotEmpty())
            juce::SystemClipboard::copyTextToClipboard (link);
        NotificationManager::getInstance().showSystemNotification (juce::translate ("CopyLink"), juce::translate ("LinkCopied"),
                                                                   NotificationToast::Style::Info, nullptr, {}, {}, {});
    };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &titleLabel, &linkLabel, &hintLabel, &copyButton })
        addAndMakeVisible (c);
}

QRCodePopup::~QRCodePopup()
{
    // The overlay is owned here but may still be a child of the covered component, so it is
    // detached before the member is destroyed.
    if (overlay != nullptr && overlay->getParentComponent() != nullptr)
        overlay->getParentComponent()->removeChildComponent (overlay.get());
}

void QRCodePopup::shrinkFontToFit (juce::Label& label, const juce::String& text, float startHeight, int maxWidth)
{
    float h = startHeight;
    juce::Font font (h, juce::Font::plain);
    // Heights are tried down to 9.5; if that is still too wide, 9 is used without measuring, and
    // the text may not fit.
    while (h > 9.0f)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        if (glyphs.getBoundingBox (0, -1, true).getWidth() <= (float) maxWidth)
            break;
        h -= 0.5f;
        font = juce::Font (h, juce::Font::plain);
    }
    label.setFont (font);
}

bool QRCodePopup::setContent (const juce::String& title, const juce::String& newLink)
{
    QRCodeGenerator::Options options;
    options.errorCorrection = 1;
    // With one pixel per module, the width of the first image is the module count including both
    // margins.
    options.moduleSize = 1;
    options.margin = 4;
    const auto first = QRCodeGenerator::generateImage (newLink, options);
    if (! first.isValid())
        return false;
    // The first pass only measures the symbol: modules as large as fit 232 pixels.
    options.moduleSize = juce::jmax (1, 232 / first.getWidth());
    // A symbol of 29 modules measures 37 with its margins, so modules become 232 / 37 = 6 pixels
    // and the image 222. paint stretches it to the full 232.
    qrImage = QRCodeGenerator::generateImage (newLink, options);
    if (! qrImage.isValid())
        return false;

    // Stored only after both passes succeeded, so after a failure the copy button still copies the
    // previous link.
    link = newLink;
    titleLabel.setText (title, juce::dontSendNotification);
    // 292 is the label width that results from the 320 wide popup less the 14 pixel inset on both
    // sides.
    shrinkFontToFit (titleLabel, title, 16.0f, 292);
    linkLabel.setText (newLink, juce::dontSendNotification);
    shrinkFontToFit (linkLabel, newLink, 12.0f, 292);
    repaint();
    return true;
}

void QRCodePopup::resized()
{
    // The heights taken below add up to 384, exactly what the popup height of 412 leaves after the
    // inset. Changing one row means changing the size in showPopup as well.
    auto area = getLocalBounds().reduced (14);
    titleLabel.setBounds (area.removeFromTop (26));
    area.removeFromTop (10);
    auto row = area.removeFromTop (232);
    // The code stays 232 square even if the row is cut short; it is then centred on the row. At
    // the normal width x is 14 + (292 - 232) / 2 = 44.
    qrBounds = { 14 + (area.getWidth() - 232) / 2, row.getY() - (232 - row.getHeight()) / 2, 232, 232 };
    area.removeFromTop (10);
    linkLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (6);
    hintLabel.setBounds (area.removeFromTop (34));
    area.removeFromTop (12);
    auto buttons = area.removeFromTop (34);
    copyButton.setBounds (14 + (area.getWidth() - 132) / 2, buttons.getY() + (buttons.getHeight() - 30) / 2, 132, 30);
}

void QRCodePopup::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    popup::paintPanel (g, bounds, 8.0f);
    if (qrImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); // modules stay sharp squares
        g.drawImageWithin (qrImage, qrBounds.getX(), qrBounds.getY(), qrBounds.getWidth(), qrBounds.getHeight(),
                           juce::RectanglePlacement::centred);
        g.setColour (Theme::Colours::dialogBorder);
        g.drawRect (qrBounds, 1);
    }
}

void QRCodePopup::showPopup (juce::Component& parent)
{
    // This has to come first, since putOnDesktop below dereferences the overlay.
    popup::coverParent (overlay, parent, [this] { close(); });
    const auto p = parent.getScreenBounds();
    // Screen coordinates, with 160 and 206 being half the popup's size. A parent at (100, 100) of
    // 1000 x 700 puts the popup at (440, 244).
    popup::putOnDesktop (*this, { p.getX() + p.getWidth() / 2 - 160, p.getY() + p.getHeight() / 2 - 206, 320, 412 }, *overlay);
}

void QRCodePopup::close()
{
    popup::takeDown (*this, overlay.get());
}
