#include "UI/MainComponent.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/LyricsViewPanel.h"
#include "UI/SidebarManager.h"

// The lyrics panel and the audio effects popup, and the controls that open them.
void MainComponent::setupLyricsAndEffects()
{
    bottomBar.onShowLyrics = [this] { toggleLyricsPanel(); };

    audioEffectPopup = std::make_unique<AudioEffectPopup>();
    audioEffectPopup->connectToEngine (playbackEngine);
    playbackEngine.addPlaybackListener (audioEffectPopup.get());
    // The DSP panel, its plug-in management and the plug-in editor windows are not built yet:
    // their callbacks stay empty and the popup disables the two buttons that need them.

    bottomBar.onOpenDsp = [this] { showAudioEffectsPopup(); };
    if (sidebarManager != nullptr)
        sidebarManager->getToolsModel().onItemClicked = [this] (int row)
        {
            if (row == 0)
                showAudioEffectsPopup();
        };
}

void MainComponent::teardownLyricsAndEffects()
{
    if (audioEffectPopup != nullptr)
        playbackEngine.removePlaybackListener (audioEffectPopup.get());
    audioEffectPopup.reset();
    lyricsPanel.reset();
}

void MainComponent::showAudioEffectsPopup()
{
    if (audioEffectPopup != nullptr)
        audioEffectPopup->showPopup (*this);
}

void MainComponent::toggleLyricsPanel()
{
    if (lyricsPanel == nullptr)
        lyricsPanel = std::make_unique<LyricsPanel> (playbackEngine);
    if (lyricsPanel->isOpen())
        lyricsPanel->close();
    else
        lyricsPanel->open (*this);
}
