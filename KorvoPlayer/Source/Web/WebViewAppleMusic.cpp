// The Apple Music natives of the home and radio pages: each forwards to one bridge function and
// hands its JSON back on the message thread; the saved items are served from the local store.
#include "Web/WebViewPageSetup.h"
#include "Web/AppleMusicLibraryStore.h"
#include "Online/MusicKitProvider.h"
#include "Platform/AppleMusicBridge.h"
#include "Platform/ProcessRunner.h"
#include "Utils/SafeFileIO.h"

namespace WebViewPageSetup
{
namespace
{
using Host = juce::Component::SafePointer<juce::Component>;
using NativeFunction = korvo::WebBrowserComponent::NativeFunction;

// The fallback stands in only for an argument the page left out. One that is present is converted
// as it is: with textArg (a, 1, "song") a call with one argument yields "song", while an empty
// text in second place stays empty.
juce::String textArg (const NativeArgs& args, int i, const juce::String& fallback = {})
{
    return i < args.size() ? args[i].toString() : fallback;
}

// A present value goes through the var conversion: the text "24" gives 24, and text without a
// number gives 0, not the fallback. Zero and negative numbers are passed on unchanged.
int intArg (const NativeArgs& args, int i, int fallback)
{
    return i < args.size() ? (int) args[i] : fallback;
}

// Keeps the fraction that intArg would cut off: a seek to 92.5 reaches the bridge as 92.5.
double numberArg (const NativeArgs& args, int i, double fallback)
{
    return i < args.size() ? (double) args[i] : fallback;
}

// The function-local static is built on first use, and the returned reference lets the setter and
// openAppleMusicWebUrl share it. It starts empty, which selects the real browser launch.
std::function<void (const juce::String&, std::function<void()>)>& urlOpenerRef()
{
    static std::function<void (const juce::String&, std::function<void()>)> opener;
    return opener;
}

// The bridge passes on service answers read within the default nesting, wrapped in a few levels
// of its own: a text past these bounds is no answer of its and is not parsed.
constexpr korvo::safeio::Limits bridgeReplyLimits { 16 * 1024 * 1024, 128 };

// Turns a bridge text into the value the page receives. A text that is too large, too deeply
// nested or malformed becomes an ordinary object with ok false and an error text, so the page is
// answered in that case too.
juce::var parsedReply (const juce::String& text)
{
    juce::var reply;
    juce::String error;
    if (korvo::safeio::parseBoundedJson (text, reply, error, bridgeReplyLimits))
        return reply;
    juce::Logger::writeToLog ("[AppleMusic] an answer of the bridge was refused: " + error);
    // The var built on return takes a counted reference to this object, so nothing here deletes
    // it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("error", "answer refused: " + error);
    return juce::var (o);
}

// The host may be hidden while the page waits (a tab switch): it still gets its answer. Only a
// host that is gone has nobody left to answer.
void forwardToBridge (const NativeArgs& args, Completion done, Host host, std::function<void (const NativeArgs&, TBMusicKitReply, void*)> call,
              std::function<void (const juce::String& reply)> startedCheck = {})
{
    // The bridge functions take a plain callback and a void pointer, so the closure travels as the
    // context and dispatchJson is the callback that goes with it. The SafePointer turns null when
    // its component is deleted, so it must be tested when the answer arrives, not when the call is
    // made.
    auto* context = AppleMusicBridge::makeReplyContext ([host, done = std::move (done), startedCheck] (const juce::String& text)
    {
        if (host != nullptr)
            done (parsedReply (text));
        // Runs after the page has its answer, and also when the host is gone: playback may have
        // begun even though the page that asked for it was closed meanwhile.
        if (startedCheck)
            startedCheck (text);
    });
    call (args, &AppleMusicBridge::dispatchJson, context);
}

juce::var jsonValue (const juce::Array<juce::var>& list) { return juce::var (list); }

// The add and remove natives answer with this wrapper, while getAppleMusicSaved hands out the bare
// array, so the page cannot read the two replies alike.
juce::var savedReply (const juce::Array<juce::var>& list)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    o->setProperty ("saved", jsonValue (list));
    return juce::var (o);
}
} // namespace

