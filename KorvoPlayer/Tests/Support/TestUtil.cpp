#include "Support/TestUtil.h"
#include <cstdlib>

namespace korvotest
{
TempDir::TempDir()
{
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getNonexistentChildFile ("korvo-test-" + juce::String (juce::Time::currentTimeMillis()), "", false);
    dir.createDirectory();
}

TempDir::~TempDir() { dir.deleteRecursively(); }

bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

int runCommand (const juce::String& command)
{
    const int rc = std::system (command.toRawUTF8());
    return WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
}
} // namespace korvotest
