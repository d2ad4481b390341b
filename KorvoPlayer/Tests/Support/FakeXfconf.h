#pragma once

#include "Support/TestUtil.h"

#include <optional>

namespace korvotest
{
// An xfconf-query of the test's own: keeps the style in a file (none: the property is unset)
// and logs every call.
struct FakeXfconf
{
    korvotest::TempDir dir;
    juce::File value = dir.file ("style"), log = dir.file ("calls.log");
    std::unique_ptr<korvotest::ScopedEnv> path;

    // `setPath`: this process's PATH finds it (a child started with searchPath() does too).
    explicit FakeXfconf (std::optional<int> userStyle, bool setPath = true)
    {
        if (userStyle)
            value.replaceWithText (juce::String (*userStyle) + "\n");
        const auto tool = dir.file ("bin/xfconf-query");
        tool.create();
        // A write is logged only once its value is in place (written beside it and renamed), so a
        // test that sees the call in the log reads the new value, never an empty file.
        const auto v = "'" + value.getFullPathName() + "'", l = "'" + log.getFullPathName() + "'";
        tool.replaceWithText ("#!/bin/sh\n"
                              "if [ $# -eq 4 ]; then echo \"$*\" >> " + l + "; [ -f " + v + " ] && cat " + v + " && exit 0; exit 1; fi\n"
                              "for a; do v=$a; done; echo $v > " + v + ".new && mv " + v + ".new " + v + "\n"
                              "echo \"$*\" >> " + l + "\n",
                              false, false, "\n"); // a shell script: no CR at the ends of its lines
        tool.setExecutePermission (true);
        if (setPath)
            path = std::make_unique<korvotest::ScopedEnv> ("PATH", searchPath());
    }
    // The folder holding it first, then the system's.
    juce::String searchPath() const { return dir.file ("bin").getFullPathName() + ":/usr/bin:/bin"; }
    juce::StringArray writes() const
    {
        juce::StringArray w;
        for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            if (line.contains (" -s "))
                w.add (line.fromLastOccurrenceOf (" ", false, false));
        return w;
    }
};
} // namespace korvotest
