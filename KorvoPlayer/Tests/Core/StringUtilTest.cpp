/*
 * Pins down the exact text and yes-or-no answers that StringUtil gives, mostly through tables
 * whose rows pair an input with its expected result. In the large table every result is turned
 * into a string, so one comparison serves all the functions. Translation is state shared by the
 * whole process: the table counts on no mappings being set, and the last test installs some and
 * removes them again.
 */
#include <gtest/gtest.h>
#include "Utils/StringUtil.h"

using namespace StringUtil;

namespace
{
// A string literal passed to str would land here as well, since a pointer converts to bool, and
// would give true.
juce::String str (bool b) { return b ? "true" : "false"; }
// The bar shows where one entry ends, so [A|B] differs from [A, B]. An empty array and an array
// with one empty string both print as [].
juce::String str (const juce::StringArray& a) { return "[" + a.joinIntoString ("|") + "]"; }

// Months count from 0 as in juce::Time, so 5 is June and 11 is December. The final true asks for
// local time, which fixes the calendar day whatever the machine's time zone; the default of noon
// keeps plain dates away from midnight.
juce::Time localTime (int year, int month, int day, int hours = 12, int minutes = 0)
{
    return juce::Time (year, month, day, hours, minutes, 0, 0, true);
}

struct Case
{
    const char* what;
    // Some rows capture the test's locals by reference, so run must be called while that test is
    // still active.
    std::function<juce::String()> run;
    juce::String expected;
};
} // namespace

