#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A temporary file nobody else can predict, replace or read: it lives in a fresh folder
// (created with mkdtemp, mode 0700) under the system temporary folder, is created exclusively
// with mode 0600, and both go away when the object is destroyed.
class PrivateTempFile
{
public:
    // The folder is named prefix + six random characters; the file inside it is named
    // prefix + 16 random lower-case hexadecimal digits + suffix. Null when either cannot be made.
    static std::unique_ptr<PrivateTempFile> create (const juce::String& prefix, const juce::String& suffix);

    ~PrivateTempFile();

    const juce::File& getFile() const noexcept { return file; }
    const juce::File& getFolder() const noexcept { return folder; }

    // Appends bytes; false on a write error. Only valid until close().
    bool write (const void* data, size_t numBytes);

    // Copies a stream from its position to its end in 65,536-byte chunks; false on a write error.
    bool copyFrom (juce::InputStream& source);

    // Flushes and closes the descriptor; true when everything written reached the file.
    bool close();

private:
    PrivateTempFile (juce::File folder, juce::File file, int fd);

    juce::File folder, file;
    int fd = -1;
    bool writeFailed = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateTempFile)
};
