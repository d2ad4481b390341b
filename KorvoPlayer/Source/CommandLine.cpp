/*
 * Turns command-line input into requests to play files, open torrents, follow links or run desktop
 * commands, and words the refusals for input it cannot take. Two forms of input are handled: the
 * argument list, which is checked and has its relative paths resolved, and one joined text, which
 * the extract functions split with tokenise and strip with unquote. joinArguments leads from the
 * first form to the second, so its escaping and the reading in those two functions have to change
 * together. File extraction accepts absolute paths, so relative names must be resolved before
 * joining. The one table behind desktopCommands feeds lookup, refusal and help text alike.
 */
#include "CommandLine.h"

#include "Utils/StringUtil.h"

namespace CommandLine
{
namespace
{
bool isBreak (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

// One pass over the characters with a single quoted flag. Single quotes do not protect blanks
// here, and a double quote left open runs to the end of the text.
juce::StringArray tokenise (const juce::String& commandLine)
{
    // Inside double quotes a backslash escapes a double quote or a backslash (a file name may
    // hold either), so such a quote does not end the quoted part.
    juce::StringArray tokens;
    juce::String token;
    bool quoted = false;
    for (auto p = commandLine.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // p is already past c, so *p is the following character, or the terminating null at the
        // end of the text, which matches neither case. The pair is copied with its backslash
        // because unquote decodes it later; dropping it here would make the inner quote look like
        // a closing one.
        if (quoted && c == '\\' && (*p == '"' || *p == '\\'))
        {
            token << c << p.getAndAdvance();
            continue;
        }
        // The quote toggles the state and then falls through to be appended, since unquote needs
        // to see it.
        if (c == '"')
            quoted = ! quoted;
        else if (! quoted && isBreak (c))
        {
            // Neighbouring blanks are not merged: "a", two blanks and "b" give "a", an empty token
            // and "b". Callers have to tolerate empty tokens.
            tokens.add (token);
            token.clear();
            continue;
        }
        token << c;
    }
    // The last token is added even when empty, so the result holds at least one element, also for
    // an empty text.
    tokens.add (token);
    return tokens;
}

juce::String unquote (const juce::String& token)
{
    // No escapes are decoded in this form, and either kind of quote is dropped from the end. A
    // lone single quote gives an empty string.
    if (token.startsWithChar ('\''))
    {
        auto inner = token.substring (1);
        return inner.endsWithChar ('"') || inner.endsWithChar ('\'') ? inner.dropLastCharacters (1) : inner;
    }
    if (! token.startsWithChar ('"'))
        return token;

    juce::String inner;
    // Starts behind the opening quote. The escape test comes before the closing-quote test, so an
    // escaped quote at the very end stays part of the name. An unescaped quote closes only as the
    // last character: "a"b" reads as a"b.
    for (auto p = token.getCharPointer() + 1; ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\\' && (*p == '"' || *p == '\\'))
            inner << p.getAndAdvance();
        else if ((c == '"' || c == '\'') && p.isEmpty())
            break; // the closing quote
        else
            inner << c;
    }
    return inner;
}

// Cuts the link into host and path, then decodes the path byte by byte. For file:/tmp/a%20b the
// rest is /tmp/a%20b, the slash is at 0, the host is empty and the result is "/tmp/a b".
juce::String localPathOfFileLink (const juce::String& link)
{
    if (! link.startsWithIgnoreCase ("file:/"))
        return {};
    // "file:/path" (no authority at all) is written by some desktops too.
    const auto rest = link.startsWithIgnoreCase ("file://") ? link.substring (7) : link.substring (5);
    const int slash = rest.indexOfChar ('/');
    if (slash < 0)
        return {};
    // Only this machine's files: no host, or "localhost".
    const auto host = rest.substring (0, slash);
    if (host.isNotEmpty() && ! host.equalsIgnoreCase ("localhost"))
        return {};

    // Percent-escapes are UTF-8 bytes; "+" is a plus here, not a blank. A query or fragment is
    // no part of the path (a "?" or "#" in a name comes escaped).
    const auto encoded = rest.substring (slash).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    // Decoding works on bytes because one character may span several escapes: %C3%A9 is a single
    // letter only once both bytes stand side by side.
    const auto utf8 = encoded.toStdString();
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] != '%')
        {
            bytes += utf8[i];
            continue;
        }
        // The bound makes sure both digits exist, so a "%4" at the end gives -1 instead of reading
        // past the string. The low digit is looked at only when the high one was valid.
        const int hi = i + 2 < utf8.size() ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) utf8[i + 1]) : -1;
        const int lo = hi >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) utf8[i + 2]) : -1;
        // %00 is refused along with broken escapes, because a NUL would end the path early for the
        // C string calls below.
        if (lo < 0 || (hi == 0 && lo == 0))
            return {};
        // For %41 the digits are 4 and 1, giving byte 65, "A". The loop's own increment steps over
        // the percent sign and the 2 added below covers the digits.
        bytes += (char) (hi * 16 + lo);
        i += 2;
    }
    // The escapes can spell any bytes, %FF for instance, so the result is checked before a String
    // is made from it.
    if (! juce::CharPointer_UTF8::isValidString (bytes.c_str(), (int) bytes.size()))
        return {};
    return juce::String::fromUTF8 (bytes.c_str(), (int) bytes.size());
}

