// What the main window does for the downloader: the downloads window, the hooks its windows
// call, the question after a finished download and the resume prompt at start.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

// Registers this window with callbacks that live outside it, in free functions and a static
// handler. They stay set until replaced, so each one installed here needs its empty counterpart in
// clearTorrentHooks.
void MainComponent::installTorrentHooks()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    requestShowTorrentDownloadsWindow ([safeThis]
                                       {
                                           if (safeThis != nullptr)
                                               safeThis->showTorrentDownloadsWindow();
                                       });
    requestPlayMediaInPlayer ([safeThis] (const juce::Array<juce::String>& paths)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->playAudioFilesFromPaths (paths);
                              });
    requestImportFolderToLibrary ([safeThis] (const juce::String& path)
                                  {
                                      // A juce::File should be built from an absolute path, so a
                                      // relative one is dropped here before the constructor sees
                                      // it.
                                      if (safeThis != nullptr && safeThis->importManager != nullptr && juce::File::isAbsolutePath (path))
                                          safeThis->importManager->loadFolder (juce::File (path));
                                  });
    // Only the output path matters here; offerTorrentImport decides whether it is worth a
    // question.
    TorrentDownloadManager::setCompletedHandler ([safeThis] (const juce::String&, const juce::File& output)
                                                 {
                                                     if (safeThis != nullptr)
                                                         safeThis->offerTorrentImport (output);
                                                 });
}

// Undoes installTorrentHooks. The callbacks are emptied first, so nothing that happens while the
// dialogs close and the state is saved can call back into the window.
void MainComponent::clearTorrentHooks()
{
    requestShowTorrentDownloadsWindow ({});
    requestPlayMediaInPlayer ({});
    requestImportFolderToLibrary ({});
    TorrentDownloadManager::setCompletedHandler ({});
    closeTorrentDialogs();
    // Progress since the last periodic save survives the quit.
    torrentui::saveDownloadsForExit();
}

void MainComponent::showTorrentDownloadsWindow()
{
    // The first call only constructs the window; later calls find the same object, show it again
    // and bring it to the front.
    if (torrentDownloadsWindow == nullptr)
    {
        // On the monitor of the main window.
        torrentDownloadsWindow = std::make_unique<TorrentDownloadsWindow> (this);
        return;
    }
    torrentDownloadsWindow->setVisible (true);
    torrentDownloadsWindow->toFront (true);
}

void MainComponent::toggleTorrentDownloadsWindow()
{
    // Hiding keeps the object, so the next toggle takes the second path in
    // showTorrentDownloadsWindow and shows the same window.
    if (torrentDownloadsWindow != nullptr && torrentDownloadsWindow->isVisible())
        torrentDownloadsWindow->setVisible (false);
    else
        showTorrentDownloadsWindow();
}

// Asks whether a finished download should join the library. Only an existing folder qualifies: a
// download that ends as a single file, an empty path or a folder already added brings up no
// question.
void MainComponent::offerTorrentImport (const juce::File& output)
{
    if (output.getFullPathName().isEmpty() || ! output.isDirectory() || importManager == nullptr)
        return;
    if (importManager->isFolderAlreadyAdded (output))
        return;
    // With a callback the box returns at once and the answer comes later, when the window or
    // importManager may be gone. Both are therefore tested again inside; result 1 is the first
    // button, Yes.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, TRANS ("TorrentDoneTitle"),
                                        TRANS ("TorrentAddLibPrompt") + "\n" + output.getFileName(), TRANS ("Yes"), TRANS ("No"), nullptr,
                                        juce::ModalCallbackFunction::create ([safeThis, output] (int result)
                                                                             {
                                                                                 if (result == 1 && safeThis != nullptr && safeThis->importManager != nullptr)
                                                                                     safeThis->importManager->loadFolder (output);
                                                                             }));
}

// Offers to resume all interrupted downloads with one question; there is no choice per task. On No
// nothing is changed here.
void MainComponent::promptResumeInterruptedTorrents()
{
    auto& downloads = torrentui::manager();
    auto tasks = downloads.getResumableTasks();
    // A download this run started already (a command line's autostart may come first) was not
    // interrupted: its record is its own.
    const auto started = downloads.getSnapshots();
    // Hashes are compared without regard to case, so "AB12" and "ab12" count as the same download.
    // With two resumable tasks of which one is already in the snapshots, only the other is left
    // for the prompt.
    tasks.erase (std::remove_if (tasks.begin(), tasks.end(),
                                 [&started] (const TorrentDownloadManager::ResumableTask& t)
                                 {
                                     return std::any_of (started.begin(), started.end(),
                                                         [&t] (const auto& s) { return s.infoHash.equalsIgnoreCase (t.infoHash); });
                                 }),
                 tasks.end());
    if (tasks.empty())
        return;
    // The callback holds its own copy of the task list, because this method has returned by the
    // time the user answers. It captures no window and asks torrentui::manager() again.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, TRANS ("TorrentResumeTitle"), TRANS ("TorrentResumePrompt"), TRANS ("Yes"),
                                        TRANS ("No"), nullptr,
                                        juce::ModalCallbackFunction::create ([tasks] (int result)
                                                                             {
                                                                                 if (result != 1)
                                                                                     return;
                                                                                 for (const auto& t : tasks)
                                                                                     torrentui::manager().resumeTask (t.infoHash);
                                                                             }));
}
