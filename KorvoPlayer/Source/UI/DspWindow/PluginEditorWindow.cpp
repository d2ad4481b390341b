/*
 * Keeps a registry from processor to open window, which showForProcessor fills and
 * closeButtonPressed empties. The other closing calls all go through closeButtonPressed, so
 * unregistering and deletion happen in one place.
 */
#include "UI/DspWindow/PluginEditorWindow.h"

std::map<const juce::AudioProcessor*, PluginEditorWindow*>& PluginEditorWindow::activeWindows()
{
    static std::map<const juce::AudioProcessor*, PluginEditorWindow*> windows;
    return windows;
}

PluginEditorWindow::PluginEditorWindow (juce::AudioProcessor& p, const juce::String& title)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton, true), processor (p)
{
    setOpaque (true);

    // The plug-in's own editor when it has one and none is open elsewhere; else the generic one.
    juce::AudioProcessorEditor* editor = nullptr;
    if (processor.getActiveEditor() == nullptr && processor.hasEditor())
        editor = processor.createEditorIfNeeded();
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (processor);

    // The window takes ownership of the editor and sizes itself to it; the minimum of 400 by 300
    // is applied afterwards.
    setContentOwned (editor, true);
    setResizable (editor->isResizable(), false);
    const int w = juce::jmax (editor->getWidth(), 400), h = juce::jmax (editor->getHeight(), 300);
    centreWithSize (w, h);
    setVisible (true);
}

// Deletes the owned editor while the processor reference is still valid. The registry entry is not
// removed here, so a window must be closed through closeButtonPressed rather than deleted
// directly.
PluginEditorWindow::~PluginEditorWindow()
{
    clearContentComponent();
}

juce::AudioProcessorEditor* PluginEditorWindow::getEditor() const noexcept
{
    return dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent());
}

void PluginEditorWindow::showForProcessor (juce::AudioProcessor* processor, const juce::String& title)
{
    if (processor == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    auto& windows = activeWindows();
    if (auto it = windows.find (processor); it != windows.end())
    {
        it->second->toFront (true);
        return;
    }
    windows[processor] = new PluginEditorWindow (*processor, title);
}

PluginEditorWindow* PluginEditorWindow::getWindowFor (const juce::AudioProcessor* processor)
{
    const auto& windows = activeWindows();
    const auto it = windows.find (processor);
    return it != windows.end() ? it->second : nullptr;
}

void PluginEditorWindow::closeFor (const juce::AudioProcessor* processor)
{
    if (auto* window = getWindowFor (processor))
        window->closeButtonPressed();
}

void PluginEditorWindow::closeAll()
{
    // Copies the pointers first, because each close erases its entry from the map and would
    // invalidate a running iteration.
    std::vector<PluginEditorWindow*> open;
    for (auto& [processor, window] : activeWindows())
        open.push_back (window);
    for (auto* window : open)
        window->closeButtonPressed();
}

int PluginEditorWindow::getNumOpenWindows()
{
    return (int) activeWindows().size();
}

void PluginEditorWindow::closeButtonPressed()
{
    // Unregisters before deleting, since the key comes from a member. Callers must not use the
    // window after this returns.
    activeWindows().erase (&processor);
    delete this;
}
