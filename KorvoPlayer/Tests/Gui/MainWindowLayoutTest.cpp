/*
 * Checks the main window's layout arithmetic without opening a window. One part feeds window size,
 * bar visibility, view and sidebar width to compute and compares the returned rectangles with a
 * table of literal pixels, printing each row as it goes. The other part drives a SidebarState:
 * applySettings loads the stored width and the user's collapse choice, then applyAutoCollapse is
 * told each window width. That state carries over between calls, so the order of widths is part of
 * what is tested.
 */
#include <gtest/gtest.h>
#include "UI/MainWindowLayout.h"

#include <iostream>

namespace
{
using namespace MainWindowLayout;
using R = juce::Rectangle<int>;

std::string text (const R& r) { return r.toString().toStdString(); }
} // namespace

// Every rectangle of the window for the sizes a user meets; printed as the layout table.
TEST (MainWindowLayout, EveryRectangleForTheWindowSizesAndViews)
{
    struct Case
    {
        const char* label;
        int w, h;
        // Share of the bottom bar on screen. It changes the height of main, sidebarArea and
        // overlay, while bottom keeps its full-size place: at 0.5 in a 972 high window main is 972
        // - 48 - 37 = 887 high, yet bottom still starts at 898.
        float visibility;
        MainView view;
        int sidebar;
        R title, main, sidebarArea, nav, bottom, cover, page, overlay;
        // False for MainView::None and MainView::PlaylistPanel; the empty page rectangle in those
        // rows is a filler and is not compared.
        bool hasPage;
    };
    const int nav = 276; // nine rows of 30 with the selected one 36 tall
    // At 1728x972 the title takes 48 and the bar 74, leaving 972 - 48 - 74 = 850 for the main
    // area. List pages stop there, but Home and NowPlaying run on under the bar: 972 - 48 = 924.
    // The 50 pixel cover is centred in the bar: 898 + (74 - 50) / 2 = 910. In the tiny window
    // sizes stop at zero, while a top edge may still lie above the window: 30 - 74 = -44.
    const Case cases[] = {
        { "1728x972 all music", 1728, 972, 1.0f, MainView::AllMusic, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 850 }, { 0, 48, 300, 850 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, { 300, 48, 1428, 850 }, { 0, 48, 1728, 850 }, true },
        { "1728x972 home", 1728, 972, 1.0f, MainView::Home, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 850 }, { 0, 48, 300, 850 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, { 300, 48, 1428, 924 }, { 0, 48, 1728, 850 }, true },
        { "1728x972 no page", 1728, 972, 1.0f, MainView::None, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 850 }, { 0, 48, 300, 850 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, {}, { 0, 48, 1728, 850 }, false },
        { "1000x620 all music", 1000, 620, 1.0f, MainView::AllMusic, 300,
          { 0, 0, 1000, 48 }, { 0, 48, 1000, 498 }, { 0, 48, 300, 498 }, { 0, 60, 300, nav }, { 0, 546, 1000, 74 },
          { 24, 558, 50, 50 }, { 300, 48, 700, 498 }, { 0, 48, 1000, 498 }, true },
        { "1000x620 now playing", 1000, 620, 1.0f, MainView::NowPlaying, 300,
          { 0, 0, 1000, 48 }, { 0, 48, 1000, 498 }, { 0, 48, 300, 498 }, { 0, 60, 300, nav }, { 0, 546, 1000, 74 },
          { 24, 558, 50, 50 }, { 300, 48, 700, 572 }, { 0, 48, 1000, 498 }, true },
        { "900x620 collapsed sidebar", 900, 620, 1.0f, MainView::History, 68,
          { 0, 0, 900, 48 }, { 0, 48, 900, 498 }, { 0, 48, 68, 498 }, { 0, 60, 68, nav }, { 0, 546, 900, 74 },
          { 24, 558, 50, 50 }, { 68, 48, 832, 498 }, { 0, 48, 900, 498 }, true },
        // The bottom bar slid away: the main area and the overlay reach the bottom, list pages do not.
        { "1728x972 bar hidden", 1728, 972, 0.0f, MainView::AllMusic, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 924 }, { 0, 48, 300, 924 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, { 300, 48, 1428, 850 }, { 0, 48, 1728, 924 }, true },
        { "1728x972 bar half shown", 1728, 972, 0.5f, MainView::Favorites, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 887 }, { 0, 48, 300, 887 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, { 300, 48, 1428, 850 }, { 0, 48, 1728, 887 }, true },
        // The panel's manager keeps its own bounds.
        { "1728x972 playlist panel", 1728, 972, 1.0f, MainView::PlaylistPanel, 300,
          { 0, 0, 1728, 48 }, { 0, 48, 1728, 850 }, { 0, 48, 300, 850 }, { 0, 60, 300, nav }, { 0, 898, 1728, 74 },
          { 24, 910, 50, 50 }, {}, { 0, 48, 1728, 850 }, false },
        // Smaller than the bars: nothing goes negative.
        { "40x30 tiny", 40, 30, 1.0f, MainView::AllMusic, 300,
          { 0, 0, 40, 30 }, { 0, 30, 40, 0 }, { 0, 30, 40, 0 }, { 0, 30, 40, 0 }, { 0, -44, 40, 74 },
          { 24, -32, 50, 50 }, { 40, 0, 0, 0 }, { 0, 48, 40, 0 }, true },
    };

    std::cout << "label | title | main | sidebar | nav list | bottom bar | cover hot spot | page | dialog overlay\n";
    for (const auto& c : cases)
    {
        Input in;
        in.width = c.w;
        in.height = c.h;
        in.bottomBarVisibility = c.visibility;
        in.view = c.view;
        in.sidebarWidth = c.sidebar;
        in.navListHeight = nav;
        const auto r = compute (in);
        // Printed before the checks, so the table has a row for each case even when expectations
        // fail.
        std::cout << c.label << " | " << text (r.titleBar) << " | " << text (r.mainArea) << " | " << text (r.sidebar) << " | "
                  << text (r.navList) << " | " << text (r.bottomBar) << " | " << text (r.coverHotspot) << " | "
                  << (r.hasPage ? text (r.page) : std::string ("-")) << " | " << text (r.dialogOverlay) << "\n";

        SCOPED_TRACE (c.label);
        EXPECT_EQ (r.titleBar, c.title);
        EXPECT_EQ (r.mainArea, c.main);
        EXPECT_EQ (r.sidebar, c.sidebarArea);
        EXPECT_EQ (r.navList, c.nav);
        EXPECT_EQ (r.bottomBar, c.bottom);
        EXPECT_EQ (r.coverHotspot, c.cover);
        EXPECT_EQ (r.hasPage, c.hasPage);
        if (c.hasPage)
            EXPECT_EQ (r.page, c.page);
        EXPECT_EQ (r.dialogOverlay, c.overlay);
    }
}

