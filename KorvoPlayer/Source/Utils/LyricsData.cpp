/*
 * Turns lyric text into a time-ordered array of entries and tracks which entry is active at a
 * playback position. A file is read whole, decoded to one string and handed to a parser:
 * parseLrcContent picks stamped, list or plain reading by the content, while parseTtmlContent
 * walks an XML tree. The stamped and list parsers gather RawLine records, stable-sort them by time
 * and then build entries; the TTML path builds entries first and sorts them in place. That
 * ascending order is what indexAt relies on. Parsing starts with clear(), so a new text replaces
 * the old entries and resets the active index, while the listeners stay registered.
 */
#include "Utils/LyricsData.h"
#include "Utils/SafeFileIO.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isBlank (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// ASCII digits only, so subtracting '0' gives 0 to 9 and the casts to char in decimalPrefix lose
// nothing; a digit of another script ends the number.
bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// Leading blanks, an optional sign, then digits; no digits gives 0.
int integerPrefix (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (isBlank (*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');
    juce::int64 value = 0;
    while (isDigit (*p))
    {
        // The clamp runs after each digit, so the largest intermediate is 2147483647 * 10 + 9,
        // which fits 64 bits however long the digit run is.
        value = value * 10 + (p.getAndAdvance() - '0');
        if (value > std::numeric_limits<int>::max())
            value = std::numeric_limits<int>::max();
    }
    return (int) (negative ? -value : value);
}

// Leading blanks, an optional sign, digits with an optional fraction and exponent; reading stops
// where the number cannot go on. No number gives 0. Never reads "inf", "nan" or hex forms.
double decimalPrefix (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (isBlank (*p)) ++p;
    // Collects only characters that have passed the checks below, so from_chars never sees a form
    // this function does not accept.
    std::string s;
    if (*p == '-' || *p == '+')
        s += (char) p.getAndAdvance();
    bool digits = false;
    while (isDigit (*p)) { s += (char) p.getAndAdvance(); digits = true; }
    if (*p == '.')
    {
        // Looks one past the dot before consuming it: "5." and ".5" are numbers, a dot with no
        // digit on either side is not.
        auto q = p;
        ++q;
        if (digits || isDigit (*q))
        {
            s += (char) p.getAndAdvance();
            while (isDigit (*p)) { s += (char) p.getAndAdvance(); digits = true; }
        }
    }
    if (! digits)
        return 0.0;
    if (*p == 'e' || *p == 'E')
    {
        // The exponent is read through a copy and kept only when a digit follows, so "2e" or "2em"
        // still reads as 2.
        auto q = p;
        ++q;
        std::string exponent = "e";
        if (*q == '-' || *q == '+')
            exponent += (char) q.getAndAdvance();
        if (isDigit (*q))
        {
            while (isDigit (*q)) exponent += (char) q.getAndAdvance();
            s += exponent;
        }
    }
    // from_chars accepts a leading minus but not a plus.
    if (s[0] == '+')
        s.erase (0, 1);
    double value = 0.0;
    const auto r = std::from_chars (s.data(), s.data() + s.size(), value);
    // from_chars leaves value untouched when the number does not fit, so 1e999 is turned into the
    // largest finite double here instead of falling through as 0.
    if (r.ec == std::errc::result_out_of_range)
        return s[0] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    return r.ec == std::errc() ? value : 0.0;
}

// Tag name without its namespace prefix, so "p" and "tt:p" match alike; the prefix is not checked
// against any declaration.
juce::String localName (const juce::XmlElement& e)
{
    const auto& tag = e.getTagName();
    return tag.containsChar (':') ? tag.fromFirstOccurrenceOf (":", false, false) : tag;
}

// The value loses its prefix, but the attribute itself is looked up by the literal name
// "ttm:role". A span without it gives an empty role and is treated as an ordinary word.
juce::String roleOf (const juce::XmlElement& span)
{
    auto role = span.getStringAttribute ("ttm:role");
    return role.containsChar (':') ? role.fromFirstOccurrenceOf (":", false, false) : role;
}

// One text at one time, before sorting and merging. A stamped line with several stamps yields one
// of these per stamp; the list format leaves words empty.
struct RawLine
{
    double time = 0.0;
    juce::String text;
    juce::Array<LyricsData::WordTiming> words;
};

// One TTML line (a paragraph or a background-vocal span) before it becomes an entry.
struct TtmlLine
{
    // -1 means "not given", the same value ttmlTime returns for a missing attribute.
    double begin = -1.0, end = -1.0;
    juce::Array<LyricsData::WordTiming> words; // duration filled when emitted
    juce::String translation;
};

// Joins the words into the entry's first line and adds the translation, if any, as the second.
// When the joined text is blank no entry is added, even if a translation was read.
void emitTtmlLine (const TtmlLine& line, juce::Array<LyricsData::LyricEntry>& out)
{
    juce::String text;
    for (auto& w : line.words)
        text << w.text;
    text = text.trim();
    if (text.isEmpty())
        return;

    LyricsData::LyricEntry entry;
    // Only lines[0] gets a word array below, so with a translation present words is one shorter
    // than lines.
    entry.time = juce::jmax (0.0, line.begin);
    entry.lines.add (text);
    if (line.translation.trim().isNotEmpty())
        entry.lines.add (line.translation.trim());

    juce::Array<LyricsData::WordTiming> words;
    for (int i = 0; i < line.words.size(); ++i)
    {
        // A word lasts until the next one starts, the last until the line's end, or 0.5 s when
        // that end is absent or not after its start. The result is held between 0.05 and 30 s:
        // words at 1.0 and 1.4 in a line ending at 1.42 get 0.4 and 0.05. The lower bound also
        // catches a next word that starts earlier than this one.
        auto w = line.words[i];
        double end;
        if (i + 1 < line.words.size())
            end = line.words[i + 1].start;
        else
            end = line.end > w.start ? line.end : w.start + 0.5;
        double d = end - w.start;
        if (d <= 0.05) d = 0.05;
        else if (d > 30.0) d = 30.0;
        w.duration = d;
        words.add (w);
    }
    entry.words.add (words);
    out.add (entry);
}

// Direct child spans of a line or background span. Background spans are handled only at the
// paragraph level (`allowBackground`); inside one they are ordinary words.
void readTtmlSpans (const juce::XmlElement& parent, TtmlLine& line, bool allowBackground,
                    juce::Array<LyricsData::LyricEntry>& out)
{
    for (auto* span : parent.getChildIterator())
    {
        if (localName (*span) != "span")
            continue;
        const auto role = roleOf (*span);
        const double spanBegin = LyricsData::ttmlTime (span->getStringAttribute ("begin"));
        const double spanEnd = LyricsData::ttmlTime (span->getStringAttribute ("end"));

        if (role == "x-translation")
            line.translation = span->getAllSubText().trim();
        else if (role == "x-roman")
            continue;
        else if (role == "x-bg" && allowBackground)
        {
            // Background vocals become an entry of their own. Without a begin they take the
            // line's. This entry is appended before the paragraph's, so with equal times the
            // stable sort in parseTtmlContent leaves it first.
            TtmlLine bg;
            bg.begin = spanBegin < 0.0 ? line.begin : spanBegin;
            bg.end = spanEnd;
            readTtmlSpans (*span, bg, false, out);
            if (! bg.words.isEmpty() || bg.translation.isNotEmpty())
                emitTtmlLine (bg, out);
        }
        else if (spanBegin >= 0.0)
            line.words.add ({ spanBegin, 0.0, span->getAllSubText().trim() });
    }
}

void walkTtml (const juce::XmlElement& element, juce::Array<LyricsData::LyricEntry>& out)
{
    if (localName (element) == "p")
    {
        TtmlLine line;
        line.begin = LyricsData::ttmlTime (element.getStringAttribute ("begin"));
        line.end = LyricsData::ttmlTime (element.getStringAttribute ("end"));
        // Without a begin there is nothing to place the paragraph by, so it is dropped together
        // with its spans.
        if (line.begin < 0.0)
            return;
        readTtmlSpans (element, line, true, out);
        // A paragraph without timed spans is timed as a whole: its text becomes one word starting
        // at the paragraph's begin, and emitTtmlLine gives it the duration up to the end.
        if (line.words.isEmpty())
        {
            const auto all = element.getAllSubText().trim();
            if (all.isNotEmpty())
                line.words.add ({ line.begin, 0.0, all });
        }
        if (! line.words.isEmpty() || line.translation.isNotEmpty())
            emitTtmlLine (line, out);
        return;
    }
    for (auto* child : element.getChildIterator())
        walkTtml (*child, out);
}

// Removes quotes only when the same mark stands at both ends; the length test keeps a lone quote
// character as text. In single quotes a doubled quote is the escape, so 'it''s' gives it's.
juce::String unquoteListValue (juce::String value)
{
    if (value.length() > 1 && value.startsWithChar ('\'') && value.endsWithChar ('\''))
        return value.substring (1, value.length() - 1).replace ("''", "'");
    if (value.length() > 1 && value.startsWithChar ('"') && value.endsWithChar ('"'))
        return value.substring (1, value.length() - 1)
            .replace ("\\\"", "\"")
            .replace ("\\\\", "\\")
            .replace ("\\n", "\n");
    return value;
}

juce::String decodeUtf16 (const juce::uint8* data, size_t size, bool bigEndian)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve (size / 2 + 1);
    // Reads bytes i and i + 1 without a check; the callers below test the bounds first.
    auto unit = [&] (size_t i) -> juce::uint32
    {
        return bigEndian ? ((juce::uint32) data[i] << 8) | data[i + 1]
                         : ((juce::uint32) data[i + 1] << 8) | data[i];
    };
    // An odd byte left at the end is ignored.
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        auto u = unit (i);
        // A high surrogate followed by a low one forms a single character: d83d de00 gives 0x10000
        // + (0x3d << 10) + 0x200 = 0x1f600. The extra step of 2 skips the low half. Without a
        // valid partner the unit becomes U+FFFD below, and the next unit is read on its own.
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < size)
        {
            const auto lo = unit (i + 2);
            if (lo >= 0xdc00 && lo < 0xe000)
            {
                chars.push_back ((juce::juce_wchar) (0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00)));
                i += 2;
                continue;
            }
        }
        if (u == 0)
            continue; // a NUL would end the text early
        chars.push_back ((juce::juce_wchar) ((u >= 0xd800 && u < 0xe000) ? 0xfffd : u));
    }
    // The string constructor used here reads up to a zero, so the buffer needs its own terminator.
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

