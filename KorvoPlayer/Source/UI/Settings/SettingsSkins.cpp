/*
 * Turns a choice in the skin list into a stored folder path, and runs the import and delete flows
 * around it. Dialogs, the import thread and the confirmation finish after the function that
 * started them has returned, so callbacks that need the panel hold it by WeakReference and test it
 * on the message thread. An import goes from the file dialog through a worker thread to the
 * results window; a deletion goes from confirmation through resetting the setting to removing the
 * folder. Both rebuild the page when they succeed.
 */
#include "UI/SettingsPanel.h"

#include "Platform/FileDialog.h"
#include "Web/SkinImport.h"
#include "UI/Settings/SkinImportResultWindow.h"
#include "Web/WebViewPageSetup.h"
#include "Utils/SharedSettings.h"

#include <thread>

// Choosing, importing and deleting now-playing skins. The page only writes "nowPlayingSkinPath";
// the now-playing page notices the change on its own timer.
void SettingsPanel::applyNowPlayingSkinSelection (int index)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    if (settings == nullptr)
        return;

    // Tested before the range checks below, so this index is not taken for a position in
    // localSkinPaths.
    if (index == customSkinIndex)
    {
        // Held in a member so that the dialog object outlives this call; importLocalSkin uses the
        // same member, so opening either dialog replaces the previous one.
        skinDialog = std::make_unique<korvo::platform::FileDialog> (TRANS ("ChooseNowPlayingSkin"),
                                                                    juce::File::getSpecialLocation (juce::File::userHomeDirectory), "");
        // The desktop dialog picks either files or folders; a skin is a folder.
        skinDialog->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                 [] (const juce::Array<juce::File>& chosen)
                                 {
                                     // A choice without an entry page is ignored: the setting keeps its value.
                                     const auto item = chosen.isEmpty() ? juce::File() : chosen.getFirst();
                                     // Cancelling gives an empty array, which becomes an empty
                                     // File and fails the first test.
                                     if (item.getFullPathName().isNotEmpty() && item.exists()
                                         && WebViewPageSetup::isValidNowPlayingSkinTarget (item))
                                         saveSetting ("nowPlayingSkinPath", item.getFullPathName());
                                 });
        return;
    }

    // Index 0 or below selects the built-in skin, which is stored as the absence of the key rather
    // than as a path.
    if (index < 1)
    {
        settings->removeValue ("nowPlayingSkinPath");
        settings->saveIfNeeded();
        return;
    }

    // Local skins are numbered from 1: with three paths, index 1 reads localSkinPaths[0], index 3
    // reads the last, and 4 is ignored here.
    if (index > localSkinPaths.size())
        return;

    saveSetting ("nowPlayingSkinPath", localSkinPaths[index - 1]);
}

void SettingsPanel::importLocalSkin()
{
    skinDialog = std::make_unique<korvo::platform::FileDialog> (TRANS ("ImportNowPlayingSkin"),
                                                                juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*.zip");
    skinDialog->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::canSelectMultipleItems,
                             [weak = juce::WeakReference<SettingsPanel> (this)] (const juce::Array<juce::File>& chosen)
                             {
                                 // The panel may have been closed while the dialog was open; an
                                 // empty choice means there is nothing to import.
                                 if (weak == nullptr || chosen.isEmpty())
                                     return;
                                 weak->startSkinImport (chosen);
                             });
}

void SettingsPanel::startSkinImport (const juce::Array<juce::File>& archives)
{
    // Translated here: the worker never calls translate.
    auto strings = SkinImportStrings::translated();
    auto root = WebViewPageSetup::nowPlayingSkinsRoot();
    // archives is a reference that may not outlive this call, so the thread works on copies and
    // touches no member of the panel. It is detached: closing the panel does not stop the import,
    // it only keeps the results from being shown.
    std::thread ([weak = juce::WeakReference<SettingsPanel> (this), archives, strings, root]
                 {
                     auto items = SkinImport::importArchives (archives, strings, root);
                     // Components may only be used on the message thread, so the results travel
                     // there, and the weak pointer is tested there too.
                     juce::MessageManager::callAsync ([weak, items = std::move (items)]
                                                      {
                                                          if (weak != nullptr)
                                                              weak->showSkinImportResults (items);
                                                      });
                 })
        .detach();
}

void SettingsPanel::showSkinImportResults (const std::vector<SkinImportResultItem>& items)
{
    // The page is rebuilt whatever the results were, even if every archive failed.
    buildContent();

    // Replaces and thereby deletes the window of an earlier import; its buttons only hide it.
    skinImportResultWindow = std::make_unique<SkinImportResultWindow> (items);
    skinImportResultWindow->centreAroundComponent (this, skinImportResultWindow->getWidth(), skinImportResultWindow->getHeight());
    skinImportResultWindow->setVisible (true);
    skinImportResultWindow->toFront (true);
}

// Asks first and returns at once. The folder is copied into the callback, since the reference may
// be gone when the answer comes. Only answer 1 leads to deleteSkin; any other leaves folder and
// setting alone.
void SettingsPanel::confirmDeleteSkin (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::QuestionIcon)
                             .withTitle (TRANS ("DeleteSkin"))
                             .withMessage (TRANS ("AreYouSureYouWantToDeleteThisSkin") + "\n\n" + folder.getFullPathName())
                             .withButton (TRANS ("OK"))
                             .withButton (TRANS ("Cancel"));
    juce::AlertWindow::showAsync (options, [weak = juce::WeakReference<SettingsPanel> (this), folder] (int answer)
                                  {
                                      if (weak != nullptr && answer == 1)
                                          weak->deleteSkin (folder);
                                  });
}

void SettingsPanel::deleteSkin (const juce::File& folder)
{
    // The skin in use goes back to the built-in one before the removal is tried: a half-removed
    // folder is never left selected.
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        if (settings->getValue ("nowPlayingSkinPath", {}).trim() == folder.getFullPathName())
        {
            // Saved at once, so the reset is kept even if the removal below fails.
            settings->removeValue ("nowPlayingSkinPath");
            settings->saveIfNeeded();
        }

    // A folder that has already vanished is not an error: the test is skipped and the page is
    // still rebuilt. After a failed removal the message is shown and the page stays as it was.
    if (folder.isDirectory() && ! SkinImport::removeSkinFolder (folder))
    {
        showMessage (TRANS ("DeleteSkin"), TRANS ("ProjectDeleteFailed"));
        return;
    }

    // Posted rather than called, so the rebuild starts only after this function and its caller
    // have returned. The panel may be closed before then.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<SettingsPanel> (this)]
                                     {
                                         if (weak != nullptr)
                                             weak->buildContent();
                                     });
}
