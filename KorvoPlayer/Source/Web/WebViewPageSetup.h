#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// How every embedded page is built: the base options and natives, the resource provider, page
// settings and sidebar ink, page fetch, the artwork cache, skin resolution, backdrop and colours.
// Free functions and small records; process-wide state lives in function-local statics.
// Natives are entered on the message thread; completions may run on worker threads.
namespace WebViewPageSetup
{
using Options = korvo::WebBrowserComponent::Options;
using Resource = korvo::WebBrowserComponent::Resource;
using NativeArgs = korvo::WebBrowserComponent::NativeFunctionArgs;
using Completion = korvo::WebBrowserComponent::NativeFunctionCompletion;

//==============================================================================
// Base options and store account hooks.
struct StoreAuthHooks
{
    std::function<juce::var()> getAuth;
    std::function<void (const juce::String& token, const juce::var& user)> setAuth;
    std::function<void()> logout;
    std::function<void (std::function<void (bool)>)> login;
};

void setStoreAuthHooks (StoreAuthHooks hooks);
// The log name of the content store's own pages, the only ones that see the token or log in.
inline constexpr const char* storePageLogName = "VadadEzazu";
Options makeBaseOptions (const juce::String& logName, juce::Colour background);
juce::String storeBaseUrl();

// How pages open addresses and reveal files; replaceable (tests). Empty members restore the
// system's own (default browser; file manager over D-Bus, else the folder through xdg-open).
struct Launchers
{
    std::function<bool (const juce::URL&)> openUrl;
    std::function<void (const juce::File&)> reveal;
};
void setLaunchers (Launchers launchers);
bool launchUrl (const juce::URL& url);
void revealFile (const juce::File& file);

//==============================================================================
// Page settings and sidebar ink.
juce::var loadPageSettings (const juce::String& key);
// A change that would make one page's settings larger than pageSettingsMaxBytes, or the whole
// store larger than half of what the next start reads (it sets a larger file aside whole, and
// every other setting with it), is not stored; the page keeps what it had.
void storePageSetting (const juce::String& key, const juce::String& name, const juce::var& value);
inline constexpr size_t pageSettingsMaxBytes = 1048576;

struct SidebarInkHooks
{
    std::function<bool (bool dark)> setDark;
    std::function<bool()> isDark;
    std::function<void()> resync;
};
void setSidebarInkHooks (SidebarInkHooks hooks);
void setSidebarInkDark (bool dark);
void syncSidebarInkForView (bool isNowPlaying);
// The reply of "setSidebarTextDark".
juce::var setSidebarTextDark (const NativeArgs& args);

//==============================================================================
// Backdrop, resize nudge, web colours.
juce::uint64 backdropThumbnailHash (const juce::Image& image);
juce::String encodeBackdropDataUrl (const juce::Image& image);
void pushBackdropToWebView (juce::Component::SafePointer<korvo::WebBrowserComponent> browser, const juce::Image& image,
                            juce::uint64& lastHash);
void nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> host,
                             juce::Component::SafePointer<juce::Component> browser);
void setNowPlayingHostBackground (std::optional<juce::uint32> argb);
std::optional<juce::uint32> getNowPlayingHostBackground();
void clearNowPlayingHostBackground();
// After the now-playing host colour changed: the ink hooks' resync when set, else the ink the
// stored colour asks for.
void refreshSidebarInkForHostBackground();
juce::Colour parseWebColour (const juce::String& text);

//==============================================================================
// Resource provider.
using RouteHandler = std::function<std::optional<Resource> (const juce::String& path)>;

struct DistProviderConfig
{
    juce::File dir;
    std::function<juce::File()> dirProvider;
    std::function<juce::File()> entryProvider;
    std::function<juce::String (const juce::String&)> htmlTransform;
    bool spaFallback = false;
    bool allowCover = false;
    bool allowAudio = false;
    bool allowImg = false;
    bool stripQuery = false;
    std::vector<std::pair<juce::String, RouteHandler>> routes;
    // Which files "/audio/" may serve (library folders, files the host handed to the page);
    // without it the root serves nothing. Only audio and video files are ever served.
    std::function<bool (const juce::File&)> audioAccess;
};

// The largest file a page may read: with its headers, one reply to the web helper carries it.
inline constexpr juce::int64 pageFileMaxBytes = 62914560;

juce::File distDirForPage (const juce::String& pageName);
// Files of the page folder (and its entry) are served only when they are regular files whose
// real path, links resolved, lies inside the folder's real path.
korvo::WebBrowserComponent::ResourceProvider makeDistProvider (DistProviderConfig config);
// The entry page, transformed; it must lie inside its own folder.
std::optional<Resource> serveEntryHtml (const juce::File& entryFile, const std::function<juce::String (const juce::String&)>& transform);
// The page's texts in the user's language, as a script element the entry page's head runs before
// its modules ("window.korvoStrings").
juce::String translatedStringsScript (std::initializer_list<const char*> keys);
// The same with keys the host gathers at run time (for instance from tables) besides its list.
juce::String translatedStringsScript (std::initializer_list<const char*> keys, const juce::StringArray& moreKeys);

