/*
 * Draws and runs a vertical fader with a caption above, a value readout below and, depending on
 * its type, a tick scale on the right. The slider owns the look-and-feel that paints it, either as
 * a thin track with a shaped thumb or as a filled level bar. A value change refreshes the readout
 * and then calls the owner's callback. A press or wheel step stores a state snapshot, and the end
 * of the drag hands that snapshot to the undo helper. The fader type picks the readout's format,
 * the scale and a linear or logarithmic travel, and the travel is worked out from the range the
 * slider has at that moment.
 */
#include "UI/DspWindow/FaderControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace fadercontrol_detail
{
// The cast selects the overload that takes alpha as 0 to 255; the other overload takes a float
// from 0 to 1.
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

// One icon's palette. When flat is set, drawThumb ignores top and bottom and fills the body with a
// faint white; the remaining colours still apply.
struct ThumbColours
{
    juce::Colour top, bottom, grip, outline, ring, dotTop, dotBottom;
    bool flat = false;
};

ThumbColours thumbColours (FaderIcon icon)
{
    // Builds a full palette from two opaque tones: the body runs from base to dark, and the
    // details are base at falling alphas, such as 0xCC (80 percent) for the outline and 0x66 (40
    // percent) for the grip.
    auto fromBase = [] (juce::Colour base, juce::Colour dark)
    {
        return ThumbColours { base, dark, withAlphaByte (base, 0x66), withAlphaByte (base, 0xCC), base,
                              withAlphaByte (base, 0x4C), withAlphaByte (base, 0x26) };
    };
    const ThumbColours standard { juce::Colour (0xFFFFFFFFu), juce::Colour (0xFFD3D3D3u), juce::Colour (0x80555555u),
                                  juce::Colour (0xCCFFFFFFu), juce::Colour (0xFFFFFFFFu), juce::Colour (0x4C555555u),
                                  juce::Colour (0x26000000u) };
    switch ((int) icon)
    {
        case 1:
        {
            const auto a = Theme::Colours::accent;
            // Darkens one channel and truncates, so 200 becomes 153. Alpha is passed through
            // unscaled below, so the dark tone is as opaque as the accent.
            const auto scale = [] (juce::uint8 v) { return (juce::uint8) (int) (v * 0.7692308f); };
            auto c = fromBase (a, juce::Colour (scale (a.getRed()), scale (a.getGreen()), scale (a.getBlue()), a.getAlpha()));
            return c;
        }
        case 2:
            return { juce::Colour (0xFF555555u), juce::Colour (0xFF000000u), juce::Colour (0x66000000u), juce::Colour (0xCC808080u),
                     juce::Colour (0xFF555555u), juce::Colour (0x4C000000u), juce::Colour (0x26000000u) };
        case 3: return fromBase (Theme::Colours::faderBlue, Theme::Colours::faderBlueDark);
        case 4: return fromBase (Theme::Colours::faderRed, Theme::Colours::faderRedDark);
        case 5: return fromBase (Theme::Colours::faderGreen, Theme::Colours::faderGreenDark);
        case 6:
        {
            auto c = standard;
            c.flat = true;
            return c;
        }
        default: return standard;
    }
}

// Frequencies from 1000 up are written in thousands with one decimal, so 2000 reads "2.0" and 500
// reads "500". Percentage ticks arrive already scaled to 0 to 100 by getTicks, not as fractions.
juce::String formatTickLabel (FaderType type, double v)
{
    if (type == FaderType::Frequency)
        return v >= 1000.0 ? juce::String (v / 1000.0, 1) : juce::String ((juce::int64) v);
    if (type == FaderType::Percentage)
        return juce::String ((juce::int64) v);
    return juce::String (v);
}
} // namespace fadercontrol_detail

//==================================================================================================
float FaderLookAndFeel::sizeFactor (int style) noexcept
{
    // Thumb size as a multiple of the track's thickness. A track 4 pixels thick with factor 6
    // gives a thumb size of 24, which drawThumb then scales to each shape's own proportions.
    switch (style)
    {
        case 0: return 6.0f;
        case 1: return 7.0f;
        case 2: return 8.0f;
        case 3: return 6.5f;
        case 4: return 5.0f;
        default: return 6.0f;
    }
}

