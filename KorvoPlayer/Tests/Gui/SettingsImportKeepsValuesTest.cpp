#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/DialogManager.h"
#include "UI/SettingsPanel.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

// The settings window of a running player rebuilds its page after an import and when it is
// opened again. Its blur sliders show the background's live values, which differ from the stored
// ones until Preview: a rebuilt page must leave the store as it found it.

namespace settingsimportkeeps_test
{
class SettingsKeepValues : public korvotest::SettingsOverLoadedWindow
{
protected:
    // The settings window open as the gear opens it, with what its first build posted delivered.
    void SetUp() override
    {
        SettingsOverLoadedWindow::SetUp();
        if (HasFatalFailure())
            return;
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        vis = mc->getVisualizationManager();
        ASSERT_NE (vis, nullptr);
        panel = openSettings();
        ASSERT_NE (panel, nullptr);
        ASSERT_TRUE (settle());
    }

    // What the next start reads: the settings file itself.
    juce::String inFile (const juce::String& key) const
    {
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        juce::PropertiesFile file (s->getFile(), SharedSettings::makeOptions());
        return file.getValue (key, "absent");
    }

    static juce::Slider* sliderOf (SettingsPanel& p, const juce::String& title)
    {
        bool seen = false;
        for (auto* c : p.getOwnedComponents())
        {
            if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == title)
                seen = true;
            else if (auto* s = dynamic_cast<juce::Slider*> (c); seen && s != nullptr)
                return s;
        }
        return nullptr;
    }

    // Until everything posted so far (a build's slider notifications among it) has been delivered.
    static bool settle()
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        return runMessageLoopUntil ([delivered] { return *delivered; }, 5000);
    }

    // Waits until the page has been built anew (the old slider is gone) and has settled.
    static bool waitForRebuild (juce::Component::SafePointer<juce::Slider> old)
    {
        return runMessageLoopUntil ([&] { return old == nullptr; }, 5000) && settle();
    }

    VisualizationManager* vis = nullptr;
    SettingsPanel* panel = nullptr;
};

TEST_F (SettingsKeepValues, ImportStoresTheBackupsSliderValuesThoughTheBackgroundKeepsItsOwn)
{
    ASSERT_EQ (vis->blurRadius, 24);
    ASSERT_EQ (vis->blurIterations, 2);

    struct Row
    {
        const char* key;
        const char* inBackup;
        const char* afterImport;
    };
    const Row rows[] = {
        { "backgroundBlurRadius", "40", "40" },
        { "backgroundBlurIterations", "3", "3" },
        { "lyricsInactiveOpacity", "0.65", "0.65" },
        { "lyricsSyncedFontSize", "1.3", "1.3" },
        { "lyricsPlainFontSize", "30", "30" },
        // Outside the row's range: the row stores what it can show, as at any build.
        { "lyricsPlainLineHeight", "500", "120" },
        { "wallpaperRestoreOnStartup", "0", "0" },
    };
    juce::XmlElement root ("KorvoPlayerSettings");
    for (const auto& row : rows)
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", row.key);
        e->setAttribute ("val", row.inBackup);
    }
    const auto backup = tmp.file ("KorvoPlayer_Settings_Backup.settings");
    ASSERT_TRUE (root.writeTo (backup));

    SettingsPanel::systemHooks().chooseFile = [&] (bool save, const juce::String&, const juce::File&, std::function<void (const juce::File&)> done)
    {
        EXPECT_FALSE (save);
        done (backup);
    };
    auto* import = textButtonOf (*panel, TRANS ("Import"));
    ASSERT_NE (import, nullptr);
    juce::Component::SafePointer<juce::Slider> old (sliderOf (*panel, TRANS ("BlurRadius")));
    ASSERT_NE (old, nullptr);
    import->onClick();
    ASSERT_TRUE (waitForRebuild (old));

    for (const auto& row : rows)
    {
        const juce::String expected (row.afterImport);
        // What a row can show stays as the backup wrote it; a corrected value is a number.
        if (expected == row.inBackup)
            EXPECT_EQ (inFile (row.key), expected) << row.key;
        else
            EXPECT_DOUBLE_EQ (inFile (row.key).getDoubleValue(), expected.getDoubleValue()) << row.key;
        EXPECT_EQ (SharedSettings::getAppProperties().getUserSettings()->getValue (row.key), inFile (row.key)) << row.key << ": saved at once";
    }
    // Nothing else is told of the imported values: the background waits for Preview.
    EXPECT_EQ (vis->blurRadius, 24);
    EXPECT_EQ (vis->blurIterations, 2);
    auto* preview = textButtonOf (*panel, TRANS ("Preview"));
    ASSERT_NE (preview, nullptr);
    preview->onClick();
    EXPECT_EQ (vis->blurRadius, 40);
    EXPECT_EQ (vis->blurIterations, 3);
}

// A radius typed into its slider is stored and waits for Preview; closing the window and opening
// it again must not put the background's radius back into the store.
TEST_F (SettingsKeepValues, ReopeningTheWindowKeepsARadiusNotYetPreviewed)
{
    auto* radius = sliderOf (*panel, TRANS ("BlurRadius"));
    auto* passes = sliderOf (*panel, TRANS ("BlurIterations"));
    ASSERT_TRUE (radius != nullptr && passes != nullptr);
    radius->setValue (30.0, juce::sendNotificationSync);
    passes->setValue (4.0, juce::sendNotificationSync);
    ASSERT_EQ (inFile ("backgroundBlurRadius"), "30");
    ASSERT_EQ (vis->blurRadius, 24);

    juce::Component::SafePointer<juce::Slider> old (radius);
    panel->closeButtonPressed();
    ASSERT_EQ (openSettings(), panel);
    ASSERT_TRUE (waitForRebuild (old));
    EXPECT_EQ (inFile ("backgroundBlurRadius"), "30");
    EXPECT_EQ (inFile ("backgroundBlurIterations"), "4");
}
} // namespace settingsimportkeeps_test
