/*
 * Keeps the recent listening signals in memory, stores them as a JSON array, and condenses them
 * into a profile, a text summary and a trend report. Signals enter through loadSignals and
 * appendSignal and stay in the order they came, which the session count relies on.
 * buildBehavioralSummary prints what computeProfileForDays works out; buildTrendAnalysisJson
 * counts the list by itself and compares two fortnights. The list is guarded by signalLock, a
 * plain mutex that the methods take for themselves, so none of them may call another such method
 * while holding it.
 */
#include "AI/ListeningSignalCollector.h"
#include "Library/MusicFile.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <sys/time.h>
#include <unordered_map>

namespace listening
{
juce::int64 wallClockMs()
{
    timeval tv {};
    gettimeofday (&tv, nullptr);
    return (juce::int64) tv.tv_sec * 1000 + (juce::int64) tv.tv_usec / 1000;
}

// Uses the system's current time zone. localtime_r fills the caller's struct, so threads do not
// share a buffer as they would with localtime; false means the time could not be converted.
static bool toLocal (juce::int64 ms, std::tm& out)
{
    const time_t seconds = (time_t) (ms / 1000);
    return localtime_r (&seconds, &out) != nullptr;
}

int localHour (juce::int64 ms)
{
    std::tm t {};
    return toLocal (ms, t) ? t.tm_hour : 0;
}

// The same bounds stand in slotForHour, in slotIndex of computeProfileForDays and in the summary's
// labels; change them together. Hours 22 to 5, and values outside the day, end up as late night.
const char* partOfDay (int hour)
{
    if (hour >= 6 && hour <= 11)
        return "morning";
    if (hour >= 12 && hour <= 17)
        return "afternoon";
    if (hour >= 18 && hour <= 21)
        return "evening";
    return "late night";
}

// Reads the whole number at the start of a text and ignores the rest: " 128.5" gives 128, "-5"
// gives -5, "fast" gives 0.
int leadingInt (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');
    juce::int64 v = 0;
    // Checking v before a digit is added caps it at 999999999, which fits an int: of "1234567890"
    // the first nine digits are kept.
    while (juce::CharacterFunctions::isDigit (*p) && v < 100000000)
        v = v * 10 + (*p++ - '0');
    return (int) (negative ? -v : v);
}

juce::String formatLocal (juce::int64 ms, const char* pattern)
{
    std::tm t {};
    if (! toLocal (ms, t))
        return {};
    // strftime returns 0 when the text does not fit into the 64 bytes, which ends as an empty
    // string here.
    char buffer[64] {};
    const auto n = std::strftime (buffer, sizeof (buffer), pattern, &t);
    return juce::String::fromUTF8 (buffer, (int) n);
}
} // namespace listening

namespace signals_detail
{
juce::String lower (const juce::String& s)
{
    return s.toLowerCase();
}

// An ordered list of entries found through a hash map by exact key.
template <typename Entry>
struct Indexed
{
    // In order of first appearance. The map stores positions, not pointers, so it survives the
    // vector's growth but would be wrong after sorting items.
    std::vector<Entry> items;
    std::unordered_map<std::string, size_t> index;
    // Finds the entry or appends a default one with its name set. The reference holds until the
    // next get, which may move the entries. Keys match exactly, so callers lower-case them first
    // where case should not count.
    Entry& get (const juce::String& key)
    {
        const auto k = key.toStdString();
        const auto it = index.find (k);
        if (it != index.end())
            return items[it->second];
        index.emplace (k, items.size());
        items.push_back ({});
        items.back().name = key;
        return items.back();
    }
};

struct NameCount
{
    juce::String name;
    int count = 0;
};

// Counts names without regard to case: "Rock" and then "rock" make one entry, "rock" with 2.
void bump (std::vector<NameCount>& list, const juce::String& name)
{
    for (auto& e : list)
        if (e.name.equalsIgnoreCase (name))
        {
            ++e.count;
            return;
        }
    list.push_back ({ lower (name), 1 });
}

// A tie goes to the name seen first, since a later one must have a higher count; an empty list
// gives an empty string.
juce::String topOf (const std::vector<NameCount>& list)
{
    const NameCount* best = nullptr;
    for (const auto& e : list)
        if (best == nullptr || e.count > best->count)
            best = &e;
    return best != nullptr ? best->name : juce::String();
}

juce::String percent (double fraction)
{
    return juce::String::formatted ("%.0f%%", fraction * 100.0);
}
} // namespace signals_detail

