/*
 * Drives the sync routes over HTTP against a running server whose library folders are real
 * directories on disk, then checks both the replies and what is left in the file system. Helpers
 * build percent-encoded queries, and a per-test rig lays out two roots beside a folder that must
 * stay untouched. An upload goes begin, chunk, commit or abort, keyed by its path, and its bytes
 * rest in a ".korvosync-part" file beside the target until commit. Sessions, their clock and the
 * sweep interval are process-wide, so the tests reset them, and they move a fake clock instead of
 * waiting for idle time to pass.
 */
#include "RemoteRig.h"
#include "Remote/LanSyncClient.h"
#include "Remote/RoutesSync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace remotetest;

namespace
{
// Encodes the UTF-8 bytes, not the characters, so "é" becomes "%C3%A9". The slash stays readable,
// which a query value allows. A percent sign is encoded too, as "%25", so a test that wants a
// ready-made escape such as "%2e" to reach the server must append it after this call.
std::string enc (const juce::String& text)
{
    std::string out;
    for (auto c : text.toStdString())
    {
        // The cast matters for bytes from 0x80 up: std::isalnum is undefined for negative values
        // other than EOF, and a negative char printed with %02X would give eight digits instead of
        // two.
        auto b = (unsigned char) c;
        if (std::isalnum (b) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            out += c;
        else
        {
            // Room for the percent sign, two hex digits and the terminating zero.
            char hex[4];
            std::snprintf (hex, sizeof (hex), "%%%02X", b);
            out += hex;
        }
    }
    return out;
}

std::string q (const juce::File& f) { return enc (f.getFullPathName()); }

// Two library folders, a folder outside them with a secret file, and links from inside to it.
struct SyncRig
{
    // Sessions are cleared before anything else so that uploads left open by an earlier test can't
    // count against the limit. The folders are created and filled before they are handed to the
    // library.
    SyncRig()
    {
        remote::sync::resetSessionsForTests();
        // The callback captures this rig, so the rig must stay where it was built and the callback
        // must be removed before clockMs goes away.
        remote::sync::setClockForTests ([this] { return clockMs.load(); });
        music = rig.dir.file ("Music");
        second = rig.dir.file ("Second");
        outside = rig.dir.file ("Outside");
        second.createDirectory();
        outside.createDirectory();
        outside.getChildFile ("secret.txt").replaceWithText ("secret");
        music.getChildFile ("album").createDirectory();
        music.getChildFile ("album/Café Bar.flac").replaceWithText ("flac bytes");
        music.getChildFile (".hidden").replaceWithText ("h");
        // createSymbolicLink is called on the file pointed to, and its argument is where the link
        // is made: linkOut sits in Music and leads to Outside.
        outside.createSymbolicLink (music.getChildFile ("linkOut"), true);
        outside.getChildFile ("secret.txt").createSymbolicLink (music.getChildFile ("fileOut.txt"), true);
        rig.library->setLibraryFolders ({ music, second });
        secretSha = sha256Of (outside.getChildFile ("secret.txt"));
    }
    // This body runs before the members are destroyed. As rig is declared first it is destroyed
    // last, after clockMs, so the clock has to be detached here or the server could still read a
    // dead variable.
    ~SyncRig()
    {
        remote::sync::resetSessionsForTests();
        remote::sync::setClockForTests ({});
    }
    int port() const { return rig.port(); }
    Reply post (const std::string& target, const std::string& body = {}) { return send (port(), "POST", target, body); }
    // Lists files and directories at any depth, so even an empty folder made through a link would
    // show up in the comparison.
    juce::StringArray outsideListing() const
    {
        juce::StringArray names;
        for (auto& f : outside.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (f.getRelativePathFrom (outside));
        names.sort (false);
        return names;
    }

    RemoteRig rig;
    // Decides when an upload session counts as idle, and stands still unless a test moves it. It
    // is atomic because the server reads it from other threads. The ages of part files on disk are
    // a separate matter: those are measured against the real time.
    std::atomic<juce::int64> clockMs { 1000000 };
    juce::File music, second, outside;
    juce::String secretSha;
};

// Sorts by character code because a directory listing has no dependable order; that puts "a.wav"
// before "album", since '.' comes before 'l'. Data that isn't an array gives an empty list, so the
// comparison fails with a readable message.
juce::StringArray namesOf (const juce::var& data, const char* key)
{
    juce::StringArray names;
    if (auto* a = data.getArray())
        for (auto& e : *a)
            names.add (e[key].toString());
    names.sort (false);
    return names;
}
} // namespace

TEST (SyncRoutes, InfoNamesTheLibraryFolders)
{
    SyncRig s;
    auto info = get (s.port(), "/api/v1/sync/info");
    ASSERT_EQ (info.status, 200) << info.body;
    auto data = info.data();
    EXPECT_EQ (data["platform"].toString(), "linux");
    EXPECT_EQ (data["version"].toString(), "1.0.0");
    EXPECT_EQ ((int) data["stats"]["totalTracks"], 3);
    ASSERT_EQ (data["libraries"].size(), 2);
    EXPECT_EQ (data["libraries"][0]["path"].toString(), s.music.getFullPathName());
    EXPECT_EQ (data["libraries"][1]["name"].toString(), "Second");
    EXPECT_EQ (info.json()["pagination"]["limit"].toString(), "50");
}

TEST (SyncRoutes, InfoAnswersAnEmptyBodyWhenTheMessageThreadIsBusy)
{
    SyncRig s;
    // The message thread (this one) waits on the request instead of running the loop.
    Call c;
    c.target = "/api/v1/sync/info";
    auto r = requestHere (s.port(), c);
    EXPECT_EQ (r.status, 200);
    // The status stays 200 in this case, so a caller can't tell a busy player from a good answer
    // by the status alone; it has to look at the body.
    EXPECT_EQ (r.body, "");
    EXPECT_EQ (r.headers["content-type"], "application/json");

    // A peer's connect turns it down.
    auto client = LanSyncClient::makeClient ("127.0.0.1", s.port());
    ASSERT_NE (client, nullptr);
    LanSyncClient::RemoteInfo info;
    juce::String failure;
    int status = 0;
    // The call blocks this same thread, so the server meets the busy case again. The return value
    // and the failure text report it while status still holds 200.
    EXPECT_FALSE (LanSyncClient::fetchRemoteInfo (*client, info, failure, &status));
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (failure.isNotEmpty());
    // Once the loop runs again the answer is whole.
    EXPECT_EQ (get (s.port(), "/api/v1/sync/info").status, 200);
    EXPECT_EQ (get (s.port(), "/api/v1/sync/info").data()["libraries"].size(), 2);
}

TEST (SyncRoutes, ListAndTreeStayInsideTheRoots)
{
    SyncRig s;
    s.music.getChildFile ("album/x.flac.korvosync-part").replaceWithText ("part");
    // Gives a cycle: Music/album/loop is Music again. A walk without a check for folders already
    // entered would never end.
    s.music.createSymbolicLink (s.music.getChildFile ("album/loop"), true); // a link back up
    s.music.getChildFile ("album").createSymbolicLink (s.second.getChildFile ("albumLink"), true); // into another root
    auto list = get (s.port(), "/api/v1/sync/list?path=" + q (s.music));
    ASSERT_EQ (list.status, 200) << list.body;
    // hidden entries and links leading outside are not shown
    EXPECT_EQ (namesOf (list.data(), "name").joinIntoString (","), "a.wav,album,b.wav,c.wav");

    auto inner = get (s.port(), "/api/v1/sync/list?path=" + q (s.music.getChildFile ("album")));
    // A listing of one folder shows unfinished part files, while the tree below leaves them out.
    EXPECT_TRUE (namesOf (inner.data(), "name").contains ("x.flac.korvosync-part"));

    auto tree = get (s.port(), "/api/v1/sync/tree?path=" + q (s.music));
    ASSERT_EQ (tree.status, 200) << tree.body;
    // The tree is flat: files with paths relative to the folder asked for, and no entries for
    // directories. Nothing appears under album/loop, because the walk began in Music and the link
    // leads back there.
    EXPECT_EQ (namesOf (tree.data(), "rel").joinIntoString (","), "a.wav,album/Café Bar.flac,b.wav,c.wav");
    // a link to a folder of another root is followed, never into a folder already on the way
    auto second = get (s.port(), "/api/v1/sync/tree?path=" + q (s.second));
    // The walk enters Second, then album through albumLink, then Music through loop, which is new
    // on this way and so gives its three wav files. Music's own album is already on the way, so
    // the walk stops there and the flac is listed once.
    EXPECT_EQ (namesOf (second.data(), "rel").joinIntoString (","),
               "albumLink/Café Bar.flac,albumLink/loop/a.wav,albumLink/loop/b.wav,albumLink/loop/c.wav");
    EXPECT_EQ ((int) tree.data()[0]["size"] > 0, true);

    auto file = get (s.port(), "/api/v1/sync/download?path=" + q (s.music.getChildFile ("album/Café Bar.flac")));
    EXPECT_EQ (file.status, 200);
    EXPECT_EQ (file.body, "flac bytes");
    EXPECT_EQ (file.headers["content-type"], "application/octet-stream");
    // A path inside a root but of the wrong kind, a file for list or a folder for download,
    // answers 404. The 403 is kept for paths outside the roots.
    EXPECT_EQ (get (s.port(), "/api/v1/sync/list?path=" + q (s.music.getChildFile ("a.wav"))).status, 404);
    EXPECT_EQ (get (s.port(), "/api/v1/sync/download?path=" + q (s.music.getChildFile ("album"))).status, 404);
}

TEST (SyncRoutes, PathsOutsideTheRootsAreRefusedOnEveryRoute)
{
    SyncRig s;
    const auto m = s.music.getFullPathName();
    // Covers parent steps with both kinds of slash, links to a folder and to a file, a name that
    // doesn't exist yet behind a link, relative and drive-style paths, an empty path, and the
    // directory the rig's folders are made in. Lying above a root doesn't make a path allowed.
    const juce::String paths[] = {
        m + "/../Outside/secret.txt",
        m + "/album/..\\..\\Outside",
        m + "/linkOut/secret.txt",   // a link inside a root leading outside
        m + "/linkOut/new.flac",     // writing through it
        m + "/fileOut.txt",
        s.outside.getFullPathName(),
        "relative/x.flac",
        "C:x",
        "",
        s.rig.dir.get().getFullPathName(),
    };
    for (auto& p : paths)
    {
        auto qp = enc (p);
        for (auto route : { "list", "tree", "download" })
        {
            auto r = get (s.port(), std::string ("/api/v1/sync/") + route + "?path=" + qp);
            EXPECT_EQ (r.status, 403) << route << " " << p;
            EXPECT_EQ (r.message(), "Path is outside the library folders") << route << " " << p;
        }
        // Size, offset and a body of matching length are sent to all four routes, so a refusal can
        // come from the path and not from a missing parameter, which would answer 400 on begin.
        for (auto route : { "upload/begin", "upload/chunk", "upload/commit", "upload/abort" })
            EXPECT_EQ (s.post (std::string ("/api/v1/sync/") + route + "?size=3&offset=0&path=" + qp, "abc").status, 403) << route << " " << p;
        // Writing the path as a JSON value adds the quotes and escapes the backslashes; pasted in
        // raw, the second path would make a broken body.
        auto body = juce::JSON::toString (juce::var (p));
        EXPECT_EQ (s.post ("/api/v1/sync/mkdir", "{\"path\":" + body.toStdString() + "}").status, 403) << p;
    }
    // "%2e%2e" decodes to ".." and is refused the same way.
    EXPECT_EQ (get (s.port(), "/api/v1/sync/download?path=" + q (s.music) + "/%2e%2e/Outside/secret.txt").status, 403);
    // A path that is not UTF-8 is read with replacement characters and names nothing.
    EXPECT_EQ (get (s.port(), "/api/v1/sync/download?path=" + q (s.music) + "/%FF%C0%80.flac").status, 403);
    EXPECT_EQ (s.outsideListing().joinIntoString (","), "secret.txt");
    // The listing shows that nothing was added outside, and the hash shows that the existing file
    // wasn't overwritten by an upload through fileOut.txt.
    EXPECT_EQ (sha256Of (s.outside.getChildFile ("secret.txt")), s.secretSha);
}

TEST (SyncRoutes, UploadConversation)
{
    SyncRig s;
    // Neither new nor deep exists yet: begin has to create the parent folders as well as the part
    // file.
    auto target = s.second.getChildFile ("new/deep/Café Bar.flac");
    auto base = "path=" + q (target);
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=6&" + base).status, 200);
    auto part = juce::File (target.getFullPathName() + ".korvosync-part");
    EXPECT_TRUE (part.existsAsFile());
    auto c1 = s.post ("/api/v1/sync/upload/chunk?offset=0&" + base, "abc");
    ASSERT_EQ (c1.status, 200) << c1.body;
    EXPECT_EQ ((int) c1.data()["appended"], 3);

    // These rows run against an upload holding 3 of its 6 bytes, and none may change that. "defg"
    // at offset 3 would end at 7, so it is turned down whole, not cut to fit. The chunk after the
    // loop still succeeds at offset 3, which proves the refusals left the session usable.
    struct Row { const char* what; std::string query, body; int status; const char* message; };
    for (auto& r : std::vector<Row> {
             { "same offset again", "offset=0", "abc", 409, "Offset mismatch; restart the transfer" },
             { "offset not a number", "offset=x", "abc", 409, "Offset mismatch; restart the transfer" },
             { "past the announced size", "offset=3", "defg", 409, "Chunk goes past the announced size" },
             { "empty chunk", "offset=3", "", 200, "" },
         })
    {
        auto reply = s.post ("/api/v1/sync/upload/chunk?" + r.query + "&" + base, r.body);
        EXPECT_EQ (reply.status, r.status) << r.what << ": " << reply.body;
        EXPECT_EQ (reply.message(), juce::String (r.message)) << r.what;
    }
    ASSERT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=3&" + base, "def").status, 200);
    auto commit = s.post ("/api/v1/sync/upload/commit?mtime=1600000000123&" + base);
    ASSERT_EQ (commit.status, 200) << commit.body;
    EXPECT_EQ (target.loadFileAsString(), "abcdef");
    EXPECT_FALSE (part.exists());
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    // The mtime travels in milliseconds since 1970. 1600000000123 is stored as 1600000000 seconds
    // and 123000000 nanoseconds, and the sum puts it together again, so a server that rounded to
    // whole seconds would fail here.
    EXPECT_EQ ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, 1600000000123);
    EXPECT_EQ (remote::sync::openSessionCount(), 0);

    // A wrong total keeps the part file; the next chunk finds no session; abort cleans up.
    auto other = "path=" + q (s.second.getChildFile ("short.flac"));
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=10&" + other).status, 200);
    ASSERT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=0&" + other, "12345").status, 200);
    auto bad = s.post ("/api/v1/sync/upload/commit?" + other);
    EXPECT_EQ (bad.status, 409);
    EXPECT_EQ (bad.message(), "Size mismatch: expected 10 bytes, got 5");
    EXPECT_FALSE (s.second.getChildFile ("short.flac").exists());
    // Offset 5 would be the right place to go on, so the refusal shows that the failed commit
    // closed the session.
    EXPECT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=5&" + other, "x").message(), "No upload session; call begin first");
    // Abort works from the path alone: no session is open any more, yet it answers 200 and removes
    // the part file.
    EXPECT_EQ (s.post ("/api/v1/sync/upload/abort?" + other).status, 200);
    EXPECT_FALSE (juce::File (s.second.getChildFile ("short.flac").getFullPathName() + ".korvosync-part").exists());


    // mkdir makes the whole chain and is content when it exists.
    auto dir = s.second.getChildFile ("x/y/z").getFullPathName();
    auto body = "{\"path\":" + juce::JSON::toString (juce::var (dir)).toStdString() + "}";
    EXPECT_EQ (s.post ("/api/v1/sync/mkdir", body).status, 200);
    EXPECT_EQ (s.post ("/api/v1/sync/mkdir", body).status, 200);
    EXPECT_TRUE (juce::File (dir).isDirectory());
}

TEST (SyncRoutes, OpenUploadsAreBoundedAndIdleOnesExpire)
{
    SyncRig s;
    auto pathOf = [&] (int i) { return "path=" + q (s.music.getChildFile ("up/" + juce::String (i) + ".flac")); };
    // The clock stands still here, so all these sessions share one start time and fill the limit
    // exactly. The extra path, 99, must then be turned away.
    for (int i = 0; i < remote::sync::maxOpenSessions; ++i)
        ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&" + pathOf (i)).status, 200) << i;
    auto full = s.post ("/api/v1/sync/upload/begin?size=4&" + pathOf (99));
    EXPECT_EQ (full.status, 503) << full.body;
    // A begin for an open path restarts it and still passes.
    EXPECT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&" + pathOf (0)).status, 200);

    // Ten idle minutes close the others and delete their part files; session 0 stays fresh.
    s.clockMs += remote::sync::sessionIdleMs - 1;
    ASSERT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=0&" + pathOf (0), "ab").status, 200);
    s.clockMs += 1;
    EXPECT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&" + pathOf (99)).status, 200);
    EXPECT_EQ (remote::sync::openSessionCount(), 2);
    auto parts = s.music.getChildFile ("up").findChildFiles (juce::File::findFiles, false, "*.korvosync-part");
    EXPECT_EQ (parts.size(), 2);
    EXPECT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=2&" + pathOf (0), "cd").status, 200);
    EXPECT_EQ (s.post ("/api/v1/sync/upload/commit?" + pathOf (0)).status, 200);
    EXPECT_EQ (s.music.getChildFile ("up/0.flac").loadFileAsString(), "abcd");
}

TEST (SyncRoutes, UploadsBiggerThanOneMegabyteArriveWhole)
{
    SyncRig s;
    // 4194311 bytes, sent as a single chunk; the extra 7 keep the length off any round block size.
    std::string data (4 * 1024 * 1024 + 7, '\0');
    // The product varies from byte to byte, and the added block number shifts the pattern by one
    // every 4096 bytes, so a dropped or repeated block doesn't look like its neighbour.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (char) (i * 131 + i / 4096);
    auto path = "path=" + q (s.music.getChildFile ("big.bin"));
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=" + std::to_string (data.size()) + "&" + path).status, 200);
    auto chunk = s.post ("/api/v1/sync/upload/chunk?offset=0&" + path, data);
    // The reply is cut to 200 characters to keep a failure message short.
    ASSERT_EQ (chunk.status, 200) << chunk.body.substr (0, 200);
    ASSERT_EQ (s.post ("/api/v1/sync/upload/commit?" + path).status, 200);
    juce::MemoryBlock got;
    s.music.getChildFile ("big.bin").loadFileAsData (got);
    // The string is built with an explicit length because the data contains zero bytes.
    EXPECT_EQ (std::string ((const char*) got.getData(), got.getSize()), data);
}

TEST (SyncRoutes, LanModeWantsTheToken)
{
    auto lan = remote::getLocalIpAddress();
    if (lan == "127.0.0.1")
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address to come from";
    SyncRig s;
    // The server is restarted with lanAccess already set. The restart may change the port, which
    // is why ask reads port() at the time of each call.
    s.rig.server.stop();
    s.rig.server.lanAccess = true;
    ASSERT_TRUE (s.rig.server.start (0));
    const auto token = remote::HttpServer::lanToken().toStdString();
    auto ask = [&] (const std::string& method, const std::string& target, const std::string& auth)
    {
        Call c;
        c.method = method;
        // The call goes to the machine's own LAN address, because a loopback connection wouldn't
        // show how a caller from the network is treated.
        c.host = lan.toStdString();
        c.target = target;
        if (! auth.empty())
            c.headers = { { "Authorization", auth } };
        return request (s.port(), c).status;
    };
    auto up = "/api/v1/sync/upload/begin?size=1&path=" + q (s.music.getChildFile ("t.flac"));
    EXPECT_EQ (ask ("GET", "/api/v1/sync/info", ""), 401);
    EXPECT_EQ (ask ("GET", "/api/v1/sync/info", "Bearer " + std::string (token.size(), '0')), 401);
    EXPECT_EQ (ask ("POST", up, ""), 401);
    // A begin without the token must be refused before it touches the disk, so no part file may
    // exist. The same target is accepted below once the token is sent.
    EXPECT_FALSE (juce::File (s.music.getChildFile ("t.flac").getFullPathName() + ".korvosync-part").exists());
    EXPECT_EQ (ask ("GET", "/api/v1/sync/info", "Bearer " + token), 200);
    EXPECT_EQ (ask ("POST", up, "Bearer " + token), 200);
}

// A root itself is no upload target, a begin must say a size that fits on the disk, and every
// spelling of one path names one session.
TEST (SyncRoutes, UploadTargetsSizesAndSessionsAreStrict)
{
    SyncRig s;
    // What lies beside a root under the part name is someone else's file.
    const auto beside = juce::File (s.music.getFullPathName() + ".korvosync-part");
    beside.replaceWithText ("not ours");
    // A trailing slash, a doubled leading slash and a closing "/." all still name a root.
    // Accepting one would put the part file next to the root, outside the library.
    for (const auto& root : { s.music.getFullPathName(), s.music.getFullPathName() + "/", "/" + s.music.getFullPathName(),
                              s.second.getFullPathName() + "/." })
        for (auto route : { "upload/begin", "upload/chunk", "upload/commit", "upload/abort" })
        {
            auto r = s.post (std::string ("/api/v1/sync/") + route + "?size=3&offset=0&path=" + enc (root), "abc");
            EXPECT_EQ (r.status, 403) << route << " " << root << ": " << r.body;
        }
    EXPECT_EQ (beside.loadFileAsString(), "not ours");
    EXPECT_FALSE (juce::File (s.second.getFullPathName() + ".korvosync-part").exists());

    const auto target = s.music.getChildFile ("album/new.flac");
    const auto part = juce::File (target.getFullPathName() + ".korvosync-part");
    // The last size is 2 to the power of 62: it fits a signed 64-bit number, so it passes as a
    // size and fails on disk space with 507 instead of 400. After each row the chunk must find no
    // session, so a refused begin leaves nothing behind in memory or on disk.
    struct Row { const char* what; std::string size; int status; const char* message; };
    for (auto& r : std::vector<Row> {
             { "no size", "", 400, "The upload's size is required" },
             { "negative", "size=-1&", 400, "The upload's size is required" },
             { "not a number", "size=abc&", 400, "The upload's size is required" },
             { "past the free space", "size=4611686018427387904&", 507, "Not enough disk space for the upload" },
         })
    {
        auto reply = s.post ("/api/v1/sync/upload/begin?" + r.size + "path=" + q (target));
        EXPECT_EQ (reply.status, r.status) << r.what << ": " << reply.body;
        EXPECT_EQ (reply.message(), juce::String (r.message)) << r.what;
        EXPECT_FALSE (part.exists()) << r.what;
        EXPECT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=0&path=" + q (target), "abc").message(),
                   "No upload session; call begin first") << r.what;
    }

