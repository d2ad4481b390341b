#pragma once

#include "KorvoPch.h"

class MainComponent;
class AIChatWindow;
class PluginMarketplaceWindow;

// The player's tools: the list the Tools menu and the tools popup offer, and the windows they
// open. Of the tool windows only the assistant chat is built; every other opener tells the user
// that the tool is not available instead of pretending to open it. Message thread only.
class ToolsManager
{
public:
    struct ToolItem
    {
        juce::String title, subtitle;
        int category = 0; // 0 built-in, 1 from the marketplace, 2 installed by the user
        std::function<void()> action;
    };

    explicit ToolsManager (MainComponent& owner);
    ~ToolsManager();

    juce::Array<ToolItem> collectTools();
    // The menu bar's Tools menu: the assistant, then one item per tool, a separator between kinds.
    void fillToolsMenu (juce::PopupMenu& menu);

    // Creates the one chat window on first use; every call sizes it to the main window's
    // content and shows it.
    void showAIChatWindow();
    AIChatWindow* getAIChatWindow() const noexcept { return aiChatWindow.get(); }
    void openDemucsWindow (const juce::String& trackPath);
    void openAudiogramWindow (const juce::String& trackPath);
    void showLibrarySyncWindow();
    void showMarketplaceWindow();
    void showBatchConvertWindow (const juce::Array<juce::File>& files);

    // How an unbuilt tool says so (an in-window notice by default; tests record the name).
    std::function<void (const juce::String& nameKey)> reportUnavailable;

private:
    void unavailable (const juce::String& nameKey);
    MainComponent& owner;
    std::unique_ptr<AIChatWindow> aiChatWindow;
    std::unique_ptr<PluginMarketplaceWindow> marketplaceWindow;
};
