/*
 * Turns a queue position into the id held in the mirrored queue and passes that on, ignoring an
 * inactive mirror, a bad index or an empty id.
 */
#include "Utils/PlaybackEngine.h"
#include "Platform/AppleMusicBridge.h"

void PlaybackEngine::playAppleMusicQueueIndex (int index)
{
    if (! appleMusicMirrorActive.load() || ! juce::isPositiveAndBelow (index, appleMusicMirror.queue.size()))
        return;
    const auto id = appleMusicMirror.queue.getReference (index).id;
    if (id.isNotEmpty())
        TBMusicKitPlayQueueEntry (id.toRawUTF8(), &AppleMusicBridge::dispatchJson,
                                  AppleMusicBridge::makeReplyContext ([] (const juce::String&) {}));
}
