/*
 * Turns numbers, dates, names and paths into display text, and compares texts for search. Counted
 * words go through countWord(), which asks a table of plural rules for the form the installed
 * language needs and looks up the matching translation key. Artist splitting and fuzzy matching
 * first unpack the text into code points so they can index it. The searches share foldCase(),
 * which relies on one set of Unicode case tables loaded on first use. Apart from those tables and
 * the installed translations, no state is kept between calls.
 */
#include "Utils/StringUtil.h"

#include <charconv>
#include <clocale>
#include <cstring>
#include <cwctype>

namespace
{
constexpr int maxDurationSeconds = 359999; // 99:59:59

// NaN and out-of-range values are caught before the cast, where converting them to int would be
// undefined.
int clampDurationSeconds (double seconds)
{
    if (std::isnan (seconds) || seconds <= 0.0)
        return 0;

    if (seconds >= (double) maxDurationSeconds)
        return maxDurationSeconds;

    return (int) seconds; // truncates toward zero
}

// printf-style "%.Nf" without the C locale's decimal separator getting a say.
juce::String fixed (double value, int decimals)
{
    // The limit keeps the longest result inside the buffer: 309 digits, a sign, a point and 20
    // decimals make 331 characters.
    decimals = juce::jlimit (0, 20, decimals);
    char buffer[400];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

    if (result.ec != std::errc())
        return juce::String::formatted ("%.*f", decimals, value);

    // std::to_chars writes no terminating zero, so the length comes from its end pointer.
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// Without a slash the index is -1, and adding 1 selects the whole text.
juce::String lastPathComponent (const juce::String& path)
{
    return path.substring (path.lastIndexOfChar ('/') + 1);
}

// These split names even without spaces around them, so "A/B" is two artists.
bool isArtistSeparator (juce::juce_wchar c)
{
    return c == '&' || c == '+' || c == ',' || c == '/' || c == ';' || c == '|';
}

// Marks that are swallowed together with the space on each side. '|' is absent, yet "A | B" still
// splits: the plain separator test catches it and trimming drops the spaces.
bool isSpacedSeparator (juce::juce_wchar c)
{
    return c == '+' || c == '/' || c == '&' || c == ';' || c == ',';
}

// Case-sensitive, and `word` must be ASCII because its bytes are compared with whole code points.
bool matchesAt (const std::vector<juce::juce_wchar>& text, size_t pos, const char* word)
{
    const auto length = std::strlen (word);

    if (pos + length > text.size())
        return false;

    for (size_t i = 0; i < length; ++i)
        if (text[pos + i] != (juce::juce_wchar) (unsigned char) word[i])
            return false;

    return true;
}

// UTF-8 text has to be walked to reach the nth character; the vector gives direct access by index.
std::vector<juce::juce_wchar> codePoints (const juce::String& text)
{
    std::vector<juce::juce_wchar> result;
    result.reserve ((size_t) text.length());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        result.push_back (p.getAndAdvance());

    return result;
}
} // namespace

// Minutes are not carried into hours: 3725 seconds reads "62:05", and the cap reads "5999:59".
juce::String StringUtil::formatDuration (double seconds)
{
    const int total = clampDurationSeconds (seconds);
    return juce::String::formatted ("%d:%02d", total / 60, total % 60);
}

juce::String StringUtil::formatDurationAbbreviated (double seconds)
{
    // Totals (a library, a year of listening) run far past 99 hours: the hours are not capped,
    // or a 2,000-hour library would read "99h 59m". The bound only keeps the number an integer.
    const auto total = std::isnan (seconds) || seconds <= 0.0 ? (juce::int64) 0
                                                             : (juce::int64) juce::jmin (seconds, 1.0e15);

    if (total < 3600)
        return juce::String (total / 60) + juce::translate ("m");

    // Seconds are dropped, not rounded: 7265 is 2 hours with 65 seconds left, hence 1 minute.
    return juce::String (total / 3600) + juce::translate ("h ") + juce::String ((total % 3600) / 60) + juce::translate ("m");
}

juce::String StringUtil::formatRelativeDate (juce::Time time)
{
    return formatRelativeDate (time, juce::Time::getCurrentTime());
}

// Whole units are counted downwards, so 7199 seconds is still 1 hour. From seven days on (604800
// seconds) the calendar date is shown instead. A time later than `now`, as after a clock change,
// counts as just now.
juce::String StringUtil::formatRelativeDate (juce::Time time, juce::Time now)
{
    const juce::int64 difference = now.toMilliseconds() - time.toMilliseconds();

    if (difference < 0)
        return juce::translate ("JustNow");

    const juce::int64 seconds = difference / 1000;

    if (seconds <= 59)
        return juce::translate ("JustNow");

    if (seconds <= 3599)
        return juce::String (seconds / 60) + juce::translate ("MAgo");

    if (seconds < 86400)
        return juce::String (seconds / 3600) + juce::translate ("HAgo");

    if (seconds <= 604799)
        return juce::String (seconds / 86400) + juce::translate ("DAgo");

    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

    auto text = juce::String (months[juce::jlimit (0, 11, time.getMonth())]) + " " + juce::String (time.getDayOfMonth());

    // The year appears only when it differs from that of `now`, so a date from last December
    // carries it in January.
    if (time.getYear() != now.getYear())
        text << ", " << time.getYear();

    return text;
}

// Units step by 1024: 1536 bytes gives "1.5 KB". Gigabytes get a second decimal, as a tenth of one
// is already about 100 MB.
juce::String StringUtil::formatFileSize (juce::int64 bytes)
{
    constexpr juce::int64 kb = 1024, mb = kb * 1024, gb = mb * 1024;

    if (bytes < kb)
        return juce::String (bytes) + " B";

    if (bytes < mb)
        return fixed ((double) bytes / (double) kb, 1) + " KB";

    if (bytes < gb)
        return fixed ((double) bytes / (double) mb, 1) + " MB";

    return fixed ((double) bytes / (double) gb, 2) + " GB";
}

juce::String StringUtil::formatFrequency (double hertz)
{
    if (hertz < 1000.0)
        return fixed (hertz, 0) + " Hz";

    return fixed (hertz / 1000.0, 1) + " kHz";
}

juce::String StringUtil::formatDecibels (double decibels, int decimals)
{
    const auto text = fixed (decibels, decimals) + " dB";
    // The minus comes with the number, so only the plus is added; the sign is taken from the value
    // before rounding, and zero gets none.
    return decibels > 0.0 ? "+" + text : text;
}

juce::String StringUtil::formatPercent (double fraction, int /*decimals*/)
{
    // NaN and values beyond int would make the conversion undefined. A product a rounding error
    // away from a whole number is that number: 0.29 * 100 comes out as 28.999999999999996.
    const double scaled = std::isnan (fraction) ? 0.0 : fraction * 100.0;
    const double whole = std::round (scaled);
    // The tolerance grows with the size of the number, as rounding errors do. Anything further
    // from a whole number is cut, not rounded: 0.556 gives 55.6, which is 0.4 away from 56, and
    // shows "55%".
    const double percent = std::abs (scaled - whole) <= 1.0e-9 * juce::jmax (1.0, std::abs (whole)) ? whole : std::trunc (scaled);
    // Infinity fails the comparison above, passes through trunc unchanged and ends at the int
    // limit here.
    const double limited = juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), percent);
    return juce::String ((int) limited) + "%";
}

