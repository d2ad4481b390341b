#include "UI/Torrent/TorrentUiHooks.h"

#include "Platform/FileManagerReveal.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

namespace torrentui
{
std::function<void (const juce::Array<juce::String>&)>& playMediaHandler()
{
    static std::function<void (const juce::Array<juce::String>&)> slot;
    return slot;
}

std::function<void (const juce::String&)>& importLibraryHandler()
{
    static std::function<void (const juce::String&)> slot;
    return slot;
}

std::function<void()>& torrentWindowShowHandler()
{
    static std::function<void()> slot;
    return slot;
}

namespace
{
TorrentDownloadManager* replacementManager = nullptr;

// The menus of the downloads windows are light on any theme.
class ThunderMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ThunderMenuLookAndFeel()
    {
        setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFFFFFFFFu));
        setColour (juce::PopupMenu::textColourId, juce::Colour (0xFF333333u));
        setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xFF999999u));
        setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x1A1677FFu));
        setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFF1677FFu));
    }
};
} // namespace

TorrentDownloadManager& manager()
{
    return replacementManager != nullptr ? *replacementManager : TorrentDownloadManager::getInstance();
}

TorrentDownloadManager* managerIfCreated()
{
    return replacementManager != nullptr ? replacementManager : TorrentDownloadManager::getInstanceIfCreated();
}

void setManagerForTesting (TorrentDownloadManager* replacement)
{
    replacementManager = replacement;
}

void saveDownloadsForExit()
{
    if (auto* m = managerIfCreated())
        m->saveNow();
}

juce::LookAndFeel& lightMenuLnf()
{
    static ThunderMenuLookAndFeel lnf;
    return lnf;
}

void confirmRemoveRecord (const juce::String& detail, std::function<void()> onConfirm)
{
    auto message = TRANS ("TorrentRemoveRecordPrompt");
    if (detail.isNotEmpty())
        message << "\n" << detail;
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, TRANS ("TorrentRemoveRecordTitle"), message, TRANS ("Yes"),
                                        TRANS ("No"), nullptr,
                                        juce::ModalCallbackFunction::create ([onConfirm = std::move (onConfirm)] (int result)
                                                                             {
                                                                                 if (result == 1 && onConfirm)
                                                                                     onConfirm();
                                                                             }));
}

void revealInFileManager (const juce::File& item)
{
    FileManagerReveal::reveal (item);
}

void openWithDefaultApp (const juce::File& file)
{
    FileManagerReveal::open (file);
}

juce::File absoluteFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void copyToClipboard (const juce::String& text)
{
    if (text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

} // namespace torrentui

juce::File defaultTorrentSaveDir()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto downloads = home.getChildFile ("Downloads");
    // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Fetched"; only $HOME is expanded,
    // as the freedesktop tools do, and only an absolute result is taken.
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");
    const auto config = configHome != nullptr && juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : home.getChildFile (".config");
    const auto dirs = config.getChildFile ("user-dirs.dirs");
    if (dirs.existsAsFile() && dirs.getSize() <= 64 * 1024)
    {
        juce::StringArray lines;
        lines.addLines (dirs.loadFileAsString());
        for (const auto& raw : lines)
        {
            const auto line = raw.trim();
            if (! line.startsWith ("XDG_DOWNLOAD_DIR="))
                continue;
            auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            if (value.startsWith ("$HOME"))
                value = home.getFullPathName() + value.substring (5);
            if (juce::File::isAbsolutePath (value) && ! value.contains ("$"))
                downloads = juce::File (value);
        }
    }
    return downloads.getChildFile ("KorvoPlayer");
}

void requestPlayMediaInPlayer (std::function<void (const juce::Array<juce::String>&)> handler)
{
    auto& slot = torrentui::playMediaHandler();
    slot = nullptr;
    slot = std::move (handler);
}

void requestImportFolderToLibrary (std::function<void (const juce::String&)> handler)
{
    auto& slot = torrentui::importLibraryHandler();
    slot = nullptr;
    slot = std::move (handler);
}

void requestShowTorrentDownloadsWindow (std::function<void()> handler)
{
    auto& slot = torrentui::torrentWindowShowHandler();
    slot = nullptr;
    slot = std::move (handler);
}

void importFolderToLibrary (const juce::String& path)
{
    auto& slot = torrentui::importLibraryHandler();
    if (slot && juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
        slot (path);
}