// Files a page may play through "/audio/": those inside the given folders, and files granted one
// by one. Thread-safe.
class AudioAccess
{
public:
    void setFolders (juce::Array<juce::File> folders);
    void grant (const juce::File& file);
    bool allows (const juce::File& file) const;

private:
    mutable std::mutex lock;
    juce::Array<juce::File> folders;
    std::set<juce::String> granted;
};

//==============================================================================
// Posted and lifecycle natives.
using PostedHandler = std::function<void (juce::Component*, const NativeArgs&)>;
Options withPostedNative (const Options& options, const juce::String& name, juce::Component* component, PostedHandler handler);

struct PageNatives
{
    std::function<void()> onReady;
    std::function<void()> onRefresh;
    std::function<korvo::WebBrowserComponent*()> getBrowser;
    std::function<void (const juce::String&)> onNavigate;
};
Options withPageNatives (const Options& options, PageNatives natives);

//==============================================================================
// Open-URL, reveal, log and notify natives.
enum class OpenUrlPolicy
{
    AnyUrl = 0,
    WebOnly = 1,
    LocalDevServer = 2
};

juce::String stripTerminalColourSequences (const juce::String& text);
bool openUrlAllowed (const juce::String& cleanedText, OpenUrlPolicy policy);
// A loopback development server's address: "http://127.0.0.1:" or "http://localhost:", a port in
// digits (the given one when above 0), then the end, a path, a query or a fragment. Anything else
// after the port ("http://localhost:@elsewhere/") would send the browser to another host.
bool isLoopbackServerAddress (const juce::String& text, int port = 0);
// Page text made safe for one log line: control characters written as escapes, and at most
// `maxBytes` of it kept, the rest replaced by a "[cut: ...]" note. Page log lines keep a message
// to pageLogMaxBytes and each short field (level, tag) to pageLogTagMaxBytes.
inline constexpr size_t pageLogMaxBytes = 8192;
inline constexpr size_t pageLogTagMaxBytes = 64;
juce::String escapeForLog (const juce::String& text, size_t maxBytes = pageLogMaxBytes);

Options withOpenUrlNative (const Options& options, const juce::String& name, OpenUrlPolicy policy);
Options withRevealPathNative (const Options& options, const juce::String& name, std::function<bool (const juce::File&)> allow);
Options withPageLogNative (const Options& options, const juce::String& name, const juce::String& tag);

struct PageNotifyContext
{
    std::function<juce::Component*()> getTarget;
    std::function<void (juce::Component*)> onActivate;
};
Options withPageNotify (const Options& options, PageNotifyContext context);

//==============================================================================
// Page fetch.
using FetchCallback = std::function<void (bool ok, int status, const juce::String& body, const juce::String& error)>;
// Judges each connection of a transfer by the numeric address and port it dials.
using PeerFilter = std::function<bool (const juce::String& address, int port)>;

inline constexpr int pageFetchMaxTextChars = 1048576;
inline constexpr juce::int64 pageFetchMaxBinaryBytes = 8388608;
// At most this many requests run at once; further ones wait their turn.
inline constexpr int fetchWorkerCount = 4;

// The workers that run page fetches. Its owner (the application, a test binary's environment)
// opens one and shuts it down before the process ends, so no transfer is still inside curl
// while the process's static objects go. Pools nest: requests go to the newest open one.
class FetchPool
{
public:
    FetchPool();
    ~FetchPool();

    // Refuses new requests, answers the waiting ones with an error, ends the running ones and
    // joins the workers. Every request handed to the pool has been answered when it returns.
    void shutdown();

    struct Job;

private:
    friend void fetchUrlAsync (const juce::String&, const juce::var&, int, FetchCallback, juce::int64, PeerFilter, std::function<bool()>);
    bool submit (std::shared_ptr<Job> job);
    void work();
    void runOne (Job& job);
    void runTransfer (Job& job, int& status, juce::String& body, juce::String& error);

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> waiting;
    bool closed = false;
    std::vector<std::thread> workers;

    JUCE_DECLARE_NON_COPYABLE (FetchPool)
};

// Answers on a worker thread, or at once with an error when no pool is open. With a peer filter,
// every connection (redirects included) must pass it after name resolution, or the transfer
// fails with peerRefusedError. A transfer whose shouldStop turns true (polled while it waits and
// while it runs) ends and answers fetchStoppedError. An answer slower than 1 KB/s over 10 s ends
// as a silent one does.
void fetchUrlAsync (const juce::String& url, const juce::var& options, int maxTextChars, FetchCallback callback,
                    juce::int64 maxBinaryBytes, PeerFilter allowPeer = {}, std::function<bool()> shouldStop = {});
