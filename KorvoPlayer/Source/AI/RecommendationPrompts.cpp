#include "AI/RecommendationPrompts.h"
#include "AI/ListeningSignalCollector.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Library/TrackIds.h"

#include <algorithm>
#include <set>
#include <unordered_map>

juce::int64 RecommendationDataBuilder::now() const
{
    return clock ? clock() : listening::wallClockMs();
}

juce::String RecommendationDataBuilder::formatListened (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;
    const int s = (int) juce::jmin (seconds, 359999.0);
    if (s >= 3600)
        return juce::String::formatted ("%d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
    return juce::String::formatted ("%d:%02d", s / 60, s % 60);
}

std::vector<RecommendationDataBuilder::ArtistStats> RecommendationDataBuilder::collectTopArtists() const
{
    std::vector<ArtistStats> list;
    if (library == nullptr)
        return list;
    std::unordered_map<std::string, size_t> index;
    for (const auto& t : library->getMostPlayedTracks (50, 0))
    {
        if (t.artist.isEmpty())
            continue;
        const auto key = t.artist.toLowerCase().toStdString();
        const auto it = index.find (key);
        if (it == index.end())
        {
            index.emplace (key, list.size());
            list.push_back ({ t.artist, t.playCount, t.title });
            continue;
        }
        auto& e = list[it->second];
        e.playCount += t.playCount;
        if (e.favouriteTitle.isEmpty())
            e.favouriteTitle = t.title;
    }
    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.playCount > b.playCount; });
    if (list.size() > 20)
        list.resize (20);
    return list;
}

std::vector<RecommendationDataBuilder::GenreStats> RecommendationDataBuilder::collectGenreDistribution() const
{
    std::vector<GenreStats> list;
    std::unordered_map<std::string, size_t> index;
    int total = 0;
    const auto add = [&] (const juce::String& genre, int count, double minutes)
    {
        const auto key = genre.toLowerCase().toStdString();
        const auto it = index.find (key);
        if (it == index.end())
        {
            index.emplace (key, list.size());
            list.push_back ({ genre, count, minutes });
        }
        else
        {
            list[it->second].count += count;
            list[it->second].minutes += minutes;
        }
        total += count;
    };
    const auto recent = history != nullptr ? history->getRecent() : juce::Array<PlaybackHistoryEntry>();
    bool enough = false;
    if (! recent.isEmpty())
    {
        if (library == nullptr)
            return list;
        for (const auto& e : recent)
        {
            MusicFile track;
            if (library->findFileByPath (e.filePath, track) && track.genre.isNotEmpty())
                add (track.genre, 1, e.duration / 60.0);
        }
        enough = total >= 50;
    }
    if (! enough && library != nullptr)
        for (const auto& g : library->getGenres())
            add (g.name, g.trackCount, 0.0);
    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    return list;
}

juce::String RecommendationDataBuilder::buildListeningProfile() const
{
    juce::StringArray lines;
    lines.add ("[User Listening Profile]");
    if (library != nullptr)
    {
        const auto stats = library->getStats();
        const auto listening = library->getListeningStatistics();
        lines.add ({});
        lines.add ("Library: " + juce::String (stats.trackCount) + " tracks, " + juce::String (stats.artistCount) + " artists, "
                   + juce::String (stats.albumCount) + " albums");
        lines.add (juce::String::formatted ("Total duration: %.0f hours", stats.totalDuration / 3600.0));
        lines.add ({});
        lines.add (juce::String::formatted ("Listening stats: %.1f hours today, %.1f hours this week, %.1f hours this month",
                                            listening.todayListeningSeconds / 3600.0, listening.weekListeningSeconds / 3600.0,
                                            listening.monthListeningSeconds / 3600.0));
        lines.add ("Listening streak: " + juce::String (listening.listeningStreak) + " days");
        lines.add (juce::String::formatted ("Completion rate (week): %.0f%%", listening.completionRateWeek * 100.0));
    }
    lines.add ({});
    lines.add ("[Top Artists]");
    int n = 0;
    for (const auto& a : collectTopArtists())
    {
        juce::String line;
        line << ++n << ". " << a.artist << " (" << a.playCount << " plays";
        if (a.favouriteTitle.isNotEmpty())
            line << ", favorite: \"" << a.favouriteTitle << "\"";
        lines.add (line + ")");
    }
    lines.add ({});
    lines.add ("[Genre Distribution]");
    const auto genres = collectGenreDistribution();
    int total = 0;
    for (const auto& g : genres)
        total += g.count;
    for (size_t i = 0; i < genres.size() && i < 10; ++i)
        lines.add ("  " + genres[i].genre + ": " + juce::String (genres[i].count)
                   + juce::String::formatted (" (%.0f%%)", total < 1 ? 0.0 : genres[i].count * 100.0 / total));
    lines.add ({});
    lines.add ("[Recent Listening History]");
    if (history != nullptr)
    {
        const auto cutoff = now() - (juce::int64) 2592000000LL;
        int written = 0;
        for (const auto& e : history->getRecent())
        {
            if (written >= 30)
                break;
            if (e.playedAt < cutoff)
                continue;
            lines.add ("  " + listening::formatLocal (e.playedAt, "%Y-%m-%d %H:%M") + " | " + e.artist + " - " + e.title + " ["
                       + formatListened (e.duration) + "]");
            ++written;
        }
    }
    if (library != nullptr)
    {
        lines.add ({});
        lines.add ("[Favorites]");
        for (const auto& t : library->getFavoriteTracks (15, 0))
            lines.add ("  " + t.artist + " - " + t.title + (t.genre.isNotEmpty() ? " [" + t.genre + "]" : juce::String()));
    }
    return lines.joinIntoString ("\n");
}

