#pragma once

#include "KorvoPch.h"

class MainComponent;

// The main window's session state: bringing the player back to where the user left it at start
// (volume, last played file, play queue), and the playback context, the text that names the
// view the current play list came from and that the play queue file keeps as "ctx".
class SessionManager
{
public:
    explicit SessionManager (MainComponent& owner);

    // Kinds of play list the engine's playback-source number records.
    enum SourceKind
    {
        noSource = 0,
        adHocList = 1,     // a list built for one request (files, a library track, an artist)
        playlistView = 2,  // the current view playlist of the sidebar
        historyList = 3,
        allMusicView = 4,
        personalList = 5   // the favourites or a user playlist
    };

    // Once, after the start-up scan: volume and last played file from the settings (loaded, not
    // started), then the queue file's list or the view its context names. Message thread.
    void loadPlaybackState();

    // The context of the engine's current play list, from its source kind and the library's
    // current playlist index.
    juce::String computePlaybackContext() const;

    // The same from its inputs. An ad-hoc list has no view to rebuild it from: its context is
    // empty, so the queue file keeps the list itself.
    static juce::String computePlaybackContext (int sourceKind, int playlistIndex, const juce::String& personalPlaylistId);

    MainComponent& mainComponent;

private:
    void restoreLastPlayedFile();
    void restoreQueue();

    JUCE_DECLARE_NON_COPYABLE (SessionManager)
};
