#include "PathConfinement.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::paths
{
namespace
{
constexpr int kMaxLinkHops = 40; // as the kernel's own loop limit

// Applies "." and ".." to already absolute parts ("/.." stays "/").
void pushPart (juce::StringArray& parts, const juce::String& part)
{
    if (part.isEmpty() || part == ".")
        return;
    if (part == "..")
    {
        if (! parts.isEmpty())
            parts.remove (parts.size() - 1);
        return;
    }
    parts.add (part);
}

juce::String joinParts (const juce::StringArray& parts)
{
    return "/" + parts.joinIntoString ("/");
}
} // namespace

std::optional<juce::File> resolveFollowingLinks (const juce::String& absolutePath)
{
    if (! absolutePath.startsWithChar ('/') || absolutePath.containsChar ('\0'))
        return std::nullopt;

    // Walks part by part: each existing link is replaced by its target and walked again, so a
    // link inside a link and a ".." after a link land where the kernel would land.
    juce::StringArray pending = juce::StringArray::fromTokens (absolutePath, "/", "");
    pending.removeEmptyStrings (false);
    juce::StringArray done;
    int hops = 0;
    bool missingSeen = false; // once a part is missing, nothing after it can be a link

    for (int i = 0; i < pending.size(); ++i)
    {
        const auto part = pending[i];
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            pushPart (done, part);
            continue;
        }

        juce::StringArray next (done);
        next.add (part);
        const auto path = joinParts (next);
        if (missingSeen)
        {
            done = next;
            continue;
        }

        struct stat st {};
        if (::lstat (path.toRawUTF8(), &st) != 0)
        {
            if (errno != ENOENT && errno != ENOTDIR)
                return std::nullopt;
            missingSeen = true;
            done = next;
            continue;
        }
        if (! S_ISLNK (st.st_mode))
        {
            done = next;
            continue;
        }

        if (++hops > kMaxLinkHops)
            return std::nullopt;
        char target[PATH_MAX];
        const auto n = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        if (n <= 0)
            return std::nullopt;
        const juce::String linkTarget (juce::CharPointer_UTF8 (target), (size_t) n);

        // A dangling link: whatever is written through it lands at its target, which may be
        // anywhere; refuse rather than guess.
        struct stat targetStat {};
        if (::stat (path.toRawUTF8(), &targetStat) != 0)
            return std::nullopt;

        juce::StringArray rest = juce::StringArray::fromTokens (linkTarget, "/", "");
        rest.removeEmptyStrings (false);
        for (int j = i + 1; j < pending.size(); ++j)
            rest.add (pending[j]);
        if (linkTarget.startsWithChar ('/'))
            done.clear();
        pending = rest;
        i = -1;
    }
    return juce::File (joinParts (done));
}

bool isInsideRoot (const juce::File& root, const juce::String& candidate, juce::File* resolved)
{
    if (! root.isDirectory())
        return false;
    const auto realRoot = resolveFollowingLinks (root.getFullPathName());
    const auto realCandidate = resolveFollowingLinks (candidate);
    if (! realRoot || ! realCandidate)
        return false;
    const auto rootPath = realRoot->getFullPathName();
    const auto path = realCandidate->getFullPathName();
    const bool inside = path == rootPath
                        || path.startsWith (rootPath == "/" ? rootPath : rootPath + "/");
    if (inside && resolved != nullptr)
        *resolved = *realCandidate;
    return inside;
}

bool isInsideRoot (const juce::File& root, const juce::File& candidate, juce::File* resolved)
{
    return isInsideRoot (root, candidate.getFullPathName(), resolved);
}
} // namespace korvo::paths
