#include "Remote/LanSyncClient.h"

namespace LanSyncClient
{
namespace
{
juce::String withoutTrailingSeparator (const juce::String& path)
{
    if (path.endsWithChar ('/') || path.endsWithChar ('\\'))
        return path.length() == 1 ? juce::String() : path.dropLastCharacters (1);
    return path;
}

int lastSeparator (const juce::String& path)
{
    return juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
}
} // namespace

juce::String percentEncode (const juce::String& text)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto b = (unsigned char) *p;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~')
            out += (juce::juce_wchar) b;
        else
            out << "%" << juce::String::charToString (hex[b >> 4]) << juce::String::charToString (hex[b & 15]);
    }
    return out;
}

juce::String joinRemotePath (const juce::String& base, const juce::String& name)
{
    if (base.isEmpty())
        return name;
    if (base.endsWithChar ('/') || base.endsWithChar ('\\'))
        return base + name;
    return base + (base.containsChar ('\\') ? "\\" : "/") + name;
}

juce::String remoteParentPath (const juce::String& path)
{
    const auto p = withoutTrailingSeparator (path);
    const auto at = lastSeparator (p);
    if (at < 0)
        return {};
    const auto parent = p.substring (0, at);
    if (parent.isEmpty() || parent == "/" || (parent.length() == 2 && parent[1] == ':'))
        return {};
    return parent;
}

juce::String remoteLeafName (const juce::String& path)
{
    const auto p = withoutTrailingSeparator (path);
    const auto at = lastSeparator (p);
    return at < 0 ? p : p.substring (at + 1);
}

bool isSafeRelativePath (const juce::String& relative)
{
    if (relative.isEmpty() || relative.startsWithChar ('/') || relative.startsWithChar ('\\') || relative.containsChar (':'))
        return false;
    for (auto& piece : juce::StringArray::fromTokens (relative, "/\\", ""))
        if (piece.isEmpty() || piece == "." || piece == "..")
            return false;
    return true;
}
} // namespace LanSyncClient