// Gives the slider the whole component and leaves the text box bounds empty. The margin at the
// track's ends is therefore not part of the layout; drawLinearSlider takes it off itself.
juce::Slider::SliderLayout FaderLookAndFeel::getSliderLayout (juce::Slider& s)
{
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 0, s.getWidth(), s.getHeight() };
    return layout;
}

void FaderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                                         juce::Slider::SliderStyle, juce::Slider& slider)
{
    using namespace Theme::Colours;
    // The track stops 6 pixels short of each end. FaderControl::paint uses the same 6 when it
    // places the scale, so change both together.
    const float top = (float) y + 6.0f, bottom = (float) (y + height) - 6.0f;
    const float left = (float) x + 6.0f, right = (float) (x + width) - 6.0f;
    const float cx = (float) x + (float) width / 2.0f, cy = (float) y + (float) height / 2.0f;
    const bool vertical = slider.isVertical();
    // Lower bound first: a position below it gives the lower bound.
    auto clampLowFirst = [] (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };

    // All styles but Meter share this branch and leave through the return at its end; the code
    // after it draws the meter only.
    if (style != FaderStyle::Meter)
    {
        g.setColour (juce::Colour (0x99000000u));
        if (vertical)
        {
            const float d = juce::jmin ((float) width * 0.15f, 4.0f);
            g.fillRoundedRectangle (cx - d / 2.0f, top, d, bottom - top, d / 2.0f);
            const float s = d * sizeFactor ((int) style);
            // Cap and Oval are 0.55 s tall, so keeping the centre 0.3 s from the ends holds them
            // inside the track. With s = 24 and the track starting at 6, the centre goes no higher
            // than 13.2.
            drawThumb (g, cx, clampLowFirst (pos, top + 0.3f * s, bottom - 0.3f * s), s, style, icon);
        }
        else
        {
            const float d = juce::jmin ((float) height * 0.15f, 4.0f);
            g.fillRoundedRectangle (left, cy - d / 2.0f, right - left, d, d / 2.0f);
            const float s = d * sizeFactor ((int) style);
            // Sideways the widest shapes span the full s, so the margin here is half of s, not the
            // 0.3 used for the vertical track.
            drawThumb (g, clampLowFirst (pos, left + 0.5f * s, right - 0.5f * s), cy, s, style, icon);
        }
        return;
    }

    if (vertical)
    {
        const float d = juce::jmin ((float) width * 0.38f, 20.0f);
        g.setColour (dspFaderTrack);
        g.fillRoundedRectangle (cx - d / 2.0f, top, d, bottom - top, d / 2.0f);
        const float p = juce::jlimit (top, bottom, pos);
        // A fill of a pixel or less is skipped, so at the bottom of the range only the track and
        // the marker show.
        if (bottom - p > 1.0f)
        {
            // The gradient spans the whole track, not the filled part, so a given height keeps its
            // colour and a rising level uncovers the higher tones.
            juce::ColourGradient grad (dspFaderMeterLow, cx, bottom, dspFaderMeterHigh, cx, top, false);
            grad.addColour (0.5, dspFaderMeterMid);
            g.setGradientFill (grad);
            g.fillRoundedRectangle (cx - d / 2.0f, p, d, bottom - p, d / 2.0f);
            g.setColour (juce::Colour (0x14FFFFFFu));
            g.drawRoundedRectangle (cx - d / 2.0f, p, d, bottom - p, d / 2.0f, 1.0f);
        }
        // The marker is wider than the track so that it shows on both sides: a track 10 wide gets
        // a bar 14 wide. The fainter strip below it starts one pixel under the bar.
        const float b = 1.4f * d;
        g.setColour (dspFaderThumb);
        g.fillRoundedRectangle (cx - b / 2.0f, p - 1.5f, b, 3.0f, 1.5f);
        g.setColour (dspFaderMeterLow.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (cx - b / 2.0f, p + 2.5f, b, 2.0f, 1.0f);
    }
    else
    {
        g.setColour (dspFaderTrack);
        g.fillRoundedRectangle (left, cy - 2.0f, right - left, 4.0f, 2.0f);
        const float p = juce::jlimit (left, right, pos);
        if (p > left + 1.0f)
        {
            juce::ColourGradient grad (dspFaderMeterLow, left, cy, dspFaderMeterHigh, right, cy, false);
            grad.addColour (0.5, dspFaderMeterMid);
            g.setGradientFill (grad);
            g.fillRoundedRectangle (left, cy - 2.0f, p - left, 4.0f, 2.0f);
        }
        g.setColour (dspFaderThumb);
        g.fillEllipse (p - 5.0f, cy - 5.0f, 10.0f, 10.0f);
    }
}

// Works in two passes over the style: the first builds the outline as a path, the second adds the
// details. The shadow and body are painted in between, because later drawing covers earlier. A
// style with no shape, such as Meter, returns before anything is painted.
void FaderLookAndFeel::drawThumb (juce::Graphics& g, float cx, float cy, float s, FaderStyle style, FaderIcon icon)
{
    using namespace fadercontrol_detail;
    const auto c = thumbColours (icon);
    juce::Path shape;
    switch (style)
    {
        case FaderStyle::Cap:
        {
            const float h = 0.55f * s;
            shape.addRoundedRectangle (cx - s / 2.0f, cy - h / 2.0f, s, h, 0.4f * h);
            break;
        }
        case FaderStyle::Circle: shape.addEllipse (cx - s / 2.0f, cy - s / 2.0f, s, s); break;
        case FaderStyle::Oval: shape.addEllipse (cx - s / 2.0f, cy - 0.275f * s, s, 0.55f * s); break;
        case FaderStyle::Square:
        {
            const float q = 0.85f * s;
            shape.addRoundedRectangle (cx - q / 2.0f, cy - q / 2.0f, q, q, q / 4.0f);
            break;
        }
        case FaderStyle::Slim:
        {
            const float w = 0.7f * s, h = 0.45f * s;
            shape.addRoundedRectangle (cx - w / 2.0f, cy - h / 2.0f, w, h, h / 2.0f);
            break;
        }
        default: return;
    }

    // The second pass draws its outlines on these bounds, so they follow the size chosen in the
    // first pass. The corner radii are worked out again there and must match the first pass.
    const auto box = shape.getBounds();
    // The shadow is the same path moved 3 pixels right and down, painted first so that the body
    // covers most of it. Slim goes without one.
    if (style != FaderStyle::Slim)
    {
        g.setColour (juce::Colour (0x40000000u));
        g.fillPath (shape, juce::AffineTransform::translation (3.0f, 3.0f));
    }
    if (c.flat)
        g.setColour (juce::Colour (0x26FFFFFFu));
    else
        g.setGradientFill (juce::ColourGradient (c.top, cx, box.getY(), c.bottom, cx, box.getBottom(), false));
    g.fillPath (shape);

    switch (style)
    {
        case FaderStyle::Cap:
        {
            const float h = 0.55f * s;
            g.setColour (c.outline);
            g.drawRoundedRectangle (box, 0.4f * h, 1.0f);
            g.setColour (c.grip);
            g.fillRect (cx - s / 4.0f, cy - 1.5f, s / 2.0f, 3.0f);
            break;
        }
        case FaderStyle::Circle:
        {
            g.setColour (c.ring.withAlpha ((juce::uint8) 0x99));
            g.drawEllipse (box, 1.0f);
            // The centre dot is a quarter of the thumb's width: s = 32 gives a radius of 4.
            const float r = s / 8.0f;
            g.setGradientFill (juce::ColourGradient (c.dotTop, cx, cy - r, c.dotBottom, cx, cy + r, false));
            g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
            break;
        }
        case FaderStyle::Oval:
            g.setColour (c.ring.withAlpha ((juce::uint8) 0xB2));
            g.drawEllipse (box, 1.0f);
            break;
        case FaderStyle::Square:
        {
            const float q = 0.85f * s;
            g.setColour (c.outline);
            g.drawRoundedRectangle (box, q / 4.0f, 1.0f);
            const float gw = 0.12f * q, gh = 0.35f * q;
            g.setColour (c.grip);
            g.fillRoundedRectangle (cx - gw / 2.0f, cy - gh / 2.0f, gw, gh, gw / 2.0f);
            break;
        }
        case FaderStyle::Slim:
            g.setColour (c.ring.withAlpha ((juce::uint8) 0x80));
            g.drawRoundedRectangle (box, box.getHeight() / 2.0f, 0.5f);
            break;
        default: break;
    }
}

//==================================================================================================
FaderSlider::FaderSlider()
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox)
{
    // The look-and-feel makes no text box: the slider must not ask it for one.
    setFaderLookAndFeel (std::make_unique<FaderLookAndFeel>());
}

