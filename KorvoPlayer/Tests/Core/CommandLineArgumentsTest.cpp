#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "CommandLine.h"
#include "KorvoPlayerApplication.h"

using korvotest::TempDir;

namespace
{
juce::File argFile (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
    return f;
}

juce::StringArray argsReadBack (const juce::String& text)
{
    juce::StringArray args;
    for (const auto& t : CommandLine::tokenise (text))
        if (t.isNotEmpty())
            args.add (CommandLine::unquote (t));
    return args;
}

juce::StringArray argList (std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (const auto& i : items)
        a.add (i);
    return a;
}
} // namespace

// Desktop launchers pass file:// links to a program whose entry takes links (%U): the file a
// link names is played like its path, on a first start and when handed over.
TEST (CommandLine, FileLinksNameTheirLocalFile)
{
    TempDir tmp;
    const auto plain = argFile (tmp.file ("outside.flac"));
    const auto odd = argFile (tmp.file (juce::String::fromUTF8 ("files dir/with space \xc3\xa9 #1+2.flac")));
    const auto torrent = argFile (tmp.file ("Album.torrent"));
    const auto base = tmp.get().getFullPathName(); // no blank or escape in a temp folder's path

    struct Case { juce::String argument; juce::String expected; };
    const Case cases[] = {
        { "file://" + plain.getFullPathName(), plain.getFullPathName() },
        { "FILE://" + plain.getFullPathName(), plain.getFullPathName() },
        { "file://" + base + "/files%20dir/with%20space%20%C3%A9%20%231%2B2.flac", odd.getFullPathName() },
        { "file://" + base + "/files%20dir/with%20space%20%c3%a9%20%231+2.flac", odd.getFullPathName() }, // "+" is a plus
        { "file://localhost" + plain.getFullPathName(), plain.getFullPathName() },
        { "file:" + plain.getFullPathName(), plain.getFullPathName() },
        { "file://" + plain.getFullPathName() + "#t=10", plain.getFullPathName() },          // a fragment is no part of the name
        { "file://otherhost" + plain.getFullPathName(), {} },                               // another machine's file
        { "file://" + base + "/files%20dir/with%20space%20%C3%A9%20%231%2", {} },          // a broken escape
        { "file://" + base + "/outside.flac%00", {} },
        { "file://" + base + "/%E9.flac", {} },                                             // not UTF-8
        { "file://" + base + "/missing.flac", {} },
        { "file://" + base, {} },                                                           // a folder
        { "http://127.0.0.1" + plain.getFullPathName(), {} },                               // other links stay links
        { "file://" + torrent.getFullPathName(), {} },                                      // downloaded, not played
    };
    for (const auto& c : cases)
    {
        const auto line = CommandLine::joinArguments ({ "--flag", c.argument });
        const auto expected = c.expected.isEmpty() ? juce::StringArray() : juce::StringArray (c.expected);
        EXPECT_EQ (CommandLine::parseFirstStart (line).filePaths, expected) << c.argument;
        EXPECT_EQ (KorvoPlayerApplication::extractFilePathFromCommandLine (line), c.expected) << c.argument;
    }

    // A link to a .torrent file opens the download dialog like its path; web links keep their rules.
    EXPECT_EQ (KorvoPlayerApplication::extractTorrentSourceFromCommandLine ("file://" + torrent.getFullPathName()), torrent.getFullPathName());
    EXPECT_EQ (KorvoPlayerApplication::extractTorrentSourceFromCommandLine ("file://elsewhere" + torrent.getFullPathName()), "");
    EXPECT_EQ (KorvoPlayerApplication::extractTorrentSourceFromCommandLine ("https://h/a.torrent"), "https://h/a.torrent");
}

// What a later start hands over is one text: every argument must come out of it as it went in,
// whatever its name holds, and name the same file.
TEST (CommandLine, EveryArgumentReadsBackAsGiven)
{
    TempDir tmp;
    const juce::String names[] = {
        "files dir/Song (12\" Version).flac",
        "12\"mix.flac",
        "it's here.flac",
        "'quoted start.flac",
        "'x'.flac",
        "tab\there.flac",
        "-leading dash.flac",
        juce::String::fromUTF8 ("Bj\xc3\xb6rk \xe2\x80\x94 J\xc3\xb3ga.flac"),
        "back\\slash \\\" quote\\.flac",
        "ends in backslash\\",
    };
    juce::StringArray paths;
    for (const auto& n : names)
        paths.add (argFile (tmp.file ("m/" + n)).getFullPathName());

    juce::StringArray arguments { "--flag" };
    arguments.addArray (paths);
    const auto link = "file://" + tmp.get().getFullPathName() + "/m/12%22mix.flac";
    arguments.add (link);
    arguments.add ("korvoplayer://open?path=%2Fa%20b");

    const auto text = CommandLine::joinArguments (arguments);
    EXPECT_EQ (argsReadBack (text), arguments) << text;

    auto expected = paths;
    expected.add (paths[1]);
    EXPECT_EQ (CommandLine::extractFilePaths (text), expected) << text;
    EXPECT_EQ (CommandLine::parseFirstStart (text).filePaths, expected) << text;
    EXPECT_EQ (CommandLine::extractSchemeUrl (text), "korvoplayer://open?path=%2Fa%20b");

    // Each one alone, also as the only argument and next to a blank-free one.
    for (const auto& p : paths)
    {
        EXPECT_EQ (CommandLine::extractFilePaths (CommandLine::joinArguments ({ p })), juce::StringArray (p)) << p;
        EXPECT_EQ (CommandLine::extractFilePaths (CommandLine::joinArguments ({ p, paths[1] })), argList ({ p, paths[1] })) << p;
    }

    // The autostart source in quotes keeps a quote of its name.
    const auto torrent = argFile (tmp.file ("dl dir/The \"Best\" Of.torrent")).getFullPathName();
    EXPECT_EQ (CommandLine::parseFirstStart (CommandLine::joinArguments ({ "--torrent-autostart", torrent })).autostartTorrentSource, torrent);

    // What the framework leaves as it is still reads as before: an argument already in quotes.
    EXPECT_EQ (CommandLine::joinArguments ({ "\"q r\"", "'s'" }), "\"q r\" 's'");
    // ...and so does what a second start of an older build sends (quotes, no escapes).
    EXPECT_EQ (CommandLine::extractFilePaths ("--x \"" + paths[2] + "\" " + paths[1]), argList ({ paths[2], paths[1] }));
}

