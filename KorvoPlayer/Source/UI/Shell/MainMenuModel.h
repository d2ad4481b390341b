#pragma once

#include "KorvoPch.h"
#include "UI/Shell/MainMenuItemIds.h"

class MenuCommandManager;
class MusicLibrary;
class PlaybackEngine;
class SessionManager;
class SystemShellManager;
class ToolsManager;
class VisualizationManager;

// Model of the application's menu bar: File, View, Playback, Settings, Tools and Help. Every menu
// is built afresh when asked for, so names, ticks and enabled states follow the live state. There
// is no system menu bar on this desktop: the model is what the window's own menus and the tests
// read.
class MainMenuModel : public juce::MenuBarModel
{
public:
    // Ids of the items that carry their own action.
    using ItemIds = MainMenuItems::ItemIds;
    using enum MainMenuItems::ItemIds;

    // The static background styles 0..29, then the automatic one (30).
    static constexpr int autoStaticStyle = 30;
    static juce::String staticStyleKey (int style);

    // What the menus read of the main window. Without an engine there is no window: the menus
    // list their items without live state, and the effects menu says there are none.
    struct Host
    {
        PlaybackEngine* engine = nullptr;
        MusicLibrary* library = nullptr;
        // The window's own information about each command (its tick and whether it is enabled).
        juce::ApplicationCommandTarget* commandTarget = nullptr;
        // The window's managers, looked up when a menu is built or an item chosen (null before
        // they are made, or once gone).
        std::function<ToolsManager*()> tools;
        std::function<SessionManager*()> session;
        std::function<VisualizationManager*()> visualization;
        std::function<MenuCommandManager*()> commands;
        std::function<SystemShellManager*()> shell;
        std::function<bool()> isFullScreen, isWallpaperEnabled;
        // After the recent lists were cleared.
        std::function<void()> menuStateChanged;
    };

    MainMenuModel (juce::ApplicationCommandManager& commandManager, Host host);
    ~MainMenuModel() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // Adds one command item: the label (or the command's registered short name), its key
    // shortcut, the icon and the tick; the window's own information about the command, when it
    // has a name, decides the tick and whether the item is enabled.
    static void addCommandItemWithIcon (juce::PopupMenu& menu, juce::ApplicationCommandManager& commandManager,
                                        juce::ApplicationCommandTarget* commandTarget, int commandId, std::unique_ptr<juce::Drawable> icon,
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
    Host host;
    Rebuilder rebuilder { *this };
    int rebuilds = 0;
};
