#pragma once

// What every overview must show, at any size: the recent section above the picks, each a title
// and its pills in the header and under it one row of whole cards that scrolls sideways to its
// last card, nothing of it outside the tab.

#include <gtest/gtest.h>
#include "UI/AllMusic/AllMusicTabs.h"
#include "UI/Theme/Theme.h"

namespace korvotest
{
// The shown sub-tab's row of each section; `mustOverflow` asks that at least one of them be wider
// than its view, so that scrolling is really seen.
inline void expectOverviewRows (AllMusicOverviewTab& tab, bool mustOverflow)
{
    auto& recent = tab.recent;
    auto& picks = tab.picks;
    ASSERT_TRUE (recent.isVisible() && picks.isVisible());
    // The sections lie in the tab's body, which the tab shows whole or, when short, scrolls up and
    // down so that each section can be seen whole.
    auto& scroller = tab.getScroller();
    auto& body = tab.getBody();
    EXPECT_EQ (scroller.getBounds(), tab.getLocalBounds());
    EXPECT_LE (body.getWidth(), scroller.getViewWidth());
    EXPECT_TRUE (body.getLocalBounds().contains (recent.getBounds())) << recent.getBounds().toString();
    EXPECT_TRUE (body.getLocalBounds().contains (picks.getBounds())) << picks.getBounds().toString();
    for (auto* section : { &recent, &picks })
        EXPECT_LE (section->getHeight(), scroller.getViewHeight()) << section->getTitle() << " cannot be seen whole";
    if (body.getHeight() > scroller.getViewHeight())
        EXPECT_TRUE (scroller.getVerticalScrollBar().isVisible());
    // Stacked: the same column, the picks under the recent section.
    EXPECT_EQ (recent.getX(), picks.getX());
    EXPECT_EQ (recent.getWidth(), picks.getWidth());
    EXPECT_GE (picks.getY(), recent.getBottom());

    bool overflowed = false;
    for (auto* section : { &recent, &picks })
    {
        SCOPED_TRACE (section->getTitle());
        const auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 24.0f);
        EXPECT_LE (titleFont.getStringWidthFloat (section->getTitle()), (float) section->getTitleBounds().getWidth()) << "title cut";
        const auto header = section->getLocalBounds().withTrimmedBottom (section->getHeight() - AllMusicTabSection::headerHeight);
        EXPECT_TRUE (header.contains (section->getControlBounds())) << "pills " << section->getControlBounds().toString();
        EXPECT_LE (section->getTitleBounds().getRight(), section->getControlBounds().getX()) << "title over the pills";

        auto& grid = section->getGrid (section->getActiveTab());
        ASSERT_TRUE (grid.isVisible());
        EXPECT_TRUE (section->getLocalBounds().contains (grid.getBounds())) << grid.getBounds().toString();
        EXPECT_GE (grid.getY(), AllMusicTabSection::headerHeight) << "the row starts under the header";
        const int n = grid.getNumItems();
        ASSERT_GT (n, 1);

        auto& view = grid.getViewport();
        view.setViewPosition (0, 0);
        const int shownHeight = view.getViewHeight();
        // One row: every card at the same height, side by side, each whole in the row's height.
        for (int i = 0; i < n; ++i)
        {
            const auto cell = grid.getCellBounds (i);
            EXPECT_EQ (cell.getY(), grid.getCellBounds (0).getY()) << "card " << i;
            EXPECT_EQ (cell.getHeight(), grid.getCellBounds (0).getHeight()) << "card " << i;
            EXPECT_GE (cell.getY(), 0) << "card " << i;
            EXPECT_LE (cell.getBottom(), shownHeight) << "card " << i << " cut at the bottom";
            if (i > 0)
                EXPECT_GE (cell.getX(), grid.getCellBounds (i - 1).getRight()) << "card " << i;
        }
        EXPECT_EQ (view.getViewPositionY(), 0);
        EXPECT_EQ (view.getViewedComponent()->getHeight(), shownHeight) << "nothing to scroll up or down";

        // The row scrolls on to its last card, which then shows whole.
        const auto last = grid.getCellBounds (n - 1);
        if (last.getRight() > view.getViewWidth())
        {
            overflowed = true;
            EXPECT_TRUE (view.getHorizontalScrollBar().isVisible());
            view.setViewPosition (view.getViewedComponent()->getWidth(), 0);
            EXPECT_GT (view.getViewPositionX(), 0);
            EXPECT_TRUE (view.getViewArea().contains (last)) << "the last card " << last.toString() << " in " << view.getViewArea().toString();
            view.setViewPosition (0, 0);
        }
        else
        {
            EXPECT_TRUE (view.getViewArea().contains (last));
        }
    }
    if (mustOverflow)
        EXPECT_TRUE (overflowed) << "no row was wider than its view";
}
} // namespace korvotest
