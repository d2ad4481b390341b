#pragma once

#include "KorvoPch.h"

// Reading what a start (first or later) asked for from its command-line text.
namespace CommandLine
{
// Splits at blanks, tabs, CR and LF except inside double quotes; the quotes stay in their token.
// Inside double quotes \" and \\ stand for a quote and a backslash and end nothing.
juce::StringArray tokenise (const juce::String& commandLine);

// A token beginning with a double or single quote loses it, and a closing quote too; one in
// double quotes has its \" and \\ read back as a quote and a backslash.
juce::String unquote (const juce::String& token);

// The local path a "file://" (or "file:/") link names (no host or "localhost", percent-escapes decoded as
// UTF-8); empty for any other link, another host or a broken escape.
juce::String localPathOfFileLink (const juce::String& link);

// First token that is an absolute path of an existing file (not a folder), returned as given;
// a file:// link counts as the path it names, which is returned.
juce::String extractFilePath (const juce::String& commandLine);

// Every such token, in command-line order: a start or an open-files request naming several
// files queues them all.
juce::StringArray extractFilePaths (const juce::String& commandLine);

// First magnet link, http(s) URL containing ".torrent", or existing absolute .torrent file (or
// file:// link to one, returned as its path).
juce::String extractTorrentSource (const juce::String& commandLine);

// The source named after "--torrent-autostart" (letter case significant), when it is a magnet
// link (case significant) or ends with ".torrent" (case ignored); empty otherwise.
juce::String extractAutostartTorrentSource (const juce::String& commandLine);

struct StartRequest
{
    juce::StringArray filePaths;
    juce::String torrentSource;
    juce::String autostartTorrentSource;
};

// All three rules of the first start: an autostart source takes the place of the plain one.
StartRequest parseFirstStart (const juce::String& commandLine);

// First token that is a URL of the program's own scheme ("korvoplayer://", case ignored).
juce::String extractSchemeUrl (const juce::String& commandLine);

// The desktop entry's actions: what a start with "--command=<name>" asks the running player to
// do, as a command id and whether the window comes forward for it; nothing for any other name.
struct DesktopCommand
{
    const char* name;
    const char* label;
    int commandId;
    bool bringsWindowForward;
};
const std::vector<DesktopCommand>& desktopCommands();
std::optional<DesktopCommand> extractDesktopCommand (const juce::String& commandLine);

// The name given with "--command=" when it is none of the desktop commands (the first such
// argument before any "--" decides, as the running player reads it); nothing otherwise. Such
// a start is refused with `unknownCommandText` and hands nothing over.
std::optional<juce::String> unknownDesktopCommand (const juce::StringArray& arguments);
juce::String unknownCommandText (const juce::String& name);

// The text the framework makes of the process arguments (after the program name): an argument
// with a blank that is not already quoted is wrapped in double quotes; joined by one blank; trimmed.
// Unlike the framework's, every argument reads back unchanged from tokenise and unquote: one with
// a tab, line break or double quote, or beginning with a single quote, is wrapped too, with its
// double quotes and backslashes escaped. (A second start of an older build sends the framework's
// text, which reads as it did.)
juce::String joinArguments (const juce::StringArray& arguments);

// The first argument before any "--" that begins with "-" and is none of the options the player
// has (the usage text's); such a start is refused with `unknownOptionText` and hands nothing over.
std::optional<juce::String> unknownOption (const juce::StringArray& arguments);
juce::String unknownOptionText (const juce::String& option);

// The first argument that is a link the player takes nothing from: an http(s) address that is
// no .torrent (a radio stream or a web page), or a link of any scheme other than its own,
// file: and magnet:. Such a start is refused with `unsupportedLinkText` and hands nothing over:
// the running player would only have come forward, and the start would say it was done.
std::optional<juce::String> unsupportedLink (const juce::StringArray& arguments);
juce::String unsupportedLinkText (const juce::String& link);

// The first argument (its bytes as the process got them) whose name is not UTF-8, given as it is
// or as the escapes of a file:// link: a file with such a name (a legacy Latin-1 one) cannot be
// opened by the player, so a start naming one is refused with `nonUtf8ArgumentText` and hands
// nothing over. Shown with every byte outside printable ASCII as \xNN.
std::optional<juce::String> nonUtf8Argument (const std::vector<std::string>& arguments);
juce::String nonUtf8ArgumentText (const juce::String& shown);

// The usage text ("--help") and the version line ("--version"). A start asking for either
// prints it and ends before any window opens or a running player is asked.
juce::String usageText();
juce::String versionText();
enum class Information { none, usage, version };
Information informationRequested (const juce::StringArray& arguments);

// Arguments naming an existing file or folder relative to the caller's working folder become
// absolute paths (the running player has a working folder of its own); options (before "--"),
// links and names of nothing that exists stay as given.
juce::StringArray resolveRelativePaths (const juce::StringArray& arguments, const juce::File& workingFolder);
} // namespace CommandLine
