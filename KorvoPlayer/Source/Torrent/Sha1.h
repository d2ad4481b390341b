#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torrent
{
// Streaming SHA-1 for info hashes and piece checks. A plain value (no heap), one per job.
class Sha1
{
public:
    void update (const void* data, size_t length) noexcept;
    // Pads and returns the digest; the state is spent afterwards.
    std::array<uint8_t, 20> finish() noexcept;

private:
    void processBlock (const uint8_t* block) noexcept;

    uint32_t h[5] { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };
    uint8_t buffer[64] {};
    size_t bufferedBytes = 0;
    uint64_t totalBytes = 0;
};

std::string bytesToHex (std::string_view bytes);
std::string sha1Hex (std::string_view bytes);
// The raw 20 digest bytes.
std::string sha1Raw (std::string_view bytes);
} // namespace torrent
