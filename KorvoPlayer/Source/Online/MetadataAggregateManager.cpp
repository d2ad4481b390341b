/*
 * Asks MusicBrainz and Discogs about the same release or artist and merges the two answers into
 * one unified record. Each service's record is first converted to the common form. When both
 * lookups have ended, the records are scored for how much they contain; the richer one becomes the
 * base and the other fills its gaps. A shared state object with a countdown joins the two lookups,
 * and the merged record is posted through the MusicBrainz worker. Apart from that, the code offers
 * title and position helpers and keeps the process-wide source of the Discogs token behind a lock.
 */
#include "MetadataAggregateManager.h"
#include "Utils/LogLine.h"

#include "Utils/ErrorLogger.h"

#include <mutex>

// The last run of digits counts: "A12b" gives 12, "1-07" gives 7, and text without digits gives 0.
// Leading zeros go before the cut to nine digits, so they do not use up its room, and nine digits
// fit an int.
int numericPosition (const juce::String& position)
{
    int end = position.length();
    while (end > 0 && ! juce::CharacterFunctions::isDigit (position[end - 1]))
        --end;
    if (end == 0)
        return 0;
    int start = end;
    while (start > 0 && juce::CharacterFunctions::isDigit (position[start - 1]))
        --start;
    // Very long digit runs are not positions; keep the value in range.
    return position.substring (start, end).trimCharactersAtStart ("0").substring (0, 9).getIntValue();
}

namespace aggregate_detail
{
// Lower case for the scripts titles commonly use, without depending on the C library's locale
// (the program runs in the "C" locale, where only ASCII has case and classes).
juce::juce_wchar lowerCase (juce::juce_wchar c)
{
    // In ASCII, Latin-1, Greek and basic Cyrillic a capital lies 0x20 below its small letter. 0xD7
    // is the multiplication sign and 0x3A2 is unassigned, so both stay as they are.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    // The Cyrillic capitals in front of the basic block lie 0x50 below their small letters: 0x401
    // becomes 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// Letters and digits of any script: ASCII letters and digits, and every code point above ASCII
// except white space, punctuation and symbol blocks and emoji.
bool isTitleCharacter (juce::juce_wchar c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The upper half of Latin-1 up to 0xBF is control codes and signs; 0xD7 and 0xF7 are the
    // multiplication and division signs among the letters.
    if (c <= 0xBF || c == 0xD7 || c == 0xF7)
        return false;
    // The gaps between the 0xFF ranges are deliberate to keep: they hold the fullwidth digits and
    // letters, which count as title characters. 0xE000 to 0xF8FF is the private use area, which
    // has no agreed meaning.
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40)
        || (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xE000 && c <= 0xF8FF))
        return false;
    return true;
}
} // namespace aggregate_detail

// "Don't Stop!" becomes "dontstop". A title made of punctuation alone becomes empty, which
// titleScore has to skip.
juce::String normaliseTitle (const juce::String& title)
{
    juce::String out;
    for (auto p = title.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = aggregate_detail::lowerCase (*p);
        if (aggregate_detail::isTitleCharacter (c))
            out << juce::String::charToString (c);
    }
    return out;
}

namespace aggregate_detail
{
// Drops every bracketed part: "(" runs to the next ")", "[" to the next "]", without nesting;
// an opener that is never closed drops the rest of the text.
juce::String withoutBrackets (const juce::String& text)
{
    juce::String out;
    juce::juce_wchar closing = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (closing != 0)
        {
            // Only the closer that matches the opener ends the part, so "a (b [c) d" keeps "a" and
            // "d". A closer met outside brackets is ordinary text and stays.
            if (c == closing)
                closing = 0;
            continue;
        }
        if (c == '(' || c == '[')
        {
            closing = c == '(' ? ')' : ']';
            continue;
        }
        out << juce::String::charToString (c);
    }
    return out.trim();
}

