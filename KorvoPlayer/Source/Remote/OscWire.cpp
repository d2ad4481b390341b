#include "Remote/OscWire.h"

namespace remote
{
namespace
{
void pad (juce::MemoryOutputStream& out)
{
    while (out.getDataSize() % 4 != 0)
        out.writeByte (0);
}

void writeText (juce::MemoryOutputStream& out, const juce::String& text)
{
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    pad (out);
}

uint32_t readBE (const uint8_t* p) { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3]; }

// Offset just past a NUL at `nul` and its padding to a multiple of four.
size_t padded (size_t nul) { return (nul / 4 + 1) * 4; }

size_t findNul (const uint8_t* b, size_t from, size_t end)
{
    auto* hit = from < end ? static_cast<const uint8_t*> (std::memchr (b + from, 0, end - from)) : nullptr;
    return hit != nullptr ? (size_t) (hit - b) : end;
}

// One message that occupies b[0, size) or less: true and the bytes it used when it decodes.
bool decodeMessage (const uint8_t* b, size_t size, ParsedOscMessage& out, size_t& used)
{
    if (size == 0 || b[0] != '/')
        return false;
    auto nul = findNul (b, 0, size);
    if (nul == size)
        return false;
    out.address = juce::String::fromUTF8 ((const char*) b, (int) nul);
    out.args.clear();
    size_t q = padded (nul);
    if (q >= size || b[q] != ',')
    {
        // No type tags: the message is the address alone (another message may follow).
        if (q > size || (q < size && b[q] != '/' && b[q] != 0))
            return false;
        used = q;
        return true;
    }
    auto tagEnd = findNul (b, q, size);
    if (tagEnd == size)
        return false;
    const auto* tags = b + q + 1;
    const auto numTags = tagEnd - q - 1;
    q = padded (tagEnd);
    for (size_t i = 0; i < numTags; ++i)
    {
        switch (tags[i])
        {
            case 'i':
            case 'f':
            {
                if (q + 4 > size)
                    return false;
                auto v = readBE (b + q);
                if (tags[i] == 'i')
                    out.args.add ((int) (int32_t) v);
                else
                {
                    float f;
                    std::memcpy (&f, &v, 4);
                    out.args.add ((double) f);
                }
                q += 4;
                break;
            }
            case 's':
            {
                auto e = findNul (b, q, size);
                if (e == size)
                    return false;
                out.args.add (juce::String::fromUTF8 ((const char*) b + q, (int) (e - q)));
                q = padded (e);
                break;
            }
            case 'b':
            {
                if (q + 4 > size)
                    return false;
                auto len = (size_t) readBE (b + q);
                if (len > size)
                    return false;
                // Blobs are not read; the place keeps the indexes of later arguments right.
                out.args.add (juce::var());
                q += 4 + ((len + 3) / 4) * 4;
                break;
            }
            case 'T': case 'F': case 'N': case 'I':
                break;
            default:
                return false;
        }
        if (q > size)
            return false;
    }
    used = q;
    return true;
}
} // namespace

