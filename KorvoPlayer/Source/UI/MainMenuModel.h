#pragma once

#include "KorvoPch.h"

class MainComponent;

// Model of the application's menu bar: File, View, Playback, Settings, Tools and Help. Every menu
// is built afresh when asked for, so names, ticks and enabled states follow the live state. There
// is no system menu bar on this desktop: the model is what the window's own menus and the tests
// read.
class MainMenuModel : public juce::MenuBarModel
{
public:
    // Ids of the items that carry their own action.
    enum ItemIds
    {
        clearRecentFilesItem = 0x4c00,
        noEffectsItem = 0x4c01,
        aiAssistantItem = 0x4c0f,
        firstToolItem = 0x4c10
    };

    // The static background styles 0..29, then the automatic one (30).
    static constexpr int autoStaticStyle = 30;
    static juce::String staticStyleKey (int style);

    MainMenuModel (juce::ApplicationCommandManager& commandManager, MainComponent* mainComponent);
    ~MainMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // Adds one command item: the label (or the command's registered short name), its key
    // shortcut, the icon and the tick; the window's own information about the command, when it
    // has a name, decides the tick and whether the item is enabled.
    static void addCommandItemWithIcon (juce::PopupMenu& menu, juce::ApplicationCommandManager& commandManager,
                                        MainComponent* mainComponent, int commandId, std::unique_ptr<juce::Drawable> icon,
                                        bool ticked, const juce::String& label);

    // Asks for the menus to be rebuilt once the current message has been handled.
    void requestRebuild();

    int getNumRebuilds() const noexcept { return rebuilds; }

private:
    juce::PopupMenu buildFileMenu();
    juce::PopupMenu buildViewMenu();
    juce::PopupMenu buildPlaybackMenu();
    juce::PopupMenu buildSettingsMenu();
    juce::PopupMenu buildVisualisationMenu();
    void addCommand (juce::PopupMenu& menu, int commandId, std::unique_ptr<juce::Drawable> icon, bool ticked = false,
                     const juce::String& label = {});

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
