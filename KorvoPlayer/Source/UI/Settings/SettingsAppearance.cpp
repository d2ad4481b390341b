#include "UI/SettingsPanel.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"

// The Appearance card: interface language, now-playing skins, notch player, blur and motion.
int SettingsPanel::addAppearanceSection (int top, int pageWidth)
{
    const auto w = pageWidth - 32;
    auto& card = own (std::make_unique<Card>());
    int y = addCardSectionHeader (top, w, TRANS ("Appearance"),
                                  [] (float s, juce::Colour c) { return SvgIcons::createAppearanceIcon (s, c, 212); });

    const auto currentIndex = callbacks.getLanguage ? callbacks.getLanguage() : currentLanguage;
    addComboBoxRowInCard (y, w, TRANS ("Language"), TRANS ("ChangeInterfaceLanguage"),
                          { "English", "Simplified Chinese", "Japanese", "Traditional Chinese", "Korean", "Arabic",
                            "Brazilian Portuguese", "French", "German", "Indonesian", "Russian", "Spanish", "Thai", "Vietnamese" },
                          currentIndex,
                          [this] (int index)
                          {
                              if (callbacks.setLanguage)
                                  callbacks.setLanguage (index);
                              juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SettingsPanel> (this)]
                                                               { if (safe != nullptr) safe->buildContent(); });
                          },
                          languageCombo);

    addToggleRowInCard (y, w, TRANS ("ReduceMotion"), TRANS ("ReduceMotionSub"),
                        callbacks.getReduceMotion ? callbacks.getReduceMotion() : readBool ("reduceMotion", false),
                        [this] (bool on)
                        {
                            saveSetting ("reduceMotion", on);
                            if (callbacks.setReduceMotion)
                                callbacks.setReduceMotion (on);
                        });

    if (callbacks.getNotchMiniPlayerEnabled && callbacks.setNotchMiniPlayerEnabled)
        addToggleRowInCard (y, w, TRANS ("NotchMiniPlayer"), TRANS ("NotchMiniPlayerSub"), callbacks.getNotchMiniPlayerEnabled(),
                            [this] (bool on) { callbacks.setNotchMiniPlayerEnabled (on); });

    card.setBounds (16, top, w, y + 8 - top);
    return y + 8;
}