juce::MemoryBlock encodeOscMessage (const juce::String& address, const juce::Array<juce::var>& args)
{
    juce::MemoryOutputStream out;
    writeText (out, address);
    juce::String tags (",");
    for (auto& a : args)
        tags << (a.isInt() || a.isInt64() || a.isBool() ? "i" : a.isDouble() ? "f" : a.isString() ? "s" : "N");
    writeText (out, tags);
    for (auto& a : args)
    {
        if (a.isInt() || a.isInt64() || a.isBool())
            out.writeIntBigEndian ((int) a);
        else if (a.isDouble())
            out.writeFloatBigEndian ((float) (double) a);
        else if (a.isString())
            writeText (out, a.toString());
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeOscMessage (const juce::OSCMessage& message)
{
    juce::Array<juce::var> args;
    for (auto& a : message)
    {
        if (a.isInt32())
            args.add (a.getInt32());
        else if (a.isFloat32())
            args.add ((double) a.getFloat32());
        else if (a.isString())
            args.add (a.getString());
        else
            args.add (juce::var());
    }
    return encodeOscMessage (message.getAddressPattern().toString(), args);
}

juce::OSCMessage makeOscMessage (const juce::String& address, const juce::Array<juce::var>& args)
{
    juce::OSCMessage message { juce::OSCAddressPattern (address) };
    for (auto& a : args)
    {
        if (a.isInt() || a.isInt64() || a.isBool())
            message.addInt32 ((int) a);
        else if (a.isDouble())
            message.addFloat32 ((float) (double) a);
        else
            message.addString (a.toString());
    }
    return message;
}

bool decodeOscPacket (const void* data, size_t size, ParsedOscMessage& out)
{
    size_t used = 0;
    return decodeMessage (static_cast<const uint8_t*> (data), size, out, used);
}

size_t OscStreamDecoder::scanForNul (size_t from)
{
    const auto end = buffer.size() - head;
    const auto nul = findNul (buffer.data() + head, from, end);
    examined += (nul < end ? nul + 1 : end) - std::min (from, end);
    return nul;
}

// Frames the message at `head` (back-to-back form), going on from where the last call stopped.
// done: it is `length` bytes long. bad: it cannot be a message; `pos` is where that showed.
// tooLarge: it runs past maxMessageBytes.
OscStreamDecoder::Step OscStreamDecoder::frame (bool atEnd, size_t& length)
{
    const auto* b = buffer.data() + head;
    const auto n = buffer.size() - head;
    auto needMore = [&] { return n > maxMessageBytes ? Step::tooLarge : Step::needMore; };
    switch (part)
    {
        case Part::start:
            part = Part::address;
            scan = 1;
            [[fallthrough]];
        case Part::address:
        {
            const auto nul = scanForNul (scan);
            if (nul == n)
            {
                scan = n;
                return needMore();
            }
            pos = padded (nul);
            part = Part::afterAddress;
            [[fallthrough]];
        }
        case Part::afterAddress:
            if (pos > n || (pos == n && ! atEnd))
                return needMore();
            if (pos == n || b[pos] != ',')
            {
                if (pos < n && b[pos] != '/' && b[pos] != 0)
                    return Step::bad;
                length = pos;
                return Step::done;
            }
            part = Part::tags;
            scan = pos + 1;
            [[fallthrough]];
        case Part::tags:
        {
            const auto nul = scanForNul (scan);
            if (nul == n)
            {
                scan = n;
                return needMore();
            }
            tags.assign ((const char*) b + pos + 1, nul - pos - 1);
            pos = padded (nul);
            scan = pos;
            tagIndex = 0;
            part = Part::args;
            [[fallthrough]];
        }
        case Part::args:
            for (; tagIndex < tags.size(); ++tagIndex, scan = pos)
            {
                switch (tags[tagIndex])
                {
                    case 'i':
                    case 'f':
                        if (pos + 4 > n)
                            return needMore();
                        pos += 4;
                        break;
                    case 's':
                    {
                        const auto nul = scanForNul (std::max (scan, pos));
                        if (nul == n)
                        {
                            scan = n;
                            return needMore();
                        }
                        pos = padded (nul);
                        break;
                    }
                    case 'b':
                        if (pos + 4 > n)
                            return needMore();
                        pos += 4 + (((size_t) readBE (b + pos) + 3) / 4) * 4;
                        break;
                    case 'T': case 'F': case 'N': case 'I':
                        break;
                    default:
                        return Step::bad;
                }
                if (pos > maxMessageBytes)
                    return Step::tooLarge;
            }
            if (pos > n)
                return needMore();
            length = pos;
            return Step::done;
    }
    return Step::bad;
}

// Passes over the bundle at `head` element by element (each a size and a message or bundle),
// going on from `pos`; done: it ends at `pos`. Its elements never run, as over UDP.
OscStreamDecoder::Step OscStreamDecoder::passBundle (bool atEnd)
{
    const auto* b = buffer.data() + head;
    const auto n = buffer.size() - head;
    auto incomplete = [&]
    {
        if (! atEnd)
            return n > maxMessageBytes ? Step::tooLarge : Step::needMore;
        pos = n;
        return Step::done;
    };
    for (;;)
    {
        if (pos + 5 > n)
            return incomplete();
        const auto size = (size_t) readBE (b + pos);
        // Anything but an element ends the bundle: a message that follows starts with "/".
        if (size < 4 || size % 4 != 0 || size > maxMessageBytes || (b[pos + 4] != '/' && b[pos + 4] != '#'))
        {
            examined += 5;
            return Step::done;
        }
        if (pos + 4 + size > n)
            return incomplete();
        examined += 4 + size;
        pos += 4 + size;
        if (pos > maxMessageBytes)
            return Step::tooLarge;
    }
}

void OscStreamDecoder::emit (size_t start, size_t length, std::vector<ParsedOscMessage>& out)
{
    ParsedOscMessage m;
    size_t used = 0;
    examined += length;
    if (decodeMessage (buffer.data() + start, length, m, used))
        out.push_back (std::move (m));
    else
        discarded += length;
}

void OscStreamDecoder::discardTo (size_t position)
{
    discarded += position - head;
    head = position;
    part = Part::start;
}

// Skips to the next byte that can begin a message, counting what it passes over.
void OscStreamDecoder::skipGarbage (size_t from)
{
    const auto end = buffer.size();
    auto* hit = from < end ? static_cast<const uint8_t*> (std::memchr (buffer.data() + from, '/', end - from)) : nullptr;
    const auto next = hit != nullptr ? (size_t) (hit - buffer.data()) : end;
    examined += next - std::min (from, next);
    discardTo (next);
}

void OscStreamDecoder::drain (std::vector<ParsedOscMessage>& out, bool atEnd)
{
    while (head < buffer.size())
    {
        const auto n = buffer.size() - head;
        static constexpr char bundleHead[] = "#bundle"; // with its NUL, eight bytes
        if (part == Part::start && buffer[head] == '#'
            && std::memcmp (buffer.data() + head, bundleHead, std::min<size_t> (n, 8)) == 0)
        {
            if (n < 16)
            {
                if (atEnd)
                    discardTo (buffer.size());
                break;
            }
            part = Part::bundle;
            pos = 16; // the head and the time tag
        }
        if (part == Part::bundle)
        {
            const auto step = passBundle (atEnd);
            if (step == Step::needMore)
                break;
            if (step == Step::tooLarge)
            {
                ++oversized;
                discardTo (buffer.size());
                break;
            }
            discardTo (head + pos);
            continue;
        }
        if (part == Part::start && buffer[head] != '/')
        {
            // The length-prefixed form: a plausible length followed by an address.
            if (n < 5)
            {
                if (atEnd)
                    discardTo (buffer.size());
                break;
            }
            const auto len = (size_t) readBE (buffer.data() + head);
            // A bundle in this form goes whole too: it is no message, so nothing of it runs.
            if (len >= 4 && len % 4 == 0 && len <= maxMessageBytes && (buffer[head + 4] == '/' || buffer[head + 4] == '#'))
            {
                if (n - 4 < len)
                    break;
                examined += 4;
                emit (head + 4, len, out);
                head += 4 + len;
                continue;
            }
            // Stray bytes before an address, also when they would read as a length too large to
            // keep: a message that really is that large fails its own framing below.
            examined += 5;
            skipGarbage (head + 1);
            continue;
        }

        size_t length = 0;
        const auto step = frame (atEnd, length);
        if (step == Step::needMore)
            break;
        if (step == Step::done)
        {
            emit (head, length, out);
            head += length;
            part = Part::start;
            continue;
        }
        // Too long to keep: all of it goes; what follows is read as new input.
        if (step == Step::tooLarge)
        {
            ++oversized;
            discardTo (buffer.size());
            break;
        }
        skipGarbage (head + std::max<size_t> (pos, 1));
    }
    // Consumed bytes are let go once they outweigh the rest, so each byte moves at most once.
    if (head == buffer.size())
    {
        buffer.clear();
        head = 0;
    }
    else if (head >= buffer.size() - head)
    {
        buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) head);
        head = 0;
    }
}

std::vector<ParsedOscMessage> OscStreamDecoder::feed (const void* data, size_t size)
{
    std::vector<ParsedOscMessage> out;
    auto* bytes = static_cast<const uint8_t*> (data);
    buffer.insert (buffer.end(), bytes, bytes + size);
    drain (out, false);
    return out;
}

std::vector<ParsedOscMessage> OscStreamDecoder::flush()
{
    std::vector<ParsedOscMessage> out;
    drain (out, true);
    if (head < buffer.size())
        discardTo (buffer.size());
    buffer.clear();
    head = 0;
    part = Part::start;
    return out;
}
} // namespace remote
