/*
 * Drives the settings page's appearance section through a real SettingsPanel and checks what lands
 * in the settings store, which callbacks fire and how the page is laid out. The fixture points the
 * data folder and XDG_DATA_HOME at a temporary directory before a panel exists, and puts both back
 * afterwards. A case usually prepares skin folders and stored values first and then calls open(),
 * because the page takes them in while it is built. Controls are found by their visible text, so
 * lookups go through the same TRANS keys as the page. Button clicks and page rebuilds arrive as
 * posted messages, so those steps pump the message loop until the effect shows.
 */
#include <gtest/gtest.h>

#include "Support/ProcessTrash.h"
#include "Support/TestUtil.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/SettingsPanel.h"
#include "UI/Settings/SkinImportResultWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"

#include <cstdlib>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace settingsappearance_test
{
class Appearance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = AppPaths::getDataFolder();
        // The settings are shut down before the data folder moves, so a store opened under the old
        // folder does not carry over into the case.
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (temp.file ("data"));
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv changes the same variable.
        if (const char* old = std::getenv ("XDG_DATA_HOME"))
            previousDataHome = old;
        ::setenv ("XDG_DATA_HOME", temp.file ("xdg").getFullPathName().toRawUTF8(), 1);
        // Asking the desktop for its default player runs xdg-mime per audio type, seconds each,
        // on a thread at every page build; no case here looks at that row.
        SettingsPanel::systemHooks() = {};
        SettingsPanel::systemHooks().isDefaultPlayer = [] { return false; };
    }
    void TearDown() override
    {
        // The panel goes first, while the hooks, the settings and the temporary data folder it was
        // built on are still in place.
        panel.reset();
        SettingsPanel::systemHooks() = {};
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previous);
        if (previousDataHome)
            ::setenv ("XDG_DATA_HOME", previousDataHome->c_str(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");
    }

    juce::PropertiesFile& store() { return *SharedSettings::getAppProperties().getUserSettings(); }

    // With withEntry false the folder exists but holds notes.txt in place of index.html, which
    // makes it a folder the page must not list as a skin.
    juce::File addSkin (const juce::String& name, bool withEntry = true)
    {
        const auto folder = WebViewPageSetup::nowPlayingSkinsRoot().getChildFile (name);
        folder.createDirectory();
        folder.getChildFile (withEntry ? "index.html" : "notes.txt").replaceWithText ("<p>");
        return folder;
    }

    SettingsPanel& open (SettingsPanel::Callbacks callbacks = {})
    {
        // A second call replaces the panel, so component pointers taken from the earlier one are
        // dead afterwards. The fixed size is set before the content is built, as the cases compare
        // exact positions and heights.
        panel = std::make_unique<SettingsPanel> (std::move (callbacks));
        panel->setSize (1000, 750);
        panel->buildContent();
        return *panel;
    }

    // The first component of type T that follows the label with this text on the page.
    template <typename T>
    T* after (const juce::String& labelText)
    {
        // The match is on the whole label text, and the search does not stop at the end of that
        // row: if the row has no T, the next T further down the page is returned. A missing label
        // gives nullptr.
        bool seen = false;
        for (auto* c : panel->getOwnedComponents())
        {
            if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->getText() == labelText)
                seen = true;
            else if (auto* t = dynamic_cast<T*> (c); seen && t != nullptr)
                return t;
        }
        return nullptr;
    }

    juce::Label* label (const juce::String& text)
    {
        for (auto* c : panel->getOwnedComponents())
            if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == text)
                return l;
        return nullptr;
    }

    // skip counts matching buttons to pass over. It is decremented after the type and text tests
    // have passed, so other components do not use it up: skip 1 gives the second button with this
    // text. A negative skip finds nothing.
    IconButton* button (const juce::String& text, int skip = 0)
    {
        for (auto* c : panel->getOwnedComponents())
            if (auto* b = dynamic_cast<IconButton*> (c); b != nullptr && b->getButtonText() == text && skip-- == 0)
                return b;
        return nullptr;
    }

    // Needs at least five section starts. Starts 584 apart give a height of 572.
    int cardHeight() const { return panel->getSectionStarts()[4] - panel->getSectionStarts()[3] - 12; }

    TempDir temp;
    juce::File previous;
    // Empty means the variable was not set at all, which TearDown restores with unsetenv; a
    // variable set to an empty string is kept apart from that.
    std::optional<std::string> previousDataHome;
    std::unique_ptr<SettingsPanel> panel;
};