    // Begun under one spelling, continued under others: one session, one part file.
    const auto plain = target.getFullPathName();
    const auto album = s.music.getChildFile ("album").getFullPathName();
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=6&path=" + enc (plain)).status, 200);
    // The first spelling stores "abc" and answers 200. The other two send offset 0 again while 3
    // bytes are held, so they get the mismatch message, which needs an open session; a spelling
    // treated as a separate path would be told to call begin first.
    for (const auto& alias : { "/" + plain, album + "//new.flac", album + "/./new.flac" })
    {
        // A begin under another spelling would restart it; a chunk must find the same one.
        auto first = s.post ("/api/v1/sync/upload/chunk?offset=0&path=" + enc (alias), "abc");
        EXPECT_TRUE (first.status == 200 || first.message() == "Offset mismatch; restart the transfer") << alias << ": " << first.body;
    }
    auto rest = s.post ("/api/v1/sync/upload/chunk?offset=3&path=" + enc (album + "//new.flac"), "def");
    EXPECT_EQ (rest.status, 200) << rest.body;
    // All 6 announced bytes are in by now, so offset 6 is correct and it is the size that refuses
    // one more.
    EXPECT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=6&path=" + enc (plain), "g").message(), "Chunk goes past the announced size");
    ASSERT_EQ (s.post ("/api/v1/sync/upload/commit?path=" + enc ("/" + plain)).status, 200);
    EXPECT_EQ (target.loadFileAsString(), "abcdef");
    EXPECT_EQ (remote::sync::openSessionCount(), 0);
    EXPECT_FALSE (part.exists());
}

