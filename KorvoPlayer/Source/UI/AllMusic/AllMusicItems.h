#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

#include <array>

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
    // Listening within the snapshot's period: plays and seconds heard.
    int periodPlays = 0;
    double periodSeconds = 0.0;
};

// The part of a day's listening that fell into one period.
struct TimePeriodData
{
    juce::String label;
    double hours = 0.0;
    double percentage = 0.0;
    int trackCount = 0;
};

// The period a statistics build looks at (stored as an int; any other value is all time).
enum class StatisticsTimeRange
{
    Week = 0,
    Month = 1,
    Year = 2,
    AllTime = 3
};

struct StatCard
{
    juce::String label, value, icon;
    juce::Colour accent;
};

struct ActivityCard
{
    juce::String title, timeValue, trackCount;
    juce::Colour accent;
};

struct MoodDay
{
    juce::String dayLabel, moodLabel;
    float intensity = 0.0f;
    juce::Colour colour;
};

struct MoodRadar
{
    float happy = 0.0f, calm = 0.0f, sad = 0.0f, excited = 0.0f, healing = 0.0f;
};

struct QualityItem
{
    juce::String label;
    int count = 0;
    double percentage = 0.0;  // share 0..1 of all counted tracks
    juce::Colour colour;
};

struct FormatItem
{
    juce::String format;
    int count = 0;
    double percentage = 0.0;  // share 0..1 of the listed rows
};

struct EraItem
{
    juce::String era;  // "1990s"
    int count = 0;
    double percentage = 0.0;  // share 0..1 of the listed rows
};

// A track offered to be played next (the random picks of the dashboards).
struct NowPlayingQueueItem
{
    juce::String title, artist, durationText;
    juce::Image cover;
    MusicFile file;
};

// The all-music page's snapshot of the library: the lists its tabs show and the overview's figures.
struct AllMusicSharedData
{
    bool isBuilt = false;

    juce::Array<AllMusicTrackItem> recentlyPlayedTracks, recentlyAddedTracks, mostPlayedTracks, favoriteTracks;
    juce::Array<AllMusicAlbumItem> albums;
    juce::Array<AllMusicArtistItem> artists;
    juce::Array<AllMusicGenreItem> genres;

    // Library and listening figures; the page's own rebuild fills only some of them.
    juce::Array<StatCard> statCards;
    juce::Array<ActivityCard> activityCards;
    std::array<double, 24> hourlyDistribution {};  // seconds per local hour within the period
    double peakHourSeconds = 0.0;
    juce::Array<double> activityValues;  // seconds per chart bar
    juce::StringArray activityLabels;
    juce::String activityChartTitle;
    double activityMaxValue = 0.0;

    int listeningStreak = 0;
    double todayCompletionRate = 0.0, weekCompletionRate = 0.0;

    juce::Array<NowPlayingQueueItem> randomPicks;
    juce::Array<AllMusicTrackItem> viewPlaylistPicks;
    juce::Array<MoodDay> moodDays;
    MoodRadar moodRadar;
    juce::Array<QualityItem> qualityBreakdown;
    juce::Array<FormatItem> formatBreakdown;
    juce::Array<EraItem> eraDistribution;

    int totalFavorites = 0;
    int totalPlaylists = 0;
    int totalTracks = 0;  // the library's track count
    juce::String totalLibraryDuration, avgTrackDuration;
    juce::String topGenreToday, topArtistToday, topAlbumToday;
    juce::String topGenreWeek, topArtistWeek, topAlbumWeek;
    double completionRateToday = 0.0, completionRateWeek = 0.0;
    juce::String listeningHabit, audioQualityProfile;
    double diversityScore = 0.0;
    TimePeriodData lateNight, morning, afternoon, evening;
};
