#include "UI/Settings/SkinImportResultWindow.h"
#include "UI/Theme.h"

SkinImportResultWindow::SkinImportResultWindow()
    : juce::DocumentWindow (TRANS ("ImportSkin"), Theme::Colours::dialogDarkBackground, juce::DocumentWindow::closeButton)
{
}

SkinImportResultWindow::~SkinImportResultWindow() = default;
