#pragma once

#include <juce_core/juce_core.h>

// Shows a file in the user's file manager: the FileManager1 ShowItems call over the session bus
// (the item selected), else the containing folder through xdg-open. Returns at once; the work
// runs on a short-lived thread. The path always travels as one argument of its own: the
// framework's revealToUser and openDocument hand it to /bin/sh, where $( ) and backticks in a
// file name would run.
namespace FileManagerReveal
{
void reveal (const juce::File& file);

// Opens a file (or folder) with the desktop's default application: xdg-open with the path as
// its one argument.
void open (const juce::File& file);
}
