// The playback engine's side of the listening signals: one signal for each track it leaves.
#include "AI/AIRecommendationEngine.h"
#include "Utils/Engine/PlaybackEngine.h"

void PlaybackEngine::recordListeningSignal (const juce::String& path, double listenedSeconds, double position, double length)
{
    if (recommendationEngine == nullptr || musicLibrary == nullptr)
        return;
    MusicFile record;
    if (! libraryFindFile (path, record))
        return;
    auto s = TrackSignal::forTrack (record);
    s.setProgress (listenedSeconds, position, length);
    s.volumeStart = volumeAtListenStart;
    s.volumeEnd = volumeLinear;
    s.volumeDelta = s.volumeEnd - s.volumeStart;
    s.timestamp = listening::wallClockMs();
    // The session state before this change moves it on.
    s.sessionIndex = sessionTrackCount;
    s.prevGenre = previousGenre;
    s.prevArtist = previousArtist;
    recommendationEngine->signalCollector->appendSignal (s);
}
