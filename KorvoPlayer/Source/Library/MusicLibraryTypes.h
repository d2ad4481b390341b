#pragma once

#include <juce_core/juce_core.h>

// The one order vocabulary of the library: values 1 to 16 pick an ORDER BY text; anything else is "id".
enum class TrackSortMode : int
{
    Default = 0,
    DateAddedAsc = 1,
    DateAddedDesc = 2,
    TitleAsc = 3,
    TitleDesc = 4,
    ArtistAsc = 5,
    ArtistDesc = 6,
    AlbumAsc = 7,
    AlbumDesc = 8,
    FileNameAsc = 9,
    FileNameDesc = 10,
    DurationAsc = 11,
    DurationDesc = 12,
    FileSizeAsc = 13,
    FileSizeDesc = 14,
    MostPlayed = 15,
    Random = 16
};

// ORDER BY text of a sort mode ("id" for 0 and every value outside 1 to 16).
juce::String orderClauseForSortMode (TrackSortMode mode);

enum class PlaylistItemType : int
{
    AllMusic = 0,
    AllVideos = 1,
    Playlist = 2,  // a smart list or a user playlist, told apart by the id
    Folder = 3
};

// One sidebar entry.
struct PlaylistItem
{
    juce::String name;
    PlaylistItemType type = PlaylistItemType::Folder;
    int index = 0;
    juce::String id;  // "all", "all_video", a smart-list id, a folder's full path or a user playlist id
    int count = 0;
    int depth = 0;
    int parentIndex = -1;
    juce::StringArray trackPaths;  // user playlists only
};
