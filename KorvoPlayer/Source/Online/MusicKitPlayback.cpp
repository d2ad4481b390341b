#include "Online/MusicKitPlayback.h"
#include "Online/AppleMusicPlayer.h"
#include "Online/MusicKitProvider.h"

#include <cmath>

using namespace korvo::applemusic;

namespace
{
juce::var exportOk() { return object ({ { "ok", true } }); }
juce::var exportFailure (const juce::String& error) { return object ({ { "ok", false }, { "error", error } }); }

juce::String exportArg (const char* text) { return text != nullptr ? juce::String::fromUTF8 (text) : juce::String(); }

// Every playback export: one box, one job later on the message thread, one answer.
void startPlaybackJob (TBMusicKitCallback cb, void* ctx, std::function<void (BoxPtr)> body)
{
    auto box = std::make_shared<const CallbackBox> (CallbackBox { cb, ctx });
    juce::MessageManager::callAsync ([box, body = std::move (body)] { body (box); });
}

// The production player cannot play: the answer comes at once, without any retry.
bool answeredUnavailable (const BoxPtr& box)
{
    if (amPlayer().available())
        return false;
    box->deliverValue (exportFailure (playbackNotAvailableText()));
    return true;
}
} // namespace

namespace korvo::applemusic
{
juce::String playbackNotAvailableAnswer() { return jsonString (exportFailure (playbackNotAvailableText())); }
} // namespace korvo::applemusic

extern "C"
{
void TBMusicKitTogglePlay (TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        auto& player = amPlayer();
        auto answerState = [box] { box->deliverValue (object ({ { "ok", true }, { "state", statusName (amPlayer().status()) } })); };
        switch (player.status())
        {
            case AMStatus::playing:
            case AMStatus::seekingForward:
            case AMStatus::seekingBackward:
                player.pause();
                return answerState();
            case AMStatus::paused:
            case AMStatus::interrupted:
                return player.play ([box, answerState] (std::optional<AMPlayerError> err)
                {
                    if (err)
                        return box->deliverValue (exportFailure (err->description));
                    answerState();
                });
            case AMStatus::stopped:
            case AMStatus::other:
                return answerState();
        }
    });
}

void TBMusicKitSkip (int32_t direction, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [direction] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        auto done = [box] (std::optional<AMPlayerError> err) { box->deliverValue (err ? exportFailure (err->description) : exportOk()); };
        if (direction >= 1)
            amPlayer().skipToNextEntry (done);
        else
            amPlayer().skipToPreviousEntry (done);
    });
}

void TBMusicKitSeek (double seconds, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [seconds] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        amPlayer().setPlaybackTime (seconds >= 0.0 ? seconds : 0.0); // NaN fails the test too
        box->deliverValue (exportOk());
    });
}

void TBMusicKitSetMode (int32_t shuffle, int32_t repeat, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [shuffle, repeat] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        amPlayer().setShuffleMode (shuffle == 0 ? AMShuffle::off : AMShuffle::songs);
        amPlayer().setRepeatMode (repeat == 1 ? AMRepeat::one : repeat == 2 ? AMRepeat::all : AMRepeat::none);
        box->deliverValue (exportOk());
    });
}

void TBMusicKitPause (TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        amPlayer().pause();
        box->deliverValue (exportOk());
    });
}

void TBMusicKitPlayQueueEntry (const char* entryId, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [id = exportArg (entryId)] (BoxPtr box)
    {
        auto& player = amPlayer();
        if (! player.available())
        {
            AMPlaybackCoordinator::shared.takeRequestId(); // a newer request all the same
            return box->deliverValue (exportFailure (playbackNotAvailableText()));
        }
        if (id.isEmpty())
            return box->deliverValue (exportFailure ("entry not found"));

        for (const auto& e : player.entries())
        {
            if (e.id != id)
                continue;
            const auto requestId = AMPlaybackCoordinator::shared.takeRequestId();
            player.setCurrentEntry (e);
            return startPlayingTolerantly (requestId, false, [box] (AMStartResult r)
            {
                box->deliverValue (r.error ? exportFailure (r.error->description) : exportOk());
            });
        }
        box->deliverValue (exportFailure ("entry not found"));
    });
}

void TBMusicKitNowPlaying (TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [] (BoxPtr box)
    {
        box->deliverValue (nowPlayingReport (amPlayer(), amScheduler().nowMs()));
    });
}

void TBMusicKitPlay (const char* id, const char* kind, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [itemId = exportArg (id), itemKind = exportArg (kind)] (BoxPtr box)
    {
        AMPlaybackCoordinator::shared.takeRequestId();
        if (answeredUnavailable (box))
            return;
        playOneItem (itemId, itemKind, box);
    });
}

void TBMusicKitPlayQueue (const char* idsJson, int32_t startIndex, int32_t shuffle, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [ids = exportArg (idsJson), startIndex, shuffle] (BoxPtr box)
    {
        if (! amPlayer().available())
        {
            AMPlaybackCoordinator::shared.takeRequestId();
            return box->deliverValue (exportFailure (playbackNotAvailableText()));
        }
        playQueue (ids, startIndex, shuffle, box);
    });
}

void TBMusicKitQueueInsert (const char* idsJson, int32_t position, TBMusicKitCallback cb, void* ctx)
{
    startPlaybackJob (cb, ctx, [ids = exportArg (idsJson), position] (BoxPtr box)
    {
        if (answeredUnavailable (box))
            return;
        insertIntoQueue (ids, position, box);
    });
}
}