// Without a translation table the keys themselves are shown, which makes the keys visible here.
TEST (StringUtil, Table)
{
    // Fixed, so the date rows do not depend on the day they run. Seven days earlier is 13 June,
    // where the count of days gives way to a date; 3 January lies in the same year and shows no
    // year, while 31 December 2024 does.
    const auto now = localTime (2026, 5, 20, 15, 30); // 20 June 2026
    // Milliseconds let the rows sit right on both sides of a limit: 59999 is still JustNow, 60000
    // is the first minute.
    const auto ago = [now] (juce::int64 ms) { return now - juce::RelativeTime::milliseconds (ms); };
    // The wrapper has the bytes read as UTF-8, where the accented letter takes two bytes but is
    // one character. The fuzzy rows depend on that: this against Bjork is one edit, not two.
    const juce::String bjork = juce::CharPointer_UTF8 ("Bj\xc3\xb6rk");

    // Some rows round and others cut. Durations and percentages cut: 59.9 gives 0:59 and 0.999
    // gives 99%. Decibels round: -12.26 gives -12.3. Units are chosen before rounding, so 1048575
    // bytes is 1024.0 KB and 999.6 is 1000 Hz. Track time stops at 5999:59, while the abbreviated
    // form has no such cap: 7190000 s is 1997 h with 800 s left, hence 13m. Artist separators are
    // case-sensitive, so Feat. does not split, and just exact duplicates are dropped.
    // matchExtension folds the case of the file name but not of its argument.
    const Case cases[] = {
        { "duration 59.9", [] { return formatDuration (59.9); }, "0:59" },
        { "duration 3600", [] { return formatDuration (3600); }, "60:00" },
        { "duration -5", [] { return formatDuration (-5); }, "0:00" },
        { "duration 1e9", [] { return formatDuration (1e9); }, "5999:59" },
        { "duration NaN", [] { return formatDuration (std::nan ("")); }, "0:00" },
        { "duration inf", [] { return formatDuration (INFINITY); }, "5999:59" },
        { "abbrev 59", [] { return formatDurationAbbreviated (59); }, "0m" },
        { "abbrev 3599", [] { return formatDurationAbbreviated (3599); }, "59m" },
        { "abbrev 3660", [] { return formatDurationAbbreviated (3660); }, "1h 1m" },
        { "abbrev a 1,997-hour library", [] { return formatDurationAbbreviated (7190000); }, "1997h 13m" },
        { "abbrev huge", [] { return formatDurationAbbreviated (1e12); }, "277777777h 46m" },
        { "abbrev NaN", [] { return formatDurationAbbreviated (std::nan ("")); }, "0m" },
        { "abbrev -5", [] { return formatDurationAbbreviated (-5); }, "0m" },

        { "relative future", [&] { return formatRelativeDate (now + juce::RelativeTime::seconds (30), now); }, "JustNow" },
        { "relative 59.999 s", [&] { return formatRelativeDate (ago (59999), now); }, "JustNow" },
        { "relative 60 s", [&] { return formatRelativeDate (ago (60000), now); }, "1MAgo" },
        { "relative 3599 s", [&] { return formatRelativeDate (ago (3599000), now); }, "59MAgo" },
        { "relative 3600 s", [&] { return formatRelativeDate (ago (3600000), now); }, "1HAgo" },
        { "relative 24 h - 1 ms", [&] { return formatRelativeDate (ago (86399999), now); }, "23HAgo" },
        { "relative 24 h", [&] { return formatRelativeDate (ago (86400000), now); }, "1DAgo" },
        { "relative 7 d - 1 s", [&] { return formatRelativeDate (ago (604799000), now); }, "6DAgo" },
        { "relative 7 d", [&] { return formatRelativeDate (ago (604800000), now); }, "Jun 13" },
        { "relative January this year", [&] { return formatRelativeDate (localTime (2026, 0, 3), now); }, "Jan 3" },
        { "relative earlier year", [&] { return formatRelativeDate (localTime (2024, 11, 31), now); }, "Dec 31, 2024" },

        { "size 1023", [] { return formatFileSize (1023); }, "1023 B" },
        { "size -1", [] { return formatFileSize (-1); }, "-1 B" },
        { "size 1024", [] { return formatFileSize (1024); }, "1.0 KB" },
        { "size 1048575", [] { return formatFileSize (1048575); }, "1024.0 KB" },
        { "size 1048576", [] { return formatFileSize (1048576); }, "1.0 MB" },
        { "size 1 GiB", [] { return formatFileSize (1073741824); }, "1.00 GB" },
        { "size 3.5 TiB", [] { return formatFileSize ((juce::int64) 3848290697216); }, "3584.00 GB" },

        { "freq 999.4", [] { return formatFrequency (999.4); }, "999 Hz" },
        { "freq 999.6", [] { return formatFrequency (999.6); }, "1000 Hz" },
        { "freq 1000", [] { return formatFrequency (1000); }, "1.0 kHz" },
        { "freq 44100", [] { return formatFrequency (44100); }, "44.1 kHz" },

        { "dB 3", [] { return formatDecibels (3, 1); }, "+3.0 dB" },
        { "dB 0", [] { return formatDecibels (0, 1); }, "0.0 dB" },
        { "dB -0.04", [] { return formatDecibels (-0.04, 1); }, "-0.0 dB" },
        { "dB 0.04", [] { return formatDecibels (0.04, 1); }, "+0.0 dB" },
        { "dB -12.26", [] { return formatDecibels (-12.26, 1); }, "-12.3 dB" },

        { "percent 0.999", [] { return formatPercent (0.999, 0); }, "99%" },
        { "percent -0.5", [] { return formatPercent (-0.5, 0); }, "-50%" },
        { "percent 1", [] { return formatPercent (1.0, 0); }, "100%" },
        { "percent NaN", [] { return formatPercent (std::nan (""), 0); }, "0%" },

        { "tracks 0", [] { return formatTrackCount (0); }, "0 tracks" },
        { "tracks 1", [] { return formatTrackCount (1); }, "1 Track" },
        { "tracks 2", [] { return formatTrackCount (2); }, "2 tracks" },
        { "tracks -1", [] { return formatTrackCount (-1); }, "-1 tracks" },
        { "count 1", [] { return formatCount (1, " day", " days"); }, "1 day" },
        { "count 0", [] { return formatCount (0, " day", " days"); }, "0 days" },
        { "count 2", [] { return formatCount (2, " play", " plays"); }, "2 plays" },
        { "count -1", [] { return formatCount (-1, " time", " times"); }, "-1 times" },
        { "count 2^32+1", [] { return formatCount ((juce::int64) 4294967297, " play", " plays"); }, "4294967297 plays" },
        { "label 1", [] { return countLabel (1, "Song", "Songs"); }, "Song" },
        { "label 0", [] { return countLabel (0, "Song", "Songs"); }, "Songs" },
        { "label 2^32+1", [] { return countLabel ((juce::int64) 4294967297, "Song", "Songs"); }, "Songs" },

        { "album+artist", [] { return formatAlbumArtist ("Post", "Bjork"); }, "Post - Bjork" },
        { "artist only", [] { return formatAlbumArtist ("", "Bjork"); }, "Bjork" },
        { "album only", [] { return formatAlbumArtist ("Post", ""); }, "Post" },
        { "neither", [] { return formatAlbumArtist ("", ""); }, "" },

        { "title kept", [] { return fallbackTitle ("Song", "/m/a.flac"); }, "Song" },
        { "title from file", [] { return fallbackTitle ("", "/m/My.Song.flac"); }, "My.Song" },
        { "title no ext", [] { return fallbackTitle ("", "/m.d/README"); }, "README" },
        { "title hidden", [] { return fallbackTitle ("", "/m/.hidden"); }, ".hidden" },

        { "split feat", [] { return str (splitArtists ("Alpha feat. Beta")); }, "[Alpha|Beta]" },
        { "split Feat", [] { return str (splitArtists ("Alpha Feat. Beta")); }, "[Alpha Feat. Beta]" },
        { "split ft. and featuring", [] { return str (splitArtists ("A ft. B featuring C")); }, "[A|B|C]" },
        { "split featuring", [] { return str (splitArtists ("A featuring B")); }, "[A|B]" },
        { "split & ,", [] { return str (splitArtists ("A & B, C")); }, "[A|B|C]" },
        { "split bare slash", [] { return str (splitArtists ("AC/DC")); }, "[AC|DC]" },
        { "split duplicate", [] { return str (splitArtists ("Same / Same")); }, "[Same]" },
        { "split case dup", [] { return str (splitArtists ("Same;same")); }, "[Same|same]" },
        { "split pipes", [] { return str (splitArtists (" X | Y |Z+W ")); }, "[X|Y|Z|W]" },
        { "split spaces", [] { return str (splitArtists ("    ")); }, "[]" },
        { "split empty", [] { return str (splitArtists ("")); }, "[]" },
        { "split unicode", [&] { return str (splitArtists (bjork + " feat. Sigur R\xc3\xb3s")); },
          "[" + bjork + "|" + juce::String (juce::CharPointer_UTF8 ("Sigur R\xc3\xb3s")) + "]" },

        { "spaces tab", [] { return removeExtraSpaces ("  a\tb  \t c \n d  "); }, "a b c \n d" },

        { "ext MP3", [] { return str (matchExtension ("/x/Song.MP3", "mp3")); }, "true" },
        { "ext upper arg", [] { return str (matchExtension ("/x/song.mp3", "MP3")); }, "false" },
        { "ext dot only", [] { return str (matchExtension (".mp3", "mp3")); }, "true" },
        { "ext trailing dot", [] { return str (matchExtension ("song.", "mp3")); }, "false" },
        { "ext no dot", [] { return str (matchExtension ("mp3", "mp3")); }, "false" },
        { "ext short", [] { return str (matchExtension ("a", "")); }, "false" },
        { "ext longer", [] { return str (matchExtension ("a.mp34", "mp3")); }, "false" },
        { "ext folder dot", [] { return str (matchExtension ("/x.mp3/song", "mp3")); }, "false" },
        { "ext non-ascii", [] { return str (matchExtension (juce::CharPointer_UTF8 ("a.\xc3\x84"), "a")); }, "false" },

        { "video TS", [] { return str (isVideoFile ("/v/clip.TS")); }, "true" },
        { "video webm", [] { return str (isVideoFile ("clip.webm")); }, "true" },
        { "video mpg", [] { return str (isVideoFile ("/v/clip.mpg")); }, "false" },

        { "lowext flac", [] { return getLowerExtension ("/a.b/Track.FLAC"); }, "flac" },
        { "lowext none", [] { return getLowerExtension ("/a.b/Track"); }, "" },

        { "fuzzy 1 of 4", [] { return str (isFuzzyMatch ("rock", "rack", 2)); }, "true" },
        { "fuzzy 2 of 5", [] { return str (isFuzzyMatch ("metal", "mutel", 2)); }, "false" },
        { "fuzzy hip hop", [] { return str (isFuzzyMatch ("Hip Hop", "Hip-Hop", 2)); }, "true" },
        { "fuzzy case", [] { return str (isFuzzyMatch ("Ab", "ab", 2)); }, "true" },
        { "fuzzy case 2", [] { return str (isFuzzyMatch ("AB", "ab", 2)); }, "false" },
        { "fuzzy 10 chars 2 edits", [] { return str (isFuzzyMatch ("electronic", "elektronik", 2)); }, "true" },
        { "fuzzy 10 chars 3 edits", [] { return str (isFuzzyMatch ("electronic", "elektroniks", 2)); }, "false" },
        { "fuzzy empty", [] { return str (isFuzzyMatch ("", "", 2)); }, "true" },
        { "fuzzy empty vs 1", [] { return str (isFuzzyMatch ("", "a", 2)); }, "true" },
        { "fuzzy empty vs 2", [] { return str (isFuzzyMatch ("ab", "", 2)); }, "false" },
        { "fuzzy accents", [&] { return str (isFuzzyMatch (bjork, "Bjork", 2)); }, "true" },
        { "fuzzy accent = one code point", [] { return str (isFuzzyMatch (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9"), "ete", 2)); }, "false" },

        { "search empty", [] { return str (trackMatchesSearch ("", "", "", "", "")); }, "true" },
        { "search title", [] { return str (trackMatchesSearch ("LOVE", "Lovesong", "", "", "")); }, "true" },
        { "search name", [] { return str (trackMatchesSearch ("mix", "", "", "", "/m/remix.flac")); }, "true" },
        { "search none", [] { return str (trackMatchesSearch ("zz", "a", "b", "c", "d")); }, "false" },
    };

    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    // The fuzzy rows show that the edit limit of 2 is not enough by itself: two edits pass between
    // words of ten characters but fail at five, while a single edit passes even for Ab against ab.
    for (auto& c : cases)
        EXPECT_EQ (c.run(), c.expected) << c.what;
}

// A search ignores the case of letters beyond ASCII too, the same way whatever the language:
// German, Greek and Cyrillic pairs, and Turkish dotted and dotless I meeting the plain i.
TEST (StringUtil, SearchIgnoresTheCaseOfEveryAlphabet)
{
    const auto u = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    struct Match { const char* text; const char* query; bool found; };
    // Some literals are cut in two because a hex escape swallows every hex digit after it: without
    // the break, the b and e of berall would join the escape before them. In the Greek row the
    // capital sigma at the end has to meet the final form of the small letter, which is a
    // different character from the one inside the word.
    const Match cases[] = {
        { "Die \xc3\x84rzte", "\xc3\xa4rzte", true },                       // Die Ärzte / ärzte
        { "\xc3\xbc" "berall", "\xc3\x9c" "BERALL", true },                  // überall / ÜBERALL
        { "\xc4\xb0zmir Mar\xc5\x9f\xc4\xb1", "izmir", true },             // İzmir Marşı / izmir
        { "\xc4\xb1slak", "ISLAK", true },                                     // ıslak / ISLAK
        { "Istanbul", "\xc4\xb1stanbul", true },                               // Istanbul / ıstanbul
        { "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\xcf\x82", true }, // ΣΟΦΙΑΣ / σοφιας
        { "\xd0\x9a\xd0\x98\xd0\x9d\xd0\x9e", "\xd0\xba\xd0\xb8\xd0\xbd\xd0\xbe", true },    // КИНО / кино
        { "Love Song", "love s", true },
        { "Die \xc3\x84rzte", "arzte", false },                                // accents still count
        { "\xc3\xa4rzt", "\xc3\xa4rzte", false },                            // longer than the text
        { "anything", "", true },
    };
    for (const auto& c : cases)
    {
        // The checks below carry no label, so this adds the text and the query to any failure in
        // this round.
        SCOPED_TRACE (u (c.text) + " / " + u (c.query));
        // The text comes first here, whereas trackMatchesSearch takes the query first.
        EXPECT_EQ (containsIgnoringCase (u (c.text), u (c.query)), c.found);
        // A track list's filter finds the track by each of its fields.
        EXPECT_EQ (trackMatchesSearch (u (c.query), u (c.text), "", "", ""), c.found);
        // The other fields are empty, so a non-empty query can be found through this argument
        // alone.
        EXPECT_EQ (trackMatchesSearch (u (c.query), "", "", u (c.text), ""), c.found);
    }
}

TEST (StringUtil, TranslatedKeysAroundUntranslatedNumbers)
{
    // JUCE takes ownership of the new object. The false keeps keys case-sensitive. Spaces belong
    // to the keys and values: the key for hours ends in a blank, and its value brings a blank on
    // both sides because the numbers are joined to it directly.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        "language: Test\n\"MAgo\" = \" min ago\"\n\"tracks\" = \"Titel\"\n\"h \" = \" Std. \"\n\"m\" = \" Min.\"\n", false));

    // Read once and used for both arguments, so the difference is exactly five minutes however
    // long the call takes.
    const auto now = juce::Time::getCurrentTime();
    const auto relative = formatRelativeDate (now - juce::RelativeTime::minutes (5), now);
    const auto count = formatTrackCount (12);
    // 7260 s is two hours of 3600 s and one minute of 60 s.
    const auto abbreviated = formatDurationAbbreviated (7260);
    // Puts back the state in which keys show as themselves, which the table test needs when it
    // runs later in the same process. The three results are finished strings and keep their
    // translated text.
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_EQ (relative, "5 min ago");
    // Twelve takes the plural key. Its translation has no leading blank, so the space after the
    // number comes from formatTrackCount, unlike the minutes above, where the translation supplies
    // it.
    EXPECT_EQ (count, "12 Titel");
    EXPECT_EQ (abbreviated, "2 Std. 1 Min.");
}
