#pragma once

#include <juce_core/juce_core.h>

// Shows a file in the user's file manager: the FileManager1 ShowItems call over the session bus
// (the item selected), else the containing folder through xdg-open. Returns at once; the bus
// call runs on a short-lived thread. The path or address always travels as one argument of its
// own: the framework's revealToUser, openDocument and launchInDefaultBrowser hand it to /bin/sh,
// where $( ) and backticks in a file name or a page's link would run. xdg-open starts detached
// (Platform/DetachedLaunch): without a desktop environment it stays in the foreground of the
// program it opened, which a time limit on it would kill.
namespace FileManagerReveal
{
void reveal (const juce::File& file);

// Opens a file (or folder) with the desktop's default application: xdg-open with the path as
// its one argument.
void open (const juce::File& file);

// Opens an address with the desktop's default application (a browser for http and https):
// xdg-open with the address as its one argument. False when xdg-open could not be started.
bool openUrl (const juce::URL& url);
}
