/*
 * Paints the settings cards and builds the rows that lie on them. A builder takes the y where it
 * begins and the width w, places its components at fixed offsets and hands on the y below: the row
 * builders advance the caller's y by reference, the section header returns it, so calls stack from
 * top to bottom. Switches, boxes, sliders and IP values share one right edge, w - 4. A card caches
 * its painted edges and the colours between them until its size changes.
 */
#include "UI/SettingsPanel.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/Theme.h"

#include <cmath>
#include <optional>

// Cards and row builders: every section lays out its header and rows through these, so the rows'
// labels sit in ownedComponents in page order (the page search walks them).

SettingsPanel::Card::Card()
{
    // The card is decoration: mouse events go on to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
    // JUCE does not paint what is behind an opaque component, so paint has to cover the whole
    // bounds, corners included.
    setOpaque (true);
}

// The gradient runs straight down (both end points have x = 1), so away from the corners and side
// borders a pixel row has a single colour. paint relies on this when it stretches one middle
// column across the card; a slanted gradient here would break it.
void SettingsPanel::Card::paintFace (juce::Graphics& g, int width, int height)
{
    // Covers the corners and the rim outside the rounded shape, which nothing below paints.
    g.fillAll (Theme::Colours::dialogDarkBackground);
    // A width or height under 2 gives an empty area rather than a negative one.
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) juce::jmax (width - 2, 0), (float) juce::jmax (height - 2, 0));
    g.setGradientFill (juce::ColourGradient (Theme::Colours::cardBackground.brighter (0.15f), 1.0f, 1.0f,
                                             Theme::Colours::cardBackground.darker (0.08f), 1.0f, 1.0f + area.getHeight(), false));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (Theme::Colours::cardBorder);
    g.drawRoundedRectangle (area, 8.0f, 1.0f);
}

void SettingsPanel::Card::resized()
{
    // An invalid slice makes the next paint render again. Height shapes the gradient, and width
    // decides whether a stretched middle is needed at all.
    slice = {};
}

void SettingsPanel::Card::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    // A page scroll repaints the visible parts of several cards; filling a graded rounded
    // rectangle pixel by pixel was most of such a frame.
    const int sliceWidth = juce::jmin (w, 2 * sliceEdge + 1);
    // The slice is two edges plus one middle column, at x = sliceEdge. If sliceEdge were 12, a
    // card 600 px wide would be drawn from an image 25 px wide.
    if (! slice.isValid())
    {
        // Opaque pixels: copied to the frame, not blended.
        slice = juce::Image (juce::Image::RGB, sliceWidth, h, false);
        {
            juce::Graphics sg (slice);
            paintFace (sg, sliceWidth, h);
        }
        middleRuns.clear();
        // A run stores the first y of a stretch of equal colour in the middle column: A, A, B, B,
        // B becomes (0, A), (2, B). It ends where the next run starts, the last one at h. When the
        // slice is the full card the list stays empty.
        if (sliceWidth < w)
            for (int y = 0; y < h; ++y)
                if (const auto c = slice.getPixelAt (sliceEdge, y); middleRuns.empty() || middleRuns.back().second != c)
                    middleRuns.emplace_back (y, c);
    }

    if (sliceWidth == w)
    {
        g.drawImageAt (slice, 0, 0);
        return;
    }

    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (0, 0, sliceEdge, h);
        g.drawImageAt (slice, 0, 0);
    }
    {
        // The image is shifted so that its right border meets the card's. With an edge of 12 and w
        // = 600 it is drawn at 575, and the clip lets through only its last 12 columns, 588 to
        // 599.
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (w - sliceEdge, 0, sliceEdge, h);
        g.drawImageAt (slice, w - sliceWidth, 0);
    }

    // Read after both saved states are restored, so it is the area to repaint and not an edge
    // strip. Runs are in rising y, which lets the loop skip those above the clip and stop at the
    // first one below it.
    const auto clip = g.getClipBounds();
    for (size_t i = 0; i < middleRuns.size(); ++i)
    {
        const int top = middleRuns[i].first, bottom = i + 1 < middleRuns.size() ? middleRuns[i + 1].first : h;
        if (bottom <= clip.getY())
            continue;
        if (top >= clip.getBottom())
            break;
        // Opaque colours: the rows are written, not blended.
        g.setColour (middleRuns[i].second);
        g.fillRect (sliceEdge, top, w - 2 * sliceEdge, bottom - top);
    }
}

void SettingsPanel::SeparatorLine::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::separator);
}

SettingsPanel::ScaledDrawable::ScaledDrawable (std::unique_ptr<juce::Drawable> d) : drawable (std::move (d)) {}

SettingsPanel::ScaledDrawable::~ScaledDrawable() = default;

void SettingsPanel::ScaledDrawable::paint (juce::Graphics& g)
{
    // Fitted into the bounds with its proportions kept; a null drawable paints nothing.
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

// The label is handed to own and comes back by reference, so the caller can adjust it further, as
// addIpRowInCard does with the justification.
juce::Label& SettingsPanel::addLabel (const juce::String& text, juce::Font font, juce::Colour colour, juce::Rectangle<int> bounds)
{
    auto& label = own (std::make_unique<juce::Label>());
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setBounds (bounds);
    return label;
}

// The title starts at x = 56 with or without an icon, so titles line up even when the factory is
// empty or returns null. The result is the y for the first row: y = 100 puts the separator at 142
// and returns 152.
int SettingsPanel::addCardSectionHeader (int y, int w, const juce::String& title, IconFactory iconFactory)
{
    if (iconFactory)
        if (auto d = iconFactory (20.0f, Theme::Colours::textTitle))
            own (std::make_unique<ScaledDrawable> (std::move (d))).setBounds (28, y + 14, 20, 20);

    addLabel (title, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f), Theme::Colours::textTitle, { 56, y + 10, w - 52, 24 });
    own (std::make_unique<SeparatorLine>()).setBounds (28, y + 42, w - 24, 1);
    return y + 52;
}