// A link the player takes nothing from is named (the start is refused); its own links, file:
// and magnet links, .torrent addresses and plain names pass.
TEST (CommandLine, ALinkThePlayerCannotTakeIsNamed)
{
    struct Case { juce::StringArray arguments; std::optional<juce::String> link; };
    const Case cases[] = {
        { {}, std::nullopt },
        { { "/a/song.flac", "KorvoPlayer://play", "file:///a/b.flac", "magnet:?xt=1", "--command=next" }, std::nullopt },
        { { "HTTPS://host/a.TORRENT?x=1", "http://host/get?f=x.torrent" }, std::nullopt },
        { { "/tmp/a://b.flac", "relative://name", "1ab://x" }, juce::String ("relative://name") },
        { { "http://127.0.0.1:8000/live.mp3" }, juce::String ("http://127.0.0.1:8000/live.mp3") },
        { { "/a/song.flac", "HTTPS://radio.example/stream" }, juce::String ("HTTPS://radio.example/stream") },
        { { "rtsp://cam/feed" }, juce::String ("rtsp://cam/feed") },
        { { "\"http://host/live.ogg\"" }, juce::String ("http://host/live.ogg") },
        { { "--", "ftp://host/a.mp3" }, juce::String ("ftp://host/a.mp3") },
        { { "/tmp/x", "not a link", "://nothing" }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::unsupportedLink (c.arguments), c.link) << c.arguments.joinIntoString (" ");

    const auto text = CommandLine::unsupportedLinkText ("http://host/live.mp3");
    EXPECT_TRUE (text.contains ("cannot open \"http://host/live.mp3\"")) << text;
}

// An option the player does not have is refused; the ones it lists pass, and after "--" every
// argument is a name.
TEST (CommandLine, AnUnknownOptionIsNamed)
{
    struct Case { juce::StringArray arguments; std::optional<juce::String> unknown; };
    const Case cases[] = {
        { {}, std::nullopt },
        { { "/a/song.flac", "korvoplayer://play", "magnet:?xt=1", "-" }, std::nullopt },
        { { "--help" }, std::nullopt },
        { { "-h" }, std::nullopt },
        { { "--version", "-V" }, std::nullopt },
        { { "--command=next" }, std::nullopt },
        { { "--torrent-autostart", "-odd.torrent" }, std::nullopt }, // its source, not an option
        { { "--torrent-autostart" }, std::nullopt },
        { { "--bogus-option" }, juce::String ("--bogus-option") },
        { { "/a/song.flac", "-x" }, juce::String ("-x") },
        { { "--HELP" }, juce::String ("--HELP") },
        { { "--command" }, juce::String ("--command") },
        { { "--torrent-autostart=magnet:?xt=1" }, juce::String ("--torrent-autostart=magnet:?xt=1") },
        { { "--one", "--two" }, juce::String ("--one") },
        { { "--", "--bogus-option", "-leading.flac" }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::unknownOption (c.arguments), c.unknown) << c.arguments.joinIntoString (" ");

    const auto text = CommandLine::unknownOptionText ("--bogus-option");
    EXPECT_TRUE (text.contains ("unknown option \"--bogus-option\"")) << text;
    EXPECT_TRUE (text.contains ("--help")) << text;
    // Every option the refusal lets through is one the usage text lists.
    for (const auto* option : { "--help", "-h", "--version", "-V", "--command=", "--torrent-autostart" })
        EXPECT_TRUE (CommandLine::usageText().contains (option)) << option;
}

// After "--" a name beginning with "-" is a file too, taken against the caller's folder.
TEST (CommandLine, NamesAfterADoubleDashResolveEvenWithALeadingDash)
{
    TempDir tmp;
    const auto song = argFile (tmp.file ("-rock.flac"));
    juce::StringArray expected { "-rock.flac", "--", song.getFullPathName() };
    EXPECT_EQ (CommandLine::resolveRelativePaths ({ "-rock.flac", "--", "-rock.flac" }, tmp.get()), expected);
}

TEST (CommandLine, ANameThatIsNotUtf8IsNamed)
{
    struct Case { std::vector<std::string> arguments; std::optional<juce::String> shown; };
    const Case cases[] = {
        { {}, std::nullopt },
        { { "/music/caf\xc3\xa9.wav", "file:///music/caf%C3%A9.wav", "100%", "--command=next" }, std::nullopt },
        { { "http://host/caf%E9.torrent", "korvoplayer://search?q=%E9" }, std::nullopt }, // no file names
        { { "/music/ok.wav", "/music/caf\xe9.wav" }, juce::String ("/music/caf\\xE9.wav") },
        { { "file:///music/caf%E9%20x.wav" }, juce::String ("file:///music/caf\\xE9 x.wav") },
        { { "FILE:/music/%ff" }, juce::String ("FILE:/music/\\xFF") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CommandLine::nonUtf8Argument (c.arguments), c.shown) << (c.arguments.empty() ? "" : c.arguments.back());
}