juce::String RecommendationDataBuilder::buildCurrentContext (const juce::String& currentTitle, const juce::String& currentArtist) const
{
    juce::StringArray lines;
    lines.add ("[Current Context]");
    const auto t = now();
    std::tm local {};
    const time_t seconds = (time_t) (t / 1000);
    const bool converted = localtime_r (&seconds, &local) != nullptr;
    const int hour = converted ? local.tm_hour : 0;
    const int weekday = converted ? local.tm_wday : 0;
    lines.add ("Time: " + listening::formatLocal (t, "%Y-%m-%d %H:%M") + " (" + listening::partOfDay (hour) + ", "
               + (weekday == 0 || weekday == 6 ? "weekend" : "weekday") + ")");
    if (currentTitle.isNotEmpty())
        lines.add ("Now playing: " + currentArtist + " - " + currentTitle);
    if (history != nullptr)
    {
        const auto recent = history->getRecent();
        if (! recent.isEmpty())
        {
            lines.add ("Last 5 plays:");
            for (int i = 0; i < juce::jmin (5, recent.size()); ++i)
                lines.add ("  " + recent[i].artist + " - " + recent[i].title);
        }
    }
    return lines.joinIntoString ("\n");
}

//==============================================================================
namespace RecommendationPromptBuilder
{
juce::Array<MusicFile> gatherCandidates (MusicLibrary& library)
{
    juce::Array<MusicFile> gathered;
    for (const auto& t : library.getFavoriteTracks (50, 0))
        if (t.playCount <= 5 && gathered.size() < 40)
            gathered.add (t);
    for (const auto& t : library.getMostPlayedTracks (30, 0))
        if (gathered.size() < 80)
            gathered.add (t);
    for (const auto& t : library.getRecentlyAddedTracks (40, 0))
        if (gathered.size() < 120)
            gathered.add (t);
    for (const auto& t : library.getRediscoverTracks (30))
        if (gathered.size() < 140)
            gathered.add (t);
    juce::Array<MusicFile> pool;
    std::set<juce::String> seen;
    for (const auto& t : gathered)
        if (seen.insert (t.filePath).second)
            pool.add (t);
    return pool;
}

juce::String buildRecommendationPrompt (const RecommendationDataBuilder& data, const ListeningSignalCollector& signals,
                                        const juce::String& currentTitle, const juce::String& currentArtist)
{
    juce::StringArray lines;
    auto* library = data.library;
    lines.add ("[Library Snapshot]");
    if (library != nullptr)
    {
        const auto stats = library->getStats();
        lines.add (juce::String::formatted ("Total: %d tracks, %d artists, %d albums, %d genres", stats.trackCount, stats.artistCount,
                                            stats.albumCount, stats.genreCount));
        lines.add ({});
        lines.add ("Top genres:");
        const auto genres = library->getGenres();
        for (int i = 0; i < juce::jmin (8, genres.size()); ++i)
            lines.add ("  " + genres[i].name + ": " + juce::String (genres[i].trackCount) + " tracks");
        lines.add ({});
        lines.add ("Recently added (last 30 days):");
        for (const auto& t : library->getRecentlyAddedTracks (20, 0))
            lines.add ("  " + t.artist + " - " + t.title + (t.genre.isNotEmpty() ? " [" + t.genre + "]" : juce::String()));
        lines.add ({});
        lines.add ("Favorites with low recent plays:");
        int shown = 0;
        for (const auto& t : library->getFavoriteTracks (30, 0))
            if (t.playCount <= 3 && shown < 15)
            {
                lines.add ("  " + t.artist + " - " + t.title + " (played " + juce::String (t.playCount) + " times"
                           + (t.genre.isNotEmpty() ? ", " + t.genre : juce::String()) + ")");
                ++shown;
            }
    }
    lines.add ({});
    lines.add (data.buildCurrentContext (currentTitle, currentArtist));
    const auto summary = signals.buildBehavioralSummary (7);
    if (summary.isNotEmpty())
    {
        lines.add ({});
        lines.add (summary);
    }
    lines.add ({});
    lines.add ("[Candidate Pool - Select from these tracks]");
    if (library == nullptr)
    {
        lines.add ("[]");
        return lines.joinIntoString ("\n");
    }
    juce::Array<juce::var> pool;
    for (const auto& t : gatherCandidates (*library))
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("track_id", trackids::trackId (t.filePath));
        o->setProperty ("title", t.title);
        o->setProperty ("artist", t.artist);
        o->setProperty ("album", t.album);
        o->setProperty ("genre", t.genre);
        o->setProperty ("year", t.year);
        o->setProperty ("bpm", t.bpm);
        o->setProperty ("mood", t.mood);
        o->setProperty ("duration", t.duration);
        o->setProperty ("play_count", t.playCount);
        o->setProperty ("format", t.format);
        pool.add (juce::var (o));
    }
    lines.add (juce::JSON::toString (juce::var (pool), false, 15));
    return lines.joinIntoString ("\n");
}
} // namespace RecommendationPromptBuilder
