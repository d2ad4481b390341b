#pragma once

#include "KorvoPch.h"

class TorrentDownloadManager;

// What the downloads windows ask of the main window without depending on it: play files,
// import a folder, show the downloads window. The main window fills the three slots when it is
// built and empties them when it goes. Message thread only.
void requestPlayMediaInPlayer (std::function<void (const juce::Array<juce::String>&)> handler);
void requestImportFolderToLibrary (std::function<void (const juce::String&)> handler);
void requestShowTorrentDownloadsWindow (std::function<void()> handler);

// Hands an existing folder to the import slot; anything else (a file, a missing path, an empty
// slot) does nothing.
void importFolderToLibrary (const juce::String& path);

namespace torrentui
{
std::function<void (const juce::Array<juce::String>&)>& playMediaHandler();
std::function<void (const juce::String&)>& importLibraryHandler();
std::function<void()>& torrentWindowShowHandler();

// The manager the windows talk to: the program's one manager, or one a test put in its place.
TorrentDownloadManager& manager();
// The same manager once something has made it, else null: what only reads the downloads must
// not start a downloader.
TorrentDownloadManager* managerIfCreated();
void setManagerForTesting (TorrentDownloadManager* replacement);
// Writes the resume file with every task's progress as it is now, when a manager exists: the
// quit ends the process without destructors, and the periodic save may be 30 s old.
void saveDownloadsForExit();

// The one popup look of the downloads windows (light, blue highlight); lives until exit.
juce::LookAndFeel& lightMenuLnf();

// Yes/No box "TorrentRemoveRecordPrompt" (+ "\n" + detail); runs onConfirm on Yes only.
void confirmRemoveRecord (const juce::String& detail, std::function<void()> onConfirm);

// Open and reveal go to the desktop with the path as one argument, never through a shell:
// torrent file names are chosen by strangers. Both return at once.
void revealInFileManager (const juce::File& item);
void openWithDefaultApp (const juce::File& file);

// A file for an absolute path, else the empty file: paths from records are never read relative
// to the working folder.
juce::File absoluteFile (const juce::String& path);

// Places plain text on the clipboard, replacing its contents; empty text copies nothing.
void copyToClipboard (const juce::String& text);
} // namespace torrentui

// The user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads) + "KorvoPlayer";
// not created here.
juce::File defaultTorrentSaveDir();
