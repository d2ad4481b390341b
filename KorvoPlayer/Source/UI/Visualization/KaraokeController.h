#pragma once

#include "KorvoPch.h"

class PlaybackEngine;

// The visualisation overlay's karaoke button: finds the playing track's instrumental stem
// ("<name>_novocals.<ext>" beside it) and switches between full mix and stem in place, or offers
// vocal separation when there is no stem. Message thread only.
class KaraokeController
{
public:
    // What the controller needs of the playback engine; connectTo fills it from the real one.
    struct Playback
    {
        std::function<double()> getPosition;               // seconds
        std::function<bool (const juce::String&)> load;    // loads a file as the source, not playing
        std::function<double()> getLength;                 // of the loaded source, seconds
        std::function<void()> startPlaying;
        std::function<void (double)> seek;
    };

    KaraokeController();
    ~KaraokeController();

    void connectTo (PlaybackEngine& engine);
    Playback playback;
    juce::Component* parent = nullptr; // the confirmation box sits over it

    std::function<void (const juce::String& path)> onRequestSeparation;

    void updateAvailability (const juce::String& path);
    void updateButtonIcon();
    void buttonAction();
    void promptSeparation();

    bool isKaraokeOn() const noexcept { return karaokeOn; }
    bool isAvailable() const noexcept { return available; }
    bool fullMixExists() const noexcept { return fullMixFound; }
    const juce::String& getInstrumentalPath() const noexcept { return instrumentalPath; }
    const juce::String& getFullMixPath() const noexcept { return fullMixPath; }
    juce::DrawableButton& getButton() noexcept { return button; }

private:
    bool karaokeOn = false, available = false, fullMixFound = false;
    juce::String fullMixPath, instrumentalPath, karaokeFullMixPath;
    juce::DrawableButton button { "VisKaraoke", juce::DrawableButton::ImageOnButtonBackground };

    JUCE_DECLARE_WEAK_REFERENCEABLE (KaraokeController)
    JUCE_DECLARE_NON_COPYABLE (KaraokeController)
};
