#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "UI/Theme/DspLookAndFeel.h"

#include <atomic>
#include <memory>

class BatchConvertWindow;

struct BatchConvertItem
{
    juce::File file;
    juce::String displayName;
    bool selected = true;
    float progress = 0.0f;
};

class BatchConvertListBoxModel : public juce::ListBoxModel
{
public:
    int getNumRows() override { return items.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    // The tick logic of a click (shift: a range from the anchor; ctrl/command: no new anchor).
    void clickRow (int row, bool shift, bool commandOrCtrl);

    juce::Array<BatchConvertItem> items;
    std::function<void()> onSelectionChanged;
    juce::ListBox* listBox = nullptr;
    int lastClickedRow = -1;
};

// Converts many audio files into WAV, FLAC or Ogg Vorbis in one folder, one after the other on a
// worker thread. An output never replaces a file: a taken name (a source of the same name and
// format in that folder, an earlier output of the run, any file already there) gets " (2)",
// " (3)"...; each output is written beside its final name and renamed there only when complete,
// so a stopped or failed file leaves nothing behind and is not counted.
class BatchConvertWindow : public juce::DocumentWindow
{
public:
    BatchConvertWindow();
    ~BatchConvertWindow() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void closeButtonPressed() override;

    void setFiles (const juce::Array<juce::File>& files);
    void browseOutputFolder();
    void startConversion();
    // Asks a running conversion to stop and waits at most `timeoutMs` for its worker to end; the
    // file it was writing is removed by then. True when no worker runs any more.
    bool stopAndWait (int timeoutMs);

    struct Format
    {
        int id;
        const char* label;
        const char* extension;
    };
    static const Format formats[3];
    struct Quality
    {
        int id;
        const char* labelKey;
        int bits, optionIndex;
    };
    static const Quality qualities[3];

    // One file of a run, as the worker converts it: the registry, a free output name in the
    // folder, the copy in blocks of 4096 with the stop check and progress, the rename. The
    // output file on success; empty (nothing written) when unreadable, unwritable or stopped.
    static juce::File convertOne (juce::AudioFormatManager& registry, const juce::File& source, const juce::File& folder,
                                  int formatId, int qualityId, const std::atomic<bool>& stop,
                                  const std::function<void (float)>& progress);
    // The first of "name.ext", "name (2).ext", ... that names no file.
    static juce::File freeOutputName (const juce::File& folder, const juce::String& baseName, const juce::String& extension);
    // Basic formats, then DSD, then the FFmpeg-backed system decoder format.
    static void registerFormats (juce::AudioFormatManager& registry);

    std::function<void()> onClose;
    juce::ListBox fileList;
    BatchConvertListBoxModel listModel;
    juce::Label formatLabel, qualityLabel, folderLabel;
    juce::ComboBox formatBox, qualityBox;
    juce::TextEditor folderEditor;
    juce::TextButton browseButton, selectAllButton, deselectAllButton, convertButton, cancelButton;
    double overallProgress = 0.0;
    juce::ProgressBar progressBar { overallProgress };
    juce::Label statusLabel;
    juce::File outputFolder;
    std::atomic<bool> isConverting { false };
    std::shared_ptr<std::atomic<bool>> cancelRequested = std::make_shared<std::atomic<bool>> (false);
    // Signalled when the last run's worker has ended (null before any run).
    std::shared_ptr<juce::WaitableEvent> workerEnded;
    std::unique_ptr<korvo::platform::FileDialog> folderChooser;
    juce::AudioFormatManager formatManager;
    DspLookAndFeel lookAndFeel;
    juce::Rectangle<int> statusArea;

    // Where warnings go (an alert box by default; tests record them).
    std::function<void (const juce::String& textKey)> showWarning;
    // How the end of a run is told (a system notification by default).
    std::function<void (const juce::String& title, const juce::String& text)> notify;

private:
    void takeFolderText();
    void finishRun (int count);

    JUCE_DECLARE_WEAK_REFERENCEABLE (BatchConvertWindow)
};