// A line held as UTF-32 for scanning by index: juce::String walks its UTF-8 from the start for
// every indexOfChar and substring, so one long line full of tags took quadratic time.
struct WideLine
{
    std::vector<juce::juce_wchar> chars;

    // One element per character and no terminator, which is why sub passes both a start and an end
    // pointer.
    explicit WideLine (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            chars.push_back (p.getAndAdvance());
    }

    int size() const { return (int) chars.size(); }

    int indexOf (int from, juce::juce_wchar c) const
    {
        for (int i = juce::jmax (0, from); i < size(); ++i)
            if (chars[(size_t) i] == c)
                return i;
        return -1;
    }

    int lastIndexOf (juce::juce_wchar c) const
    {
        for (int i = size(); --i >= 0;)
            if (chars[(size_t) i] == c)
                return i;
        return -1;
    }

    // Half-open range: from is included, to is not, and to must not exceed size(). An empty or
    // reversed range gives an empty string.
    juce::String sub (int from, int to) const
    {
        if (from >= to)
            return {};
        const auto* base = chars.data();
        return juce::String (juce::CharPointer_UTF32 (base + from), juce::CharPointer_UTF32 (base + to));
    }

    // Bounds are not checked: 0 <= from <= to <= size() must hold.
    void appendTo (std::vector<juce::juce_wchar>& out, int from, int to) const
    {
        out.insert (out.end(), chars.begin() + from, chars.begin() + to);
    }
};

