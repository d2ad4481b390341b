/*
 * Checks the internet radio path from raw bytes up to decoded sound. The parsing tests feed
 * hand-built or ffmpeg-made bytes straight into the demultiplexer, title scanner, playlist parser
 * and URL resolver, with no network involved. The download and reader tests set routes on a local
 * StreamServer, shorten the timeouts where real limits would take too long, and then pull data
 * until the stream ends, fails or is cancelled. Encoded streams come from the shared RadioMedia,
 * so a test calls prepare before it calls find. Title callbacks may run on another thread, so
 * those tests collect titles in an atomic or under a lock.
 */
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "RadioFixtures.h"
#include "Support/FileSizeLimit.h"
#include "Utils/AudioIO/HlsSegmentReader.h"
#include "Utils/AudioIO/StationPlaylist.h"

#include <optional>

using namespace korvotest;
using Reader = CoreAudioAudioFormat::CoreAudioReader;

namespace
{
using Bytes = IcyDemultiplexer::Bytes;

// An ICY body: audio bytes 0..n-1 (as a counter pattern) with a metadata block after every
// metaInt bytes; blocks alternate between a title and an empty one.
Bytes icyBody (const Bytes& audio, int metaInt, const std::vector<std::string>& titles)
{
    Bytes out;
    int block = 0;
    for (size_t i = 0; i < audio.size(); ++i)
    {
        out.push_back (audio[i]);
        // metaInt must be above zero, since it is the divisor here. A block follows each full
        // interval, also when the audio ends exactly there: 2500 bytes at 100 give 25 blocks, the
        // last one closing the body.
        if ((i + 1) % (size_t) metaInt == 0)
        {
            // Even blocks carry a title and odd ones are empty. With two titles, blocks 0, 2 and 4
            // get titles 0, 1 and 0, because block / 2 counts only the titled ones.
            if (block % 2 == 0 && ! titles.empty())
            {
                std::string text = "StreamTitle='" + titles[(size_t) (block / 2) % titles.size()] + "';";
                // The length byte counts units of 16 bytes, so the text is rounded up and padded
                // with NULs. "StreamTitle='Artist - First';" has 29 characters: (29 + 15) / 16 = 2
                // units, so 32 bytes follow, 3 of them padding. One byte holds at most 255 units,
                // which limits a text to 4080 bytes.
                const size_t units = (text.size() + 15) / 16;
                out.push_back ((unsigned char) units);
                text.resize (units * 16, '\0');
                out.insert (out.end(), text.begin(), text.end());
            }
            else
            {
                out.push_back (0);
            }
            ++block;
        }
    }
    return out;
}
} // namespace

// However the body is cut into network reads (a length byte last in one read, its text in the
// next, a read ending inside a block), exactly the audio bytes come out, in order, and every
// title block is seen whole.
TEST (IcyDemultiplexer, StripsEveryBlockAcrossAnyReadBoundary)
{
    // Neighbouring bytes differ and the pattern repeats only after 256, so a byte that is lost,
    // doubled or let in from a metadata block shifts the rest and breaks the comparison.
    Bytes audio (2500);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = (unsigned char) (i * 7 + 3);
    const std::vector<std::string> titles { "Artist - First", "Other Band - Second Song" };
    const int metaInt = 100;
    const auto body = icyBody (audio, metaInt, titles);

    // The first titled block takes 1 + 32 bytes after 100 bytes of audio. Reads of 100 therefore
    // stop just before the first length byte, reads of 101 just after it, and reads of 150 run
    // through the block into the next audio. The whole body is 3037 bytes, so 4096 delivers it in
    // a single read.
    for (size_t readSize : { (size_t) 1, (size_t) 2, (size_t) 7, (size_t) 16, (size_t) 100, (size_t) 101, (size_t) 150, (size_t) 4096 })
    {
        // The demultiplexer carries its place in the interval from one feed to the next, so each
        // read size starts with a new one.
        IcyDemultiplexer icy (metaInt);
        Bytes out;
        std::vector<juce::String> seen;
        for (size_t p = 0; p < body.size(); p += readSize)
        {
            const size_t n = std::min (readSize, body.size() - p);
            icy.feed (body.data() + p, n,
                      [&] (Bytes& chunk)
                      {
                          EXPECT_EQ (chunk.size(), (size_t) metaInt) << "audio leaves one whole interval at a time";
                          out.insert (out.end(), chunk.begin(), chunk.end());
                      },
                      [&] (const Bytes& block) { seen.push_back (IcyDemultiplexer::parseStreamTitle (block.data(), block.size())); });
        }
        // Audio short of a full interval stays inside until it is asked for. Here 2500 is a
        // multiple of 100, so nothing should be left; the next test has a real remainder of one
        // byte.
        const auto rest = icy.takeRemainder();
        out.insert (out.end(), rest.begin(), rest.end());

        EXPECT_EQ (out, audio) << "read size " << readSize;
        // Empty blocks must not reach the title callback, or the count would be 25.
        ASSERT_EQ (seen.size(), 13u) << "read size " << readSize; // 25 intervals, every other one titled
        EXPECT_EQ (seen[0], "Artist - First");
        EXPECT_EQ (seen[1], "Other Band - Second Song");
    }
}

