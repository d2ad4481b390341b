#include "UI/MainMenuModel.h"
#include "UI/MenuCommandManager.h"
#include "Platform/PlatformUtils.h"

MainMenuModel::MainMenuModel (juce::ApplicationCommandManager& cm, MainComponent* mc) : commandManager (cm), mainComponent (mc)
{
    setApplicationCommandManagerToWatch (&commandManager);
}

MainMenuModel::~MainMenuModel()
{
    setApplicationCommandManagerToWatch (nullptr);
}

juce::StringArray MainMenuModel::getMenuBarNames()
{
    return { TRANS ("File"), TRANS ("View"), TRANS ("Playback"), TRANS ("Settings"), TRANS ("Tools"), TRANS ("Help") };
}

juce::PopupMenu MainMenuModel::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu menu;
    if (index == 3)
        menu.addCommandItem (&commandManager, MenuCommandManager::settingsCommand);
    else if (index == 5)
        menu.addCommandItem (&commandManager, MenuCommandManager::aboutCommand);
    return menu;
}

void MainMenuModel::menuItemSelected (int, int) {}

void MainMenuModel::applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&)
{
    requestRebuild();
}

void MainMenuModel::requestRebuild()
{
    menuItemsChanged();
    rebuilder.triggerAsyncUpdate();
}

void MainMenuModel::Rebuilder::handleAsyncUpdate()
{
    ++model.rebuilds;
    if (PlatformUtils::isNativeMainMenuInstalled())
        PlatformUtils::TB_rebuildNativeMainMenuBar();
}
