#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/SettingsPanel.h"
#include "UI/TrackList/CreatePlaylistDialog.h"

// The create-playlist dialog's two left-column headings are capitals in every shipped language.
// Before, the selection heading read "selected" (the lower-case counter text the language tables
// hand out for its key) under "PLAYLIST DETAILS".
TEST (CreatePlaylistHeadings, BothLeftColumnHeadingsAreInCapitalsInEveryLanguage)
{
    korvotest::ShippedLanguages languages;
    for (int language = 0; SettingsPanel::languageFileName (language).isNotEmpty(); ++language)
    {
        ASSERT_NE (languages.choose (language), juce::String()) << SettingsPanel::languageFileName (language);
        CreatePlaylistDialog dialog; // texts are set at construction
        for (const auto* label : { &dialog.detailsHeaderLabel, &dialog.selectedHeaderLabel })
        {
            const auto text = label->getText();
            SCOPED_TRACE (SettingsPanel::languageFileName (language) + ": " + text);
            EXPECT_TRUE (text.isNotEmpty());
            EXPECT_EQ (text, text.toUpperCase());
        }
    }
}