//==============================================================================
TrackSignal TrackSignal::forTrack (const MusicFile& track)
{
    TrackSignal s;
    s.filePath = track.filePath;
    s.title = track.title;
    s.artist = track.artist;
    s.genre = track.genre;
    s.mood = track.mood;
    s.bpm = track.bpm;
    return s;
}

// Completion goes by the time listened, skipping by where playback stood. Of a 200 s track, 100 s
// heard with the position at 196 s gives completion 0.5 and position 0.98: neither skipped nor
// completed. Leaving at 50 s after hearing 50 s gives skipped with skipPosition 0.25.
void TrackSignal::setProgress (double listened, double position, double length)
{
    listenedSeconds = listened;
    trackSeconds = length;
    completionRatio = length > 0.0 ? juce::jlimit (0.0, 1.0, listened / length) : 0.0;
    // An unknown length gives -1, which lies below the 0.95 limit, so such a track counts as
    // skipped with completion 0.
    const double positionRatio = length > 0.0 ? juce::jmin (1.0, position / length) : -1.0;
    skipped = positionRatio < 0.95;
    // The share listened to, not the playback position; after a seek the two differ.
    skipPosition = skipped ? completionRatio : 0.0;
    completed = completionRatio >= 0.95 && ! skipped;
}

BehavioralProfile::TimeSlotProfile& BehavioralProfile::slotForHour (int hour)
{
    if (hour >= 6 && hour <= 11)
        return morning;
    if (hour >= 12 && hour <= 17)
        return afternoon;
    if (hour >= 18 && hour <= 21)
        return evening;
    return lateNight;
}

const BehavioralProfile::TimeSlotProfile& BehavioralProfile::slotForHour (int hour) const
{
    // Casting const away lets both overloads share one set of bounds; the called overload writes
    // nothing, and the result is const again.
    return const_cast<BehavioralProfile*> (this)->slotForHour (hour);
}

//==============================================================================
juce::int64 ListeningSignalCollector::now() const
{
    return clock ? clock() : listening::wallClockMs();
}

juce::File ListeningSignalCollector::getSignalFile() const
{
    const auto folder = folderOverride != juce::File() ? folderOverride : AppPaths::getDataFolder().getChildFile ("ai_signals");
    folder.createDirectory();
    return folder.getChildFile ("signals.json");
}

// The short keys are the file format: signalFromJson reads the same ones, and renaming one loses
// that value from files already saved.
juce::var ListeningSignalCollector::signalToJson (const TrackSignal& s)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("fp", s.filePath);
    o->setProperty ("t", s.title);
    o->setProperty ("a", s.artist);
    o->setProperty ("g", s.genre);
    o->setProperty ("m", s.mood);
    o->setProperty ("bpm", s.bpm);
    o->setProperty ("dl", s.listenedSeconds);
    o->setProperty ("td", s.trackSeconds);
    o->setProperty ("cr", s.completionRatio);
    o->setProperty ("sk", s.skipped);
    o->setProperty ("sp", s.skipPosition);
    o->setProperty ("co", s.completed);
    o->setProperty ("rp", s.replayCount);
    o->setProperty ("vs", s.volumeStart);
    o->setProperty ("ve", s.volumeEnd);
    o->setProperty ("vd", s.volumeDelta);
    o->setProperty ("ts", s.timestamp);
    o->setProperty ("si", s.sessionIndex);
    o->setProperty ("pg", s.prevGenre);
    o->setProperty ("pa", s.prevArtist);
    return juce::var (o);
}

