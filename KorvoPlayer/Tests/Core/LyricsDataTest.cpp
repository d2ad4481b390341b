/*
 * Checks how lyrics text becomes timed entries and how a playback position picks the active one.
 * Tables of input and expected result feed the two parsers, LRC and TTML; the outcome is flattened
 * into one string by describe, so a single comparison covers times, lines and words. The file
 * checks write raw bytes into a temporary directory and go through the loaders, which adds
 * decoding and the refusal of unusable paths. The clock checks parse a short text first and then
 * move the position, because a parse resets the active entry.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Utils/LyricsData.h"

#include <sys/stat.h>

namespace
{
// One line per entry: "time lines|joined [word@start+duration ...]" (words of every line).
juce::String describe (const LyricsData& d)
{
    // Times are printed with three decimals, so differences below a millisecond don't show. Words
    // stand in brackets, which keeps their own leading and trailing spaces visible; the words of
    // several lines run on without a mark between the lines.
    juce::String out;
    for (auto& e : d.entries)
    {
        out << juce::String (e.time, 3) << " " << e.lines.joinIntoString ("|");
        for (auto& line : e.words)
            for (auto& w : line)
                out << " [" << w.text << "@" << juce::String (w.start, 3) << "+" << juce::String (w.duration, 3) << "]";
        out << "\n";
    }
    return out;
}

struct ParseCase
{
    const char* name;
    const char* text;
    // The flag tells timed text from plain text, not whether there are entries: LRC metadata alone
    // gives true with no entries, while plain text gives false although its lines get times 3
    // seconds apart.
    bool synced;
    const char* expected;
};

// Lines less than a millisecond after the first of their group join its entry: 10.0009 joins
// 10.0000, but 10.0018 opens a new one, though it is only 0.9 ms after its neighbour. A word lasts
// until the next stamp that has text, and the last one gets 0.4 s, even where a closing stamp
// follows: "yeah" at 2.5 keeps 0.4 with <00:03.00> behind it. Text ahead of the first stamp takes
// that stamp's time and a length of 0.
const ParseCase lrcCases[] = {
    { "metadata dropped", "[ar:Someone]\n[00:01.00]A", true, "1.000 A\n" },
    { "metadata only", "[ar:Someone]\n[ti:Song]\n[offset:+200]", true, "" },
    { "two texts at one time", "[00:10.00]Hello\n[00:10.00]Hallo", true, "10.000 Hello|Hallo\n" },
    { "same text twice", "[00:10.00]Hello\n[00:10.00]Hello", true, "10.000 Hello\n" },
    { "half a millisecond apart", "[00:10.000]A\n[00:10.0005]B", true, "10.000 A|B\n" },
    { "measured against the group's first", "[00:10.0000]A\n[00:10.0009]B\n[00:10.0018]C", true,
      "10.000 A|B\n10.002 C\n" },
    { "word stamps", "[00:01.00]<00:01.00>He<00:01.40>llo", true, "1.000 Hello [He@1.000+0.400] [llo@1.400+0.400]\n" },
    { "words keep their spaces", "[00:01.00]<00:01.00>Hello <00:01.50>world", true,
      "1.000 Hello world [Hello @1.000+0.500] [world@1.500+0.400]\n" },
    { "text before the first stamp", "[00:02.00]Oh <00:02.50>yeah<00:03.00>", true,
      "2.000 Oh yeah [Oh @2.500+0.000] [yeah@2.500+0.400]\n" },
    { "stamps out of order", "[00:01.00]<00:02.00>a<00:01.00>b", true, "1.000 ab [a@2.000+-1.000] [b@1.000+0.400]\n" },
    { "repeated tags, sorted", "[00:05.00][00:01.00]Hi\n[00:03.00]Mid", true, "1.000 Hi\n3.000 Mid\n5.000 Hi\n" },
    { "tag without a time", "[00:01.00][xx]Hi", true, "1.000 Hi\n" },
    { "space after the tag kept", "[00:01.00] A", true, "1.000  A\n" },
    { "two colons", "[01:02:03]X", true, "62.000 X\n" },
    { "short forms", "[1:5]X\n[00:12.345]Y", true, "12.345 Y\n65.000 X\n" },
    { "CR, CRLF and LF", "[00:01.00]A\r[00:02.00]B\r\n[00:03.00]C\n", true, "1.000 A\n2.000 B\n3.000 C\n" },
    { "leading space makes plain text", " [00:01.00]A\n[00:02.00]B", false, "0.000 [00:01.00]A\n3.000 [00:02.00]B\n" },
    { "leading empty line makes plain text", "\n[00:01.00]A", false, "0.000 [00:01.00]A\n" },
    { "plain text skips empty lines", "one\n\n  two \r\nthree", false, "0.000 one\n3.000 two\n6.000 three\n" },
    { "list format", "lines:\n  - text: 'It''s'\n    start_ms: 1500\n", true, "1.500 It's\n" },
    { "list: quotes and order", "lines:\n  - text: \"a\\nb \\\"q\\\" c\\\\d\"\n    start_ms: 200\n  - text: '\n    start_ms: 100\n",
      true, "0.100 '\n0.200 a\nb \"q\" c\\d\n" },
    { "list: item without a start is lost", "lines:\n  - text: A\n  - text: B\n    start_ms: 100\n", true, "0.100 B\n" },
    { "list: start before any text", "lines:\n    start_ms: 5\n  - text: A\n    start_ms: 7\n", true, "0.007 A\n" },
    { "list ends at an unindented line", "lines:\n- text: A\n  start_ms: 10\nother:\n- text: C\n  start_ms: 5\n# c\n", true,
      "0.010 A\n" },
    { "list: equal starts stay apart", "lines:\n  - text: A\n    start_ms: 1000\n  - text: B\n    start_ms: 1000\n", true,
      "1.000 A\n1.000 B\n" },
};

// Parses a case's text with the flag and the active entry set otherwise, as a reload finds them.
void expectParsed (const ParseCase& c, const std::function<void (LyricsData&, const juce::String&)>& parse)
{
    LyricsData d;
    d.synced = ! c.synced; // every format sets the flag itself
    // Stands for an entry left active by earlier lyrics; a parse that kept it could point past the
    // end of the new entries.
    d.activeIndex = 3;
    parse (d, juce::String::fromUTF8 (c.text));
    EXPECT_EQ (describe (d), juce::String::fromUTF8 (c.expected)) << c.name;
    EXPECT_EQ (d.synced, c.synced) << c.name;
    EXPECT_EQ (d.activeIndex, -1) << c.name;
}

// Takes its rows from a table, so each row runs and fails as a test of its own.
class LrcParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P (LrcParse, GivesTheEntries)
{
    // One call handles three kinds of text: LRC tags, the indented list under "lines:" and plain
    // text. List items with equal starts stay separate entries, whereas LRC lines with equal times
    // are merged into one.
    expectParsed (GetParam(), [] (LyricsData& d, const juce::String& text) { d.parseLrcContent (text); });
}

INSTANTIATE_TEST_SUITE_P (Formats, LrcParse, ::testing::ValuesIn (lrcCases));

// Declares the default namespace and the ttm prefix that the role attributes need. The tt prefix
// used by one case is not declared, so the parser has to accept prefixed tags without resolving
// them.
const juce::String ttmlHead = "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:ttm=\"http://www.w3.org/ns/ttml#metadata\"><body><div>";
const juce::String ttmlTail = "</div></body></tt>";

// A word lasts until the next one starts, the last until the paragraph's end, or 0.5 s if there is
// none. The length is then held between 0.05 and 30 s: starts at 1, 1.01 and 41.01 with the end at
// 100 give gaps of 0.01, 40 and 58.99, which become 0.05, 30 and 30. A background span becomes an
// entry of its own at its own time, so one that begins at 9 comes before its paragraph at 10.
const ParseCase ttmlCases[] = {
    { "word spans", "<p begin=\"1.0\" end=\"2.0\"><span begin=\"1.0\">Hello</span><span begin=\"1.5\">world</span></p>", true,
      "1.000 Helloworld [Hello@1.000+0.500] [world@1.500+0.500]\n" },
    { "text and translation only", "<p begin=\"00:03.0\" end=\"00:05.0\">Guten Tag<span ttm:role=\"x-translation\"> Good day </span></p>",
      true, "3.000 Guten Tag Good day|Good day [Guten Tag Good day@3.000+2.000]\n" },
    { "no end: last word half a second", "<p begin=\"4\"><span begin=\"4\">a</span><span begin=\"4.2\">b</span></p>", true,
      "4.000 ab [a@4.000+0.200] [b@4.200+0.500]\n" },
    { "short and long words clamped", "<p begin=\"1\" end=\"100\"><span begin=\"1\">a</span><span begin=\"1.01\">b</span><span begin=\"41.01\">c</span></p>",
      true, "1.000 abc [a@1.000+0.050] [b@1.010+30.000] [c@41.010+30.000]\n" },
    { "background line comes first", "<p begin=\"10\" end=\"12\"><span begin=\"10\">Lead</span><span ttm:role=\"x-bg\" begin=\"9\" end=\"11\"><span begin=\"9\">(ooh)</span><span ttm:role=\"x-roman\">ignored</span></span></p>",
      true, "9.000 (ooh) [(ooh)@9.000+2.000]\n10.000 Lead [Lead@10.000+2.000]\n" },
    { "prefixed tags, no begin skipped", "<tt:p begin=\"2s\"><tt:span begin=\"2s\">x</tt:span></tt:p><p>lost</p>", true, "2.000 x [x@2.000+0.500]\n" },
    { "roman spans ignored, spans without begin dropped", "<p begin=\"1\" end=\"3\"><span ttm:role=\"x-roman\">ro</span><span>nobegin</span><span begin=\"2\">w</span></p>",
      true, "1.000 w [w@2.000+1.000]\n" },
    { "no lines", "<p>no begin</p>", false, "" },
    { "sorted by time", "<p begin=\"5\"><span begin=\"5\">b</span></p><p begin=\"1ms\"><span begin=\"1ms\">a</span></p>", true,
      "0.001 a [a@0.001+0.500]\n5.000 b [b@5.000+0.500]\n" },
};

class TtmlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P (TtmlParse, GivesTheEntries)
{
    // The rows hold bare paragraphs; without the wrapping they would lack a common root element
    // and the namespace of their role attributes.
    expectParsed (GetParam(), [] (LyricsData& d, const juce::String& text) { d.parseTtmlContent (ttmlHead + text + ttmlTail); });
}

INSTANTIATE_TEST_SUITE_P (Documents, TtmlParse, ::testing::ValuesIn (ttmlCases));

TEST (LyricsTtml, DamagedOrHostileXmlGivesNoEntries)
{
    juce::String deep;
    // Opens 10000 levels and closes none, so a parser that calls itself for each level would go
    // just as deep.
    for (int i = 0; i < 10000; ++i) deep << "<div>";
    for (const auto& text : { juce::String ("<tt><p begin=\"1\">unclosed"), juce::String ("not xml"), deep + "<p begin=\"1\">x</p>" })
    {
        LyricsData d;
        // Starts as true, so that the false expected below can only come from the parse.
        d.synced = true;
        d.parseTtmlContent (text);
        EXPECT_TRUE (d.entries.isEmpty());
        EXPECT_FALSE (d.synced);
    }
}

TEST (LyricsTtml, TimeExpressions)
{
    // An empty or blank value gives -1, which keeps "no time" apart from the real time 0, while
    // text that is no number gives 0. Colon forms add up from the right: 01:02:03.5 is 3600 + 120
    // + 3.5 = 3723.5. The unit may be in capitals.
    const std::pair<const char*, double> cases[] = {
        { "1:02.5", 62.5 }, { "01:02:03.5", 3723.5 }, { "1500ms", 1.5 }, { "1500MS", 1.5 }, { "2.5s", 2.5 },
        { "2m", 120.0 }, { "1h", 3600.0 }, { "30f", 30.0 }, { "", -1.0 }, { "   ", -1.0 }, { " 7 ", 7.0 }, { "1e1s", 10.0 },
        { "abc", 0.0 }, { "inf", 0.0 },
    };
    for (auto& [text, seconds] : cases)
        EXPECT_DOUBLE_EQ (LyricsData::ttmlTime (text), seconds) << text;
}

//==================================================================================================
// Files: decoding and refusals.
void writeBytes (const juce::File& f, const juce::MemoryBlock& bytes)
{
    f.deleteFile();
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Encodes by hand, starting with the byte-order mark in the chosen order: FF FE for little endian,
// FE FF for big endian. The loader can tell the two apart by those bytes.
juce::MemoryBlock utf16 (const juce::String& text, bool bigEndian)
{
    juce::MemoryBlock out;
    auto put = [&] (juce::uint16 u)
    {
        // U+6B4C, for example, becomes 4C 6B in little endian and 6B 4C in big endian.
        const juce::uint8 b[2] = { (juce::uint8) (bigEndian ? u >> 8 : u & 0xff), (juce::uint8) (bigEndian ? u & 0xff : u >> 8) };
        out.append (b, 2);
    };
    put (0xfeff);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c >= 0x10000)
        {
            // Characters above U+FFFF need two units. For U+1D11E the rest after subtracting
            // 0x10000 is 0xD11E; its upper bits give 0xD834 and its lower ten 0xDD1E.
            put ((juce::uint16) (0xd800 + ((c - 0x10000) >> 10)));
            put ((juce::uint16) (0xdc00 + ((c - 0x10000) & 0x3ff)));
        }
        else
            put ((juce::uint16) c);
    }
    return out;
}

TEST (LyricsFiles, EveryEncodingReadsTheSameEntries)
{
    korvotest::TempDir dir;
    // Holds characters of one to four UTF-8 bytes, so the UTF-16 variants need a surrogate pair as
    // well. The literal is split before the "e" because a hex escape would otherwise swallow that
    // letter as another digit.
    const auto text = juce::String::fromUTF8 ("[00:01.00]Gr\xc3\xbc\xc3\x9f" "e \xf0\x9d\x84\x9e\r\n[00:02.50]\xe6\xad\x8c");
    const auto expected = juce::String::fromUTF8 ("1.000 Gr\xc3\xbc\xc3\x9f" "e \xf0\x9d\x84\x9e\n2.500 \xe6\xad\x8c\n");

    const auto utf8 = text.toUTF8();
    // strlen leaves the terminating null out of the file. The pointer refers to the text's own
    // storage, so the string has to stay alive and unchanged here.
    juce::MemoryBlock plain (utf8.getAddress(), strlen (utf8.getAddress()));
    juce::MemoryBlock bom ("\xef\xbb\xbf", 3);
    bom.append (plain.getData(), plain.getSize());

    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "UTF-8", plain }, { "UTF-8 with mark", bom }, { "UTF-16 LE", utf16 (text, false) }, { "UTF-16 BE", utf16 (text, true) },
    };
    for (auto& [name, bytes] : files)
    {
        const auto f = dir.file (juce::String (name).replaceCharacter (' ', '_') + ".lrc");
        writeBytes (f, bytes);
        LyricsData d;
        d.loadLrcFile (f);
        EXPECT_EQ (describe (d), expected) << name;
        EXPECT_TRUE (d.synced) << name;
    }

    // A TTML file in UTF-16 too.
    const auto ttml = dir.file ("song.ttml");
    writeBytes (ttml, utf16 (ttmlHead + juce::String::fromUTF8 ("<p begin=\"1\" end=\"2\">\xc3\xa9t\xc3\xa9</p>") + ttmlTail, false));
    LyricsData t;
    t.loadTtmlFile (ttml);
    EXPECT_EQ (describe (t), juce::String::fromUTF8 ("1.000 \xc3\xa9t\xc3\xa9 [\xc3\xa9t\xc3\xa9@1.000+1.000]\n"));
}

TEST (LyricsFiles, BytesThatAreNotUtf8StillGiveLines)
{
    korvotest::TempDir dir;
    const auto f = dir.file ("latin.lrc");
    // 15 counts the ten characters of the tag, "caf", the single byte E9 and the line break. E9
    // followed by a line break is not valid UTF-8, so it has to be read as the one-byte character
    // U+00E9.
    writeBytes (f, juce::MemoryBlock ("[00:01.00]caf\xe9\n", 15));
    LyricsData d;
    d.loadLrcFile (f);
    EXPECT_EQ (describe (d), juce::String::fromUTF8 ("1.000 caf\xc3\xa9\n"));
}

// A file within the size limit that is one line packed with time tags or word stamps loads
// quickly (the window reads it on the message thread) and still gives every entry and word.
TEST (LyricsFiles, OneHugeLineOfTagsOrStampsLoads)
{
    korvotest::TempDir dir;
    const int count = 300000;
    juce::MemoryOutputStream tags, stamps;
    // Minutes and seconds are split from i, so tag i stands for exactly i seconds: 299999 is
    // written 4999:59. Whole numbers like these are exact in a double, which is why the times
    // below are compared with plain equality.
    for (int i = 0; i < count; ++i)
        tags << "[" << i / 60 << ":" << i % 60 << "]";
    // The tags share this single text, so each of them must give an entry of its own with the line
    // "x".
    tags << "x";
    stamps << "[00:01.00]";
    for (int i = 0; i < count; ++i)
        stamps << "<" << i / 60 << ":" << i % 60 << ">a";
    // A larger file would be refused for its size, and the checks below would then say nothing
    // about parsing.
    ASSERT_LT ((juce::int64) tags.getDataSize(), LyricsData::maxFileBytes);
    ASSERT_LT ((juce::int64) stamps.getDataSize(), LyricsData::maxFileBytes);

    const auto tagFile = dir.file ("tags.lrc");
    writeBytes (tagFile, tags.getMemoryBlock());
    LyricsData t;
    t.loadLrcFile (tagFile);
    ASSERT_EQ (t.entries.size(), count);
    EXPECT_EQ (t.entries.getReference (count - 1).time, (double) (count - 1));
    EXPECT_EQ (t.entries.getReference (count - 1).lines, juce::StringArray ("x"));

    const auto stampFile = dir.file ("stamps.lrc");
    writeBytes (stampFile, stamps.getMemoryBlock());
    LyricsData w;
    w.loadLrcFile (stampFile);
    // These sizes have to be right before the references below are taken, as they index straight
    // into the arrays.
    ASSERT_EQ (w.entries.size(), 1);
    ASSERT_EQ (w.entries.getReference (0).words.size(), 1);
    const auto& words = w.entries.getReference (0).words.getReference (0);
    ASSERT_EQ (words.size(), count);
    EXPECT_EQ (words.getLast().start, (double) (count - 1));
    EXPECT_EQ (w.entries.getReference (0).lines[0], juce::String::repeatedString ("a", count));
}

TEST (LyricsFiles, UnusablePathsClearTheDataAndKeepTheFlag)
{
    korvotest::TempDir dir;
    const auto fifo = dir.file ("pipe.lrc");
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that didn't
    // turn it down beforehand would hang here.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto big = dir.file ("big.lrc");
    {
        // The inner scope closes the stream, so the whole file is on disk before it is loaded. The
        // loop stops at the first position past the limit, at most one 12-byte line over it.
        juce::FileOutputStream out (big);
        juce::String line ("[00:01.00]x\n");
        while (out.getPosition() <= LyricsData::maxFileBytes)
            out.writeText (line, false, false, nullptr);
    }
    dir.file ("folder.lrc").createDirectory();

    const std::pair<const char*, juce::File> cases[] = {
        { "missing", dir.file ("none.lrc") }, { "folder", dir.file ("folder.lrc") }, { "fifo", fifo }, { "oversized", big },
    };
    for (auto& [name, file] : cases)
    {
        for (bool ttml : { false, true })
        {
            LyricsData d;
            // Gives the object entries, an active one and a true flag first, so that the clearing
            // can be seen. A refused file leaves the flag as it was, unlike TTML content that
            // fails to parse, which sets it to false.
            d.parseLrcContent ("[00:01.00]A\n[00:02.00]B");
            d.setCurrentTime (1.5, 0.0);
            ttml ? d.loadTtmlFile (file) : d.loadLrcFile (file);
            EXPECT_TRUE (d.entries.isEmpty()) << name;
            EXPECT_EQ (d.activeIndex, -1) << name;
            EXPECT_TRUE (d.synced) << name;
        }
    }
}

//==================================================================================================
// The active entry.
TEST (LyricsClock, ActiveEntryForPositions)
{
    LyricsData d;
    d.parseLrcContent ("[00:12.00]A\n[00:20.00]B\n[00:30.00]C");
    struct Case { double time, offset; int index; };
    // The position is time plus offset, and the active entry is the last one starting at or before
    // it: 19.5 + 0.5 reaches B at 20, 31 - 1.5 = 29.5 falls back to B. Before the first stamp
    // entry 0 counts as active already.
    const Case cases[] = {
        { 0.0, 0.0, 0 },      // before the first: entry 0
        { 12.0, 0.0, 0 },     // on a stamp
        { 19.999, 0.0, 0 },   // 1 ms before
        { 20.0, 0.0, 1 },
        { 19.5, 0.5, 1 },     // offset reaches the stamp
        { 19.499, 0.5, 0 },
        { 30.0, 0.0, 2 },
        { 3600.0, 0.0, 2 },   // after the last
        { 31.0, -1.5, 1 },    // negative offset
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (d.indexAt (c.time, c.offset), c.index) << c.time << " + " << c.offset;
        // The same object is used for all positions, so the last case also moves backwards, from
        // entry 2 to entry 1.
        d.setCurrentTime (c.time, c.offset);
        EXPECT_EQ (d.activeIndex, c.index) << c.time << " + " << c.offset;
    }

    LyricsData empty;
    // -1 means that there is no entry at all, since with entries an early position gives 0.
    EXPECT_EQ (empty.indexAt (5.0, 0.0), -1);
    empty.setCurrentTime (5.0, 0.0);
    EXPECT_EQ (empty.activeIndex, -1);
}

TEST (LyricsClock, OneCallPerChangeAndAskingDoesNotMove)
{
    LyricsData d;
    // C and C2 share a time and form one entry, so there are three indices to report, not four.
    d.parseLrcContent ("[00:01.00]A\n[00:02.00]B\n[00:03.00]C\n[00:03.00]C2");
    std::vector<int> first, second;
    d.addListener ([&] (int i) { first.push_back (i); });
    d.addListener ([&] (int i) { second.push_back (i); });

    // A second view asking with its own lead in between must not disturb the active entry.
    std::vector<int> asked;
    // Counts in whole milliseconds, so no rounding error builds up. The 501 positions must lead to
    // only three calls per listener, the first at 0 ms when the index goes from -1 to 0.
    for (int ms = 0; ms <= 5000; ms += 10)
    {
        d.setCurrentTime (ms / 1000.0, 0.0);
        asked.push_back (d.indexAt (ms / 1000.0, 0.5));
    }
    EXPECT_EQ (first, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (second, first);
    // Element 150 belongs to 1500 ms; with the lead it reaches B at 2 s, while the active entry
    // itself is still A.
    EXPECT_EQ (asked[150], 1); // 1.5 s + 0.5 s lead
    EXPECT_EQ (d.activeIndex, 2);

    d.parseLrcContent ("[00:01.00]X");
    EXPECT_EQ (d.activeIndex, -1);
    d.setCurrentTime (0.0, 0.0);
    EXPECT_EQ (first.back(), 0); // listeners stay across loads
    d.removeAllListeners();
    d.parseLrcContent ("[00:01.00]X\n[00:02.00]Y");
    d.setCurrentTime (2.0, 0.0);
    // Four calls are 0, 1, 2 and the 0 after the second parse. The reset to -1 was therefore not
    // reported, and neither was the move to Y once the listeners were gone.
    EXPECT_EQ (first.size(), 4u);
}

TEST (LyricsClock, WordTimingsAreFoundOnDemand)
{
    LyricsData d;
    d.parseLrcContent ("[00:01.00]A\n[00:02.00]B");
    EXPECT_FALSE (d.hasWordTimings());
    // One stamped word in a later entry is enough, so looking at the first entry alone would give
    // the wrong answer.
    d.parseLrcContent ("[00:01.00]A\n[00:02.00]<00:02.00>B");
    EXPECT_TRUE (d.hasWordTimings());
}
} // namespace
