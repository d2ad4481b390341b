/*
 * Feeds hand-built bencode and magnet links to the parsers and compares the fields, or the exact
 * error text, with expected values. Bytes go through parseTorrentData, while tests that already
 * hold an info dict call infoDictToMetainfo directly. Bad input is listed in tables whose rows
 * each carry one defect, so the message shows which check fired. Error wording is therefore part
 * of what is tested: rewording a message in the parser breaks a row here.
 */
#include <gtest/gtest.h>

#include "TorrentFixtures.h"

using namespace torrent;
using namespace torrenttest;

namespace torrentmeta_detail
{
// Turns the outcome into one comparable string: the message of a TorrentError, or the marker
// "<parsed>" when nothing was thrown. Other exception types are not caught and fail the running
// test.
std::string parseError (const std::string& bytes)
{
    try
    {
        parseTorrentData (bytes.data(), bytes.size());
    }
    catch (const TorrentError& e)
    {
        return e.what();
    }
    return "<parsed>";
}

// Filler for info.pieces, 20 bytes per piece. It suits tests where the number of hashes counts but
// no data is checked against them; hashes (0) is the empty string.
std::string hashes (int n) { return std::string (size_t (20 * n), 'h'); }
} // namespace torrentmeta_detail

using namespace torrentmeta_detail;

TEST (TorrentMetainfo, MultiFileLayoutTrackersAndName)
{
    // Lengths 4, 6 and 0 make 10 bytes, so pieces of 4 give three hashes covering 4, 4 and 2
    // bytes. The first file fills piece 0 exactly, which is why that hash can be checked as the
    // SHA-1 of "aaaa".
    const auto info = multiFileInfo ("Album", { { { "Album", "01.flac" }, "aaaa" }, { { "Album", "cd2", "02.flac" }, "bbbbbb" },
                                                { { "Album", "empty.txt" }, "" } }, 4);
    // The tracker list mixes good and bad entries: an empty string and a number inside a tier, and
    // a plain string where a tier should be. These are dropped without failing the parse.
    auto root = dict ({ { "announce", str ("http://t/a") },
                        { "announce-list", list ({ list ({ str ("http://t/a"), str (""), num (3) }), str ("skipped"),
                                                   list ({ str ("udp://t:80") }) }) },
                        { "info", info } });
    const auto bytes = bencode::encode (root);
    const auto t = parseTorrentData (bytes.data(), bytes.size());

    EXPECT_EQ (t.trackers, (std::vector<std::string> { "http://t/a", "http://t/a", "udp://t:80" }));
    EXPECT_EQ (t.name, "Album");
    EXPECT_TRUE (t.multiFile);
    EXPECT_EQ (t.totalLength, 10);
    EXPECT_EQ (t.pieceHashes.size(), 3u);
    EXPECT_EQ (t.pieceHashes[0], sha1Hex ("aaaa"));
    // ASSERT, not EXPECT, because the lines below index into files and must not run with fewer
    // entries.
    ASSERT_EQ (t.files.size(), 3u);
    // The repeated folder name is taken off every path.
    EXPECT_EQ (t.files[0].path, "01.flac");
    EXPECT_EQ (t.files[1].path, "cd2/02.flac");
    EXPECT_EQ (t.files[1].offset, 4);
    // An empty file at the end starts at the total length, 4 + 6 = 10, and covers no bytes.
    EXPECT_EQ (t.files[2].offset, 10);
    EXPECT_EQ (t.files[2].length, 0);
    // The info value was encoded as part of root, so encoding it alone yields the same bytes that
    // were hashed.
    EXPECT_EQ (t.infoHashHex, sha1Hex (bencode::encode (info)));
    EXPECT_EQ (t.infoHash.size(), 20u);

    // One path outside the folder: no path is changed.
    const auto mixed = multiFileInfo ("Album", { { { "Album", "01.flac" }, "a" }, { { "other.txt" }, "b" } }, 4);
    const auto m = infoDictToMetainfo (std::get<bencode::Dict> (mixed), {}, {});
    EXPECT_EQ (m.files[0].path, "Album/01.flac");
    EXPECT_EQ (m.files[1].path, "other.txt");
}

