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
