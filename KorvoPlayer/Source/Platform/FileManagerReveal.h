#pragma once

#include <juce_core/juce_core.h>

// Shows a file in the user's file manager: the FileManager1 ShowItems call over the session bus
// (the item selected), else the containing folder through xdg-open. Returns at once; the work
// runs on a short-lived thread.
namespace FileManagerReveal
{
void reveal (const juce::File& file);
}
