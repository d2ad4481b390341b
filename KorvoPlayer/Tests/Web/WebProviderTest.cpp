/*
 * Builds real folders on disk and checks what a provider made by makeDistProvider returns for a
 * request path: bytes held in memory, a file to be streamed, or no value. Configurations are plain
 * structs filled with flags and callbacks, and the tests compare providers that differ in a few of
 * those settings. Media paths carry an encoded absolute file path, and the audio ones are decided
 * through an AudioAccess object that the test keeps and the callback refers to. Later tests
 * exercise that access object directly, then the callbacks that choose the folder and the entry
 * page.
 */
#include "WebTestSupport.h"

#include <unistd.h>

namespace W = WebViewPageSetup;

namespace
{
// A page folder, a library folder and a folder outside both.
struct ProviderFixture
{
    // Must stay the first member: members are initialised in declaration order, and the three
    // folders below are built from it.
    korvotest::TempDir temp;
    juce::File page = temp.file ("page");
    juce::File library = temp.file ("library");
    juce::File outside = temp.file ("outside");

    ProviderFixture()
    {
        // Creating the nested folder also creates page itself, so page needs no call of its own.
        page.getChildFile ("sub").createDirectory();
        library.createDirectory();
        outside.createDirectory();
        page.getChildFile ("index.html").replaceWithText ("<html>entry</html>");
        page.getChildFile ("app.js").replaceWithText ("js");
        page.getChildFile ("sub/data.json").replaceWithText ("{}");
        // The question mark is part of the file name. It lets a test tell a provider that looks up
        // the whole path from one that cuts the query off first.
        page.getChildFile ("a?b.css").replaceWithText ("query-named");
        library.getChildFile ("song.mp3").replaceWithText ("mp3-bytes");
        library.getChildFile ("notes.txt").replaceWithText ("text");
        outside.getChildFile ("secret.mp3").replaceWithText ("secret");
        outside.getChildFile ("pic.PNG").replaceWithText ("png");
        // 20971520 is 20 * 1024 * 1024, the largest image size the tests expect to be served; the
        // next file is one byte longer and must be refused.
        sized (outside.getChildFile ("edge.png"), 20971520);
        sized (outside.getChildFile ("over.png"), 20971521);
        outside.getChildFile ("page.txt").replaceWithText ("no");
    }

    static void sized (const juce::File& f, juce::int64 size)
    {
        // truncate does not create a file, so it has to exist first. Growing it this way fills it
        // with zero bytes without writing 20 MiB from memory.
        f.create();
        EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) size), 0);
    }
};

// How hosts put a media file into a page path.
juce::String mediaKey (const juce::File& f)
{
    // The URL-safe base64 alphabet has no slash or question mark, so the key stays one path
    // segment and a query such as "?t=1" can follow it unambiguously.
    return WebViewAssets::base64UrlEncode (f.getFullPathName());
}
} // namespace

