#pragma once

#include "KorvoPch.h"

// The window that lists what the last now-playing skin import installed or refused. The settings
// panel holds the last one; the skin import fills it.
class SkinImportResultWindow : public juce::DocumentWindow
{
public:
    SkinImportResultWindow();
    ~SkinImportResultWindow() override;
};
