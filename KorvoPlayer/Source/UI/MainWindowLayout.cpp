/*
 * Turns a window size, a sidebar width and the chosen view into the rectangles of the main
 * window's parts, by arithmetic alone. SidebarState is the memory between resizes: applySettings
 * fills it, and applyAutoCollapse then changes its width as the window crosses a threshold.
 * compute takes a sidebar width as plain input and keeps nothing, so equal inputs give equal
 * results.
 */
#include "UI/MainWindowLayout.h"

namespace MainWindowLayout
{
// Clearing autoCollapsed marks a collapsed start as the user's choice, which applyAutoCollapse
// never undoes. A stored width of 120 is raised to 190.
void SidebarState::applySettings (int storedExpandedWidth, bool startCollapsed)
{
    expandedWidth = juce::jmax (minExpandedSidebarWidth, storedExpandedWidth);
    collapsed = startCollapsed;
    autoCollapsed = false;
    width = startCollapsed ? collapsedSidebarWidth : expandedWidth;
}

int collapseThreshold (int referenceWidth)
{
    // A reference of 1500 gives 1000; 1200 would give 800, so the floor of 900 applies.
    return juce::jmax (900, referenceWidth * 2 / 3);
}

void applyAutoCollapse (SidebarState& s, int windowWidth)
{
    // Only the first real width is kept, so later resizes do not move the threshold.
    if (s.referenceWidth == 0 && windowWidth >= 1)
        s.referenceWidth = windowWidth;

    const int threshold = collapseThreshold (s.referenceWidth);
    if (windowWidth > threshold)
    {
        if (s.collapsed && s.autoCollapsed)
        {
            s.autoCollapsed = false;
            // The page keeps 300 px beside the sidebar: with expandedWidth 700 in a 950 px window,
            // the sidebar comes back at 650.
            s.width = s.expandedWidth < minExpandedSidebarWidth
                          ? minExpandedSidebarWidth
                          : juce::jmax (minExpandedSidebarWidth, juce::jmin (s.expandedWidth, windowWidth - minPageWidthBesideSidebar));
            s.collapsed = false;
        }
    }
    else if (! s.collapsed)
    {
        // expandedWidth is left alone, so the width to return to survives the collapse.
        s.autoCollapsed = true;
        s.width = collapsedSidebarWidth;
        s.collapsed = true;
    }
}

int visibleBottomBarPixels (float visibility)
{
    const int pixels = juce::roundToInt (visibility * (float) bottomBarHeight);
    return pixels > 0 ? pixels : 0;
}

Result compute (const Input& in)
{
    Result r;
    const int w = juce::jmax (0, in.width), h = juce::jmax (0, in.height);
    const int titleH = juce::jmin (h, titleBarHeight);
    r.visibleBottomBar = visibleBottomBarPixels (in.bottomBarVisibility);

    r.titleBar = { 0, 0, w, titleH };
    r.mainArea = { 0, titleH, w, juce::jmax (0, h - r.visibleBottomBar - titleH) };
    r.sidebar = r.mainArea.withWidth (juce::jlimit (0, w, in.sidebarWidth));
    const int navY = r.sidebar.getY() + juce::jmin (navListTop, r.sidebar.getHeight());
    r.navList = { r.sidebar.getX(), navY, r.sidebar.getWidth(), juce::jlimit (0, r.sidebar.getBottom() - navY, in.navListHeight) };
    r.bottomBar = { 0, h - bottomBarHeight, w, bottomBarHeight };
    r.coverHotspot = { coverHotspotX, h - coverHotspotFromBottom, coverHotspotSize, coverHotspotSize };

    // Capping at w keeps the page's width from going negative when the sidebar is wider than the
    // window.
    const int pageX = juce::jmin (w, in.sidebarWidth);
    switch (in.view)
    {
        case MainView::Home:
        case MainView::NowPlaying:
            // These two pages run down to the window's bottom edge, behind the bottom bar.
            r.page = { pageX, titleH, w - pageX, h - titleH };
            r.hasPage = true;
            break;
        case MainView::AllMusic:
        case MainView::History:
        case MainView::Statistics:
        case MainView::Dsp:
        case MainView::Radio:
        case MainView::Favorites:
        case MainView::Playlists:
        {
            // The full bar height comes off whatever its visibility, so these pages keep their
            // size while the bar slides. At h = 700 the page spans 48 to 626.
            const int m = juce::jmax (0, h - bottomBarHeight);
            const int top = juce::jmin (m, titleBarHeight);
            r.page = { pageX, top, w - pageX, m - top };
            r.hasPage = true;
            break;
        }
        case MainView::None:
        case MainView::PlaylistPanel: // its manager keeps the bounds it chose
            break;
    }

    // The overlay, unlike the pages, grows as the bar hides.
    r.dialogOverlay = { 0, titleBarHeight, w, juce::jmax (0, h - r.visibleBottomBar - titleBarHeight) };
    return r;
}
} // namespace MainWindowLayout