// A Latin-1 byte value is its own code point, so no input can fail, which makes this the last
// resort of readLyricsFile. Zero bytes are dropped because they would end the text.
juce::String decodeLatin1 (const juce::uint8* data, size_t size)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve (size + 1);
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            chars.push_back (data[i]);
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}
} // namespace

//==================================================================================================
bool LyricsData::readLyricsFile (const juce::File& file, juce::String& out)
{
    // Cleared first, so a false return leaves an empty text and not the caller's previous one.
    out = {};
    const auto path = file.getFullPathName();
    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode) || (juce::int64) st.st_size > maxFileBytes)
        return false;

    // O_NONBLOCK: a path swapped for a FIFO after the stat must not hang the message thread.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::vector<juce::uint8> bytes;
    juce::uint8 buffer[16384];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is tested again while reading, since the file can grow after the stat. The n <
        // 0 test must come first: the cast to size_t would turn a negative count into a huge one.
        if (n < 0 || (juce::int64) (bytes.size() + (size_t) n) > maxFileBytes)
        {
            ::close (fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.insert (bytes.end(), buffer, buffer + n);
    }
    ::close (fd);

    const auto* data = bytes.data();
    auto size = bytes.size();
    if (size >= 2 && data[0] == 0xfe && data[1] == 0xff)
        out = decodeUtf16 (data + 2, size - 2, true);
    else if (size >= 2 && data[0] == 0xff && data[1] == 0xfe)
        out = decodeUtf16 (data + 2, size - 2, false);
    else
    {
        if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        {
            data += 3;
            size -= 3;
        }
        // The search for a zero byte is needed as well: a C-style string ends there and the rest
        // would be lost. Such a file goes to decodeLatin1, which drops the zeros and keeps what
        // follows.
        if (juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size)
            && std::find (data, data + size, (juce::uint8) 0) == data + size)
            out = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
        else
            out = decodeLatin1 (data, size);
    }
    return true;
}

