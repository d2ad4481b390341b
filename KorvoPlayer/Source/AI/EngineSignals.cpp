// The listening signals of the tracks the playback engine leaves.
#include "AI/AIRecommendationEngine.h"

void AIRecommendationEngine::recordListening (const ListeningMoment& m)
{
    auto s = TrackSignal::forTrack (m.track);
    s.setProgress (m.listenedSeconds, m.position, m.length);
    s.volumeStart = m.volumeStart;
    s.volumeEnd = m.volumeEnd;
    // Above zero when the volume went up.
    s.volumeDelta = s.volumeEnd - s.volumeStart;
    s.timestamp = listening::wallClockMs();
    s.sessionIndex = m.sessionIndex;
    s.prevGenre = m.previousGenre;
    s.prevArtist = m.previousArtist;
    // The list keeps a copy and may be written to disk in this call, so the fields above must be
    // set before it.
    signalCollector->appendSignal (s);
}
