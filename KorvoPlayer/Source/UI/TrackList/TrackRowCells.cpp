#include "TrackRowCells.h"

#include "AsyncRowCoverLoader.h"
#include "TrackListPageComponent.h"
#include "Utils/AssetsManager.h"

#include "Compat/Animation.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace TrackRowCells
{
juce::Image rowCover (AsyncRowCoverLoader& loader, const MusicFile& file, int row)
{
    const auto key = TrackListPageComponent::rowCoverKey (file);
    auto image = loader.getLoaded (key);
    if (image.isValid())
        return image;
    if (key.isNotEmpty())
        loader.request (row, file.filePath, key);
    return AssetsManager::getInstance().musicNoteImage;
}

const juce::Font& titleFont()
{
    static const juce::Font f = Theme::Fonts::makeOpts (Theme::Fonts::tBold, 15.0f);
    return f;
}

const juce::Font& cellFont()
{
    static const juce::Font f = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f);
    return f;
}

const juce::Font& captionFont()
{
    static const juce::Font f = Theme::Fonts::getCaptionFont (12.0f);
    return f;
}

namespace
{
struct BadgeColours
{
    juce::Colour fill, outline;
};

BadgeColours badgeColours (int tier)
{
    switch (tier)
    {
        case 4: return { Theme::Colours::acidLime.withAlpha ((juce::uint8) 0x8C), Theme::Colours::acidLime.withAlpha ((juce::uint8) 0xB2) };
        case 2: return { Theme::Colours::favoriteBlueLight.withAlpha ((juce::uint8) 0xA6), Theme::Colours::favoriteBlue.withAlpha ((juce::uint8) 0x80) };
        case 1: return { Theme::Colours::favoriteCream.withAlpha ((juce::uint8) 0xA6), Theme::Colours::accentAmberLight.withAlpha ((juce::uint8) 0x80) };
        default: return { Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0x80), Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0x4C) };
    }
}
} // namespace

juce::Colour withFraction (juce::Colour c, float a)
{
    return c.withAlpha (korvo::anim::alphaByte (a));
}

void paintBackground (juce::Graphics& g, int row, int height, bool selected, float p, bool playing)
{
    if (selected)
        g.fillAll (Theme::Colours::rowSelected.withAlpha ((juce::uint8) 0x4C));
    else if (row % 2 == 0)
        g.fillAll (Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0x1A));
    if (p > 0.01f)
        g.fillAll (withFraction (Theme::Colours::trackListHoverOverlay, p * 0.35f));
    if (! playing)
        return;
    const int barWidth = p > 0.5f ? 5 : 3;
    g.setColour (Theme::Colours::rowSelected);
    g.fillRect (0, 0, barWidth, height);
    if (p > 0.01f)
    {
        g.setColour (withFraction (Theme::Colours::rowSelected, p * 0.4f));
        g.fillRect (barWidth, 0, 8, height);
    }
}

void paintTitleCell (juce::Graphics& g, const MusicFile& file, const juce::Image& image, int width, int height)
{
    const int thumbY = (height - 44) / 2;
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (6.0f, (float) thumbY, 44.0f, 44.0f, 4.0f);
    if (image.isValid())
    {
        const float scale = juce::jmin (44.0f / (float) image.getHeight(), 44.0f / (float) image.getWidth());
        const float iw = image.getWidth() * scale, ih = image.getHeight() * scale;
        g.setOpacity (1.0f);
        g.drawImage (image, { 6.0f + (44.0f - iw) / 2.0f, (float) thumbY + (44.0f - ih) / 2.0f, iw, ih });
    }
    g.setColour (Theme::Colours::white);
    g.setFont (titleFont());
    g.drawText (StringUtil::fallbackTitle (file.title, file.filePath), 60, 10, width - 70, 19, juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0xB2));
    g.setFont (captionFont());
    g.drawText (file.artist, 60, 30, width - 70, 16, juce::Justification::centredLeft, true);
}

void paintTextCell (juce::Graphics& g, const juce::String& text, int width, int height, bool ellipsis)
{
    g.setColour (Theme::Colours::white);
    g.setFont (cellFont());
    g.drawText (text, 8, (height - 14) / 2, width - 16, 14, juce::Justification::centredLeft, ellipsis);
}

void paintQualityCell (juce::Graphics& g, const MusicFile& file, int width, bool qualityAsBadge)
{
    g.setFont (captionFont());
    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0xCC));
    juce::String line1;
    if (file.bitrate.isNotEmpty())
        line1 = "Bitrate: " + file.bitrate;
    if (file.sampleRate > 0)
    {
        if (line1.isNotEmpty())
            line1 << "  |  ";
        line1 << "SampleRate: " << StringUtil::formatFrequency ((double) file.sampleRate);
    }
    if (line1.isNotEmpty())
        g.drawText (line1, 4, 10, width - 8, 14, juce::Justification::centredLeft, true);

    juce::String line2;
    if (file.numChannels > 0)
    {
        line2 = "Channels: " + juce::String (file.numChannels) + ".0";
        g.drawText (line2, 4, 34, 65, 14, juce::Justification::centredLeft, true);
    }
    const auto quality = file.getQuality();
    if (quality.isEmpty())
        return;
    if (qualityAsBadge)
    {
        const auto colours = badgeColours (file.audioQuality);
        const juce::Rectangle<float> badge (96.0f, 31.0f, 70.0f, 16.0f);
        g.setColour (colours.fill);
        g.fillRoundedRectangle (badge, 8.0f);
        g.setColour (colours.outline);
        g.drawRoundedRectangle (badge, 8.0f, 1.0f);
        g.setColour (Theme::Colours::white);
        g.setFont (Theme::Fonts::getCaptionFont (11.0f));
        g.drawText (quality, badge, juce::Justification::centred, false);
        return;
    }
    if (line2.isNotEmpty())
        g.drawText ("|", 72, 34, 10, 14, juce::Justification::centred, false);
    g.drawText (quality, 84, 34, width - 88, 14, juce::Justification::centredLeft, true);
}
void HoverTracker::pointerMoved (const juce::MouseEvent& event)
{
    const auto e = event.getEventRelativeTo (&table);
    int row = -1;
    // Only the rows' area counts: over the column header the framework's row lookup still
    // answers with the row the header covers (row 0 when the list is at its top).
    auto* viewport = table.getViewport();
    if (e.x >= 0 && e.y >= 0 && e.x < table.getWidth() && e.y < table.getHeight()
        && (viewport == nullptr || viewport->getBounds().contains (e.getPosition())))
        row = table.getRowContainingPosition (e.x, e.y);
    setHoveredRow (row);
}

void HoverTracker::pointerLeft (const juce::MouseEvent& event)
{
    if (! table.getScreenBounds().contains (event.getScreenPosition()))
        setHoveredRow (-1);
}

void HoverTracker::setHoveredRow (int row)
{
    if (row == hoveredRow)
        return;
    if (hoveredRow >= 0)
        animator.animateRow (hoveredRow, 0.0f);
    hoveredRow = row;
    if (row >= 0)
        animator.animateRow (row, 1.0f);
    if (! isTimerRunning())
        startTimer (periodMs);
}

void HoverTracker::timerCallback()
{
    const auto result = animator.tick();
    for (auto row : result.rowsToRepaint)
        table.repaintRow (row);
    if (! result.stillAnimating)
        stopTimer();
}
} // namespace TrackRowCells
