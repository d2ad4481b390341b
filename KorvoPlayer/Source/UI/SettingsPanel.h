#pragma once

#include "KorvoPch.h"

// The settings window's process-wide parts that start-up needs: the interface language and the
// immediate save of a switch. The window itself is built on this class.
class SettingsPanel
{
public:
    // Index into the language table; 0 (English) at process start.
    static int currentLanguage;

    // Installs the translation table of currentLanguage from the assets' "lang" folder, with the
    // English file behind it for keys the language lacks; leaves the current table in force when
    // the index or the file is not usable (an oversized or damaged file is logged).
    static void loadLanguage();

    // The language file of an index ("en.txt" for 0), empty outside the table.
    static juce::String languageFileName (int index);

    // Stores the bool and saves the settings file at once; nothing without a settings file.
    static void saveSetting (const juce::String& key, bool value);
};
