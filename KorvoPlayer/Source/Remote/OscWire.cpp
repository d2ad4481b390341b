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

size_t findNul (const std::vector<uint8_t>& b, size_t from, size_t end)
{
    for (size_t i = from; i < end; ++i)
        if (b[i] == 0)
            return i;
    return end;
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

// Decodes the message at `start`. needMore: the bytes so far are a valid beginning.
OscStreamDecoder::Step OscStreamDecoder::decodeAt (size_t start, size_t end, bool atEnd, ParsedOscMessage& out, size_t& used) const
{
    const auto& b = buffer;
    if (start >= end)
        return Step::needMore;
    if (b[start] != '/')
        return Step::bad;
    auto nul = findNul (b, start, end);
    if (nul == end)
        return end - start > maxMessageBytes ? Step::bad : Step::needMore;
    size_t q = start + ((nul - start) / 4 + 1) * 4;
    out.address = juce::String::fromUTF8 ((const char*) b.data() + start, (int) (nul - start));
    out.args.clear();
    if (q > end || (q == end && ! atEnd))
        return Step::needMore;
    if (q == end || b[q] != ',')
    {
        // No type tags: the message is the address alone (another message may follow).
        if (q < end && b[q] != '/' && b[q] != 0)
            return Step::bad;
        used = q - start;
        return Step::done;
    }
    auto tagEnd = findNul (b, q, end);
    if (tagEnd == end)
        return Step::needMore;
    juce::String tags = juce::String::fromUTF8 ((const char*) b.data() + q + 1, (int) (tagEnd - q - 1));
    q = start + ((tagEnd - start) / 4 + 1) * 4;
    for (auto t : tags)
    {
        switch (t)
        {
            case 'i':
            case 'f':
            {
                if (q + 4 > end)
                    return Step::needMore;
                auto v = readBE (b.data() + q);
                if (t == 'i')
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
                auto e = findNul (b, q, end);
                if (e == end)
                    return Step::needMore;
                out.args.add (juce::String::fromUTF8 ((const char*) b.data() + q, (int) (e - q)));
                q = start + ((e - start) / 4 + 1) * 4;
                break;
            }
            case 'b':
            {
                if (q + 4 > end)
                    return Step::needMore;
                auto len = (size_t) readBE (b.data() + q);
                if (len > maxMessageBytes)
                    return Step::bad;
                q += 4 + ((len + 3) / 4) * 4;
                break;
            }
            case 'T': case 'F': case 'N': case 'I':
                break;
            default:
                return Step::bad;
        }
        if (q - start > maxMessageBytes)
            return Step::bad;
    }
    if (q > end)
        return Step::needMore;
    used = q - start;
    return Step::done;
}

// Skips to the next byte that can begin a message, counting what it passes over.
size_t OscStreamDecoder::skipToNextAddress (size_t p, size_t n)
{
    auto next = p + 1;
    while (next < n && buffer[next] != '/')
        ++next;
    discarded += next - p;
    return next;
}

void OscStreamDecoder::drain (std::vector<ParsedOscMessage>& out, bool atEnd)
{
    size_t p = 0;
    const size_t n = buffer.size();
    while (p < n)
    {
        // The length-prefixed form: a plausible length followed by an address.
        if (buffer[p] != '/')
        {
            if (n - p < 5)
            {
                if (atEnd)
                    discarded += n - p, p = n;
                break;
            }
            auto len = (size_t) readBE (buffer.data() + p);
            if (len >= 4 && len <= maxMessageBytes && len % 4 == 0 && buffer[p + 4] == '/')
            {
                if (n - p - 4 < len)
                    break;
                ParsedOscMessage m;
                size_t used = 0;
                if (decodeAt (p + 4, p + 4 + len, true, m, used) == Step::done)
                    out.push_back (std::move (m));
                else
                    discarded += len;
                p += 4 + len;
                continue;
            }
            p = skipToNextAddress (p, n); // garbage
            continue;
        }
        ParsedOscMessage m;
        size_t used = 0;
        auto step = decodeAt (p, n, atEnd, m, used);
        if (step == Step::needMore)
        {
            if (n - p > maxMessageBytes)
            {
                discarded += n - p;
                p = n;
            }
            break;
        }
        if (step == Step::bad)
        {
            p = skipToNextAddress (p, n);
            continue;
        }
        out.push_back (std::move (m));
        p += used;
    }
    buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) p);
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
    if (! buffer.empty())
    {
        discarded += buffer.size();
        buffer.clear();
    }
    return out;
}
} // namespace remote
