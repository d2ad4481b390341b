/*
 * Checks what the stream and download routes send for a library track: the bytes, the headers a
 * client relies on, the answers to range requests and the errors for absent tracks or files. Most
 * of it runs through the rig's server, with tracks that addTrack puts on disk and into the library
 * and then asks for by the returned id. The last test leaves the library out and drives the wire
 * server alone through a handler of its own.
 */
#include "RemoteRig.h"
#include "Remote/HttpWire.h"

#include <gtest/gtest.h>

namespace streamdownloadtest
{
using namespace remotetest;

// Adds a library track for a file of a few bytes named `name`, tagged as given; returns its id.
juce::String addTrack (RemoteRig& rig, const juce::String& name, const juce::String& title, const juce::String& artist)
{
    auto f = rig.dir.file ("Music").getChildFile (name);
    // The file has to be written before its size and modification time are read into the record
    // below.
    f.replaceWithText ("not really audio, the route only sends the bytes");
    auto m = korvotest::trackFor (f);
    m.title = title;
    m.artist = artist;
    m.folder = f.getParentDirectory().getFullPathName();
    m.fileSize = f.getSize();
    m.modificationTime = f.getLastModificationTime().toMilliseconds();
    rig.library->commitTrackWrites ("test", { m }, {});
    rig.library->rebuildSummaries();
    // The id is derived from the full path, so a second call with the same name would give the
    // same id; that is why the cases below each use a file name of their own.
    return remote::trackId (f.getFullPathName());
}

// What a browser saving the file sees: the type it plays it as, the name it saves it under
// and the id the player knows it by.
TEST (StreamDownloadRoutes, TypesNamesAndIdsFollowTheTrack)
{
    RemoteRig rig;
    struct Case
    {
        const char* what;
        juce::String name, title, artist;
        std::string route; // the id is appended, then `query`
        std::string query;
        const char* type;
        juce::String disposition; // empty: no such header
    };
    // The saved name is "artist - title" plus the file's own extension, or the title alone without
    // an artist. Characters such as / : and " become underscores, so A/C with "B: live" gives "A_C
    // - B_ live.ogg", and the second form percent-encodes the result. The type goes by the
    // extension whatever its case: e.MP3 is audio/mpeg.
    const Case cases[] = {
        { "a stream is played, not saved", "s.flac", "Song", "Band", "stream", "", "audio/flac", {} },
        { "a stream asked for as a download", "s2.flac", "Song", "Band", "stream", "?download=1", "audio/flac",
          "attachment; filename=\"Band - Song.flac\"; filename*=UTF-8''Band%20-%20Song.flac" },
        { "only download=1 asks for one", "s3.flac", "Song", "Band", "stream", "?download=true", "audio/flac", {} },
        { "characters no file system takes", "d.ogg", "B: live", "A/C", "download", "", "audio/ogg",
          "attachment; filename=\"A_C - B_ live.ogg\"; filename*=UTF-8''A_C%20-%20B_%20live.ogg" },
        { "no artist, a name beyond ASCII, an upper-case extension", "e.MP3", juce::String::fromUTF8 ("Caf\xc3\xa9"), "", "download", "", "audio/mpeg",
          juce::String::fromUTF8 ("attachment; filename=\"Caf\xc3\xa9.MP3\"; filename*=UTF-8''Caf%C3%A9.MP3") },
        { "untagged: the file's own name", "clip.opus", "", "", "download", "", "audio/opus",
          "attachment; filename=\"clip.opus\"; filename*=UTF-8''clip.opus" },
        { "quotes in a title", "q.m4a", "Say \"hi\"", "", "download", "", "audio/aac",
          "attachment; filename=\"Say _hi_.m4a\"; filename*=UTF-8''Say%20_hi_.m4a" },
        { "an extension nobody plays", "x.dat", "Data", "", "download", "", "application/octet-stream",
          "attachment; filename=\"Data.dat\"; filename*=UTF-8''Data.dat" },
        { "a monkey's audio file", "m.ape", "Ape", "", "stream", "", "audio/x-ape", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = addTrack (rig, c.name, c.title, c.artist).toStdString();
        const auto reply = get (rig.port(), "/api/v1/" + c.route + "/" + id + c.query);
        ASSERT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (reply.body, rig.dir.file ("Music").getChildFile (c.name).loadFileAsString().toStdString());
        EXPECT_EQ (reply.headers.at ("content-type"), c.type);
        // The count check keeps a missing header a readable mismatch, "(none)" against the id,
        // instead of a failed lookup.
        EXPECT_EQ (reply.headers.count ("x-track-id") ? reply.headers.at ("x-track-id") : "(none)", id);
        EXPECT_EQ (reply.headers.at ("accept-ranges"), "bytes");
        // A missing header is read as an empty string, which is what the cases without a
        // disposition expect.
        const auto disposition = reply.headers.count ("content-disposition") ? reply.headers.at ("content-disposition") : std::string();
        EXPECT_EQ (disposition, c.disposition.toStdString());
    }
}

// A player seeking in a file may ask for several ranges at once; each comes back as its own
// part, ranges past the end are left out, and ranges that overlap or come in their hundreds
// get the file once.
TEST (StreamDownloadRoutes, SeveralRangesComeBackAsParts)
{
    RemoteRig rig;
    juce::MemoryBlock whole;
    rig.files[0].loadFileAsData (whole);
    const auto size = (juce::int64) whole.getSize();
    const auto target = "/api/v1/stream/" + rig.idOf (0).toStdString();
    // Takes a start and a length, not the inclusive end a Range header uses: 100-119 is (100, 20).
    const auto bytes = [&] (juce::int64 start, juce::int64 length) { return std::string ((const char*) whole.getData() + start, (size_t) length); };
    const auto sizeText = std::to_string (size);
    // A thousand one-byte ranges, 0-0, 2-2, 4-4 up to 1998-1998. They neither touch nor overlap,
    // so only their number can make the server send the whole file.
    std::string manySmall = "bytes=0-0";
    for (int i = 1; i < 1000; ++i)
        manySmall += "," + std::to_string (2 * i) + "-" + std::to_string (2 * i);

    struct Case
    {
        std::string range;
        int status;
        std::vector<std::pair<juce::int64, juce::int64>> parts; // empty with 200: the whole file
    };
    // Parts come in the order asked for, and -4 means the last four bytes. Ranges that merely
    // touch, 0-9 and 10-19, stay two parts, but 0-9 and 5-14 share bytes 5 to 9 and 100-199 and
    // 50-100 share byte 100, so those get the whole file. A range starting at the size lies just
    // past the last byte and is dropped; when none is left the answer is 416.
    const Case cases[] = {
        { "bytes=0-9,100-119", 206, { { 0, 10 }, { 100, 20 } } },
        { "bytes=-4, 20-21 ,5-5", 206, { { size - 4, 4 }, { 20, 2 }, { 5, 1 } } },
        { "bytes=0-9," + sizeText + "-", 206, { { 0, 10 } } },
        { "bytes=0-,0-", 200, {} },
        { "bytes=0-9,10-19", 206, { { 0, 10 }, { 10, 10 } } },
        { "bytes=0-9,5-14", 200, {} },
        { "bytes=100-199,-4,50-100", 200, {} },
        { manySmall, 200, {} },
        { "bytes=" + sizeText + "-," + std::to_string (size + 5) + "-", 416, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.range.substr (0, 80));
        Call call;
        call.target = target;
        call.headers = { { "Range", c.range } };
        const auto reply = request (rig.port(), call);
        ASSERT_EQ (reply.status, c.status) << reply.body.substr (0, 200);
        if (c.status == 416)
            continue;
        if (c.parts.empty())
        {
            // Compared inside EXPECT_TRUE so that a mismatch does not print the audio bytes into
            // the log.
            EXPECT_TRUE (reply.body == bytes (0, size));
            continue;
        }
        const auto type = reply.headers.at ("content-type");
        // One range left after the others were dropped is answered as a plain body with the file's
        // own type, without multipart framing.
        if (c.parts.size() == 1)
        {
            EXPECT_EQ (type, "audio/wav");
            EXPECT_TRUE (reply.body == bytes (c.parts[0].first, c.parts[0].second));
            continue;
        }
        const std::string prefix = "multipart/byteranges; boundary=";
        ASSERT_EQ (type.substr (0, prefix.size()), prefix);
        // The server picks the boundary, so it is read from the header; in the body each delimiter
        // is that text with two dashes in front.
        const auto boundary = "--" + type.substr (prefix.size());
        std::string expected;
        // The line break before a delimiter belongs to the delimiter, so the first part goes
        // without one. Content-Range names the inclusive end: start 100 and length 20 give
        // 100-119.
        for (auto& [start, length] : c.parts)
            expected += (expected.empty() ? "" : "\r\n") + boundary + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes "
                      + std::to_string (start) + "-" + std::to_string (start + length - 1) + "/" + sizeText + "\r\n\r\n" + bytes (start, length);
        // Two more dashes after the boundary mark the end of the last part.
        expected += "\r\n" + boundary + "--\r\n";
        EXPECT_TRUE (reply.body == expected) << reply.body.size() << " bytes, expected " << expected.size();
    }
}

// An unknown id and a file gone from the disk are told apart, and a tag cannot write headers.
TEST (StreamDownloadRoutes, MissingFilesAndHostileTagsAreAnsweredSafely)
{
    RemoteRig rig;
    const auto gone = addTrack (rig, "gone.flac", "Gone", "Band").toStdString();
    // Only the file goes; the track stays in the library, which is what sets this 404 apart from
    // the one for an unknown id.
    rig.dir.file ("Music").getChildFile ("gone.flac").deleteFile();
    // Copied as it is into Content-Disposition, the line break in this title would end that header
    // and start a Set-Cookie one.
    const auto hostile = addTrack (rig, "h.flac", "x\r\nSet-Cookie: session=stolen", "Band").toStdString();

    for (auto route : { "stream", "download" })
    {
        SCOPED_TRACE (route);
        auto unknown = get (rig.port(), std::string ("/api/v1/") + route + "/ffffffffffff");
        EXPECT_EQ (unknown.status, 404);
        EXPECT_EQ (unknown.message(), "Track not found");
        auto missing = get (rig.port(), std::string ("/api/v1/") + route + "/" + gone);
        EXPECT_EQ (missing.status, 404);
        EXPECT_EQ (missing.message(), "File not found on disk");
    }
    auto reply = get (rig.port(), "/api/v1/download/" + hostile);
    ASSERT_EQ (reply.status, 200) << reply.body;
    EXPECT_EQ (reply.headers.count ("set-cookie"), 0u);
    // The whole header is left out rather than sent with a repaired name, and the file itself
    // still comes with 200.
    EXPECT_EQ (reply.headers.count ("content-disposition"), 0u);
    EXPECT_EQ (reply.headers.at ("x-track-id"), hostile);
}

// A file that is gone when its bytes are due is a plain 404, not a success with no body.
TEST (StreamDownloadRoutes, AFileThatCannotBeOpenedWhenSentIsNotFound)
{
    korvotest::TempDir dir;
    const auto missing = dir.file ("vanished.flac");
    remote::WireHooks hooks;
    // The handler reports a file of 100 bytes that was never created, so the server can only find
    // out when it opens the file to send it.
    hooks.handle = [missing] (remote::HttpRequest&, remote::HttpResponse& rs)
    {
        rs.contentType = "audio/flac";
        rs.file = missing;
        rs.fileLength = 100;
    };
    remote::HttpWireServer wire (hooks);
    juce::String error;
    ASSERT_TRUE (wire.listen ("127.0.0.1", 0, error)) << error;
    // The raw text of the answer is needed here to check the status line and the length exactly as
    // sent.
    const auto answer = rawExchange ("127.0.0.1", wire.boundPort(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ (answer.substr (0, answer.find ("\r\n")), "HTTP/1.1 404 Not Found");
    // Neither the length of 100 nor the audio type set by the handler may survive into the 404; a
    // client told to expect 100 bytes would wait for a body that never comes.
    EXPECT_NE (answer.find ("Content-Length: 0\r\n"), std::string::npos) << answer;
    EXPECT_EQ (answer.find ("audio/flac"), std::string::npos) << answer;
    wire.stop();
}
} // namespace streamdownloadtest
