#include "Platform/DesktopEntryExec.h"

namespace korvo::platform
{
juce::StringArray splitCommandLine (const juce::String& text, juce::String* error)
{
    juce::StringArray args;
    juce::String current;
    bool inQuotes = false, hasArg = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (inQuotes)
        {
            if (c == '"')
                inQuotes = false;
            else if (c == '\\' && juce::String ("\"`$\\").containsChar (*p))
                current += p.getAndAdvance();
            else
                current += c;
        }
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            if (hasArg)
                args.add (current);
            current.clear();
            hasArg = false;
        }
        else if (c == '"')
        {
            inQuotes = hasArg = true;
        }
        else if (c == '\\' && ! p.isEmpty())
        {
            current += p.getAndAdvance();
            hasArg = true;
        }
        else
        {
            current += c;
            hasArg = true;
        }
    }
    if (inQuotes)
    {
        if (error != nullptr)
            *error = "a quote is not closed";
        return {};
    }
    if (hasArg)
        args.add (current);
    return args;
}

namespace desktopentry_detail
{
// The string escapes of a desktop entry value (\s \n \t \r \\); others are left for the quoting.
juce::String unescapeValue (const juce::String& value)
{
    juce::String out;
    for (auto p = value.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            out += c;
            continue;
        }
        const auto n = *p;
        switch (n)
        {
            case 's':  out += ' '; ++p; break;
            case 'n':  out += '\n'; ++p; break;
            case 't':  out += '\t'; ++p; break;
            case 'r':  out += '\r'; ++p; break;
            case '\\': out += '\\'; ++p; break;
            default:   out += c; break;
        }
    }
    return out;
}

// One argument with its field codes dropped; false for an unknown code.
bool dropFieldCodes (const juce::String& arg, juce::String& out, bool& wholeCode)
{
    static const juce::String known ("fFuUdDnNickvm");
    out.clear();
    wholeCode = arg.length() == 2 && arg[0] == '%' && known.containsChar (arg[1]);
    for (int i = 0; i < arg.length(); ++i)
    {
        if (arg[i] != '%')
        {
            out += arg[i];
            continue;
        }
        const auto code = arg[i + 1];
        if (code == '%')
            out += '%';
        else if (code == 0 || ! known.containsChar (code))
            return false;
        ++i;
    }
    return true;
}
} // namespace desktopentry_detail

DesktopEntryCommand parseDesktopEntryCommand (const juce::String& text)
{
    DesktopEntryCommand result;
    const auto fail = [&result] (const juce::String& why) { result.args.clear(); result.error = why; return result; };

    juce::String group, type, exec, path, terminal;
    juce::StringArray lines;
    lines.addLines (text);
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        if (line.startsWithChar ('['))
        {
            group = line;
            continue;
        }
        if (group != "[Desktop Entry]" || ! line.containsChar ('='))
            continue;
        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        // The first of a key counts; localised variants (Name[de]) are not ours to read.
        if (key == "Type" && type.isEmpty()) type = value;
        else if (key == "Exec" && exec.isEmpty()) exec = value;
        else if (key == "Path" && path.isEmpty()) path = value;
        else if (key == "Terminal" && terminal.isEmpty()) terminal = value;
    }
    if (type != "Application")
        return fail ("not an application's desktop entry");
    if (terminal == "true")
        return fail ("the application needs a terminal");
    if (exec.isEmpty())
        return fail ("the desktop entry has no command");

    juce::String error;
    const auto raw = splitCommandLine (desktopentry_detail::unescapeValue (exec), &error);
    if (error.isNotEmpty())
        return fail ("the desktop entry's command is malformed: " + error);
    for (const auto& a : raw)
    {
        juce::String arg;
        bool wholeCode = false;
        if (! desktopentry_detail::dropFieldCodes (a, arg, wholeCode))
            return fail ("the desktop entry's command has an unknown field code");
        if (! wholeCode)
            result.args.add (arg);
    }
    if (result.args.isEmpty() || result.args[0].isEmpty())
        return fail ("the desktop entry has no command");
    const auto dir = desktopentry_detail::unescapeValue (path);
    if (juce::File::isAbsolutePath (dir) && juce::File (dir).isDirectory())
        result.workingDirectory = juce::File (dir);
    return result;
}

DesktopEntryCommand readDesktopEntryCommand (const juce::File& file)
{
    constexpr juce::int64 limit = 64 * 1024;
    DesktopEntryCommand result;
    if (! file.existsAsFile())
    {
        result.error = "the desktop entry does not exist";
        return result;
    }
    if (file.getSize() > limit)
    {
        result.error = "the desktop entry is too large";
        return result;
    }
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        result.error = "the desktop entry cannot be read";
        return result;
    }
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) limit);
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
    {
        result.error = "the desktop entry is not UTF-8 text";
        return result;
    }
    return parseDesktopEntryCommand (bytes.toString());
}
} // namespace korvo::platform
