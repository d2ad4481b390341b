#pragma once

#include <juce_core/juce_core.h>

struct _XDisplay;

// The player's own connections to the X server, beside the framework's. When the server goes
// away, the save that follows may meet any of them broken for the first time; that call must
// fail and return, where Xlib's default ends the process with status 1 before the save is done.
namespace PlatformUtils
{
// XOpenDisplay (nullptr), kept in the list this file covers; nullptr when refused.
_XDisplay* openXConnection();
// Taken off the list, then closed.
void closeXConnection (_XDisplay* display);
// Which connection it is (the windows', one of the list, another), and why xcb gave it up.
juce::String describeXConnection (_XDisplay* display);
// From now on a failed call on the framework's connection or on any of the list (those opened
// later too) returns to its caller. Called once the display-loss handler is in place: before it,
// Xlib's own ending stays.
void letFailedXCallsReturn();
} // namespace PlatformUtils