juce::StringArray LyricsData::splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto lineStart = p;
    for (;;)
    {
        // Remembers the position before the character is consumed, so the line excludes its
        // terminator. Empty text gives one empty line, and text ending in a line break gives an
        // empty last line.
        const auto here = p;
        const auto c = p.getAndAdvance();
        if (c == 0)
        {
            lines.add (juce::String (lineStart, here));
            break;
        }
        if (c == '\n' || c == '\r')
        {
            lines.add (juce::String (lineStart, here));
            if (c == '\r' && *p == '\n')
                ++p;
            lineStart = p;
        }
    }
    return lines;
}

// Only the ':' decides success: "01:02.5" gives 1 * 60 + 2.5 = 62.5, and a body such as "ar:Name"
// also returns true, with 0. On false, seconds is left as it was.
bool LyricsData::lrcTime (const juce::String& body, double& seconds)
{
    const int colon = body.indexOfChar (':');
    if (colon < 0)
        return false;
    seconds = integerPrefix (body.substring (0, colon)) * 60.0 + decimalPrefix (body.substring (colon + 1));
    return true;
}

double LyricsData::ttmlTime (const juce::String& rawText)
{
    const auto text = rawText.trim();
    if (text.isEmpty())
        return -1.0;
    if (text.containsChar (':'))
    {
        juce::StringArray fields;
        fields.addTokens (text, ":", {});
        // Each further field multiplies what came before by 60, so "1:02:03.5" becomes (1 * 60 +
        // 2) * 60 + 3.5 = 3723.5, and "02:03.5" works without a separate case.
        double value = decimalPrefix (fields[0]);
        for (int i = 1; i < fields.size(); ++i)
            value = value * 60.0 + decimalPrefix (fields[i]);
        return value;
    }
    const auto lower = text.toLowerCase();
    // "ms" has to be tested before "s", which it also ends with; otherwise "1500ms" would read as
    // 1500 seconds instead of 1.5.
    if (lower.endsWith ("ms"))
        return decimalPrefix (text.substring (0, lower.lastIndexOf ("ms"))) / 1000.0;
    if (lower.endsWith ("s"))
        return decimalPrefix (text.dropLastCharacters (1));
    if (lower.endsWith ("m"))
        return decimalPrefix (text.dropLastCharacters (1)) * 60.0;
    if (lower.endsWith ("h"))
        return decimalPrefix (text.dropLastCharacters (1)) * 3600.0;
    // A bare number counts as seconds. Text that holds no number gives 0 and not -1, so callers
    // treat it as a given time.
    return decimalPrefix (text);
}

//==================================================================================================
void LyricsData::clear()
{
    entries.clearQuick();
    entries.minimiseStorageOverheads();
    // With no active entry, the next setCurrentTime on new lyrics notifies the listeners even if
    // the index equals the one before the load. synced is not touched here.
    activeIndex = -1;
}

bool LyricsData::hasWordTimings() const
{
    // The inner arrays have to be looked at: the stamped parser adds an empty one for a line
    // without word stamps, so the size of words proves nothing.
    for (auto& e : entries)
        for (auto& w : e.words)
            if (! w.isEmpty())
                return true;
    return false;
}

namespace
{
// A file that cannot be read clears the data; `synced` keeps its value then.
void loadWith (LyricsData& d, const juce::File& file, void (LyricsData::*parse) (const juce::String&))
{
    juce::String text;
    if (! LyricsData::readLyricsFile (file, text))
    {
        d.clear();
        return;
    }
    (d.*parse) (text);
}
} // namespace

// Also serves plain text and the list format, because parseLrcContent decides by content.
void LyricsData::loadLrcFile (const juce::File& file) { loadWith (*this, file, &LyricsData::parseLrcContent); }
void LyricsData::loadTtmlFile (const juce::File& file) { loadWith (*this, file, &LyricsData::parseTtmlContent); }

