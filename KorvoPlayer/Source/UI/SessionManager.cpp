/*
 * Turns the source kind of the engine's current play list, with an index or a list id, into a
 * short text naming its view, such as "view:playlist:3" for kind 2 and index 3.
 */
#include "UI/SessionManager.h"
#include "UI/MainComponent.h"

SessionManager::SessionManager (MainComponent& owner) : mainComponent (owner) {}

juce::String SessionManager::computePlaybackContext (int sourceKind, int playlistIndex, const juce::String& personalPlaylistId)
{
    switch (sourceKind)
    {
        case allMusicView: return "view:allmusic:" + juce::String (playlistIndex);
        case playlistView: return "view:playlist:" + juce::String (playlistIndex);
        case historyList:  return "view:history";
        case personalList:
            // An empty id stands for the favourites, so "view:personal:" is never returned without
            // an id behind it.
            return personalPlaylistId.isNotEmpty() ? "view:personal:" + personalPlaylistId : juce::String ("view:favorites");
        default: return {};
    }
}

juce::String SessionManager::computePlaybackContext() const
{
    auto& engine = mainComponent.getPlaybackEngine();
    // No page offers user playlists yet, so a personal list is always the favourites.
    return computePlaybackContext (engine.playbackSourceKind, mainComponent.getMusicLibrary().getCurrentViewIndex(), {});
}
