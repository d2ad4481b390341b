#pragma once

#include "KorvoPch.h"
#include <vector>

// OSC 1.0 messages on a byte stream (TCP) and their encoding. The decoder keeps what a read
// left unfinished for the next one (up to a bound), and takes both stream forms: messages
// back to back, and messages each preceded by a four-byte big-endian length.
namespace remote
{
struct ParsedOscMessage
{
    juce::String address;
    juce::Array<juce::var> args; // int32 → int, float32 → double, string → text
};

// One message: int args are tagged "i", doubles "f", texts "s"; anything else "N".
juce::MemoryBlock encodeOscMessage (const juce::String& address, const juce::Array<juce::var>& args);
juce::MemoryBlock encodeOscMessage (const juce::OSCMessage& message);
// The same message as the framework's datagram type (ints and bools int32, doubles float32,
// anything else its text).
juce::OSCMessage makeOscMessage (const juce::String& address, const juce::Array<juce::var>& args);

class OscStreamDecoder
{
public:
    static constexpr size_t maxMessageBytes = 64 * 1024;

    // Adds the bytes of one read and returns every message completed by them, in order.
    std::vector<ParsedOscMessage> feed (const void* data, size_t size);
    // The peer went quiet or closed: a pending message that may end right after its address
    // (no type tags) is complete now.
    std::vector<ParsedOscMessage> flush();
    // Bytes skipped as garbage or as messages too large to keep, since construction.
    size_t discardedBytes() const noexcept { return discarded; }
    size_t pendingBytes() const noexcept { return buffer.size(); }

private:
    enum class Step { done, needMore, bad };
    Step decodeAt (size_t start, size_t end, bool atEnd, ParsedOscMessage& out, size_t& used) const;
    void drain (std::vector<ParsedOscMessage>& out, bool atEnd);
    size_t skipToNextAddress (size_t p, size_t n);

    std::vector<uint8_t> buffer;
    size_t discarded = 0;
};
} // namespace remote