void LyricsData::parseLrcContent (const juce::String& text)
{
    clear();
    // Only the very first character is looked at; text that opens with anything else, even a blank
    // line, is tried as a list and then as plain text.
    if (text.startsWithChar ('['))
    {
        synced = true;
        parseStampedLrcContent (text);
        return;
    }
    if (text.contains ("- text:") && text.contains ("start_ms:"))
    {
        synced = true;
        parseYamlContent (text);
        return;
    }

    synced = false;
    int n = 0;
    for (auto& line : splitLines (text))
    {
        const auto trimmed = line.trim();
        if (trimmed.isEmpty())
            continue;
        LyricEntry e;
        // Plain text has no times, so non-blank lines get made-up ones at 0, 3, 6 seconds and so
        // on; synced = false marks them as such. Blank lines use up no slot.
        e.time = 3.0 * n++;
        e.lines.add (trimmed);
        entries.add (e);
    }
}

void LyricsData::parseStampedLrcContent (const juce::String& text)
{
    clear();
    std::vector<RawLine> raw;
    for (auto& untrimmed : splitLines (text))
    {
        const auto trimmed = untrimmed.trim();
        if (! trimmed.startsWithChar ('[') || ! trimmed.containsChar (']'))
            continue;
        const WideLine line (trimmed);
        // Stamps stand before the last ']' and the sung text after it. "[00:10.00][00:50.00]Hello"
        // yields "Hello" at 10 and again at 50 seconds.
        const int last = line.lastIndexOf (']');
        // Nothing after the bracket means nothing to show; this also drops header tags such as
        // [ar:Name], which lrcTime would accept as time 0.
        if (last + 1 >= line.size())
            continue;
        const auto rest = line.sub (last + 1, line.size());

        juce::String lineText = rest;
        juce::Array<WordTiming> words;
        const int firstOpen = line.indexOf (last + 1, '<');
        if (firstOpen >= 0)
        {
            const auto prefix = line.sub (last + 1, firstOpen);
            bool stampRead = false;
            double firstStamp = 0.0;
            std::vector<juce::juce_wchar> assembled;
            for (int open = firstOpen; open >= 0;)
            {
                const int close = line.indexOf (open + 1, '>');
                if (close < 0)
                    break;
                double start = 0.0;
                if (! lrcTime (line.sub (open + 1, close), start))
                    start = 0.0;
                if (! stampRead)
                {
                    stampRead = true;
                    firstStamp = start;
                }
                const int next = line.indexOf (close + 1, '<');
                const int wordEnd = next < 0 ? line.size() : next;
                // A stamp directly followed by another, or by the end of the line, adds no word.
                if (wordEnd > close + 1)
                {
                    words.add ({ start, 0.0, line.sub (close + 1, wordEnd) });
                    line.appendTo (assembled, close + 1, wordEnd);
                }
                open = next;
            }
            // Text before the first word stamp goes in as a word too, so the words still join up
            // to the line's text. It shares the first stamp's time, so its duration is 0 when that
            // stamp has text of its own.
            if (prefix.isNotEmpty())
                words.insert (0, { firstStamp, 0.0, prefix });
            assembled.push_back (0);
            lineText = prefix + juce::String (juce::CharPointer_UTF32 (assembled.data()));
            // Set once all starts are known: "<00:01.00>Hel<00:01.50>lo" gives 0.5 s for "Hel"
            // and, with no successor to measure against, the fixed 0.4 s for "lo".
            for (int i = 0; i < words.size(); ++i)
                words.getReference (i).duration = i + 1 < words.size() ? words[i + 1].start - words[i].start : 0.4;
        }

        for (int from = 0;;)
        {
            const int open = line.indexOf (from, '[');
            if (open < 0 || open >= last)
                break;
            const int close = line.indexOf (open + 1, ']');
            if (close < 0)
                break;
            double t = 0.0;
            if (lrcTime (line.sub (open + 1, close), t))
                raw.push_back ({ t, lineText, words });
            from = close + 1;
        }
    }

    // Stable, so lines sharing a time, such as a text and its translation, keep their file order
    // and end up in that order within the entry.
    std::stable_sort (raw.begin(), raw.end(), [] (const RawLine& a, const RawLine& b) { return a.time < b.time; });

    std::vector<RawLine> kept;
    for (auto& r : raw)
    {
        // Compares with the last kept line only, so a repeat is dropped when it directly follows
        // its twin in sorted order.
        if (! kept.empty() && std::abs (r.time - kept.back().time) <= 0.001 && r.text == kept.back().text)
            continue;
        kept.push_back (std::move (r));
    }

    LyricEntry current;
    bool open = false;
    for (auto& k : kept)
    {
        // Lines within 1 ms of the group's first line are merged into one entry. lines and words
        // are appended together, which keeps words[i] belonging to lines[i].
        if (open && std::abs (k.time - current.time) > 0.001)
        {
            entries.add (current);
            current = {};
            open = false;
        }
        if (! open)
        {
            current.time = k.time;
            open = true;
        }
        current.lines.add (k.text);
        current.words.add (k.words);
    }
    // The loop stores a group only when a later time arrives, so the last one is stored here.
    if (open && ! current.lines.isEmpty())
        entries.add (current);
}