// Levenshtein distance in code points, kept in a single row: before round i, row[j] is the
// distance between the first i - 1 characters of a and the first j of b. "kitten" and "sitting"
// give 3; against an empty text the result is the other's length.
int editDistance (const juce::String& a, const juce::String& b)
{
    // Copied into arrays because indexing a juce::String walks it from the start, and the loops
    // below index by position.
    const juce::Array<juce::juce_wchar> x = [&] { juce::Array<juce::juce_wchar> v; for (auto p = a.getCharPointer(); ! p.isEmpty(); ++p) v.add (*p); return v; }();
    const juce::Array<juce::juce_wchar> y = [&] { juce::Array<juce::juce_wchar> v; for (auto p = b.getCharPointer(); ! p.isEmpty(); ++p) v.add (*p); return v; }();
    std::vector<int> row ((size_t) y.size() + 1);
    for (int j = 0; j <= y.size(); ++j)
        row[(size_t) j] = j;
    for (int i = 1; i <= x.size(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j)
        {
            // Saved before it is overwritten: this value from the previous round is the diagonal
            // neighbour of the next column.
            const int above = row[(size_t) j];
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[(size_t) y.size()];
}
} // namespace aggregate_detail

using namespace aggregate_detail;

// Similarity from 0 to 100: 100 for equal normalised titles, 80 when one contains the other,
// otherwise below 70 by edit distance. The best pairing of the full and bracket-free forms counts,
// so "Song (Live)" and "Song" give 100.
int titleScore (const juce::String& a, const juce::String& b)
{
    const juce::String va[] = { normaliseTitle (a), normaliseTitle (withoutBrackets (a)) };
    const juce::String vb[] = { normaliseTitle (b), normaliseTitle (withoutBrackets (b)) };
    int score = 0;
    for (auto& x : va)
        for (auto& y : vb)
        {
            // An empty form says nothing about a match: two of them would count as equal, and
            // every title contains an empty text.
            if (x.isEmpty() || y.isEmpty())
                continue;
            if (x == y)
                return 100;
            const auto& shorter = x.length() <= y.length() ? x : y;
            const auto& longer = x.length() <= y.length() ? y : x;
            // The minimum of four characters keeps very short titles, which occur inside many
            // others, from earning 80.
            if (shorter.length() >= 4 && longer.contains (shorter))
                score = std::max (score, 80);
            const int d = editDistance (x, y);
            // "color" against "colour" has distance 1 over length 6, so 70 * 5 / 6 = 58.3 is cut
            // to 58. The distance is at most the longer length, so this does not go below 0.
            const int byDistance = (int) std::floor ((1.0 - (double) d / (double) std::max (x.length(), y.length())) * 70.0);
            score = std::max (score, byDistance);
        }
    return score;
}


//==============================================================================
namespace aggregate_detail
{
std::vector<AggTag> tagsOf (const std::vector<MbTag>& tags)
{
    std::vector<AggTag> out;
    for (const auto& t : tags)
        out.push_back ({ t.name, t.count });
    return out;
}

std::vector<AggUrlRelation> relationsOf (const std::vector<MbUrlRelation>& relations)
{
    std::vector<AggUrlRelation> out;
    for (const auto& r : relations)
        out.push_back ({ r.type, r.target });
    return out;
}

// "1997-05-12" gives 1997. An empty date, or one with anything but digits among its first four
// characters, gives 0, which the merge treats as unknown.
int leadingYear (const juce::String& date)
{
    const auto head = date.substring (0, 4);
    if (head.isEmpty() || ! head.containsOnly ("0123456789"))
        return 0;
    return head.getIntValue();
}

// Names of the credits whose role holds any of the ';'-separated words, each once.
juce::String creditedNames (const std::vector<DgArtistCredit>& credits, const juce::String& roleWords)
{
    juce::StringArray words, names;
    words.addTokens (roleWords, ";", "");
    // Roles are matched by substring without regard to case, so "Remix" also finds "Remixed By".
    for (const auto& c : credits)
        for (const auto& w : words)
            if (c.role.containsIgnoreCase (w))
            {
                // The name as credited on the release goes before the artist's general name. The
                // break leaves the word loop, since one matching word is enough for this credit.
                names.addIfNotAlreadyThere (c.anv.isNotEmpty() ? c.anv : c.name);
                break;
            }
    return names.joinIntoString (", ");
}

AggTrack trackFromDiscogs (const DgTrackInfo& t)
{
    AggTrack out;
    out.title = t.title;
    out.position = t.position;
    out.durationMs = t.durationMs;
    out.writtenBy = creditedNames (t.extraArtists, "Written-By;Composed By;Composer;Songwriter;Music By");
    out.lyricsBy = creditedNames (t.extraArtists, "Lyrics By;Lyricist");
    out.conductor = creditedNames (t.extraArtists, "Conducted By;Conductor");
    out.remixer = creditedNames (t.extraArtists, "Remix");
    std::vector<DgArtistCredit> featured;
    // A track's artist text holds only its featured and vocal credits, not the release's main
    // artist; "Backing Vocals" counts as well.
    for (const auto& c : t.extraArtists)
        if (c.role.containsIgnoreCase ("Featuring") || c.role.containsIgnoreCase ("Vocals"))
            featured.push_back (c);
    out.artist = DiscogsManager::joinArtistCredits (featured);
    return out;
}

// Keeps the order and spelling already in the list: "Rock" is not added beside "rock". The list is
// tested as it grows, so repeats within the source are added once too.
void appendMissing (juce::StringArray& into, const juce::StringArray& from)
{
    for (const auto& s : from)
        if (! into.contains (s, true))
            into.add (s);
}

void mergeTags (std::vector<AggTag>& into, const std::vector<AggTag>& from)
{
    for (const auto& tag : from)
    {
        auto it = std::find_if (into.begin(), into.end(), [&] (const AggTag& t) { return t.name.equalsIgnoreCase (tag.name); });
        // The larger count is kept, not the sum: "rock" 7 merged with "Rock" 3 stays "rock" 7.
        if (it != into.end())
            it->count = std::max (it->count, tag.count);
        else
            into.push_back (tag);
    }
}

void mergeRelations (std::vector<AggUrlRelation>& into, const std::vector<AggUrlRelation>& from)
{
    // The target alone identifies a relation. When both records link to the same address, the type
    // already present stays.
    for (const auto& r : from)
        if (std::none_of (into.begin(), into.end(), [&] (const AggUrlRelation& x) { return x.target == r.target; }))
            into.push_back (r);
}

void fillEmpty (juce::String& into, const juce::String& from)
{
    if (into.isEmpty())
        into = from;
}

// The minimum is taken as size_t, before the cast, so a huge size cannot turn negative.
int capped (size_t n, int cap) { return (int) std::min<size_t> (n, (size_t) cap); }
} // namespace aggregate_detail

UnifiedReleaseInfo fromMusicBrainz (const MbReleaseInfo& r)
{
    UnifiedReleaseInfo u;
    u.hasMusicBrainz = true;
    u.musicBrainzId = r.id;
    u.title = r.title;
    u.artist = r.artistCredit;
    u.country = r.country;
    u.status = r.status;
    u.label = r.label;
    u.catalogNumber = r.catalogNumber;
    u.barcode = r.barcode;
    u.packaging = r.packaging;
    // The first release date goes before this edition's own, so a reissue shows the original year.
    u.date = r.firstReleaseDate.isNotEmpty() ? r.firstReleaseDate : r.date;
    u.year = leadingYear (u.date);
    u.releaseType = r.releaseGroupType;
    u.secondaryTypes = r.secondaryTypes;
    u.tags = tagsOf (r.tags);
    u.rating = r.rating.value;
    u.ratingVotes = r.rating.votesCount;
    u.urlRelations = relationsOf (r.urlRelations);
    const auto& c = r.coverArt;
    // The 1200 version is tried first, then the full image, then the large one. The thumbnail
    // takes the large one first and falls back to the small one.
    u.coverArt.front = c.front1200Url.isNotEmpty() ? c.front1200Url : (c.frontUrl.isNotEmpty() ? c.frontUrl : c.frontLargeUrl);
    u.coverArt.thumbnail = c.frontLargeUrl.isNotEmpty() ? c.frontLargeUrl : c.frontSmallUrl;
    u.coverArt.back = c.backUrl;
    u.coverArt.others = c.otherUrls;
    for (const auto& m : r.media)
    {
        AggMedium medium;
        medium.title = m.title;
        medium.format = m.format;
        medium.position = m.position;
        for (const auto& t : m.tracks)
        {
            AggTrack track;
            track.title = t.title;
            // The number becomes text because unified positions are text: Discogs has positions
            // such as "A1".
            track.position = juce::String (t.position);
            track.artist = t.artistCredit;
            track.isrc = t.isrc;
            track.durationMs = t.lengthMs;
            medium.tracks.push_back (track);
        }
        u.media.push_back (medium);
    }
    return u;
}

UnifiedReleaseInfo MetadataAggregateManager::fromDiscogs (const DgReleaseInfo& r)
{
    UnifiedReleaseInfo u;
    u.hasDiscogs = true;
    u.discogsId = r.id;
    u.discogsMasterId = r.masterId;
    u.discogsUrl = r.uri;
    u.title = r.title;
    u.artist = r.artistName;
    u.date = r.released;
    u.year = r.year;
    u.country = r.country;
    u.status = r.status;
    u.dataQuality = r.dataQuality;
    u.notes = r.notes;
    u.genres = r.genres;
    u.styles = r.styles;
    u.videos = r.videos;

    for (const auto& id : r.identifiers)
        if (id.type == "Barcode" && id.value.isNotEmpty())
        {
            u.barcode = id.value;
            break;
        }
    // Label and catalogue number are each taken from the first entry that has one, so they may
    // come from different entries: with A/"none" and B/"X-1" the result is A and "X-1". The loop
    // stops once both are set.
    for (const auto& l : r.labels)
    {
        if (u.label.isEmpty())
            u.label = l.name;
        if (u.catalogNumber.isEmpty() && l.catno.isNotEmpty() && l.catno != "none")
            u.catalogNumber = l.catno;
        if (u.label.isNotEmpty() && u.catalogNumber.isNotEmpty())
            break;
    }

    // The order of this list decides, not the order in the record: a release described as both
    // "Single" and "EP" becomes "EP". The text is stored in the record's own spelling.
    for (const char* wanted : { "Album", "EP", "Mini-Album", "Single", "Maxi-Single" })
    {
        for (const auto& f : r.formats)
            for (const auto& d : f.descriptions)
                if (u.releaseType.isEmpty() && d.equalsIgnoreCase (wanted))
                    u.releaseType = d;
        if (u.releaseType.isNotEmpty())
            break;
    }
    // A converted Discogs release thus always has a type, which scoreRelease counts and which a
    // merge keeps when this record is the base.
    if (u.releaseType.isEmpty())
        u.releaseType = "Other";
    // Qualifiers come out in the order of this list, whatever their order in the record.
    for (const char* qualifier : { "Compilation", "Live", "Demo", "DJ Mix", "Mixtape", "Remix", "Soundtrack", "Interview",
                                   "Audiobook", "Reissue", "Remastered", "Promo", "Limited Edition" })
        for (const auto& f : r.formats)
            for (const auto& d : f.descriptions)
                if (d.equalsIgnoreCase (qualifier))
                    u.secondaryTypes.add (d);

    u.rating = r.community.ratingAverage;
    u.ratingVotes = r.community.ratingCount;
    u.communityHave = r.community.have;
    u.communityWant = r.community.want;
    if (r.uri.isNotEmpty())
        u.urlRelations.push_back ({ "discogs", r.uri });

    // Points into r.images, which is not changed here. The first image marked primary is the
    // cover; without one the first image serves, and without images the cover texts stay empty.
    const DgImageInfo* cover = nullptr;
    for (const auto& image : r.images)
        if (image.type == "primary")
        {
            cover = &image;
            break;
        }
    if (cover == nullptr && ! r.images.empty())
        cover = &r.images.front();
    if (cover != nullptr)
    {
        u.coverArt.front = cover->uri;
        u.coverArt.thumbnail = cover->uri150;
    }
    for (const auto& image : r.images)
        if (image.type == "secondary")
        {
            u.coverArt.others.add (image.uri);
            break;
        }

    // All tracks go into this one medium, whatever the number of discs; the discs' format names
    // are joined, as in "CD + DVD".
    AggMedium medium;
    medium.position = 1;
    for (const auto& f : r.formats)
        medium.format << (medium.format.isNotEmpty() ? " + " : "") << f.name;
    // Index entries of thousands of sub-tracks each would otherwise flatten into one endless disc.
    constexpr auto maxTracks = OnlineService::maxReleaseTracks;
    for (const auto& entry : r.tracklist)
    {
        if (medium.tracks.size() >= maxTracks)
            break;
        // An index entry groups sub-tracks, which are listed in its place; without any it counts
        // as a track itself. Entries of other types are left out.
        if (entry.type == "track")
            medium.tracks.push_back (trackFromDiscogs (entry));
        else if (entry.type == "index")
        {
            if (entry.subTracks.empty())
                medium.tracks.push_back (trackFromDiscogs (entry));
            // The limit is tested here too, because a single index entry can pass it before the
            // outer loop looks again.
            for (const auto& sub : entry.subTracks)
                if (medium.tracks.size() < maxTracks)
                    medium.tracks.push_back (trackFromDiscogs (sub));
        }
    }
    u.media.push_back (medium);

    juce::StringArray owners;
    for (const auto& company : r.companies)
        if (company.entityTypeName.containsIgnoreCase ("copyright"))
            owners.addIfNotAlreadyThere (company.name);
    if (! owners.isEmpty())
        u.copyright = (r.year >= 1 ? juce::String (r.year) + " " : juce::String()) + owners.joinIntoString (", ");
    return u;
}

UnifiedArtistInfo artistFromMusicBrainz (const MbArtistInfo& a)
{
    UnifiedArtistInfo u;
    u.hasMusicBrainz = true;
    u.musicBrainzId = a.id;
    u.name = a.name;
    u.sortName = a.sortName;
    u.type = a.type;
    u.country = a.country;
    u.gender = a.gender;
    u.disambiguation = a.disambiguation;
    u.beginDate = a.lifeSpanBegin;
    u.endDate = a.lifeSpanEnd;
    u.area = a.area;
    u.beginArea = a.beginArea;
    u.tags = tagsOf (a.tags);
    u.rating = a.rating.value;
    u.ratingVotes = a.rating.votesCount;
    u.urlRelations = relationsOf (a.urlRelations);
    return u;
}

UnifiedArtistInfo artistFromDiscogs (const DgArtistInfo& a)
{
    UnifiedArtistInfo u;
    u.hasDiscogs = true;
    u.discogsId = a.id;
    u.name = a.name;
    u.realName = a.realName;
    u.profile = a.profile;
    u.nameVariations = a.nameVariations;
    for (const auto& alias : a.aliases)
        u.aliases.add (alias.name);
    // The Discogs addresses carry no type, so every one gets the same label.
    for (const auto& url : a.urls)
        u.urlRelations.push_back ({ "official site", url });
    const DgImageInfo* image = nullptr;
    for (const auto& i : a.images)
        if (i.type == "primary")
        {
            image = &i;
            break;
        }
    if (image == nullptr && ! a.images.empty())
        image = &a.images.front();
    if (image != nullptr)
    {
        u.imageUrl = image->uri;
        u.thumbnailUrl = image->uri150;
    }
    return u;
}

//==============================================================================
int MetadataAggregateManager::mediaScore (const std::vector<AggMedium>& media)
{
    int score = 0;
    for (const auto& m : media)
    {
        score += 2;
        for (const auto& t : m.tracks)
            score += 1 + (t.durationMs > 0 ? 2 : 0) + (t.isrc.isNotEmpty() ? 1 : 0);
    }
    return score;
}

// Measures how much a record holds, not how well it fits the query; the points only decide which
// record is the base of a merge. The caps keep one long list from outweighing everything else.
int MetadataAggregateManager::scoreRelease (const UnifiedReleaseInfo& r)
{
    auto set = [] (const juce::String& s, int points) { return s.isNotEmpty() ? points : 0; };
    int score = set (r.title, 2) + set (r.artist, 2) + set (r.date, 3) + (r.year > 0 ? 1 : 0) + set (r.country, 1)
              + set (r.status, 1) + set (r.label, 2) + set (r.catalogNumber, 1) + set (r.barcode, 1) + set (r.packaging, 1)
              + set (r.releaseType, 2);
    score += 2 * std::min (r.genres.size(), 5) + 2 * std::min (r.styles.size(), 6) + capped (r.tags.size(), 8);
    if (r.ratingVotes >= 1)
        score += 2 + std::min (r.ratingVotes / 50, 3);
    score += capped (r.urlRelations.size(), 5);
    if (r.coverArt.front.isNotEmpty() || r.coverArt.thumbnail.isNotEmpty())
        score += 4;
    score += set (r.coverArt.back, 1) + std::min (r.coverArt.others.size(), 4);
    score += juce::jlimit (0, 4, r.communityHave / 100);
    score += capped (r.videos.size(), 3);
    // The same limit of 40 appears in mergeReleases when the two track lists are compared.
    score += std::min (mediaScore (r.media), 40);
    return score;
}

// A profile and an image weigh most among the single fields, with 4 points each; tags can add up
// to 8 and links up to 5.
int MetadataAggregateManager::scoreArtist (const UnifiedArtistInfo& a)
{
    auto set = [] (const juce::String& s, int points) { return s.isNotEmpty() ? points : 0; };
    return set (a.name, 2) + set (a.sortName, 1) + set (a.type, 1) + set (a.realName, 1) + set (a.profile, 4)
         + set (a.country, 1) + set (a.gender, 1) + set (a.disambiguation, 2) + set (a.beginDate, 1) + set (a.area, 1)
         + capped (a.tags.size(), 8) + (a.ratingVotes > 0 ? 2 : 0) + capped (a.urlRelations.size(), 5)
         + set (a.imageUrl, 4) + std::min (a.nameVariations.size(), 3) + std::min (a.aliases.size(), 3);
}

// The first record is the base and wins conflicts unless a rule below says otherwise. It is taken
// by value, so the caller's record stays as it was.
UnifiedReleaseInfo MetadataAggregateManager::mergeReleases (UnifiedReleaseInfo p, const UnifiedReleaseInfo& s)
{
    // A list of member pointers: each text is copied only where the base has none. A new text
    // field has to be added here to take part.
    for (auto field : { &UnifiedReleaseInfo::musicBrainzId, &UnifiedReleaseInfo::discogsUrl, &UnifiedReleaseInfo::title,
                        &UnifiedReleaseInfo::artist, &UnifiedReleaseInfo::date, &UnifiedReleaseInfo::country,
                        &UnifiedReleaseInfo::status, &UnifiedReleaseInfo::label, &UnifiedReleaseInfo::catalogNumber,
                        &UnifiedReleaseInfo::barcode, &UnifiedReleaseInfo::packaging, &UnifiedReleaseInfo::releaseType,
                        &UnifiedReleaseInfo::dataQuality, &UnifiedReleaseInfo::notes })
        fillEmpty (p.*field, s.*field);
    // For ids and the year, 0 stands for unknown.
    if (p.discogsId == 0) p.discogsId = s.discogsId;
    if (p.discogsMasterId == 0) p.discogsMasterId = s.discogsMasterId;
    if (p.year == 0) p.year = s.year;
    appendMissing (p.secondaryTypes, s.secondaryTypes);
    appendMissing (p.genres, s.genres);
    appendMissing (p.styles, s.styles);
    appendMissing (p.coverArt.others, s.coverArt.others);
    mergeTags (p.tags, s.tags);
    mergeRelations (p.urlRelations, s.urlRelations);
    // Average and vote count move together, from the record with more votes, so an average is
    // never paired with the other service's count. Equal counts keep the base's.
    if (s.ratingVotes > p.ratingVotes)
    {
        p.rating = s.rating;
        p.ratingVotes = s.ratingVotes;
    }
    // Front and thumbnail are taken as a pair, and only when the base has neither, so that they do
    // not show two different pictures.
    if (p.coverArt.front.isEmpty() && p.coverArt.thumbnail.isEmpty()
        && (s.coverArt.front.isNotEmpty() || s.coverArt.thumbnail.isNotEmpty()))
    {
        p.coverArt.front = s.coverArt.front;
        p.coverArt.thumbnail = s.coverArt.thumbnail;
    }
    fillEmpty (p.coverArt.back, s.coverArt.back);
    // Track lists are replaced whole, not mixed, as the two services may divide a release
    // differently. The base's list gives way only below the capped score of the other: 32 against
    // 42 is replaced, 41 against 90 is kept.
    if (mediaScore (p.media) < std::min (mediaScore (s.media), 40))
        p.media = s.media;
    p.communityHave = std::max (p.communityHave, s.communityHave);
    p.communityWant = std::max (p.communityWant, s.communityWant);
    if (p.videos.empty())
        p.videos = s.videos;
    p.hasMusicBrainz = p.hasMusicBrainz || s.hasMusicBrainz;
    p.hasDiscogs = p.hasDiscogs || s.hasDiscogs;
    return p;
}

// Follows the same rules as mergeReleases: the base wins, lists are joined without repeats, and
// rating and votes move together.
UnifiedArtistInfo MetadataAggregateManager::mergeArtists (UnifiedArtistInfo p, const UnifiedArtistInfo& s)
{
    for (auto field : { &UnifiedArtistInfo::musicBrainzId, &UnifiedArtistInfo::name, &UnifiedArtistInfo::sortName,
                        &UnifiedArtistInfo::type, &UnifiedArtistInfo::realName, &UnifiedArtistInfo::profile,
                        &UnifiedArtistInfo::country, &UnifiedArtistInfo::gender, &UnifiedArtistInfo::disambiguation,
                        &UnifiedArtistInfo::beginDate, &UnifiedArtistInfo::endDate, &UnifiedArtistInfo::area,
                        &UnifiedArtistInfo::beginArea, &UnifiedArtistInfo::imageUrl, &UnifiedArtistInfo::thumbnailUrl })
        fillEmpty (p.*field, s.*field);
    if (p.discogsId == 0) p.discogsId = s.discogsId;
    mergeTags (p.tags, s.tags);
    appendMissing (p.nameVariations, s.nameVariations);
    appendMissing (p.aliases, s.aliases);
    mergeRelations (p.urlRelations, s.urlRelations);
    if (s.ratingVotes > p.ratingVotes)
    {
        p.rating = s.rating;
        p.ratingVotes = s.ratingVotes;
    }
    p.hasMusicBrainz = p.hasMusicBrainz || s.hasMusicBrainz;
    p.hasDiscogs = p.hasDiscogs || s.hasDiscogs;
    return p;
}

//==============================================================================
namespace aggregate_detail
{
// Guards tokenSource, which all default-constructed managers of the process share.
std::mutex tokenSourceLock;
DiscogsManager::TokenProvider tokenSource;

juce::String discogsTokenFromSource()
{
    DiscogsManager::TokenProvider source;
    {
        // Copied under the lock but called after it is released: a slow provider then blocks
        // nobody, and one that calls setDiscogsTokenSource does not deadlock on this non-recursive
        // mutex.
        const std::lock_guard<std::mutex> guard (tokenSourceLock);
        source = tokenSource;
    }
    return source ? source() : juce::String();
}
} // namespace aggregate_detail

// Takes effect for managers that already exist too, since they hold the function that reads the
// source and not a token.
void MetadataAggregateManager::setDiscogsTokenSource (DiscogsManager::TokenProvider source)
{
    const std::lock_guard<std::mutex> guard (tokenSourceLock);
    tokenSource = std::move (source);
}

MetadataAggregateManager::MetadataAggregateManager() : discogsManager (&discogsTokenFromSource) {}

// This form uses its own provider and does not read the shared token source.
MetadataAggregateManager::MetadataAggregateManager (const juce::String& musicBrainzUrl, const juce::String& coverArtUrl,
                                                    const juce::String& discogsUrl, DiscogsManager::TokenProvider tokenProvider)
    : MusicBrainzManager (musicBrainzUrl, coverArtUrl), discogsManager (discogsUrl, std::move (tokenProvider))
{
}

// The Discogs member ends first, then the MusicBrainz base; both on the message thread, so no
// continuation of either runs in between.
MetadataAggregateManager::~MetadataAggregateManager() = default;

void MetadataAggregateManager::abandon()
{
    // Two workers are in use, the Discogs client's own and the inherited one, so both have to be
    // told.
    discogsManager.getWorker().abandon();
    worker().abandon();
}

void MetadataAggregateManager::findBestRelease (const juce::String& artist, const juce::String& release, Callback callback)
{
    // Shared by both continuations, so it lives until the later one has run. pending has to start
    // at 2, one for each service.
    auto state = std::make_shared<ReleaseMergeState>();
    state->callback = std::move (callback);
    // The qualified name is needed: unqualified, it would find this method and not the base's.
    MusicBrainzManager::findBestRelease (artist, release, [this, state] (const std::vector<MbReleaseInfo>& list)
    {
        if (! list.empty())
        {
            state->mb = fromMusicBrainz (list.front());
            state->mbOk = true;
        }
        // Counted down for an empty answer as well; otherwise a service that finds nothing would
        // hold back the other's result. A plain countdown is enough because both continuations run
        // on the message thread.
        if (--state->pending == 0)
            finishReleaseMerge (state);
    });
    discogsManager.findBestRelease (artist, release, [this, state] (const std::vector<DgReleaseInfo>& list)
    {
        if (! list.empty())
        {
            state->dg = fromDiscogs (list.front());
            state->dgOk = true;
        }
        if (--state->pending == 0)
            finishReleaseMerge (state);
    });
}

void MetadataAggregateManager::findBestArtist (const juce::String& name, ArtistCallback callback)
{
    auto state = std::make_shared<ArtistMergeState>();
    state->callback = std::move (callback);
    // MusicBrainz takes two steps here, a search for up to five candidates and a lookup of the
    // chosen one, but counts as one pending part.
    searchArtist (name, 5, [this, state, name] (const std::vector<MbArtistInfo>& found)
    {
        if (found.empty())
        {
            // No lookup follows, so this part is counted down at once; the return keeps front()
            // from being called on an empty list.
            if (--state->pending == 0)
                finishArtistMerge (state);
            return;
        }
        // The service's first hit stands unless a later one has exactly the wanted name, ignoring
        // case. The pointer refers into found, so it is used only before this callback returns.
        const MbArtistInfo* chosen = &found.front();
        const auto wanted = OnlineService::lowerCase (name);
        for (const auto& a : found)
            if (OnlineService::lowerCase (a.name) == wanted)
            {
                chosen = &a;
                break;
            }
        lookupArtist (chosen->id, [this, state] (const std::vector<MbArtistInfo>& list)
        {
            if (! list.empty())
            {
                state->mb = artistFromMusicBrainz (list.front());
                state->mbOk = true;
            }
            if (--state->pending == 0)
                finishArtistMerge (state);
        });
    });
    discogsManager.findBestArtist (name, [this, state] (const std::vector<DgArtistInfo>& list)
    {
        if (! list.empty())
        {
            state->dg = artistFromDiscogs (list.front());
            state->dgOk = true;
        }
        if (--state->pending == 0)
            finishArtistMerge (state);
    });
}

void MetadataAggregateManager::finishReleaseMerge (std::shared_ptr<ReleaseMergeState> state)
{
    if (! state->callback)
        return;
    UnifiedReleaseInfo merged;
    // On equal scores MusicBrainz is the base, as the comparison is strict. With 45 against 52 the
    // Discogs record is the base and MusicBrainz fills its gaps.
    if (state->mbOk && state->dgOk)
        merged = scoreRelease (state->mb) < scoreRelease (state->dg) ? mergeReleases (state->dg, state->mb)
                                                                     : mergeReleases (state->mb, state->dg);
    else if (state->mbOk)
        merged = state->mb;
    else if (state->dgOk)
        merged = state->dg;

    // Logged before the post, which moves merged away. If neither service answered, a default
    // record is still posted, so the caller hears back.
    korvo::logLine ("[Aggregate] release merge: mbOk=" + juce::String (state->mbOk ? 1 : 0)
                             + " dgOk=" + juce::String (state->dgOk ? 1 : 0) + " title=[" + merged.title + "] year="
                             + juce::String (merged.year) + " label=[" + merged.label + "] genres=" + juce::String (merged.genres.size()));
    worker().post (state->callback, std::move (merged));
}

void MetadataAggregateManager::finishArtistMerge (std::shared_ptr<ArtistMergeState> state)
{
    if (! state->callback)
        return;
    UnifiedArtistInfo merged;
    // Same choice as for releases: the higher score is the base, and a tie goes to MusicBrainz.
    if (state->mbOk && state->dgOk)
        merged = scoreArtist (state->mb) < scoreArtist (state->dg) ? mergeArtists (state->dg, state->mb)
                                                                   : mergeArtists (state->mb, state->dg);
    else if (state->mbOk)
        merged = state->mb;
    else if (state->dgOk)
        merged = state->dg;
    worker().post (state->callback, std::move (merged));
}
