/*
 * Builds a throwaway executable folder whose assets subfolder receives two pictures from the
 * source tree, with the AppIcon folder created first so that both copies have a destination.
 */
#include "Support/TestUtil.h"
#include "Theme/ThemeTestUtil.h"

namespace themetest
{
AssetsTree::AssetsTree()
{
    exeFolder = dir.file ("bin");
    const auto assets = exeFolder.getChildFile ("assets");
    const juce::File source (korvotest::testSourceDir().getSiblingFile ("Assets"));
    assets.getChildFile ("AppIcon").createDirectory();
    source.getChildFile ("icon_256.png").copyFileTo (assets.getChildFile ("icon_256.png"));
    source.getChildFile ("AppIcon/bear.png").copyFileTo (assets.getChildFile ("AppIcon/bear.png"));
}
} // namespace themetest
