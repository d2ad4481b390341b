/*
 * Answers a page's requests by turning a path into bytes with a MIME type, or into a file
 * reference. The function built by makeDistProvider decodes the path, tries /audio/, /img/ and
 * /cover/ where the config allows them, then the configured routes, the page's own folder and last
 * the fallback entry page. Files of that folder pass through loadFileInside and readRegularFile,
 * while audio is handed over as a file once the config's audioAccess callback agrees. AudioAccess
 * guards its folder list and single grants with one mutex. The rest builds the script of
 * translated strings and converts path keys and extensions.
 */
#include "Web/WebViewPageSetup.h"
#include "Library/CoverProvider.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"
#include "Platform/WebHelperProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 20 MiB (20 * 1024 * 1024), for /img/ requests. loadFileResource applies pageFileMaxBytes as
// well, so the smaller of the two limits decides.
constexpr juce::int64 maxImgBytes = 20971520;
// The added 1048576 keeps 1 MiB of the frame free for whatever travels beside the file's bytes.
// Raising pageFileMaxBytes too far stops the build here.
static_assert (WebViewPageSetup::pageFileMaxBytes + 1048576 <= (juce::int64) WebHelperProcess::maxFrameBytes,
               "a page file must fit in one reply to the web helper");

// %XX escapes of a page path; "+" stays as it is (it is not a space in a path).
juce::String percentDecode (const juce::String& path)
{
    if (! path.containsChar ('%'))
        return path;

    // Decoding works on UTF-8 bytes, not characters: "%C3%A9" yields two bytes that become one "é"
    // when the whole buffer is read back as UTF-8.
    juce::MemoryOutputStream bytes;
    const auto* utf8 = path.toRawUTF8();
    const auto size = std::strlen (utf8);
    for (size_t i = 0; i < size; ++i)
    {
        // Both digits must lie inside the text and be hex, otherwise the "%" is copied as it
        // stands. "%41" gives 4 * 16 + 1 = 65, "A"; in "a%4" the second digit is missing, so
        // nothing changes.
        if (utf8[i] == '%' && i + 2 < size + 0 && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 1]) >= 0
            && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 1]) * 16
                                     + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 2])));
            // Steps over the two digits; the loop's own increment passes the "%". Decoded output
            // is not scanned again, so "%2541" ends as "%41".
            i += 2;
        }
        else
            bytes.writeByte (utf8[i]);
    }
    return bytes.toUTF8();
}

// The key is a base64url-encoded absolute path. The query has to go first, because the decoder
// skips foreign characters and would take the query's letters for more key. An empty or relative
// result gives a default File, which the callers test for.
juce::File fileFromKey (const juce::String& pathAfterRoot)
{
    const auto key = pathAfterRoot.upToFirstOccurrenceOf ("?", false, false);
    const auto decoded = WebViewAssets::base64UrlDecode (key);
    if (decoded.isEmpty() || ! juce::File::isAbsolutePath (decoded))
        return {};
    return juce::File (decoded);
}

// Judged by the extension alone; the content is not looked at. An extension unknown to the MIME
// table counts as not playable.
bool isPlayableMedia (const juce::File& file)
{
    const auto mime = WebViewAssets::mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
    return mime.startsWith ("audio/") || mime.startsWith ("video/");
}

// The table is matched without the dot and in lower case, so ".PNG" is looked up as "png". A name
// without extension gives the table's default type.
juce::String mimeTypeOf (const juce::File& file)
{
    return WebViewAssets::mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
}

// Empty when the path does not exist or cannot be resolved. With a null buffer realpath allocates
// the result itself, hence the free after copying.
std::optional<std::string> realPathOf (const juce::File& file)
{
    char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string path (resolved);
    std::free (resolved);
    return path;
}