namespace
{
using StringUtil::PluralForm;

// The last digit decides, except for 11 to 14: 21 is one and 22 is few, but 11, 12 and 5 are many.
PluralForm russianForm (juce::uint64 n)
{
    if (n % 10 == 1 && n % 100 != 11)
        return PluralForm::one;
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14))
        return PluralForm::few;
    return PluralForm::many;
}

// Beyond 2 the last two digits decide: 103 is few and 111 is many, while 100, 101 and 102 fall
// through to other.
PluralForm arabicForm (juce::uint64 n)
{
    if (n <= 2)
        return n == 0 ? PluralForm::zero : n == 1 ? PluralForm::one : PluralForm::two;
    if (n % 100 >= 3 && n % 100 <= 10)
        return PluralForm::few;
    if (n % 100 >= 11)
        return PluralForm::many;
    return PluralForm::other;
}

// French and Brazilian Portuguese count 0 with 1 ("0 écoute").
PluralForm zeroOrOneForm (juce::uint64 n)
{
    return n <= 1 ? PluralForm::one : PluralForm::other;
}

// Japanese, Korean, Chinese, Thai, Vietnamese and Indonesian do not inflect a counted noun.
PluralForm otherForm (juce::uint64)
{
    return PluralForm::other;
}

// One language's plural rule. The function picks the form for a count, and extraForms lists what
// that function can return besides one and other, so the two must be changed together.
struct PluralRule
{
    const char* language;  // as the language file names itself
    const char* locale;
    PluralForm (*formOf) (juce::uint64);
    // An initializer_list does not own its elements. They last here because the rules are
    // brace-initialised in a namespace constant; a rule built inside a function and returned would
    // point at dead storage.
    std::initializer_list<PluralForm> extraForms;  // the forms besides one and other
};

