#pragma once

#include "KorvoPch.h"

// The display of a running library import: a dark layer over the main window with a centred
// panel naming the folder, an indeterminate bar, the scanner's latest status and a running count
// of scanned tracks, and Cancel. Its owner feeds it: it bumps scannedCount, or hands over a
// counter of its own to be read instead; either may be incremented from any thread, everything
// else is message-thread only. The count on screen follows on a 100 ms timer.
class ImportProgressOverlay : public juce::Component,
                              private juce::Timer
{
public:
    explicit ImportProgressOverlay (const juce::String& folderPath);
    ~ImportProgressOverlay() override;

    std::function<void()> onCancel;

    juce::Label& getFolderLabel() noexcept { return folderLabel; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getCountLabel() noexcept { return countLabel; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::Rectangle<int> getPanelBounds() const { return panel.getBounds(); }

    std::atomic<int> scannedCount { 0 };
    // The counter shown from now on in place of scannedCount (null: scannedCount again).
    void setCountSource (std::shared_ptr<const std::atomic<int>> source);

    void resized() override;
    // Shows a changed count (public so that tests can drive it).
    void timerCallback() override;

private:
    struct Dimmer : juce::Component { void paint (juce::Graphics&) override; };
    struct Panel : juce::Component { void paint (juce::Graphics&) override; };

    Dimmer dimmer;
    Panel panel;
    juce::Label titleLabel, folderLabel, statusLabel, countLabel;
    juce::TextButton cancelButton;
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    int lastShownCount = 0;
    std::shared_ptr<const std::atomic<int>> countSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImportProgressOverlay)
};

// The dimming backdrop behind the banner the folder watcher shows while it updates the library.
class UpdateOverlayComponent : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
};

// The main window's banner while the library re-reads a folder after a change on disk: the
// dimming backdrop with a centred line of text over a bar bound to the progress value (-1
// indeterminate, 1 full). It takes the clicks meant for what it covers.
class FolderUpdateOverlay : public UpdateOverlayComponent
{
public:
    FolderUpdateOverlay();

    void setText (const juce::String& text);
    juce::Label& getLabel() noexcept { return label; }
    juce::ProgressBar& getProgressBar() noexcept { return bar; }
    double& progressValue() noexcept { return progress; }

    void resized() override;

private:
    juce::Label label;
    double progress = -1.0;
    juce::ProgressBar bar { progress };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderUpdateOverlay)
};