// Reads a regular file whole. Opened without blocking, so a pipe given a page file's name
// cannot hold the message thread, and with `extraFlags` (O_NOFOLLOW where the name is already
// resolved). Larger files than one reply to the web helper carries are not read at all.
std::optional<WebViewPageSetup::Resource> readRegularFile (const char* path, int extraFlags, const juce::String& mimeType)
{
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags);
    if (fd < 0)
        return std::nullopt;

    std::optional<WebViewPageSetup::Resource> result;
    struct stat st {};
    // Checked on the open descriptor, so the type and size belong to the very file that is read
    // next, even if the name is given to another file meanwhile.
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size <= WebViewPageSetup::pageFileMaxBytes)
    {
        WebViewPageSetup::Resource r;
        r.data.resize ((size_t) st.st_size);
        size_t done = 0;
        // read may deliver less than asked, so it is repeated until the size seen by fstat is
        // reached. An interrupted call is retried; end of file or an error stops the loop. An
        // empty file skips the loop and counts as a complete read.
        while (done < r.data.size())
        {
            const auto n = ::read (fd, r.data.data() + done, r.data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        // A short read is a failed read, not zeros.
        if (done == r.data.size())
        {
            r.mimeType = mimeType;
            result = std::move (r);
        }
    }
    ::close (fd);
    return result;
}

// A file of a page's own folder: served only when its real path, links resolved, lies inside
// the folder's real path. A link in a skin may lead to another file of the skin, never out.
std::optional<WebViewPageSetup::Resource> loadFileInside (const juce::File& root, const juce::File& file)
{
    // Both paths must exist to be resolved. The MIME type below comes from the name that was asked
    // for, not from the target of a link.
    const auto realRoot = realPathOf (root);
    const auto realFile = realPathOf (file);
    if (! realRoot.has_value() || ! realFile.has_value())
        return std::nullopt;
    // The closing slash makes the comparison stop at a folder boundary: with the root "/skins/a",
    // the file "/skins/ab/x.js" does not match "/skins/a/".
    const auto prefix = realRoot->back() == '/' ? *realRoot : *realRoot + "/";
    if (realFile->size() <= prefix.size() || realFile->compare (0, prefix.size(), prefix) != 0)
        return std::nullopt;
    // The name is resolved already: a link put there since is not followed.
    return readRegularFile (realFile->c_str(), O_NOFOLLOW, mimeTypeOf (file));
}

// Loads the entry page and passes its text through the transform. Without a transform, or with an
// empty file, bytes and MIME type stay as loaded.
std::optional<WebViewPageSetup::Resource> serveEntry (const juce::File& root, const juce::File& entryFile,
                                                      const std::function<juce::String (const juce::String&)>& transform)
{
    auto r = loadFileInside (root, entryFile);
    if (! r.has_value() || ! transform || r->data.empty())
        return r;

    const auto* bytes = (const char*) r->data.data();
    auto size = r->data.size();
    // A UTF-8 byte order mark is left out, so the transform sees the markup from its first
    // character.
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    const auto html = transform (juce::String::fromUTF8 (bytes, (int) size));
    // html holds its own text, so r->data can be resized now, although bytes pointed into it until
    // the transform had run.
    const auto* utf8 = html.toRawUTF8();
    r->data.resize (std::strlen (utf8));
    std::memcpy (r->data.data(), utf8, r->data.size());
    r->mimeType = "text/html";
    return r;
}
} // namespace

