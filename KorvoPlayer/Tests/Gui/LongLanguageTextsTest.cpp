// Short labels in every shipped language, as drawn in the player's own faces: a button's or a
// tab's name is read whole inside its box, not cut nor ended with an ellipsis, in each of the
// fourteen languages (German and Russian words run long and a fixed box does not grow with them).
#include "Gui/DrawnTexts.h"
#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicTabBar.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/FaderControl.h"
#include "UI/Controls/Buttons.h"
#include "UI/DialogManager.h"
#include "UI/TrackList/CreatePlaylistDialog.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace longlanguagetexts
{
juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" \t\r\n"); }

bool endsInEllipsis (const juce::String& s)
{
    const auto t = s.trimEnd();
    return t.endsWith ("...") || t.endsWithChar ((juce::juce_wchar) 0x2026);
}

// What the runs drawn in `area` show of `text`: "" when all of it shows inside the area, else what
// went wrong. A run whose glyphs no table reads back (a face found for the script) is checked for
// its place only.
juce::String drawnWrong (const std::vector<korvotest::DrawnRun>& runs, juce::Rectangle<int> area, const juce::String& text)
{
    juce::String shown;
    bool readable = true, any = false;
    for (const auto& run : runs)
    {
        if (! run.whole.intersects (area))
            continue;
        any = true;
        if (run.cutSideways || ! area.contains (run.whole))
            return "cut at " + run.whole.toString() + " in " + area.toString();
        if (endsInEllipsis (run.text) && ! endsInEllipsis (text))
            return "shown as \"" + run.text + "\"";
        readable = readable && ! run.text.containsChar ('?');
        shown << withoutSpaces (run.text);
    }
    if (! any)
        return "not drawn";
    return ! readable || shown == withoutSpaces (text) ? juce::String() : "shown as \"" + shown + "\"";
}

// The settings window over a loaded window, in the faces the application loads at its start.
class LongLanguageTexts : public korvotest::SettingsOverLoadedWindow
{
protected:
    void SetUp() override
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        SettingsOverLoadedWindow::SetUp();
    }
};

// The All Music page's five tabs keep their fixed width; each name fits its pill in every language
// (a bar made afresh after each choice, as the page makes it).
TEST_F (LongLanguageTexts, EachAllMusicTabShowsItsWholeNameInEachLanguage)
{
    korvotest::ShippedLanguages shipped;
    for (int language = 0; language < 14; ++language)
    {
        const auto name = shipped.choose (language);
        ASSERT_TRUE (name.isNotEmpty()) << language;
        AllMusicTabBar bar;
        bar.setSize (1000, 64);
        std::vector<korvotest::DrawnRun> runs;
        korvotest::paintRecorded (bar, runs);
        ASSERT_EQ (bar.getTabs().size(), 5);
        for (int i = 0; i < bar.getTabs().size(); ++i)
        {
            const auto& label = bar.getTabs().getReference (i).label;
            EXPECT_EQ (drawnWrong (runs, bar.getPillBounds (i), label), juce::String()) << name << ": \"" << label << "\"";
        }
    }
}
} // namespace longlanguagetexts

namespace longlanguagetexts
{
template <typename T>
void collect (juce::Component& c, std::vector<T*>& out)
{
    if (auto* t = dynamic_cast<T*> (&c))
        out.push_back (t);
    for (auto* child : c.getChildren())
        collect (*child, out);
}

void collectFaders (juce::Component& c, std::vector<FaderControl*>& out)
{
    if (auto* f = dynamic_cast<FaderControl*> (&c))
        out.push_back (f);
    for (auto* child : c.getChildren())
        collectFaders (*child, out);
}

// The player's own fonts loaded, as the window has them, and a folder for each language's data;
// skipped where there is no display.
class OwnFontsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
    }

    korvotest::TempDir tmp;
};

class LongLanguageFaders : public OwnFontsTest
{
};

