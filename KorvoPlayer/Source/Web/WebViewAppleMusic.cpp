// The music-service natives pages register. This platform has no such service: every native
// answers that it is unavailable, so a page can test for it and hide its service features.
#include "Web/WebViewPageSetup.h"

namespace WebViewPageSetup
{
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

bool appleMusicReplyStartsPlayback (const juce::String& nativeName, const juce::String& replyText)
{
    const auto reply = juce::JSON::parse (replyText);
    if (nativeName == "playAppleMusic" || nativeName == "playAppleMusicQueue")
        return (bool) reply.getProperty ("ok", false);
    if (nativeName == "appleMusicTogglePlay")
    {
        const auto state = reply.getProperty ("state", {}).toString();
        return state == "playing" || state == "seeking";
    }
    return false;
}

juce::var appleMusicUnavailableReply()
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("error", "unavailable");
    return juce::var (o);
}

Options withAppleMusicNatives (const Options& options, juce::Component::SafePointer<juce::Component> host,
                               std::function<void()> onStarted)
{
    auto result = options;
    for (const auto* name : appleMusicNativeNames())
    {
        const juce::String nativeName (name);
        result = result.withNativeFunction (nativeName, [host, onStarted, nativeName] (const NativeArgs&, Completion done)
        {
            const auto reply = appleMusicUnavailableReply();
            // The started check runs on every reply, as it would for a service that answers;
            // here the answer never reports playback.
            if (onStarted && appleMusicReplyStartsPlayback (nativeName, juce::JSON::toString (reply, true)))
                onStarted();
            juce::ignoreUnused (host);
            done (reply);
        });
    }
    return result;
}
} // namespace WebViewPageSetup
