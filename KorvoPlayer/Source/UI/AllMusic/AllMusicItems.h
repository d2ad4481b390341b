#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// The tabs of the all-music page, in the order of its tab bar.
enum class AllMusicTabId
{
    Overview = 0,
    Songs = 1,
    Albums = 2,
    Artists = 3,
    Genres = 4
};

// One track (or one folder entry of a folder view) as the all-music cards show it.
struct AllMusicTrackItem
{
    AllMusicTrackItem() = default;
    AllMusicTrackItem (const MusicFile& file, const juce::String& durationText);

    juce::String title, artist, album, durationText;
    juce::Image cover;
    MusicFile file;
    bool isFolder = false;
    int folderIndex = -1;
};

// One album: tracks of one album name and album artist.
struct AllMusicAlbumItem
{
    juce::String name;
    juce::String artist;  // the album artist
    juce::Image cover;
    juce::Array<MusicFile> tracks;
    int trackCount = 0;
    int playCount = 0;
    juce::String firstTrackPath;
    juce::String coverKey;
};

struct AllMusicArtistItem
{
    juce::String name;
    juce::Image image;
    int trackCount = 0;
    int albumCount = 0;
    juce::Array<MusicFile> tracks;
    int playCount = 0;
    juce::String firstTrackPath;
    juce::String coverKey;
};

struct AllMusicGenreItem
{
    juce::String name;
    int trackCount = 0;
    int totalPlays = 0;
    double totalDuration = 0.0;
    double share = 0.0;
    juce::Colour colour;
    juce::Array<AllMusicTrackItem> tracks;
};

// The part of a day's listening that fell into one period.
struct TimePeriodData
{
    juce::String label;
    double hours = 0.0;
    double percentage = 0.0;
    int trackCount = 0;
};

// The all-music page's snapshot of the library: the lists its tabs show and the overview's figures.
struct AllMusicSharedData
{
    bool isBuilt = false;

    juce::Array<AllMusicTrackItem> recentlyPlayedTracks, recentlyAddedTracks, mostPlayedTracks, favoriteTracks;
    juce::Array<AllMusicAlbumItem> albums;
    juce::Array<AllMusicArtistItem> artists;
    juce::Array<AllMusicGenreItem> genres;

    int listeningStreak = 0;
    juce::String topGenreToday, topArtistToday;
    double diversityScore = 0.0;
    int totalFavorites = 0;
    int totalPlaylists = 0;
    TimePeriodData morning, afternoon, evening, lateNight;
};
