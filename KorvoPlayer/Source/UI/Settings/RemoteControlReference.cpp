/*
 * Hands out one shared list of help lines, built on the first call.
 */
#include "UI/Settings/HelpBrowserWindow.h"

const std::vector<HelpLine>& buildOscHelpLines()
{
    static const std::vector<HelpLine> lines {
        { HelpLine::Title, "KorvoPlayer Remote Control" },
    };
    return lines;
}
