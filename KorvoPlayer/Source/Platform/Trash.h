#pragma once

#include <juce_core/juce_core.h>

// The desktop's trash can (the freedesktop.org layout): a file or folder goes to
// Trash/files under a free name, with an info/<name>.trashinfo beside it that records where it
// came from and when, so that a file manager can restore it. Only the home trash
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) is used; an item on another file system
// cannot be renamed there and is refused, and callers fall back to deleting it. Any thread.
namespace korvo::platform::Trash
{
// The home trash folder; not created here.
juce::File homeTrash();

// Moves the item into the home trash. On success `trashedAs` (when given) receives its new path
// inside Trash/files. On failure nothing is left behind in the trash and the item is untouched.
juce::Result moveToTrash (const juce::File& item, juce::File* trashedAs = nullptr);

// The Path= value of a .trashinfo: the absolute path with bytes outside the URI's unreserved
// set (and "/") written as %XX.
juce::String encodePath (const juce::String& absolutePath);
} // namespace korvo::platform::Trash
