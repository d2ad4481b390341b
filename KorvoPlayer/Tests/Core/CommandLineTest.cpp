/*
 * Feeds written-out command lines, argument lists and URLs to the parsing helpers of
 * `CommandLine`, `KorvoPlayerApplication` and `MainComponent`, and compares what comes back with
 * tables of expected results. Where a path counts only if it exists, the test first makes real
 * files in a temporary folder, so the same string can be a hit or a miss depending on the disk.
 * The remaining tests cover start-up helpers: deletion and naming of run logs, the pace of
 * progress lines, and the choice of interface font. Times and font lists are passed in as
 * arguments, so those results do not hang on the clock or on the machine's fonts.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "CommandLine.h"
#include "KorvoPlayerApplication.h"
#include "UI/Shell/MainComponent.h"

using korvotest::TempDir;

namespace
{
// Puts one byte of content in the file and hands the same file back, so a test can create it and
// keep its path in one expression. The parent folder comes first because writing the text does not
// create missing folders.
juce::File touch (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
    return f;
}
} // namespace

TEST (CommandLine, TokensKeepQuotedBlanksTogetherAndUnquote)
{
    // Mixes a blank, a tab and a CR LF pair as separators, and both kinds of quotes. Tokens still
    // carry their quotes at this point; `unquote` is a separate step.
    const auto tokens = CommandLine::tokenise ("a \"b c\"\t'd'\r\ne");
    juce::StringArray unquoted;
    // Empty tokens are dropped before comparing, so the test does not fix whether the CR LF pair
    // yields an empty token between its two characters.
    for (const auto& t : tokens)
        if (CommandLine::unquote (t).isNotEmpty())
            unquoted.add (CommandLine::unquote (t));
    EXPECT_EQ (unquoted, juce::StringArray ({ "a", "b c", "d", "e" }));

    EXPECT_EQ (CommandLine::unquote ("\"open"), "open");   // no closing quote
    EXPECT_EQ (CommandLine::unquote ("plain\""), "plain\""); // only a leading quote unquotes
}

TEST (CommandLine, FilePathExtraction)
{
    TempDir tmp;
    const auto spaced = touch (tmp.file ("my music/a b.flac"));
    const auto plain = touch (tmp.file ("song.mp3"));
    // A folder with an audio extension shows that the name alone is not enough: the path must lead
    // to a file.
    tmp.file ("folder.flac").createDirectory();

    struct Case { juce::String commandLine; juce::String expected; };
    const Case cases[] = {
        { "\"" + spaced.getFullPathName() + "\"", spaced.getFullPathName() },         // quoted blank: one token
        { spaced.getFullPathName(), {} },                                               // unquoted: split and not found
        { "--flag " + plain.getFullPathName() + " " + spaced.getFullPathName().quoted(), plain.getFullPathName() }, // first wins
        { "song.mp3", {} },                                                             // relative
        { tmp.file ("folder.flac").getFullPathName(), {} },                             // a folder
        { tmp.file ("missing.flac").getFullPathName(), {} },
        { "'" + plain.getFullPathName() + "'", plain.getFullPathName() },               // single quotes
        { "", {} },
    };
    // The command line is printed on failure, since the rows share one assertion and could not be
    // told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ (KorvoPlayerApplication::extractFilePathFromCommandLine (c.commandLine), c.expected) << c.commandLine;
}

TEST (CommandLine, TorrentSourceExtraction)
{
    TempDir tmp;
    // The odd capital in the extension is deliberate: the match on ".torrent" must ignore letter
    // case for files as it does for URLs. `missing` is only a path and is not created, so its row
    // has to come back empty.
    const auto upper = touch (tmp.file ("Linux.Torrent"));
    const auto missing = tmp.file ("gone.torrent");

    struct Case { juce::String commandLine; juce::String expected; };
    // A web URL counts only when its path ends in .torrent, and a query after it does no harm
    // ("a.torrent?x=1"). A token that does not qualify is passed over rather than ending the
    // search, which is how the magnet link after file.zip is found. Accepted sources come back in
    // their original letter case.
    const Case cases[] = {
        { "HTTPS://example.org/x.TORRENT", "HTTPS://example.org/x.TORRENT" },
        { "https://example.org/file.zip", {} },
        { "https://example.org/file.zip magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc" },
        { "http://h/a.torrent?x=1", "http://h/a.torrent?x=1" },
        { upper.getFullPathName(), upper.getFullPathName() },
        { missing.getFullPathName(), {} },
        { "MAGNET:?xt=1", "MAGNET:?xt=1" },
        { "\" magnet:?xt=2 \"", "magnet:?xt=2" },   // trimmed after unquoting
        { "/some/file.mp3", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (KorvoPlayerApplication::extractTorrentSourceFromCommandLine (c.commandLine), c.expected) << c.commandLine;
}

TEST (CommandLine, TorrentAutostartRule)
{
    TempDir tmp;
    const auto spacedTorrent = touch (tmp.file ("dl dir/My File.torrent"));

    // No row fills both fields: a source taken for autostart must not also show up as the plain
    // one, or a caller acting on both would handle the same torrent twice.
    struct Case { juce::String commandLine; juce::String plain; juce::String autostart; };
    const Case cases[] = {
        { "--torrent-autostart magnet:?xt=urn:btih:aa", {}, "magnet:?xt=urn:btih:aa" },
        { "--torrent-autostart \"" + spacedTorrent.getFullPathName() + "\"", {}, spacedTorrent.getFullPathName() },
        // A capital M does not autostart, but the link is still the plain source.
        { "--torrent-autostart Magnet:?xt=urn:btih:bb", "Magnet:?xt=urn:btih:bb", {} },
        // The flag's letter case counts.
        { "--TORRENT-AUTOSTART magnet:?xt=cc", "magnet:?xt=cc", {} },
        // Anything else after the flag changes nothing.
        { "--torrent-autostart https://h/file.zip", {}, {} },
        { "--torrent-autostart   magnet:?xt=dd  /x", {}, "magnet:?xt=dd" },
        { "--torrent-autostart", {}, {} },
        // A .torrent URL is accepted by the rule (the start itself will refuse it later).
        { "--torrent-autostart https://h/a.TORRENT", {}, "https://h/a.TORRENT" },
    };
    for (const auto& c : cases)
    {
        const auto r = CommandLine::parseFirstStart (c.commandLine);
        EXPECT_EQ (r.torrentSource, c.plain) << c.commandLine;
        EXPECT_EQ (r.autostartTorrentSource, c.autostart) << c.commandLine;
    }
}

TEST (CommandLine, FileAndMagnetTogetherKeepBoth)
{
    TempDir tmp;
    const auto song = touch (tmp.file ("a.flac"));
    // The file and the torrent source are gathered independently, so finding one must not end the
    // search for the other.
    const auto r = CommandLine::parseFirstStart ("magnet:?xt=1 " + song.getFullPathName());
    EXPECT_EQ (r.filePaths, juce::StringArray (song.getFullPathName()));
    EXPECT_EQ (r.torrentSource, "magnet:?xt=1");
}

// Several files given (a start, or the file manager's open-with on a selection): every one is
// kept, in the order given; what is not a file is passed over, and so is a torrent (it is
// downloaded, not played).
TEST (CommandLine, EveryFileGivenIsKeptInOrder)
{
    TempDir tmp;
    // The first path has blanks in both its folder and its name, so it survives only when quoted;
    // the other two are named without blanks and can stand bare.
    const auto a = touch (tmp.file ("b side/2 two.flac")), b = touch (tmp.file ("1.mp3")), c = touch (tmp.file ("3.ogg"));
    // This torrent exists on disk, so its absence from the results comes from its type and not
    // from a failed lookup.
    const auto torrent = touch (tmp.file ("Album.TORRENT"));
    tmp.file ("dir.flac").createDirectory();
    struct Case { juce::String commandLine; juce::StringArray expected; };
    // The second row puts the same file first and last and expects it twice: duplicates are not
    // merged. Its bare "1.mp3" is skipped because it is relative, although a file of that name
    // lies in the temporary folder.
    const Case cases[] = {
        { a.getFullPathName().quoted() + " " + b.getFullPathName() + " " + c.getFullPathName(),
          { a.getFullPathName(), b.getFullPathName(), c.getFullPathName() } },
        { c.getFullPathName() + " --flag 1.mp3 " + tmp.file ("dir.flac").getFullPathName() + " " + tmp.file ("gone.wav").getFullPathName()
              + " '" + b.getFullPathName() + "' " + c.getFullPathName(),
          { c.getFullPathName(), b.getFullPathName(), c.getFullPathName() } },
        { "--flag", {} },
        { torrent.getFullPathName() + " " + b.getFullPathName(), { b.getFullPathName() } },
        { "--torrent-autostart " + torrent.getFullPathName().quoted(), {} },
    };
    for (const auto& k : cases)
    {
        EXPECT_EQ (CommandLine::extractFilePaths (k.commandLine), k.expected) << k.commandLine;
        EXPECT_EQ (CommandLine::parseFirstStart (k.commandLine).filePaths, k.expected) << k.commandLine;
        // The single-file form must agree with the first entry of the list. For rows that expect
        // nothing, index 0 is out of range, and a JUCE `StringArray` then gives an empty string,
        // which is the expected answer.
        EXPECT_EQ (CommandLine::extractFilePath (k.commandLine), k.expected[0]) << k.commandLine;
    }
}

TEST (CommandLine, JoinArgumentsAsTheFrameworkDoes)
{
    // Quotes are added only around an argument with a blank that has none yet: "/a b/c.flac" gains
    // them, --x stays bare, and the already quoted "q r" is not wrapped a second time.
    EXPECT_EQ (CommandLine::joinArguments ({ "/a b/c.flac", "--x", "\"q r\"" }), "\"/a b/c.flac\" --x \"q r\"");
    EXPECT_EQ (CommandLine::joinArguments ({}), "");
    // Whatever was joined reads back as the same file.
    TempDir tmp;
    const auto f = touch (tmp.file ("x y/z.ogg"));
    EXPECT_EQ (CommandLine::extractFilePath (CommandLine::joinArguments ({ "--foo", f.getFullPathName() })), f.getFullPathName());
}

TEST (CommandLine, SchemeUrlToken)
{
    // The scheme matches in any letter case, but the URL is returned as typed. Quotes are removed
    // while percent escapes stay encoded. The last line shows that the scheme must begin the
    // token: inside a path it does not count.
    EXPECT_EQ (CommandLine::extractSchemeUrl ("--x KorvoPlayer://play"), "KorvoPlayer://play");
    EXPECT_EQ (CommandLine::extractSchemeUrl ("\"korvoplayer://open?path=%2Fa%20b\""), "korvoplayer://open?path=%2Fa%20b");
    EXPECT_EQ (CommandLine::extractSchemeUrl ("/tmp/korvoplayer://x other://next"), "");
}

TEST (UrlScheme, CommandAndQueryParsing)
{
    struct Case { juce::String url; juce::String command; juce::String query; };
    const Case cases[] = {
        { "  korvoplayer://PLAY  ", "play", "" },
        { "korvoplayer://Seek?POS=30", "seek", "POS=30" },
        { "other://next", "next", "" },
        { "korvoplayer://play/", "play/", "" },
        { "no-scheme", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto r = MainComponent::parseUrlCommand (c.url);
        EXPECT_EQ (r.command, c.command) << c.url;
        EXPECT_EQ (r.query, c.query) << c.url;
    }

    // Parameter names are compared without regard to letter case. Empty pairs, as in "a=1&&q=",
    // are skipped, and blanks around a value are trimmed.
    EXPECT_EQ (MainComponent::getUrlQueryParam ("POS=30", "pos"), "30");
    EXPECT_EQ (MainComponent::getUrlQueryParam ("a=1&&q=&path= /x ", "path"), "/x");
    EXPECT_EQ (MainComponent::getUrlQueryParam ("path=/a=b", "path"), "/a"); // an unencoded "=" cuts the value
    EXPECT_EQ (MainComponent::getUrlQueryParam ("q", "q"), "");
}

TEST (RunLog, OldLogCleanUpBoundary)
{
    TempDir tmp;
    const auto log = touch (tmp.file ("KorvoPlayer_2020-01-01.txt"));
    const auto other = touch (tmp.file ("notes.log"));
    // A folder with a .txt name, to show that the clean-up looks at files only.
    const auto sub = tmp.file ("old.txt");
    sub.createDirectory();

    // Thirty days are 2,592,000,000 ms, more than a 32-bit int can hold, so the LL has to stand on
    // the first factor.
    const auto past = juce::Time::currentTimeMillis() - 30LL * 24 * 3600 * 1000;
    // All three get the same old date, so whatever survives is spared for its name or kind and not
    // for its age.
    for (auto f : { log, other, sub })
        ASSERT_TRUE (f.setLastModificationTime (juce::Time (past)));
    // The time is read back because a file system may store it more coarsely than it was set. The
    // check to the millisecond below works only when measured from the stored value.
    const auto stored = log.getLastModificationTime().toMilliseconds();

    // Exactly 7 days: kept.
    EXPECT_EQ (KorvoPlayerApplication::deleteOldLogs (tmp.get(), stored + KorvoPlayerApplication::logMaxAgeMs), 0);
    EXPECT_TRUE (log.existsAsFile());
    // One millisecond more: deleted; other names and folders are never touched.
    EXPECT_EQ (KorvoPlayerApplication::deleteOldLogs (tmp.get(), stored + KorvoPlayerApplication::logMaxAgeMs + 1), 1);
    EXPECT_FALSE (log.exists());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (sub.isDirectory());
}

TEST (RunLog, OneFilePerDay)
{
    const juce::File folder ("/tmp/logs");
    // JUCE counts months from 0, so 11 is December and the expected name says 12. The final `true`
    // makes these local times, so the day changes at local midnight.
    const juce::Time morning (2026, 11, 16, 8, 0, 0, 0, true);
    const juce::Time evening (2026, 11, 16, 23, 59, 0, 0, true);
    const juce::Time next (2026, 11, 17, 0, 1, 0, 0, true);
    EXPECT_EQ (KorvoPlayerApplication::runLogFileFor (folder, morning).getFileName(), "KorvoPlayer_2026-12-16.txt");
    EXPECT_EQ (KorvoPlayerApplication::runLogFileFor (folder, morning), KorvoPlayerApplication::runLogFileFor (folder, evening));
    EXPECT_EQ (KorvoPlayerApplication::runLogFileFor (folder, next).getFileName(), "KorvoPlayer_2026-12-17.txt");
}

TEST (RunLog, AutostartProgressAtMostEveryTwoSeconds)
{
    juce::uint32 last = 0;
    int lines = 0;
    // Makes 25 calls, 400 ms apart. The helper moves `last` forward when it says yes, so every
    // fifth call passes: 5 x 400 = 2000.
    for (juce::uint32 t = 100000; t < 110000; t += 400)
        lines += KorvoPlayerApplication::shouldLogAutostartProgress (t, last) ? 1 : 0;
    EXPECT_EQ (lines, 5); // 100000, 102000, 104000, 106000, 108000

    // The counter wraps: the unsigned difference still counts.
    last = 0xFFFFFF00u;
    // 0x100 - 0xFFFFFF00 wraps to 0x200, 512 ms, which is too soon. The next call gives 0x900,
    // 2304 ms, and passes. That holds only because a refusal leaves `last` alone: counted from
    // 0x100 it would be 1792 ms and be refused.
    EXPECT_FALSE (KorvoPlayerApplication::shouldLogAutostartProgress (0x00000100u, last));
    EXPECT_TRUE (KorvoPlayerApplication::shouldLogAutostartProgress (0x00000800u, last));
}

TEST (Startup, InterfaceFontFallsBackToAnInstalledFace)
{
    // The preferred face wins even though it is listed second, so the order of the installed names
    // does not decide here. With no known face the answer is an empty string.
    EXPECT_EQ (KorvoPlayerApplication::pickDefaultSansSerifName ({ "DejaVu Sans", "Noto Sans" }), "Noto Sans");
    EXPECT_EQ (KorvoPlayerApplication::pickDefaultSansSerifName ({ "PingFang SC", "DejaVu Sans" }), "PingFang SC");
    EXPECT_EQ (KorvoPlayerApplication::pickDefaultSansSerifName ({ "Comic" }), "");
}

TEST (CommandLine, RelativePathsResolveAgainstTheGivenFolderOnly)
{
    TempDir tmp;
    const auto song = touch (tmp.file ("music/a b.flac"));
    const auto folder = tmp.file ("music");
    // A file with the name of an option really exists here, so "--flag" coming back unchanged
    // proves that options are not looked up at all.
    touch (tmp.file ("music/--flag"));

    struct Case { juce::String argument; juce::String expected; };
    // Resolved paths are compared as text, so "./" and "../music/" must be gone from the result
    // and not merely lead to the same file.
    const Case cases[] = {
        { "a b.flac", song.getFullPathName() },
        { "./a b.flac", song.getFullPathName() },
        { "../music/a b.flac", song.getFullPathName() },
        { ".", folder.getFullPathName() },                                  // a folder exists too
        { "missing.flac", "missing.flac" },                                 // names nothing: as given
        { song.getFullPathName(), song.getFullPathName() },                 // already absolute
        { "--flag", "--flag" },                                             // options never become paths
        { "--command=next", "--command=next" },
        { "korvoplayer://play", "korvoplayer://play" },
        { "magnet:?xt=urn:btih:00", "magnet:?xt=urn:btih:00" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::resolveRelativePaths ({ c.argument }, folder)[0], c.expected) << c.argument;

    // Order and count are kept.
    juce::StringArray expected;
    // One list mixes an option, a relative name that exists and one that does not; only the middle
    // entry may change, and each keeps its place.
    expected.add ("--torrent-autostart");
    expected.add (song.getFullPathName());
    expected.add ("x");
    EXPECT_EQ (CommandLine::resolveRelativePaths ({ "--torrent-autostart", "a b.flac", "x" }, folder), expected);
}

TEST (CommandLine, HelpAndVersionAreFoundBeforeADoubleDash)
{
    using I = CommandLine::Information;
    struct Case { juce::StringArray arguments; I expected; };
    // Whole arguments are compared, so "--helpme" is no request, and a file name in front does not
    // stop the search.
    const Case cases[] = {
        { {}, I::none },
        { { "song.flac" }, I::none },
        { { "--help" }, I::usage },
        { { "-h" }, I::usage },
        { { "song.flac", "--version" }, I::version },
        { { "-V", "--help" }, I::version },       // the first one asked
        { { "--", "--help" }, I::none },          // after "--" it is a file name
        { { "--helpme" }, I::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::informationRequested (c.arguments), c.expected) << c.arguments.joinIntoString (" ");

    // Every desktop command is named in the usage text.
    for (const auto& c : CommandLine::desktopCommands())
        EXPECT_TRUE (CommandLine::usageText().contains (c.name)) << c.name;
}

// A start naming a command the player does not have is refused before any hand-over; the
// names it lets through are the ones the running player acts on.
TEST (CommandLine, AnUnknownDesktopCommandIsNamed)
{
    // The optional separates two answers that a plain string would blur: `nullopt` means nothing
    // to refuse, while an empty string means "--command=" was given without a name, which is
    // refused.
    struct Case { juce::StringArray arguments; std::optional<juce::String> unknown; };
    const Case cases[] = {
        { {}, std::nullopt },
        { { "--command=next" }, std::nullopt },
        { { "song.flac", "--command=settings" }, std::nullopt },
        { { "--command=bogus" }, juce::String ("bogus") },
        { { "song.flac", "--command=Next" }, juce::String ("Next") }, // letter case counts
        { { "--command=" }, juce::String() },
        { { "--command=bogus", "--command=next" }, juce::String ("bogus") }, // the first one decides
        { { "--", "--command=bogus" }, std::nullopt },                      // a file name after "--"
        { { "--commands=bogus" }, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto line = CommandLine::joinArguments (c.arguments);
        EXPECT_EQ (CommandLine::unknownDesktopCommand (c.arguments), c.unknown) << line;
        // Checks the two parsers against each other: a command that is let through must also be
        // found in the joined line. Rows with "--" are left out because the text there is a file
        // name. "--commands=bogus" drops out by itself, as it does not contain "--command=".
        if (! c.unknown.has_value() && line.contains ("--command=") && ! c.arguments.contains ("--"))
            EXPECT_TRUE (CommandLine::extractDesktopCommand (line).has_value()) << line;
    }

    const auto text = CommandLine::unknownCommandText ("bogus");
    EXPECT_TRUE (text.contains ("unknown command \"bogus\"")) << text;
    for (const auto& c : CommandLine::desktopCommands())
        EXPECT_TRUE (text.contains (c.name)) << c.name;
}
