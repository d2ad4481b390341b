#include "Utils/ErrorLogger.h"
#include "Utils/AppPaths.h"

namespace
{
juce::CriticalSection& errorLogLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

void ErrorLogger::appendLine (const juce::String& text)
{
    const juce::ScopedLock sl (errorLogLock());

    const auto file = AppPaths::locate ("error.log");
    const auto folder = file.getParentDirectory();
    folder.createDirectory();

    if (file.existsAsFile() && file.getSize() >= rotationSize)
    {
        // A failed delete or move leaves the line going to the existing file.
        const auto old = folder.getChildFile ("error.log.old");
        old.deleteFile();
        file.moveFileTo (old);
    }

    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + " " + text + "\n";

    // Unbuffered, so that a line the disk takes only in part (a full disk) is seen here and taken
    // back: a cut-off line would run into the next one.
    juce::FileOutputStream out (file, 0);

    if (out.openedOk())
    {
        const auto start = out.getPosition();
        if (! out.write (line.toRawUTF8(), line.getNumBytesAsUTF8()) && out.setPosition (start))
            out.truncate();
    }
}

void ErrorLogger::logError (const juce::String& sourcePath, int line, const juce::String& message)
{
    appendLine ("[ERROR] [" + trimSourcePath (sourcePath) + ":" + juce::String (line) + "] " + message);
}

void ErrorLogger::logException (const juce::String& sourcePath, int line, const juce::String& message)
{
    appendLine ("[EXCEPTION] [" + trimSourcePath (sourcePath) + ":" + juce::String (line) + "] " + message);
}

void ErrorLogger::logTagged (const juce::String& tag, const juce::String& message)
{
    // The framework sends this to the current logger, or to stderr (with a flushed line feed) without one.
    juce::Logger::writeToLog ("[" + tag + "] " + message);
    appendLine ("[WARN] [" + tag + "] " + message);
}

juce::String ErrorLogger::trimSourcePath (const juce::String& path)
{
    int slash = path.lastIndexOfChar ('/');

    if (slash < 0)
        slash = path.lastIndexOfChar ('\\');

    return slash < 0 ? path : path.substring (slash + 1);
}