// The returned pointer does not own the switch. The label's box ends at w - 52, exactly where the
// switch begins.
ToggleSwitch* SettingsPanel::addToggleRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle, bool initial,
                                                 std::function<void (bool)> onChange)
{
    addLabel (label, Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, y + 8, w - 80, 20 });
    addLabel (subtitle, Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, y + 28, w - 140, 18 });

    auto& toggle = own (std::make_unique<ToggleSwitch>());
    toggle.setBounds (w - 52, y + 16, 48, 24);
    toggle.setOn (initial); // no callback; animates only when it differs from off
    toggle.onStateChange = std::move (onChange);

    y += 56;
    return &toggle;
}

void SettingsPanel::addIpRowInCard (int& y, int w, const juce::String& label, const juce::String& value, const juce::String& hint)
{
    const auto bold = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f);
    addLabel (label, bold, Theme::Colours::textPrimary, { 28, y + 8, 240, 24 });
    addLabel (value, bold, Theme::Colours::notificationGreen, { w - 164, y + 8, 160, 24 }).setJustificationType (juce::Justification::centredRight);
    addLabel (hint, Theme::Fonts::getCaptionFont (11.0f), Theme::Colours::textSecondary, { 28, y + 28, w - 200, 16 });
    y += 48;
}

// Here the box belongs to out instead of going through own, so it is added to contentComponent by
// hand. Assigning out deletes a box it held before.
void SettingsPanel::addComboBoxRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle,
                                          const juce::StringArray& items, int selectedIndex, std::function<void (int)> onChange,
                                          std::unique_ptr<juce::ComboBox>& out)
{
    addLabel (label, Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, y + 8, w - 190, 20 });
    addLabel (subtitle, Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, y + 28, w - 200, 18 });

    out = std::make_unique<juce::ComboBox>();
    auto& combo = *out;
    combo.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::inputBg);
    combo.setColour (juce::ComboBox::textColourId, Theme::Colours::textPrimary);
    combo.setColour (juce::ComboBox::outlineColourId, Theme::Colours::separator);
    combo.setColour (juce::ComboBox::arrowColourId, Theme::Colours::textSecondary);
    // JUCE reserves id 0 for "nothing selected", so ids start at 1: selectedIndex 2 selects id 3,
    // and -1 leaves the box without a selection.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].isNotEmpty())
            combo.addItem (items[i], i + 1);
    combo.setSelectedId (selectedIndex + 1, juce::dontSendNotification);
    // The pointer turns null once the box is deleted, and the callback then does nothing.
    juce::Component::SafePointer<juce::ComboBox> safe (&combo);
    combo.onChange = [safe, onChange = std::move (onChange)]
    {
        if (onChange && safe != nullptr)
            onChange (safe->getSelectedItemIndex());
    };
    combo.setBounds (w - 154, y + 12, 150, 30);
    contentComponent->addAndMakeVisible (combo);
    y += 56;
}

void SettingsPanel::addSliderRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle, double min, double max,
                                        double interval, double value, std::function<void (double)> onChange, int decimals)
{
    addLabel (label, Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, y + 8, 180, 20 });
    addLabel (subtitle, Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, y + 28, w - 220, 18 });

    auto& slider = own (std::make_unique<juce::Slider>());
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    slider.setRange (min, max, interval);
    // The range has to be set first, because setValue clamps and snaps to it. The notification is
    // asynchronous, so it arrives after onValueChange has been installed below.
    slider.setValue (value, juce::sendNotificationAsync);
    slider.setNumDecimalPlacesToDisplay (decimals);
    // With the wheel off, scrolling the page over a slider does not change its value.
    slider.setScrollWheelEnabled (false);
    slider.setColour (juce::Slider::trackColourId, Theme::Colours::accent);
    slider.setColour (juce::Slider::thumbColourId, Theme::Colours::accent);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, Theme::Colours::inputBg);
    slider.setColour (juce::Slider::textBoxTextColourId, Theme::Colours::textPrimary);
    // The build's own notification passes on only a value the range corrected. A row may show a
    // live value the store does not hold (the blur before Preview, or right after an import);
    // handing that on would write it over the stored one.
    const auto shown = slider.getValue();
    // The tolerance grows with the range, so rounding noise does not count as a correction. In a
    // range of 0 to 100 it is 0.0001: a value of 150 is shown as 100 and counts as corrected.
    const bool corrected = std::abs (shown - value) > 1.0e-6 * juce::jmax (1.0, std::abs (max - min));
    juce::Component::SafePointer<juce::Slider> safe (&slider);
    slider.onValueChange = [safe, onChange = std::move (onChange), built = corrected ? std::optional<double>() : std::optional<double> (shown)]() mutable
    {
        // JUCE notifies only on a change, so the first call repeating the built value is the build's.
        const auto fromBuild = built.has_value() && safe != nullptr && safe->getValue() == *built;
        // Cleared on the first call whatever that call carried, so a later return to the built
        // value is reported: built at 40, moved to 55 and back to 40 passes on both moves.
        built.reset();
        if (onChange && safe != nullptr && ! fromBuild)
            onChange (safe->getValue());
    };
    slider.setBounds (w - 194, y + 10, 190, 36);
    y += 56;
}
