#pragma once

// The SVG texts of the program's icons, apart from their factories: the desktop widget, a
// program of its own without the player's interface code, draws the same icons from them.
namespace SvgIcons
{
// The text of an icon by name ("Play"); empty for an unknown name. Any thread.
const char* findSvgText (const char* name);
} // namespace SvgIcons
