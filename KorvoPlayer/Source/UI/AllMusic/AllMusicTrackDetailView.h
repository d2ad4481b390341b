#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "UI/TrackList/AsyncRowCoverLoader.h"

// The track list of one album, artist or genre: a title line with a back button over a list of
// its tracks. Covers come from the view's one row cover loader; a row paints the cover of its own
// track's key, so a list replaced while covers load never shows a cover on the wrong row.
class AllMusicTrackDetailView : public juce::Component,
                                private juce::ListBoxModel
{
public:
    AllMusicTrackDetailView();
    ~AllMusicTrackDetailView() override;

    void setHeader (const juce::String& title, const juce::String& subtitle);
    // Shows the list; an empty list with `loading` shows the wait text instead of "no tracks".
    void setTracks (const juce::Array<MusicFile>& tracks, bool loading = false);
    const juce::Array<MusicFile>& getTracks() const noexcept { return tracks; }
    const juce::String& getTitle() const noexcept { return title; }
    void setPlayingFilePath (const juce::String& path);

    std::function<void()> onBack;
    std::function<void (const MusicFile&, int row)> onTrackClicked;
    std::function<void (const MusicFile&, int row, const juce::MouseEvent&)> onTrackContextMenu;

    juce::ListBox& getList() noexcept { return list; }
    AsyncRowCoverLoader& getCoverLoader() noexcept { return covers; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int getNumRows() override { return tracks.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;

    juce::String title, subtitle, playingPath;
    juce::Array<MusicFile> tracks;
    bool loading = false;
    juce::TextButton backButton;
    juce::ListBox list { "tracks", this };
    AsyncRowCoverLoader covers { 2 };
};
