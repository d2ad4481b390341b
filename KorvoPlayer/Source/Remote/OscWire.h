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

// Decodes one whole packet (a datagram): a message, else false (bundles, garbage, cut short).
bool decodeOscPacket (const void* data, size_t size, ParsedOscMessage& out);

// Work grows with the bytes fed, whatever they hold: the framing of the message being received
// resumes where the last read left it, and a message is decoded once, when it is complete.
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
    size_t pendingBytes() const noexcept { return buffer.size() - head; }
    // Messages that grew past maxMessageBytes before they ended (their bytes were discarded).
    size_t oversizedMessages() const noexcept { return oversized; }
    // Bytes looked at by the framing and the decoding, since construction.
    size_t examinedBytes() const noexcept { return examined; }

private:
    enum class Part { start, address, afterAddress, tags, args, bundle };
    enum class Step { done, needMore, bad, tooLarge };

    void drain (std::vector<ParsedOscMessage>& out, bool atEnd);
    Step frame (bool atEnd, size_t& length);
    Step passBundle (bool atEnd);
    size_t scanForNul (size_t from);
    void emit (size_t start, size_t length, std::vector<ParsedOscMessage>& out);
    void discardTo (size_t position);
    void skipGarbage (size_t from);

    std::vector<uint8_t> buffer;
    size_t head = 0; // first byte not yet consumed
    // Framing of the message at `head`, as far as the bytes so far allowed (offsets from head).
    Part part = Part::start;
    size_t scan = 0, pos = 0, tagIndex = 0;
    std::string tags;
    size_t discarded = 0, oversized = 0, examined = 0;
};
} // namespace remote
