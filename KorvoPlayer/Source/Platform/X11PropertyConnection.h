#pragma once

// The player's own X connection for reading and setting window properties and shapes (the
// framework's is private to it; properties are the server's, whoever sets them). Opened on first
// use and kept for the process; nothing selects events on it. Null while no display can be reached
// (tried again at each call until one is). Message thread.
struct _XDisplay;

namespace PlatformUtils
{
_XDisplay* propertyConnection();
} // namespace PlatformUtils
