#include "UI/NotificationDetailDialog.h"
#include "UI/Controls/Buttons.h"
#include "UI/PopupPresentation.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

class NotificationDetailDialog::Overlay : public juce::Component
{
public:
    std::function<void()> onClick;
    void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::scrollBarTrack); }
    void mouseDown (const juce::MouseEvent&) override { if (onClick) onClick(); }
};

// A pill in the button's colour: lighter under the pointer, darker while pressed.
struct NotificationDetailDialog::ButtonLook : public juce::LookAndFeel_V4
{
    static juce::Colour brighter (juce::Colour c, float by)
    {
        const auto up = [by] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - v) / (1.0f + by)); };
        return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
    }
    static juce::Colour darker (juce::Colour c, float by)
    {
        const auto down = [by] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (v / (1.0f + by)); };
        return juce::Colour (down (c.getRed()), down (c.getGreen()), down (c.getBlue()), c.getAlpha());
    }

    void drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& colour, bool highlighted, bool down) override
    {
        auto c = down ? darker (colour, 0.15f) : highlighted ? brighter (colour, 0.08f) : colour;
        g.setColour (c);
        g.fillRoundedRectangle (b.getLocalBounds().toFloat(), b.getHeight() * 0.5f);
    }
    juce::Font getTextButtonFont (juce::TextButton&, int) override { return Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 13.5f); }
};

namespace
{
juce::Colour colourOfKind (int kind)
{
    switch (kind)
    {
        case NotificationToast::Style::Success: return Theme::Colours::notificationGreen;
        case NotificationToast::Style::Warning: return Theme::Colours::notificationOrange;
        case NotificationToast::Style::Error:   return Theme::Colours::notificationRed;
        default:                                return Theme::Colours::accent;
    }
}
} // namespace

int NotificationDetailDialog::heightForTextHeight (int textHeight, int anchorHeight)
{
    const int content = textHeight < 52 ? 226 : juce::jmin (juce::jmax (anchorHeight, 300) - 240, textHeight + 8) + 166;
    return content < 226 ? 226 : juce::jmin (juce::jmax (anchorHeight, 286) - 60, content);
}

int NotificationDetailDialog::heightFor (const juce::String& message, int anchorHeight)
{
    const auto font = Theme::Fonts::getBodyFont (14.0f);
    juce::AttributedString text;
    text.append (message.isEmpty() ? juce::String (" ") : message, font);
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (text, 352.0f);
    const int lineHeight = (int) std::ceil (font.getHeight() * 1.4f);
    return heightForTextHeight (layout.getNumLines() * lineHeight, anchorHeight);
}

