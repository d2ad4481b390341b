#include "Compat/WebHelperKeys.h"
#include "WebTestSupport.h"

namespace W = WebViewPageSetup;

TEST (WebColour, ParsesCssColoursAsPagesReportThem)
{
    const struct
    {
        const char* input;
        juce::uint32 expected;
    } cases[] = {
        { "#1e1e1e", 0xFF1E1E1E },
        { "#1e1e1e80", 0x801E1E1E },
        { "#fff", 0 },
        { "00ff00", 0xFF00FF00 },
        { "rgb(30, 30, 30)", 0xFF1E1E1E },
        { "rgba(255, 0, 0, 0.5)", 0x80FF0000 },
        { "rgba(100%, 0%, 50%, 50%)", 0x80FF007F },
        { "RGB(1,2,3)", 0xFF010203 },
        { "rgb(300, -5, 12.6)", 0xFFFF000D },
        { "rgb(255 0 0)", 0 },
        { "rgb(255 0 0 / 50%)", 0 },
        { "red", 0 },
        { "transparent", 0 },
        { "", 0 },
        { "  #1E1E1E  ", 0xFF1E1E1E },
        { "rgba(0, 0, 0, 2)", 0xFF000000 },
        { "rgb(127.5, 0, 0)", 0xFF800000 }, // halves go to the even neighbour
        { "rgb(126.5, 0, 0)", 0xFF7E0000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (W::parseWebColour (c.input).getARGB(), c.expected) << c.input;
}

TEST (WebSkinNames, SanitizedToSafeFolderNames)
{
    const struct
    {
        juce::String input;
        const char* expected;
    } cases[] = {
        { "My Skin!", "my-skin" },
        { "  Neon__Glow--Blue  ", "neon__glow--blue" },
        { "!!!", "skin-a722" },
        { "", "skin-9dc5" },
        { "   ", "skin-9dc5" },
        { "a-!b", "a--b" },
        { "--Lead and trail--", "lead-and-trail" },
        { juce::String::repeatedString ("a", 60), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" },
        { juce::CharPointer_UTF8 ("Caf\xc3\xa9 Noir"), "caf-noir" },
        { "../../etc", "etc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (W::sanitizeNowPlayingSkinName (c.input), juce::String (c.expected)) << c.input;
}

TEST (WebAssets, Base64UrlCarriesPathsBothWays)
{
    const juce::String paths[] = { "/home/user/Music/a.flac", juce::CharPointer_UTF8 ("/m\xc3\xbcsik/\xe6\x97\xa5\xe6\x9c\xac/\xd0\xb6.mp3"), "/a b/c?d#e.ogg" };
    for (const auto& p : paths)
    {
        const auto key = WebViewAssets::base64UrlEncode (p);
        EXPECT_FALSE (key.containsAnyOf ("+/=")) << key;
        EXPECT_EQ (WebViewAssets::base64UrlDecode (key), p);
        EXPECT_EQ (WebViewAssets::base64UrlDecode (key + "=="), p) << "padding is skipped";
    }

    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "L2V0Yy9wYXNzd2Q", "/etc/passwd" },
        { "L2V0 Yy9w\nYXNzd2Q=", "/etc/passwd" }, // characters outside the alphabet are skipped
        { "", "" },
        { "Pz8-", "\x3f\x3f\x3e" },
        { "Pz8_", "\x3f\x3f\x3f" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WebViewAssets::base64UrlDecode (c.input), juce::String (c.expected)) << c.input;
}

TEST (WebAssets, MimeTypesByLowerCaseExtension)
{
    const struct
    {
        const char* ext;
        const char* mime;
    } cases[] = {
        { "html", "text/html" }, { "htm", "application/octet-stream" }, { "mjs", "text/javascript" },
        { "js", "text/javascript" }, { "css", "text/css" }, { "json", "application/json" },
        { "svg", "image/svg+xml" }, { "jpeg", "image/jpeg" }, { "vrm", "model/gltf-binary" },
        { "m4v", "video/mp4" }, { "mkv", "video/x-matroska" }, { "mpga", "audio/mpeg" },
        { "opus", "audio/ogg" }, { "flac", "audio/flac" }, { "woff2", "font/woff2" },
        { "wasm", "application/wasm" }, { "onnx", "application/octet-stream" },
        { "PNG", "application/octet-stream" }, { "", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WebViewAssets::mimeTypeForExtension (c.ext), juce::String (c.mime)) << c.ext;
}

TEST (WebBackdrop, HashFollowsThePictureAndScalesToAThumbnail)
{
    EXPECT_EQ (W::backdropThumbnailHash ({}), 0u);

    juce::Image a (juce::Image::ARGB, 64, 64, true);
    a.clear (a.getBounds(), juce::Colours::red);
    auto b = a.createCopy();
    EXPECT_EQ (W::backdropThumbnailHash (a), W::backdropThumbnailHash (b));
    b.clear ({ 0, 0, 32, 32 }, juce::Colours::blue);
    EXPECT_NE (W::backdropThumbnailHash (a), W::backdropThumbnailHash (b));

    // A tall image hashes a 1 x 32 thumbnail: the same as hashing that thumbnail's own bytes.
    juce::Image tall (juce::Image::ARGB, 1, 1000, true);
    tall.clear (tall.getBounds(), juce::Colours::green);
    const auto thumb = tall.rescaled (1, 32, juce::Graphics::mediumResamplingQuality);
    juce::uint64 h = 0x14650fb0739d0383ull;
    const juce::Image::BitmapData data (thumb, juce::Image::BitmapData::readOnly);
    EXPECT_EQ (data.width, 1);
    EXPECT_EQ (data.height, 32);
    for (int y = 0; y < data.height; ++y)
        for (int i = 0; i < data.pixelStride; ++i)
            h = (h ^ data.getLinePointer (y)[i]) * 0x100000001b3ull;
    EXPECT_EQ (W::backdropThumbnailHash (tall), h);
}

TEST (WebBackdrop, DataUrlIsAPngNoLargerThan1280)
{
    EXPECT_TRUE (W::encodeBackdropDataUrl ({}).isEmpty());

    const struct
    {
        int w, h, expectedW, expectedH;
    } cases[] = { { 4000, 2000, 1280, 640 }, { 640, 480, 640, 480 }, { 1280, 1280, 1280, 1280 }, { 3000, 1, 1280, 1 } };
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::RGB, c.w, c.h, true);
        const auto url = W::encodeBackdropDataUrl (image);
        ASSERT_TRUE (url.startsWith ("data:image/png;base64,"));
        juce::MemoryOutputStream png;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (png, url.fromFirstOccurrenceOf (",", false, false)));
        const auto decoded = juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
        EXPECT_EQ (decoded.getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ (decoded.getHeight(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST (WebOpenUrl, TerminalColoursStrippedAndPoliciesApplied)
{
    const juce::String esc = juce::String::charToString ((juce::juce_wchar) 27);
    EXPECT_EQ (W::stripTerminalColourSequences (esc + "[32mhttp://localhost:5173/" + esc + "[0m"), "http://localhost:5173/");
    EXPECT_EQ (W::stripTerminalColourSequences (esc + "x" + esc + "[1;4m!"), esc + "x!");

    const struct
    {
        const char* text;
        W::OpenUrlPolicy policy;
        bool allowed;
    } cases[] = {
        { "http://localhost:5173/", W::OpenUrlPolicy::LocalDevServer, true },
        { "http://127.0.0.1:8080/x", W::OpenUrlPolicy::LocalDevServer, true },
        { "https://localhost:5173/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://LOCALHOST:5173/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://localhost/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://localhost:@evil.example/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://127.0.0.1:80@evil.example/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://localhost:5173\\@evil.example/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://localhost:99999/", W::OpenUrlPolicy::LocalDevServer, false },
        { "http://localhost:5173#@x", W::OpenUrlPolicy::LocalDevServer, true },
        { "https://example.com/", W::OpenUrlPolicy::WebOnly, true },
        { "http://example.com/", W::OpenUrlPolicy::WebOnly, true },
        { "mailto:a@b.c", W::OpenUrlPolicy::WebOnly, false },
        { "file:///etc/passwd", W::OpenUrlPolicy::WebOnly, false },
        { "mailto:a@b.c", W::OpenUrlPolicy::AnyUrl, true },
        { "", W::OpenUrlPolicy::AnyUrl, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (W::openUrlAllowed (c.text, c.policy), c.allowed) << c.text << " policy " << (int) c.policy;
}

TEST (WebPageLog, ControlCharactersCannotStartALogLine)
{
    const struct
    {
        juce::String input;
        const char* expected;
    } cases[] = {
        { "plain text", "plain text" },
        { "a\nb", "a\\nb" },
        { "a\r\n[Audio] forged", "a\\r\\n[Audio] forged" },
        { juce::String ("bell") + juce::String::charToString (7), "bell\\u0007" },
        { "back\\slash", "back\\\\slash" },
        { juce::String::charToString (0x2028) + "x", "\\u2028x" },
    };
    for (const auto& c : cases)
    {
        const auto escaped = W::escapeForLog (c.input);
        EXPECT_EQ (escaped, juce::String (c.expected));
        EXPECT_FALSE (escaped.containsAnyOf ("\r\n"));
    }
}

TEST (WebPageLog, LongPageTextIsCutToABoundedLine)
{
    const auto rep = [] (const char* s, int n) { return juce::String::repeatedString (juce::String::fromUTF8 (s), n); };
    const struct
    {
        const char* what;
        juce::String input;
        size_t maxBytes;
        juce::String expected;
    } cases[] = {
        { "5 MB of one letter", rep ("x", 5 << 20), W::pageLogMaxBytes, rep ("x", 8192) + " [cut: 8192 of 5242880 characters]" },
        { "5 MB of line breaks", rep ("\n", 5 << 20), W::pageLogMaxBytes, rep ("\\n", 4096) + " [cut: 4096 of 5242880 characters]" },
        { "two-byte letters end whole", rep ("\xc3\xa9", 5000), W::pageLogMaxBytes, rep ("\xc3\xa9", 4096) + " [cut: 4096 of 5000 characters]" },
        { "exactly the bound", rep ("x", 8192), W::pageLogMaxBytes, rep ("x", 8192) },
        { "an escape is never split", "ab\ncd", 3, "ab [cut: 2 of 5 characters]" },
        { "small bound", "abcdef", 4, "abcd [cut: 4 of 6 characters]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (W::escapeForLog (c.input, c.maxBytes), c.expected) << c.what;
}

TEST (WebRanges, FileRangesResolvedAsHttpDoes)
{
    const struct
    {
        const char* header;
        juce::int64 size;
        int status;
        juce::int64 offset, length;
        const char* contentRange;
    } cases[] = {
        { "", 1000, 200, 0, 1000, "" },
        { "bytes=0-99", 1000, 206, 0, 100, "bytes 0-99/1000" },
        { "bytes=500-", 1000, 206, 500, 500, "bytes 500-999/1000" },
        { "bytes=-100", 1000, 206, 900, 100, "bytes 900-999/1000" },
        { "bytes=-5000", 1000, 206, 0, 1000, "bytes 0-999/1000" },
        { "bytes=990-5000", 1000, 206, 990, 10, "bytes 990-999/1000" },
        { "bytes=1000-", 1000, 416, 0, 0, "bytes */1000" },
        { "bytes=20-10", 1000, 416, 0, 0, "bytes */1000" },
        { "bytes=abc", 1000, 416, 0, 0, "bytes */1000" },
        { "bytes=0-", 0, 416, 0, 0, "bytes */0" },
        { "bytes=0-1,5-6", 1000, 200, 0, 1000, "" },
        { "items=0-1", 1000, 200, 0, 1000, "" },
    };
    for (const auto& c : cases)
    {
        const auto r = korvo::WebBrowserComponent::resolveRange (c.header, c.size);
        EXPECT_EQ (r.status, c.status) << c.header;
        if (r.status != 416)
        {
            EXPECT_EQ (r.offset, c.offset) << c.header;
            EXPECT_EQ (r.length, c.length) << c.header;
        }
        EXPECT_EQ (r.contentRange, juce::String (c.contentRange)) << c.header;
    }
}

// The helper reports a key the page declined by GDK's key symbol and modifier mask; the window's
// shortcuts compare key presses as this window system makes them.
TEST (WebDeclinedKeys, ReadAsTheWindowSystemsKeyPresses)
{
    const struct { const char* text; juce::KeyPress expected; } cases[] = {
        { "32 0", juce::KeyPress (juce::KeyPress::spaceKey, 0, ' ') },
        { "109 0", juce::KeyPress ('m', 0, 'm') },
        { "107 4", juce::KeyPress ('k', juce::ModifierKeys::ctrlModifier, 0) },
        { "44 4", juce::KeyPress (',', juce::ModifierKeys::ctrlModifier, 0) },
        { "79 5", juce::KeyPress ('O', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0) },
        { "65307 0", juce::KeyPress (juce::KeyPress::escapeKey) },
        { "65293 0", juce::KeyPress (juce::KeyPress::returnKey) },
        { "65289 0", juce::KeyPress (juce::KeyPress::tabKey) },
        { "65056 1", juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0) },
        { "65363 8", juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, 0) },
        { "65535 0", juce::KeyPress (juce::KeyPress::deleteKey) },
        { "65456 16", juce::KeyPress (juce::KeyPress::numberPad0) }, // NumLock (mod2) is no modifier
        { "65474 0", juce::KeyPress (juce::KeyPress::F5Key) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto key = korvo::keyFromWebHelper (c.text);
        EXPECT_EQ (key.getKeyCode(), c.expected.getKeyCode());
        EXPECT_EQ (key.getModifiers(), c.expected.getModifiers());
        EXPECT_TRUE (key == c.expected);
    }
    for (auto* text : { "", "32", "32 0 1", "x 0", "32 -4", "65505 1" }) // 65505: shift alone
        EXPECT_FALSE (korvo::keyFromWebHelper (text).isValid()) << text;
}

TEST (WebArtCacheNames, SizeFallbackCandidates)
{
    const struct
    {
        const char* url;
        std::vector<const char*> expected;
    } cases[] = {
        { "https://img.test/a/1200x1200bb.jpg",
          { "https://img.test/a/1200x1200bb.jpg", "https://img.test/a/800x800bb.jpg", "https://img.test/a/600x600bb.jpg",
            "https://img.test/a/400x400bb.jpg", "https://img.test/a/300x300bb.jpg" } },
        { "https://img.test/600x600.jpg", { "https://img.test/600x600.jpg", "https://img.test/400x400.jpg", "https://img.test/300x300.jpg" } },
        { "https://img.test/300x300.jpg", { "https://img.test/300x300.jpg" } },
        { "https://img.test/100x100.jpg", { "https://img.test/100x100.jpg" } },
        { "https://img.test/cover.jpg", { "https://img.test/cover.jpg" } },
        { "https://img.test/1000X1000.jpg", { "https://img.test/1000X1000.jpg" } }, // the x is lower case only
        { "https://img.test/1200x1200/s/1200x900.jpg",
          { "https://img.test/1200x1200/s/1200x900.jpg", "https://img.test/800x800/s/800x800.jpg", "https://img.test/600x600/s/600x600.jpg",
            "https://img.test/400x400/s/400x400.jpg", "https://img.test/300x300/s/300x300.jpg" } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray expected;
        for (auto* e : c.expected)
            expected.add (e);
        EXPECT_EQ (W::artSizeFallbackUrls (c.url), expected) << c.url;
    }
}

TEST (WebArtCacheNames, FileNamesFromTheTrimmedUrl)
{
    // FNV-1a over the low byte of each code point, from the cache's own start value.
    juce::uint64 h = 0x14650fb0739d0383ull;
    for (const char c : std::string ("https://a.test/x.jpg"))
        h = (h ^ (juce::uint8) c) * 0x100000001b3ull;
    EXPECT_EQ (W::artCacheKey ("https://a.test/x.jpg"), h);

    const auto name = W::artCacheFileName ("https://a.test/x.jpg");
    EXPECT_TRUE (name.endsWith ("_20.art")) << name;
    EXPECT_EQ (name.upToFirstOccurrenceOf ("_", false, false).getHexValue64(), (juce::int64) h);
    EXPECT_FALSE (name.startsWith ("0"));
    EXPECT_FALSE (name.containsAnyOf ("ABCDEF-"));
}

TEST (WebBackdrop, PushedOncePerPictureAndPage)
{
    korvo::WebBrowserComponent pageA, pageB; // no page loaded: scripts sent to them go nowhere
    juce::Image picture (juce::Image::RGB, 40, 20, true);
    picture.clear (picture.getBounds(), juce::Colours::orange);

    juce::uint64 lastA = 0, lastB = 0;
    W::pushBackdropToWebView (&pageA, picture, lastA);
    EXPECT_EQ (lastA, W::backdropThumbnailHash (picture));
    const auto afterFirst = lastA;
    W::pushBackdropToWebView (&pageA, picture.createCopy(), lastA);
    EXPECT_EQ (lastA, afterFirst);
    W::pushBackdropToWebView (&pageB, picture, lastB);
    EXPECT_EQ (lastB, afterFirst) << "a second page keeps its own hash";
    W::pushBackdropToWebView (nullptr, picture, lastB);
    juce::uint64 untouched = 7;
    W::pushBackdropToWebView (&pageA, {}, untouched);
    EXPECT_EQ (untouched, 7u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

TEST (WebBackdrop, ResizeNudgeShrinksThenRestores)
{
    juce::Component host, view;
    host.addAndMakeVisible (view);
    for (const int width : { 1, 300 })
    {
        host.setSize (width, 50);
        W::nudgeWebViewRealResize (&host, &view);
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, width - 1, 50));
        korvotest::runMessageLoopUntil ([&] { return view.getWidth() == width; }, 20000);
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, width, 50));
    }
}
