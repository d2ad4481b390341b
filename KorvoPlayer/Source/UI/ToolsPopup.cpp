/*
 * Shows the tools as cards of clickable rows in a small desktop window below the title bar.
 * setTools rebuilds cards and rows from a list and sets the popup's size; showPopup then covers
 * the parent with an overlay and places the window, and a click on a row runs its tool and calls
 * close. Heights flow upwards: a row measures its description, a card adds up its rows, the popup
 * adds up its cards. The layout hands the same heights back down, so measuring and placing have to
 * change together.
 */
#include "UI/ToolsPopup.h"
#include "UI/Controls/FittedText.h"

#include "Compat/WebBrowserComponent.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace
{
juce::Font boldFont (float height)
{
    return Theme::Fonts::getBodyFont (height).boldened();
}

// The description's column in a row of the 280 px popup (card 256, row 243, 6 + 2 px in each side).
constexpr int descriptionWidth = 243 - 12 - 2;

juce::Font descriptionFont()
{
    return Theme::Fonts::getBodyFont (12.0f);
}

juce::Colour sectionColour (int section)
{
    return section == 1 ? Theme::Colours::accentAmber : section == 2 ? Theme::Colours::statusGreen : Theme::Colours::accent;
}
} // namespace

//==============================================================================
ToolsPopup::ToolRow::ToolRow (juce::String n, juce::String d) : name (std::move (n)), description (std::move (d))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ToolsPopup::ToolRow::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void ToolsPopup::ToolRow::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void ToolsPopup::ToolRow::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

// A description wider than 229 px takes a second line, which makes the slot 52 + 14 = 66 px. The
// measure uses the fixed popup width and not the row's own, so it is right before the row has
// bounds.
int ToolsPopup::ToolRow::slotHeight() const
{
    const bool twoLines = descriptionFont().getStringWidthFloat (description) > (float) descriptionWidth;
    return oneLineSlot + (twoLines ? secondLine : 0);
}

void ToolsPopup::ToolRow::paint (juce::Graphics& g)
{
    const int iw = juce::jmax (0, getWidth() - 12), ih = juce::jmax (0, getHeight() - 6);
    if (hovered)
    {
        g.setColour (Theme::Colours::dialogInputBg.withAlpha ((juce::uint8) 0xe6));
        g.fillRoundedRectangle (6.0f, 3.0f, (float) iw, (float) ih, 6.0f);
    }
    const int inset = juce::jmin (iw, 2);
    // The name keeps the height it has in a one-line row; a second description line goes below.
    const int extra = juce::jlimit (0, secondLine, getHeight() - (oneLineSlot - 4));
    // Both usual row heights give the name the same box: 48 px means ih 42 and extra 0, 62 px
    // means ih 56 and extra 14, and 0.55 x 42 is 23.1 either way.
    const float nameH = 0.55f * (float) (ih - extra);
    g.setColour (Theme::Colours::dialogTextPrimary);
    g.setFont (boldFont (16.0f));
    korvo::text::drawText (g, name, juce::Rectangle<float> ((float) (6 + inset), 3.0f, (float) (iw - inset), nameH).toNearestInt(),
                           juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.setFont (descriptionFont());
    const float top = 3.0f + 0.5f * (float) (ih - extra);
    g.drawFittedText (description, juce::Rectangle<float> ((float) (6 + inset), top, (float) (iw - inset), (float) ih + 3.0f - top).toNearestInt(),
                      juce::Justification::centredLeft, extra > 0 ? 2 : 1, 1.0f);
}

//==============================================================================
ToolsPopup::SectionCard::SectionCard (int s, juce::String t) : section (s), title (std::move (t))
{
    // Clicks on the card itself fall through, while its rows still receive theirs.
    setInterceptsMouseClicks (false, true);
}

void ToolsPopup::SectionCard::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto colour = sectionColour (section);
    const auto fill = section == 1 ? 0x17 : section == 2 ? 0x13 : 0x0e;
    const auto outline = section == 1 ? 0x40 : section == 2 ? 0x38 : 0x2e;
    const auto bounds = getLocalBounds().toFloat();
    juce::Path rounded;
    rounded.addRoundedRectangle (bounds, 8.0f);
    g.setColour (colour.withAlpha ((juce::uint8) fill));
    g.fillPath (rounded);
    g.setColour (colour.withAlpha ((juce::uint8) outline));
    g.strokePath (rounded, juce::PathStrokeType (1.0f));
    {
        juce::Graphics::ScopedSaveState save (g);
        // Clipped so that the 3 px stripe follows the rounded corners; the enclosing scope
        // restores the clip before the header is drawn.
        g.reduceClipRegion (rounded);
        g.setColour (colour.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (0, 0, juce::jmin (w, 3), h);
    }
    const int hh = juce::jmin (h, 26);
    g.setColour (colour);
    g.fillEllipse (10.0f, (float) hh / 2.0f - 3.5f, 7.0f, 7.0f);
    // Keeps 13 px for the dot and its gap. A card 256 px wide gives a = 237 and a text area of 224
    // px from x = 23; one narrower than 20 px gives a = 0 and an empty area instead of a negative
    // width.
    const int a = (w - 10 >= 10 ? w - 10 : 9) - 9;
    const juce::Rectangle<int> text (10 + juce::jmin (a, 13), 0, a - juce::jmin (a, 13), hh);
    g.setFont (boldFont (12.0f));
    g.setColour (Theme::Colours::dialogTextSecondary);
    korvo::text::drawText (g, title.toUpperCase(), text, juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0x8c));
    g.drawText (juce::String (rows.size()), text, juce::Justification::centredRight, false);
}

