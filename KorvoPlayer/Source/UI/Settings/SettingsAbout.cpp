#include "UI/SettingsPanel.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"

int SettingsPanel::addAboutSection (int t, int pageWidth)
{
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 244);
    addCardSectionHeader (t, w, TRANS ("About"), [] (float s, juce::Colour c) { return SvgIcons::createInfoIcon (s, c, 212); });
    return t + 244;
}
