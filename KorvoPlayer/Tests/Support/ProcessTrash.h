#pragma once

// The trash that the tests of one process share. GIO reads the data folder once per process and
// keeps it, so an XDG_DATA_HOME set by one test holds only for the first test that trashes
// something: later tests trashed into that test's folder, long gone. The one trash lives in the
// process's own temp folder and is emptied around each test.
#include "KorvoPch.h"
#include "Platform/Trash.h"
#include "Support/TestUtil.h"

namespace korvotest
{
class ScopedTrash
{
public:
    ScopedTrash() { clear(); }
    ~ScopedTrash() { clear(); }

    // False when something of the process asked GIO first and got the user's own trash, which
    // the tests never touch.
    bool owned() const { return folder.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)); }
    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }

    // The XDG_DATA_HOME in force while GIO first reads it.
    static juce::File dataHome() { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("process-trash-data"); }

    const juce::File folder = processTrash();

private:
    static juce::File processTrash()
    {
        static const juce::File trash = []
        {
            const auto data = dataHome();
            data.createDirectory();
            ScopedEnv env ("XDG_DATA_HOME", data.getFullPathName());
            return korvo::platform::Trash::homeTrash();
        }();
        return trash;
    }
    void clear() const
    {
        if (owned())
            folder.deleteRecursively();
    }
};
} // namespace korvotest
