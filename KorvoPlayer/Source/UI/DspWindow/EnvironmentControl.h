#pragma once

#include "DSP/EnvironmentProcessor.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"
#include "Utils/AudioIO/ReadAheadAudioSource.h"

// The environment tab: pick the ambience sound (built-in or imported), import by dialog or drop,
// audition it straight on the device, delete imported ones, and the two gains. Message thread;
// the preview player runs as an extra callback of the engine's device manager, and imported files
// are copied on a worker of their own (a large file or a slow disk would stall the window).
class EnvironmentControl : public DSPControl, public juce::FileDragAndDropTarget
{
public:
    EnvironmentControl (EnvironmentProcessor* processor, juce::AudioDeviceManager& deviceManager);
    ~EnvironmentControl() override;

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray& paths, int, int) override;

    void rebuildFileList();
    void updateDeleteButtonState();
    void applyFileName (const juce::String& name);
    void importSound();
    void importFiles (const juce::Array<juce::File>& files);
    void togglePreview();
    void stopPreview();
    void deleteSelectedSound();
    juce::String getSelectedName() const;
    bool isPreviewing() const noexcept { return previewPlayer != nullptr; }
    // True from an import's start until its result has reached the panel (queued ones included).
    bool isImporting() const noexcept { return importing; }

    // The box text of a file name: without its extension, unless its only dot leads.
    static juce::String displayNameFor (const juce::String& fileName);
    // The file `name` stands for in the user folder, or none when it is not a bare name of a
    // file directly inside that folder.
    static juce::File userFileFor (const juce::String& name);

    // Stand-ins for the file dialog, the delete confirmation (1 = Delete) and the warning box
    // (tests); empty: the real ones.
    std::function<void (std::function<void (juce::Array<juce::File>)>)> chooseFilesSeam;
    std::function<void (std::function<void (int)>)> confirmDeleteSeam;
    std::function<void (const juce::String& title, const juce::String& message)> warningSeam;
    // Told when a preview starts and when it ends: the output device must run meanwhile.
    std::function<void (bool running)> onPreviewRunning;

    EnvironmentProcessor* const processor;
    juce::AudioDeviceManager* const deviceManager;
    ResetButton resetButton;
    juce::TextButton refreshButton, importButton, previewButton, deleteButton;
    juce::Label soundLabel;
    juce::ComboBox soundBox;
    juce::StringArray soundList;
    CardComponent card;
    FaderControl inputFader, gainFader;

private:
    void loadFinished (bool ok, const juce::String& name);
    void selectName (const juce::String& name);
    void startImport (const juce::Array<juce::File>& files);
    void importFinished (const juce::StringArray& imported);
    void startLoading();
    void showLoadState();

    // Loading: the box is off and the label says so, while a sound loads or an import copies.
    bool loadPending = false, lastLoadFailed = false, importing = false;
    // Imports asked for while one copies, taken in turn.
    std::vector<juce::Array<juce::File>> queuedImports;

    // Reads the sound ahead, so that the device's thread never waits for the disk nor for a
    // lock the reading holds (the reader goes before its thread).
    std::unique_ptr<juce::TimeSliceThread> previewReadAhead;
    std::unique_ptr<ReadAheadAudioSource> previewReader;
    std::unique_ptr<juce::AudioTransportSource> previewTransport;
    std::unique_ptr<juce::AudioSourcePlayer> previewPlayer;
    std::unique_ptr<korvo::platform::FileDialog> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EnvironmentControl)
};
