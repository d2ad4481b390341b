#pragma once

#include "KorvoPch.h"

// The pages the main window shows; the numbers are those the pages and the web bridge use.
enum class MainView
{
    None = 0,
    Home = 1,
    NowPlaying = 2,
    AllMusic = 3,
    History = 4,
    Statistics = 5,
    Dsp = 6,
    Radio = 7,
    PlaylistPanel = 8,
    Favorites = 9,
    Playlists = 10
};

// Where the main window puts its parts, as plain rectangles, so that every size can be checked
// without a window. The sidebar state belongs to the sidebar; the window updates it on resize.
namespace MainWindowLayout
{
constexpr int titleBarHeight = 48;
constexpr int bottomBarHeight = 74;
constexpr int collapsedSidebarWidth = 68;
constexpr int minExpandedSidebarWidth = 190;
constexpr int defaultExpandedSidebarWidth = 300;
constexpr int minPageWidthBesideSidebar = 300;
// Where the transport bar draws its cover: 8 px inside the now-playing button, which stands at 16, 4.
constexpr int coverHotspotX = 24, coverHotspotFromBottom = 62, coverHotspotSize = 50;
// Space above and beside the navigation list inside the sidebar.
constexpr int navListTop = 12;

struct SidebarState
{
    int width = defaultExpandedSidebarWidth;
    int referenceWidth = 0; // the first window width seen; 0 until then
    bool collapsed = false;
    bool autoCollapsed = false;
    int expandedWidth = defaultExpandedSidebarWidth;

    // From the "sidebarExpandedWidth" and "sidebarCollapsed" settings.
    void applySettings (int storedExpandedWidth, bool startCollapsed);
};

// Collapses the sidebar when the window gets narrow and brings it back when the window widens
// again, unless the user collapsed it.
void applyAutoCollapse (SidebarState& sidebar, int windowWidth);
int collapseThreshold (int referenceWidth);

struct Input
{
    int width = 0, height = 0;
    float bottomBarVisibility = 1.0f;
    MainView view = MainView::None;
    int sidebarWidth = defaultExpandedSidebarWidth;
    int navListHeight = 0;
};

struct Result
{
    juce::Rectangle<int> titleBar, mainArea, sidebar, navList, bottomBar, coverHotspot, page, dialogOverlay;
    bool hasPage = false;
    int visibleBottomBar = 0;
};

int visibleBottomBarPixels (float visibility);
Result compute (const Input& in);
} // namespace MainWindowLayout