// A missing or null value falls back to empty text, 0 or false ("0" for the BPM), so an incomplete
// entry can still be read.
TrackSignal ListeningSignalCollector::signalFromJson (const juce::var& o)
{
    const auto text = [&o] (const char* key, const char* fallback = "")
    {
        return o.hasProperty (key) && ! o[key].isVoid() ? o[key].toString() : juce::String (fallback);
    };
    const auto number = [&o] (const char* key) { return o.hasProperty (key) ? (double) o[key] : 0.0; };
    const auto flag = [&o] (const char* key) { return o.hasProperty (key) && (bool) o[key]; };
    TrackSignal s;
    s.filePath = text ("fp");
    s.title = text ("t");
    s.artist = text ("a");
    s.genre = text ("g");
    s.mood = text ("m");
    s.bpm = text ("bpm", "0");
    s.listenedSeconds = number ("dl");
    s.trackSeconds = number ("td");
    s.completionRatio = number ("cr");
    s.skipped = flag ("sk");
    s.skipPosition = number ("sp");
    s.completed = flag ("co");
    s.replayCount = o.hasProperty ("rp") ? (int) o["rp"] : 0;
    s.volumeStart = number ("vs");
    s.volumeEnd = number ("ve");
    s.volumeDelta = number ("vd");
    s.timestamp = o.hasProperty ("ts") ? (juce::int64) o["ts"] : 0;
    s.sessionIndex = o.hasProperty ("si") ? (int) o["si"] : 0;
    s.prevGenre = text ("pg");
    s.prevArtist = text ("pa");
    return s;
}

// Replaces the list in memory, but not before the file has been read as an array: a missing or
// unusable file leaves the present signals as they are.
void ListeningSignalCollector::loadSignals()
{
    const auto file = getSignalFile();
    const std::lock_guard<std::mutex> guard (signalLock);
    if (! file.existsAsFile())
        return;
    juce::var doc;
    juce::String error;
    if (! korvo::safeio::loadJsonFile (file, doc, error))
    {
        korvo::safeio::setAsideUnusableFile (file, error);
        return;
    }
    const auto* list = doc.getArray();
    if (list == nullptr)
    {
        korvo::safeio::setAsideUnusableFile (file, "not a JSON array");
        return;
    }
    // Swapping with an empty vector also gives back its memory, which clear() would keep.
    std::vector<TrackSignal>().swap (signals);
    signals.reserve ((size_t) list->size());
    for (const auto& element : *list)
        if (element.getDynamicObject() != nullptr)
            signals.push_back (signalFromJson (element));
}

// The lock is held until the file is written, so two saves cannot overlap and the list cannot
// change midway.
void ListeningSignalCollector::saveSignals() const
{
    const auto file = getSignalFile();
    const std::lock_guard<std::mutex> guard (signalLock);
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) signals.size());
    for (const auto& s : signals)
        list.add (signalToJson (s));
    juce::String error;
    korvo::safeio::writeFileAtomically (file, juce::JSON::toString (juce::var (list), false), error);
}

// Adds a copy at the end. True when this append also ran a save, which happens when the count is a
// multiple of saveEvery.
bool ListeningSignalCollector::appendSignal (const TrackSignal& signal)
{
    {
        const std::lock_guard<std::mutex> guard (signalLock);
        signals.push_back (signal);
        // Drops the oldest signals. The surplus is computed rather than taken as one, since
        // loadSignals does not cap what it reads.
        if (signals.size() > (size_t) maxSignals)
            signals.erase (signals.begin(), signals.begin() + (std::ptrdiff_t) (signals.size() - (size_t) maxSignals));
    }
    // The lock is released by now: getSignalCount and saveSignals take it themselves, and locking
    // a std::mutex twice on one thread would hang.
    if (getSignalCount() % saveEvery != 0)
        return false;
    saveSignals();
    return true;
}

int ListeningSignalCollector::getSignalCount() const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    return (int) signals.size();
}

// A copy, so the caller can go through it without the lock while new signals arrive.
std::vector<TrackSignal> ListeningSignalCollector::getSignals() const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    return signals;
}