// The names stand in the order in which withAppleMusicNatives registers them. Nothing ties the two
// lists together, so a native added, renamed or removed there needs the same change here. More
// names than appleMusicNativeCount do not compile, but fewer leave null pointers at the end of the
// array.
const std::array<const char*, appleMusicNativeCount>& appleMusicNativeNames()
{
    static const std::array<const char*, appleMusicNativeCount> names {
        "getAppleMusicAuthStatus", "requestAppleMusicAuth", "searchAppleMusic", "getAppleMusicCharts",
        "playAppleMusic", "stopAppleMusic", "getAppleMusicNowPlaying", "searchAppleMusicMulti",
        "getAppleMusicChartsMulti", "getAppleMusicSuggestions", "getAppleMusicSong", "getAppleMusicMusicVideo",
        "getAppleMusicStation", "getAppleMusicCurator", "getAppleMusicRecordLabel", "getAppleMusicGenres",
        "getAppleMusicGenreArtwork", "getAppleMusicHistory", "getAppleMusicRatings", "setAppleMusicRating",
        "addAppleMusicToLibrary", "createAppleMusicPlaylist", "searchAppleMusicLibrary", "getAppleMusicStorefront",
        "getAppleMusicAlbum", "getAppleMusicArtist", "getAppleMusicPlaylist", "getAppleMusicLibrary",
        "getAppleMusicRecommendations", "playAppleMusicQueue", "appleMusicTogglePlay", "appleMusicSkip",
        "appleMusicSeek", "appleMusicSetMode", "appleMusicPlayQueueEntry", "appleMusicQueueInsert",
        "addAppleMusicToPlaylist", "getAppleMusicSaved", "addAppleMusicSaved", "removeAppleMusicSaved",
        "openAppleMusicUrl", "openAppleMusicPrivacySettings", "showAppleMusicSubscribeOffer"
    };
    return names;
}

// Works on the raw reply text with the same limits as parsedReply, so a text refused for the page
// never counts as a start. For the two play natives ok alone decides: {"ok":true} gives true, and
// a reply without ok gives false.
bool appleMusicReplyStartsPlayback (const juce::String& nativeName, const juce::String& replyText)
{
    juce::var reply;
    if (juce::String unread; ! korvo::safeio::parseBoundedJson (replyText, reply, unread, bridgeReplyLimits))
        return false;
    if (nativeName == "playAppleMusic" || nativeName == "playAppleMusicQueue")
        return (bool) reply.getProperty ("ok", false);
    if (nativeName == "appleMusicTogglePlay")
    {
        // A toggle may just as well have paused, so ok would not tell the direction and the state
        // decides: "paused" gives false, "playing" and "seeking" give true.
        const auto state = reply.getProperty ("state", {}).toString();
        return state == "playing" || state == "seeking";
    }
    return false;
}

// openAppleMusicWebUrl opens whatever it is given, so a text from the page has to pass this test
// first. Only the start of the text is compared, ignoring case.
bool isAppleMusicWebUrl (const juce::String& url)
{
    return url.startsWithIgnoreCase (appleMusicWebPrefix);
}

// Passing an empty function brings the real launch back.
void setAppleMusicUrlOpenerForTests (std::function<void (const juce::String&, std::function<void()>)> opener)
{
    urlOpenerRef() = std::move (opener);
}

// whenDone is called on the launched thread, not on the message thread, once runProcess has
// returned and whatever its result was. An installed opener receives whenDone instead and decides
// itself when to call it.
void openAppleMusicWebUrl (const juce::String& url, std::function<void()> whenDone)
{
    if (urlOpenerRef())
        return urlOpenerRef() (url, std::move (whenDone));
    // An argument list, never a shell: the page's text stays one argument.
    juce::Thread::launch ([url, whenDone = std::move (whenDone)]
    {
        korvo::platform::runProcess ({ "xdg-open", url }, 10000, 4096);
        if (whenDone)
            whenDone();
    });
}