namespace
{
// A token naming a local file: a path as given, or a file:// link (what desktop launchers pass
// for a program that takes links) as its path.
juce::String localPathOf (const juce::String& token)
{
    // A link that cannot be decoded becomes an empty string, which both callers reject as no path.
    return token.startsWithIgnoreCase ("file:") ? localPathOfFileLink (token) : token;
}

bool isExistingPlainFile (const juce::String& path)
{
    // A relative name would be looked up in this process's working folder, which need not be the
    // one the name was typed in.
    if (! path.startsWithChar ('/'))
        return false;
    const juce::File f (path);
    return f.existsAsFile();
}
} // namespace

// Tokens are used untrimmed so that a name beginning or ending with a blank still matches its
// file; trimming serves the suffix test alone. A file named twice is listed twice.
juce::StringArray extractFilePaths (const juce::String& commandLine)
{
    juce::StringArray paths;
    for (const auto& raw : tokenise (commandLine))
    {
        const auto token = localPathOf (unquote (raw));
        // A torrent is downloaded (its own rules), never opened as something to play.
        if (token.isNotEmpty() && isExistingPlainFile (token) && ! token.trim().endsWithIgnoreCase (".torrent"))
            paths.add (token);
    }
    return paths;
}

juce::String extractFilePath (const juce::String& commandLine)
{
    // Indexing an empty StringArray yields an empty string, so no file at all needs no case of its
    // own.
    return extractFilePaths (commandLine)[0];
}

// The earliest token that qualifies wins, whichever of the three kinds it is.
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
            // Looks for ".torrent" anywhere in the address, since a query may follow it. Other web
            // addresses are passed over and the scan goes on.
            if (token.toLowerCase().contains (".torrent"))
                return token;
            continue;
        }

        // The suffix is tested first, so the disk is asked only about names that could be
        // torrents.
        if (const auto path = localPathOf (token); path.endsWithIgnoreCase (".torrent") && isExistingPlainFile (path))
            return path;
    }
    return {};
}