TEST (WebProvider, AnswersEachPathAsThePageHostConfiguredIt)
{
    ProviderFixture fx;
    W::AudioAccess access;
    access.setFolders ({ fx.library });

    W::DistProviderConfig config;
    config.dir = fx.page;
    config.allowAudio = config.allowImg = config.allowCover = true;
    // Captured by reference, so access has to outlive the providers built from this configuration;
    // it is declared before them for that reason.
    config.audioAccess = [&access] (const juce::File& f) { return access.allows (f); };
    config.routes.push_back ({ "/genre/", [] (const juce::String& path) -> std::optional<W::Resource>
                               {
                                   W::Resource r;
                                   r.mimeType = "text/plain";
                                   const auto* t = path.toRawUTF8();
                                   // Echoes the path it was given, which makes the query visible
                                   // to the test: "/genre/rock?x" must come back as all 13
                                   // characters. The bytes are copied, without the terminator.
                                   r.data.assign ((const std::byte*) t, (const std::byte*) t + std::strlen (t));
                                   return r;
                               } });

    // A copy, so both providers share the same folder, route and access rule, and differing
    // answers come from these two flags.
    auto spa = config;
    spa.spaFallback = true;
    spa.stripQuery = true;

    const auto plain = W::makeDistProvider (config);
    const auto spaProvider = W::makeDistProvider (spa);

    enum Kind { None, Bytes, File };
    // Some paths appear under both providers to show the flags at work: "/app.js?v=2" finds
    // nothing while the query is kept, and app.js once it is stripped. The climbing rows name
    // outside/page.txt, which does exist next to page, so an empty answer there cannot be put down
    // to a missing file.
    const struct
    {
        const char* what;
        juce::String path;
        bool useSpa;
        Kind kind;
        const char* body; // bytes, or the served file's name
        const char* mime;
    } cases[] = {
        { "entry", "/", false, Bytes, "<html>entry</html>", "text/html" },
        { "empty path", "", false, Bytes, "<html>entry</html>", "text/html" },
        { "page file", "/app.js", false, Bytes, "js", "text/javascript" },
        { "nested file", "/sub/data.json", false, Bytes, "{}", "application/json" },
        { "escaped name", "/sub%2Fdata.json", false, Bytes, "{}", "application/json" },
        { "missing file", "/nope.js", false, None, "", "" },
        { "missing file, SPA", "/deep/route", true, Bytes, "<html>entry</html>", "text/html" },
        { "query kept", "/app.js?v=2", false, None, "", "" },
        { "query named file", "/a?b.css", false, Bytes, "query-named", "text/css" },
        { "query stripped", "/app.js?v=2", true, Bytes, "js", "text/javascript" },
        { "climbing out", "/../outside/page.txt", false, None, "", "" },
        { "climbing out, SPA", "/../outside/page.txt", true, Bytes, "<html>entry</html>", "text/html" },
        { "escaped dots", "/%2e%2e/outside/page.txt", false, None, "", "" },
        { "escaped dots, upper", "/%2E%2E/%2E%2E/etc/passwd", false, None, "", "" },
        { "absolute path", "//etc/passwd", false, None, "", "" },
        { "home path", "/~/x", false, None, "", "" },
        { "folder", "/sub", false, None, "", "" },
        { "route gets full path", "/genre/rock?x", false, Bytes, "/genre/rock?x", "text/plain" },
        { "audio in library", "/audio/" + mediaKey (fx.library.getChildFile ("song.mp3")), false, File, "song.mp3", "audio/mpeg" },
        { "audio with query", "/audio/" + mediaKey (fx.library.getChildFile ("song.mp3")) + "?t=1", false, File, "song.mp3", "audio/mpeg" },
        { "audio outside library", "/audio/" + mediaKey (fx.outside.getChildFile ("secret.mp3")), false, None, "", "" },
        { "audio climbing out", "/audio/" + WebViewAssets::base64UrlEncode (fx.library.getFullPathName() + "/../outside/secret.mp3"), false, None, "", "" },
        { "non-media in library", "/audio/" + mediaKey (fx.library.getChildFile ("notes.txt")), false, None, "", "" },
        { "audio folder", "/audio/" + mediaKey (fx.library), false, None, "", "" },
        { "audio relative key", "/audio/" + WebViewAssets::base64UrlEncode ("song.mp3"), false, None, "", "" },
        { "audio of passwd", "/audio/" + WebViewAssets::base64UrlEncode ("/etc/passwd"), false, None, "", "" },
        { "img upper-case ext", "/img/" + mediaKey (fx.outside.getChildFile ("pic.PNG")), false, Bytes, "png", "image/png" },
        { "img at 20 MiB", "/img/" + mediaKey (fx.outside.getChildFile ("edge.png")), false, Bytes, nullptr, "image/png" },
        { "img over 20 MiB", "/img/" + mediaKey (fx.outside.getChildFile ("over.png")), false, None, "", "" },
        { "img not an image", "/img/" + mediaKey (fx.outside.getChildFile ("page.txt")), false, None, "", "" },
        { "cover (no cached covers)", "/cover/12345?size=2", false, None, "", "" },
        { "cover with dots", "/cover/..", false, None, "", "" },
        { "cover with slash", "/cover/a/b", false, None, "", "" },
        { "cover empty key", "/cover/", false, None, "", "" },
    };

    for (const auto& c : cases)
    {
        // All rows run through the same assertions, so the row's name is added to any failure
        // message.
        SCOPED_TRACE (c.what);
        const auto r = (c.useSpa ? spaProvider : plain) (c.path);
        if (c.kind == None)
        {
            EXPECT_FALSE (r.has_value());
            continue;
        }
        // Ends the whole test if there is no value, because the lines below dereference r; the
        // remaining rows are then not run.
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, juce::String (c.mime));
        if (c.kind == File)
        {
            EXPECT_EQ (r->file.getFileName(), juce::String (c.body));
            EXPECT_TRUE (r->data.empty()) << "media is streamed in pieces, not read whole";
        }
        else if (c.body == nullptr)
        {
            // A null body marks the row for edge.png, where the length is compared instead of 20
            // MiB of zeros.
            EXPECT_EQ ((juce::int64) r->data.size(), (juce::int64) 20971520);
        }
        else
        {
            // The length is passed because the byte buffer has no terminator.
            EXPECT_EQ (juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size()), juce::String (c.body));
        }
    }

    // Roots that are not enabled fall through to the page folder.
    W::DistProviderConfig closed;
    closed.dir = fx.page;
    const auto closedProvider = W::makeDistProvider (closed);
    // The same song and the same image are served in the table above, so the refusals here come
    // from the flags left unset. The page folder has no audio or img subfolder to match instead.
    EXPECT_FALSE (closedProvider ("/audio/" + mediaKey (fx.library.getChildFile ("song.mp3"))).has_value());
    EXPECT_FALSE (closedProvider ("/img/" + mediaKey (fx.outside.getChildFile ("edge.png"))).has_value());

    // Audio enabled but no access rule: nothing is served.
    auto noRule = config;
    // Clears the callback in a copy while allowAudio stays true, which separates a missing rule
    // from a disabled root.
    noRule.audioAccess = nullptr;
    EXPECT_FALSE (W::makeDistProvider (noRule) ("/audio/" + mediaKey (fx.library.getChildFile ("song.mp3"))).has_value());
}

