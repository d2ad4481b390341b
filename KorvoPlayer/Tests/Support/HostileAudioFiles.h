#pragma once

#include <juce_core/juce_core.h>

// Small audio files whose headers say whatever a case wants (crafted channel counts, rates,
// RF64 sizes), shared by the engine and the scan tests.
namespace korvotest
{
namespace hostiledetail
{
inline void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }
inline void put32 (juce::MemoryOutputStream& out, juce::uint32 v) { out.writeInt ((int) v); }
} // namespace hostiledetail

// A PCM WAV (or RF64) whose header says what the case wants; 4096 bytes of data follow.
inline juce::MemoryBlock wavFile (int channels, juce::uint32 rate, int bits, bool rf64 = false, juce::uint64 rf64DataSize = 0)
{
    juce::MemoryOutputStream out;
    const int dataBytes = 4096;
    out.write (rf64 ? "RF64" : "RIFF", 4);
    hostiledetail::put32 (out, rf64 ? 0xffffffffu : (juce::uint32) (4 + 8 + 16 + 8 + dataBytes));
    out.write ("WAVE", 4);
    if (rf64)
    {
        out.write ("ds64", 4);
        hostiledetail::put32 (out, 28);
        out.writeInt64 ((juce::int64) (rf64DataSize + 100));
        out.writeInt64 ((juce::int64) rf64DataSize);
        out.writeInt64 (1000);
        hostiledetail::put32 (out, 0);
    }
    out.write ("fmt ", 4);
    hostiledetail::put32 (out, 16);
    hostiledetail::put16 (out, 1);
    hostiledetail::put16 (out, channels);
    hostiledetail::put32 (out, rate);
    hostiledetail::put32 (out, rate * (juce::uint32) (channels & 0xffff) * (juce::uint32) bits / 8);
    hostiledetail::put16 (out, (channels & 0xffff) * bits / 8);
    hostiledetail::put16 (out, bits);
    out.write ("data", 4);
    hostiledetail::put32 (out, rf64 ? 0xffffffffu : (juce::uint32) dataBytes);
    out.writeRepeatedByte (0x11, (size_t) dataBytes);
    return out.getMemoryBlock();
}

// An AIFF of 16-bit samples at 44.1 kHz whose channel count is what the case wants.
inline juce::MemoryBlock aiffFile (int channels)
{
    juce::MemoryOutputStream out;
    const int dataBytes = 4096;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + 18 + 8 + 8 + dataBytes);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (1000);
    out.writeShortBigEndian (16);
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0x11, (size_t) dataBytes);
    return out.getMemoryBlock();
}
} // namespace korvotest