// The marker bytes show which way the count went wrong: 0xEE in the output means that metadata
// leaked through, and a missing 0x11 means that the zero length byte took the audio byte after it.
TEST (IcyDemultiplexer, LengthByteCountsSixteenBytesAndZeroRemovesOnlyItself)
{
    Bytes audio (32000, 0x55);
    Bytes body (audio.begin(), audio.begin() + 16000);
    body.push_back (2); // 32 bytes of metadata follow
    for (int i = 0; i < 32; ++i)
        body.push_back (0xEE);
    body.insert (body.end(), audio.begin() + 16000, audio.end());
    body.push_back (0); // an empty block: only the length byte goes
    body.push_back (0x11);

    IcyDemultiplexer icy (16000);
    Bytes out;
    // The title callback is left empty although a block with content arrives: feeding has to work
    // when nobody wants the titles.
    icy.feed (body.data(), body.size(), [&] (Bytes& c) { out.insert (out.end(), c.begin(), c.end()); }, {});
    const auto rest = icy.takeRemainder();
    out.insert (out.end(), rest.begin(), rest.end());

    // 32000 bytes of audio and the final marker. The size is asserted first because the checks
    // below use the last element.
    ASSERT_EQ (out.size(), 32001u);
    EXPECT_TRUE (std::all_of (out.begin(), out.end() - 1, [] (unsigned char b) { return b == 0x55; }));
    EXPECT_EQ (out.back(), 0x11);
}

