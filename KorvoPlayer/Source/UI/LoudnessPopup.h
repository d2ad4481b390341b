#pragma once

#include "KorvoPch.h"
#include "UI/PopupPresentation.h"
#include "Utils/Engine/AudioLoudnessAnalyzer.h"

// The panel above the transport bar's loudness badge: the measured integrated loudness and
// true peak, and how far the track is from six streaming services' targets. Shows a result,
// measures nothing. Message thread only.
class LoudnessPopup : public juce::Component
{
public:
    struct Row
    {
        juce::String label, value;
        juce::Colour colourTag;
        juce::String detail;
        bool flagged = false;
    };

    struct Target
    {
        const char* key;
        int lufs;
    };
    static constexpr Target targets[] = {
        { "Spotify", -14 }, { "AppleMusic", -16 }, { "YouTube", -14 }, { "Tidal", -14 }, { "AmazonMusic", -11 }, { "Deezer", -14 },
    };

    LoudnessPopup();
    ~LoudnessPopup() override;

    std::function<void()> onClose;
    double integratedLufs = 0.0;
    double truePeak = -200.0;
    std::vector<Row> rows;
    std::unique_ptr<popup::Overlay> overlay;
    float cornerRadius = 12.0f;

    void refresh (const AudioLoudnessAnalyzer::Result& result);
    // Covers `parent` with the overlay and opens above `anchor`.
    void showPopup (juce::Component& parent, juce::Component& anchor);
    void close();

    static std::vector<Row> buildRows (const AudioLoudnessAnalyzer::Result& result);
    // The colour a row's value is painted in.
    static juce::Colour valueColour (const Row& row);

    void paint (juce::Graphics& g) override;
    void resized() override {}
};
