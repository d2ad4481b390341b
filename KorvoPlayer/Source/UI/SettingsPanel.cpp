#include "UI/SettingsPanel.h"
#include "Utils/AssetsManager.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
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

namespace settingspanel_detail
{
// The largest language file is a few tens of kilobytes; anything near this is not one.
constexpr juce::int64 maxLanguageFileBytes = 1024 * 1024;

// The table of a language file, or none (logged) when the file is oversized, unreadable, not
// UTF-8 text or holds no entry at all.
std::unique_ptr<juce::LocalisedStrings> readLanguageFile (const juce::File& file)
{
    juce::String text, error;
    if (! korvo::safeio::readText (file, text, error, maxLanguageFileBytes))
    {
        korvo::logLine ("Language file not loaded: " + error);
        return {};
    }

    auto strings = std::make_unique<juce::LocalisedStrings> (text, true);
    if (strings->getMappings().size() == 0)
    {
        korvo::logLine ("Language file not loaded: no entries in " + file.getFullPathName());
        return {};
    }
    return strings;
}
} // namespace settingspanel_detail

void SettingsPanel::loadLanguage()
{
    const auto name = languageFileName (currentLanguage);
    const auto& root = AssetsManager::getInstance().getAssetsRoot();
    if (name.isEmpty() || root == juce::File())
        return;

    const auto folder = root.getChildFile ("lang");
    const auto file = folder.getChildFile (name);
    if (! file.existsAsFile())
        return;

    auto table = settingspanel_detail::readLanguageFile (file);
    if (table == nullptr)
        return;

    // Keys added after a translation was written show their English text rather than the key.
    if (name != languageFileName (0))
        if (auto english = settingspanel_detail::readLanguageFile (folder.getChildFile (languageFileName (0))))
            table->setFallback (english.release());

    juce::LocalisedStrings::setCurrentMappings (table.release());
}

void SettingsPanel::saveSetting (const juce::String& key, bool value)
{
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}
