#pragma once

#include "KorvoPch.h"
#include "DSP/PluginManager.h"
#include "UI/Controls/ToggleSwitch.h"

// The DSP window's plug-in tab: an "Add Plugin (.vst3)" button above one row per hosted plug-in
// with its name (a double-click opens its editor), an enable switch (on opens the editor, off
// closes it) and a delete button (refused while the plug-in is on). The rows mirror the manager's
// list as of the last refresh. Message thread only: it reads the list without the manager's lock,
// whose only writers run on this thread too.
class PluginListControl : public juce::Component
{
public:
    class AddPluginButton : public juce::Button
    {
    public:
        AddPluginButton();
        void paintButton (juce::Graphics&, bool over, bool down) override;
        std::unique_ptr<juce::Drawable> icon;
    };

    struct Row
    {
        juce::Label nameLabel;
        ToggleSwitch enableSwitch;
        std::unique_ptr<juce::TextButton> deleteButton;
        int index = -1; // entry of the manager's list
    };

    explicit PluginListControl (PluginManager&);
    ~PluginListControl() override;

    std::function<void()> onAddPlugin;
    std::function<void (int)> onOpenEditor;
    std::function<void()> onPluginListChanged;
    // Switches entry `index` and says why it could not (the window loads a listed plug-in that
    // has no instance yet). Empty: only the entry's flag is set.
    std::function<bool (int index, bool on, juce::String& error)> switchEntry;

    void refresh();
    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    const std::vector<std::unique_ptr<Row>>& getRows() const noexcept { return rows; }
    AddPluginButton& getAddPluginButton() noexcept { return addPluginButton; }

private:
    void entrySwitched (int index, bool on);
    void deleteEntry (int index);
    PluginManager::LoadedPlugin* entryAt (int index) const;

    PluginManager* manager = nullptr;
    std::vector<std::unique_ptr<Row>> rows;
    AddPluginButton addPluginButton;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginListControl)
    JUCE_DECLARE_NON_COPYABLE (PluginListControl)
};
