/*
 * Paints the pieces of the properties window and handles clicks on two of them. Painting reads
 * only what the owner has put into the public fields (image, value, label, items), so nothing here
 * loads data, and changing such a field does not repaint by itself. The editable cover draws the
 * plain cover first and lays its hover hint on top. The old-value chip writes its stored text back
 * into an editor and then tells the owner, while the distribution bar scales its rows against the
 * sum of all counts.
 */
#include "PropertiesWindowParts.h"

#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace PropertiesParts
{
void ContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogBackground);
}

void Card::paint (juce::Graphics& g)
{
    // A 1 pixel stroke reaches half a pixel to either side of its path, so the inset keeps the
    // border inside the component, where it is not clipped.
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (0xB8FFFFFF));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}

void CoverComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogInputBg);
    if (! image.isValid())
        return;
    // The outer limit of 1 means a small image is centred but never enlarged. A 300 x 300 image in
    // a 120 x 160 component gets min (0.4, 0.53) = 0.4, so it is drawn 120 x 120 at y = 20.
    const float scale = juce::jmin (1.0f, juce::jmin ((float) getWidth() / (float) image.getWidth(), (float) getHeight() / (float) image.getHeight()));
    const float w = image.getWidth() * scale, h = image.getHeight() * scale;
    // drawImage takes its transparency from the current colour or opacity, so full opacity is set
    // first.
    g.setOpacity (1.0f);
    g.drawImage (image, { (getWidth() - w) / 2.0f, (getHeight() - h) / 2.0f, w, h });
}

void EditableCoverComponent::paint (juce::Graphics& g)
{
    CoverComponent::paint (g);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRect (getLocalBounds(), 1);
    // The hint needs the repaints from mouseEnter and mouseExit to appear and disappear; nothing
    // is stored about hovering.
    if (! isMouseOver (true))
        return;
    g.fillAll (juce::Colour (0x8C000000));
    // The icon is centred in the upper 65 percent and the caption in the rest. At a height of 120
    // the split is at 78, the icon starts at y = 30 and the text gets the lower 42 pixels.
    if (auto icon = SvgIcons::createImageIcon (18.0f, juce::Colours::white))
        icon->drawWithin (g, juce::Rectangle<float> ((getWidth() - 18) / 2.0f, (getHeight() * 0.65f - 18.0f) / 2.0f, 18.0f, 18.0f),
                          juce::RectanglePlacement::centred, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    const int top = juce::roundToInt (getHeight() * 0.65f);
    g.drawText (TRANS ("ReplaceCover"), 0, top, getWidth(), getHeight() - top, juce::Justification::centred, true);
}

void EditableCoverComponent::mouseUp (const juce::MouseEvent& e)
{
    // A release outside the component cancels the click, as with a button.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick();
}

void FolderStatCard::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xB8FFFFFF));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRoundedRectangle (r.reduced (0.5f), 8.0f, 1.0f);
    g.setColour (accent);
    g.fillRect (12, 0, getWidth() - 24, 3);
    g.setColour (Theme::Colours::dialogTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 20.0f));
    // The value's box ends at y = 34 at most (6 + 28), which keeps it clear of the label that
    // starts at 36.
    g.drawText (value, 0, 6, getWidth(), juce::jmin (getHeight() - 12, 28), juce::Justification::centred, true);
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.setFont (Theme::Fonts::getBodyFont (11.0f));
    g.drawText (label, 0, 36, getWidth(), getHeight() - 42, juce::Justification::centred, true);
}

// The editor is a plain pointer that the chip does not own, so it must stay valid for as long as
// the chip can be clicked.
MetadataOldValueChip::MetadataOldValueChip (juce::String previous, juce::TextEditor* ed)
    : previousValue (std::move (previous)), editor (ed)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip (TRANS ("PreviousValue"));
}