// The shipped languages whose rule is not "one for exactly 1, other for the rest" (English,
// German, Spanish). A count's plural key holds the "other" form (also the plain plural of a
// title: "Songs"). The "many" that French, Portuguese and Spanish keep for whole millions
// ("1 million de titres") reads as the plural: a count here is written in digits.
const PluralRule pluralRules[] = {
    { "Russian", "ru", russianForm, { PluralForm::few, PluralForm::many } },
    { "Arabic", "ar", arabicForm, { PluralForm::zero, PluralForm::two, PluralForm::few, PluralForm::many } },
    { "French", "fr", zeroOrOneForm, {} },
    { "Portuguese (Brazil)", "pt-BR", zeroOrOneForm, {} },
    { "Japanese", "ja", otherForm, {} },
    { "Korean", "ko", otherForm, {} },
    { "Chinese (Simplified)", "zh-Hans", otherForm, {} },
    { "Chinese (Traditional)", "zh-Hant", otherForm, {} },
    { "Thai", "th", otherForm, {} },
    { "Vietnamese", "vi", otherForm, {} },
    { "Indonesian", "id", otherForm, {} },
};

// The name must match exactly, case included. Null means the default rule applies, not an error.
const PluralRule* pluralRuleOf (const juce::String& languageName)
{
    for (const auto& rule : pluralRules)
        if (languageName == rule.language)
            return &rule;
    return nullptr;
}

// Subtracts in unsigned arithmetic because negating the smallest int64 would overflow. For -21 the
// result is 21, so a negative count takes the form of its positive twin.
juce::uint64 magnitude (juce::int64 count)
{
    return count < 0 ? (juce::uint64) 0 - (juce::uint64) count : (juce::uint64) count;
}

// With no translations installed the name is empty, matches no rule and so gets the default
// one/other choice.
juce::String installedLanguage()
{
    auto* strings = juce::LocalisedStrings::getCurrentMappings();
    return strings != nullptr ? strings->getLanguageName() : juce::String();
}

// `one` and `many` are translation keys. A further form is looked up under the plural key with its
// name appended: for "tracks" and 3 in Russian that is "tracks|few".
juce::String countWord (juce::int64 count, const char* one, const char* many)
{
    const auto language = installedLanguage();
    const auto form = StringUtil::pluralFormOf (count, language);
    if (form == PluralForm::one)
        return juce::translate (one);
    if (form == PluralForm::other)
        return juce::translate (many);
    // A file that lacks the form still shows the plural rather than the key.
    const auto formKey = juce::String (many) + "|" + StringUtil::pluralFormName (form);
    return juce::translate (formKey, juce::translate (many));
}
} // namespace