namespace WebViewPageSetup
{
// For "nowplaying" this is webview/dist/nowplaying under the assets root. Whether the folder
// exists is not checked.
juce::File distDirForPage (const juce::String& pageName)
{
    return AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview").getChildFile ("dist").getChildFile (pageName);
}

juce::String translatedStringsScript (std::initializer_list<const char*> keys)
{
    return translatedStringsScript (keys, {});
}

juce::String translatedStringsScript (std::initializer_list<const char*> listed, const juce::StringArray& moreKeys)
{
    juce::StringArray keys;
    for (auto* key : listed)
        keys.add (key);
    keys.addArray (moreKeys);
    // The raw object gets its owner in the return statement, where a juce::var takes it over and
    // frees it after the text is made.
    auto* strings = new juce::DynamicObject();
    auto* table = juce::LocalisedStrings::getCurrentMappings();
    const auto language = table != nullptr ? table->getLanguageName() : juce::String();
    const auto forms = StringUtil::extraPluralForms (language);
    for (const auto& key : keys)
    {
        strings->setProperty (key, TRANS (key));
        // A count's other forms go along with its plural key; the page picks one by the locale.
        for (const auto& form : forms)
        {
            // The key "songs" with the form "few" is looked up as "songs|few". The empty fallback
            // tells a missing translation apart, and such a form is left out, whereas TRANS above
            // falls back to the key itself.
            const auto formKey = key + "|" + form;
            const auto text = juce::translate (formKey, {});
            if (text.isNotEmpty())
                strings->setProperty (formKey, text);
        }
    }
    if (const auto locale = StringUtil::pluralLocale (language); locale.isNotEmpty())
        strings->setProperty ("@pluralLocale", locale);
    // "</" would end the script element early.
    return "<script>window.korvoStrings = " + juce::JSON::toString (juce::var (strings), true).replace ("</", "<\\/") + ";</script>";
}

// The entry's own folder serves as the root, so an entry that is a link to a file elsewhere is not
// served.
std::optional<Resource> serveEntryHtml (const juce::File& entryFile, const std::function<juce::String (const juce::String&)>& transform)
{
    return serveEntry (entryFile.getParentDirectory(), entryFile, transform);
}

// The config is copied into the returned function, which can therefore outlive the caller's.
// dirProvider and entryProvider run on each request, so a changed folder takes effect without
// building a new provider.
korvo::WebBrowserComponent::ResourceProvider makeDistProvider (DistProviderConfig config)
{
    return [config] (const juce::String& rawPath) -> std::optional<Resource>
    {
        // Decoding comes before every test below, so an escaped "%2E%2E" or "%2F" is judged as the
        // ".." or "/" it stands for.
        const auto path = percentDecode (rawPath);
        const auto folder = config.dirProvider ? config.dirProvider() : config.dir;
        const auto entry = config.entryProvider ? config.entryProvider() : folder.getChildFile ("index.html");

        if (config.allowAudio && path.startsWith ("/audio/"))
        {
            // Only media a page was meant to play: never any file a page can name.
            const auto file = fileFromKey (path.substring (7));
            // Without an audioAccess callback everything is refused. The callback comes last,
            // after the tests for an existing media file.
            if (file == juce::File() || ! file.existsAsFile() || ! isPlayableMedia (file) || ! config.audioAccess
                || ! config.audioAccess (file))
                return std::nullopt;
            Resource r;
            // Only the reference is returned, so the size limit of readRegularFile plays no part
            // for audio.
            r.file = file;
            r.mimeType = WebViewAssets::mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
            return r;
        }

        if (config.allowImg && path.startsWith ("/img/"))
        {
            const auto file = fileFromKey (path.substring (5));
            static const juce::StringArray imageExtensions { ".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp",
                                                             ".svg", ".mp4", ".m4v", ".webm", ".mov" };
            if (file == juce::File() || ! imageExtensions.contains (file.getFileExtension().toLowerCase())
                || ! file.existsAsFile() || file.getSize() > maxImgBytes)
                return std::nullopt;
            return WebViewAssets::loadFileResource (file);
        }

        if (config.allowCover && path.startsWith ("/cover/"))
        {
            // A cover key must be a plain name. Separators and ".." are refused before the key
            // reaches the cover cache.
            const auto key = path.substring (7).upToFirstOccurrenceOf ("?", false, false);
            if (key.isEmpty() || key.containsAnyOf ("/\\") || key.contains (".."))
                return std::nullopt;
            const auto file = CoverProvider::getCachedCoverFile (key);
            if (file == juce::File() || ! file.existsAsFile())
                return std::nullopt;
            return WebViewAssets::loadFileResource (file);
        }

        // The first matching prefix wins, so "/a" met before "/api" also takes "/api/x". A
        // matching route without a handler ends the request with nothing instead of going on to
        // the folder.
        for (const auto& [prefix, handler] : config.routes)
            if (path.startsWith (prefix))
                return handler ? handler (path) : std::nullopt;

        if (path.isEmpty() || path == "/")
            return serveEntry (folder, entry, config.htmlTransform);

        auto relative = path.startsWith ("/") ? path.substring (1) : path;
        if (config.stripQuery)
            relative = relative.upToFirstOccurrenceOf ("?", false, false);

        juce::File file;
        // getChildFile would let an absolute path replace the folder, and "//etc/x" still starts
        // with a slash after one is removed. Rejected names leave `file` empty and go on to the
        // fallback.
        if (relative.isNotEmpty() && ! juce::File::isAbsolutePath (relative) && ! relative.startsWith ("~"))
        {
            const auto candidate = folder.getChildFile (relative);
            // getChildFile has resolved ".." by now: "a/../b.js" stays inside, "../b.js" does not.
            // Links are dealt with later, in loadFileInside.
            if (candidate.isAChildOf (folder))
                file = candidate;
        }

        if (file != juce::File())
            if (auto r = loadFileInside (folder, file))
                return r;
        // A file that is missing or could not be loaded is answered with the entry page too, for
        // pages that handle their paths themselves.
        if (config.spaFallback)
            return serveEntry (folder, entry, config.htmlTransform);
        return std::nullopt;
    };
}

// Replaces the whole folder list; single grants stay as they are.
void AudioAccess::setFolders (juce::Array<juce::File> newFolders)
{
    const std::lock_guard<std::mutex> guard (lock);
    folders = std::move (newFolders);
}

void AudioAccess::grant (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (lock);
    granted.insert (file.getFullPathName());
}

bool AudioAccess::allows (const juce::File& file) const
{
    // Symbolic links are followed first so that a link inside a library folder cannot lead out.
    const auto real = file.getLinkedTarget();
    const std::lock_guard<std::mutex> guard (lock);
    // A grant is compared by the path as given, not by a link's target, so the file must be asked
    // for under the name it was granted with.
    if (granted.count (file.getFullPathName()) > 0)
        return true;
    // The folder's link is followed as well, otherwise a library folder that is itself a link
    // would not match the resolved file.
    for (const auto& folder : folders)
        if (real.isAChildOf (folder.getLinkedTarget()))
            return true;
    return false;
}
} // namespace WebViewPageSetup