TEST (TorrentMetainfo, InfoHashIsTakenOverTheBytesAsReceived)
{
    // Keys out of order and one repeated: the re-encoding differs from what the peers hash.
    const std::string info = "d12:piece lengthi4e6:lengthi3e4:name1:x4:name1:y6:pieces20:" + sha1Raw ("abc") + "e";
    const auto bytes = "d4:info" + info + "e";
    const auto t = parseTorrentData (bytes.data(), bytes.size());

    std::string_view view (info);
    const auto reencoded = bencode::encode (bencode::detail::decodeOne (view));
    // Keeps the test meaningful: if encoding gave back the same bytes, the hash checks below would
    // pass for a parser that hashes its own re-encoding.
    ASSERT_NE (reencoded, info);
    EXPECT_EQ (t.infoHashHex, sha1Hex (info));
    EXPECT_EQ (t.infoHash, sha1Raw (info));
    // With a repeated key the first value counts: "x", not "y".
    EXPECT_EQ (t.name, "x");

    // Received metadata is hashed the same way when its bytes are passed along.
    std::string_view again (info);
    // The fourth argument carries the raw info bytes, and the hash is taken over them rather than
    // over the decoded dict.
    const auto m = infoDictToMetainfo (std::get<bencode::Dict> (bencode::detail::decodeOne (again)), {}, {}, info);
    EXPECT_EQ (m.infoHashHex, sha1Hex (info));
}

