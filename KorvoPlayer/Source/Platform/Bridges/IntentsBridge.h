#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include <cstdint>

class MusicLibrary;
class PlaybackEngine;

// Plain C questions about the running player for modules that cannot touch its objects: what is
// playing, which tracks match a search, what the library knows of one file. Answers are UTF-8
// JSON texts built on the message thread; a caller on another thread waits for them.
namespace korvo::intents
{
// What the questions read from the running window; the window shell fills it in.
struct Host
{
    PlaybackEngine* engine = nullptr;
    MusicLibrary* library = nullptr;
    bool isOpen() const { return engine != nullptr && library != nullptr; }
};

// How the bridge finds the main window. The application object sets it at start and clears it
// at shut-down; unset means there is no application. The provider may answer an empty host
// (no window). It is called on the message thread.
void setHostProvider (std::function<Host()> provider);

// Runs `fn` on the message thread (at once when already there) and waits for it; false when it
// could not run there (no message loop, quitting, or the message was dropped unrun).
bool callOnMessageThreadAndWait (const std::function<void()>& fn);

juce::var trackToVar (const MusicFile& file);
juce::String nowPlayingJson (PlaybackEngine& engine);
juce::String searchTracksJson (MusicLibrary& library, const juce::String& query, int limit);
juce::String trackByPathJson (MusicLibrary& library, const juce::String& path);
} // namespace korvo::intents

extern "C"
{
char* TBGetNowPlaying();
char* TBSearchTracks (const char* query, int32_t limit);
char* TBGetTrackByPath (const char* path);
void TBFreeCString (char* text);
}
