#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "UI/BottomBarContainer.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

// The transport bar at the main window's width as it stands while a measured hi-res track
// plays: cover, title, artist, every badge and the loudness figure.
inline void setUpPlayingTransportBar (BottomBarContainer& bar, double duration)
{
    bar.setSize (1728, BottomBarContainer::barHeight);
    MusicFile track;
    track.filePath = "/music/Midnight Harbour.flac";
    track.title = "Midnight Harbour";
    track.artist = "The Lantern Quartet";
    track.format = "flac";
    track.bitrate = "1411 kbps";
    track.sampleRate = 96000;
    track.audioQuality = 1;
    track.duration = duration;
    track.integratedLufs = -13.2;
    track.truePeak = -1.1;
    bar.onCurrentFileChanged (track, 0);
    bar.setLyricStatus ("LyricMatched", Theme::Colours::limeGreen);
    bar.infoButton.cover.setImage (AssetsManager::getInstance().musicNoteImage);
    bar.onPlaybackStarted (track);
}
