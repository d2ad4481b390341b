#pragma once

#include "KorvoPch.h"

// The band across the top of the main window where the title bar's search, account and window
// buttons will sit; until that title bar exists it shows the program's name and nothing to click.
class TitleBarStrip : public juce::Component
{
public:
    TitleBarStrip();
    void paint (juce::Graphics& g) override;
};

// The band across the bottom of the main window where the transport controls will sit. Until
// they exist it shows what is loaded (cover, title, artist, length) or the empty state, and no
// controls.
class TransportBarStrip : public juce::Component
{
public:
    TransportBarStrip();

    // An empty title and artist show the empty state.
    void setTrack (const juce::String& title, const juce::String& artist);
    void setTrackDuration (double seconds);
    // A placeholder (the program's music-note image) is drawn on a light tile.
    void setCover (const juce::Image& image, bool isPlaceholder = false);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getArtist() const noexcept { return artist; }
    double getTrackDuration() const noexcept { return duration; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    juce::String title, artist;
    double duration = 0.0;
    juce::Image cover;
    bool coverIsPlaceholder = false;
};