StringUtil::PluralForm StringUtil::pluralFormOf (juce::int64 count, const juce::String& languageName)
{
    if (const auto* rule = pluralRuleOf (languageName))
        return rule->formOf (magnitude (count));
    // The default looks at the signed count, so -1 is other here, whereas the table's rules would
    // see 1.
    return count == 1 ? PluralForm::one : PluralForm::other;
}

// countWord() builds translation keys from these names, so changing one breaks the lookup of that
// form in the language files.
const char* StringUtil::pluralFormName (PluralForm form)
{
    switch (form)
    {
        case PluralForm::zero:  return "zero";
        case PluralForm::one:   return "one";
        case PluralForm::two:   return "two";
        case PluralForm::few:   return "few";
        case PluralForm::many:  return "many";
        case PluralForm::other: return "other";
    }
    // Reached only by a value outside the enumerators.
    return "other";
}

// Empty both for a language outside the table and for one that needs no further forms.
juce::StringArray StringUtil::extraPluralForms (const juce::String& languageName)
{
    juce::StringArray names;
    if (const auto* rule = pluralRuleOf (languageName))
        for (auto form : rule->extraForms)
            names.add (pluralFormName (form));
    return names;
}

// Languages on the default rule, such as English, give an empty text, as unknown names do.
juce::String StringUtil::pluralLocale (const juce::String& languageName)
{
    const auto* rule = pluralRuleOf (languageName);
    return rule != nullptr ? rule->locale : "";
}

juce::String StringUtil::formatTrackCount (int count)
{
    return juce::String (count) + " " + countWord (count, "Track", "tracks");
}

// No space is put between number and word, unlike in formatTrackCount(); the translated word has
// to bring its own.
juce::String StringUtil::formatCount (juce::int64 count, const char* one, const char* many)
{
    return juce::String (count) + countWord (count, one, many);
}

juce::String StringUtil::countLabel (juce::int64 count, const char* one, const char* many)
{
    return countWord (count, one, many);
}

juce::String StringUtil::formatAlbumArtist (const juce::String& album, const juce::String& artist)
{
    if (artist.isEmpty())
        return album;

    if (album.isEmpty())
        return artist;

    return album + " - " + artist;
}

// The last dot ends the name, so "song.live.mp3" becomes "song.live". A dot in first place is part
// of the name: ".hidden" stays whole.
juce::String StringUtil::fallbackTitle (const juce::String& title, const juce::String& filePath)
{
    if (title.isNotEmpty())
        return title;

    const auto name = lastPathComponent (filePath);
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

// Collects characters into `current` and closes a name at each separator. "A feat. B & C, A" gives
// A, B and C: the second A is a duplicate and is dropped.
juce::StringArray StringUtil::splitArtists (const juce::String& artists)
{
    juce::StringArray result;

    if (artists.isEmpty())
        return result;

    const auto text = codePoints (artists);
    juce::String current;

    // Empty pieces, as between the commas of "A,,B", are skipped. Duplicates are compared with
    // case, and the first occurrence keeps its place.
    auto finishName = [&] {
        const auto name = current.trim();
        current.clear();

        if (name.isNotEmpty() && ! result.contains (name))
            result.add (name);
    };

    for (size_t i = 0; i < text.size();)
    {
        const auto c = text[i];

        if (c == ' ')
        {
            // The spaces on both sides keep a word such as "defeat." from splitting. Matching is
            // case-sensitive, and each jump equals the length of its pattern: 7, 5 and 11
            // characters.
            if (matchesAt (text, i, " feat. ")) { i += 7; finishName(); continue; }
            if (matchesAt (text, i, " ft. "))   { i += 5; finishName(); continue; }
            if (matchesAt (text, i, " featuring ")) { i += 11; finishName(); continue; }

            if (i + 2 < text.size() && isSpacedSeparator (text[i + 1]) && text[i + 2] == ' ')
            {
                i += 3;
                finishName();
                continue;
            }

            current += c;
            ++i;
            continue;
        }

        if (isArtistSeparator (c))
        {
            finishName();
            ++i;
            continue;
        }

        current += c;
        ++i;
    }

    // The last name has no separator after it, so it is closed here.
    finishName();
    return result;
}

// Only spaces and tabs are merged, a tab becoming a space; a line break inside the text is kept
// and ends the run.
juce::String StringUtil::removeExtraSpaces (const juce::String& text)
{
    const auto trimmed = text.trim();
    juce::String result;
    result.preallocateBytes (trimmed.getNumBytesAsUTF8());
    bool inRun = false;

    for (auto p = trimmed.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == ' ' || c == '\t')
        {
            if (! inRun)
                result += ' ';
            inRun = true;
        }
        else
        {
            result += c;
            inRun = false;
        }
    }

    return result;
}

