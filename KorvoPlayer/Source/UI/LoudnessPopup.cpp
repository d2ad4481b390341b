/*
 * Turns a loudness result into text rows and paints them in a desktop panel, whose overlay over
 * the parent is given close as its callback. refresh stores the rows, showPopup derives the
 * panel's height from their number and paint walks the same list, so refresh has to run before
 * showPopup. The row pitch of 26 pixels stands in both showPopup and paint and must change in
 * both.
 */
#include "UI/LoudnessPopup.h"
#include "UI/Theme/Theme.h"

LoudnessPopup::LoudnessPopup()
{
    setVisible (false);
    setOpaque (false);
    setWantsKeyboardFocus (false);
}

LoudnessPopup::~LoudnessPopup()
{
    if (isOnDesktop() || isVisible())
        popup::takeDown (*this, overlay.get());
}

std::vector<LoudnessPopup::Row> LoudnessPopup::buildRows (const AudioLoudnessAnalyzer::Result& r)
{
    std::vector<Row> out;
    if (r.valid)
    {
        out.push_back ({ juce::translate ("IntegratedLufs"), juce::String (r.integratedLufs, 1) + " LUFS", Theme::Colours::accent, {}, false });
        const bool hot = r.truePeak > -1.0;
        // A peak of -100 or lower, such as the member's initial -200, reads N/A. Orange marks a
        // peak above -1.0 dBTP; valueColour turns that tag into red.
        out.push_back ({ juce::translate ("TruePeak"), r.truePeak <= -100.0 ? juce::String ("N/A") : juce::String (r.truePeak, 1) + " dBTP",
                         hot ? Theme::Colours::notificationOrange : juce::Colours::black, {}, false });
    }
    else
    {
        out.push_back ({ juce::translate ("IntegratedLufs"), juce::translate ("LufsNA"), Theme::Colours::textSecondary, {}, false });
        out.push_back ({ juce::translate ("TruePeak"), juce::translate ("LufsNA"), Theme::Colours::textSecondary, {}, false });
    }

    for (auto& t : targets)
    {
        Row row { juce::translate (t.key), juce::String (t.lufs) + " LUFS", Theme::Colours::textSecondary, {}, false };
        if (r.valid)
        {
            // At -12.3 LUFS against a target of -14, d is 1.7: the detail reads (+1.7) and is
            // flagged, being more than 1 off. A negative number brings its own sign.
            const double d = r.integratedLufs - t.lufs;
            row.detail = " (" + juce::String (d >= 0.0 ? "+" : "") + juce::String (d, 1) + ")";
            row.flagged = std::abs (d) > 1.0;
        }
        out.push_back (row);
    }
    return out;
}

juce::Colour LoudnessPopup::valueColour (const Row& row)
{
    return row.colourTag == Theme::Colours::notificationOrange ? Theme::Colours::notificationRed : Theme::Colours::dialogTextPrimary;
}

void LoudnessPopup::refresh (const AudioLoudnessAnalyzer::Result& result)
{
    integratedLufs = result.integratedLufs;
    truePeak = result.truePeak;
    rows = buildRows (result);
    repaint();
}

void LoudnessPopup::showPopup (juce::Component& parent, juce::Component& anchor)
{
    popup::coverParent (overlay, parent, [this] { close(); });
    // Eight rows give 232 pixels; the last is painted at y = 210 and is 22 high, so it ends
    // exactly at the bottom edge.
    const int height = 24 + 26 * (int) rows.size();
    popup::putOnDesktop (*this, popup::placeAboveAnchor (anchor.getScreenBounds(), 360, height, popup::currentDisplays()), *overlay);
}

void LoudnessPopup::close()
{
    // onClose runs last, when the panel is already down; the destructor takes the panel down
    // without calling it.
    popup::takeDown (*this, overlay.get());
    if (onClose)
        onClose();
}

void LoudnessPopup::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const auto bounds = getLocalBounds().toFloat();
    popup::paintPanel (g, bounds, cornerRadius);

    g.setColour (Theme::Colours::dialogTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 13.0f));
    g.drawText (juce::translate ("LoudnessDetails"), 14, 6, w - 28, 20, juce::Justification::centredLeft, true);

    g.setFont (Theme::Fonts::getCaptionFont (12.0f));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const int y = 28 + 26 * (int) i;
        g.setColour (Theme::Colours::dialogTextSecondary);
        g.drawText (row.label, 14, y, 126, 22, juce::Justification::centredLeft, true);
        g.setColour (valueColour (row));
        if (row.detail.isEmpty())
            g.drawText (row.value, 140, y, w - 154, 22, juce::Justification::centredRight, true);
        else
        {
            // Value and detail meet at w - 78: with w = 360 the value is right-aligned to 282 and
            // the detail to 346, the same edge a row without detail uses.
            g.drawText (row.value, 140, y, w - 218, 22, juce::Justification::centredRight, true);
            g.setColour (row.flagged ? Theme::Colours::notificationRed : Theme::Colours::dialogTextPrimary);
            g.drawText (row.detail, w - 78, y, 64, 22, juce::Justification::centredRight, true);
        }
    }
}