void MetadataOldValueChip::paint (juce::Graphics& g)
{
    const auto inner = getLocalBounds().reduced (1);
    // The cast picks the 0 to 255 overload of withAlpha; a bare int would be ambiguous with the
    // float one.
    g.setColour (Theme::Colours::dialogBorder.withAlpha ((juce::uint8) (hovered ? 0x8C : 0x47)));
    g.fillRoundedRectangle (inner.toFloat(), 4.0f);
    const float cy = (float) ((getHeight() - 2) / 2 + 1);
    juce::Path triangle;
    triangle.addTriangle (6.0f, cy - 3.5f, 6.0f, cy + 3.5f, 12.0f, cy);
    g.setColour (Theme::Colours::dialogTextSecondary.withAlpha (hovered ? 1.0f : 0.7f));
    g.fillPath (triangle);
    const auto font = Theme::Fonts::getCaptionFont (11.0f);
    auto text = previousValue;
    // In a chip 120 wide, inner is 118 and the text may take 96, while its box below is 102 wide
    // from x = 17. The text therefore ends short of the right edge.
    const float maxW = (float) inner.getWidth() - 22.0f;
    if (font.getStringWidthFloat (text) > maxW)
    {
        // The dots are measured along with the text, and at least one character is kept, even if
        // that is still too wide.
        while (text.length() >= 2 && font.getStringWidthFloat (text + "...") > maxW)
            text = text.dropLastCharacters (1);
        text += "...";
    }
    g.setFont (font);
    g.setColour (Theme::Colours::dialogTextSecondary);
    g.drawText (text, 17, 1, inner.getWidth() - 16, inner.getHeight(), juce::Justification::centredLeft, false);
}

void MetadataOldValueChip::mouseUp (const juce::MouseEvent&)
{
    if (editor == nullptr)
        return;
    // The text is in place before onRestored runs, so the callback can read the restored value
    // from the editor.
    editor->setText (previousValue, false);
    if (onRestored)
        onRestored();
}

juce::String FolderDistributionBar::valueText (size_t i) const
{
    int total = 0;
    for (auto& it : items)
        total += it.count;
    if (! showPercent)
        return juce::String (items[i].count);
    // Each share is rounded alone, so the texts need not add up to 100: three equal items give 33%
    // each. With a total of 0 the share is 0.
    const double f = total > 0 ? (double) items[i].count / (double) total : 0.0;
    // 1 of 8 is 12.5 and gives 12%, while 3 of 8 is 37.5 and gives 38%.
    return juce::String ((int) std::nearbyint (f * 100.0)) + "%"; // halves to even
}

void FolderDistributionBar::paint (juce::Graphics& g)
{
    int total = 0;
    for (auto& it : items)
        total += it.count;
    // Also keeps the division by total further down from dividing by zero.
    if (total == 0)
        return;
    const juce::Colour palette[] = { juce::Colour (0xFF6366F1), juce::Colour (0xFF8B5CF6), juce::Colour (0xFFEC4899),
                                     juce::Colour (0xFFF59E0B), Theme::Colours::statusGreen, Theme::Colours::dspFaderMeterMid };
    // The 154 pixels are the 98 left of the track, an 8 pixel gap and the 48 of the value column.
    // At a width of 300 the track is 146 wide, ends at 244, and the values start at 252.
    const float B = (float) getWidth(), T = B - 154.0f;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const float y = 28.0f * (float) i;
        g.setFont (Theme::Fonts::getBodyFont (12.0f));
        g.setColour (Theme::Colours::dialogTextPrimary);
        g.drawText (items[i].name, juce::Rectangle<float> (0.0f, y, 90.0f, 28.0f), juce::Justification::centredLeft, true);
        g.setColour (Theme::Colours::dialogInputBorder);
        g.fillRoundedRectangle (98.0f, y + 7.0f, T, 14.0f, 3.0f);
        const float f = (float) items[i].count / (float) total;
        // A fill of one pixel or less is left out; the row still shows its name, empty track and
        // value.
        if (T * f > 1.0f)
        {
            g.setColour (palette[i % 6]);
            g.fillRoundedRectangle (98.0f, y + 7.0f, T * f, 14.0f, 3.0f);
        }
        g.setFont (Theme::Fonts::getBodyFont (11.0f));
        g.setColour (Theme::Colours::dialogTextSecondary);
        g.drawText (valueText (i), juce::Rectangle<float> (B - 48.0f, y, 48.0f, 28.0f), juce::Justification::centredRight, false);
    }
}
} // namespace PropertiesParts
