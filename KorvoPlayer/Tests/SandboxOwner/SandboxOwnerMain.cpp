// Stands for the player as the owner of sandboxes, for tests that kill it with SIGKILL while its
// sandboxes start or once they run:
//     korvo_sandbox_owner <workspace> <pid file folder> <count> <tag> [bubblewrap]
// Starts <count> sandboxes one after another, each running two sleeps of 1000.<tag> seconds (one
// in a session of its own); prints "started N" after each and "all" at the end, then waits.
// [bubblewrap]: another program in its place.
#include "Platform/Sandbox.h"

#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 5 && argc != 6)
    {
        std::cerr << "usage: korvo_sandbox_owner <workspace> <pid file folder> <count> <tag> [bubblewrap]\n";
        return 2;
    }
    using korvo::platform::Sandbox;
    // As the player does at its start.
    Sandbox::becomeSubreaper();
    Sandbox::setRuntimeFolderForTesting (juce::File (juce::String (argv[2])));
    if (argc == 6)
        Sandbox::setProgramForTesting (juce::String (argv[5]));
    Sandbox::Options options;
    options.workspace = juce::File (juce::String (argv[1]));
    const int count = juce::String (argv[3]).getIntValue();
    // Through a variable, so that only the sleeps carry "sleep 1000.<tag>" in their command line.
    const auto seconds = "1000." + juce::String (argv[4]);
    std::vector<std::shared_ptr<korvo::platform::ProcessGroup>> running;
    for (int i = 1; i <= count; ++i)
    {
        juce::String error;
        auto group = Sandbox::spawnShell ("s=sleep; setsid $s " + seconds + " & exec $s " + seconds, options,
                                          korvo::platform::ProcessGroup::Output::discard, error);
        if (group == nullptr)
        {
            std::cout << "refused " << error << std::endl;
            return 1;
        }
        running.push_back (std::move (group));
        std::cout << "started " << i << std::endl;
    }
    std::cout << "all" << std::endl;
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (60));
}
