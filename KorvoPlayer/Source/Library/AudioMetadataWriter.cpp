#include "Library/AudioMetadataWriter.h"
#include "Library/TagWriterFormats.h"
#include "Utils/ImageUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using juce::String;

namespace
{
const char* const cannotWrite = "Cannot write file (file may be locked or read-only)";

struct Path
{
    juce::File file;
    bool ok = false;
};

// The file a path names, links followed, so that a linked track is rewritten where it lives
// and the link stays a link.
Path resolve (const juce::File& file)
{
    char* real = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (real == nullptr)
        return {};
    Path p { juce::File (String::fromUTF8 (real)), true };
    std::free (real);
    return p;
}

bool readWholeFile (const juce::File& file, std::vector<juce::uint8>& out)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat st {};
    bool ok = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size <= AudioMetadataWriter::maxFileBytes;
    if (ok)
    {
        out.resize ((size_t) st.st_size);
        size_t done = 0;
        while (done < out.size())
        {
            const auto n = ::read (fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        // A file that shrank while it was read is not taken for a whole one.
        ok = done == out.size();
    }
    ::close (fd);
    return ok;
}

bool writeAll (int fd, const juce::uint8* data, size_t size)
{
    // Blocks of the writer's buffer size, so a full disk is seen on the block that hits it.
    constexpr size_t block = 16384;
    size_t done = 0;
    while (done < size)
    {
        const auto n = ::write (fd, data + done, juce::jmin (block, size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

String randomHex()
{
    juce::Random r;
    r.setSeedRandomly();
    return String::toHexString (r.nextInt64()).paddedLeft ('0', 16);
}

// Removes temporary files an earlier, interrupted write of this track left beside it.
void removeLeftovers (const juce::File& target)
{
    const auto prefix = "." + target.getFileName() + AudioMetadataWriter::tempMarker;
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*",
                                                            juce::File::findFiles))
        if (entry.getFile().getFileName().startsWith (prefix))
            entry.getFile().deleteFile();
}
} // namespace

bool AudioMetadataWriter::isEditable (const juce::File& file)
{
    static const juce::StringArray extensions { ".mp3", ".flac", ".ogg", ".oga", ".opus", ".wav", ".dsf", ".dff" };
    return extensions.contains (file.getFileExtension().toLowerCase());
}

String AudioMetadataWriter::buildTaggedImage (const String& ext, const std::vector<juce::uint8>& image,
                                              const EditableTags& tags, std::vector<juce::uint8>& out)
{
    using namespace tagwriter;
    if (ext == ".mp3")
        return writeMp3Tags (image, tags, out);
    if (ext == ".flac")
        return writeFlacTags (image, tags, out);
    if (ext == ".ogg" || ext == ".oga" || ext == ".opus")
        return writeOggTags (image, tags, out);
    if (ext == ".wav")
        return writeWavTags (image, tags, out);
    if (ext == ".dsf")
        return writeDsfTags (image, tags, out);
    if (ext == ".dff")
        return writeDffTags (image, tags, out);
    return "Unsupported format";
}

String AudioMetadataWriter::replaceFileContents (const juce::File& target, const std::vector<juce::uint8>& bytes)
{
    const auto resolved = resolve (target);
    if (! resolved.ok)
        return cannotWrite;

    const auto& real = resolved.file;
    const auto realPath = real.getFullPathName();

    struct stat st {};
    if (::stat (realPath.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return cannotWrite;

    // A file without write permission is read-only for the user even when the process could
    // replace it (running as root, or through the folder's permission).
    if ((st.st_mode & 0222) == 0 || ::access (realPath.toRawUTF8(), W_OK) != 0)
        return cannotWrite;

    removeLeftovers (real);

    // Hidden, and ending in a suffix that is no audio extension: a leftover after a crash is
    // never scanned as a track.
    const auto folder = real.getParentDirectory();
    int fd = -1;
    juce::File temp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile ("." + real.getFileName() + tempMarker + randomHex());
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return cannotWrite;

    // Owner first: changing it can clear set-id bits, which the mode then restores.
    [[maybe_unused]] const int chownResult = ::fchown (fd, st.st_uid, st.st_gid);
    bool ok = ::fchmod (fd, st.st_mode & 07777) == 0;
    ok = ok && writeAll (fd, bytes.data(), bytes.size());
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temp.getFullPathName().toRawUTF8(), realPath.toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (temp.getFullPathName().toRawUTF8());
        return cannotWrite;
    }

    // Make the rename itself durable.
    const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync (dirFd);
        ::close (dirFd);
    }
    return {};
}

String AudioMetadataWriter::writeTags (const juce::File& file, const EditableTags& tags, juce::Image* coverOut)
{
    if (! isEditable (file))
        return "Unsupported format";

    std::vector<juce::uint8> image;
    if (! readWholeFile (file, image))
        return "Cannot read file";

    std::vector<juce::uint8> rebuilt;
    const auto error = buildTaggedImage (file.getFileExtension().toLowerCase(), image, tags, rebuilt);
    if (error.isNotEmpty())
        return error;

    image = {}; // only the new image is needed from here on

    const auto writeError = replaceFileContents (file, rebuilt);
    if (writeError.isNotEmpty())
        return writeError;

    if (coverOut != nullptr && tags.hasNewCover)
        *coverOut = ImageUtil::decodeImage (tags.coverData.getData(), tags.coverData.getSize());

    return {};
}