// Calls mouseDown directly with a single left click at 5, 5, so no message loop is involved and
// the switch has reacted by the time this returns.
void clickSwitch (ToggleSwitch& toggle)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    toggle.mouseDown ({ source, { 5.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                        &toggle, &toggle, now, { 5.0f, 5.0f }, now, 1, false });
}

// The AlertWindow the panel opened last (they open without a parent).
juce::AlertWindow* openAlert()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return alert;
    return nullptr;
}
} // namespace settingsappearance_test

using namespace settingsappearance_test;

TEST_F (Appearance, InstalledSkinsAndTheStoredChoice)
{
    const auto a = addSkin ("alpha"), b = addSkin ("beta"), c = addSkin ("gamma");
    addSkin ("no-entry", false);
    const auto outside = temp.file ("elsewhere");
    outside.getChildFile ("index.html").create();

    // The padded path must still find beta, so surrounding spaces are ignored. The upper-case path
    // must not, so the comparison is case-sensitive. A folder outside the skins root counts as
    // custom even though it has an index.html.
    const struct
    {
        juce::String stored;
        juce::String selected; // the combo's text
    } cases[] = {
        { "", TRANS ("Built-in") },
        { "   " + b.getFullPathName() + "  ", "beta" },
        { c.getFullPathName(), "gamma" },
        { b.getFullPathName().toUpperCase(), TRANS ("Custom...") },
        { outside.getFullPathName(), TRANS ("Custom...") },
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.stored);
        store().setValue ("nowPlayingSkinPath", row.stored);
        open();
        auto* combo = panel->getNowPlayingSkinCombo();
        ASSERT_NE (combo, nullptr);
        // Built-in, the three skins and Custom make five entries, with Custom last at index 4; the
        // folder without an entry page adds none.
        EXPECT_EQ (combo->getNumItems(), 5);
        EXPECT_EQ (panel->getCustomSkinIndex(), 4);
        EXPECT_EQ (combo->getText(), row.selected);
        EXPECT_EQ (cardHeight(), 668);
    }

    EXPECT_TRUE (panel->getLocalSkinPaths().contains (a.getFullPathName()));
    EXPECT_FALSE (panel->getLocalSkinPaths().joinIntoString ("|").contains ("no-entry"));
    ASSERT_NE (label (TRANS ("LocalSkins") + " (3)"), nullptr);
    ASSERT_NE (label ("beta"), nullptr);
    // The import button ends 12 inside the card, the store button 8 before it.
    const int w = panel->getViewport().getWidth() - 32;
    // The card's right edge is at w + 16, so 12 inside it is w + 4.
    EXPECT_EQ (button (TRANS ("ImportSkinPacks"))->getRight(), w + 4);
    EXPECT_EQ (button (TRANS ("SkinStore"))->getRight(), button (TRANS ("ImportSkinPacks"))->getX() - 8);

    // No skin folder at all: the two fixed entries, and the card keeps its base height.
    WebViewPageSetup::nowPlayingSkinsRoot().deleteRecursively();
    // No language callback is given here, and a stored 20 must leave the combo without a
    // selection, which JUCE reports as id 0.
    store().setValue ("language", 20);
    open();
    EXPECT_EQ (panel->getNowPlayingSkinCombo()->getNumItems(), 2);
    EXPECT_NE (label (TRANS ("LocalSkins") + " (0)"), nullptr);
    EXPECT_EQ (cardHeight(), 572);
    EXPECT_EQ (panel->getLanguageCombo()->getSelectedId(), 0);
}

