#include "UI/SettingsPanel.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"

int SettingsPanel::addBackupSection (int t, int pageWidth)
{
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 352);
    addCardSectionHeader (t, w, TRANS ("Others"), [] (float s, juce::Colour c) { return SvgIcons::createSettingsIcon (s, c, 212); });
    return t + 352;
}
