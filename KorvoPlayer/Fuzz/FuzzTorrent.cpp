// The torrent engine's decoders over untrusted bytes: bencode, .torrent metainfo, magnet links.
// The first byte picks the decoder so that one corpus covers them all.

#include "Torrent/Metainfo.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto mode = data[0] % 3;
    const std::string_view input (reinterpret_cast<const char*> (data + 1), size - 1);

    try
    {
        switch (mode)
        {
            case 0:
            {
                auto view = input;
                const auto value = torrent::bencode::detail::decodeOne (view);
                // What was decoded must encode and decode again.
                const auto encoded = torrent::bencode::encode (value);
                std::string_view again (encoded);
                torrent::bencode::detail::decodeOne (again);
                break;
            }
            case 1:
            {
                const auto info = torrent::parseTorrentData (input.data(), input.size());
                for (const auto& f : info.files)
                    if (f.path.contains ("..") && (f.path.startsWith ("../") || f.path.contains ("/../") || f.path == ".."))
                        __builtin_trap();
                break;
            }
            default:
                torrent::parseMagnetLink (input);
                break;
        }
    }
    catch (const torrent::TorrentError&)
    {
    }
    return 0;
}
