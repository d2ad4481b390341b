/*
 * Draws and lays out small text controls and sets up two alert windows. The badge's setters store
 * a value and ask for a repaint, and its width and its painting go through one private font
 * function, so measured and drawn text agree. The placeholder splits its work: resized() places
 * the labels, while paint() draws the picture in the square that getIllustrationSquare() works
 * out, from a scaled copy it keeps. The alert window starts fully transparent and becomes visible
 * through an animation its first showing starts, and the text dialog steers keyboard focus to its
 * field.
 */
#include "UI/Controls/Labels.h"
#include "Compat/FontCompat.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Controls/FittedText.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

// Replaces the stock label painting entirely, so a background or outline colour set on the label
// is not drawn, and its border size does not move the text.
void EllipsisLabel::paint (juce::Graphics& g)
{
    const auto font = getLookAndFeel().getLabelFont (*this);
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (korvo::fonts::forText (font, getText()));
    // One pixel is kept free at the top and bottom. The limits stop a tiny label from giving a
    // negative size: a height of 1 would give -1 and becomes 0.
    korvo::text::drawText (g, getText(), juce::Rectangle<int> (0, 1, juce::jmax (getWidth(), 0), juce::jmax (getHeight() - 2, 0)),
                           getJustificationType(), true);
}

//==============================================================================
RoundedLabel::RoundedLabel()
    : textColour (Theme::Colours::textAccentLight), backgroundColour (Theme::Colours::inputBg)
{
    setInterceptsMouseClicks (false, false);
}

juce::Font RoundedLabel::getFont() const
{
    // A size of zero or less falls back to 13, while a label whose size was not set uses the
    // member's initial 12.
    return korvo::fonts::forText (Theme::Fonts::makeOpts (bold ? Theme::Fonts::tSemiBold : Theme::Fonts::tMedium,
                                                          fontSize > 0.0f ? fontSize : 13.0f),
                                  text);
}

int RoundedLabel::getPreferredWidth() const
{
    // The fraction of the text width is cut off before the padding is added: 40.7 px of text with
    // the default padding gives 40 + 28 = 68. paint() does not apply the padding itself, it
    // centres the text in whatever width the owner gave.
    return (int) korvo::fonts::glyphBoundsWidth (getFont(), text) + 2 * horizontalPadding;
}

// The setters skip the repaint when nothing changed. None of them resizes the badge, so after a
// new text, size or weight the owner has to ask getPreferredWidth() again.
void RoundedLabel::setText (const juce::String& t) { if (t != text) { text = t; repaint(); } }
void RoundedLabel::setTextColour (juce::Colour c) { if (c != textColour) { textColour = c; repaint(); } }
void RoundedLabel::setBackgroundColour (juce::Colour c) { if (c != backgroundColour) { backgroundColour = c; repaint(); } }
void RoundedLabel::setFontSize (float s) { if (s != fontSize) { fontSize = s; repaint(); } }
void RoundedLabel::setBold (bool b) { if (b != bold) { bold = b; repaint(); } }

void RoundedLabel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (backgroundColour);
    // A radius of half the height makes the ends half circles: 12 for a badge 24 px high.
    g.fillRoundedRectangle (b, b.getHeight() * 0.5f);
    g.setColour (textColour);
    g.setFont (getFont());
    korvo::text::drawText (g, text, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
EmptyStateComponent::EmptyStateComponent()
    : illustration (AssetsManager::getInstance().bearImage)
{
    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 18.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    titleLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setFont (Theme::Fonts::getCaptionFont (13.0f));
    // The cast picks the overload that counts from 0 to 255, where 0xB2 is 178, about 70 %
    // opacity. The float overload expects 0 to 1.
    messageLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0xB2));
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
}

void EmptyStateComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Offsets are from the middle, to match the illustration: a square at its largest side of 280
    // ends at h / 2 + 140 - 40, exactly where the title begins. Smaller squares leave a gap.
    titleLabel.setBounds (0, h / 2 + 100, w, 30);
    messageLabel.setBounds (0, h / 2 + 134, w, 22);
}