void ToolsPopup::SectionCard::resized()
{
    const int h = getHeight();
    int y = juce::jmin (h, 26);
    int left = h - y;
    const int width = juce::jmax (getWidth() - 8, 5) - 5;
    for (auto* row : rows)
    {
        // A row gets its slot less a 4 px gap. When the card is too low, the rows at the bottom
        // shrink, down to nothing, instead of running past its edge.
        const int slot = juce::jmin (left, row->slotHeight());
        row->setBounds (8, y, width, juce::jmax (0, slot - 4));
        y += slot;
        left -= slot;
    }
}

//==============================================================================
ToolsPopup::ToolsPopup()
{
    titleLabel.setText (TRANS ("Tools"), juce::dontSendNotification);
    titleLabel.setFont (boldFont (16.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    helpButton = std::make_unique<juce::DrawableButton> ("Tools Help", juce::DrawableButton::ImageOnButtonBackground);
    auto icon = SvgIcons::createHelpIcon (24.0f, Theme::Colours::dialogTextSecondary, 212);
    // The button makes its own copies of the drawable, so the local one may be freed.
    helpButton->setImages (icon.get());
    helpButton->setTooltip (TRANS ("3rdToolsNote"));
    helpButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    helpButton->onClick = [this]
    {
        if (onHelp)
            onHelp();
    };
    addAndMakeVisible (*helpButton);

    setOpaque (false);
    setWantsKeyboardFocus (false);
    setVisible (false);
}

ToolsPopup::~ToolsPopup()
{
    if (overlay != nullptr && overlay->getParentComponent() != nullptr)
        overlay->getParentComponent()->removeChildComponent (overlay.get());
    korvo::WebBrowserComponent::removeCover (*this);
}

juce::String ToolsPopup::sectionTitleKey (int section)
{
    switch (section)
    {
        case 0: return "ToolsSectionBuiltIn";
        case 1: return "ToolsSectionMarket";
        case 2: return "ToolsSectionInstalled";
        default: return {};
    }
}

void ToolsPopup::setTools (const juce::Array<ToolItem>& tools)
{
    cards.clear();
    // Cards follow categoryOrder, and within a card the tools keep their order in the list. A
    // section without tools gets no card, and a tool whose section is not in categoryOrder gets no
    // row.
    for (const int s : categoryOrder)
    {
        SectionCard* card = nullptr;
        for (const auto& tool : tools)
        {
            if (tool.section != s)
                continue;
            if (card == nullptr)
            {
                card = cards.add (new SectionCard (s, TRANS (sectionTitleKey (s))));
                addAndMakeVisible (card);
            }
            auto* row = card->rows.add (new ToolRow (tool.name, tool.description));
            // Copied, because the list passed in may be gone by the time of the click.
            auto run = tool.onClick;
            row->onClick = [this, run]
            {
                if (run)
                    run();
                close();
            };
            card->addAndMakeVisible (row);
        }
    }
    setSize (280, heightForCards());
    // setSize leads to resized just when the size changes, and a new list can be as high as the
    // old one; without this call its cards would then have no bounds.
    resized();
}

int ToolsPopup::SectionCard::preferredHeight() const
{
    int h = 26;
    for (auto* row : rows)
        h += row->slotHeight() + 4;
    return h;
}

// The 54 is the 10 px margin, the 34 px title and the 10 px gap of resized. Two cards with three
// and one one-line rows are 194 and 82 px high, so the popup is 54 + 12 + 10 + 276 = 352 px.
int ToolsPopup::heightForCards() const
{
    if (cards.isEmpty())
        return 64;
    int h = 54 + 12 * (cards.size() - 1) + 10;
    for (auto* c : cards)
        h += c->preferredHeight();
    return h;
}

void ToolsPopup::showPopup (juce::Component& parent, juce::Rectangle<int> anchor, int titleBarBottom)
{
    // The overlay comes first, since the next call dereferences it.
    popup::coverParent (overlay, parent, [this] { close(); });
    // The left edge lies 180 px left of the button's centre: a button at 900 and 40 px wide puts
    // the popup at 740, reaching to 1020.
    popup::putOnDesktop (*this, { anchor.getX() + anchor.getWidth() / 2 - 180, titleBarBottom + 2, 280, heightForCards() }, *overlay);
}

void ToolsPopup::close()
{
    popup::takeDown (*this, overlay.get());
    if (onClose)
        onClose();
}

void ToolsPopup::paint (juce::Graphics& g)
{
    // Opaque: without a compositor a translucent popup window is blended with black (its grey
    // left the descriptions at 2.5:1).
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Theme::Colours::dialogBackground.withAlpha (1.0f));
    g.fillRoundedRectangle (bounds, 12.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 12.0f, 1.0f);
}

void ToolsPopup::resized()
{
    const int w = getWidth(), h = getHeight();
    const int iw = juce::jmax (0, w - 24), ih = juce::jmax (0, h - 20), th = juce::jmin (ih, 34);
    titleLabel.setBounds (12, 10, juce::jmax (w - 24, 28) - 28, th);
    helpButton->setBounds (iw - 13, (th - 24) / 2 + 10, 24, 24);
    int y = 10 + th + juce::jmin (ih - th, 10);
    // A popup of 352 px has 288 px left here, which cards of 194 and 82 px and the 12 px gap use
    // up exactly.
    int left = (ih - th) - juce::jmin (ih - th, 10);
    for (auto* card : cards)
    {
        const int ch = juce::jmin (card->preferredHeight(), left);
        card->setBounds (12, y, iw, ch);
        left -= ch;
        const int gap = juce::jmin (left, 12);
        y += ch + gap;
        left -= gap;
    }
}