// The caller's options stay unchanged; a copy with the natives added is returned. The registered
// functions outlive this call and therefore hold the host, the bridge call and the check by value,
// whereas add and bridge refer to locals and must not be stored.
Options withAppleMusicNatives (const Options& options, Host host, std::function<void()> onStarted)
{
    auto result = options;
    // withNativeFunction returns new options instead of changing the old ones, so without the
    // assignment the registration would be lost.
    auto add = [&result] (const char* name, NativeFunction fn) { result = result.withNativeFunction (name, std::move (fn)); };
    auto bridge = [&add, host] (const char* name, std::function<void (const NativeArgs&, TBMusicKitReply, void*)> call)
    {
        add (name, [host, call] (const NativeArgs& args, Completion done) { forwardToBridge (args, std::move (done), host, call); });
    };
    // Binds the native's name to the check, because the reply text does not say which native it
    // answers. The play, queue and toggle natives pass such a check; those registered through
    // bridge run without one.
    auto startedWhen = [onStarted] (const juce::String& nativeName)
    {
        return [onStarted, nativeName] (const juce::String& text)
        {
            if (onStarted && appleMusicReplyStartsPlayback (nativeName, text))
                onStarted();
        };
    };
    using A = const NativeArgs&;
    using R = TBMusicKitReply;
    // The pointer belongs to the string passed in. In the calls below that is a temporary from
    // textArg, which lives until the end of the full expression and so until the bridge function
    // returns. Keeping the pointer in a variable first would leave it dangling.
    auto u8 = [] (const juce::String& s) { return s.toRawUTF8(); };

    bridge ("getAppleMusicAuthStatus", [] (A, R cb, void* ctx) { TBMusicKitStatus (cb, ctx); });
    bridge ("requestAppleMusicAuth", [] (A, R cb, void* ctx) { TBMusicKitRequestAuth (cb, ctx); });
    bridge ("searchAppleMusic", [u8] (A a, R cb, void* ctx) { TBMusicKitSearch (u8 (textArg (a, 0)), intArg (a, 1, 24), cb, ctx); });
    bridge ("getAppleMusicCharts", [] (A a, R cb, void* ctx) { TBMusicKitCharts (intArg (a, 0, 12), cb, ctx); });
    add ("playAppleMusic", [host, check = startedWhen ("playAppleMusic"), u8] (A args, Completion done)
    {
        forwardToBridge (args, std::move (done), host, [u8] (A a, R cb, void* ctx) { TBMusicKitPlay (u8 (textArg (a, 0)), u8 (textArg (a, 1, "song")), cb, ctx); }, check);
    });
    // The page's stop is a pause at the bridge.
    bridge ("stopAppleMusic", [] (A, R cb, void* ctx) { TBMusicKitPause (cb, ctx); });
    bridge ("getAppleMusicNowPlaying", [] (A, R cb, void* ctx) { TBMusicKitNowPlaying (cb, ctx); });
    bridge ("searchAppleMusicMulti", [u8] (A a, R cb, void* ctx) { TBMusicKitSearchMulti (u8 (textArg (a, 0)), intArg (a, 1, 12), cb, ctx); });
    // The number comes first and the text second here, the reverse of searchAppleMusicMulti.
    bridge ("getAppleMusicChartsMulti", [u8] (A a, R cb, void* ctx) { TBMusicKitChartsMulti (intArg (a, 0, 12), u8 (textArg (a, 1)), cb, ctx); });
    bridge ("getAppleMusicSuggestions", [u8] (A a, R cb, void* ctx) { TBMusicKitSuggestions (u8 (textArg (a, 0)), intArg (a, 1, 6), cb, ctx); });
    bridge ("getAppleMusicSong", [u8] (A a, R cb, void* ctx) { TBMusicKitSongDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicMusicVideo", [u8] (A a, R cb, void* ctx) { TBMusicKitMusicVideoDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicStation", [u8] (A a, R cb, void* ctx) { TBMusicKitStationDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicCurator", [u8] (A a, R cb, void* ctx) { TBMusicKitCuratorDetail (u8 (textArg (a, 0)), u8 (textArg (a, 1, "curator")), cb, ctx); });
    bridge ("getAppleMusicRecordLabel", [u8] (A a, R cb, void* ctx) { TBMusicKitRecordLabelDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicGenres", [] (A a, R cb, void* ctx) { TBMusicKitGenres (intArg (a, 0, 24), cb, ctx); });
    bridge ("getAppleMusicGenreArtwork", [u8] (A a, R cb, void* ctx) { TBMusicKitGenreArtwork (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicHistory", [u8] (A a, R cb, void* ctx) { TBMusicKitHistory (u8 (textArg (a, 0, "heavy-rotation")), intArg (a, 1, 10), cb, ctx); });
    bridge ("getAppleMusicRatings", [u8] (A a, R cb, void* ctx) { TBMusicKitGetRatings (u8 (textArg (a, 0, "songs")), u8 (textArg (a, 1)), cb, ctx); });
    bridge ("setAppleMusicRating", [u8] (A a, R cb, void* ctx) { TBMusicKitSetRating (u8 (textArg (a, 0, "songs")), u8 (textArg (a, 1)), intArg (a, 2, 0), cb, ctx); });
    bridge ("addAppleMusicToLibrary", [u8] (A a, R cb, void* ctx) { TBMusicKitAddToLibrary (u8 (textArg (a, 0, "songs")), u8 (textArg (a, 1)), cb, ctx); });
    bridge ("createAppleMusicPlaylist", [u8] (A a, R cb, void* ctx) { TBMusicKitCreatePlaylist (u8 (textArg (a, 0)), u8 (textArg (a, 1)), u8 (textArg (a, 2)), cb, ctx); });
    bridge ("searchAppleMusicLibrary", [u8] (A a, R cb, void* ctx) { TBMusicKitLibrarySearch (u8 (textArg (a, 0)), intArg (a, 1, 12), cb, ctx); });
    bridge ("getAppleMusicStorefront", [] (A, R cb, void* ctx) { TBMusicKitStorefront (cb, ctx); });
    bridge ("getAppleMusicAlbum", [u8] (A a, R cb, void* ctx) { TBMusicKitAlbumDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicArtist", [u8] (A a, R cb, void* ctx) { TBMusicKitArtistDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicPlaylist", [u8] (A a, R cb, void* ctx) { TBMusicKitPlaylistDetail (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("getAppleMusicLibrary", [u8] (A a, R cb, void* ctx)
    {
        TBMusicKitLibrary (u8 (textArg (a, 0, "songs")), intArg (a, 1, 24), intArg (a, 2, 0), u8 (textArg (a, 3)), cb, ctx);
    });
    bridge ("getAppleMusicRecommendations", [] (A a, R cb, void* ctx) { TBMusicKitRecommendations (intArg (a, 0, 6), cb, ctx); });
    add ("playAppleMusicQueue", [host, check = startedWhen ("playAppleMusicQueue"), u8] (A args, Completion done)
    {
        forwardToBridge (args, std::move (done), host, [u8] (A a, R cb, void* ctx)
        {
            // A call without arguments sends an empty JSON array, 0 and -1, so the bridge gets a
            // parsable list and not an empty text.
            TBMusicKitPlayQueue (u8 (textArg (a, 0, "[]")), intArg (a, 1, 0), intArg (a, 2, -1), cb, ctx);
        }, check);
    });
    add ("appleMusicTogglePlay", [host, check = startedWhen ("appleMusicTogglePlay")] (A args, Completion done)
    {
        forwardToBridge (args, std::move (done), host, [] (A, R cb, void* ctx) { TBMusicKitTogglePlay (cb, ctx); }, check);
    });
    bridge ("appleMusicSkip", [] (A a, R cb, void* ctx) { TBMusicKitSkip (intArg (a, 0, 1), cb, ctx); });
    bridge ("appleMusicSeek", [] (A a, R cb, void* ctx) { TBMusicKitSeek (numberArg (a, 0, 0.0), cb, ctx); });
    bridge ("appleMusicSetMode", [] (A a, R cb, void* ctx) { TBMusicKitSetMode (intArg (a, 0, 0), intArg (a, 1, 0), cb, ctx); });
    bridge ("appleMusicPlayQueueEntry", [u8] (A a, R cb, void* ctx) { TBMusicKitPlayQueueEntry (u8 (textArg (a, 0)), cb, ctx); });
    bridge ("appleMusicQueueInsert", [u8] (A a, R cb, void* ctx) { TBMusicKitQueueInsert (u8 (textArg (a, 0, "[]")), intArg (a, 1, 0), cb, ctx); });
    bridge ("addAppleMusicToPlaylist", [u8] (A a, R cb, void* ctx) { TBMusicKitAddToPlaylist (u8 (textArg (a, 0)), u8 (textArg (a, 1, "[]")), cb, ctx); });

    add ("getAppleMusicSaved", [host] (A, Completion done)
    {
        const auto list = AppleMusicLibraryStore::shared().items();
        if (host != nullptr)
            done (jsonValue (list));
    });
    add ("addAppleMusicSaved", [host] (A args, Completion done)
    {
        // isEmpty is tested first so that args[0] is read only when it exists. Text, numbers,
        // arrays and null have no DynamicObject and are turned away before the store is touched.
        if (args.isEmpty() || args[0].getDynamicObject() == nullptr)
        {
            if (host != nullptr)
                done (juce::JSON::parse (R"({"ok":false,"error":"item required"})"));
            return;
        }
        // The store is changed before the host is looked at, so the item is added even if the page
        // has gone and only the answer is dropped.
        const auto list = AppleMusicLibraryStore::shared().add (args[0]);
        if (host != nullptr)
            done (savedReply (list));
    });
    add ("removeAppleMusicSaved", [host] (A args, Completion done)
    {
        const auto list = AppleMusicLibraryStore::shared().remove (textArg (args, 0));
        if (host != nullptr)
            done (savedReply (list));
    });
    add ("openAppleMusicUrl", [] (A args, Completion done)
    {
        // The reply only acknowledges the call: it does not wait for the browser, and it is the
        // same for a URL that fails the prefix test and is not opened.
        const auto url = textArg (args, 0);
        if (isAppleMusicWebUrl (url))
            openAppleMusicWebUrl (url, {});
        done (true);
    });
    // No system settings pane governs media access on this platform.
    add ("openAppleMusicPrivacySettings", [] (A, Completion done) { done (false); });
    bridge ("showAppleMusicSubscribeOffer", [] (A, R cb, void* ctx) { TBMusicKitShowSubscribeOffer (cb, ctx); });
    return result;
}
} // namespace WebViewPageSetup
