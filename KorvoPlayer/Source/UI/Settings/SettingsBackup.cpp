/*
 * Turns the settings store into an XML backup, reads such a file back, and lays out the cards that
 * start these jobs or ask before a destructive one. Export takes its text at the click and writes
 * it once a file is chosen; import checks the whole file, replaces the store, saves it and then
 * rebuilds the page. Choosers and questions answer later, so their callbacks check a SafePointer
 * before touching the panel. Hooks from systemHooks(), when set, take the place of the native
 * dialogs.
 */
#include "UI/SettingsPanel.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"

// The "Others" section: settings backup and restore, and the three destructive actions.

namespace settingsbackup_detail
{
constexpr const char* rootTag = "KorvoPlayerSettings";

SettingsPanel::IconFactory iconOf (std::unique_ptr<juce::Drawable> (*f) (float, juce::Colour, juce::uint8))
{
    return [f] (float size, juce::Colour colour) { return f (size, colour, 212); };
}
} // namespace settingsbackup_detail

// Each property becomes one VALUE element with name and val attributes, the names
// importSettingsFrom looks for, so a change here must be made there too. Without a settings store
// the result is an empty string, not an empty document.
juce::String SettingsPanel::settingsBackupText()
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return {};

    juce::XmlElement root (settingsbackup_detail::rootTag);
    {
        // Held for the whole loop so that the count, the keys and the values come from one state
        // of the store. toString() needs only the finished tree and runs after the lock is
        // released.
        const juce::ScopedLock sl (settings->getLock());
        const auto& values = settings->getAllProperties();
        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", values.getAllKeys()[i]);
            e->setAttribute ("val", values.getAllValues()[i]);
        }
    }
    return root.toString();
}

// Tests for the store itself because settingsBackupText() answers a missing one with an empty
// string, which would otherwise be written over the target.
bool SettingsPanel::exportSettingsTo (const juce::File& target, juce::String& error)
{
    if (SharedSettings::getAppProperties().getUserSettings() == nullptr)
    {
        error = TRANS ("SettingsUnavailable");
        return false;
    }
    return korvo::safeio::writeFileAtomically (target, settingsBackupText(), error);
}

// Replaces the whole store and does not merge: a key that the backup lacks is gone afterwards.
// runImport's callback calls it without a panel, so it has to stay static.
bool SettingsPanel::importSettingsFrom (const juce::File& source, juce::String& error)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
    {
        error = TRANS ("SettingsUnavailable");
        return false;
    }

    const auto root = korvo::safeio::loadXmlFile (source, error, { SharedSettings::maxFileBytes, SharedSettings::maxFileDepth });
    if (root == nullptr)
        return false;
    if (! root->hasTagName (settingsbackup_detail::rootTag))
    {
        error = TRANS ("NotASettingsBackup");
        return false;
    }

    // Read everything first: the store changes only once the file has proved usable.
    juce::StringPairArray values (false);
    // Unsuitable elements are passed over without failing the import. Names are compared with
    // case, and set() overwrites, so entries for volume with 1 and then 2 leave one pair holding
    // 2. An empty val is accepted, an empty name is not.
    for (auto* e : root->getChildIterator())
        if (e->getTagName().equalsIgnoreCase ("VALUE") && e->hasAttribute ("name") && e->hasAttribute ("val")
            && e->getStringAttribute ("name").isNotEmpty())
            values.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
    // A backup with the right root but no usable entry stops here, since going on would clear the
    // store and put nothing back.
    if (values.size() == 0)
    {
        error = TRANS ("SettingsBackupHasNoValues");
        return false;
    }

    {
        // One lock spans clearing and refilling, so another thread that takes it cannot find the
        // store half filled. JUCE's CriticalSection is re-entrant, which lets clear() and
        // setValue() lock it again on this thread.
        const juce::ScopedLock sl (settings->getLock());
        settings->clear();
        for (int i = 0; i < values.size(); ++i)
            settings->setValue (values.getAllKeys()[i], values.getAllValues()[i]);
    }
    // Writes at once instead of leaving it to a later save, so that a failed write can be reported
    // as part of this import.
    if (! settings->saveIfNeeded())
    {
        error = TRANS ("SettingsCouldNotBeSaved");
        return false;
    }
    return true;
}

void SettingsPanel::runExport()
{
    if (SharedSettings::getAppProperties().getUserSettings() == nullptr)
        return;

    // The file holds the settings as they were at this click.
    const auto text = settingsBackupText();
    const auto initial = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("KorvoPlayer_Settings_Backup.settings");
    juce::Component::SafePointer<SettingsPanel> safe (this);
    // The text is captured by value and the write comes first in the condition, so the file is
    // written even if the panel closes during the choice; only the error message needs the panel.
    // An empty File means nothing was chosen.
    auto done = [safe, text] (const juce::File& file)
    {
        if (file == juce::File())
            return;
        juce::String error;
        if (! korvo::safeio::writeFileAtomically (file, text, error) && safe != nullptr)
            safe->showMessage (TRANS ("ExportSettings"), TRANS ("SettingsExportFailed") + "\n" + error);
    };

    if (auto& choose = systemHooks().chooseFile)
        return choose (true, TRANS ("ExportSettings"), initial, done);

    // Held in a member so that the dialog outlives this call; the next export replaces it.
    exportChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("ExportSettings"), initial, "*.settings");
    exportChooser->setOwner (this);
    exportChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting,
                                [done] (const juce::Array<juce::File>& chosen) { done (chosen.isEmpty() ? juce::File() : chosen[0]); });
}