void LyricsData::parseYamlContent (const juce::String& text)
{
    clear();
    std::vector<RawLine> raw;
    // inList is set while below the "lines:" key; pending means a text has been read and still
    // waits for its start_ms. An item without a start is overwritten by the next text and never
    // stored.
    bool inList = false, pending = false;
    juce::String currentText;
    for (auto& line : splitLines (text))
    {
        const auto trimmed = line.trim();
        if (trimmed.isEmpty() || trimmed.startsWithChar ('#'))
            continue;
        if (inList)
        {
            // Tests the untrimmed line, since indentation is what marks list content: a line
            // starting with anything but a dash, space or tab is a new key and ends the list.
            if (! (line.startsWithChar ('-') || line.startsWithChar (' ') || line.startsWithChar ('\t')))
            {
                inList = false;
                continue;
            }
            if (trimmed.startsWith ("- text:"))
            {
                currentText = unquoteListValue (trimmed.substring (7).trim());
                pending = true;
            }
            else if (pending && trimmed.startsWith ("start_ms:"))
            {
                // Milliseconds to seconds: "start_ms: 1500" is stored as 1.5. Clearing pending
                // makes a second start for the same item ignored.
                raw.push_back ({ decimalPrefix (trimmed.substring (9).trim()) / 1000.0, currentText, {} });
                pending = false;
            }
            continue;
        }
        if (line.startsWith ("lines:"))
            inList = true;
    }

    std::stable_sort (raw.begin(), raw.end(), [] (const RawLine& a, const RawLine& b) { return a.time < b.time; });
    for (auto& r : raw)
    {
        if (r.text.isEmpty())
            continue;
        LyricEntry e;
        e.time = r.time;
        e.lines.add (r.text);
        entries.add (e);
    }
}

void LyricsData::parseTtmlContent (const juce::String& text)
{
    clear();
    synced = true;
    juce::String error;
    auto root = korvo::safeio::parseXml (text, error, maxTtmlDepth);
    if (root == nullptr)
    {
        synced = false;
        return;
    }
    walkTtml (*root, entries);
    // Well-formed XML without a usable timed paragraph ends like a parse failure: no entries and
    // synced false.
    if (entries.isEmpty())
    {
        synced = false;
        return;
    }
    // Entries arrive in document order, with background vocals ahead of their paragraph, so they
    // need sorting before indexAt can be used.
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const LyricEntry& a, const LyricEntry& b) { return a.time < b.time; });
}

//==================================================================================================
int LyricsData::indexAt (double timeSeconds, double offsetSeconds) const
{
    if (entries.isEmpty())
        return -1;
    const double t = timeSeconds + offsetSeconds;
    // Finds the first entry later than t and steps back one. With entries at 2, 5 and 9, t = 6
    // stops at index 2 and returns 1; t = 1 stops at index 0 and is held there. Among equal times
    // the last one wins.
    for (int i = 0; i < entries.size(); ++i)
        if (entries.getReference (i).time > t)
            return juce::jmax (0, i - 1);
    return entries.size() - 1;
}

void LyricsData::setCurrentTime (double timeSeconds, double offsetSeconds)
{
    const int index = indexAt (timeSeconds, offsetSeconds);
    if (index < 0 || index == activeIndex)
        return;
    // Stored before the callbacks run, so a listener that reads activeIndex sees the new entry.
    activeIndex = index;
    // A listener may add listeners; walk a copy so the loop stays valid.
    const auto callbacks = listeners;
    // Because of the copy, a listener removed by an earlier callback in this round is still called
    // once more.
    for (auto& cb : callbacks)
        if (cb)
            cb (index);
}