namespace
{
// Makes a file that looks ageMs old by the real clock, with its parent folders. A failed write is
// reported with EXPECT because the ASSERT macros can't be used in a function that returns a value.
juce::File partAged (const juce::File& file, juce::int64 ageMs)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText ("half")) << file.getFullPathName();
    // The time is set last, since writing the content would make the file new again.
    remote::sync::setModificationTime (file, juce::Time::currentTimeMillis() - ageMs);
    return file;
}
} // namespace

// Which part files a sweep takes: rested long enough, inside a root, and held by no upload.
TEST (SyncRoutes, SweepTakesOnlyStaleUnheldPartFilesInsideTheRoots)
{
    SyncRig s;
    // The server's own sweep at its start runs on a thread of its own: once it has passed, the
    // files below are this sweep's alone.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return remote::sync::sweepPasses (&s.rig.server) >= 1; }, 20000));
    constexpr juce::int64 minute = 60 * 1000;
    const auto held = s.music.getChildFile ("album/held.flac");
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&path=" + q (held)).status, 200);
    // Old by its time, but an upload holds it open.
    const juce::File heldPart (held.getFullPathName() + ".korvosync-part");
    ASSERT_TRUE (remote::sync::setModificationTime (heldPart, juce::Time::currentTimeMillis() - 30 * minute));

    struct Row { const char* what; juce::File file; bool gone; };
    // The files are created while this list is being built, after the server's start sweep has
    // passed. The ages lie on both sides of the ten-minute limit passed below: 11 minutes is
    // taken, 5 is kept.
    const std::vector<Row> rows {
        { "old", partAged (s.music.getChildFile ("album/old.flac.korvosync-part"), 11 * minute), true },
        { "old in the other root, deep", partAged (s.second.getChildFile ("a/b/c/x.korvosync-part"), 11 * minute), true },
        { "young", partAged (s.music.getChildFile ("young.flac.korvosync-part"), 5 * minute), false },
        { "old but no part name", partAged (s.music.getChildFile ("album/old.flac"), 11 * minute), false },
        { "old, outside the roots", partAged (s.outside.getChildFile ("o.korvosync-part"), 11 * minute), false },
        { "held by an open upload", heldPart, false },
    };
    // A link with a part file's name is not followed: neither it nor what it points to goes.
    const auto target = partAged (s.outside.getChildFile ("linked.korvosync-part"), 11 * minute);
    const auto link = s.music.getChildFile ("album/link.flac.korvosync-part");
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    // Two is the number of rows marked gone; the link and its target add nothing to the count.
    EXPECT_EQ (remote::sync::sweepStaleParts ({ s.music, s.second }, remote::sync::sessionIdleMs), 2);
    for (const auto& r : rows)
        EXPECT_EQ (r.file.exists(), ! r.gone) << r.what;
    // Asks about the link itself, as an existence check would follow it and answer for the target,
    // which is tested separately.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (target.existsAsFile());
    // The held upload still goes on.
    ASSERT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=0&path=" + q (held), "abcd").status, 200);
    ASSERT_EQ (s.post ("/api/v1/sync/upload/commit?path=" + q (held)).status, 200);
    EXPECT_EQ (held.loadFileAsString(), "abcd");
}