void SettingsPanel::runImport()
{
    juce::Component::SafePointer<SettingsPanel> safe (this);
    auto done = [safe] (const juce::File& file)
    {
        // Unlike export, a choice made after the panel has gone does nothing, and the store stays
        // as it was.
        if (file == juce::File() || safe == nullptr)
            return;
        juce::String error;
        if (! importSettingsFrom (file, error))
        {
            safe->showMessage (TRANS ("ImportSettings"), TRANS ("SettingsImportRefused") + "\n" + error);
            return;
        }
        if (auto& imported = safe->callbacks.settingsImported)
            imported();
        // A hook that answers at once brings us here inside the Import button's own click, and the
        // rebuild deletes that button, so it is queued. The second check covers a panel closed
        // before the message is handled.
        juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->buildContent(); });
    };

    if (auto& choose = systemHooks().chooseFile)
        return choose (false, TRANS ("ImportSettings"), {}, done);

    importChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("ImportSettings"), juce::File(), "*.settings");
    importChooser->setOwner (this);
    importChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [done] (const juce::Array<juce::File>& chosen) { done (chosen.isEmpty() ? juce::File() : chosen[0]); });
}

// Runs action only on OK and with the panel still there, so an action may capture this, as the one
// in addBackupSection does. The hook and the alert window both end in the same answer function.
void SettingsPanel::confirmThen (const juce::String& title, const juce::String& message, std::function<void()> action, bool rebuild)
{
    juce::Component::SafePointer<SettingsPanel> safe (this);
    auto answer = [safe, action, rebuild] (bool ok)
    {
        if (! ok || safe == nullptr)
            return;
        if (action)
            action();
        if (rebuild)
            juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->buildContent(); });
    };

    if (auto& confirm = systemHooks().confirm)
        return confirm (title, message, answer);

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, TRANS ("OK"), TRANS ("Cancel"), nullptr,
                                        juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
}

// Places two cards and returns the y below them: 124 for the first, a gap of 12 and 216 for the
// second make y + 352.
int SettingsPanel::addBackupSection (int y, int pageWidth)
{
    using namespace settingsbackup_detail;
    const auto w = pageWidth - 32;

    own (std::make_unique<Card>()).setBounds (16, y, w, 124);
    const auto r = addCardSectionHeader (y, w, TRANS ("Others"), iconOf (&SvgIcons::createSettingsIcon));
    addLabel (TRANS ("BackupSettings"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, r + 8, 240, 20 });
    addLabel (TRANS ("ExportImportSettingsMigration"), Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary,
              { 28, r + 28, w - 272, 18 });

    auto plainButton = [this] (const char* key, IconFactory icon, juce::Rectangle<int> bounds) -> juce::TextButton&
    {
        auto& b = own (std::make_unique<IconButton> (TRANS (key), std::move (icon), 16.0f));
        b.setName (TRANS (key));
        b.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
        b.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::inputBg.withAlpha ((juce::uint8) 0xd9));
        b.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
        b.setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
        b.setBounds (bounds);
        return b;
    };
    plainButton ("Export", iconOf (&SvgIcons::createExportIcon), { w - 238, r + 8, 96, 30 }).onClick = [this] { runExport(); };
    plainButton ("Import", iconOf (&SvgIcons::createImportIcon), { w - 132, r + 8, 96, 30 }).onClick = [this] { runImport(); };

    own (std::make_unique<Card>()).setBounds (16, y + 136, w, 216);

    struct Danger
    {
        const char* title;
        const char* subtitle;
        const char* button;
        const char* message;
        // A pointer to the member, not a copy of the function: the callback is looked up after the
        // confirmation, so one assigned since the page was built is used, and an empty one is
        // skipped.
        std::function<void()> Callbacks::* action;
        bool rebuild;
    };
    const Danger rows[] = {
        { "ClearLibraryDatabase", "DeleteSqliteDbClearLibrary", "Clear", "ConfirmClearLibraryDb", &Callbacks::clearLibrary, true },
        { "ResetToDefaultSettings", "RestoreAllSettingsToDefaults", "Reset", "ConfirmResetSettings", &Callbacks::resetAllSettings, true },
        { "DeleteAllLocalData", "DeleteKorvoPlayerDataFolder", "DeleteAll", "ConfirmDeleteAllData", &Callbacks::deleteAllDataAndQuit, false },
    };

    // Rows start 12 below the card's top and take 64 each, so three end at y + 340, 12 above its
    // lower edge.
    int t = y + 148;
    for (const auto& row : rows)
    {
        addLabel (TRANS (row.title), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, t + 8, w - 160, 20 });
        addLabel (TRANS (row.subtitle), Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, t + 28, w - 160, 18 });
        auto& b = own (std::make_unique<IconButton> (TRANS (row.button), iconOf (&SvgIcons::createDeleteIcon), 16.0f));
        b.setName (TRANS (row.button));
        b.setColour (juce::TextButton::buttonColourId, Theme::Colours::stopRed.withAlpha ((juce::uint8) 0x33));
        b.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::stopRed.withAlpha ((juce::uint8) 0xd9));
        b.setColour (juce::TextButton::textColourOnId, Theme::Colours::white);
        b.setColour (juce::TextButton::textColourOffId, Theme::Colours::stopRed);
        b.setBounds (w - 104, t + 10, 100, 30);
        // Copied out of row because rows is a local array, gone by the time a click arrives.
        const auto action = row.action;
        const juce::String title (row.title), message (row.message);
        const auto rebuild = row.rebuild;
        b.onClick = [this, action, title, message, rebuild]
        {
            confirmThen (TRANS (title), TRANS (message), [this, action] { if (auto& f = callbacks.*action) f(); }, rebuild);
        };
        t += 64;
    }
    return y + 352;
}
