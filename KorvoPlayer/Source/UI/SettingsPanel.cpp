#include "UI/SettingsPanel.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"

int SettingsPanel::currentLanguage = 0;

juce::String SettingsPanel::languageFileName (int index)
{
    static const char* const files[] = { "en.txt", "zh.txt", "ja.txt", "zh_Hant.txt", "ko.txt", "ar.txt", "pt_BR.txt",
                                         "fr.txt", "de.txt", "id.txt", "ru.txt", "es.txt", "th.txt", "vi.txt" };
    if ((unsigned) index >= (unsigned) std::size (files))
        return {};
    return files[index];
}

void SettingsPanel::loadLanguage()
{
    const auto name = languageFileName (currentLanguage);
    if (name.isEmpty())
        return;

    const auto file = AssetsManager::getInstance().getAssetsRoot().getChildFile ("lang").getChildFile (name);
    if (AssetsManager::getInstance().getAssetsRoot() == juce::File() || ! file.existsAsFile())
        return;

    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), true));
}

void SettingsPanel::saveSetting (const juce::String& key, bool value)
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}