// `ext` must be lower-case ASCII without the dot, since only the path's side is lowered:
// "Song.MP3" matches "mp3" but not "MP3".
bool StringUtil::matchExtension (const juce::String& path, const char* ext)
{
    if (ext == nullptr || path.length() <= 1)
        return false;

    // The dot may belong to a folder name; the suffix then contains a slash and matches no plain
    // extension.
    const int dot = path.lastIndexOfChar ('.');

    if (dot < 0 || dot == path.length() - 1)
        return false;

    auto suffix = path.getCharPointer() + (dot + 1);
    const auto extLength = std::strlen (ext);

    if ((size_t) suffix.length() != extLength)
        return false;

    for (size_t i = 0; i < extLength; ++i)
    {
        auto c = suffix.getAndAdvance();

        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';

        if (c != (juce::juce_wchar) (unsigned char) ext[i])
            return false;
    }

    return true;
}

// Judges by the extension alone; the file is not opened.
bool StringUtil::isVideoFile (const juce::String& path)
{
    static const char* const videoExtensions[] = { "mkv", "avi", "asf", "mov", "mp4", "m4v",
                                                   "wmv", "3gp", "webm", "ts", "flv" };

    for (auto* ext : videoExtensions)
        if (matchExtension (path, ext))
            return true;

    return false;
}

// Looks for the dot in the last path component only, so "a.b/readme" has no extension. Unlike
// fallbackTitle(), a leading dot counts: ".hidden" gives "hidden".
juce::String StringUtil::getLowerExtension (const juce::String& path)
{
    const auto name = lastPathComponent (path);
    const int dot = name.lastIndexOfChar ('.');
    return dot < 0 ? juce::String() : name.substring (dot + 1).toLowerCase();
}

// Compares by edit distance: the fewest insertions, deletions and replacements that turn one text
// into the other. Case counts as a difference.
bool StringUtil::isFuzzyMatch (const juce::String& a, const juce::String& b, int)
{
    auto outer = codePoints (a);
    auto inner = codePoints (b);

    // With the longer text outside, the unsigned subtraction below cannot wrap and the rows are
    // sized by the shorter text.
    if (outer.size() < inner.size())
        std::swap (outer, inner);

    // One edit is allowed for every five characters of the shorter text, and at least one:
    // "colour" and "color" differ by one edit with a threshold of 1, so they match.
    const size_t threshold = std::max<size_t> (1, inner.size() / 5);

    // The distance is at least the difference in length.
    if (outer.size() - inner.size() > threshold)
        return false;

    // Two rows are enough: `previous` holds the distances from the outer text's first i - 1
    // characters to each prefix of the inner text, and `row` those for i.
    std::vector<size_t> previous (inner.size() + 1), row (inner.size() + 1);

    for (size_t j = 0; j <= inner.size(); ++j)
        previous[j] = j;

    for (size_t i = 1; i <= outer.size(); ++i)
    {
        row[0] = i;

        for (size_t j = 1; j <= inner.size(); ++j)
        {
            const size_t substitution = previous[j - 1] + (outer[i - 1] == inner[j - 1] ? 0 : 1);
            // The cheapest of dropping an outer character, adding an inner one, or pairing the
            // two, which costs nothing when they are equal.
            row[j] = std::min ({ previous[j] + 1, row[j - 1] + 1, substitution });
        }

        std::swap (previous, row);
    }

    // The last swap left the finished row in `previous`.
    return previous[inner.size()] <= threshold;
}

