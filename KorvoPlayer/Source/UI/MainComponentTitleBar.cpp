// The main window's title bar and what its buttons reach.
#include "UI/MainComponent.h"
#include "UI/DialogManager.h"
#include "UI/SystemShellManager.h"
#include "UI/TitleBarActions.h"
#include "Web/WebViewPageSetup.h"

void MainComponent::setupTitleBar()
{
    titleBar = std::make_unique<CustomTitleBar>();
    juce::Component::SafePointer<MainComponent> safeThis (this);
    titleBarActions = std::make_unique<TitleBarActions> (TitleBarActions::Host {
        *this, [safeThis]() -> juce::ResizableWindow* { return safeThis != nullptr ? safeThis->mainWindow : nullptr; }, {}, {}, {}, {} });
    titleBarActions->targets.store.baseUrl = WebViewPageSetup::storeBaseUrl();
    titleBar->getAvatar().storeBaseUrl = WebViewPageSetup::storeBaseUrl();
    // ---- Hook: the search controller fills targets.search once it exists; until then the field
    //      only takes text.
    // ---- Hook: the store sign-in (token, user, login, balance, logout) and the store window fill
    //      targets.store and the avatar's getLogin, and call titleBar->refreshAccountState()
    //      whenever the login changes; signed out, the account button offers the login.
    // ---- Hook: DialogManager::showSettings fills targets.showSettings.
    titleBarActions->targets.toggleMiniPlayer = [safeThis]
    {
        if (safeThis != nullptr && safeThis->systemShellManager != nullptr)
            safeThis->systemShellManager->toggleMiniPlayer();
    };
    titleBarActions->targets.showRemoteControl = [safeThis]
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->handleRemoteControlClicked();
    };
    // The remote-control popup hangs under its button; its master switch lights the button.
    dialogManager->hooks.remoteControlAnchor = [safeThis]() -> std::pair<juce::Rectangle<int>, int>
    {
        if (safeThis == nullptr || safeThis->titleBar == nullptr)
            return {};
        auto& bar = *safeThis->titleBar;
        return { bar.remoteControlButton.getScreenBounds(), bar.getScreenBounds().getBottom() };
    };
    dialogManager->hooks.setRemoteControlLit = [safeThis] (bool on)
    {
        if (safeThis != nullptr && safeThis->titleBar != nullptr)
            safeThis->titleBar->remoteControlButton.setToggleState (on, juce::dontSendNotification);
    };
    // ---- Hook: DialogManager::handleWallpaperClicked fills targets.showWallpaperSettings.
    // ---- Hook: the daily recommendation popup, the tools popup, the notifications panel and the
    //      downloads window fill toggleDailyPick, toggleTools, toggleNotifications and
    //      toggleDownloads.
    titleBarActions->attach (*titleBar);
    addAndMakeVisible (*titleBar);
}