// Each fader of each effect tab of the DSP window names its control in full, and each tab's reset
// button reads whole, in every language: a window of the player's own for each, its DSP window
// made (as on first opening) in that language.
TEST_F (LongLanguageFaders, EveryDspFaderAndResetButtonShowsItsWholeNameInEachLanguage)
{
    for (int language = 0; language < 14; ++language)
    {
        juce::File previousData;
        auto mc = korvotest::makeWindowOver (tmp.file ("data" + juce::String (language)), previousData);
        ASSERT_NE (mc, nullptr);
        korvotest::ShippedLanguages shipped;
        const auto name = shipped.choose (language);
        auto* panel = korvotest::openDspWindow (*mc);
        ASSERT_NE (panel, nullptr) << name;
        int checked = 0, resetsChecked = 0;
        for (int id = 0; id < DSPPanel::numTabs; ++id)
        {
            panel->selectTab (id);
            korvotest::runMessageLoopUntil ([] { return false; }, 50);
            auto* control = panel->getControl (id);
            if (control == nullptr)
                continue;
            std::vector<ResetButton*> resets;
            collect (*control, resets);
            for (auto* r : resets)
            {
                if (! r->isShowing() || r->text.isEmpty())
                    continue;
                ++resetsChecked;
                std::vector<korvotest::DrawnRun> runs;
                korvotest::paintRecorded (*r, runs);
                EXPECT_EQ (drawnWrong (runs, r->getLocalBounds(), r->text), juce::String())
                    << name << ", " << panel->getTabNames()[(size_t) id] << ": \"" << r->text << "\" in "
                    << r->getWidth() << " x " << r->getHeight();
            }
            std::vector<FaderControl*> faders;
            collectFaders (*control, faders);
            for (auto* f : faders)
            {
                auto& caption = f->captionLabel;
                if (! caption.isShowing() || caption.getText().isEmpty() || caption.getWidth() <= 0)
                    continue;
                ++checked;
                std::vector<korvotest::DrawnRun> runs;
                korvotest::paintRecorded (caption, runs);
                EXPECT_EQ (drawnWrong (runs, caption.getLocalBounds(), caption.getText()), juce::String())
                    << name << ", " << panel->getTabNames()[(size_t) id] << ": \"" << caption.getText() << "\" in "
                    << caption.getWidth() << " x " << caption.getHeight();
            }
        }
        EXPECT_GT (checked, 40) << name;
        EXPECT_GT (resetsChecked, 5) << name;
        panel->closeButtonPressed();
        korvotest::closeWindowOver (mc, previousData);
    }
}
} // namespace longlanguagetexts

namespace longlanguagetexts
{
// The player's own file browser while it shows (a top-level window of its own).
juce::FileChooserDialogBox* shownBrowserBox()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)); box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

// Everything an alert draws, read back, spaces left out.
juce::String drawnText (juce::Component& c)
{
    std::vector<korvotest::DrawnRun> runs;
    korvotest::paintRecorded (c, runs);
    juce::String all;
    for (const auto& run : runs)
        all << withoutSpaces (run.text) << "|";
    return all;
}

// The settings backup saved on a desktop without a dialog program of its own: the player's file
// browser, its new-folder question and its overwrite question speak the language chosen.
class FrameworkBrowserTexts : public LongLanguageTexts
{
protected:
    const korvotest::ScopedEnv path { "PATH", tmp.file ("no-programs").getFullPathName() };
};