TEST (TorrentMetainfo, ErrorTable)
{
    // Starts from a valid one-byte, single-file info and applies the extras. A key already present
    // has its value replaced in place, so { "length", -1 } overrides the 1 instead of adding a
    // second "length"; a new key is appended.
    const auto ok = [] (std::vector<std::pair<std::string, bencode::Value>> extra, bool withLength = true)
    {
        std::vector<std::pair<std::string, bencode::Value>> e;
        if (withLength)
            e.push_back ({ "length", num (1) });
        e.push_back ({ "piece length", num (16384) });
        e.push_back ({ "pieces", str (hashes (1)) });
        for (auto& x : extra)
        {
            bool replaced = false;
            // The comma joins both assignments into the one statement governed by the if.
            for (auto& y : e)
                if (y.first == x.first)
                    y.second = x.second, replaced = true;
            if (! replaced)
                e.push_back (x);
        }
        return torrentBytes (dict (e));
    };
    // Multi-file counterpart of ok. One hash fits a list totalling 1 to 16384 bytes, so a bad
    // entry is the sole defect of its row.
    const auto files = [] (bencode::Value filesList, int pieces = 1)
    {
        return torrentBytes (dict ({ { "files", filesList }, { "name", str ("n") }, { "piece length", num (16384) },
                                     { "pieces", str (hashes (pieces)) } }));
    };
    // Twice this value wraps to -2 in 64 bits. Taken once with 64 MiB pieces it needs 2^37 hashes,
    // so the count check must cope with it without overflowing while rounding up.
    const auto maxLen = std::numeric_limits<int64_t>::max();

    struct Case { std::string what; std::string bytes; std::string error; };
    // Limits are probed from just outside: 67108865 is one over the largest piece length, and 40
    // bytes of hashes are one too many for one byte of data. The depth row opens 100000 lists and
    // must end in an error, not a stack overflow. The length prefix row claims far more bytes than
    // follow it.
    const Case cases[] = {
        { "empty", "", "empty torrent file" },
        { "root list", "le", "torrent file root is not a bencoded dict" },
        { "root garbage", "zz", "unhandled bencoded value" },
        { "no info", "d8:announce1:xe", "missing info dict in torrent file" },
        { "info not dict", "d4:infoi1ee", "missing info dict in torrent file" },
        { "no piece length", torrentBytes (dict ({ { "length", num (1) }, { "pieces", str (hashes (1)) } })), "missing info.piece length" },
        { "piece length 0", ok ({ { "piece length", num (0) } }), "unreasonable info.piece length" },
        { "piece length 64 MiB + 1", ok ({ { "piece length", num (67108865) } }), "unreasonable info.piece length" },
        { "pieces missing", torrentBytes (dict ({ { "length", num (1) }, { "piece length", num (1) } })), "missing info.pieces" },
        { "pieces not 20s", ok ({ { "pieces", str ("abc") } }), "invalid info.pieces: length not a multiple of 20" },
        { "too many pieces", ok ({ { "pieces", str (hashes (2)) } }), "piece count does not match total length" },
        { "no length", ok ({}, false), "missing info.length (neither length nor files present)" },
        { "negative length", ok ({ { "length", num (-1) } }), "negative info.length" },
        { "name wrong type", ok ({ { "name", num (5) } }), "" },
        { "file not dict", files (list ({ num (1) })), "info.files entry is not a dict" },
        { "file no length", files (list ({ dict ({ { "path", list ({ str ("a") }) } }) })), "missing length in files entry" },
        { "file negative", files (list ({ dict ({ { "length", num (-5) }, { "path", list ({ str ("a") }) } }) })), "negative length in files entry" },
        { "file no path", files (list ({ dict ({ { "length", num (1) } }) })), "missing path in files entry" },
        { "path not list", files (list ({ dict ({ { "length", num (1) }, { "path", str ("a") } }) })), "missing path in files entry" },
        { "segment not string", files (list ({ dict ({ { "length", num (1) }, { "path", list ({ num (1) }) } }) })), "files path segment is not a string" },
        // Two lengths that wrap a signed 64-bit sum.
        { "length sum overflow", files (list ({ dict ({ { "length", num (maxLen) }, { "path", list ({ str ("a") }) } }),
                                                dict ({ { "length", num (maxLen) }, { "path", list ({ str ("b") }) } }) })),
          "total length out of range" },
        { "huge total, one piece", ok ({ { "length", num (maxLen) }, { "piece length", num (67108864) } }), "piece count does not match total length" },
        { "depth bomb", "d4:info" + std::string (100000, 'l'), "invalid bencode: nesting too deep" },
        { "huge length prefix", "d4:info999999999999:", "invalid bencode string: length exceeds input" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseError (c.bytes), c.error) << c.what;

    // The accepted side of two limits: exactly 64 MiB per piece, and an empty file list, where
    // zero bytes match zero hashes.
    EXPECT_EQ (parseError (ok ({ { "piece length", num (67108864) } })), "<parsed>");
    EXPECT_EQ (parseError (files (list ({}), 0)), "<parsed>");
}

TEST (TorrentMetainfo, NamesAndPathsAreSafeOnDisk)
{
    // The input is a std::string so that it can hold a zero byte; the row using one passes the
    // length 5, since the literal would otherwise end at "ev".
    struct Case { std::string in; const char* out; };
    // Dots and spaces are cut from the end, and a name with nothing left becomes "_": "c. " gives
    // "c", " . " gives "_". Leading dots stay. Separators, reserved characters and the zero byte
    // turn into "_". A byte that is not valid UTF-8 is read as Latin-1, so 0xED becomes the two
    // bytes C3 AD.
    const Case cases[] = {
        { "", "_" }, { " ", "_" }, { ".", "_" }, { "..", "_" }, { "...", "_" }, { " . ", "_" },
        { "a.", "a" }, { ".hidden", ".hidden" }, { "a:b", "a_b" }, { "c. ", "c" },
        { "/etc/passwd", "_etc_passwd" }, { "..\\..\\x", ".._.._x" }, { std::string ("ev\0il", 5), "ev_il" },
        { "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g" }, { "Caf\xc3\xa9", "Caf\xc3\xa9" }, { "\xedx", "\xc3\xadx" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (torrent::detail::sanitizePathSegment (c.in), juce::String::fromUTF8 (c.out)) << c.in;

    // Each segment is cleaned before joining: "..", "a:b" and "c. " become "_/a_b/c". A slash
    // inside one segment cannot add a level or make the path absolute.
    const auto info = dict ({ { "files", list ({ dict ({ { "length", num (1) }, { "path", list ({ str (".."), str ("a:b"), str ("c. ") }) } }),
                                                dict ({ { "length", num (1) }, { "path", list ({ str ("/etc/passwd") }) } }) }) },
                              { "piece length", num (4) }, { "pieces", str (hashes (1)) } });
    const auto t = infoDictToMetainfo (std::get<bencode::Dict> (info), {}, "Live Set");
    EXPECT_EQ (t.files[0].path, "_/a_b/c");
    EXPECT_EQ (t.files[1].path, "_etc_passwd");
    EXPECT_EQ (t.name, "Live Set");
    // The dict has no name, so the third argument supplies it; when that is empty too, the hex
    // info hash is used.
    EXPECT_EQ (infoDictToMetainfo (std::get<bencode::Dict> (info), {}, {}).name, juce::String (t.infoHashHex));
}

TEST (TorrentMagnet, ParseTable)
{
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string lowerHex = "0123456789abcdef0123456789abcdef01234567";
    // The same 20 bytes in base32, lower case.
    const std::string b32 = "aerukz4jvpg66ajdivtytk6n54asgrlh";

    // An empty error means the link must parse. Rows that must fail leave the remaining fields at
    // their defaults, as these are not compared.
    struct Case { std::string link; std::string error; std::string hashHex = {}; std::vector<std::string> trackers = {}; const char* name = ""; };
    // When parameters repeat, a malformed xt after a good one is ignored and the last dn wins,
    // trimmed; an empty tr is dropped. The prefix and the key "xt" are case-sensitive, and the xt
    // value is not percent-decoded. The bad-character rows keep the full 40 or 32 characters, so
    // the length check passes and the character is reported.
    const Case cases[] = {
        { "magnet:?xt=urn:btih:" + hex, "", lowerHex },
        { "magnet:?xt=urn:btih:" + b32, "", lowerHex },
        { "magnet:?dn=a&xt=urn:btih:" + lowerHex + "&xt=urn:btih:zz&dn=%20Live%20Set%20&tr=&tr=udp%3A%2F%2Ft%3A1&x.pe=1.2.3.4:5",
          "", lowerHex, { "udp://t:1" }, "Live Set" },
        { "magnet:?xt=urn:btih:" + lowerHex + "&dn=%ED%20x", "", lowerHex, {}, "\xc3\xad x" },
        { "Magnet:?xt=urn:btih:" + hex, "invalid magnet link: missing 'magnet:?' prefix" },
        { "magnet:?XT=urn:btih:" + hex, "missing required 'xt' parameter" },
        { "magnet:?xt", "missing required 'xt' parameter" },
        { "magnet:?xt=urn%3Abtih%3A" + hex, "invalid xt value: expected 'urn:btih:<hash>'" },
        { "magnet:?xt=urn:btih:" + hex.substr (0, 39) + "g", "invalid hex character in info hash" },
        { "magnet:?xt=urn:btih:" + b32.substr (0, 31) + "1", "invalid base32 character in info hash" },
        { "magnet:?xt=urn:btih:abc", "unsupported xt hash length (expected 40 hex or 32 base32 chars)" },
    };

    for (const auto& c : cases)
    {
        try
        {
            const auto m = parseMagnetLink (c.link);
            // Reached only if nothing was thrown, so a row expecting an error fails here; an
            // unexpected error fails in the handler, where its text differs from "".
            EXPECT_EQ (c.error, "") << c.link;
            EXPECT_EQ (m.infoHashHex, c.hashHex) << c.link;
            EXPECT_EQ (bytesToHex (m.infoHash), c.hashHex) << c.link;
            EXPECT_EQ (m.trackers, c.trackers) << c.link;
            EXPECT_EQ (m.displayName, juce::String::fromUTF8 (c.name)) << c.link;
        }
        catch (const TorrentError& e)
        {
            EXPECT_EQ (e.what(), c.error) << c.link;
        }
    }

    // Incomplete or non-hex escapes pass through unchanged, and "+" is not turned into a space.
    EXPECT_EQ (urlDecode ("a%2Fb%zz%4"), "a/b%zz%4");
    EXPECT_EQ (urlDecode ("a+b%"), "a+b%");
    EXPECT_EQ (urlDecode ("%41%6a"), "Aj");
}
