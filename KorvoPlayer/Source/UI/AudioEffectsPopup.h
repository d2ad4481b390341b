#pragma once

#include "KorvoPch.h"
#include "DSP/DSPChainOrder.h"
#include "DSP/PluginManager.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/PopupPresentation.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The panel docked to the main window's right edge that switches effects and hosted plug-ins on
// and off: one row per effect in the user's chain order, one per plug-in, and buttons to the DSP
// panel and to add a plug-in. An effect switch writes the effect's bypass flag and nothing else;
// a plug-in switch writes its enable flag and opens or closes its editor. Message thread only;
// the flags are atomics the audio thread reads.
class AudioEffectPopup : public juce::Component,
                         public PlaybackStateListener,
                         public juce::Timer
{
public:
    class EffectRow : public juce::Label
    {
    public:
        ToggleSwitch toggle;
        std::function<bool()> isOn;
        std::function<void (bool)> setOn;
        int effectIndex = -1;
        int pluginIndex = -1; // entry of the plug-in list, plug-in rows only
    };

    class PanelButton : public juce::Button
    {
    public:
        explicit PanelButton (const juce::String& name) : juce::Button (name) {}
        std::unique_ptr<juce::Drawable> icon;
        void paintButton (juce::Graphics& g, bool over, bool down) override;
    };
    class OpenDspButton : public PanelButton
    {
    public:
        explicit OpenDspButton (const juce::String& name) : PanelButton (name) {}
    };
    class AddPluginButton : public PanelButton
    {
    public:
        explicit AddPluginButton (const juce::String& name) : PanelButton (name) {}
    };

    using PluginList = std::vector<std::unique_ptr<PluginManager::LoadedPlugin>>;

    AudioEffectPopup();
    ~AudioEffectPopup() override;

    std::function<void()> onOpenDsp, onAddPlugin, onPluginsChanged;
    std::function<void (int)> onOpenPluginEditor;
    // Closes the editor window of a plug-in instance when one is open.
    std::function<void (juce::AudioPluginInstance*)> onClosePluginEditor;

    // The main window's wiring: the engine's chain order, a row for every switchable effect but
    // "Zaviv DSP" (translated names), and the engine's plug-in list. Registering as the engine's
    // listener stays with the caller, who also removes it.
    void connectToEngine (PlaybackEngine& engine);

    void addEffectToggle (const juce::String& name, int index, std::function<bool()> isOn, std::function<void (bool)> setOn);
    void refreshPluginToggles();
    void setPluginList (PluginList* list) noexcept { plugins = list; }
    void setChainOrder (DSPChainOrder* order) noexcept { chainOrder = order; }

    void showPopup (juce::Component& parent);
    void close();

    // Where the popup goes for a parent at `parentOnScreen`: its right edge and top, inside the
    // display's whole area.
    static juce::Rectangle<int> placeFor (juce::Rectangle<int> parentOnScreen, const std::vector<popup::DisplayArea>& displays);

    const std::vector<std::unique_ptr<EffectRow>>& getEffectRows() const noexcept { return effectRows; }
    const std::vector<std::unique_ptr<EffectRow>>& getPluginRows() const noexcept { return pluginRows; }
    // Effect rows in the order the last layout placed them.
    std::vector<EffectRow*> orderedEffectRows() const;
    OpenDspButton& getOpenDspButton() noexcept { return openDspButton; }
    AddPluginButton& getAddPluginButton() noexcept { return addPluginButton; }
    juce::Component& getContent() noexcept { return contentComponent; }

    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void onDspStateChanged() override;
    void timerCallback() override;

private:
    EffectRow& makeRow (const juce::String& name);
    bool pluginEnabled (int n) const;
    void pluginSwitched (int n, bool on);

    std::vector<std::unique_ptr<EffectRow>> effectRows, pluginRows;
    PluginList* plugins = nullptr;
    DSPChainOrder* chainOrder = nullptr;
    std::unique_ptr<popup::Overlay> overlay;
    OpenDspButton openDspButton { "Open DSP Settings" };
    AddPluginButton addPluginButton { "Add Plugin (.vst3)" };
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageOnButtonBackground };
    juce::Viewport viewport;
    juce::Component contentComponent;
    juce::Rectangle<int> contentArea;
    juce::Point<float> glowPoint { -100.0f, -100.0f }, pointerTarget { -100.0f, -100.0f };
    bool pointerInside = false;
    float cornerRadius = 12.0f;

    JUCE_DECLARE_NON_COPYABLE (AudioEffectPopup)
};