// The look-and-feel is a member and dies before the Slider base does, so the base must let go of
// its pointer first.
FaderSlider::~FaderSlider()
{
    setLookAndFeel (nullptr);
}

// Takes ownership of the new look. The slider is detached first because the move assignment
// destroys the old object, which must not still be in use at that point; only then is the new one
// attached.
void FaderSlider::setFaderLookAndFeel (std::unique_ptr<FaderLookAndFeel> laf)
{
    setLookAndFeel (nullptr);
    lookAndFeel = std::move (laf);
    setLookAndFeel (lookAndFeel.get());
    repaint();
}

void FaderSlider::mouseDown (const juce::MouseEvent& e)
{
    // Runs before the base class, which may already move the value to the pressed point. A
    // snapshot taken afterwards would contain the edit it is meant to undo.
    if (onMouseDown)
        onMouseDown();
    juce::Slider::mouseDown (e);
}

void FaderSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The framework ends every wheel step with the drag-end callback, which records an undo step
    // from the state taken here; without this it would be the state of the last press.
    // With a button held the framework ignores the wheel, and the press's state must stay.
    if (onMouseDown && isEnabled() && ! e.mods.isAnyMouseButtonDown())
        onMouseDown();
    juce::Slider::mouseWheelMove (e, wheel);
}