// Every row through its control: what is stored, what reaches the player, what the page does.
TEST_F (Appearance, RowsStoreAndCallBack)
{
    const auto beta = addSkin ("beta");
    addSkin ("alpha");
    std::vector<juce::String> calls;
    SettingsPanel::Callbacks cb;
    // The setter writes back to this variable and the getter reads it, so the page rebuilt after a
    // language change shows the new choice.
    int language = 2;
    cb.getLanguage = [&] { return language; };
    cb.setLanguage = [&] (int i) { calls.push_back ("language " + juce::String (i)); language = i; };
    cb.getReduceMotion = [] { return false; };
    cb.setReduceMotion = [&] (bool on) { calls.push_back ("motion " + juce::String ((int) on)); };
    bool notch = true;
    cb.getNotchMiniPlayerEnabled = [&] { return notch; };
    cb.setNotchMiniPlayerEnabled = [&] (bool on) { calls.push_back ("notch " + juce::String ((int) on)); notch = on; };
    // There is no getter for the iterations, so the 2 expected on that slider does not come from
    // the callbacks.
    cb.getBlurRadius = [] { return 24; };
    cb.setBlurRadius = [&] (int r) { calls.push_back ("radius " + juce::String (r)); };
    cb.setBlurIterations = [&] (int i) { calls.push_back ("passes " + juce::String (i)); };
    open (cb);

    EXPECT_EQ (panel->getLanguageCombo()->getText(), "Japanese");

    // Skin choice: an installed skin, back to built-in, a position past the list.
    const int betaIndex = panel->getLocalSkinPaths().indexOf (beta.getFullPathName()) + 1;
    panel->getNowPlayingSkinCombo()->setSelectedItemIndex (betaIndex, juce::sendNotificationSync);
    EXPECT_EQ (store().getValue ("nowPlayingSkinPath"), beta.getFullPathName());
    // Two skins make entries 0 to 3, so 7 is past the end and must leave the stored path alone.
    panel->applyNowPlayingSkinSelection (7);
    EXPECT_EQ (store().getValue ("nowPlayingSkinPath"), beta.getFullPathName());
    panel->getNowPlayingSkinCombo()->setSelectedItemIndex (0, juce::sendNotificationSync);
    // Choosing built-in removes the key instead of storing an empty path.
    EXPECT_FALSE (store().containsKey ("nowPlayingSkinPath"));

    auto* motion = after<ToggleSwitch> (TRANS ("ReduceMotion"));
    ASSERT_NE (motion, nullptr);
    clickSwitch (*motion);
    // The fallback is the opposite of the expected value, so this passes only if the click really
    // wrote the key.
    EXPECT_TRUE (store().getBoolValue ("reduceMotion", false));

    auto* notchSwitch = after<ToggleSwitch> (TRANS ("NotchMiniPlayer"));
    ASSERT_NE (notchSwitch, nullptr);
    EXPECT_TRUE (notchSwitch->isOn());
    clickSwitch (*notchSwitch);
    EXPECT_FALSE (store().containsKey ("notchMiniPlayerEnabled")); // the shell stores it, not the row

    auto* radius = after<juce::Slider> (TRANS ("BlurRadius"));
    auto* passes = after<juce::Slider> (TRANS ("BlurIterations"));
    ASSERT_TRUE (radius != nullptr && passes != nullptr);
    EXPECT_EQ (radius->getTextFromValue (radius->getValue()), "24.00");
    EXPECT_EQ (passes->getTextFromValue (passes->getValue()), "2");
    radius->setValue (30.0, juce::sendNotificationSync);
    EXPECT_EQ (store().getIntValue ("backgroundBlurRadius"), 30);
    passes->setValue (3.0, juce::sendNotificationSync);

    auto* wallpaper = after<ToggleSwitch> (TRANS ("RestoreWallpaperOnStartup"));
    ASSERT_NE (wallpaper, nullptr);
    EXPECT_TRUE (wallpaper->isOn());
    clickSwitch (*wallpaper);
    EXPECT_FALSE (store().getBoolValue ("wallpaperRestoreOnStartup", true));

    const std::vector<juce::String> beforePreview { "motion 1", "notch 0" };
    EXPECT_EQ (calls, beforePreview); // the sliders only store
    button (TRANS ("Preview"))->triggerClick();
    // triggerClick posts the click, so the two calls, radius before passes, arrive once the loop
    // runs.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.size() == 4; }, 5000));
    EXPECT_EQ (calls[2], "radius 30");
    EXPECT_EQ (calls[3], "passes 3");

    // A language: the callback first, then one rebuild of the page.
    auto* oldCombo = panel->getLanguageCombo();
    // The callback is checked straight after the synchronous selection, while the rebuild comes
    // later. Once the wait ends, oldCombo serves only as an address to compare and must not be
    // dereferenced.
    oldCombo->setSelectedItemIndex (7, juce::sendNotificationSync);
    EXPECT_EQ (calls.back(), "language 7");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getLanguageCombo() != oldCombo; }, 5000));
    EXPECT_EQ (panel->getLanguageCombo()->getText(), "French");

    // Without the notch callbacks the rows below move up by 56; the card keeps its height.
    const auto motionY = after<ToggleSwitch> (TRANS ("ReduceMotion"))->getY();
    const auto radiusY = after<juce::Slider> (TRANS ("BlurRadius"))->getY();
    const int height = cardHeight();
    open();
    EXPECT_EQ (after<ToggleSwitch> (TRANS ("ReduceMotion"))->getY(), motionY);
    EXPECT_EQ (after<juce::Slider> (TRANS ("BlurRadius"))->getY(), radiusY - 56);
    EXPECT_EQ (cardHeight(), height);
    EXPECT_EQ (after<ToggleSwitch> (TRANS ("NotchMiniPlayer")), nullptr);
}

