#pragma once

#include "KorvoPch.h"

class MainComponent;

// Model of the application's menu bar. The system menu bar is built from it where the platform
// has one; its menus are filled as their commands come into the program.
class MainMenuModel : public juce::MenuBarModel
{
public:
    MainMenuModel (juce::ApplicationCommandManager& commandManager, MainComponent* mainComponent);
    ~MainMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // Asks for the menus to be rebuilt once the current message has been handled.
    void requestRebuild();

    int getNumRebuilds() const noexcept { return rebuilds; }

private:
    struct Rebuilder : public juce::AsyncUpdater
    {
        explicit Rebuilder (MainMenuModel& m) : model (m) {}
        void handleAsyncUpdate() override;
        MainMenuModel& model;
    };

    juce::ApplicationCommandManager& commandManager;
    MainComponent* mainComponent;
    Rebuilder rebuilder { *this };
    int rebuilds = 0;
};
