#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "UI/Torrent/TorrentUiHooks.h"

// What a piece of text names for the downloader, in the one form the starting code needs.
enum class TorrentSourceKind : int
{
    none = 0,
    magnet = 1,       // a magnet link (a bare info hash becomes one)
    torrentFile = 2,  // an existing local .torrent file, as typed
    torrentUrl = 3,   // an http or https URL of a .torrent
};

struct TorrentSource
{
    TorrentSourceKind kind = TorrentSourceKind::none;
    juce::String text; // empty when kind is none
};

// Magnet links, 40-digit hex hashes, "thunder://" wrappers (Base64 of "AA" + link + "ZZ"),
// http(s) URLs containing ".torrent", and absolute or "~" paths of existing .torrent files.
// Looks only at the text, apart from asking whether the local file exists.
TorrentSource classifyTorrentSource (const juce::String& input);

// The byte counts of the dialog's file list: "0 B", "1.5 KB", "150.25 MB".
juce::String formatSize (long long bytes);

// The quick-selection tables (lower case, with the dot), null-terminated.
extern const char* const videoExtensions[];
extern const char* const audioExtensions[];
extern const char* const imageExtensions[];
extern const char* const docExtensions[];

// Opens the download dialog for one source (560 x 548, modal, always on top); replaces an
// open one. Message thread only.
void showTorrentDownloadDialog (const juce::String& source);
// The new-task prompt (560 x 300), or the open one brought forward.
void showTorrentNewTaskPrompt();
// Closes the dialog and the prompt (the dialog's own task is cancelled); at teardown.
void closeTorrentDialogs();

// Resolves one source into its file list through a manager task waiting for the selection, lets
// the user tick files and pick the folder, and hands the selection to the task on Start. Polls
// the task's snapshot every 100 ms; a URL is fetched on a detached thread first.
class TorrentDownloadDialog : public juce::Component, private juce::Timer
{
public:
    class FileRow : public juce::Component
    {
    public:
        FileRow (const juce::String& path, juce::int64 size);
        ~FileRow() override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        bool selected = true;
        juce::String path;
        juce::int64 size = 0;
        std::function<void()> onToggled;
    };

    explicit TorrentDownloadDialog (const juce::String& source);
    ~TorrentDownloadDialog() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void startResolve();
    void startManagerTorrent (const juce::File& torrentFile);
    void showFailure (const juce::String& message, bool allowRetry);
    void cancelTask();
    void updateSavePathLabel();
    void selectByExtensions (const char* const* table);
    void chooseSaveFolder();
    void timerCallback() override;

    // The folder chooser, replaceable by a test: given the start folder, it answers once with the
    // chosen folder (or nothing).
    static std::function<void (const juce::File& start, std::function<void (const juce::File&)> done)> folderChooserSeam;

    // Read by tests and the window code.
    const juce::String& getTaskId() const noexcept { return taskId; }
    const juce::File& getSaveDir() const noexcept { return saveDir; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    const juce::OwnedArray<FileRow>& getFileRows() const noexcept { return fileRows; }
    juce::TextButton& getButton (const juce::String& name);

private:
    void pressStart();
    void pressCancel();
    void setStartLook (bool enabled, const juce::String& text);
    void setProgressText (const juce::String& text);
    juce::String startTask (bool magnet, const juce::String& source, const juce::File& file, bool& duplicate);
    void startWithFallback (bool magnet, const juce::String& source, const juce::File& file, const juce::String& finalFailure);
    void closeDialog();

    juce::String sourceText;
    juce::File saveDir;
    juce::String taskId;
    juce::Label titleLabel, statusLabel, savePathLabel, filesLabel;
    juce::TextButton browseButton, selectAllButton, selectNoneButton, videoButton, audioButton, imageButton, docButton, startButton,
        cancelButton;
    juce::Viewport fileViewport;
    juce::Component fileListHolder;
    juce::OwnedArray<FileRow> fileRows;
    juce::String torrentName;
    juce::int64 totalBytes = 0;
    bool awaitingFiles = true;
    bool retryOnStart = false;
    int resolveGeneration = 0;
    juce::int64 resolveStartMs = 0;
    juce::String lastStatusText;
    std::unique_ptr<korvo::platform::FileDialog> folderChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TorrentDownloadDialog)
    JUCE_DECLARE_NON_COPYABLE (TorrentDownloadDialog)
};

// The small window behind the downloads window's New button: sources pasted one per line.
// One source goes on to the download dialog; two or more start at once with all their files.
class NewTaskPrompt : public juce::Component, private juce::TextEditor::Listener
{
public:
    NewTaskPrompt();
    ~NewTaskPrompt() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void tryStart();
    // The live check of the editor's text (Start and the notice); run after every edit.
    void refreshFromText();

    juce::TextEditor& getEditor() noexcept { return sourceEditor; }
    juce::TextButton& getStartButton() noexcept { return startButton; }
    bool isInvalidNoticeShown() const { return invalidLabel.isVisible(); }

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void closePrompt();

    juce::Label hintLabel;
    juce::TextEditor sourceEditor;
    juce::TextButton startButton;
    juce::TextButton cancelButton;
    juce::Label invalidLabel;

    JUCE_DECLARE_NON_COPYABLE (NewTaskPrompt)
};

// The open dialog and prompt, for tests and the prompt's hand-over (null when none is open).
TorrentDownloadDialog* activeTorrentDownloadDialog();
NewTaskPrompt* activeTorrentNewTaskPrompt();