TEST (IcyDemultiplexer, MetaIntHeaderValues)
{
    // The whole text, apart from spaces around it, must be a decimal number from 1 to 2147483647.
    // Everything else gives 0: "12abc" is not read as 12, and 2147483648, one above the largest
    // int, must not wrap to a negative interval.
    const std::pair<const char*, int> cases[] = {
        { "16000", 16000 }, { " 8192 ", 8192 }, { "1", 1 }, { "2147483647", 2147483647 },
        { "0", 0 }, { "", 0 }, { "abc", 0 }, { "-16", 0 }, { "12abc", 0 }, { "1e5", 0 },
        { "2147483648", 0 }, { "99999999999999999999", 0 }, { "0x100", 0 },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (IcyDemultiplexer::parseMetaInt (text), expected) << "'" << text << "'";
}

TEST (IcyDemultiplexer, StreamTitleText)
{
    auto title = [] (const std::string& block) { return IcyDemultiplexer::parseStreamTitle (block.data(), block.size()); };
    EXPECT_EQ (title ("StreamTitle='Band - Song';StreamUrl='http://x';"), "Band - Song");
    // The length is given because a string built from the bare literal would stop at the first
    // NUL. It is 21 characters of text and 5 of padding.
    EXPECT_EQ (title (std::string ("StreamTitle='Padded';\0\0\0\0\0", 26)), "Padded");
    // A title ends at an apostrophe followed by a semicolon, not at the first apostrophe. The
    // first case above shows the other side: the end is the first such pair, so the StreamUrl
    // field is not swallowed.
    EXPECT_EQ (title ("StreamTitle='Guns N' Roses - Live';"), "Guns N' Roses - Live");
    EXPECT_EQ (title ("StreamTitle='Caf\xc3\xa9';"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (title ("StreamTitle='Caf\xe9';"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9"))) << "Latin-1";
    // The line break of two characters becomes one space, while the trailing control character
    // leaves nothing behind.
    EXPECT_EQ (title ("StreamTitle='Band\r\nSide - Song\x07';"), "Band Side - Song") << "control characters";
    // Two adjacent bytes with no character in Windows-1252 give one space between them. The
    // literal is split before "end" because its "e" would otherwise be read as another digit of
    // the hex escape.
    EXPECT_EQ (title ("StreamTitle='Caf\xe9!\x81\x9d" "end';"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9! end"))) << "unassigned bytes";
    EXPECT_EQ (title ("StreamUrl='x';"), "");
    EXPECT_EQ (title ("StreamTitle='unterminated"), "");
    EXPECT_EQ (title (""), "");
}

// Stations send their titles in whatever their encoder's Windows code page was, without naming
// it: a title that is not UTF-8 shows as Cyrillic when its bytes read as Cyrillic words, and as
// Western European (with the Windows punctuation) otherwise.
TEST (IcyDemultiplexer, TitlesInAnUnnamedCharacterSet)
{
    // Each pair holds the raw title bytes and the expected text in UTF-8. Some literals are split
    // where the next letter is a hex digit, as in "\xdf" "e", so that the escape ends in time. In
    // the last row the references name NUL, a surrogate and a number beyond Unicode, or lack their
    // semicolon or digits, and so must come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        // Windows-1251
        { "\xca\xe8\xed\xee - \xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8", "Кино - Группа крови" },
        { "\xce\xea\xe5\xe0\xed \xc5\xeb\xfc\xe7\xe8 - \xce\xe1\xb3\xe9\xec\xe8", "Океан Ельзи - Обійми" },
        { "DJ Smash - \xcc\xee\xff \xcc\xee\xf1\xea\xe2\xe0", "DJ Smash - Моя Москва" },
        { "\xd1\xef\xeb\xe8\xed \x97 \xc2\xfb\xf5\xee\xe4\xe0 \xed\xe5\xf2\x85", "Сплин — Выхода нет…" },
        // Windows-1252 / Latin-1
        { "Die \xc4rzte - Schrei nach Liebe", "Die Ärzte - Schrei nach Liebe" },
        { "Gr\xfc\xdf" "e aus K\xf6ln", "Grüße aus Köln" },
        { "\xc9" "dith Piaf - Non, je ne regrette rien", "Édith Piaf - Non, je ne regrette rien" },
        { "Sade \x96 Smooth Operator (Don\x92t)", "Sade – Smooth Operator (Don’t)" },
        // UTF-8 stays UTF-8, ASCII stays ASCII
        { "\xd0\x97\xd0\xb5\xd0\xbc\xd1\x84\xd0\xb8\xd1\x80\xd0\xb0 - \xd0\x98\xd1\x81\xd0\xba\xd0\xb0\xd0\xbb\xd0\xb0", "Земфира - Искала" },
        { "Beyonc\xc3\xa9 - Halo", "Beyoncé - Halo" },
        { "Daft Punk - One More Time", "Daft Punk - One More Time" },
        // Icecast's character references for what its mount's character set cannot hold, beside
        // its Latin-1; a lone "&" and references that name no character stay as they are.
        { "&#1050;&#1080;&#1085;&#1086; - &#1043;&#1088;&#1091;&#1087;&#1087;&#1072; & Caf\xe9", "Кино - Группа & Café" },
        { "&#x41A;&#X438;no &amp; AT&T", "Киno &amp; AT&T" },
        { "&#0; &#xD800; &#99999999999; &#12 &#; &#x;", "&#0; &#xD800; &#99999999999; &#12 &#; &#x;" },
    };
    for (auto& [bytes, expected] : cases)
    {
        // A second field follows the title, so that semicolons inside it, such as those of
        // "&#1050;", and the quotes of the next field both test where the title ends.
        const std::string block = std::string ("StreamTitle='") + bytes + "';StreamUrl='';";
        // The expected bytes go through CharPointer_UTF8 because a juce::String made from a plain
        // char pointer takes them as ASCII.
        EXPECT_EQ (IcyDemultiplexer::parseStreamTitle (block.data(), block.size()), juce::String (juce::CharPointer_UTF8 (expected)))
            << expected;
    }
}

// The addresses a station playlist names: PLS FileN lines (not their titles), M3U lines that are
// not comments, relative ones resolved against the playlist, and none that is not on the network.
TEST (StationPlaylist, NamesTheAddressesOfPlsAndM3u)
{
    // Relative entries resolve against the directory "/lists/"; the file name and the query
    // "?id=7" drop out. "relative/stream" becomes "/lists/relative/stream", "../two.aac" becomes
    // "/two.aac" and "/root" starts at the host.
    const juce::String base ("http://radio.example/lists/station.pls?id=7");
    // The second playlist has a lower-case key, spaces around the equals sign and a gap in the
    // numbering, all of which are accepted; "FileX" is no entry because no number follows "File".
    // Entries with ftp, file or smb addresses are dropped without affecting the others.
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "[playlist]\nNumberOfEntries=2\nFile1=http://a.example:8000/live\nTitle1=A = B\nLength1=-1\nFile2=https://b.example/live.mp3\nVersion=2\n",
          { "http://a.example:8000/live", "https://b.example/live.mp3" } },
        { "[Playlist]\r\nfile1 = relative/stream\r\nFileX=http://not.an/entry\r\nFile3=/root\r\n",
          { "http://radio.example/lists/relative/stream", "http://radio.example/root" } },
        { "#EXTM3U\n#EXTINF:-1,Station\nhttp://a.example/one\n\n  ../two.aac  \n#http://commented.out/\n",
          { "http://a.example/one", "http://radio.example/two.aac" } },
        { "http://a.example/plain\nftp://a.example/x\nfile:///etc/passwd\n", { "http://a.example/plain" } },
        { "[playlist]\nFile1=file:///home/me/song.mp3\nFile2=smb://share/x\n", {} },
        { "", {} },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (korvo::station::entries (text, base), expected) << text;
}

//==================================================================================================
// Reference resolution of playlist entries (RFC 3986, section 5.4, plus playlist cases).
// Ogg stations name each song in the comment header of a new link of their chained stream. The
// links are made by ffmpeg; the bytes arrive in reads of any size, from the first page or from
// inside one (a listener joining late).
TEST (OggCommentTitles, NamesEachLinkOfAChainedStream)
{
    TempDir tmp;
    // An Ogg page holds at most 255 segments of 255 bytes, 65025 in all, so a comment of 80000
    // characters cannot fit in one. The scanner has to join the header from several pages before
    // it can read the title.
    const auto longText = juce::String::repeatedString ("x", 80000); // its header spans pages
    struct Link { const char* artist; const char* title; juce::String comment; };
    // Four links give three names: a link with a title but no artist shows the title alone, and a
    // link with an artist but no title announces nothing.
    const std::vector<Link> links = { { "Some Band", "First Song", {} }, { "", "Just A Title", longText },
                                      { "Nameless", "", {} }, { "Other Band", "Second Song", {} } };
    const juce::StringArray named { "Some Band - First Song", "Just A Title", "Other Band - Second Song" };

    // Returns an empty block when ffmpeg fails. The caller asserts on the size instead, since a
    // fatal gtest assertion returns void and cannot be used in a lambda that returns a value.
    auto chain = [&] (const juce::String& codec, const juce::String& rate)
    {
        juce::MemoryBlock bytes;
        for (size_t i = 0; i < links.size(); ++i)
        {
            const auto file = tmp.file (codec + juce::String ((int) i) + ".ogg");
            // Each link gets its own serial offset, 100, 200 and so on, because the logical
            // streams of a chained Ogg file must have different serial numbers.
            juce::StringArray command { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=f=440:r=" + rate + ":d=1", "-ac", "2", "-c:a", codec,
                                        "-serial_offset", juce::String (100 * (int) (i + 1)) };
            // Empty values are left out of the command, so the link has no such tag at all rather
            // than an empty one.
            for (auto [key, value] : { std::pair<const char*, juce::String> { "artist", links[i].artist }, { "title", links[i].title },
                                       { "comment", links[i].comment } })
                if (value.isNotEmpty())
                    command.addArray ({ "-metadata", juce::String (key) + "=" + value });
            command.addArray ({ "-f", "ogg", file.getFullPathName() });
            juce::ChildProcess ffmpeg;
            const bool made = ffmpeg.start (command, 0) && ffmpeg.waitForProcessToFinish (60000);
            if (! made)
                ffmpeg.kill(); // none left running
            // The exit code is only looked at once the process has finished in time.
            if (! made || ffmpeg.getExitCode() != 0)
                return juce::MemoryBlock();
            // A new block for each link, because loadFileAsData appends to whatever the block
            // already holds.
            juce::MemoryBlock link;
            file.loadFileAsData (link);
            bytes.append (link.getData(), link.getSize());
        }
        return bytes;
    };

    // Feeds the bytes from the given offset to a new scanner and returns the titles in the order
    // they were announced, repeats included, so a title reported twice would fail the comparison.
    const auto feed = [] (const juce::MemoryBlock& bytes, size_t from, size_t readSize)
    {
        OggCommentTitles scanner;
        juce::StringArray seen;
        const auto* data = static_cast<const unsigned char*> (bytes.getData());
        for (size_t at = from; at < bytes.getSize(); at += readSize)
            scanner.feed (data + at, std::min (readSize, bytes.getSize() - at), [&] (const juce::String& t) { seen.add (t); });
        return seen;
    };

    // Opus is encoded at 48000 because libopus does not take 44100. The three codecs mark and lay
    // out their comment headers differently, so each needs its own run.
    for (auto [codec, rate] : { std::pair<const char*, const char*> { "libopus", "48000" }, { "libvorbis", "44100" }, { "flac", "44100" } })
    {
        SCOPED_TRACE (codec);
        const auto bytes = chain (codec, rate);
        ASSERT_GT (bytes.getSize(), 1000u) << "ffmpeg could not make the stream";
        // The last size hands over the whole chain in one call, so a single feed has to announce
        // all three titles.
        for (size_t readSize : { (size_t) 1, (size_t) 7, (size_t) 4096, bytes.getSize() })
            EXPECT_EQ (feed (bytes, 0, readSize), named) << "reads of " << readSize;
        // Joined inside the first link's first page: its own header is missed, the later ones are not.
        EXPECT_EQ (feed (bytes, 10, 4096), juce::StringArray (named[1], named[2]));
    }

    // Not Ogg: nothing, and the scanner stops looking.
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    const auto& mp3 = media.find ("mp3")->bytes;
    OggCommentTitles scanner;
    int titles = 0;
    // Three seconds at 128 kbit/s are about 48000 bytes, so the same data is fed about three times
    // to give the scanner enough without Ogg pages to give up on. The loop ends because prepare
    // refuses streams under 1000 bytes.
    for (size_t fed = 0; fed < 100000; fed += mp3.getSize())
        scanner.feed (static_cast<const unsigned char*> (mp3.getData()), mp3.getSize(), [&] (const juce::String&) { ++titles; });
    EXPECT_EQ (titles, 0);
    EXPECT_TRUE (scanner.isOff());
}

TEST (HlsSegmentReader, ResolvesReferencesAsRfc3986Says)
{
    const juce::String base = "http://a/b/c/d;p?q";
    // The directory of the base is "/b/c/"; "d;p" is its last segment and gives way to a relative
    // path. "../g" drops "c" and gives "/b/g", while further ".." steps stop at the root. Dots
    // after a "?" or "#" are not path segments and stay as written.
    const std::pair<const char*, const char*> rfc[] = {
        { "g:h", "g:h" }, { "g", "http://a/b/c/g" }, { "./g", "http://a/b/c/g" }, { "g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" }, { "//g", "http://g" }, { "?y", "http://a/b/c/d;p?y" }, { "g?y", "http://a/b/c/g?y" },
        { "#s", "http://a/b/c/d;p?q#s" }, { "g#s", "http://a/b/c/g#s" }, { "g?y#s", "http://a/b/c/g?y#s" },
        { ";x", "http://a/b/c/;x" }, { "g;x", "http://a/b/c/g;x" }, { "", "http://a/b/c/d;p?q" },
        { ".", "http://a/b/c/" }, { "./", "http://a/b/c/" }, { "..", "http://a/b/" }, { "../", "http://a/b/" },
        { "../g", "http://a/b/g" }, { "../..", "http://a/" }, { "../../", "http://a/" }, { "../../g", "http://a/g" },
        // abnormal examples
        { "../../../g", "http://a/g" }, { "../../../../g", "http://a/g" }, { "/./g", "http://a/g" },
        { "/../g", "http://a/g" }, { "g.", "http://a/b/c/g." }, { ".g", "http://a/b/c/.g" }, { "g..", "http://a/b/c/g.." },
        { "..g", "http://a/b/c/..g" }, { "./../g", "http://a/b/g" }, { "./g/.", "http://a/b/c/g/" },
        { "g/./h", "http://a/b/c/g/h" }, { "g/../h", "http://a/b/c/h" }, { "g;x=1/./y", "http://a/b/c/g;x=1/y" },
        { "g;x=1/../y", "http://a/b/c/y" }, { "g?y/./x", "http://a/b/c/g?y/./x" }, { "g#s/../x", "http://a/b/c/g#s/../x" },
    };
    for (auto& [ref, expected] : rfc)
        EXPECT_EQ (HlsSegmentReader::resolveUrl_ (base, ref), juce::String (expected)) << "'" << ref << "'";

    const juce::String playlist = "https://cdn.example:8443/live/radio/index.m3u8?token=abc";
    // The playlist's port stays with entries on the same host, but its token query is not handed
    // on to them. "//mirror.example/a.ts" takes over only the scheme, so port 8443 goes too.
    const std::pair<const char*, const char*> hls[] = {
        { "seg-1.ts", "https://cdn.example:8443/live/radio/seg-1.ts" },
        { "/media/seg-1.ts", "https://cdn.example:8443/media/seg-1.ts" },
        { "../other/chunk.aac", "https://cdn.example:8443/live/other/chunk.aac" },
        { "../../x/variant.m3u8?v=2", "https://cdn.example:8443/x/variant.m3u8?v=2" },
        { "//mirror.example/a.ts", "https://mirror.example/a.ts" },
        { "http://other/abs.ts", "http://other/abs.ts" },
    };
    for (auto& [ref, expected] : hls)
        EXPECT_EQ (HlsSegmentReader::resolveUrl_ (playlist, ref), juce::String (expected)) << "'" << ref << "'";
}

//==================================================================================================
// The downloader against a server on 127.0.0.1.
// A segment fetched onto a full disk, its file cut short at the last flush, is not queued as if
// whole: it counts as failed and is fetched again at the next reload, and plays once there is room.
TEST (HlsSegmentReader, ASegmentCutShortByAFullDiskIsFetchedAgain)
{
    if (! haveTool ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    ASSERT_TRUE (encodeHls (dir.get(), 44100, 1.0, 1, "s", "all.m3u8"));
    juce::MemoryBlock segment;
    ASSERT_TRUE (dir.file ("s0.ts").loadFileAsData (segment));
    ASSERT_LT (segment.getSize(), 32768u) << "the segment must fit the download's buffer, so that only its last flush fails";

    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/s0.ts", completeResponse (segment, "video/mp2t"));
    // Without an end tag the playlist counts as live and is loaded again, which gives the failed
    // segment its second chance. The target duration of one second keeps the reloads close
    // together.
    server.setRoute ("/live.m3u8", playlistResponse ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\ns0.ts\n"));
    korvotest::MemoryLog log;
    std::optional<korvotest::FileSizeLimit> full;
    // Set only after ffmpeg has written the segment and it has been loaded, so that the limit
    // cannot cut those files. A third of the segment's size makes its download fail partway, and
    // the optional lets the limit be lifted in the middle of the test.
    full.emplace ((rlim_t) segment.getSize() / 3);
    HlsSegmentReader reader (server.url ("/live.m3u8"));
    reader.timeouts = shortTimeouts();
    reader.startRefreshing (nullptr);
    // A second request for the same segment is the proof: had the first download been taken as
    // whole, there would be no reason to ask again.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return server.requestCount ("/s0.ts") >= 2; }, 20000))
        << "the cut-short segment was taken as whole";
    EXPECT_FALSE (reader.isReady());
    // The same reader must recover by itself once files can grow again; it is not restarted.
    full.reset();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return reader.isReady(); }, 20000));
    reader.stop();
}

TEST (HTTPStreamDownloader, AsksForMetadataWithOurAgentAndStripsIt)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    // The pattern repeats every 251 bytes, which does not divide the interval of 333, so an
    // interval that is lost or delivered twice changes the bytes that follow.
    Bytes audio (20000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = (unsigned char) (i % 251);

    // Some stations answer with "ICY" in place of the HTTP version; both forms must give the same
    // audio, title and status code.
    for (const char* status : { "HTTP/1.0 200 OK", "ICY 200 OK" })
    {
        StreamRoute route;
        route.body.append (audio.data(), audio.size());
        route.statusLine = status;
        // 20000 bytes hold 60 whole intervals of 333 and 20 bytes more, so the comparison also
        // checks that the incomplete last interval is delivered when the stream ends.
        route.metaInt = 333;
        route.titles = { "Now - Playing" };
        server.setRoute ("/live", route);

        HTTPStreamDownloader download (server.url ("/live"), HTTPStreamDownloader::defaultUserAgent());
        std::atomic<int> titleCalls { 0 };
        // The callback and the timeouts are set before start, so they are in place when the first
        // bytes arrive.
        download.onStreamTitle = [&] (const juce::String& t) { EXPECT_EQ (t, "Now - Playing"); ++titleCalls; };
        download.timeouts = shortTimeouts();
        ASSERT_TRUE (download.start());

        Bytes got;
        std::vector<unsigned char> buffer (4096);
        // A read may return 0 while data is still on its way, so only a negative result ends the
        // loop; the guard keeps a stream that never ends from hanging the test.
        for (int guard = 0; guard < 1000; ++guard)
        {
            const int n = download.read (buffer.data(), (int) buffer.size());
            if (n < 0)
                break;
            got.insert (got.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ (got, audio) << status;
        EXPECT_EQ (titleCalls.load(), 1) << "a repeated title is announced once";
        EXPECT_EQ (download.streamTitle(), "Now - Playing");
        EXPECT_EQ (download.statusCode(), 200) << status;
        EXPECT_EQ (download.contentType(), "audio/mpeg");
        EXPECT_FALSE (download.hasFailed());
        EXPECT_EQ (download.read (buffer.data(), 10), -1) << "an ended, drained stream answers -1 at once";
    }

    const auto requests = server.requests();
    // One request for each status line: neither download connected a second time.
    ASSERT_EQ (requests.size(), 2u);
    for (auto& r : requests)
    {
        EXPECT_EQ (r.headers["icy-metadata"], "1");
        EXPECT_TRUE (r.headers["user-agent"].startsWith ("KorvoPlayer/")) << r.headers["user-agent"];
    }
}

// A server that goes quiet: reads come back empty after about the read wait, and once the
// silence limit has passed the transfer ends as failed. Cancelling ends a read at once.
TEST (HTTPStreamDownloader, SilenceEndsTheTransferAndCancelReleasesAReader)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute route;
    route.body.setSize (5000, true);
    route.stallAfterBytes = 1000;
    server.setRoute ("/stall", route);

    {
        HTTPStreamDownloader download (server.url ("/stall"), HTTPStreamDownloader::defaultUserAgent());
        download.timeouts = shortTimeouts(); // read wait 200 ms, silence 1500 ms
        ASSERT_TRUE (download.start());
        char buffer[4096];
        int total = 0;
        const auto start = juce::Time::getMillisecondCounter();
        int emptyReads = 0;
        for (;;)
        {
            const auto before = juce::Time::getMillisecondCounter();
            const int n = download.read (buffer, sizeof (buffer));
            if (n < 0)
                break;
            if (n == 0)
            {
                ++emptyReads;
                EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1500u) << "one read waits about the read wait";
            }
            total += n;
            ASSERT_LT (juce::Time::getMillisecondCounter() - start, 8000u) << "the watchdog never ended the transfer";
        }
        EXPECT_EQ (total, 1000);
        // About seven waits of 200 ms fit into the silence limit of 1500 ms. Two are enough to
        // show that a read returns empty before the transfer is given up.
        EXPECT_GE (emptyReads, 2);
        EXPECT_TRUE (download.hasFailed());
        // Slightly under the 1500 ms limit, because the clock here starts after the download does
        // and part of the silence may have passed already.
        EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1400u);
    }

    {
        HTTPStreamDownloader download (server.url ("/stall"), HTTPStreamDownloader::defaultUserAgent());
        // With the default limits the silence cannot end the transfer within this test, so a
        // prompt end has to come from the cancel call.
        ASSERT_TRUE (download.start()); // default limits: 30 s silence, 1 s reads
        std::thread canceller ([&] { juce::Thread::sleep (300); download.cancel(); });
        char buffer[4096];
        const auto start = juce::Time::getMillisecondCounter();
        while (download.read (buffer, sizeof (buffer)) >= 0)
            ASSERT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
        canceller.join();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u);
    }
    server.stop();
}

//==================================================================================================
// The stream reader decodes exactly the same audio whether the server mixes ICY metadata in
// or not: no metadata byte reaches the decoder. Rate and channels are the stream's own.
class LiveStreamReader : public ::testing::TestWithParam<const char*>
{
};

TEST_P (LiveStreamReader, DecodesTheSameAudioWithAndWithoutMetadata)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ GetParam() })) << media.error;
    const auto* stream = media.find (GetParam());
    ASSERT_NE (stream, nullptr);

    StreamServer server;
    ASSERT_TRUE (server.start());
    StreamRoute plain;
    plain.body = stream->bytes;
    plain.contentType = stream->contentType;
    server.setRoute ("/plain", plain);
    StreamRoute icy = plain;
    icy.metaInt = 1000; // small, so that blocks fall inside codec frames and pages
    icy.titles = { "First Artist - First Song", "Second - Song" };
    server.setRoute ("/icy", icy);

    std::mutex titleLock;
    juce::StringArray titles;
    auto reference = NetworkStreamAudioSource::openSystemDecoderReader (server.url ("/plain"), shortTimeouts(), {});
    auto withIcy = NetworkStreamAudioSource::openSystemDecoderReader (
        server.url ("/icy"), shortTimeouts(), {},
        [&] (const juce::String& t) { std::lock_guard<std::mutex> l (titleLock); titles.addIfNotAlreadyThere (t); });
    ASSERT_NE (reference, nullptr);
    ASSERT_NE (withIcy, nullptr);

    EXPECT_EQ (withIcy->impl->sourceMode, Reader::modeStreamParser);
    EXPECT_EQ ((int) withIcy->sampleRate, stream->rate);
    EXPECT_EQ (withIcy->numChannels, 2u);
    EXPECT_EQ (withIcy->lengthInSamples, CoreAudioAudioFormat::unknownLength);

    // Both readers are drained to the end before any comparison. The samples are interleaved
    // stereo, so a size is twice the number of frames.
    const auto a = readWholeStream (*reference);
    const auto b = readWholeStream (*withIcy);
    EXPECT_TRUE (reference->impl->endOfStream);
    EXPECT_TRUE (withIcy->impl->endOfStream);
    const double seconds = (double) a.size() / 2.0 / stream->rate;
    EXPECT_NEAR (seconds, RadioMedia::seconds, 0.1);
    // Equal sizes are required before the loop, which uses one index for both vectors.
    ASSERT_EQ (a.size(), b.size());
    // The size itself stands for "no difference". Reporting one position keeps a failure readable,
    // where comparing the vectors directly could print from hundreds of thousands of samples; an
    // index of 2001 is reported as frame 1000.
    size_t firstDiff = a.size();
    for (size_t i = 0; i < a.size() && firstDiff == a.size(); ++i)
        if (a[i] != b[i])
            firstDiff = i;
    EXPECT_EQ (firstDiff, a.size()) << "decoded audio differs from frame " << firstDiff / 2;

    std::lock_guard<std::mutex> l (titleLock);
    EXPECT_EQ (titles, juce::StringArray ({ "First Artist - First Song", "Second - Song" }));
    EXPECT_EQ (server.requests().back().headers["icy-metadata"], "1");
}

