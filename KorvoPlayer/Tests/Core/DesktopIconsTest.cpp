#include "Platform/DesktopIcons.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"

#include <gtest/gtest.h>

namespace
{
// An xfconf-query of the test's own: keeps the style in a file (none: the property is unset)
// and logs every call.
struct FakeXfconf
{
    korvotest::TempDir dir;
    juce::File value = dir.file ("style"), log = dir.file ("calls.log");
    std::unique_ptr<korvotest::ScopedEnv> path;

    explicit FakeXfconf (std::optional<int> userStyle)
    {
        if (userStyle)
            value.replaceWithText (juce::String (*userStyle) + "\n");
        const auto tool = dir.file ("bin/xfconf-query");
        tool.create();
        tool.replaceWithText ("#!/bin/sh\necho \"$*\" >> '" + log.getFullPathName() + "'\n"
                              "if [ $# -eq 4 ]; then [ -f '" + value.getFullPathName() + "' ] && cat '" + value.getFullPathName()
                              + "' && exit 0; exit 1; fi\n"
                              "for a; do v=$a; done; echo $v > '" + value.getFullPathName() + "'\n",
                              false, false, "\n"); // a shell script: no CR at the ends of its lines
        tool.setExecutePermission (true);
        path = std::make_unique<korvotest::ScopedEnv> ("PATH", tool.getParentDirectory().getFullPathName() + ":/usr/bin:/bin");
    }
    juce::StringArray writes() const
    {
        juce::StringArray w;
        for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            if (line.contains (" -s "))
                w.add (line.fromLastOccurrenceOf (" ", false, false));
        return w;
    }
};
} // namespace

TEST (DesktopIcons, HidingKeepsTheUsersStyleAndEveryWayBackRestoresIt)
{
    {
        SCOPED_TRACE ("files shown: hide writes 0, a second hide nothing, show the user's 2, restore nothing");
        FakeXfconf xfconf (2);
        ASSERT_TRUE (WallpaperHelpers::desktopIconsAvailable());
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (true));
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
        FakeXfconf xfconf (1);
        WallpaperHelpers::setDesktopIconsHidden (true);
        WallpaperHelpers::setDesktopIconsHidden (false);
        EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "1" }));
        WallpaperHelpers::restoreDesktopIcons();
    }
    {
        SCOPED_TRACE ("the user had none: hiding reads that and writes nothing, nor does the restore");
        FakeXfconf xfconf (0);
        EXPECT_FALSE (WallpaperHelpers::setDesktopIconsHidden (true));
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_TRUE (xfconf.writes().isEmpty());
    }
    {
        SCOPED_TRACE ("never set: counts as the default 2, which the restore writes back");
        FakeXfconf xfconf (std::nullopt);
        EXPECT_TRUE (WallpaperHelpers::setDesktopIconsHidden (true));
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_EQ (xfconf.writes(), juce::StringArray ({ "0", "2" }));
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2");
    }
    {
        SCOPED_TRACE ("restore without a hide does nothing");
        FakeXfconf xfconf (2);
        WallpaperHelpers::restoreDesktopIcons();
        EXPECT_FALSE (xfconf.log.exists());
    }
}

TEST (DesktopIcons, TheManagerPutsThemBackWhenItGoesAndWithoutTheToolNothingHappens)
{
    {
        FakeXfconf xfconf (2);
        {
            DesktopWallpaperManager manager;
            manager.setHideDesktopIcons (true);
            EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "0");
            manager.setEnabled (false); // switching off keeps them hidden
            EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "0");
        }
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2") << "the manager's end restores them";
    }
    {
        FakeXfconf xfconf (2);
        DesktopWallpaperManager manager;
        manager.setHideDesktopIcons (true);
        manager.restoreSystemStateForExit();
        EXPECT_EQ (xfconf.value.loadFileAsString().trim(), "2") << "the fast exit path";
    }
    korvotest::TempDir empty;
    korvotest::ScopedEnv path ("PATH", empty.get().getFullPathName());
    EXPECT_FALSE (WallpaperHelpers::desktopIconsAvailable());
    DesktopWallpaperManager manager;
    manager.setHideDesktopIcons (true); // not available here: only the setting changes
    EXPECT_TRUE (manager.hideDesktopIcons.load());
}
