#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <vector>

namespace korvo::platform
{
// The argument vector of posix_spawn, owning its strings.
class SpawnArgs
{
public:
    explicit SpawnArgs (const juce::StringArray& args)
    {
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
    }
    char* const* argv() noexcept { return pointers.data(); }
    const char* program() const noexcept { return pointers.front(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// A started program's signals: nothing blocked, and the ones that end a program at their
// defaults whatever the player set (it ignores SIGPIPE, for one).
inline void setChildSignalDefaults (posix_spawnattr_t& attributes)
{
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
}
} // namespace korvo::platform