// The prefix makes the suite "Formats/LiveStreamReader", which keeps it apart from the plain TEST
// below that uses the same suite name without the fixture. The lambda puts the format's name into
// the test name in place of an index.
INSTANTIATE_TEST_SUITE_P (Formats, LiveStreamReader, ::testing::Values ("mp3", "aac", "ogg"),
                          [] (const auto& info) { return std::string (info.param); });

// The Ogg attempt on its own: "OggS" recognised, an Ogg Vorbis reader wrapped over the download;
// anything else is declined without keeping a download.
TEST (LiveStreamReader, OggSniffWrapsAnOggReader)
{
    auto& media = RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "ogg", "mp3" })) << media.error;
    StreamServer server;
    ASSERT_TRUE (server.start());
    for (const char* name : { "ogg", "mp3" })
    {
        StreamRoute r;
        r.body = media.find (name)->bytes;
        server.setRoute (juce::String ("/") + name, r);
    }

    Reader ogg;
    ASSERT_TRUE (NetworkStreamAudioSource::openOggSniff (ogg, server.url ("/ogg"), shortTimeouts(), {}));
    EXPECT_EQ (ogg.impl->sourceMode, Reader::modeWrapped);
    EXPECT_EQ ((int) ogg.sampleRate, 44100);
    EXPECT_EQ (ogg.lengthInSamples, CoreAudioAudioFormat::unknownLength);
    juce::AudioBuffer<float> block (2, 44100);
    block.clear();
    ASSERT_TRUE (ogg.readSamples (reinterpret_cast<int* const*> (block.getArrayOfWritePointers()), 2, 0, 0, 44100));
    // The first 4410 frames, a tenth of a second, are left out so that the start of the decoded
    // stream does not count.
    std::vector<float> left (block.getReadPointer (0) + 4410, block.getReadPointer (0) + 44100);
    // At 44100 Hz the tone's upward crossings lie about 44.1 samples apart. Confusing 44100 with
    // 48000 would move the result by about 8 percent, far outside the 10 Hz allowed.
    EXPECT_NEAR (toneFrequency (left, 44100.0), RadioMedia::toneHz, 10.0);

    // A new reader, so that its unusable state after the refusal comes from this attempt and not
    // from the Ogg one.
    Reader mp3;
    EXPECT_FALSE (NetworkStreamAudioSource::openOggSniff (mp3, server.url ("/mp3"), shortTimeouts(), {}));
    EXPECT_FALSE (mp3.isUsable());
}