juce::Rectangle<int> EmptyStateComponent::getIllustrationSquare() const
{
    if (! illustration.isValid())
        return {};
    const auto w = getWidth(), h = getHeight();
    // For 300 x 600 the candidates are 300, 200 and 280, so the side is 200 and the square sits at
    // (50, 160).
    const auto s = juce::jmin (juce::jmin (h / 2, 2 * w / 3), 280);
    return { (w - s) / 2, (h - s) / 2 - 40, s, s };
}

void EmptyStateComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::transparent);
    if (! illustration.isValid())
        return;

    const auto sq = getIllustrationSquare();
    const auto s = (float) sq.getWidth();
    const auto iw = (float) illustration.getWidth(), ih = (float) illustration.getHeight();
    // Keeps a zero side out of the divisions below.
    if (iw <= 0.0f || ih <= 0.0f)
    {
        g.drawImageTransformed (illustration, {});
        return;
    }
    // The smaller ratio fits the whole picture: 400 x 200 in a square of 280 gives 0.7, so 280 x
    // 140, drawn 70 px down.
    const auto k = juce::jmin (s / iw, s / ih);
    // The side alone is enough as the key because the illustration is set once, in the
    // constructor. Code that replaces it later must also reset scaledSide, or the old picture
    // stays.
    if (scaledSide != sq.getWidth())
    {
        scaledSide = sq.getWidth();
        scaled = illustration.rescaled (juce::jmax (1, juce::roundToInt (iw * k)), juce::jmax (1, juce::roundToInt (ih * k)),
                                        juce::Graphics::highResamplingQuality);
    }
    g.drawImageAt (scaled, sq.getX() + juce::roundToInt ((s - iw * k) / 2.0f), sq.getY() + juce::roundToInt ((s - ih * k) / 2.0f));
}

//==============================================================================
AnimatedAlertWindow::AnimatedAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType iconType,
                                          juce::Component* associatedComponent)
    : juce::AlertWindow (title, message, iconType, associatedComponent)
{
    setOpaque (false);
    setAlpha (0.0f);
    korvo::WebBrowserComponent::addCover (*this);
}

void AnimatedAlertWindow::visibilityChanged()
{
    juce::AlertWindow::visibilityChanged();
    // This is also called on hiding. The flag limits the fade to the first showing, and later ones
    // keep the alpha already reached.
    if (! isVisible() || fadedIn)
        return;

    fadedIn = true;
    fade = korvo::anim::ValueAnimatorBuilder()
               .withDurationMs (200.0)
               .withEasing (korvo::anim::Easings::createEaseOut())
               .withValueChangedCallback ([this] (float v) { setAlpha (v); })
               .build();
    updater.addAnimator (*fade);
    fade->start();
}


//==============================================================================
TextEntryDialog::TextEntryDialog (const juce::String& title, const juce::String& message, const juce::String& fieldName,
                                  const juce::String& initialText, const juce::String& confirmText,
                                  juce::MessageBoxIconType iconType, juce::Component* associatedComponent)
    : juce::AlertWindow (title, message, iconType, associatedComponent)
{
    addTextEditor (fieldName, initialText, {}, false);
    // The window owns the editor. This plain pointer is what getField() and getEnteredText()
    // dereference, so neither may be used after the window is gone.
    field = getTextEditor (fieldName);
    // Tab goes from the field on to the buttons (which the window numbers 1).
    field->setExplicitFocusOrder (1);
    addButton (confirmText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    addButton (TRANS ("Cancel"), 0, juce::KeyPress (juce::KeyPress::escapeKey));
}

std::unique_ptr<juce::ComponentTraverser> TextEntryDialog::createKeyboardFocusTraverser()
{
    // The window wants no focus of its own, so each time it takes the keyboard (when it opens, and
    // again when the window manager focuses its X window after mapping it) the keyboard goes to
    // the traverser's default: the field, not the first button.
    struct FieldFirst : juce::KeyboardFocusTraverser
    {
        explicit FieldFirst (juce::TextEditor& f) : field (f) {}
        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            // A field that is not showing cannot take the focus, so the usual order decides then.
            return field.isShowing() ? &field : juce::KeyboardFocusTraverser::getDefaultComponent (parent);
        }
        juce::TextEditor& field;
    };
    return std::make_unique<FieldFirst> (*field);
}
