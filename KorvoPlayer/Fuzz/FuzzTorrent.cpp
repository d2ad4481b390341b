// The torrent engine's decoders over untrusted bytes: bencode, .torrent metainfo, magnet links
// and peer messages. The first byte picks the decoder so that one corpus covers them all.

#include "Torrent/Metainfo.h"
#include "Torrent/PeerWire.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto mode = data[0] % 4;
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
            case 2:
                torrent::parseMagnetLink (input);
                break;
            default:
            {
                // A message we understood must survive its own encoding unchanged.
                const auto m = torrent::peermsg::decodeBody (input);
                if (std::holds_alternative<torrent::peermsg::Unknown> (m))
                    break;
                const auto encoded = torrent::peermsg::encode (m);
                if (encoded.size() < 4)
                    __builtin_trap();
                const auto again = torrent::peermsg::decodeBody (std::string_view (encoded).substr (4));
                if (again.index() != m.index() || torrent::peermsg::encode (again) != encoded)
                    __builtin_trap();
                break;
            }
        }
    }
    catch (const torrent::TorrentError&)
    {
    }
    return 0;
}