// A part file left by an earlier run goes when the server starts, one of an upload left idle
// later on a timer, with no upload request needed.
TEST (SyncRoutes, StalePartFilesGoAtStartAndOnATimer)
{
    SyncRig s;
    // Set before the restart below so that the server starts with the short interval.
    remote::sync::setSweepIntervalForTests (100);
    const auto left = partAged (s.music.getChildFile ("album/crashed.flac.korvosync-part"), 60 * 60 * 1000);
    // Two minutes is younger than the idle limit, yet the file must go: at start the sweep takes
    // younger leftovers than a sweep given sessionIdleMs would.
    const auto other = partAged (s.second.getChildFile ("crashed.korvosync-part"), 2 * 60 * 1000);
    s.rig.server.stop();
    ASSERT_TRUE (s.rig.server.start (0));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return remote::sync::sweepPasses (&s.rig.server) >= 1; }, 20000));
    EXPECT_FALSE (left.exists());
    EXPECT_FALSE (other.exists());

    const auto later = s.music.getChildFile ("later.flac");
    const juce::File laterPart (later.getFullPathName() + ".korvosync-part");
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&path=" + q (later)).status, 200);
    ASSERT_EQ (s.post ("/api/v1/sync/upload/chunk?offset=0&path=" + q (later), "ab").status, 200);
    ASSERT_TRUE (laterPart.exists());
    // The part file was written moments ago in real time; moving the fake clock is what makes its
    // session idle. From here no request is sent, so the timer has to do the closing and deleting.
    s.clockMs += remote::sync::sessionIdleMs;
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! laterPart.exists(); }, 20000));
    EXPECT_EQ (remote::sync::openSessionCount(), 0);
    // An expired upload must not leave its two bytes under the final name.
    EXPECT_FALSE (later.exists());
    s.rig.server.stop();
    // The rig's destructor doesn't touch the interval, so the test puts it back itself, after the
    // server has stopped.
    remote::sync::setSweepIntervalForTests (0);
}