//==================================================================================================
FaderControl::FaderControl()
{
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // This calls resized() straight away, which works because the labels and the slider are
    // members and already constructed, even though they are not yet added as children.
    setSize (120, 150);

    captionLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    captionLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextPrimary);
    captionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (captionLabel);

    slider.setRange (0.0, 1.0, 0.01);
    // Quietly: a pending notification would write this value into the panel's processor
    // on the first message loop after the window is built.
    slider.setValue (0.5, juce::dontSendNotification);
    slider.setColour (juce::Slider::trackColourId, Theme::Colours::dspFaderTrack);
    slider.setColour (juce::Slider::thumbColourId, Theme::Colours::dspFaderThumb);
    // The readout is brought up to date before the owner's callback runs, so code in that callback
    // sees text that matches the value.
    slider.onValueChange = [this]
    {
        updateValueText();
        if (onValueChange)
            onValueChange (slider.getValue());
    };
    // Opens an undo step: FaderSlider calls this on a press and before a wheel step. With no
    // undoOwner set, the fader works without recording undo.
    slider.onMouseDown = [this]
    {
        if (undoOwner != nullptr)
            undoBefore = DSPUndoHelper::snapshotAbove (undoOwner);
    };
    // Closes the step that onMouseDown opened, handing over the state from before the edit.
    slider.onDragEnd = [this]
    {
        if (undoOwner != nullptr)
            DSPUndoHelper::tryRecord (undoOwner, undoBefore);
    };
    addAndMakeVisible (slider);

    valueLabel.setFont (Theme::Fonts::getCaptionFont (12.0f));
    valueLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextPrimary);
    valueLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (valueLabel);

    // The starting value was set without a notification, so onValueChange has not run and the
    // readout would still be empty.
    updateValueText();
}

juce::String FaderControl::formatPlain (double value, double interval, double span)
{
    // As many decimals as the step has (0.001 steps need three, or 0.041 reads "0.0"); without a
    // step, as many as the span needs. Never fewer than one, never more than four.
    int decimals = 1;
    // With neither a step nor a span the single decimal stands. Without a step, a span of 0.5
    // gives three decimals, 5 gives two and 24 gives one.
    if (interval > 0.0)
    {
        while (decimals < 4)
        {
            // Looks for the first power of ten that makes the step whole. A step of 0.25 gives 2.5
            // at one decimal and 25 at two, so two are used. The tolerance absorbs binary
            // rounding, since steps such as 0.001 have no exact double.
            const double scaled = interval * std::pow (10.0, decimals);
            if (std::abs (scaled - std::round (scaled)) < 1.0e-6 * juce::jmax (1.0, scaled))
                break;
            ++decimals;
        }
    }
    else if (span > 0.0)
        decimals = span < 1.0 ? 3 : (span < 10.0 ? 2 : 1);
    return juce::String (value, decimals);
}

