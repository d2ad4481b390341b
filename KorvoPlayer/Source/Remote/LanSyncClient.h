#pragma once

#include "KorvoPch.h"

// The calling side of LAN sync: building peer paths and query values, and judging the relative
// paths a peer lists before any of them becomes a local file name.
namespace LanSyncClient
{
// UTF-8 bytes with A-Z, a-z, 0-9, "-", ".", "_", "~" kept, every other byte as "%XX".
juce::String percentEncode (const juce::String& text);
// base + separator + name; the separator is a backslash when the base uses them.
juce::String joinRemotePath (const juce::String& base, const juce::String& name);
// One level up on the peer, or empty when there is none ("/x", "C:\x").
juce::String remoteParentPath (const juce::String& path);
juce::String remoteLeafName (const juce::String& path);
// False for empty, absolute, drive-lettered paths and for empty, "." or ".." pieces.
bool isSafeRelativePath (const juce::String& relative);
} // namespace LanSyncClient
