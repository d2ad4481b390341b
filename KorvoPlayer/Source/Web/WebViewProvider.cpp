#include "Web/WebViewPageSetup.h"
#include "Library/CoverProvider.h"
#include "Utils/AssetsManager.h"

namespace
{
constexpr juce::int64 maxImgBytes = 20971520;

// %XX escapes of a page path; "+" stays as it is (it is not a space in a path).
juce::String percentDecode (const juce::String& path)
{
    if (! path.containsChar ('%'))
        return path;

    juce::MemoryOutputStream bytes;
    const auto* utf8 = path.toRawUTF8();
    const auto size = std::strlen (utf8);
    for (size_t i = 0; i < size; ++i)
    {
        if (utf8[i] == '%' && i + 2 < size + 0 && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 1]) >= 0
            && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 1]) * 16
                                     + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) utf8[i + 2])));
            i += 2;
        }
        else
            bytes.writeByte (utf8[i]);
    }
    return bytes.toUTF8();
}

juce::File fileFromKey (const juce::String& pathAfterRoot)
{
    const auto key = pathAfterRoot.upToFirstOccurrenceOf ("?", false, false);
    const auto decoded = WebViewAssets::base64UrlDecode (key);
    if (decoded.isEmpty() || ! juce::File::isAbsolutePath (decoded))
        return {};
    return juce::File (decoded);
}

bool isPlayableMedia (const juce::File& file)
{
    const auto mime = WebViewAssets::mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
    return mime.startsWith ("audio/") || mime.startsWith ("video/");
}
} // namespace

namespace WebViewPageSetup
{
juce::File distDirForPage (const juce::String& pageName)
{
    return AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview").getChildFile ("dist").getChildFile (pageName);
}

std::optional<Resource> serveEntryHtml (const juce::File& entryFile, const std::function<juce::String (const juce::String&)>& transform)
{
    if (transform && entryFile.existsAsFile())
    {
        const auto text = entryFile.loadFileAsString();
        if (text.isNotEmpty())
        {
            const auto html = transform (text);
            const auto* utf8 = html.toRawUTF8();
            Resource r;
            r.data.resize (std::strlen (utf8));
            std::memcpy (r.data.data(), utf8, r.data.size());
            r.mimeType = "text/html";
            return r;
        }
    }
    return WebViewAssets::loadFileResource (entryFile);
}

korvo::WebBrowserComponent::ResourceProvider makeDistProvider (DistProviderConfig config)
{
    return [config] (const juce::String& rawPath) -> std::optional<Resource>
    {
        const auto path = percentDecode (rawPath);
        const auto folder = config.dirProvider ? config.dirProvider() : config.dir;
        const auto entry = config.entryProvider ? config.entryProvider() : folder.getChildFile ("index.html");

        if (config.allowAudio && path.startsWith ("/audio/"))
        {
            // Only media a page was meant to play: never any file a page can name.
            const auto file = fileFromKey (path.substring (7));
            if (file == juce::File() || ! file.existsAsFile() || ! isPlayableMedia (file) || ! config.audioAccess
                || ! config.audioAccess (file))
                return std::nullopt;
            Resource r;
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
            const auto key = path.substring (7).upToFirstOccurrenceOf ("?", false, false);
            if (key.isEmpty() || key.containsAnyOf ("/\\") || key.contains (".."))
                return std::nullopt;
            const auto file = CoverProvider::getCachedCoverFile (key);
            if (file == juce::File() || ! file.existsAsFile())
                return std::nullopt;
            return WebViewAssets::loadFileResource (file);
        }

        for (const auto& [prefix, handler] : config.routes)
            if (path.startsWith (prefix))
                return handler ? handler (path) : std::nullopt;

        if (path.isEmpty() || path == "/")
            return serveEntryHtml (entry, config.htmlTransform);

        auto relative = path.startsWith ("/") ? path.substring (1) : path;
        if (config.stripQuery)
            relative = relative.upToFirstOccurrenceOf ("?", false, false);

        juce::File file;
        if (relative.isNotEmpty() && ! juce::File::isAbsolutePath (relative) && ! relative.startsWith ("~"))
        {
            const auto candidate = folder.getChildFile (relative);
            if (candidate.isAChildOf (folder))
                file = candidate;
        }

        if (file != juce::File() && file.existsAsFile())
            return WebViewAssets::loadFileResource (file);
        if (config.spaFallback)
            return serveEntryHtml (entry, config.htmlTransform);
        return std::nullopt;
    };
}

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
    if (granted.count (file.getFullPathName()) > 0)
        return true;
    for (const auto& folder : folders)
        if (real.isAChildOf (folder.getLinkedTarget()))
            return true;
    return false;
}
} // namespace WebViewPageSetup

//==============================================================================
namespace WebViewAssets
{
std::optional<WebViewPageSetup::Resource> loadFileResource (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return std::nullopt;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    WebViewPageSetup::Resource r;
    r.data.resize ((size_t) juce::jmax ((juce::int64) 0, in.getTotalLength()));
    if (! r.data.empty() && in.read (r.data.data(), (int) r.data.size()) != (int) r.data.size())
        return std::nullopt; // a short read is a failed read, not zeros
    r.mimeType = mimeTypeForExtension (file.getFileExtension().substring (1).toLowerCase());
    return r;
}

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

juce::String base64UrlEncode (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), std::strlen (text.toRawUTF8()))
        .replaceCharacter ('+', '-')
        .replaceCharacter ('/', '_')
        .trimCharactersAtEnd ("=");
}
} // namespace WebViewAssets
