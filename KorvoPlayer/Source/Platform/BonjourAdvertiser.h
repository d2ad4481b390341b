#pragma once

#include "KorvoPch.h"

struct AvahiClient;

namespace PlatformUtils
{
// Service advertising over mDNS/DNS-SD. On Linux this is an Avahi client (libavahi-client)
// on its own poll thread talking to the system's avahi-daemon over D-Bus.
class BonjourAdvertiser
{
public:
    BonjourAdvertiser (juce::String name, juce::String type, int port, juce::StringPairArray txtRecords);
    ~BonjourAdvertiser();

    // Submits the registration; false (with lastError) when no daemon can be reached.
    bool publishCurrent();
    void stop();
    // New TXT records; a published service is updated in place, under the name it holds.
    void setTxtRecords (juce::StringPairArray records);
    // The daemon confirmed the service (set on the poll thread).
    bool isRegistered() const noexcept { return registered.load(); }
    juce::String getLastError() const;

    struct Avahi; // the client's handles, touched on its poll thread

private:
    static void onClientState (AvahiClient*, int state, void* self);
    std::unique_ptr<Avahi> avahi;
    juce::String name, type;
    int port;
    juce::StringPairArray txt;
    std::atomic<bool> registered { false };
};
} // namespace PlatformUtils
