#pragma once

#include "KorvoPch.h"
#include "UI/ToolsPopup.h"

class AIChatWindow;
class CustomTitleBar;
class DialogManager;
class MusicLibrary;
class PlaybackEngine;
class PlaybackHistory;
struct MusicFile;
class AudiogramWindow;
class BatchConvertWindow;
class DemucsWindow;
class PluginMarketplaceWindow;
class ToolWindow;
class LibrarySyncWindow;
class HelpBrowserWindow;

// The player's tools: the list the Tools menu and the title bar's tools popup offer, and the
// windows they open (at most one of each kind, made on first use). Web tools live in folders of
// the tools root, each with its page and an optional manifest "plugin.json". Message thread only.
class ToolsManager
{
public:
    using ToolItem = ToolsPopup::ToolItem;

    // What the tools reach of the main window.
    struct Host
    {
        // Parent of the tools popup and of notices; the tool windows take its size. Answers
        // that come after it is gone do nothing.
        juce::Component& window;
        PlaybackEngine& engine;
        MusicLibrary& library;
        PlaybackHistory& history;
        std::function<void (const juce::String& path)> openAndPlayFile;
        std::function<void (const MusicFile&)> playFileFromLibrary;
        // The visualisation's blurred cover, the assistant's backdrop (empty when none).
        std::function<juce::Image()> blurredBackground;
        std::function<void (const juce::String& category)> showStore;
        // The main window back from the tray, un-minimised, in front, on the now-playing page.
        std::function<void()> showNowPlaying;
        // The dialogs that apply a web wallpaper; null while there is no desktop wallpaper.
        std::function<DialogManager*()> wallpaperDialogs;
        // The title bar with the tools button (null before it is made).
        std::function<CustomTitleBar*()> titleBar;
    };

    explicit ToolsManager (Host host);
    ~ToolsManager();

    // For a quit that runs no destructor: a running conversion stops and takes its unfinished
    // file away, the tools' temporary folders (split chunks, save spills) are deleted. Waits a
    // moment at most; finished outputs stay.
    void prepareForFastExit();

    juce::Array<ToolItem> collectTools();
    void fillToolsMenu (juce::PopupMenu& menu);
    void handleToolsClicked();

    void showAIChatWindow();
    // The assistant's web-wallpaper callback: the installed wallpaper of that name set as the
    // desktop's page and switched on; what went wrong, or empty.
    static juce::String applyWebWallpaper (DialogManager* dialogs, const juce::String& name);
    AIChatWindow* getAIChatWindow() const noexcept { return aiChatWindow.get(); }
    void openDemucsWindow (const juce::String& trackPath);
    void openAudiogramWindow (const juce::String& trackPath);
    void showLibrarySyncWindow();
    void showMarketplaceWindow();
    void showBatchConvertWindow (const juce::Array<juce::File>& files);
    void openToolWindow (const juce::String& id);

    ToolsPopup* getToolsPopup() const noexcept { return toolsPopup.get(); }
    DemucsWindow* getDemucsWindow() const noexcept { return demucsWindow.get(); }
    AudiogramWindow* getAudiogramWindow() const noexcept { return audiogramWindow.get(); }
    BatchConvertWindow* getBatchConvertWindow() const noexcept { return batchConvertWindow.get(); }
    ToolWindow* getToolWindow() const noexcept { return toolWindow.get(); }
    // The help window of the tools popup's help button, on its disclaimer topic.
    HelpBrowserWindow* getToolsHelpWindow() const noexcept { return toolsHelpWindow.get(); }

    // The installed web tools: direct subfolders of the tools root with "dist/index.html",
    // newest-modified first.
    static juce::Array<juce::File> installedTools (const juce::File& toolsRoot);
    // The window's size for a manifest on a display of that dpi, given the main window's size.
    static juce::Rectangle<int> toolWindowSize (const juce::var& manifest, double dpi, int ownerWidth, int ownerHeight);

    // How an unbuilt tool says so (an in-window notice by default; tests record the name).
    std::function<void (const juce::String& nameKey)> reportUnavailable;
    // Where "Tool project not found" goes (a message box by default; tests record the text).
    std::function<void (const juce::String& text)> reportMissingTool;

private:
    void unavailable (const juce::String& nameKey);
    static void deferReset (std::shared_ptr<std::atomic<bool>> alive, std::function<void()> reset);
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    Host host;
    std::unique_ptr<ToolsPopup> toolsPopup;
    std::unique_ptr<HelpBrowserWindow> toolsHelpWindow;
    std::unique_ptr<DemucsWindow> demucsWindow;
    std::unique_ptr<AudiogramWindow> audiogramWindow;
    std::unique_ptr<AIChatWindow> aiChatWindow;
    std::unique_ptr<PluginMarketplaceWindow> marketplaceWindow;
    std::unique_ptr<BatchConvertWindow> batchConvertWindow;
    std::unique_ptr<ToolWindow> toolWindow;
    std::unique_ptr<LibrarySyncWindow> librarySyncWindow;
    juce::String toolWindowId;
};
