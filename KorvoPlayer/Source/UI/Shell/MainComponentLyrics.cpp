/*
 * Connects the lyrics panel, its settings sheet, the audio effects popup and the DSP window to the
 * bottom bar, the menu hooks, the sidebar tools and the playback engine. The settings sheet and
 * the popup are built during setup, while the DSP window and the lyrics panel are built on first
 * use and then kept until teardown. The menu and sidebar managers must exist before setup runs,
 * because their hooks are skipped when they are null. The popup and the DSP window tell each other
 * about plug-in changes through their onPluginsChanged callbacks.
 */
#include "UI/Shell/MainComponent.h"
#include "UI/WindowGeometry.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/PluginEditorWindow.h"
#include "UI/DspWindow/PluginListControl.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/ToolsManager.h"

// The lyrics panel and the audio effects popup, and the controls that open them.
void MainComponent::setupLyricsAndEffects()
{
    bottomBar.onShowLyrics = [this] { toggleLyricsPanel(); };

    lyricsSettingsPanel = std::make_unique<LyricsSettingsPanel>();
    // The sheet opens below the title bar: its window buttons stay in reach (closing the window
    // with the sheet open included).
    lyricsSettingsPanel->hostArea = [this] (const juce::Component& host)
    {
        // getBottom() is in the coordinates of the title bar's parent, so it only counts when that
        // parent is the host. With a visible bar ending at y = 32 in a host 800 high, the sheet
        // gets the 768 below it; otherwise it gets the full bounds.
        const int top = titleBar != nullptr && titleBar->isVisible() && titleBar->getParentComponent() == &host ? titleBar->getBottom() : 0;
        return host.getLocalBounds().withTrimmedTop (top);
    };
    lyricsSettingsPanel->onShowMiniPlayerChanged = [this] (bool shown)
    {
        if (systemShellManager != nullptr)
            systemShellManager->setNotchLyricsShown (shown);
    };

    audioEffectPopup = std::make_unique<AudioEffectPopup>();
    audioEffectPopup->connectToEngine (playbackEngine);
    // The engine is handed a raw pointer, so teardown has to remove the popup before destroying
    // it.
    playbackEngine.addPlaybackListener (audioEffectPopup.get());
    audioEffectPopup->onOpenDsp = [this] { showDspPanel(); };
    audioEffectPopup->onAddPlugin = [this]
    {
        // A plug-in can be added from the popup before the DSP window was ever opened, so the
        // panel is created here on demand.
        if (dspPanel == nullptr)
            createDspPanel();
        dspPanel->addExternalPlugin();
    };
    audioEffectPopup->onPluginsChanged = [this]
    {
        // The list control is refreshed only if the DSP window exists, but the plug-in list is
        // saved either way.
        if (dspPanel != nullptr)
            if (auto* list = dspPanel->getPluginListControl())
                list->refresh();
        DSPPanel::savePluginList (playbackEngine.pluginManager);
    };
    audioEffectPopup->onOpenPluginEditor = [this] (int index)
    {
        auto& list = playbackEngine.pluginManager.plugins;
        // The index is checked against the list as it is at the time of the call: with three
        // plug-ins, 0 to 2 pass, while -1 and 3 are ignored. An entry may also be there without a
        // loaded instance, and then no editor opens.
        if (juce::isPositiveAndBelow (index, (int) list.size()) && list[(size_t) index] != nullptr
            && list[(size_t) index]->instance != nullptr)
            PluginEditorWindow::showForProcessor (list[(size_t) index]->instance.get(), list[(size_t) index]->name);
    };
    audioEffectPopup->onClosePluginEditor = [] (juce::AudioPluginInstance* instance) { PluginEditorWindow::closeFor (instance); };

    bottomBar.onOpenDsp = [this] { showDspPanel(); };
    if (menuCommandManager != nullptr)
    {
        menuCommandManager->hooks.showDspPanel = [this] { showDspPanel(); };
        menuCommandManager->hooks.enterVisualisation = [this] { visualizationManager->enterVisualizationMode (true); };
        menuCommandManager->hooks.exitVisualisation = [this] { visualizationManager->exitVisualizationMode(); };
        menuCommandManager->hooks.showLyricsSettings = [this] { showLyricsSettings(); };
        // Answers false for a panel not yet created, so asking never builds one.
        menuCommandManager->hooks.isDspPanelVisible = [this] { return dspPanel != nullptr && dspPanel->isVisible(); };
    }
    if (sidebarManager != nullptr)
        sidebarManager->getToolsModel().onItemClicked = [this] (int row)
        {
            // The row numbers follow the order of items in the tools model; reordering them there
            // means changing them here. Other rows do nothing.
            if (row == 0)
                showAudioEffectsPopup();
            else if (row == 1 && toolsManager != nullptr)
                toolsManager->showAIChatWindow();
        };
}

