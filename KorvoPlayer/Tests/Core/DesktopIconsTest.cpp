/*
 * Checks that hiding the desktop icons remembers the style in use, writes 0, and gives that style
 * back by whichever route the hiding ends. A FakeXfconf is seeded with a style, or with nothing,
 * and then shows what reached it: the sequence of written values, the value now stored, and
 * whether a log came into being. The first test drives the WallpaperHelpers functions directly,
 * and the second goes through DesktopWallpaperManager. The remembered style outlives a single
 * call, so the order of hide, show and restore matters.
 */
#include "Platform/DesktopIcons.h"
#include "Support/FakeXfconf.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"

#include <gtest/gtest.h>


TEST (DesktopIcons, HidingKeepsTheUsersStyleAndEveryWayBackRestoresIt)
{
    {
        SCOPED_TRACE ("files shown: hide writes 0, a second hide nothing, show the user's 2, restore nothing");
        korvotest::FakeXfconf xfconf (2);
        ASSERT_TRUE (WallpaperHelpers::desktopIconsAvailable());
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (true));
        // The repeated hide must not take the 0 just written for the user's own style, or the show
        // below would write 0 instead of 2.
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (true));
        EXPECT_EQ (xfconf.writes(), juce::StringArray ("0"));
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (false));
        EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "2" }));
        WallpaperHelpers::restoreDesktopIcons();
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_EQ (xfconf.writes().size(), 2);
    }
    {
        SCOPED_TRACE ("minimised-window icons: showing gives back 1, not a fixed style");
        korvotest::FakeXfconf xfconf (1);
        WallpaperHelpers::setDesktopIconsHidden (true);
        WallpaperHelpers::setDesktopIconsHidden (false);
        EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "1" }));
        WallpaperHelpers::restoreDesktopIcons();
    }
    {
        SCOPED_TRACE ("the user had none: hiding reads that and writes nothing, nor does the restore");
        korvotest::FakeXfconf xfconf (0);
        // False here means nothing was hidden, so the restore that follows has no style to give
        // back.
        EXPECT_FALSE (WallpaperHelpers::setDesktopIconsHidden (true));
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_TRUE (xfconf.writes().isEmpty());
    }
    {
        SCOPED_TRACE ("never set: counts as the default 2, which the restore writes back");
        korvotest::FakeXfconf xfconf (std::nullopt);
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (true));
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "2" }));
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2");
    }
    {
        SCOPED_TRACE ("restore without a hide does nothing");
        korvotest::FakeXfconf xfconf (2);
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_FALSE (xfconf.log.exists());
    }
}

TEST (DesktopIcons, TheManagerPutsThemBackWhenItGoesAndWithoutTheToolNothingHappens)
{
    {
        korvotest::FakeXfconf xfconf (2);
        {
            // The inner scope ends the manager while the fake is still in place, so the
            // destructor's write can be read afterwards.
            DesktopWallpaperManager manager;
            manager.setHideDesktopIcons (true);
            EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "0");
            manager.setEnabled (false); // switching off keeps them hidden
            EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "0");
        }
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2") << "the manager's end restores them";
    }
    {
        korvotest::FakeXfconf xfconf (2);
        DesktopWallpaperManager manager;
        manager.setHideDesktopIcons (true);
        manager.restoreSystemStateForExit();
        // The manager is still alive at this point, so the 2 comes from the exit call and not from
        // its destructor.
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2") << "the fast exit path";
    }
    korvotest::TempDir empty;
    korvotest::ScopedEnv path ("PATH", empty.get().getFullPathName());
    EXPECT_FALSE (WallpaperHelpers::desktopIconsAvailable());
    DesktopWallpaperManager manager;
    manager.setHideDesktopIcons (true); // not available here: only the setting changes
    EXPECT_TRUE (manager.hideDesktopIcons.load());
}
