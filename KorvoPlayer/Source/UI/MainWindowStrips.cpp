#include "UI/MainWindowStrips.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"

TitleBarStrip::TitleBarStrip()
{
    setInterceptsMouseClicks (false, false);
}

void TitleBarStrip::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRect (area);
    g.setColour (Theme::Colours::sidebarSeparator.withMultipliedAlpha (0.35f));
    g.fillRect (area.removeFromBottom (1));

    g.setColour (Theme::Colours::white.withAlpha (0.92f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 17.0f));
    g.drawText ("Korvo Player", area.withTrimmedLeft (20), juce::Justification::centredLeft, true);
}

//==================================================================================================
TransportBarStrip::TransportBarStrip() = default;

void TransportBarStrip::mouseDown (const juce::MouseEvent& e)
{
    // No controls of its own yet: a click (on the cover, say) is the window's.
    if (auto* parent = getParentComponent())
        parent->mouseDown (e.getEventRelativeTo (parent));
}

void TransportBarStrip::setTrack (const juce::String& newTitle, const juce::String& newArtist)
{
    if (newTitle == title && newArtist == artist)
        return;
    title = newTitle;
    artist = newArtist;
    repaint();
}

void TransportBarStrip::setTrackDuration (double seconds)
{
    duration = juce::jmax (0.0, seconds);
    repaint();
}

void TransportBarStrip::setCover (const juce::Image& image, bool isPlaceholder)
{
    cover = image;
    coverIsPlaceholder = isPlaceholder;
    repaint();
}

void TransportBarStrip::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (juce::Colour (0xE6101114u));
    g.fillRect (area);
    g.setColour (Theme::Colours::white.withAlpha (0.10f));
    g.fillRect (area.getX(), area.getY(), area.getWidth(), 1);

    // The cover square sits where the window's cover hot spot is (10 px in, 12 px down).
    const juce::Rectangle<float> coverBox (10.0f, 12.0f, 50.0f, 50.0f);
    if (cover.isValid())
    {
        juce::Path clip;
        clip.addRoundedRectangle (coverBox, 8.0f);
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (clip);
        if (coverIsPlaceholder)
        {
            g.setColour (Theme::Colours::white.withAlpha (0.88f));
            g.fillRect (coverBox);
            g.drawImage (cover, coverBox.reduced (10.0f), juce::RectanglePlacement::centred);
        }
        else
        {
            g.drawImage (cover, coverBox, juce::RectanglePlacement::fillDestination);
        }
    }
    else
    {
        g.setColour (Theme::Colours::white.withAlpha (0.08f));
        g.fillRoundedRectangle (coverBox, 8.0f);
        if (auto note = SvgIcons::createMusicNoteIcon (22.0f, Theme::Colours::white, 150))
            note->drawWithin (g, coverBox.reduced (14.0f), juce::RectanglePlacement::centred, 1.0f);
    }

    auto text = area.withTrimmedLeft (74).withTrimmedRight (20).reduced (0, 14);
    const bool empty = title.isEmpty() && artist.isEmpty();
    if (empty)
    {
        g.setColour (Theme::Colours::white.withAlpha (0.55f));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f));
        g.drawText (TRANS ("Choose a song to play"), text, juce::Justification::centredLeft, true);
        return;
    }

    if (duration > 0.0)
    {
        const int total = (int) std::lround (duration);
        const auto length = juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
        g.setColour (Theme::Colours::white.withAlpha (0.6f));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f));
        g.drawText (length, text.removeFromRight (60), juce::Justification::centredRight, false);
    }
    g.setColour (Theme::Colours::white.withAlpha (0.95f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
    g.drawText (title, text.removeFromTop (text.getHeight() / 2), juce::Justification::bottomLeft, true);
    g.setColour (Theme::Colours::white.withAlpha (0.6f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f));
    g.drawText (artist, text, juce::Justification::topLeft, true);
}