namespace
{
// The process runs in the "C" locale, whose case tables know ASCII letters only (the framework's
// ignoring-case calls then miss "Ärzte" for "ärzte"). C.UTF-8 has the tables of every alphabet
// and none of a language's own rules, so the result does not follow the user's locale.
locale_t unicodeCaseTables()
{
    // Loaded once and kept for the whole run. newlocale gives 0 when the system lacks this locale,
    // which foldCase() has to allow for.
    static const locale_t tables = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    return tables;
}

// Upper then lower case: I, i, İ and ı all end as i, and Σ, σ and ς as σ.
juce::juce_wchar foldCase (juce::juce_wchar c, locale_t tables)
{
    // ASCII needs no tables, so it folds even when they could not be loaded.
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    // Without tables other letters match only in the same case.
    if (tables == (locale_t) 0)
        return c;
    return (juce::juce_wchar) towlower_l (towupper_l ((wint_t) c, tables), tables);
}
} // namespace

// Tries each position of the text and compares folded characters from there. An empty part is
// found in any text, even an empty one.
bool StringUtil::containsIgnoringCase (const juce::String& text, const juce::String& part)
{
    if (part.isEmpty())
        return true;
    const auto tables = unicodeCaseTables();
    // Folded once, ahead of the loop, so most positions are rejected with a single comparison.
    const auto first = foldCase (*part.getCharPointer(), tables);
    for (auto start = text.getCharPointer(); ! start.isEmpty(); ++start)
    {
        if (foldCase (*start, tables) != first)
            continue;
        auto t = start, p = part.getCharPointer();
        for (;;)
        {
            // The part is tested before the text, or a match ending at the text's last character
            // would be missed: "bc" in "Abc" uses up both at once.
            if (p.isEmpty())
                return true;
            if (t.isEmpty())
                return false; // what is left of the text is shorter than the part
            if (foldCase (t.getAndAdvance(), tables) != foldCase (p.getAndAdvance(), tables))
                break;
        }
    }
    return false;
}

// Folds one character to one character, so the length in characters stays the same and "ß" does
// not become "ss".
juce::String StringUtil::foldedCase (const juce::String& text)
{
    const auto tables = unicodeCaseTables();
    std::vector<juce::juce_wchar> folded;
    folded.reserve ((size_t) text.length() + 1);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        folded.push_back (foldCase (p.getAndAdvance(), tables));
    // CharPointer_UTF32 carries no length and reads up to a zero.
    folded.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (folded.data()));
}

// The whole query has to occur within a single field; words spread over title and artist do not
// match.
bool StringUtil::trackMatchesSearch (const juce::String& query, const juce::String& title, const juce::String& artist,
                                     const juce::String& album, const juce::String& name)
{
    return query.isEmpty()
        || containsIgnoringCase (title, query)
        || containsIgnoringCase (artist, query)
        || containsIgnoringCase (album, query)
        || containsIgnoringCase (name, query);
}

juce::String StringUtil::bytesShownAsAscii (const std::string& bytes)
{
    juce::String shown;
    for (const auto c : bytes)
    {
        // char may be signed: without the cast the byte C3 would be negative and print as
        // FFFFFFC3.
        const auto b = (unsigned char) c;
        // Printable ASCII stays as it is; a line feed becomes \x0A. A backslash is not escaped, so
        // the result is for reading and cannot be turned back into the bytes with certainty.
        if (b >= 0x20 && b < 0x7f)
            shown << (char) b;
        else
            shown << "\\x" << juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase();
    }
    return shown;
}
