#pragma once

#include <juce_core/juce_core.h>

namespace korvo
{
// The local files a drop from another program names. The framework hands over each line of the
// text/uri-list with "file://" taken off; what is left of a line that was not a local file URI
// (another scheme, a bare word, "~/...", "file://Music") is no absolute path, and a juce::File of
// it would stand for a place under the working or home folder the user never dropped, so such
// lines are left out. A file URI with its host written out ("file://localhost/x" or this
// machine's name) names the path after the host.
inline juce::StringArray localDroppedPaths (const juce::StringArray& dropped)
{
    juce::StringArray out;
    const auto thisHost = juce::SystemStats::getComputerName();
    for (auto path : dropped)
    {
        for (const auto& host : { juce::String ("localhost"), thisHost })
            if (host.isNotEmpty() && path.startsWith (host + "/"))
                path = path.substring (host.length());
        if (path.startsWithChar ('/'))
            out.add (juce::File (path).getFullPathName());
    }
    return out;
}
// The folder a drop names: the first local path when it is a folder, else the folder holding it;
// none when the drop names no local path that exists.
inline juce::File droppedFolder (const juce::StringArray& dropped)
{
    const auto paths = localDroppedPaths (dropped);
    if (paths.isEmpty())
        return {};
    const juce::File first (paths[0]);
    if (! first.exists())
        return {};
    return first.isDirectory() ? first : first.getParentDirectory();
}
} // namespace korvo