juce::String extractAutostartTorrentSource (const juce::String& commandLine)
{
    static const juce::String flag ("--torrent-autostart");
    // Looks for the flag in the raw text, because its source is whatever follows it and not a
    // token that can be recognised alone.
    const int at = commandLine.indexOf (flag);
    if (at < 0)
        return {};

    const auto rest = commandLine.substring (at + flag.length()).trim();
    juce::String source;

    // A quoted source may hold blanks, so it is read with the full token rules; an unquoted one
    // ends at the first blank. From "/a b.torrent" in quotes followed by x, the first token
    // unquotes to /a b.torrent.
    if (rest.startsWithChar ('"'))
        source = unquote (tokenise (rest)[0]);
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
        // The plain scan walks over the autostart source as well, so keeping its result could
        // report the same torrent twice. After this at most one of the two torrent fields is set.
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
    // Built on the first call and kept until the program ends, so references to it stay valid. Row
    // order is the order shown in the help and refusal texts, and names must be unique because
    // lookups take the first match.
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

// The first "--command=" token decides. With an unknown name first and "--command=stop" second the
// result is empty; the second is not tried. Names are compared with case.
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

// An empty result means either no command or a known one. "--command=" with nothing after it gives
// a present but empty name, so callers must test for presence and not for an empty string.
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

namespace
{
// Already quoted the way the framework leaves it, and read back as one token without change.
bool isPlainQuotedArgument (const juce::String& arg)
{
    // A single quote character would count as both its own opening and closing quote.
    if (arg.length() < 2)
        return false;
    const auto inner = arg.substring (1, arg.length() - 1);
    // A quote or backslash inside could be read as an end or an escape, so such text has to be
    // wrapped and escaped anew.
    if (arg.startsWithChar ('"') && arg.endsWithChar ('"'))
        return ! inner.containsAnyOf ("\"\\");
    // Blanks are excluded here because tokenise splits at them inside single quotes.
    if (arg.startsWithChar ('\'') && arg.endsWithChar ('\''))
        return ! inner.containsAnyOf ("'\" \t\r\n");
    return false;
}
} // namespace

juce::String joinArguments (const juce::StringArray& arguments)
{
    juce::String text;
    for (const auto& arg : arguments)
    {
        // A quote inside must not end the quoted part early (tokenise reads the escapes back).
        const bool quote = ! isPlainQuotedArgument (arg) && (arg.containsAnyOf (" \t\r\n\"") || arg.startsWithChar ('\''));
        // Backslashes are doubled before quotes are escaped; the other order would double the
        // backslashes just added. a"b becomes "a\"b" in quotes. Unwrapped text keeps its
        // backslashes as they are, since they have no special meaning outside double quotes.
        if (quote)
            text << '"' << arg.replace ("\\", "\\\\").replace ("\"", "\\\"") << '"';
        else
            text << arg;
        text << ' ';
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

std::optional<juce::String> unknownOption (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        if (a == "--")
            break;
        if (a.length() < 2 || ! a.startsWithChar ('-'))
            continue; // a lone "-" is no option either
        // "--command=" passes with any name; unknownDesktopCommand judges the name itself.
        if (a == "--torrent-autostart")
            ++i; // its source, whatever it looks like
        else if (! (a == "--help" || a == "-h" || a == "--version" || a == "-V" || a.startsWith ("--command=")))
            return a;
    }
    return std::nullopt;
}

juce::String unknownOptionText (const juce::String& option)
{
    return "KorvoPlayer: unknown option \"" + option + "\"; \"KorvoPlayer --help\" lists the options"
           + " (a file name that begins with \"-\" goes after \"--\")";
}

std::optional<juce::String> unsupportedLink (const juce::StringArray& arguments)
{
    for (const auto& a : arguments)
    {
        const auto token = unquote (a).trim();
        const int colon = token.indexOf ("://");
        // -1 means there is no "://", and 0 means nothing stands before it to be a scheme.
        if (colon <= 0)
            continue;
        // Only a scheme before "://" makes a link (a path such as "/tmp/a://b" is a name).
        const auto scheme = token.substring (0, colon);
        if (! juce::CharacterFunctions::isLetter (scheme[0]) || ! scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-"))
            continue;
        if (scheme.equalsIgnoreCase ("korvoplayer") || scheme.equalsIgnoreCase ("file") || scheme.equalsIgnoreCase ("magnet"))
            continue;
        // Uses the same test as extractTorrentSource, so an address refused here is one that
        // function would not take.
        if ((scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https")) && token.toLowerCase().contains (".torrent"))
            continue;
        return token;
    }
    return std::nullopt;
}

juce::String unsupportedLinkText (const juce::String& link)
{
    return "KorvoPlayer: cannot open \"" + link + "\" from the command line: it takes files, korvoplayer:// and"
           + " magnet links and .torrent addresses; a radio stream is added as a station in the player's radio page";
}

namespace
{
bool isUtf8 (const std::string& bytes)
{
    return juce::CharPointer_UTF8::isValidString (bytes.c_str(), (int) bytes.size());
}

// The bytes a file: link's percent-escapes stand for (the link as it is when it has none).
std::string decodedLinkBytes (const std::string& link)
{
    std::string bytes;
    for (size_t i = 0; i < link.size(); ++i)
    {
        const int hi = link[i] == '%' && i + 2 < link.size() ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) link[i + 1]) : -1;
        const int lo = hi >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) link[i + 2]) : -1;
        // Unlike localPathOfFileLink, a broken escape is copied literally instead of failing the
        // link: this result serves the encoding check, not the opening of a file.
        if (lo < 0)
        {
            bytes += link[i];
            continue;
        }
        bytes += (char) (hi * 16 + lo);
        i += 2;
    }
    return bytes;
}
} // namespace

std::optional<juce::String> nonUtf8Argument (const std::vector<std::string>& arguments)
{
    for (const auto& a : arguments)
    {
        const bool link = a.size() >= 5 && juce::String (a.substr (0, 5)).equalsIgnoreCase ("file:");
        const auto name = link ? decodedLinkBytes (a) : a;
        if (isUtf8 (name))
            continue;
        return StringUtil::bytesShownAsAscii (name);
    }
    return std::nullopt;
}

juce::String nonUtf8ArgumentText (const juce::String& shown)
{
    return "KorvoPlayer: cannot open \"" + shown + "\": the name is not UTF-8, which the player needs;"
           + " renaming the file (for example with convmv) lets it play";
}

// The first match wins, so "--version --help" asks for the version. After "--" the same words are
// ordinary names.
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

// Gives back as many arguments as it got, in the same order. With /home/u as the folder, an
// existing a.mp3 becomes /home/u/a.mp3.
juce::StringArray resolveRelativePaths (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    juce::StringArray out;
    bool afterDoubleDash = false;
    for (const auto& a : arguments)
    {
        // After "--" every argument is a name, also one that begins with "-".
        const bool candidate = a.isNotEmpty() && (afterDoubleDash || ! a.startsWithChar ('-')) && ! juce::File::isAbsolutePath (a)
                               && ! a.startsWithChar ('~') && ! a.contains ("://") && ! a.startsWithIgnoreCase ("magnet:");
        const auto f = candidate ? workingFolder.getChildFile (a) : juce::File();
        out.add (candidate && f.exists() ? f.getFullPathName() : a);
        // Set after the argument is handled, so the first "--" is itself still treated as an
        // option and passed through.
        afterDoubleDash = afterDoubleDash || a == "--";
    }
    return out;
}
} // namespace CommandLine