void MainComponent::teardownLyricsAndEffects()
{
    // No editor outlives the window: the plug-ins go with the engine.
    PluginEditorWindow::closeAll();
    // An open DSP window saves on its way out; without one the state is saved here.
    if (dspPanel != nullptr)
        playbackEngine.removePlaybackListener (dspPanel.get());
    else
        saveEffectState();
    // Destroyed only after it has left the engine's listeners, which would otherwise keep a
    // dangling pointer. The popup below follows the same order.
    dspPanel.reset();
    if (audioEffectPopup != nullptr)
        playbackEngine.removePlaybackListener (audioEffectPopup.get());
    audioEffectPopup.reset();
    lyricsPanel.reset();
    lyricsSettingsPanel.reset();
}

void MainComponent::showLyricsSettings()
{
    if (lyricsSettingsPanel != nullptr)
        lyricsSettingsPanel->showPanel (*this);
}

void MainComponent::createDspPanel()
{
    dspPanel = std::make_unique<DSPPanel> (playbackEngine);
    playbackEngine.addPlaybackListener (dspPanel.get());
    dspPanel->onDirectToggled = [this] (bool on) { playbackEngine.setExclusivePassthrough (on); };
    // Gives the new panel the current passthrough state by a direct call; an engine without a DSP
    // source counts as off.
    dspPanel->onPassthroughChanged (playbackEngine.dspSource != nullptr && playbackEngine.dspSource->passthrough.load());
    dspPanel->onPluginsChanged = [this]
    {
        if (audioEffectPopup != nullptr)
            audioEffectPopup->refreshPluginToggles();
    };
}

void MainComponent::saveEffectState()
{
    // The effect settings need a bank to read from; the plug-in list is saved even without one.
    if (playbackEngine.effectBank != nullptr)
        playbackEngine.dspConfigManager.saveConfig (*playbackEngine.effectBank);
    DSPPanel::savePluginList (playbackEngine.pluginManager);
}

void MainComponent::showDspPanel()
{
    if (dspPanel == nullptr)
        createDspPanel();
    // Its first showing puts it on the monitor of the main window; later ones leave it where the
    // user put it.
    if (auto& props = dspPanel->getProperties(); ! props.contains ("korvoPlacedOnDisplay"))
    {
        // The mark is kept on the panel itself, so it lasts as long as that panel does and a newly
        // created one is centred again.
        props.set ("korvoPlacedOnDisplay", true);
        WindowGeometry::centreOnDisplayOf (*dspPanel, *this, dspPanel->getWidth(), dspPanel->getHeight());
    }
    dspPanel->setVisible (true);
    // The panel may have been minimised earlier, so showing it also restores it; toFront (true)
    // then gives it the keyboard focus.
    dspPanel->setMinimised (false);
    dspPanel->toFront (true);
}

void MainComponent::showAudioEffectsPopup()
{
    if (audioEffectPopup != nullptr)
        audioEffectPopup->showPopup (*this);
}

void MainComponent::toggleLyricsPanel()
{
    // Closing keeps the panel object, so the stored look is applied once, at creation, and not on
    // each opening.
    if (lyricsPanel == nullptr)
    {
        lyricsPanel = std::make_unique<LyricsPanel> (playbackEngine);
        applyStoredLyricsLook();
    }
    if (lyricsPanel->isOpen())
        lyricsPanel->close();
    else
        lyricsPanel->open (*this);
}