// Once the start has swept the roots, the timer's sweeps look only at this player's own part
// files: one that appears in the library some other way is not found, since no walk runs.
TEST (SyncRoutes, LaterSweepsDoNotWalkTheLibrary)
{
    SyncRig s;
    remote::sync::setSweepIntervalForTests (50);
    s.rig.server.stop();
    ASSERT_TRUE (s.rig.server.start (0));
    // The start sweep does walk the roots and would take the file planted next, so it has to be
    // over first.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return remote::sync::sweepPasses (&s.rig.server) >= 1; }, 20000));
    const auto foreign = partAged (s.music.getChildFile ("album/foreign.flac.korvosync-part"), 60 * 60 * 1000);
    const auto own = s.music.getChildFile ("album/own.flac");
    const juce::File ownPart (own.getFullPathName() + ".korvosync-part");
    ASSERT_EQ (s.post ("/api/v1/sync/upload/begin?size=4&path=" + q (own)).status, 200);
    s.clockMs += remote::sync::sessionIdleMs;
    // The session's own part file disappearing proves that the timer is running and deleting,
    // which gives meaning to the foreign file staying.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! ownPart.exists(); }, 20000));
    const auto passes = remote::sync::sweepPasses (&s.rig.server);
    // Three further passes rule out that the foreign file survives merely because no sweep has had
    // time to reach it.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return remote::sync::sweepPasses (&s.rig.server) >= passes + 3; }, 20000));
    EXPECT_TRUE (foreign.exists());
    // A walk of the roots, as at the next start, still finds it.
    EXPECT_EQ (remote::sync::sweepStaleParts ({ s.music, s.second }, remote::sync::sessionIdleMs), 1);
    EXPECT_FALSE (foreign.exists());
    s.rig.server.stop();
    remote::sync::setSweepIntervalForTests (0);
}