// A formatter set by the type wins over the plain number. This is needed after any quiet change to
// the value, which does not reach onValueChange.
void FaderControl::updateValueText()
{
    const double v = slider.getValue();
    valueLabel.setText (valueFormatter ? valueFormatter (v)
                                       : formatPlain (v, slider.getInterval(), slider.getMaximum() - slider.getMinimum()),
                        juce::dontSendNotification);
}

// Sets scale, readout format and travel together, replacing any valueFormatter set earlier. The
// slider's range and value stay the caller's business, apart from the mapping that applyTravel
// installs.
void FaderControl::setFaderType (FaderType type)
{
    faderType = type;
    slider.repaint();
    switch ((int) type)
    {
        case 0:
            showScale = false;
            valueFormatter = nullptr;
            break;
        case 1:
            showScale = true;
            valueFormatter = [] (double v) { return StringUtil::formatDecibels (v, 1); };
            break;
        case 2:
            showScale = true;
            valueFormatter = [] (double v) { return StringUtil::formatPercent (v, 0); };
            break;
        case 3:
            showScale = true;
            // A rate in fractions of a hertz keeps its decimals: 0.3 Hz must not read "0 Hz".
            valueFormatter = [this] (double v)
            {
                // The step is read on each call, so a range set after the type is still respected.
                // With a step of 0.1, 0.3 reads "0.3 Hz"; whole steps and values from 1000 up go
                // to formatFrequency.
                const double step = slider.getInterval();
                if (v < 1000.0 && step > 0.0 && step < 1.0)
                    return formatPlain (v, step, 0.0) + " Hz";
                return StringUtil::formatFrequency (v);
            };
            break;
        default:
            showScale = true;
            valueFormatter = [] (double v) { return juce::String (v, 1) + "ms"; };
            break;
    }
    // Comes after faderType is stored, because applyTravel reads it, and before the text, so that
    // the readout shows the value as the slider holds it under its final range.
    applyTravel();
    updateValueText();
    repaint();
}

// Where a frequency stands on a logarithmic fader from lo to hi, 0 to 1: the scale's ticks and
// the thumb's travel both.
static double logProportion (double lo, double hi, double v)
{
    // From 20 to 20000, the value 200 stands at one third, because each factor of ten takes an
    // equal share. Callers must make sure that lo is above zero and hi above lo, or the logarithms
    // and the division break down.
    return (std::log10 (v) - std::log10 (lo)) / (std::log10 (hi) - std::log10 (lo));
}

// Installs or removes the logarithmic mapping to suit the type and the current range. Calling
// setRange on the slider builds a range without these functions, so this must run again after it.
void FaderControl::applyTravel()
{
    const double lo = slider.getMinimum(), hi = slider.getMaximum(), step = slider.getInterval();
    const bool wanted = faderType == FaderType::Frequency && lo > 0.0 && hi > lo;
    if (! wanted)
    {
        // Only a mapping installed here is taken off, with limits and step kept. A fader that was
        // linear all along keeps its range object untouched.
        if (logTravel)
            slider.setNormalisableRange (juce::NormalisableRange<double> (lo, hi, step));
        logTravel = false;
        return;
    }
    // The two functions are inverses: from 20 to 20000, the middle of the travel gives about 632.
    // Values at or below the lower limit return 0 directly, which keeps zero and negative numbers
    // out of the logarithm.
    logTravel = true;
    // The same mapping as the scale's ticks, so a tick sits where the thumb stands for its value.
    juce::NormalisableRange<double> range (
        lo, hi, [] (double a, double b, double p) { return a * std::pow (b / a, p); },
        [] (double a, double b, double v) { return v <= a ? 0.0 : logProportion (a, b, v); });
    // The constructor that takes functions has no step argument, so without this line the slider
    // would stop snapping to its step.
    range.interval = step;
    slider.setNormalisableRange (range);
}

// Builds a fresh look with the default icon, so an icon chosen through an earlier look is lost.
void FaderControl::setFaderStyle (FaderStyle style)
{
    slider.setFaderLookAndFeel (std::make_unique<FaderLookAndFeel> (style, FaderIcon::Default));
}

