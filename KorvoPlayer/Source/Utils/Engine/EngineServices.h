#pragma once

#include "Library/MusicFile.h"

class PlaybackEngine;

// What the engine asks of the layers above it. The engine holds the remote-control servers and
// leaves each track with a listening signal, but their code lives higher up (the remote layer,
// the recommendations): those layers implement these, and the window hands them to the engine.

// Makes, restarts and ends the HTTP/WebSocket server and the OSC link the engine holds.
class RemoteServices
{
public:
    virtual ~RemoteServices() = default;
    virtual void setupHttpServer (PlaybackEngine&) = 0;
    virtual void reconnectHttpServer (PlaybackEngine&) = 0;
    virtual void setupOscManager (PlaybackEngine&) = 0;
    virtual void reconnectOscManager (PlaybackEngine&) = 0;
    // Stops both and lets them go; nothing reaches the engine through them afterwards.
    virtual void shutdown (PlaybackEngine&) = 0;
};

// One track the engine has left: how much of it was heard, and the session around it.
struct ListeningMoment
{
    MusicFile track;
    double listenedSeconds = 0.0, position = 0.0, length = 0.0;
    float volumeStart = 1.0f, volumeEnd = 1.0f;
    int sessionIndex = 0; // tracks heard before this one in the session
    juce::String previousGenre, previousArtist;
};

class ListeningSignalSink
{
public:
    virtual ~ListeningSignalSink() = default;
    virtual void recordListening (const ListeningMoment&) = 0;
};