//==============================================================================
namespace WebViewAssets
{
// Makes no check of where the file lies and follows links, so callers decide beforehand which
// files may be asked for.
std::optional<WebViewPageSetup::Resource> loadFileResource (const juce::File& file)
{
    if (file == juce::File())
        return std::nullopt;
    return readRegularFile (file.getFullPathName().toRawUTF8(), 0, mimeTypeOf (file));
}

// Expects lower case without a dot; unknown extensions get the generic binary type.
juce::String mimeTypeForExtension (const juce::String& e)
{
    static const std::vector<std::pair<std::vector<const char*>, const char*>> table {
        { { "html" }, "text/html" },
        { { "js", "mjs" }, "text/javascript" },
        { { "css" }, "text/css" },
        { { "json" }, "application/json" },
        { { "png" }, "image/png" },
        { { "jpg", "jpeg" }, "image/jpeg" },
        { { "gif" }, "image/gif" },
        { { "webp" }, "image/webp" },
        { { "svg" }, "image/svg+xml" },
        { { "ico" }, "image/x-icon" },
        { { "bmp" }, "image/bmp" },
        { { "avif" }, "image/avif" },
        { { "heic" }, "image/heic" },
        { { "pdf" }, "application/pdf" },
        { { "gltf" }, "model/gltf+json" },
        { { "glb", "vrm" }, "model/gltf-binary" },
        { { "mp4", "m4v" }, "video/mp4" },
        { { "webm" }, "video/webm" },
        { { "mov" }, "video/quicktime" },
        { { "mkv" }, "video/x-matroska" },
        { { "avi" }, "video/x-msvideo" },
        { { "mp3", "mpga" }, "audio/mpeg" },
        { { "m4a" }, "audio/mp4" },
        { { "aac" }, "audio/aac" },
        { { "wav" }, "audio/wav" },
        { { "flac" }, "audio/flac" },
        { { "ogg", "opus" }, "audio/ogg" },
        { { "woff2" }, "font/woff2" },
        { { "woff" }, "font/woff" },
        { { "ttf" }, "font/ttf" },
        { { "onnx" }, "application/octet-stream" },
        { { "wasm" }, "application/wasm" },
    };

    for (const auto& [extensions, mime] : table)
        for (const auto* x : extensions)
            if (e == x)
                return mime;
    return "application/octet-stream";
}

// Characters outside the alphabet, such as "=", are skipped, so decoding does not fail but may
// return an empty text.
juce::String base64UrlDecode (const juce::String& text)
{
    juce::MemoryOutputStream out;
    juce::uint32 bits = 0;
    int pending = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = (int) (c - 'A');
        else if (c >= 'a' && c <= 'z') v = (int) (c - 'a') + 26;
        else if (c >= '0' && c <= '9') v = (int) (c - '0') + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        if (v < 0)
            continue;
        // Each character adds 6 bits, and a byte leaves as soon as 8 are pending. "L2E" is 11, 54,
        // 4: after two characters 758 >> 4 = 47, "/"; after the third 48516 >> 2, low byte 97,
        // "a". The 2 bits left over are dropped.
        bits = (bits << 6) | (juce::uint32) v;
        pending += 6;
        if (pending >= 8)
        {
            pending -= 8;
            out.writeByte ((char) ((bits >> pending) & 0xff));
        }
    }
    return juce::String::fromUTF8 (static_cast<const char*> (out.getData()), (int) out.getDataSize());
}

// Counterpart of base64UrlDecode: "/a" becomes "L2E=" and then "L2E". "/" must not remain, since
// the result is used inside a path.
juce::String base64UrlEncode (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), std::strlen (text.toRawUTF8()))
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .trimCharactersAtEnd ("=");
}
} // namespace WebViewAssets