TEST (MainWindowLayout, VisibleBottomBarRoundsToWholePixels)
{
    // The full bar is 74 pixels. 0.006 * 74 = 0.444 rounds down to 0 and 0.007 * 74 = 0.518 rounds
    // up to 1; a negative visibility counts as hidden.
    const std::pair<float, int> cases[] = { { 1.0f, 74 }, { 0.5f, 37 }, { 0.006f, 0 }, { 0.007f, 1 }, { 0.0f, 0 }, { -0.5f, 0 } };
    for (const auto& [visibility, pixels] : cases)
        EXPECT_EQ (visibleBottomBarPixels (visibility), pixels) << visibility;
}

// A window resized step by step: the sidebar collapses by itself and comes back, unless the
// user collapsed it.
TEST (MainWindowLayout, SidebarCollapsesWhenNarrowAndComesBackWhenWide)
{
    struct Step
    {
        int windowWidth;
        int width;
        // autoCollapsed marks a collapse caused by a narrow window, the kind that is undone when
        // the window widens. With a user collapse, collapsed is true and this stays false.
        bool collapsed, autoCollapsed;
    };
    struct Case
    {
        const char* label;
        // The width wanted when there is room; the width in a step can be smaller, as with 900 in
        // a 1000 wide window: 1000 - 300 = 700.
        int expandedWidth;
        bool userCollapsed;
        std::vector<Step> steps;
    };
    // The first width a state sees sets where it collapses: after 1400 it stays open at 934 and
    // collapses at 933, after 1200 it collapses at 900. Passing through 934 does not move that
    // point, or 933 would not collapse next.
    const Case cases[] = {
        { "1400 then 900 then 1000", 300, false, { { 1400, 300, false, false }, { 900, 68, true, true }, { 1000, 300, false, false } } },
        { "wide sidebar capped at window minus 300", 900, false, { { 1400, 900, false, false }, { 900, 68, true, true }, { 1000, 700, false, false } } },
        { "threshold is exclusive", 300, false, { { 1400, 300, false, false }, { 934, 300, false, false }, { 933, 68, true, true }, { 934, 300, false, false } } },
        { "reference 1200 gives threshold 900", 300, false, { { 1200, 300, false, false }, { 901, 300, false, false }, { 900, 68, true, true } } },
        { "first width 1000 gives threshold 900", 300, false, { { 1000, 300, false, false }, { 899, 68, true, true } } },
        { "user collapse is kept", 300, true, { { 1400, 68, true, false }, { 900, 68, true, false }, { 1600, 68, true, false } } },
    };
    for (const auto& c : cases)
    {
        // A fresh state for each case, since the first width of an earlier case would otherwise
        // decide this one's threshold.
        SidebarState s;
        s.applySettings (c.expandedWidth, c.userCollapsed);
        for (const auto& step : c.steps)
        {
            applyAutoCollapse (s, step.windowWidth);
            SCOPED_TRACE (std::string (c.label) + " at " + std::to_string (step.windowWidth));
            EXPECT_EQ (s.width, step.width);
            EXPECT_EQ (s.collapsed, step.collapsed);
            EXPECT_EQ (s.autoCollapsed, step.autoCollapsed);
        }
    }
}

TEST (MainWindowLayout, StoredSidebarSettings)
{
    // Stored widths below 190, negative ones included, are raised to 190. A collapsed sidebar is
    // 68 wide but keeps its stored 300 in expandedWidth, ready for expanding.
    const struct { int stored; bool collapsed; int width, expanded; } cases[] = {
        { 150, false, 190, 190 }, { 190, false, 190, 190 }, { 191, false, 191, 191 }, { 300, true, 68, 300 }, { -5, false, 190, 190 },
    };
    for (const auto& c : cases)
    {
        SidebarState s;
        s.applySettings (c.stored, c.collapsed);
        EXPECT_EQ (s.width, c.width) << c.stored;
        EXPECT_EQ (s.expandedWidth, c.expanded) << c.stored;
        EXPECT_EQ (s.collapsed, c.collapsed);
    }
    // Collapsed at start; a wide window does not expand it, the stored width waits for the user.
    SidebarState s;
    s.applySettings (250, true);
    applyAutoCollapse (s, 1600);
    EXPECT_EQ (s.width, 68);
    EXPECT_EQ (s.expandedWidth, 250);
}
