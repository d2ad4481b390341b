#pragma once

#include <juce_core/juce_core.h>

// Small stateless text helpers shared by list painting, search filters and services.
// Safe from any thread; translated words go through juce::translate, numbers never do.
namespace StringUtil
{
// "m:ss" (minutes not folded into hours); input clamped to 0..359999 s, NaN as 0.
juce::String formatDuration (double seconds);
// "12m" under an hour, else "1h 2m" (via the "m" and "h " translation keys); hours not capped.
juce::String formatDurationAbbreviated (double seconds);

// "JustNow", N "MAgo" / "HAgo" / "DAgo", else "Mon d" with ", yyyy" for another year.
juce::String formatRelativeDate (juce::Time time);
juce::String formatRelativeDate (juce::Time time, juce::Time now);

// "n B", "x.x KB", "x.x MB", "x.xx GB" in powers of 1024.
juce::String formatFileSize (juce::int64 bytes);
// "999 Hz", "44.1 kHz".
juce::String formatFrequency (double hertz);
// "+3.0 dB", "0.0 dB", "-1.5 dB".
juce::String formatDecibels (double decibels, int decimals);
// Whole percent, truncated toward zero: 0.999 -> "99%".
juce::String formatPercent (double fraction, int decimals);
// The form a counted word takes, by the CLDR plural rule of the language (whole numbers).
// Languages outside the rules table take "one" for exactly 1 and "other" for every other count.
enum class PluralForm { zero, one, two, few, many, other };
PluralForm pluralFormOf (juce::int64 count, const juce::String& languageName);
const char* pluralFormName (PluralForm form);
// The forms of a language beyond "one" and "other" (Russian: "few", "many"). The singular key
// holds "one", the plural key "other", and each further form is the key "<plural key>|<form>".
juce::StringArray extraPluralForms (const juce::String& languageName);
// The language's code for a page's Intl.PluralRules, empty for the languages outside the table.
juce::String pluralLocale (const juce::String& languageName);

// "1 Track" / "n tracks" (translation keys "Track" and "tracks").
juce::String formatTrackCount (int count);
// A count and the translation of its noun in the form the installed language wants for it: the
// key `one`, the key `many`, or "many|few" and the like in languages with more forms. The keys
// begin with the space between number and noun (" play" / " plays").
juce::String formatCount (juce::int64 count, const char* one, const char* many);
// The translation of a count's label alone, for a number drawn apart from it ("1" "Song").
juce::String countLabel (juce::int64 count, const char* one, const char* many);
juce::String formatAlbumArtist (const juce::String& album, const juce::String& artist);
// The title, or the file's name without extension when the title is empty.
juce::String fallbackTitle (const juce::String& title, const juce::String& filePath);

// Splits "A feat. B & C, D" into unique names in order of first appearance.
juce::StringArray splitArtists (const juce::String& artists);
// Trims both ends and folds runs of spaces/tabs inside to one space.
juce::String removeExtraSpaces (const juce::String& text);
// True when the text after the last "." equals ext (ASCII letters of the path folded to lower case).
// ext must be lower case, without the dot.
bool matchExtension (const juce::String& path, const char* ext);
bool isVideoFile (const juce::String& path);
// Extension of the last path component, lower case, without the dot ("" when none).
juce::String getLowerExtension (const juce::String& path);
// Levenshtein distance (code points, case-sensitive) within max(1, shorter length / 5).
// The third argument is accepted for the callers' sake and does not change the result.
bool isFuzzyMatch (const juce::String& a, const juce::String& b, int unused = 0);
// True when `part` occurs in `text` with the case of every letter ignored, for all alphabets alike
// (Ä/ä, Σ/σ/ς, and I/i/İ/ı all meet); accents still count. Empty `part` is always found.
bool containsIgnoringCase (const juce::String& text, const juce::String& part);
// The text with every letter in that same folded case (lower case for ASCII), one character for one.
juce::String foldedCase (const juce::String& text);
// Empty query, or a substring of title, artist, album or name, ignoring case as above.
bool trackMatchesSearch (const juce::String& query, const juce::String& title, const juce::String& artist,
                         const juce::String& album, const juce::String& name);

// A name in bytes that may not be UTF-8 (from the file system or the command line), shown with
// every byte outside printable ASCII as \xNN, so that a log line or a message can hold it.
juce::String bytesShownAsAscii (const std::string& bytes);
} // namespace StringUtil
