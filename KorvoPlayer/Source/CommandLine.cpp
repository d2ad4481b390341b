#include "CommandLine.h"

namespace CommandLine
{
juce::StringArray tokenise (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \t\r\n", "\"");
    return tokens;
}

juce::String unquote (const juce::String& token)
{
    if (! (token.startsWithChar ('"') || token.startsWithChar ('\'')))
        return token;

    auto inner = token.substring (1);
    if (inner.endsWithChar ('"') || inner.endsWithChar ('\''))
        inner = inner.dropLastCharacters (1);
    return inner;
}

namespace
{
bool isExistingPlainFile (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return false;
    const juce::File f (path);
    return f.existsAsFile();
}
} // namespace

juce::StringArray extractFilePaths (const juce::String& commandLine)
{
    juce::StringArray paths;
    for (const auto& raw : tokenise (commandLine))
    {
        const auto token = unquote (raw);
        // A torrent is downloaded (its own rules), never opened as something to play.
        if (token.isNotEmpty() && isExistingPlainFile (token) && ! token.trim().endsWithIgnoreCase (".torrent"))
            paths.add (token);
    }
    return paths;
}

juce::String extractFilePath (const juce::String& commandLine)
{
    return extractFilePaths (commandLine)[0];
}

juce::String extractTorrentSource (const juce::String& commandLine)
{
    for (const auto& raw : tokenise (commandLine))
    {
        const auto token = unquote (raw).trim();
        if (token.isEmpty())
            continue;

        if (token.startsWithIgnoreCase ("magnet:"))
            return token;

        if (token.startsWithIgnoreCase ("http://") || token.startsWithIgnoreCase ("https://"))
        {
            if (token.toLowerCase().contains (".torrent"))
                return token;
            continue;
        }

        if (token.endsWithIgnoreCase (".torrent") && isExistingPlainFile (token))
            return token;
    }
    return {};
}

juce::String extractAutostartTorrentSource (const juce::String& commandLine)
{
    static const juce::String flag ("--torrent-autostart");
    const int at = commandLine.indexOf (flag);
    if (at < 0)
        return {};

    const auto rest = commandLine.substring (at + flag.length()).trim();
    juce::String source;

    if (rest.startsWithChar ('"'))
    {
        const int close = rest.indexOfChar (1, '"');
        source = close < 0 ? rest.substring (1) : rest.substring (1, close);
    }
    else
    {
        const int blank = rest.indexOfChar (' ');
        source = blank < 0 ? rest : rest.substring (0, blank);
    }

    source = source.trim();
    if (source.startsWith ("magnet:") || source.endsWithIgnoreCase (".torrent"))
        return source;
    return {};
}

StartRequest parseFirstStart (const juce::String& commandLine)
{
    StartRequest r;
    r.filePaths = extractFilePaths (commandLine);
    r.torrentSource = extractTorrentSource (commandLine);

    const auto autostart = extractAutostartTorrentSource (commandLine);
    if (autostart.isNotEmpty())
    {
        r.autostartTorrentSource = autostart;
        r.torrentSource = {};
    }
    return r;
}

juce::String extractSchemeUrl (const juce::String& commandLine)
{
    for (const auto& raw : tokenise (commandLine))
    {
        const auto token = unquote (raw).trim();
        if (token.startsWithIgnoreCase ("korvoplayer://"))
            return token;
    }
    return {};
}

const std::vector<DesktopCommand>& desktopCommands()
{
    static const std::vector<DesktopCommand> table {
        { "play-pause", "Play/Pause", 0x2108, false },
        { "previous", "Previous Track", 0x210A, false },
        { "next", "Next Track", 0x2109, false },
        { "stop", "Stop", 0x210B, false },
        { "open-file", "Open File\u2026", 0x2100, true },
        { "open-folder", "Open Folder\u2026", 0x2101, true },
        { "settings", "Settings\u2026", 0x2103, true },
        { "dsp", "DSP", 0x3202, true },
        { "wallpaper", "Wallpaper", 0x3207, true },
    };
    return table;
}

std::optional<DesktopCommand> extractDesktopCommand (const juce::String& commandLine)
{
    for (const auto& raw : tokenise (commandLine))
    {
        const auto token = unquote (raw).trim();
        if (! token.startsWith ("--command="))
            continue;
        const auto name = token.fromFirstOccurrenceOf ("=", false, false);
        for (const auto& c : desktopCommands())
            if (name == c.name)
                return c;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<juce::String> unknownDesktopCommand (const juce::StringArray& arguments)
{
    for (const auto& a : arguments)
    {
        if (a == "--")
            break;
        const auto token = unquote (a).trim();
        if (! token.startsWith ("--command="))
            continue;
        const auto name = token.fromFirstOccurrenceOf ("=", false, false);
        for (const auto& c : desktopCommands())
            if (name == c.name)
                return std::nullopt;
        return name;
    }
    return std::nullopt;
}

juce::String unknownCommandText (const juce::String& name)
{
    juce::StringArray names;
    for (const auto& c : desktopCommands())
        names.add (c.name);
    return "KorvoPlayer: unknown command \"" + name + "\"; the commands are: " + names.joinIntoString (", ");
}

juce::String joinArguments (const juce::StringArray& arguments)
{
    juce::String text;
    for (const auto& arg : arguments)
    {
        const bool quote = arg.containsChar (' ') && ! arg.isQuotedString();
        text << (quote ? arg.quoted ('"') : arg) << ' ';
    }
    return text.trim();
}

juce::String versionText()
{
    return juce::String ("KorvoPlayer ") + KORVO_VERSION_STRING;
}

juce::String usageText()
{
    juce::String s;
    s << "Usage: KorvoPlayer [OPTION]... [FILE|URL]...\n"
      << "A music player. Files named on the command line are queued and the first one plays;\n"
      << "a running player takes them over from a later start.\n\n"
      << "  FILE                        audio or video file (relative to the current folder or absolute)\n"
      << "  korvoplayer://...           a link of the player's own scheme\n"
      << "  magnet:... | URL.torrent | FILE.torrent\n"
      << "                              open the download dialog for this torrent\n"
      << "  --torrent-autostart SOURCE  download SOURCE (magnet link or .torrent) without asking\n"
      << "  --command=NAME              ask the running player to do NAME, one of:\n";
    for (const auto& c : desktopCommands())
        s << "                                " << c.name << "\n";
    s << "  -h, --help                  print this text and exit\n"
      << "  -V, --version               print the version and exit\n\n"
      << "Environment: KORVO_ONLINE_SERVICES=off keeps the player off every built-in online service.\n";
    return s;
}

Information informationRequested (const juce::StringArray& arguments)
{
    for (const auto& a : arguments)
    {
        if (a == "--")
            break;
        if (a == "--help" || a == "-h")
            return Information::usage;
        if (a == "--version" || a == "-V")
            return Information::version;
    }
    return Information::none;
}

juce::StringArray resolveRelativePaths (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    juce::StringArray out;
    for (const auto& a : arguments)
    {
        const bool candidate = a.isNotEmpty() && ! a.startsWithChar ('-') && ! juce::File::isAbsolutePath (a)
                               && ! a.startsWithChar ('~') && ! a.contains ("://") && ! a.startsWithIgnoreCase ("magnet:");
        const auto f = candidate ? workingFolder.getChildFile (a) : juce::File();
        out.add (candidate && f.exists() ? f.getFullPathName() : a);
    }
    return out;
}
} // namespace CommandLine