//==============================================================================
BehavioralProfile ListeningSignalCollector::computeProfileForDays (int days) const
{
    using namespace signals_detail;
    // Held to the end, because w points into signals and an append could move or erase the
    // elements.
    const std::lock_guard<std::mutex> guard (signalLock);
    BehavioralProfile p;
    // 7 days reach back 604800000 ms. The product is formed in double, as the milliseconds of a
    // month already overflow an int.
    const auto cutoff = now() - (juce::int64) ((double) days * 24.0 * 3600000.0);
    std::vector<const TrackSignal*> w;
    for (const auto& s : signals)
        if (s.timestamp >= cutoff)
            w.push_back (&s);
    // Leaves totalSignals at 0, which the summary checks, and keeps n above 0 for the divisions
    // below.
    if (w.empty())
        return p;
    const int n = (int) w.size();
    p.totalSignals = n;

    struct GenreAgg { juce::String name; int signals = 0; double completion = 0, volume = 0; int skips = 0; };
    struct ArtistAgg { juce::String name; int signals = 0, skips = 0; };
    struct ReplayEntry { juce::String name; int count = 0; };
    struct TransEntry { juce::String name, from, to; int count = 0; };
    struct Slot { int signals = 0; double completion = 0, bpmSum = 0; int bpmCount = 0; std::vector<NameCount> genres, moods; };
    Indexed<GenreAgg> genres;
    Indexed<ArtistAgg> artists;
    Indexed<ReplayEntry> replays;
    Indexed<TransEntry> transitions;
    Slot slots[4];
    // 0 to 3 stand for morning, afternoon, evening and late night, the order in which targets
    // lists the profile's slots.
    const auto slotIndex = [] (int hour) { return hour >= 6 && hour <= 11 ? 0 : hour >= 12 && hour <= 17 ? 1 : hour >= 18 && hour <= 21 ? 2 : 3; };

    double completionSum = 0.0, skipPositionSum = 0.0;
    int skipCount = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto& s = *w[(size_t) i];
        if (s.genre.isNotEmpty())
        {
            auto& g = genres.get (lower (s.genre));
            ++g.signals;
            g.completion += s.completionRatio;
            g.volume += (s.volumeStart + s.volumeEnd) / 2.0;
            g.skips += s.skipped ? 1 : 0;
        }
        if (s.artist.isNotEmpty())
        {
            auto& a = artists.get (lower (s.artist));
            ++a.signals;
            a.skips += s.skipped ? 1 : 0;
        }
        completionSum += s.completionRatio;
        if (s.skipped)
        {
            ++skipCount;
            skipPositionSum += s.skipPosition;
        }
        // Either mark makes a replay, and a marked signal without a count adds 1. The key keeps
        // the case of title and artist, as it is printed later.
        if (s.isReplay || s.replayCount >= 1)
            replays.get (s.title + "|" + s.artist).count += juce::jmax (s.replayCount, 1);
        // The first signal is left out, as no track before it lies in the window. Staying within a
        // genre is no transition.
        if (i > 0 && s.prevGenre.isNotEmpty() && s.genre.isNotEmpty() && ! s.prevGenre.equalsIgnoreCase (s.genre))
        {
            // The line break keeps the two names apart, so that "a" with "bc" and "ab" with "c"
            // are different keys.
            auto& t = transitions.get (lower (s.prevGenre) + "\n" + lower (s.genre));
            t.from = lower (s.prevGenre);
            t.to = lower (s.genre);
            ++t.count;
        }
        auto& slot = slots[slotIndex (listening::localHour (s.timestamp))];
        ++slot.signals;
        slot.completion += s.completionRatio;
        // Signals without a usable BPM stay out of the average, so bpmCount can be lower than
        // signals.
        const int bpm = listening::leadingInt (s.bpm);
        if (s.bpm.isNotEmpty() && bpm > 0)
        {
            slot.bpmSum += bpm;
            ++slot.bpmCount;
        }
        if (s.genre.isNotEmpty())
            bump (slot.genres, s.genre);
        if (s.mood.isNotEmpty())
            bump (slot.moods, s.mood);
    }

    p.overallCompletionRate = completionSum / n;
    p.overallSkipRate = (double) skipCount / n;
    p.avgSkipPosition = skipCount > 0 ? skipPositionSum / skipCount : 0.0;

    std::vector<std::pair<juce::String, double>> skipRates;
    // Genres heard fewer than three times get no rate; one skip out of one play would read as 100
    // %.
    for (const auto& g : genres.items)
        if (g.signals >= 3)
        {
            p.genreCompletionRates.push_back ({ g.name, g.completion / g.signals });
            skipRates.push_back ({ g.name, (double) g.skips / g.signals });
        }
    std::sort (skipRates.begin(), skipRates.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    // At most three, and above 30 %: rates of 0.6, 0.4, 0.3 and 0.1 name the first two genres.
    for (size_t i = 0; i < skipRates.size() && i < 3; ++i)
        if (skipRates[i].second > 0.3)
            p.mostSkippedGenres.add (skipRates[i].first);
    for (const auto& a : artists.items)
        if (a.signals >= 3 && a.skips == 0)
            p.neverSkippedArtists.add (a.name);
    // Sorts a copy, as the positions in the index would no longer fit sorted items.
    auto replayList = replays.items;
    std::sort (replayList.begin(), replayList.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    for (size_t i = 0; i < replayList.size() && i < 5; ++i)
        p.mostReplayedTracks.add (replayList[i].name);

    // These starting values mean a genre has to average above 0 to be loudest and below 1 to be
    // quietest; otherwise the name stays empty and the summary omits the line. A single genre at
    // 0.6 becomes both.
    double loud = 0.0, quiet = 1.0;
    for (const auto& g : genres.items)
        if (g.signals >= 3)
        {
            const double avg = g.volume / g.signals;
            if (avg > loud)
            {
                loud = avg;
                p.loudestGenre = g.name;
            }
            if (avg < quiet)
            {
                quiet = avg;
                p.quietestGenre = g.name;
            }
        }

    BehavioralProfile::TimeSlotProfile* targets[4] = { &p.morning, &p.afternoon, &p.evening, &p.lateNight };
    for (int i = 0; i < 4; ++i)
    {
        const auto& slot = slots[i];
        if (slot.signals == 0)
            continue;
        auto& t = *targets[i];
        t.count = slot.signals;
        t.avgCompletion = slot.completion / slot.signals;
        t.avgBpm = slot.bpmCount > 0 ? slot.bpmSum / slot.bpmCount : 0.0;
        t.topGenre = topOf (slot.genres);
        t.topMood = topOf (slot.moods);
    }

    // Sessions: a gap of more than 30 minutes starts a new one.
    int sessions = 1, indexInSession = 0, warmupN = 0, settledN = 0;
    double warmupSum = 0.0, settledSum = 0.0;
    // Signals at minutes 0, 4, 8, 12 and 50 make two sessions, as the last gap is 38 minutes. The
    // first three and the fifth count as warm-up, the fourth as settled.
    for (int i = 0; i < n; ++i)
    {
        if (i > 0 && w[(size_t) i]->timestamp - w[(size_t) i - 1]->timestamp > 30 * 60 * 1000)
        {
            ++sessions;
            indexInSession = 0;
        }
        if (indexInSession < 3)
        {
            warmupSum += w[(size_t) i]->completionRatio;
            ++warmupN;
        }
        else
        {
            settledSum += w[(size_t) i]->completionRatio;
            ++settledN;
        }
        ++indexInSession;
    }
    // Whole-number division: 5 signals in 2 sessions give 2. It is at least 1, since a session has
    // at least one signal.
    p.avgSessionLength = n / sessions;
    // Must equal the limit of 3 tested in the loop; the summary prints it.
    p.warmupTrackCount = 3;
    p.warmupCompletionRate = warmupN > 0 ? warmupSum / warmupN : 0.0;
    p.settledCompletionRate = settledN > 0 ? settledSum / settledN : 0.0;

    auto transList = transitions.items;
    std::sort (transList.begin(), transList.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    for (size_t i = 0; i < transList.size() && i < 10; ++i)
        p.genreTransitions.push_back ({ transList[i].from, transList[i].to, transList[i].count });
    return p;
}

juce::String ListeningSignalCollector::buildBehavioralSummary (int days) const
{
    using signals_detail::percent;
    const auto p = computeProfileForDays (days);
    if (p.totalSignals == 0)
        return {};
    juce::String s;
    s << "[Behavioral Signals - Last " << days << " Days]\n";
    s << "Analyzed " << p.totalSignals << " listening events\n\n";
    s << "Overall completion rate: " << percent (p.overallCompletionRate) << "\n";
    s << "Overall skip rate: " << percent (p.overallSkipRate) << "\n";
    if (p.avgSkipPosition > 0.0)
        s << "Typical skip position: " << percent (p.avgSkipPosition) << " into the track\n";
    if (! p.genreCompletionRates.empty())
    {
        s << "\nCompletion rate by genre:\n";
        // The notes go by completion, not by skips: 0.9 is highly engaged, 0.4 frequently skipped,
        // and 0.5 to 0.85 gets no note.
        for (const auto& g : p.genreCompletionRates)
            s << "  " << g.genre << ": " << percent (g.completionRate)
              << (g.completionRate > 0.85 ? " (highly engaged)" : g.completionRate < 0.5 ? " (frequently skipped)" : "") << "\n";
    }
    if (! p.mostSkippedGenres.isEmpty())
        s << "\nMost skipped genres: " << p.mostSkippedGenres.joinIntoString (", ") << "\n";
    if (! p.neverSkippedArtists.isEmpty())
        s << "Never-skipped artists: " << p.neverSkippedArtists.joinIntoString (", ") << "\n";
    if (! p.mostReplayedTracks.isEmpty())
    {
        s << "\nMost replayed tracks:\n";
        for (const auto& key : p.mostReplayedTracks)
        {
            // Only a key of exactly two pieces (title and artist) prints a line.
            int bars = 0;
            for (auto c : key)
                bars += c == '|' ? 1 : 0;
            if (bars == 1)
                s << "  " << key.upToFirstOccurrenceOf ("|", false, false) << " - " << key.fromFirstOccurrenceOf ("|", false, false) << "\n";
        }
    }
    if (p.loudestGenre.isNotEmpty())
        s << "\nLoudest genre (highest avg volume): " << p.loudestGenre << "\n";
    if (p.quietestGenre.isNotEmpty())
        s << "Quietest genre (lowest avg volume): " << p.quietestGenre << "\n";
    s << "\nTime-of-day patterns:\n";
    // The end hour in a label is exclusive: "6-12" covers hours 6 to 11.
    const std::pair<const BehavioralProfile::TimeSlotProfile*, const char*> slots[] = {
        { &p.morning, "Morning (6-12)" }, { &p.afternoon, "Afternoon (12-18)" }, { &p.evening, "Evening (18-22)" }, { &p.lateNight, "Late night (22-6)" }
    };
    for (const auto& [slot, label] : slots)
        if (slot->count > 0)
            s << "  " << label << ": " << (slot->topGenre.isEmpty() ? "mixed" : slot->topGenre) << ", "
              << (slot->topMood.isEmpty() ? "varied" : slot->topMood)
              << juce::String::formatted (", avg BPM %.0f, completion %.0f%%", slot->avgBpm, slot->avgCompletion * 100.0) << "\n";
    if (p.avgSessionLength >= 1)
    {
        s << "\nSession dynamics:\n";
        s << "  Average session length: " << p.avgSessionLength << " tracks\n";
        // Without a session longer than three tracks the settled rate is 0, and the comparison
        // would say nothing about the listener.
        if (p.warmupCompletionRate > 0.0 && p.settledCompletionRate > 0.0)
        {
            s << "  Warm-up phase (first " << p.warmupTrackCount << " tracks): " << percent (p.warmupCompletionRate) << " completion\n";
            s << "  Settled phase (after track " << p.warmupTrackCount << "): " << percent (p.settledCompletionRate) << " completion\n";
            // A hint needs a gap of more than 10 points: 0.55 at the start and 0.72 later gives
            // the first one, 0.55 and 0.6 neither.
            if (p.settledCompletionRate > p.warmupCompletionRate + 0.1)
                s << "  -> User takes time to settle into a session. Start with safe picks, then introduce variety.\n";
            else if (p.warmupCompletionRate > p.settledCompletionRate + 0.1)
                s << "  -> User is most engaged at session start. Front-load the best recommendations.\n";
        }
    }
    if (! p.genreTransitions.empty())
    {
        s << "\nGenre transition patterns (what genre follows what):\n";
        for (const auto& t : p.genreTransitions)
            s << "  " << t.fromGenre << " -> " << t.toGenre << " (" << t.count << " times)\n";
    }
    return s;
}

//==============================================================================
juce::var ListeningSignalCollector::buildTrendAnalysisJson() const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    using Counts = std::map<std::string, int>;
    struct Agg { int plays = 0; double listened = 0, completion = 0; int skips = 0; Counts genres, artists, moods; };
    const auto nowMs = now();
    // 64 bits wide because 56 * day is 4838400000, beyond a 32-bit int.
    const juce::int64 day = 86400000;
    Agg current, previous;
    std::map<std::string, Agg> daysMap;
    // Adds one signal to a total. Days are counted without artists, which the snapshots do not
    // show.
    const auto add = [] (Agg& a, const TrackSignal& s, bool withArtist)
    {
        ++a.plays;
        a.listened += s.listenedSeconds;
        a.completion += s.completionRatio;
        a.skips += s.skipped ? 1 : 0;
        if (s.genre.isNotEmpty())
            ++a.genres[s.genre.toLowerCase().toStdString()];
        if (s.mood.isNotEmpty())
            ++a.moods[s.mood.toLowerCase().toStdString()];
        if (withArtist && s.artist.isNotEmpty())
            ++a.artists[s.artist.toLowerCase().toStdString()];
    };
    for (const auto& s : signals)
    {
        // The day totals run beside the two windows. A signal 5 days old goes into its day and
        // current, one 20 days old into its day and previous, one 40 days old into its day alone.
        if (s.timestamp >= nowMs - 56 * day)
            add (daysMap[listening::formatLocal (s.timestamp, "%Y-%m-%d").toStdString()], s, false);
        if (s.timestamp >= nowMs - 14 * day)
            add (current, s, true);
        else if (s.timestamp >= nowMs - 28 * day)
            add (previous, s, true);
    }

    // Ten plays in the last 14 days, and signals on three different days of the 56. The figures
    // are filled in regardless; the flag and the summary tell that there is too little to go by.
    const bool enough = current.plays >= 10 && daysMap.size() >= 3;
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    const auto ratio = [] (double a, int n) { return n > 0 ? a / n : 0.0; };
    o->setProperty ("hasEnoughData", enough);
    o->setProperty ("currentLabel", juce::translate ("Last14Days"));
    o->setProperty ("previousLabel", juce::translate ("Previous14Days"));
    // Must match the 56 days used above to fill daysMap.
    o->setProperty ("rangeDays", 56);
    o->setProperty ("totalPlaysCurrent", current.plays);
    o->setProperty ("totalPlaysPrevious", previous.plays);
    o->setProperty ("listeningHoursCurrent", current.plays > 0 ? current.listened / 3600.0 : 0.0);
    o->setProperty ("listeningHoursPrevious", previous.plays > 0 ? previous.listened / 3600.0 : 0.0);
    o->setProperty ("completionCurrent", ratio (current.completion, current.plays));
    o->setProperty ("completionPrevious", ratio (previous.completion, previous.plays));
    o->setProperty ("skipRateCurrent", ratio (current.skips, current.plays));
    o->setProperty ("skipRatePrevious", ratio (previous.skips, previous.plays));

    juce::Array<juce::var> snapshots;
    // The map sorts its keys, and year-month-day text sorts by time, so snapshots run from the
    // oldest day to the newest. Days without signals have no entry.
    for (const auto& [date, d] : daysMap)
    {
        auto* so = new juce::DynamicObject();
        so->setProperty ("date", juce::String (date));
        so->setProperty ("plays", d.plays);
        so->setProperty ("listenSec", d.listened);
        so->setProperty ("completion", ratio (d.completion, d.plays));
        so->setProperty ("skipRate", ratio (d.skips, d.plays));
        // A tie goes to the genre that sorts first. A day without genre tags gets neither topGenre
        // nor topGenreShare.
        const std::pair<const std::string, int>* best = nullptr;
        for (const auto& entry : d.genres)
            if (best == nullptr || entry.second > best->second)
                best = &entry;
        if (best != nullptr)
        {
            so->setProperty ("topGenre", juce::String::fromUTF8 (best->first.c_str()));
            so->setProperty ("topGenreShare", (double) best->second / d.plays);
        }
        juce::Array<juce::var> moods;
        for (const auto& [mood, count] : d.moods)
        {
            auto* mo = new juce::DynamicObject();
            mo->setProperty ("mood", juce::String::fromUTF8 (mood.c_str()));
            mo->setProperty ("count", count);
            moods.add (juce::var (mo));
        }
        so->setProperty ("moodCounts", moods);
        snapshots.add (juce::var (so));
    }
    o->setProperty ("snapshots", snapshots);

    // Compares one kind of tag over the two windows. Names from both are merged first, so one that
    // vanished or just appeared can still get an entry.
    const auto trends = [&] (const Counts& cur, const Counts& prev)
    {
        struct Entry { std::string key; int cur = 0, prev = 0; };
        std::map<std::string, Entry> keys;
        for (const auto& [k, c] : cur)
            keys[k] = { k, c, 0 };
        for (const auto& [k, c] : prev)
        {
            auto& e = keys[k];
            e.key = k;
            e.prev = c;
        }
        std::vector<Entry> list;
        for (const auto& [k, e] : keys)
            list.push_back (e);
        // By current count, cut to ten below: a name with no current plays gets in only while
        // fewer than ten names have some.
        std::sort (list.begin(), list.end(), [] (const Entry& a, const Entry& b) { return a.cur > b.cur; });
        juce::Array<juce::var> out;
        for (size_t i = 0; i < list.size() && i < 10; ++i)
        {
            const auto& e = list[i];
            // Shares are taken of the window's plays, so a busier fortnight alone is no trend. 6
            // of 20 plays now against 5 of 25 before is 0.30 against 0.20: deltaPP 10, rising.
            const double curShare = current.plays > 0 ? (double) e.cur / current.plays : 0.0;
            const double prevShare = previous.plays > 0 ? (double) e.prev / previous.plays : 0.0;
            const double delta = (curShare - prevShare) * 100.0;
            auto* to = new juce::DynamicObject();
            to->setProperty ("key", juce::String::fromUTF8 (e.key.c_str()));
            to->setProperty ("cur", e.cur);
            to->setProperty ("prev", e.prev);
            to->setProperty ("curShare", curShare);
            to->setProperty ("prevShare", prevShare);
            to->setProperty ("deltaPP", delta);
            to->setProperty ("dir", delta > 1.0 ? "rising" : delta < -1.0 ? "falling" : "stable");
            // Judged by counts, apart from dir: one play in 200, with none before, is 0.5 points,
            // so it is emerging and yet stable.
            to->setProperty ("emerging", e.cur > 0 && e.prev == 0);
            to->setProperty ("fading", e.cur == 0 && e.prev > 0);
            out.add (juce::var (to));
        }
        return out;
    };
    const auto genreTrends = trends (current.genres, previous.genres);
    o->setProperty ("genreTrends", genreTrends);
    o->setProperty ("moodTrends", trends (current.moods, previous.moods));

    const auto topTen = [] (const Counts& counts)
    {
        std::vector<std::pair<std::string, int>> list (counts.begin(), counts.end());
        std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
        std::set<std::string> top;
        for (size_t i = 0; i < list.size() && i < 10; ++i)
            top.insert (list[i].first);
        return top;
    };
    // Places in the top ten are compared, not mere plays: an artist who rises from twelfth to
    // eighth place counts as entered.
    const auto curTop = topTen (current.artists), prevTop = topTen (previous.artists);
    juce::Array<juce::var> entered, left;
    for (const auto& a : curTop)
        if (prevTop.count (a) == 0)
            entered.add (juce::String::fromUTF8 (a.c_str()));
    for (const auto& a : prevTop)
        if (curTop.count (a) == 0)
            left.add (juce::String::fromUTF8 (a.c_str()));
    auto* shift = new juce::DynamicObject();
    shift->setProperty ("entered", entered);
    shift->setProperty ("left", left);
    o->setProperty ("topArtistShift", juce::var (shift));

    juce::String summary;
    if (! enough)
        summary = juce::translate ("KeepListeningToUnlockYourTasteEvolution");
    else
    {
        // Starting at +1 and -1 keeps to the bounds of "rising" and "falling"; smaller changes
        // name no genre.
        double best = 1.0, worst = -1.0;
        juce::String emerging, fading;
        for (const auto& e : genreTrends)
        {
            const double d = e["deltaPP"];
            if (d > best)
            {
                best = d;
                emerging = e["key"].toString();
            }
            if (d < worst)
            {
                worst = d;
                fading = e["key"].toString();
            }
        }
        summary << juce::translate ("YourTasteIsEvolving") << ". ";
        // The cast cuts off the fraction: 4.6 prints as +4%, and below -7.2 as -7%, its minus
        // coming from the number.
        if (emerging.isNotEmpty())
            summary << juce::translate ("YoureLeaningMoreInto") << " " << emerging << " (+" << (juce::int64) best << "%). ";
        if (fading.isNotEmpty())
            summary << fading << " " << juce::translate ("IsFading") << " (" << (juce::int64) worst << "%).";
    }
    o->setProperty ("summary", summary);
    return result;
}