TEST_F (FrameworkBrowserTexts, TheFileBrowserAndItsQuestionsShowNoEnglishInAnotherLanguage)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    // The framework's keys, and the English each shows when no table has it.
    const std::pair<const char*, const char*> english[] = {
        { "file:", "file:" },
        { "Go up to parent directory", "Go up to parent directory" },
        { "Home folder", "Home folder" },
        { "Desktop", "Desktop" },
        { "New Folder", "New Folder" },
        { "Create Folder", "Create Folder" },
        { "Please enter the name for the folder", "Please enter the name for the folder" },
        { "File already exists", "File already exists" },
        { "There's already a file called: FLNM", "There's already a file called:" },
        { "Are you sure you want to overwrite it?", "Are you sure you want to overwrite it?" },
    };
    korvotest::ShippedLanguages shipped;
    ASSERT_EQ (shipped.choose (0), "English");
    auto* panel = openSettings();
    ASSERT_TRUE (panel != nullptr && panel->isShowing());
    const auto folder = tmp.file ("backups");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("kept.settings").replaceWithText ("<KorvoPlayerSettings/>"));

    for (int language = 1; language < 14; ++language)
    {
        auto* combo = panel->getLanguageCombo();
        ASSERT_NE (combo, nullptr);
        combo->setSelectedItemIndex (language, juce::sendNotificationSync);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getLanguageCombo() != combo; }, 5000));
        const auto name = panel->getLanguageCombo()->getText();
        SCOPED_TRACE (name.toStdString());

        auto* exportButton = textButtonOf (*panel, TRANS ("Export"));
        ASSERT_NE (exportButton, nullptr);
        exportButton->triggerClick();
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = shownBrowserBox()) != nullptr; }, 10000));
        std::vector<juce::FileBrowserComponent*> browsers;
        collect (*box, browsers);
        ASSERT_EQ (browsers.size(), 1u);
        auto& browser = *browsers.front();
        browser.setRoot (folder);

        // The browser's own texts: its file box's label, its buttons, its tooltips, its places.
        juce::StringArray shown;
        std::vector<juce::Label*> labels;
        collect (*box, labels);
        for (auto* l : labels)
            shown.add (l->getText());
        std::vector<juce::Button*> buttons;
        collect (*box, buttons);
        for (auto* b : buttons)
            shown.add (b->getButtonText() + "|" + b->getTooltip());
        std::vector<juce::ComboBox*> places;
        collect (browser, places);
        for (auto* c : places)
            for (int i = 0; i < c->getNumItems(); ++i)
                shown.add (c->getItemText (i));

        // A new folder is asked for by name.
        juce::TextButton* newFolder = nullptr;
        juce::TextButton* ok = nullptr;
        for (auto* b : buttons)
            if (auto* t = dynamic_cast<juce::TextButton*> (b); t != nullptr && t->isVisible())
            {
                if (t->getButtonText() == TRANS ("New Folder"))
                    newFolder = t;
                if (t->getButtonText() == browser.getActionVerb())
                    ok = t;
            }
        ASSERT_NE (newFolder, nullptr) << "a button reading " << TRANS ("New Folder");
        ASSERT_NE (ok, nullptr);
        newFolder->triggerClick();
        juce::AlertWindow* alert = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (alert = korvotest::findVisibleAlert()) != nullptr; }, 5000));
        shown.add (alert->getName() + "|" + drawnText (*alert));
        korvotest::closeVisibleAlerts();

        // A name already there is asked about before it is written over.
        browser.setFileName ("kept.settings");
        ok->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (alert = korvotest::findVisibleAlert()) != nullptr; }, 5000));
        shown.add (alert->getName() + "|" + drawnText (*alert));
        korvotest::closeVisibleAlerts();
        juce::TextButton* cancel = nullptr;
        for (auto* b : buttons)
            if (auto* t = dynamic_cast<juce::TextButton*> (b); t != nullptr && t->isVisible() && t->getButtonText() == TRANS ("Cancel"))
                cancel = t;
        ASSERT_NE (cancel, nullptr);
        cancel->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([] { return shownBrowserBox() == nullptr; }, 5000));

        const auto all = withoutSpaces (shown.joinIntoString ("|"));
        auto* table = juce::LocalisedStrings::getCurrentMappings();
        ASSERT_NE (table, nullptr);
        for (const auto& [key, text] : english)
        {
            // A word the language takes over as it is (Indonesian "Desktop") is its own text.
            if (table->getMappings().containsKey (key) && TRANS (key).startsWith (text))
                continue;
            EXPECT_FALSE (all.containsIgnoreCase (withoutSpaces (text))) << name << " shows \"" << text << "\"";
        }
    }
}
} // namespace longlanguagetexts

namespace longlanguagetexts
{
class LongLanguageDialogs : public OwnFontsTest
{
};

// The create-playlist dialog over the smallest main window, as the playlists page opens it: its
// buttons and the hints of its fields read whole in every language.
TEST_F (LongLanguageDialogs, TheCreatePlaylistDialogsButtonsAndHintsReadWholeInEachLanguage)
{
    for (int language = 0; language < 14; ++language)
    {
        korvotest::PlainMainWindow main (tmp.file ("data" + juce::String (language)), { 1000, 620 });
        ASSERT_TRUE (main.ready());
        korvotest::ShippedLanguages shipped;
        const auto name = shipped.choose (language);
        auto* dialogs = main.mc->getDialogManager();
        ASSERT_NE (dialogs, nullptr);
        dialogs->showCreatePlaylistDialog();
        auto* dialog = dialogs->getCreatePlaylistDialog();
        ASSERT_TRUE (dialog != nullptr && dialog->isShowing()) << name;

        std::vector<juce::TextButton*> buttons;
        collect (*dialog, buttons);
        int checked = 0;
        for (auto* b : buttons)
        {
            if (! b->isShowing() || b->getButtonText().isEmpty())
                continue;
            ++checked;
            std::vector<korvotest::DrawnRun> runs;
            korvotest::paintRecorded (*b, runs);
            EXPECT_EQ (drawnWrong (runs, b->getLocalBounds(), b->getButtonText()), juce::String())
                << name << ": \"" << b->getButtonText() << "\" in " << b->getWidth() << " x " << b->getHeight();
        }
        EXPECT_GE (checked, 7) << name;
        for (auto* editor : { &dialog->nameEditor, &dialog->descriptionEditor, &dialog->searchEditor })
        {
            const auto hint = editor->getTextToShowWhenEmpty();
            // A field with the caret shows no hint.
            if (hint.isEmpty() || ! editor->isShowing() || editor->hasKeyboardFocus (false))
                continue;
            editor->setText ({}, false);
            std::vector<korvotest::DrawnRun> runs;
            korvotest::paintRecorded (*editor, runs);
            EXPECT_EQ (drawnWrong (runs, editor->getLocalBounds(), hint), juce::String()) << name << ": hint \"" << hint << "\"";
        }
        dialog->cancelButton.triggerClick();
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([dialog] { return ! dialog->isShowing(); }, 5000));
    }
}
} // namespace longlanguagetexts
