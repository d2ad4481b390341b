#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The one answer to "does this path stay inside that folder", shared by every gate that lets a
// page, a model or a tool name files: the workspace gate, the command runner's path words, the
// organiser and the tool pages' save targets. Paths are compared as the kernel would open them:
// links followed, "." and ".." applied, letter case significant.
namespace korvo::paths
{
// The path the kernel would reach, also when its last parts do not exist yet (they are appended
// as written, after "." and ".." are applied). Empty when the path is relative or blank, a
// dangling link sits on the way (writing through it would land wherever it points), or links
// loop.
std::optional<juce::File> resolveFollowingLinks (const juce::String& absolutePath);

// True when `candidate` resolves to `root` itself or below it. `root` must be an existing
// folder. The resolved path goes to `resolved` when it is inside.
bool isInsideRoot (const juce::File& root, const juce::String& candidate, juce::File* resolved = nullptr);
bool isInsideRoot (const juce::File& root, const juce::File& candidate, juce::File* resolved = nullptr);
} // namespace korvo::paths