TEST (WebProvider, GrantedFilesAndLinksOutOfTheLibrary)
{
    ProviderFixture fx;
    W::AudioAccess access;
    access.setFolders ({ fx.library });
    const auto secret = fx.outside.getChildFile ("secret.mp3");
    // Checked before the grant as well, so that the change of answer can be credited to grant.
    EXPECT_FALSE (access.allows (secret));
    access.grant (secret);
    EXPECT_TRUE (access.allows (secret));

    // A link inside the library that points out of it does not open the outside folder.
    const auto link = fx.library.getChildFile ("escape.mp3");
    // Called on the target, with the place of the new link as argument. The link has an .mp3 name
    // and sits in the library, so a refusal has to come from what it resolves to.
    ASSERT_TRUE (fx.outside.getChildFile ("page.txt").createSymbolicLink (link, true) || link.existsAsFile());
    EXPECT_FALSE (access.allows (link));
}

TEST (WebProvider, EntryHtmlTransformAndProvidersAskedOnEveryRequest)
{
    ProviderFixture fx;
    int asked = 0;
    W::DistProviderConfig config;
    config.dirProvider = [&] { ++asked; return fx.page; };
    // Deliberately not index.html: the body "js" plus the injected comment shows that the callback
    // chose the entry, and the type is still text/html despite the .js name.
    config.entryProvider = [&] { return fx.page.getChildFile ("app.js"); };
    config.htmlTransform = [] (const juce::String& html) { return html + "<!--injected-->"; };
    const auto provider = W::makeDistProvider (config);

    auto r = provider ("/");
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size()), "js<!--injected-->");
    EXPECT_EQ (r->mimeType, "text/html");
    provider ("/app.js");
    // One call for "/" and one for "/app.js". A folder looked up once and remembered would leave
    // the count at 1.
    EXPECT_EQ (asked, 2);

    // An empty entry file is served as it is, untransformed.
    fx.page.getChildFile ("empty.html").replaceWithText ({});
    r = W::serveEntryHtml (fx.page.getChildFile ("empty.html"), config.htmlTransform);
    ASSERT_TRUE (r.has_value());
    // Had the transform run, the data would hold the injected comment. An empty file still yields
    // a resource, whereas the missing one below yields no value.
    EXPECT_TRUE (r->data.empty());
    EXPECT_FALSE (W::serveEntryHtml (fx.page.getChildFile ("missing.html"), config.htmlTransform).has_value());

    // Changed on disk, served fresh.
    fx.page.getChildFile ("app.js").replaceWithText ("js2");
    // This provider has already served app.js with the old text, so getting "js2" shows that it
    // reads the file again.
    r = provider ("/app.js");
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size()), "js2");
}
