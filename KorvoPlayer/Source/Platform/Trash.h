#pragma once

#include <juce_core/juce_core.h>

// The desktop's trash can, through GIO (the freedesktop.org layout): an item on the home file
// system goes to the home trash, one on another file system to that file system's own trash
// ($topdir/.Trash/$uid or $topdir/.Trash-$uid); each with an info/<name>.trashinfo that records
// where it came from and when, so that a file manager can restore it. Nothing is ever copied or
// deleted: where no trash can be used the item is refused and stays where it is. A rename, but
// it can wait on a slow or network file system: call it off the message thread. Any thread.
namespace korvo::platform::Trash
{
// The home trash folder ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash, as GIO read it when
// first asked); not created here.
juce::File homeTrash();

// Moves the item into the trash of its file system. On success `trashedAs` (when given) receives
// its new path inside that trash's files folder. On failure the item is untouched and the error
// says why (no trash usable on its file system, the trash cannot be written, ...).
juce::Result moveToTrash (const juce::File& item, juce::File* trashedAs = nullptr);

// The Path= value of a .trashinfo: the absolute path with bytes outside the URI's unreserved
// set (and "/") written as %XX.
juce::String encodePath (const juce::String& absolutePath);
} // namespace korvo::platform::Trash
