/*
 * Turns a torrent file or a magnet link into checked metadata. parseTorrentData walks the root
 * dictionary, keeps a view of the info value's raw bytes and gathers the trackers;
 * infoDictToMetainfo then validates the info fields, lays the files out one after another and
 * hashes those bytes. parseMagnetLink takes the hash, trackers and display name from the link's
 * query instead. Names from either source pass through textFromBytes, and those from a torrent
 * file also through sanitizePathSegment. Required fields that are missing or malformed raise
 * TorrentError.
 */
#include "Torrent/Metainfo.h"
#include "Torrent/Sha1.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace torrent
{
namespace metainfo_detail
{
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int base32Value (char c) noexcept
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Both spellings carry 160 bits and give 20 raw bytes: 40 hex digits of 4 bits, or 32 base32
// characters of 5.
std::string decodeInfoHash (std::string_view hash)
{
    std::string out;
    if (hash.size() == 40)
    {
        for (size_t i = 0; i < 40; i += 2)
        {
            const auto hi = hexValue (hash[i]), lo = hexValue (hash[i + 1]);
            if (hi < 0 || lo < 0)
                throw TorrentError ("invalid hex character in info hash");
            out += char ((hi << 4) | lo);
        }
        return out;
    }

    if (hash.size() == 32)
    {
        uint32_t bits = 0;
        int count = 0;
        for (const auto c : hash)
        {
            const auto v = base32Value (c);
            if (v < 0)
                throw TorrentError ("invalid base32 character in info hash");
            // Characters add five bits each, and a byte is taken off the top once eight have
            // gathered. For "MF" the values 12 and 5 make bits 389 and count 10; count drops to 2
            // and 389 >> 2 gives 97. Bits already used are masked off or shifted out, and 160 bits
            // leave no remainder.
            bits = (bits << 5) | uint32_t (v);
            count += 5;
            if (count >= 8)
            {
                count -= 8;
                out += char ((bits >> count) & 0xFF);
            }
        }
        return out;
    }

    throw TorrentError ("unsupported xt hash length (expected 40 hex or 32 base32 chars)");
}

// Names are UTF-8 by convention only; bytes that are not valid UTF-8 are read as Latin-1
// (the framework's UTF-8 reader would run past the end of such bytes).
juce::String textFromBytes (std::string_view bytes)
{
    if (juce::CharPointer_UTF8::isValidString (bytes.data(), int (bytes.size())))
        return juce::String::fromUTF8 (bytes.data(), int (bytes.size()));
    // Each byte becomes the code point of the same number, so 0xE9 reads as U+00E9. The cast keeps
    // bytes above 127 from turning negative.
    juce::String text;
    for (const auto c : bytes)
        text += juce::String::charToString (juce::juce_wchar (uint8_t (c)));
    return text;
}

// Returns true when the sum does not fit. The caller may pass the same variable as a and sum, as
// the offset loop does, because a is taken by value.
bool addOverflows (int64_t a, int64_t b, int64_t& sum) noexcept
{
    return __builtin_add_overflow (a, b, &sum);
}
} // namespace metainfo_detail
using namespace metainfo_detail;

namespace detail
{
juce::String sanitizePathSegment (const std::string& segment)
{
    // A NUL byte would cut the name short on disk; it becomes "_" like the other unsafe characters.
    auto bytes = segment;
    std::replace (bytes.begin(), bytes.end(), '\0', '_');

    auto text = textFromBytes (bytes).trim();
    // As path segments these would mean no level at all, the directory itself or its parent.
    if (text.isEmpty() || text == "." || text == "..")
        return "_";

    // Both slashes are among these characters, so one segment stays one path level: "../b" becomes
    // ".._b".
    for (const auto c : juce::String ("\\/:*?\"<>|"))
        text = text.replaceCharacter (c, '_');

    // Windows ignores trailing dots and spaces in file names, so two different names could meet on
    // disk. "..." passes the test above and is emptied by this loop, hence the second check for
    // empty.
    while (text.endsWithChar ('.') || text.endsWithChar (' '))
        text = text.dropLastCharacters (1);

    return text.isEmpty() ? juce::String ("_") : text;
}
} // namespace detail

TorrentFileInfo infoDictToMetainfo (const bencode::Dict& info, std::vector<std::string> trackers,
                                    const juce::String& fallbackName, std::string_view rawInfo)
{
    using detail::dictGetInteger;
    using detail::dictGetString;

    TorrentFileInfo t;
    t.trackers = std::move (trackers);

    t.pieceLength = dictGetInteger (info, "piece length", true, "missing info.piece length");
    // The lower bound also keeps the divisions by pieceLength further down from dividing by zero.
    if (t.pieceLength < 1 || t.pieceLength > maxPieceLength)
        throw TorrentError ("unreasonable info.piece length");

    const auto pieces = dictGetString (info, "pieces", true, "missing info.pieces");
    if (pieces.size() % 20 != 0)
        throw TorrentError ("invalid info.pieces: length not a multiple of 20");
    t.pieceHashes.reserve (pieces.size() / 20);
    for (size_t i = 0; i < pieces.size(); i += 20)
        t.pieceHashes.push_back (bytesToHex (std::string_view (pieces).substr (i, 20)));

    const auto rawName = dictGetString (info, "name", false, "");
    // An empty name stays empty rather than becoming "_", so that the fallbacks at the end can
    // apply.
    const auto name = rawName.empty() ? juce::String() : detail::sanitizePathSegment (rawName);

    const auto* files = info.find ("files");
    // A files list decides for the multi-file form even if a length is present as well; a files
    // value of another type is treated as if it were absent.
    if (files != nullptr && std::holds_alternative<bencode::List> (*files))
    {
        t.multiFile = true;
        int64_t offset = 0;
        for (const auto& item : std::get<bencode::List> (*files).items)
        {
            const auto* entry = std::get_if<bencode::Dict> (&item);
            if (entry == nullptr)
                throw TorrentError ("info.files entry is not a dict");

            const auto length = dictGetInteger (*entry, "length", true, "missing length in files entry");
            if (length < 0)
                throw TorrentError ("negative length in files entry");

            const auto* pathValue = entry->find ("path");
            const auto* path = pathValue != nullptr ? std::get_if<bencode::List> (pathValue) : nullptr;
            if (path == nullptr)
                throw TorrentError ("missing path in files entry");

            juce::StringArray segments;
            for (const auto& seg : path->items)
            {
                const auto* s = std::get_if<std::string> (&seg);
                if (s == nullptr)
                    throw TorrentError ("files path segment is not a string");
                segments.add (detail::sanitizePathSegment (*s));
            }

            // The entry is stored before offset advances, so it holds the file's start within the
            // joined data. Lengths 100 and 50 give offsets 0 and 100 and a total of 150.
            t.files.push_back ({ segments.joinIntoString ("/"), length, offset });
            if (addOverflows (offset, length, offset))
                throw TorrentError ("total length out of range");
        }

        // When every path repeats the torrent's name as its first directory, that level is
        // removed: with the name "Show", "Show/a.mkv" becomes "a.mkv". A single file outside it
        // leaves all paths as they are.
        if (name.isNotEmpty() && ! t.files.empty())
        {
            const auto prefix = name + "/";
            const bool allPrefixed = std::all_of (t.files.begin(), t.files.end(),
                                                  [&] (const auto& f) { return f.path.startsWith (prefix); });
            if (allPrefixed)
                for (auto& f : t.files)
                    f.path = f.path.substring (prefix.length());
        }

        t.totalLength = offset;
    }
    else
    {
        const auto length = dictGetInteger (info, "length", true, "missing info.length (neither length nor files present)");
        if (length < 0)
            throw TorrentError ("negative info.length");
        t.totalLength = length;
        t.files.push_back ({ {}, length, 0 });
    }

    // Rounds up without adding to totalLength, which could overflow: 100 bytes in pieces of 32
    // need 3 + 1 hashes, and a total of zero needs none.
    const auto expectedPieces = t.totalLength / t.pieceLength + (t.totalLength % t.pieceLength != 0 ? 1 : 0);
    if (int64_t (t.pieceHashes.size()) != expectedPieces)
        throw TorrentError ("piece count does not match total length");

    // Encoding again sorts the keys, so it gives the same hash as the source bytes only if those
    // were canonical already. The raw bytes are therefore preferred whenever the caller has them.
    if (rawInfo.empty())
    {
        std::string encoded;
        bencode::detail::appendTo (encoded, info);
        t.infoHash = sha1Raw (encoded);
    }
    else
    {
        t.infoHash = sha1Raw (rawInfo);
    }
    t.infoHashHex = bytesToHex (t.infoHash);

    if (name.isNotEmpty())
        t.name = name;
    else if (fallbackName.isNotEmpty())
        t.name = fallbackName;
    else
        t.name = juce::String (t.infoHashHex);

    return t;
}

TorrentFileInfo parseTorrentData (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        throw TorrentError ("empty torrent file");

    // The root is walked here rather than decoded whole, so that the info value's own bytes are
    // known: the info hash is taken over them.
    std::string_view input (static_cast<const char*> (data), size);
    if (input[0] != 'd')
    {
        auto probe = input;
        bencode::detail::decodeOne (probe); // a malformed value reports its own error
        throw TorrentError ("torrent file root is not a bencoded dict");
    }

    bencode::Dict root;
    // A view into the caller's buffer, used only until this function returns.
    std::string_view rawInfo;
    bool haveInfo = false;
    input.remove_prefix (1);
    if (input.empty())
        throw TorrentError ("invalid bencode dict: missing terminator 'e'");

    while (input[0] != 'e')
    {
        auto key = bencode::detail::decodeOne (input);
        if (key.index() != 0)
            throw TorrentError ("invalid bencode dict: key must be string");
        // Taken after the key, so the difference in size spans the value alone: 500 bytes left
        // before decoding and 200 after make it 300 long.
        const auto before = input;
        auto value = bencode::detail::decodeOne (input);
        // The first "info" counts, as it does in Dict::find, so the hash and the dictionary come
        // from the same entry. The comparison has to come before the key is moved away below.
        if (! haveInfo && std::get<0> (key) == "info")
        {
            haveInfo = true;
            rawInfo = before.substr (0, before.size() - input.size());
        }
        root.entries.emplace_back (std::move (std::get<0> (key)), std::move (value));
        if (input.empty())
            throw TorrentError ("invalid bencode dict: missing terminator 'e'");
    }

    // The announce address comes first, then the tiers flattened in file order, duplicates kept.
    // An announce of the wrong type throws, whereas wrong types within announce-list are skipped.
    std::vector<std::string> trackers;
    const auto announce = detail::dictGetString (root, "announce", false, "");
    if (! announce.empty())
        trackers.push_back (announce);

    if (const auto* list = root.find ("announce-list"))
        if (const auto* tiers = std::get_if<bencode::List> (list))
            for (const auto& tier : tiers->items)
                if (const auto* urls = std::get_if<bencode::List> (&tier))
                    for (const auto& url : urls->items)
                        if (const auto* s = std::get_if<std::string> (&url); s != nullptr && ! s->empty())
                            trackers.push_back (*s);

    const auto* info = root.find ("info");
    const auto* infoDict = info != nullptr ? std::get_if<bencode::Dict> (info) : nullptr;
    if (infoDict == nullptr)
        throw TorrentError ("missing info dict in torrent file");

    return infoDictToMetainfo (*infoDict, std::move (trackers), {}, rawInfo);
}

// A '%' without two hex digits behind it is copied as it stands: "a%20b" becomes "a b", while
// "%zz" and a final "%2" stay unchanged. A '+' is not turned into a space.
std::string urlDecode (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const auto hi = hexValue (text[i + 1]), lo = hexValue (text[i + 2]);
            if (hi >= 0 && lo >= 0)
            {
                out += char ((hi << 4) | lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

TorrentMagnetLink parseMagnetLink (std::string_view link)
{
    static constexpr std::string_view prefix ("magnet:?");
    if (link.substr (0, prefix.size()) != prefix)
        throw TorrentError ("invalid magnet link: missing 'magnet:?' prefix");

    TorrentMagnetLink m;
    // Optional, so that a missing xt and an empty one end in different errors.
    std::optional<std::string_view> xt;
    auto query = link.substr (prefix.size());

    while (true)
    {
        const auto amp = query.find ('&');
        const auto piece = query.substr (0, amp);
        // Splitting at the first '=' lets a value contain further ones; pieces without any are
        // skipped.
        const auto eq = piece.find ('=');
        if (eq != std::string_view::npos)
        {
            const auto key = piece.substr (0, eq);
            const auto value = piece.substr (eq + 1);
            if (key == "xt")
            {
                // The first xt counts and later ones are ignored, whereas each non-empty tr adds a
                // tracker and the last dn replaces earlier ones.
                if (! xt)
                    xt = value;
            }
            else if (key == "tr")
            {
                auto url = urlDecode (value);
                if (! url.empty())
                    m.trackers.push_back (std::move (url));
            }
            else if (key == "dn")
            {
                const auto decoded = urlDecode (value);
                m.displayName = textFromBytes (decoded).trim();
            }
        }

        if (amp == std::string_view::npos)
            break;
        query.remove_prefix (amp + 1);
    }

    if (! xt)
        throw TorrentError ("missing required 'xt' parameter");

    static constexpr std::string_view urn ("urn:btih:");
    if (xt->substr (0, urn.size()) != urn)
        throw TorrentError ("invalid xt value: expected 'urn:btih:<hash>'");

    // The prefix test above guarantees that substr starts within the text; decodeInfoHash then
    // checks the length and characters of the rest.
    m.infoHash = decodeInfoHash (xt->substr (urn.size()));
    m.infoHashHex = bytesToHex (m.infoHash);
    return m;
}
} // namespace torrent
