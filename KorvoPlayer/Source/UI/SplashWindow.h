#pragma once

#include "KorvoPch.h"

// Shown alone, on top of everything, while the main component builds the player and loads the library.
class SplashWindow : public juce::DocumentWindow
{
public:
    class SplashContentComponent : public juce::Component
    {
    public:
        explicit SplashContentComponent (juce::Image imageToShow);
        void paint (juce::Graphics& g) override;

        juce::Image image;
    };

    // Uses the assets' wide application image.
    SplashWindow();
    explicit SplashWindow (juce::Image image);

    void closeButtonPressed() override;
};