inline constexpr const char* peerRefusedError = "refused: the address is loopback, private or link-local (";
inline constexpr const char* fetchStoppedError = "stopped before it finished";
Options withPageFetch (const Options& options, juce::Component::SafePointer<juce::Component> host);
// The page fetch's answer for a page whose host is hidden: given to the page once the host shows
// again (the latest answersHeldPerHiddenPage of them), never if the host goes first. Message thread.
inline constexpr int answersHeldPerHiddenPage = 8;
void answerWhenShown (juce::Component& host, Completion done, juce::var answer);
// Decodes a text body as the page fetch does; false with the error when it is not UTF-8.
bool decodeTextBody (const juce::MemoryBlock& bytes, int maxTextChars, juce::String& text, juce::String& error);
// True when the component exists and is visible, asked on the message thread.
bool hostIsShowing (const juce::Component::SafePointer<juce::Component>& host);

//==============================================================================
// Artwork cache.
juce::StringArray artSizeFallbackUrls (const juce::String& url);
juce::File artCacheDir();
juce::var artError (const juce::String& error, int status);
juce::var artResult (const juce::MemoryBlock& bytes, bool cached);
juce::uint64 artCacheKey (const juce::String& trimmedUrl);
juce::String artCacheFileName (const juce::String& trimmedUrl);

inline constexpr juce::int64 artCacheHighWater = 67108864;
inline constexpr juce::int64 artCacheLowWater = 50331648;
inline constexpr juce::uint32 artFailureMemoryMs = 600000;
inline constexpr int artWorkerCount = 4;

// The cache with its folder, clock and download wait; one process-wide instance serves pages,
// tests make their own.
class ArtCache
{
public:
    struct Settings
    {
        juce::File folder;
        std::function<juce::uint32()> clock; // millisecond counter
        int attemptTimeoutMs = 15000;
    };

    explicit ArtCache (Settings settings);
    static ArtCache& shared();

    // Runs one "artFetchUrl" call on the calling thread and returns its reply.
    juce::var fetch (const juce::String& url, const juce::var& pageOptions);
    // The cached answer for the URL, void when the folder has no usable file for it.
    juce::var cachedReply (const juce::String& url);
    void evict();
    int failureCount() const;

private:
    juce::MemoryBlock downloadOnce (const juce::String& candidate, const juce::var& fetchOptions, int& lastStatus);

    Settings settings;
    mutable std::mutex failureLock;
    std::map<juce::String, juce::uint32> failures;
};

Options withArtCache (const Options& options, juce::Component::SafePointer<juce::Component> host);

//==============================================================================
// The Apple Music natives: each forwards to its bridge function (Platform/AppleMusicBridge.h,
// Online/MusicKitProvider.h) and answers the page with the bridge's JSON while the host exists;
// the saved items come from AppleMusicLibraryStore. onStarted runs when a reply reports that
// playback started (playAppleMusic and playAppleMusicQueue: "ok" true; appleMusicTogglePlay:
// state "playing" or "seeking"), whether or not the host is still there.
inline constexpr size_t appleMusicNativeCount = 43;
inline constexpr const char* appleMusicWebPrefix = "https://music.apple.com/";
const std::array<const char*, appleMusicNativeCount>& appleMusicNativeNames();
bool appleMusicReplyStartsPlayback (const juce::String& nativeName, const juce::String& replyText);
bool isAppleMusicWebUrl (const juce::String& url);
// Opens an Apple Music web link with xdg-open (an argument list, no shell); tests record instead.
void openAppleMusicWebUrl (const juce::String& url, std::function<void()> whenDone);
void setAppleMusicUrlOpenerForTests (std::function<void (const juce::String& url, std::function<void()> whenDone)> opener);
Options withAppleMusicNatives (const Options& options, juce::Component::SafePointer<juce::Component> host,
                               std::function<void()> onStarted);

//==============================================================================
// Skins and content folders.
struct ResolvedSkin
{
    juce::File rootDir;
    juce::File entryFile;
};

ResolvedSkin resolveNowPlayingSkin();
juce::File findNowPlayingSkinEntry (const juce::File& folder);
bool isValidNowPlayingSkinTarget (const juce::File& path);
int getNowPlayingSkinReloadNonce();
void bumpNowPlayingSkinReloadNonce();
juce::File nowPlayingSkinsRoot();
juce::File wallpapersRoot();
juce::File toolsRoot();
juce::String sanitizeNowPlayingSkinName (const juce::String& name);
} // namespace WebViewPageSetup

// Reading files for the providers, the extension-to-MIME table and base64url paths.
namespace WebViewAssets
{
std::optional<WebViewPageSetup::Resource> loadFileResource (const juce::File& file);
juce::String mimeTypeForExtension (const juce::String& lowerExtension);
juce::String base64UrlDecode (const juce::String& text);
juce::String base64UrlEncode (const juce::String& text);
} // namespace WebViewAssets
