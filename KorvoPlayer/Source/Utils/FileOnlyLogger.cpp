#include "Utils/FileOnlyLogger.h"

#include <iostream>

FileOnlyLogger::FileOnlyLogger (const juce::File& file, const juce::String& welcomeMessage, juce::int64 maxFileSizeBytes)
    : logFile (file), maxFileSize (maxFileSizeBytes)
{
    if (welcomeMessage.isNotEmpty())
    {
        juce::String header;
        header << "\r\n" << juce::String::repeatedString ("*", 58) << "\r\n"
               << welcomeMessage << "\r\n"
               << "Log started: " << juce::Time::getCurrentTime().toString (true, true) << "\r\n";
        logMessage (header);
    }
}

void FileOnlyLogger::logMessage (const juce::String& message)
{
    const juce::ScopedLock sl (lock);

    {
        // Unbuffered, so that a line the disk does not take (a full disk) is seen here.
        juce::FileOutputStream out (logFile, 0);
        bool written = false;

        if (out.openedOk())
        {
            const auto start = out.getPosition();
            const auto text = message + "\r\n";
            written = out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());

            // The part of the line the disk took is taken back: the log keeps whole lines.
            if (! written && out.setPosition (start))
                out.truncate();
        }

        if (! written)
        {
            // A log nobody can read is no log: its lines go where a terminal's user sees them.
            if (! fileUnwritable)
                std::cerr << "KorvoPlayer: the run log " << logFile.getFullPathName() << " cannot be written ("
                          << out.getStatus().getErrorMessage() << "); its lines follow here" << std::endl;
            fileUnwritable = true;
            std::cerr << message.trimCharactersAtStart ("\r\n") << std::endl;
            return;
        }
    }
    fileUnwritable = false;

    trimIfTooLarge();
}

void FileOnlyLogger::trimIfTooLarge()
{
    if (maxFileSize <= 0)
        return;

    const auto size = logFile.getSize();

    if (size <= maxFileSize)
        return;

    // Collected in a stream: appending to a String line by line would copy megabytes per line.
    juce::MemoryOutputStream kept;

    {
        juce::FileInputStream in (logFile);

        if (! in.openedOk())
            return; // retried with the next message

        in.setPosition (size - maxFileSize / 2);
        in.readByte();

        // Line reading goes byte by byte: buffer it, or every byte costs a system call.
        juce::BufferedInputStream buffered (in, 1 << 16);

        while (! buffered.isExhausted())
            kept << buffered.readNextLine() << "\n";
    }

    // Written through a hidden temporary file that replaces the log in one move.
    logFile.replaceWithText (kept.toUTF8(), false, false, "\r\n");
}
