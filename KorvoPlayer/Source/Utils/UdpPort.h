#pragma once

#include <juce_core/juce_core.h>

namespace UdpPort
{
// Binds to a port of the system's choosing that no other socket holds. The framework makes
// every datagram socket reusable, and Linux gives a reusable socket bound to port 0 a port that
// another reusable socket may already hold: datagrams for it then go to whichever of the two is
// bound to the more exact address, so a reply can reach another program.
inline bool bindUnshared (juce::DatagramSocket& socket, const juce::String& address = {})
{
    socket.setEnablePortReuse (false);
    return socket.bindToPort (0, address);
}
} // namespace UdpPort