TEST_F (Appearance, DeletingASkinTrashesItAndClearsTheChoice)
{
    korvotest::ScopedTrash trash;
    // Stops the case before anything is deleted unless the trash folder is the one the last checks
    // look into.
    ASSERT_TRUE (trash.owned()) << trash.folder.getFullPathName();
    const auto beta = addSkin ("beta");
    addSkin ("alpha");
    // The leading space checks that a padded stored path is still recognised as the deleted skin.
    store().setValue ("nowPlayingSkinPath", " " + beta.getFullPathName());
    open();

    // Cancel keeps everything.
    button (TRANS ("Delete"), panel->getLocalSkinPaths().indexOf (beta.getFullPathName()))->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() != nullptr; }, 5000));
    openAlert()->exitModalState (0);
    // The box and its answer go in posted steps: gone, it has been answered.
    ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }, 5000));
    EXPECT_TRUE (beta.isDirectory());
    EXPECT_TRUE (store().containsKey ("nowPlayingSkinPath"));

    // Delete buttons follow the order of getLocalSkinPaths, so beta's index there is the number of
    // buttons to skip.
    button (TRANS ("Delete"), panel->getLocalSkinPaths().indexOf (beta.getFullPathName()))->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() != nullptr; }, 5000));
    EXPECT_EQ (openAlert()->getName(), TRANS ("DeleteSkin"));
    // Here 1 confirms the deletion, where 0 above cancelled it.
    openAlert()->exitModalState (1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getLocalSkinPaths().size() == 1; }, 5000));
    EXPECT_FALSE (beta.exists());
    EXPECT_FALSE (store().containsKey ("nowPlayingSkinPath"));
    // A trashed item has its content under files and a matching .trashinfo record under info.
    EXPECT_TRUE (trash.file ("files/beta/index.html").existsAsFile());
    EXPECT_TRUE (trash.file ("info/beta.trashinfo").existsAsFile());
    EXPECT_NE (label (TRANS ("LocalSkins") + " (1)"), nullptr);
}

TEST_F (Appearance, ImportListsTheNewSkinsAndShowsTheResults)
{
    open();
    juce::ZipFile::Builder builder;
    // The stream copies the three bytes, and the builder takes ownership of it.
    builder.addEntry (new juce::MemoryInputStream ("<p>", 3, true), 6, "index.html", juce::Time::getCurrentTime());
    const auto zip = temp.file ("Aurora.zip");
    {
        // The inner scope closes the output stream, so the archive is fully written before the
        // import reads it.
        juce::FileOutputStream out (zip);
        builder.writeToStream (out, nullptr);
    }
    temp.file ("notes.txt").replaceWithText ("x");

    store().setValue ("nowPlayingSkinPath", "kept");
    panel->startSkinImport ({ temp.file ("notes.txt"), zip });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getSkinImportResultWindow() != nullptr; }, 10000));
    auto* window = panel->getSkinImportResultWindow();
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getHeight(), 88 + 142);
    // Both inputs get a result row, but the text file yields no skin, hence two rows and one path.
    EXPECT_EQ (window->getResultContent().rows.size(), 2);
    EXPECT_EQ (panel->getLocalSkinPaths().size(), 1);
    // The name comes from the archive's file name in lower case: Aurora.zip becomes aurora.
    EXPECT_NE (label ("aurora"), nullptr);
    EXPECT_EQ (store().getValue ("nowPlayingSkinPath"), "kept"); // an import never changes the choice
    window->getResultContent().okButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->isVisible(); }, 5000));
    EXPECT_EQ (panel->getSkinImportResultWindow(), window); // hidden, kept until the next import
}
