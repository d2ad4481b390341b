#pragma once

// The language table as the main window loads it before any page is made: the pages' strings
// scripts carry its texts. Without it every text of a strings script is its own key, which a page
// shows as soon as its module has run (and its HTML's English before that).
#include "UI/SettingsPanel.h"
#include "Utils/AssetsManager.h"

namespace korvotest
{
class PageLanguage
{
public:
    PageLanguage()
    {
        AssetsManager::getInstance().load();
        SettingsPanel::currentLanguage = 0;
        SettingsPanel::loadLanguage();
    }
    ~PageLanguage()
    {
        // Other tests of the binary read the keys untranslated.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        SettingsPanel::currentLanguage = previous;
    }

    // A key of the table shown in place of its text: one word joined from several ("NoTracksYet"),
    // as the keys are written, that the table gives another text. A plain word that is also a key
    // ("About", "Tracks") reads as itself.
    static bool isKeyShownForItsText (const juce::String& shown)
    {
        const auto word = shown.trim();
        if (word.isEmpty() || word.containsAnyOf (" \t\r\n"))
            return false;
        bool joined = false;
        for (int i = 1; i < word.length() && ! joined; ++i)
            joined = juce::CharacterFunctions::isLowerCase (word[i - 1]) && juce::CharacterFunctions::isUpperCase (word[i]);
        const auto text = juce::translate (word, juce::String());
        return joined && text.isNotEmpty() && text != word;
    }

private:
    int previous = SettingsPanel::currentLanguage;
    JUCE_DECLARE_NON_COPYABLE (PageLanguage)
};
} // namespace korvotest