// Works out the scale from the slider's current range on each call. Positions run from 0 at the
// low end to 1 at the high end. The list is empty when the type has no scale or the range has no
// width.
std::vector<FaderControl::Tick> FaderControl::getTicks() const
{
    std::vector<Tick> ticks;
    const double lo = slider.getMinimum(), hi = slider.getMaximum();
    if (! showScale || ! (hi - lo > 0.0))
        return ticks;

    // A frequency range starting at zero or below has no logarithmic position and falls through to
    // the ten equal parts at the end.
    if (faderType == FaderType::Frequency && lo > 0.0)
    {
        for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
            if (f >= lo - 1e-9 && f <= hi + 1e-9)
                ticks.push_back ({ f, logProportion (lo, hi, f), false, {} });
    }
    else if (faderType == FaderType::Percentage)
    {
        // The slider holds fractions while tick values are in percent. For a range of 0 to 0.5 the
        // ticks run from 0 to 50, and the one for 20 stands at 0.4. The small tolerance keeps
        // ticks at the very ends from being lost to rounding.
        for (int t = 0; t <= 100; t += 10)
            if (t >= lo * 100.0 - 1e-6 && t <= hi * 100.0 + 1e-6)
                ticks.push_back ({ (double) t, (t / 100.0 - lo) / (hi - lo), false, {} });
    }
    else
    {
        // Eleven ticks split the range into ten equal parts: from -12 to 12, the sixth is 0 and
        // stands at 0.5.
        for (int i = 0; i <= 10; ++i)
        {
            const double t = lo + i * (hi - lo) / 10.0;
            ticks.push_back ({ t, (t - lo) / (hi - lo), false, {} });
        }
    }

    // Only the first, middle and last ticks are major and get a label. For the full set of ten
    // frequencies, index 5 is 1000, so the labels read "20", "1.0" and "20.0".
    const auto n = ticks.size();
    for (size_t i = 0; i < n; ++i)
        if (i == 0 || i == n / 2 || i == n - 1)
        {
            ticks[i].major = true;
            ticks[i].label = fadercontrol_detail::formatTickLabel (faderType, ticks[i].value);
        }
    return ticks;
}

// Draws only the scale, to the right of the slider's bounds, where the slider does not paint over
// it. The labels and the slider are child components and paint themselves.
void FaderControl::paint (juce::Graphics& g)
{
    const auto ticks = getTicks();
    if (ticks.empty())
        return;
    const auto sb = slider.getBounds().toFloat();
    const float tickX = sb.getRight() + 3.0f;
    const auto font = Theme::Fonts::getCaptionFont (8.0f);
    g.setFont (font);
    for (auto& t : ticks)
    {
        // Screen y grows downwards, so the position is subtracted from the bottom. For a slider
        // from y 40 to 114, position 0 lands at 108 and position 1 at 46, the two ends of the
        // drawn track.
        const float y = (sb.getBottom() - 6.0f) - (float) t.position * (sb.getHeight() - 12.0f);
        g.setColour (Theme::Colours::dspTextSecondary.withAlpha ((juce::uint8) 0x59));
        if (t.major)
            g.fillRect (tickX, y - 0.5f, 6.0f, 1.0f);
        else
            g.fillRect (tickX, y - 0.3f, 3.0f, 0.6f);
        if (t.major)
        {
            g.setColour (Theme::Colours::dspTextSecondary.withAlpha ((juce::uint8) 0xB2));
            // A narrow fader (a full tab in a small window) has no room for "20.0" or "500"
            // beside its track: the label is narrowed to end inside the fader, not cut.
            const int labelX = (int) (tickX + 6.0f + 3.0f);
            const float room = (float) (getWidth() - labelX - 1);
            const float width = font.getStringWidthFloat (t.label);
            if (width > room && room > 0.0f)
                g.setFont (font.withHorizontalScale (font.getHorizontalScale() * room / width));
            g.drawSingleLineText (t.label, labelX, (int) (y + 3.0f));
            // Puts the normal font back, so that a label narrowed to fit does not narrow the next
            // one.
            g.setFont (font);
        }
    }
}

// The slider takes the height left by the caption and the readout. At 120 by 150 it runs from y 40
// to 114 and from x 42 to 78, with the readout in the last 20 pixels and the scale in the space to
// the right.
void FaderControl::resized()
{
    const int w = getWidth(), h = getHeight();
    captionLabel.setBounds (0, 0, w, 28);
    slider.setBounds ((w - 36) / 2, 40, 36, h - 76);
    valueLabel.setBounds (0, h - 20, w, 20);
}
