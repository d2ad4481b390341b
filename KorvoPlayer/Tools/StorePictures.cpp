// Rewrites the PNG files of the given folders (not below them) with their image data stored
// uncompressed: the pictures every start decodes then cost a copy instead of an inflate. The
// filtered scanlines and every other chunk stay as they were, so each decodes to the same pixels.
// A file that is not a PNG this can read is left as it is and named on stderr.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
constexpr std::uintmax_t maxFileBytes = 64u << 20;
constexpr std::size_t maxImageBytes = 256u << 20;

std::uint32_t readBig (const unsigned char* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

void writeBig (Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((unsigned char) (v >> shift));
}

void writeChunk (Bytes& out, const char* type, const unsigned char* data, std::size_t size)
{
    writeBig (out, (std::uint32_t) size);
    const auto typeAt = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data, data + size);
    writeBig (out, (std::uint32_t) crc32 (0, out.data() + typeAt, (uInt) (size + 4)));
}

bool inflateAll (const Bytes& in, Bytes& out)
{
    z_stream z {};
    if (inflateInit (&z) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char*> (in.data());
    z.avail_in = (uInt) in.size();
    unsigned char buffer[65536];
    int rc = Z_OK;
    while (rc == Z_OK)
    {
        z.next_out = buffer;
        z.avail_out = sizeof (buffer);
        rc = inflate (&z, Z_NO_FLUSH);
        out.insert (out.end(), buffer, buffer + (sizeof (buffer) - z.avail_out));
        if (out.size() > maxImageBytes)
            rc = Z_MEM_ERROR;
    }
    inflateEnd (&z);
    return rc == Z_STREAM_END;
}

// The file with its IDAT chunks replaced by one of stored deflate blocks; empty when it is
// stored already; nothing when it is no PNG or is damaged.
std::optional<Bytes> storedCopy (const Bytes& png)
{
    if (png.size() < 8 || ! std::equal (signature, signature + 8, png.begin()))
        return std::nullopt;

    Bytes idat, out (png.begin(), png.begin() + 8);
    bool written = false;
    for (std::size_t at = 8; at < png.size();)
    {
        if (png.size() - at < 12)
            return std::nullopt;
        const auto size = readBig (&png[at]);
        if (size > png.size() - at - 12)
            return std::nullopt;
        const auto* type = &png[at + 4];
        const auto* data = &png[at + 8];
        const bool isIdat = std::equal (type, type + 4, "IDAT");
        if (isIdat)
            idat.insert (idat.end(), data, data + size);
        else
        {
            if (! idat.empty() && ! written)
            {
                Bytes raw;
                if (! inflateAll (idat, raw))
                    return std::nullopt;
                auto bound = compressBound ((uLong) raw.size());
                Bytes stored (bound);
                if (compress2 (stored.data(), &bound, raw.data(), (uLong) raw.size(), 0) != Z_OK)
                    return std::nullopt;
                if (idat.size() >= raw.size())
                    return Bytes(); // stored already
                writeChunk (out, "IDAT", stored.data(), bound);
                written = true;
            }
            out.insert (out.end(), type - 4, data + size + 4);
        }
        at += 12 + size;
        if (std::equal (type, type + 4, "IEND"))
            break;
    }
    if (! written)
        return std::nullopt;
    return out;
}

bool rewrite (const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size (file, ec);
    if (ec || size > maxFileBytes)
        return false;
    std::ifstream in (file, std::ios::binary);
    const Bytes png ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (! in && ! in.eof())
        return false;

    const auto stored = storedCopy (png);
    if (! stored.has_value())
        return false;
    if (stored->empty())
        return true;

    auto temporary = file;
    temporary += ".storing";
    bool written = false;
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (stored->data()), (std::streamsize) stored->size());
        written = static_cast<bool> (out.flush());
    }
    if (written)
        fs::rename (temporary, file, ec);
    const bool renamed = written && ! ec;
    if (! renamed)
        fs::remove (temporary, ec); // the picture stays as it was
    return renamed;
}
} // namespace

int main (int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator (argv[i], ec))
        {
            if (! entry.is_regular_file() || entry.path().extension() != ".png")
                continue;
            if (! rewrite (entry.path()))
            {
                std::cerr << "korvo_store_pictures: left as it is: " << entry.path().string() << "\n";
                status = 1;
            }
        }
        if (ec)
        {
            std::cerr << "korvo_store_pictures: cannot list " << argv[i] << ": " << ec.message() << "\n";
            status = 1;
        }
    }
    return status;
}
