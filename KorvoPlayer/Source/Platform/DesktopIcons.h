#pragma once

#include "KorvoPch.h"

// The desktop icons are the file manager's: on Xfce, xfdesktop's "/desktop-icons/style" in
// xfconf (0 none, 1 minimised windows, 2 files and launchers). Hiding sets 0 after reading the
// user's own style once; showing and restoring put that style back (never a fixed one). Without
// xfconf-query there is no facility here: isAvailable() is false and nothing changes.
// Calls may block for the tool (bounded); they are serialised.
namespace WallpaperHelpers
{
bool desktopIconsAvailable();
// Hides (true) or shows (false) the icons; returns whether the user had them shown.
bool setDesktopIconsHidden (bool hidden);
// Puts the user's own style back if this process changed it; nothing otherwise.
void restoreDesktopIcons();
} // namespace WallpaperHelpers
