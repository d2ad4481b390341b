#pragma once

#include "KorvoPch.h"
#include "UI/Controls/DisplaySnapshot.h"
#include "UI/Controls/HoverTooltips.h"
#include "Platform/FileDialog.h"
#include "DSP/DSPChainOrder.h"
#include "DSP/DSPConfigManager.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/DspWindow/DSPControl.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;
class EqualizerControl;
class OutputDeviceProfileManager;
class PluginListControl;

// The DSP window: a sidebar of the effects in chain order (drag to reorder), device profiles and
// the Direct switch on the left, one scrolling tab per effect on the right, and the undo history
// of every edit made here. Built hidden with the main window and only hidden by its close button.
// Message thread only: controls write the processors through their setters; the chain order
// goes through DSPChainOrder::setOrder.
class DSPPanel : public juce::DocumentWindow,
                 public PlaybackStateListener,
                 public juce::KeyListener,
                 private juce::FocusChangeListener
{
public:
    static constexpr int numTabs = 19;
    static constexpr int pluginsTab = 13;
    static constexpr int rowHeight = 36;

    //==============================================================================================
    class SidebarItem : public juce::Component
    {
    public:
        SidebarItem (int id, const juce::String& name, bool draggable);

        void updateMouseCursor (int x);
        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        std::function<void (const juce::MouseEvent&)> onDragStart, onDragMove, onDragEnd;
        std::function<void()> onClick;
        juce::Label nameLabel;
        int itemId = 0;
        bool draggable = false, selected = false, active = false, dragging = false, dimmed = false;
    };

    class DSPSidebar : public juce::Component
    {
    public:
        // Without listDevicesNow the device list stays empty until refreshDeviceList (the device is
        // still being opened on another thread).
        // The device manager is asked for when the list is filled or a device is chosen.
        explicit DSPSidebar (std::function<juce::AudioDeviceManager&()> devices, bool listDevicesNow = true);
        ~DSPSidebar() override;

        void refreshDeviceList();
        void rebuildItems (DSPChainOrder&, const std::array<juce::String, numTabs>& names);
        // The drop index for a pointer at sidebar y (list scroll included).
        int dropIndexForY (int sidebarY) const;
        // Scrolls the list just enough to show the selected row whole.
        void scrollToSelectedRow();
        void paint (juce::Graphics&) override;
        void resized() override;

        std::function<void (bool)> onDirectSwitchChanged;
        std::function<void (int)> onTabSelected;
        std::function<void (int, int)> onOrderMoved;
        std::function<void()> onResetOrder, onSaveDeviceDsp, onLoadDeviceDsp;
        std::function<bool (int)> isTabActive;
        // A device choice that failed to open: (device name, error text).
        std::function<void (const juce::String&, const juce::String&)> onDeviceError;

        juce::OwnedArray<SidebarItem> items;
        juce::ComboBox deviceSelector;
        juce::TextButton resetButton, saveButton, loadButton;
        ToggleSwitch directSwitch;
        juce::Label directLabel;
        juce::Viewport listViewport;

        class ItemContainer : public juce::Component
        {
        public:
            explicit ItemContainer (DSPSidebar& s) : sidebar (s) { setOpaque (true); }
            void paint (juce::Graphics&) override;
            void resized() override;
            DSPSidebar& sidebar;
        };
        class DragGhost : public juce::Component
        {
        public:
            explicit DragGhost (DisplaySnapshot picture) : image (std::move (picture))
            {
                setInterceptsMouseClicks (false, false);
                setAlwaysOnTop (true);
            }
            void paint (juce::Graphics&) override;
            DisplaySnapshot image;
        };

        std::unique_ptr<ItemContainer> itemContainer;
        SidebarItem* draggedItem = nullptr;
        std::unique_ptr<DragGhost> dragGhost;
        std::function<juce::AudioDeviceManager&()> devices;
        int dropIndex = -1;
        int grabOffsetY = 0;
        int selectedId = 0;
        bool directOn = false;

    private:
        void deviceChosen();
        void dragStarted (SidebarItem&, const juce::MouseEvent&);
        void dragMoved (const juce::MouseEvent&);
        void dragEnded();
        int ySidebar (const juce::MouseEvent&);
    };

    class ScrollableTabWrapper : public juce::Component
    {
    public:
        ScrollableTabWrapper (juce::Component* content, int minimumHeight, bool viewportOwnsContent);
        void paint (juce::Graphics&) override;
        void resized() override;

        juce::Viewport viewport;
        juce::Component* content = nullptr;
        int minimumContentHeight = 0;
        juce::Label descriptionLabel;
    };

    class ContentArea : public juce::Component
    {
    public:
        ContentArea() { setOpaque (true); }
        void paint (juce::Graphics&) override;
    };

    class WindowContent : public juce::Component
    {
    public:
        explicit WindowContent (DSPPanel& p) : panel (p) { setOpaque (true); }
        void paint (juce::Graphics&) override;
        void resized() override;
        DSPPanel& panel;
    };

    //==============================================================================================
    explicit DSPPanel (PlaybackEngine& engine);
    ~DSPPanel() override;

    std::function<void()> onPluginsChanged;
    std::function<void (bool)> onDirectToggled;

    void rebuildSidebar();
    void selectTab (int id);
    void updateAllControlUI();
    void recordDSPChange (const juce::String& before);
    // One step back or forward in the edit history; the sidebar follows the restored order.
    bool undoStep();
    bool redoStep();

    void setVisible (bool) override;
    using juce::DocumentWindow::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;
    void closeButtonPressed() override;
    void focusLost (FocusChangeType) override;
    void activeWindowStatusChanged() override;
    void onDspStateChanged() override;
    void onPassthroughChanged (bool on) override;

    juce::File getPluginConfigFile() const;
    juce::File getPluginsDirectory() const;
    bool savePluginConfig();
    // Writes the hosted plug-in list to its file; a failure is logged.
    static bool savePluginList (PluginManager&);
    // Asks for a .vst3 bundle and adds it (addPluginFrom); returns at once.
    void addExternalPlugin();
    enum class PluginAddResult { added, copyFailed, noPluginFound, loadFailed };
    // Copies the bundle into the Plugins folder ("Name (2).vst3" when taken) and hosts it,
    // prepared and enabled; a copy whose instance fails is removed again.
    PluginAddResult addPluginFrom (const juce::File& bundle);

    // Stand-ins for the file dialog and the warning boxes (tests); empty: the real ones.
    std::function<void (std::function<void (juce::File)>)> choosePluginSeam;
    std::function<void (const juce::String& title, const juce::String& message)> warningSeam;
    // Opens the editor window of entry `index` of the plug-in list, when it has an instance.
    void openPluginEditor (int index);
    PluginListControl* getPluginListControl() const noexcept { return pluginListControl.get(); }
    // Writes every effect's state to the DSP state file.
    bool saveDspState();

    DspEffectBank* getEffectBank() const noexcept { return bank; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    DSPSidebar& getSidebar() noexcept { return sidebar; }
    int getCurrentTabIndex() const noexcept { return currentTabIndex; }
    juce::Component* getCurrentTab() const noexcept { return currentTab; }
    ScrollableTabWrapper* getTab (int id) const noexcept { return juce::isPositiveAndBelow (id, numTabs) ? tabs[(size_t) id].get() : nullptr; }
    DSPControl* getControl (int id) const noexcept { return juce::isPositiveAndBelow (id, numTabs) ? controls[(size_t) id] : nullptr; }
    EqualizerControl* getEqualizerControl() const noexcept;
    const std::array<juce::String, numTabs>& getTabNames() const noexcept { return tabNames; }
    // Whether the effect of a tab is switched on (false for the plug-in tab).
    bool isTabActive (int id) const;

    // The sidebar's actions, also reachable for the window's owner and tests.
    void moveInChain (int from, int to);
    void resetChainOrder();
    void saveDeviceDsp();
    void loadDeviceDsp();

    struct EffectSwitch
    {
        std::function<bool()> isOn;
        std::function<void (bool)> setOn;
    };

private:
    void globalFocusChanged (juce::Component* focused) override;
    void buildPluginTab();
    void powerChanged (int id, bool on);
    void rebuildSidebarLater();
    juce::String currentDeviceId() const;
    void showWarning (const juce::String& title, const juce::String& message);

    PlaybackEngine& engine;
    OutputDeviceProfileManager& profiles;
    DSPChainOrder* chainOrder = nullptr;
    DSPChainOrder::Order shownOrder {}; // the order the sidebar's rows were built in
    DspEffectBank* bank = nullptr;
    std::array<EffectSwitch, numTabs> switches;

    juce::UndoManager undoManager;
    std::array<juce::String, numTabs> tabNames;
    std::array<std::unique_ptr<ScrollableTabWrapper>, numTabs> tabs;
    std::array<DSPControl*, numTabs> controls {};
    std::unique_ptr<PluginListControl> pluginListControl;
    DSPSidebar sidebar;
    ContentArea contentArea;
    juce::Component* currentTab = nullptr;
    WindowContent windowContent { *this };
    int currentTabIndex = 0;
    // The engine's: one save point per file.
    DSPConfigManager& dspConfig;
    DspLookAndFeel dspLookAndFeel;
    std::unique_ptr<HoverTooltips> tooltips;
    std::unique_ptr<korvo::platform::FileDialog> fileChooser;
    bool focusInside = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DSPPanel)
    JUCE_DECLARE_NON_COPYABLE (DSPPanel)
};
