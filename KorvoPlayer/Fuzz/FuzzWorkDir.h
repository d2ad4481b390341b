#pragma once

// A private folder for the targets that must go through real files. It lives on /dev/shm when
// that exists, so the writer's flush-before-rename costs nothing per run.

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace korvofuzz
{
inline juce::File workDir()
{
    static const juce::File dir = [] {
        juce::File base ("/dev/shm");
        if (! base.isDirectory())
            base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto d = base.getChildFile ("korvo-fuzz-" + juce::String ((int) getpid()));
        d.createDirectory();
        std::atexit ([] { juce::File ("/dev/shm").getChildFile ("korvo-fuzz-" + juce::String ((int) getpid())).deleteRecursively();
                          juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("korvo-fuzz-" + juce::String ((int) getpid())).deleteRecursively(); });
        return d;
    }();
    return dir;
}

// The first input byte picks the file type; the rest is the file.
inline juce::File writeInput (const uint8_t* data, size_t size, const char* const* extensions, size_t numExtensions,
                              const juce::String& stem)
{
    const auto* ext = extensions[data[0] % numExtensions];
    auto file = workDir().getChildFile (stem + ext);
    file.replaceWithData (data + 1, size - 1);
    return file;
}
} // namespace korvofuzz
