#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/SettingsPanel.h"
#include "Utils/AssetsManager.h"

namespace helpdisclaimertext
{
// The player's own table of one language, as the settings install it.
struct LanguageTable
{
    explicit LanguageTable (int index)
    {
        AssetsManager::getInstance().load();
        SettingsPanel::currentLanguage = index;
        SettingsPanel::loadLanguage();
    }
    ~LanguageTable()
    {
        SettingsPanel::currentLanguage = previous;
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }
    int previous = SettingsPanel::currentLanguage;
};

// The disclaimer's two paragraphs are texts in every language (English where a translation
// lacks them), never their keys, and they wrap: the narrowest window makes the page taller.
TEST (HelpDisclaimer, ParagraphsAreTextsThatWrapWhenTheWindowNarrows)
{
    for (int i = 0; SettingsPanel::languageFileName (i).isNotEmpty(); ++i)
    {
        SCOPED_TRACE (SettingsPanel::languageFileName (i));
        LanguageTable table (i);
        for (auto* key : { "3rdToolsP1", "3rdToolsP2" })
        {
            const auto text = juce::translate (key);
            EXPECT_TRUE (text != key && text.trim().isNotEmpty()) << key;
        }
    }

    LanguageTable english (0);
    HelpBrowserComponent page (HelpTopic::Disclaimer);
    const int wide = page.getRequiredContentHeight (1600), narrow = page.getRequiredContentHeight (600);
    EXPECT_GT (narrow, wide);
}
} // namespace helpdisclaimertext
