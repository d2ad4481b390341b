#pragma once

#include "KorvoPch.h"

// The program's look-and-feel: dark, on the program's background colour.
class MainLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MainLookAndFeel();
};
