/*
 * Turns playback notifications into text a test can compare: handlers format their arguments and
 * pass them through add(), and joined() gives the sequence as one line.
 */
#pragma once

#include "KorvoPch.h"
#include "Utils/Engine/PlaybackStateListener.h"

namespace korvotest
{
// Writes every notification it receives as one short text, in arrival order.
struct EventLog : PlaybackStateListener
{
    juce::StringArray events;
    // Read at each add, so a change marks later entries only.
    juce::String prefix;

    void add (const juce::String& e) { events.add (prefix + e); }

    void onPlaybackStarted (const MusicFile& f) override { add ("started:" + f.title); }
    void onTrackFinished (const MusicFile& f) override { add ("finished:" + f.title); }
    void onPlaybackPaused() override { add ("paused"); }
    void onPlaybackResumed() override { add ("resumed"); }
    void onPlaybackStopped() override { add ("stopped"); }
    // Fixed at two decimals, so 1.5 gives "seeked:1.50".
    void onSeeked (double s) override { add ("seeked:" + juce::String (s, 2)); }
    void onPlaybackModeChanged (int m) override { add ("mode:" + juce::String (m)); }
    void onMuteStateChanged (bool m) override { add (m ? "muted" : "unmuted"); }
    void onVolumeChanged (float v) override { add ("volume:" + juce::String (v, 2)); }
    void onCurrentFileChanged (const MusicFile& f, int i) override { add ("current:" + f.title + "@" + juce::String (i)); }
    void onQueueChanged() override { add ("queue"); }
    void onDspStateChanged() override { add ("dsp"); }

    // Entries are split by single spaces, so a title with spaces blurs where one ends; events
    // keeps them apart.
    juce::String joined() const { return events.joinIntoString (" "); }
};
} // namespace korvotest
