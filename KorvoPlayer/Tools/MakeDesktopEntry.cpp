// Writes the desktop entry an install puts in share/applications, made by the same code as the
// entry the player writes for itself, for the executable at its installed path.
#include "Platform/PlatformUtils.h"

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: korvo_make_desktop_entry OUTPUT INSTALLED_EXECUTABLE\n";
        return 2;
    }
    const juce::File out (juce::String::fromUTF8 (argv[1]));
    out.getParentDirectory().createDirectory();
    if (! out.replaceWithText (PlatformUtils::buildDesktopEntry (juce::File (juce::String::fromUTF8 (argv[2])), true), false, false, "\n"))
    {
        std::cerr << "cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
