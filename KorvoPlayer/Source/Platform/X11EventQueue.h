#pragma once

// The framework reads its X connection only when the connection's socket turns readable. An
// event that arrives while the message thread waits on a reply outside that reading (a window's
// attributes fetched, a sync) is moved into Xlib's queue with the reply, and then waits there
// until some later event makes the socket readable again: for an idle window, indefinitely.
namespace PlatformUtils
{
// Reads what the X server has sent the framework's connection by now (a round trip, so every
// event the server queued for it before this call) and hands all queued events to the
// framework, as its own reading would. Message thread only; does nothing without a display.
void dispatchPendingXEvents();
} // namespace PlatformUtils
