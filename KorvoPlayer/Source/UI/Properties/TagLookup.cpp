/*
 * Builds the search query for a file, finds the release track that fits the file best and turns
 * the release into proposed tag texts. The caller passes the match from matchTrack on to proposals
 * together with the same release, because a match holds only indices into its media and tracks.
 * Without a match, proposals still offers the release-wide fields. Nothing is kept between calls.
 */
#include "TagLookup.h"

namespace TagLookup
{
Query makeQuery (const juce::String& album, const juce::String& artist, const juce::String& title)
{
    Query q { album.trim(), artist.trim(), title.trim() };
    // The comparison is exact in case and works on the trimmed text. If the title is empty too,
    // the album stays empty.
    if (q.album.isEmpty() || q.album == "Unknown Album")
        q.album = q.title;
    if (q.artist == "Unknown Artist")
        q.artist = {};
    return q;
}

int leadingNumber (const juce::String& text)
{
    const auto t = text.trim();
    int n = 0, digits = 0;
    // Stopping after nine digits keeps n within an int: "1234567890" gives 123456789.
    for (auto p = t.getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p) && digits < 9; ++p, ++digits)
        n = n * 10 + (int) (*p - '0');
    return n;
}

Match matchTrack (const UnifiedReleaseInfo& release, const juce::String& fileTitle, int fileTrack, int fileDisc)
{
    Match best;
    int bestScore = -1;
    for (size_t m = 0; m < release.media.size(); ++m)
    {
        const auto& medium = release.media[m];
        for (size_t t = 0; t < medium.tracks.size(); ++t)
        {
            const auto& track = medium.tracks[t];
            int score = titleScore (fileTitle, track.title);
            const bool positionMatch = fileTrack >= 1 && numericPosition (track.position) == fileTrack;
            const bool discMatch = fileDisc >= 1 && medium.position == fileDisc;
            // The number bonuses only strengthen a title that already scores. A title score of 40
            // passes the limit of 55 with the track bonus (65), but not with the disc bonus alone
            // (50).
            if (positionMatch && score > 0)
                score += 25;
            if (discMatch && score > 0)
                score += 10;
            // For a file without a title, the track number alone is enough: it yields exactly the
            // 55 that is still accepted below.
            if (positionMatch && fileTitle.isEmpty() && score < 56)
                score = 55;
            if (score > bestScore)
            {
                bestScore = score;
                best.medium = (int) m;
                best.track = (int) t;
                best.score = score;
            }
        }
    }
    if (bestScore < 55)
        return {};
    return best;
}

std::map<juce::String, juce::String> proposals (const UnifiedReleaseInfo& release, const Match& match, int fileTrack, int fileDisc)
{
    std::map<juce::String, juce::String> out;
    // Blank values are skipped here, so the calls below can pass release fields unchecked.
    auto add = [&out] (const juce::String& key, const juce::String& value)
    {
        if (value.trim().isNotEmpty())
            out[key] = value.trim();
    };

    if (match.found())
    {
        const auto& medium = release.media[(size_t) match.medium];
        const auto& track = medium.tracks[(size_t) match.track];
        add ("title", track.title);
        // The track's own artist wins, which matters on compilations; the release artist fills in
        // when it is blank.
        add ("artist", track.artist.trim().isNotEmpty() ? track.artist : release.artist);
        add ("isrc", track.isrc);
        add ("composer", track.writtenBy);
        add ("lyricist", track.lyricsBy);
        add ("conductor", track.conductor);
        add ("remixer", track.remixer);
        const int position = numericPosition (track.position);
        // A number is offered only when the file has none or already agrees. A file tagged as
        // track 5 but matched to position 3 by its title gets no track number proposal.
        if (position > 0 && (fileTrack == 0 || fileTrack == position))
            add ("trackNumber", juce::String (position));
        if (release.media.size() > 1 && medium.position > 0 && (fileDisc == 0 || fileDisc == medium.position))
            add ("discNumber", juce::String (medium.position));
    }

    if (release.year >= 1)
        add ("year", juce::String (release.year));
    add ("publisher", release.label);
    add ("copyright", release.copyright);

    juce::StringArray genres;
    // Keeps the first two distinct names, with genres before styles before tags. The genre "Rock"
    // with the styles "Rock" and "Indie" gives "Rock; Indie"; names differing only in case count
    // as distinct.
    auto take = [&genres] (const juce::String& name)
    {
        if (genres.size() < 2 && name.trim().isNotEmpty() && ! genres.contains (name.trim()))
            genres.add (name.trim());
    };
    for (auto& g : release.genres)
        take (g);
    for (auto& s : release.styles)
        take (s);
    for (auto& t : release.tags)
        take (t.name);
    add ("genre", genres.joinIntoString ("; "));
    return out;
}
} // namespace TagLookup
