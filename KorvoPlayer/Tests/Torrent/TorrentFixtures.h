/*
 * Builds torrents as bencoded values in memory, without touching disk or network. pattern()
 * supplies file contents, multiFileInfo() turns them into an info dictionary with its piece
 * hashes, and torrentBytes() adds an announce URL and encodes the whole.
 */
#pragma once

#include "Torrent/Bencode.h"
#include "Torrent/Metainfo.h"
#include "Torrent/Sha1.h"

#include "Support/TestUtil.h"

#include <functional>

// Small torrents built in memory for the engine's tests.
namespace torrenttest
{
// Pumps the message loop (listener calls arrive there) until the condition holds.
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return korvotest::runMessageLoopUntil (condition, timeoutMs);
}

struct FileSpec
{
    std::vector<std::string> path;
    std::string content;
};

inline torrent::bencode::Value str (std::string s) { return torrent::bencode::Value (std::move (s)); }
inline torrent::bencode::Value num (int64_t v) { return torrent::bencode::Value (v); }

inline torrent::bencode::Value list (std::vector<torrent::bencode::Value> items)
{
    torrent::bencode::List l;
    l.items = std::move (items);
    return l;
}

// Entries keep the order given, so callers list their keys in the ascending byte order that
// bencoding requires.
inline torrent::bencode::Value dict (std::vector<std::pair<std::string, torrent::bencode::Value>> entries)
{
    torrent::bencode::Dict d;
    d.entries = std::move (entries);
    return d;
}

// The piece hashes of data cut into pieces of pieceLength.
inline std::string pieceHashes (const std::string& data, int64_t pieceLength)
{
    std::string out;
    // substr clips the last piece: 70000 bytes at 32768 give hashes over 32768, 32768 and 4464
    // bytes, 60 raw bytes in all. pieceLength must be above zero, or the loop never advances.
    for (size_t i = 0; i < data.size(); i += size_t (pieceLength))
        out += torrent::sha1Raw (std::string_view (data).substr (i, size_t (pieceLength)));
    return out;
}

// A multi-file info dictionary over the given files (their contents concatenated).
inline torrent::bencode::Value multiFileInfo (const std::string& name, const std::vector<FileSpec>& files, int64_t pieceLength)
{
    std::string all;
    std::vector<torrent::bencode::Value> entries;
    // Pieces run across file boundaries, so the joined data must follow the same order as the file
    // entries.
    for (const auto& f : files)
    {
        std::vector<torrent::bencode::Value> segs;
        for (const auto& s : f.path)
            segs.push_back (str (s));
        entries.push_back (dict ({ { "length", num (int64_t (f.content.size())) }, { "path", list (segs) } }));
        all += f.content;
    }
    return dict ({ { "files", list (entries) }, { "name", str (name) }, { "piece length", num (pieceLength) },
                   { "pieces", str (pieceHashes (all, pieceLength)) } });
}

inline std::string torrentBytes (const torrent::bencode::Value& info, const std::string& announce = "http://127.0.0.1:1/announce")
{
    return torrent::bencode::encode (dict ({ { "announce", str (announce) }, { "info", info } }));
}

// Deterministic filler bytes.
inline std::string pattern (size_t n, uint32_t seed)
{
    std::string s (n, '\0');
    for (size_t i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes everywhere. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        s[i] = char (seed >> 24);
    }
    return s;
}
} // namespace torrenttest