NotificationDetailDialog::NotificationDetailDialog (const NotificationManager::NotificationData& record, juce::Component* anchor)
    : kind (record.type), kindColour (colourOfKind (record.type)), image (record.image)
{
    icon = SvgIcons::createMusicNoteIcon (24.0f, kindColour);

    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dBold, 16.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setText (record.title, juce::dontSendNotification);
    addAndMakeVisible (titleLabel);

    timeLabel.setFont (Theme::Fonts::getCaptionFont (12.0f));
    timeLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    timeLabel.setJustificationType (juce::Justification::topLeft);
    timeLabel.setText (juce::Time (record.timestamp).formatted ("%Y/%m/%d %H:%M"), juce::dontSendNotification);
    addAndMakeVisible (timeLabel);

    messageEditor.setMultiLine (true, true);
    messageEditor.setReadOnly (true);
    messageEditor.setScrollbarsShown (true);
    messageEditor.setCaretVisible (false);
    messageEditor.setPopupMenuEnabled (false);
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
        messageEditor.setColour (id, Theme::Colours::transparent);
    messageEditor.setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    messageEditor.setFont (Theme::Fonts::getBodyFont (14.0f));
    messageEditor.setJustification (juce::Justification::topLeft);
    messageEditor.setText (record.message, false);
    addAndMakeVisible (messageEditor);

    closeNormal = SvgIcons::createCloseIcon (12.0f, Theme::Colours::dialogTextSecondary);
    closeOver = SvgIcons::createCloseIcon (12.0f, Theme::Colours::dialogTextPrimary);
    closeButton.setImages (closeNormal.get(), closeOver.get());
    closeButton.setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    closeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::transparent);
    closeButton.setTooltip (TRANS ("Close"));
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    buttonLook = std::make_unique<ButtonLook>();
    okButton.setButtonText (TRANS ("OK"));
    okButton.setLookAndFeel (buttonLook.get());
    okButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::accent);
    okButton.setColour (juce::TextButton::buttonOnColourId, ButtonLook::brighter (Theme::Colours::accent, 0.12f));
    okButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    okButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    okButton.onClick = [this] { close(); };
    addAndMakeVisible (okButton);

    copyButton = std::make_unique<CopyButton> (record.message, 13.0f);
    addAndMakeVisible (*copyButton);

    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (false);

    const int anchorHeight = anchor != nullptr ? anchor->getHeight() : 0;
    const int height = heightFor (record.message, anchorHeight);
    setSize (400, height);
    if (anchor == nullptr)
        return;

    const auto screen = anchor->getScreenBounds();
    juce::Rectangle<int> placed (screen.getX() + screen.getWidth() / 2 - 400 / 2, screen.getY() + screen.getHeight() / 2 - height / 2,
                                 400, height);
    // A window partly below the screen's edge had the dialog's "OK" out of reach there.
    if (const auto display = popup::displayFor (placed, popup::currentDisplays()))
        placed = placed.constrainedWithin (display->user);
    setBounds (placed);

    overlay = std::make_unique<Overlay>();
    overlay->onClick = [this] { close(); };
    anchor->addAndMakeVisible (*overlay);
    overlay->toFront (false);
    overlay->setBounds (anchor->getLocalBounds());

    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    toFront (true);
}

NotificationDetailDialog::~NotificationDetailDialog()
{
    if (overlay != nullptr)
        if (auto* parent = overlay->getParentComponent())
            parent->removeChildComponent (overlay.get());
    okButton.setLookAndFeel (nullptr);
}

void NotificationDetailDialog::close()
{
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    if (overlay != nullptr)
        if (auto* parent = overlay->getParentComponent())
            parent->removeChildComponent (overlay.get());
}

void NotificationDetailDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    closeButton.setBounds (w - 46, 24, 22, 22);
    picture = { 24, 24, 52, 52 };
    titleLabel.setBounds (90, 24, juce::jmax (10, w - 148), 21);
    timeLabel.setBounds (90, 47, juce::jmax (10, w - 148), 15);
    copyButton->setBounds (24, juce::jmax (h - 48, 0) - 6, 26, 26);
    okButton.setBounds (juce::jmax (w - 48, 0) - 60, juce::jmax (h - 48, 0) - 10, 84, 34);
    messageEditor.setBounds (24, 94, juce::jmax (w - 48, 0), juce::jmax (h - 48, 0) - 118);
}

void NotificationDetailDialog::paint (juce::Graphics& g)
{
    // Painted opaque: without a compositor the desktop cannot show through.
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Theme::Colours::dialogBackground.withAlpha (1.0f));
    g.fillRect (bounds);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRect (bounds, 1.0f);

    const auto p = picture.toFloat();
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (p, 12.0f);
        g.reduceClipRegion (clip);
        if (image.isValid())
        {
            g.fillAll (Theme::Colours::dialogInputBg);
            g.drawImage (image, p, juce::RectanglePlacement::stretchToFit);
        }
        else
        {
            g.setColour (kindColour.withAlpha ((juce::uint8) 0x33));
            g.fillRect (p);
            if (icon != nullptr)
                icon->drawWithin (g, p.reduced (12.0f), juce::RectanglePlacement::centred, 1.0f);
        }
    }
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (p.getX() + 0.5f, p.getY() + 0.5f, juce::jmax (p.getWidth() - 1.0f, 0.0f),
                            juce::jmax (p.getHeight() - 1.0f, 0.0f), 12.0f, 1.0f);
}
juce::Component* NotificationDetailDialog::getOverlay() const noexcept { return overlay.get(); }
