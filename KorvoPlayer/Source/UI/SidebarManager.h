#pragma once

#include "KorvoPch.h"
#include "UI/Controls/SeekBars.h"
#include "UI/MainWindowLayout.h"
#include "UI/SidebarFolderTree.h"
#include "UI/SidebarNavigationList.h"

class MusicLibrary;
struct MusicFile;
class PlaybackEngine;
class PageManager;

// The controller of the main window's left sidebar: the navigation entries, the tools list, the
// imported-folders tree and the width divider. It fills the tree from the library, keeps the
// highlights in step with the current page and playlist, runs library scans that end in a
// rebuilt sidebar, removes folders and refreshes the views after library changes. Message
// thread only; a scan's worker hands back through the message queue.
class SidebarManager
{
public:
    struct Host
    {
        juce::Component& owner;
        MusicLibrary& library;
        PlaybackEngine& engine;
        PageManager& pages;
        NavListBoxModel& navModel;
        NavListBox& navList;
        MainWindowLayout::SidebarState& sidebar;
        std::function<bool()> isVisualizationActive;
        std::function<float()> bottomBarVisibility;
    };

    struct NavEntry
    {
        int id = 0;
        juce::String label;  // translation key
        NavListBoxModel::SvgType icon = NavListBoxModel::SvgType::None;
        std::function<void()> action;
    };

    explicit SidebarManager (Host host);
    ~SidebarManager();

    void setup();
    // The entries' names and the folder section's title in the language in force.
    void translateTexts();
    std::vector<NavEntry> getNavEntries();

    // Scans the library folders on a worker thread, then rebuilds the sidebar on the message
    // thread. The start-up branch also restores the first page and the saved session. A later
    // scan calls `perTrack` on its thread for each track it writes.
    void buildSidebarFromLibrary (bool isStartup, std::function<void()> onDone, bool forceRescan,
                                  std::function<void (const MusicFile&)> perTrack = {});
    // What a scan's end runs on the message thread (buildSidebarFromLibrary's second half), for
    // a scan that was started before the sidebar existed.
    std::function<void()> makeAfterScan (bool isStartup, std::function<void()> onDone);
    // The start-up page and the folder tree from what library.db holds, before any scan: the
    // window shows the library as soon as it is read; the scan's end brings both up to date.
    void showStoredLibrary();
    void rebuildSidebarModelFromLibrary();
    // True when the folder rows were built from these items as they are now.
    bool showsFolders (const juce::Array<PlaylistItem>& items) const;
    void rebuildSidebarModel (const juce::Array<PlaylistItem>& items);
    void restoreNavAndSidebarSelection (int playlistIndex);
    void syncNavSelectionForIndex (int playlistIndex);
    int findFolderPlaylistIndexByPath (const juce::String& path) const;
    juce::String getCurrentFolderPath() const;

    // Removes an imported folder (index into the library's folder list, or its path) with its
    // tracks; an index or path the library does not list changes nothing. Returns whether a
    // folder was removed.
    bool removeFolder (int folderIndex);
    bool removeFolder (const juce::File& folder);

    void refreshViewsAfterLibraryMutation();
    void setSidebarCollapsed (bool collapsed);
    // A drag step of the divider, the pointer at x in the window: icons only below 150, else
    // the expanded width (190 at least, leaving 300 for the page); its release stores the state.
    void resizeSidebarTo (int x);
    void saveSidebarWidth() const;
    static constexpr const char* sidebarExpandedWidthKey = "sidebarExpandedWidth";
    static constexpr const char* sidebarCollapsedKey = "sidebarCollapsed";
    // The window lays itself out again for a new sidebar width.
    std::function<void()> onWidthChanged;
    // The lists follow the sidebar state however it changed (a toggle, or a window grown or
    // shrunk past the collapse width): icons only, and no folder tree, while collapsed.
    void followCollapsedState();
    // Places the sidebar's widgets and the playlist panel area inside `area` (the band between
    // the title bar and the visible bottom bar).
    void layoutMainArea (juce::Rectangle<int> area, int = 0, int = 0);
    // Clears the folder tree's selection without any callback.
    void clearFolderSelection();

    int getCurrentPlaylistIndex() const noexcept { return currentPlaylistIndex; }
    // Sets the shown index and remembers which item it names.
    void setCurrentPlaylistIndex (int index);

    ExpandedListbox& getFolderList() noexcept { return folderList; }
    juce::ListBox& getToolsList() noexcept { return toolsList; }
    NavListBoxModel& getToolsModel() noexcept { return toolsModel; }
    ResizableDivider& getDivider() noexcept { return divider; }
    juce::Rectangle<int> getPanelArea() const noexcept { return panelArea; }

    // Runs after the first scan's session restore (the window's library-loaded step).
    std::function<void()> onStartupRestore;
    // Pages that show library data refresh themselves (view is the current one).
    std::function<void (MainView)> onLibraryViewsChanged;
    // Whether the library has finished its first load: until then navigation does nothing.
    std::function<bool()> isLibraryLoaded;

    static constexpr int toolsRowHeight = 32;
    static constexpr int sectionBottomMargin = 15;

private:
    void afterScan (bool isStartup, int playlistIndexAtCall);
    void selectNavRowReporting (int row);
    // Where the shown item stands in the library's items now (-1: gone).
    int indexOfShownItem() const;
    bool shownUserPlaylistWasDeleted() const;

    Host host;
    NavListBoxModel toolsModel;
    juce::ListBox toolsList;
    ExpandedListbox folderList;
    ResizableDivider divider;
    int currentPlaylistIndex = 0;
    // The item the shown index named when it was set: a folder added or gone before it moves it.
    PlaylistItemType shownItemType = PlaylistItemType::Folder;
    juce::String shownItemId;
    juce::Rectangle<int> panelArea;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (SidebarManager)
};
