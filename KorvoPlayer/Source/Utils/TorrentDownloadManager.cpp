#include "Utils/TorrentDownloadManager.h"
#include "Utils/LogLine.h"

namespace
{
using korvo::logLine;
} // namespace

TorrentDownloadManager& TorrentDownloadManager::getInstance()
{
    static TorrentDownloadManager instance;
    return instance;
}

juce::String TorrentDownloadManager::startMagnetDownload (const juce::String& source, const juce::File& folder, Listener,
                                                          bool, const std::vector<int>*, const ResumeSeed*, bool* duplicateFlag)
{
    if (duplicateFlag != nullptr)
        *duplicateFlag = false;
    logLine ("[Torrent] downloading is not available in this build; not started: " + source.trim().substring (0, 60)
             + " -> " + folder.getFullPathName());
    return {};
}

void showTorrentDownloadDialog (const juce::String& source)
{
    logLine ("[Torrent] download dialog requested for " + source.substring (0, 60) + "; downloading is not available");
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (TRANS ("TorrentDownloadTitle"))
                                      .withMessage (TRANS ("TorrentDownloadNotAvailable") + "\n\n" + source.substring (0, 200))
                                      .withButton (TRANS ("OK")),
                                  nullptr);
}
