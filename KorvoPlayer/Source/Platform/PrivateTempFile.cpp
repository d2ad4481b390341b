/*
 * Makes a temporary file in a fresh private folder and owns both until the object is destroyed.
 * create makes the folder, then the file, and gives the open descriptor to the new object. write
 * and copyFrom append through that descriptor, and close ends the writing. A failed write or close
 * sets writeFailed, which is never cleared, so the result of close speaks for everything written
 * before it.
 */
#include "Platform/PrivateTempFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String randomHexToken()
{
    uint64_t value = 0;
    auto* bytes = reinterpret_cast<uint8_t*> (&value);
    size_t got = 0;

    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
    // what it has; other errors leave it.
    while (got < sizeof (value))
    {
        const auto n = getrandom (bytes + got, sizeof (value) - got, 0);

        if (n > 0)
            got += (size_t) n;
        else if (n < 0 && errno != EINTR)
            break;
    }

    // Without the kernel's generator the name is still unique within the private folder.
    if (got < sizeof (value))
        value = (uint64_t) juce::Random().nextInt64();

    // Padding keeps the length fixed: a value of 0x2a becomes "000000000000002a".
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16);
}
} // namespace

std::unique_ptr<PrivateTempFile> PrivateTempFile::create (const juce::String& prefix, const juce::String& suffix)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::String templ = base.getChildFile (prefix + "XXXXXX").getFullPathName();

    // mkdtemp replaces the six X in place, so it needs a writable buffer; the real folder name is
    // read back from it.
    std::string folderPath = templ.toStdString();

    if (mkdtemp (folderPath.data()) == nullptr)
        return nullptr;

    const juce::File folder (juce::String::fromUTF8 (folderPath.c_str()));
    const juce::File file = folder.getChildFile (prefix + randomHexToken() + suffix);

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        ::rmdir (folderPath.c_str());
        return nullptr;
    }

    return std::unique_ptr<PrivateTempFile> (new PrivateTempFile (folder, file, fd));
}

PrivateTempFile::PrivateTempFile (juce::File folderToUse, juce::File fileToUse, int descriptor)
    : folder (std::move (folderToUse)), file (std::move (fileToUse)), fd (descriptor)
{
}

PrivateTempFile::~PrivateTempFile()
{
    // The file goes before its folder because rmdir removes only an empty one.
    close();
    ::unlink (file.getFullPathName().toRawUTF8());
    ::rmdir (folder.getFullPathName().toRawUTF8());
}

bool PrivateTempFile::write (const void* data, size_t numBytes)
{
    if (fd < 0)
        return false;

    auto* p = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto n = ::write (fd, p, numBytes);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            writeFailed = true;
            return false;
        }

        // A write may take only part: with 60 of 100 bytes taken, the next round offers the
        // remaining 40.
        p += n;
        numBytes -= (size_t) n;
    }

    return true;
}

bool PrivateTempFile::copyFrom (juce::InputStream& source)
{
    juce::HeapBlock<char> chunk (65536);

    for (;;)
    {
        const int got = source.read (chunk.get(), 65536);

        if (got <= 0)
            return ! writeFailed;

        if (! write (chunk.get(), (size_t) got))
            return false;
    }
}

bool PrivateTempFile::close()
{
    if (fd >= 0)
    {
        if (::close (fd) != 0)
            writeFailed = true;

        // Makes a second close, such as the destructor's, skip the descriptor and repeat the
        // earlier result.
        fd = -1;
    }

    return ! writeFailed;
}
