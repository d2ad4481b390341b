#pragma once

#include "KorvoPch.h"
#include <map>

// A desktop window showing a hosted plug-in's own editor, or the framework's generic parameter
// editor when it has none; at most one per plug-in instance. Each window deletes itself when
// closed. Whoever destroys an instance closes its window first (closeFor, closeAll): an editor
// must never outlive its processor. Message thread only.
class PluginEditorWindow : public juce::DocumentWindow
{
public:
    // Opens the editor window of a processor, or brings its open one to the front. Nothing for a
    // null processor or without a display to show it on.
    static void showForProcessor (juce::AudioProcessor*, const juce::String& title);
    // The open window of a processor, or nullptr.
    static PluginEditorWindow* getWindowFor (const juce::AudioProcessor*);
    static void closeFor (const juce::AudioProcessor*);
    static void closeAll();
    static int getNumOpenWindows();

    ~PluginEditorWindow() override;
    void closeButtonPressed() override;

    juce::AudioProcessor& getProcessor() const noexcept { return processor; }
    juce::AudioProcessorEditor* getEditor() const noexcept;

private:
    PluginEditorWindow (juce::AudioProcessor&, const juce::String& title);
    static std::map<const juce::AudioProcessor*, PluginEditorWindow*>& activeWindows();

    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindow)
};
