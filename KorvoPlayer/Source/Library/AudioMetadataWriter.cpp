#include "Library/AudioMetadataWriter.h"
#include "Library/TagWriterFormats.h"
#include "Utils/ImageUtil.h"
#include "Utils/SafeFileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using juce::String;

namespace
{
const char* const cannotWrite = "Cannot write file (file may be locked or read-only)";
const char* const cannotRead = "Cannot read file";

std::function<void (AudioMetadataWriter::Step)>& stepHook()
{
    static std::function<void (AudioMetadataWriter::Step)> hook;
    return hook;
}

void reachStep (AudioMetadataWriter::Step step)
{
    if (const auto& hook = stepHook())
        hook (step);
}

// A descriptor with one owner, closed once.
class OwnedFd
{
public:
    OwnedFd() = default;
    explicit OwnedFd (int descriptor) noexcept : fd (descriptor) {}
    ~OwnedFd() { close(); }
    OwnedFd (const OwnedFd&) = delete;
    OwnedFd& operator= (const OwnedFd&) = delete;

    void reset (int descriptor) noexcept
    {
        close();
        fd = descriptor;
    }

    int get() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }

    // False when the close itself reports an error (a failed write-back on some file systems).
    bool close() noexcept
    {
        const int old = fd;
        fd = -1;
        return old < 0 || ::close (old) == 0;
    }

private:
    int fd = -1;
};

// The file a write started from. It stays open until the write ends, so its inode cannot be
// given to another file in the meantime and still identifies it.
struct ReadTrack
{
    OwnedFd fd;
    struct stat status {};
};

String readTrack (const juce::File& file, ReadTrack& track, std::vector<juce::uint8>& out)
{
    // Not blocking: a pipe named like a track must not hold the writer until something writes
    // to it. Only a regular file gets past the status check.
    track.fd.reset (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (! track.fd.isOpen() || ::fstat (track.fd.get(), &track.status) != 0)
        return cannotRead;
    if (! S_ISREG (track.status.st_mode))
        return AudioMetadataWriter::notAFileError;
    if (track.status.st_size > AudioMetadataWriter::maxFileBytes)
        return cannotRead;

    out.resize ((size_t) track.status.st_size);
    size_t done = 0;
    while (done < out.size())
    {
        const auto n = ::read (track.fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t) n;
    }
    // A file that shrank while it was read is not taken for a whole one.
    return done == out.size() ? String() : String (cannotRead);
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

std::string randomHex()
{
    juce::Random r;
    r.setSeedRandomly();
    return String::toHexString (r.nextInt64()).paddedLeft ('0', 16).toStdString();
}

// How the names of the temporary files of a write of the track begin: hidden, with the marker,
// cut to leave room for the random digits when the track's name is near the 255 bytes a name
// may have.
std::string temporaryPrefix (const std::string& name)
{
    return korvo::safeio::temporaryNamePrefix ("." + String::fromUTF8 (name.c_str()), AudioMetadataWriter::tempMarker).toStdString();
}

// Removes the temporary files (named from `prefix`) an earlier, interrupted write of this track
// left beside it.
void removeLeftovers (int folderFd, const std::string& prefix)
{
    const int listFd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir (listFd);
    if (dir == nullptr)
    {
        ::close (listFd);
        return;
    }
    std::vector<std::string> found;
    while (const auto* entry = ::readdir (dir))
        if (std::strncmp (entry->d_name, prefix.c_str(), prefix.size()) == 0)
            found.emplace_back (entry->d_name);
    ::closedir (dir); // closes listFd
    for (const auto& leftover : found)
        ::unlinkat (folderFd, leftover.c_str(), 0);
}

// Replaces the file that was read with the bytes, through a hidden temporary file in its folder,
// keeping its owner and permission bits. The path is resolved once more (a linked track is
// rewritten where it lives and the link stays a link), and then only that folder and name are
// used: the name must still be the file that was read, as a regular file and no link, both
// before the temporary file is made and right before it is renamed over the name.
String replaceReadFile (const juce::File& target, const ReadTrack& track, const std::vector<juce::uint8>& bytes)
{
    char* resolved = ::realpath (target.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return AudioMetadataWriter::changedError;
    const std::string realPath (resolved);
    std::free (resolved);

    const auto slash = realPath.rfind ('/');
    if (slash == std::string::npos || slash + 1 >= realPath.size())
        return cannotWrite;
    const auto folderPath = slash == 0 ? std::string ("/") : realPath.substr (0, slash);
    const auto name = realPath.substr (slash + 1);

    OwnedFd folder (::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! folder.isOpen())
        return cannotWrite;

    const auto nameIsReadFile = [&]
    {
        struct stat now {};
        return ::fstatat (folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (now.st_mode)
               && now.st_dev == track.status.st_dev && now.st_ino == track.status.st_ino;
    };
    if (! nameIsReadFile())
        return AudioMetadataWriter::changedError;

    // The permissions of now, from the open file itself. A file without write permission is
    // read-only for the user even when the process could replace it (running as root, or
    // through the folder's permission).
    struct stat st {};
    if (::fstat (track.fd.get(), &st) != 0 || (st.st_mode & 0222) == 0
        || ::faccessat (folder.get(), name.c_str(), W_OK, 0) != 0)
        return cannotWrite;

    const auto prefix = temporaryPrefix (name);
    removeLeftovers (folder.get(), prefix);

    // Hidden, and ending in a suffix that is no audio extension: a leftover after a crash is
    // never scanned as a track.
    OwnedFd temp;
    std::string tempName;
    for (int attempt = 0; attempt < 8 && ! temp.isOpen(); ++attempt)
    {
        tempName = prefix + randomHex();
        temp.reset (::openat (folder.get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! temp.isOpen() && errno != EEXIST)
            break;
    }
    if (! temp.isOpen())
        return cannotWrite;

    // Owner first: changing it can clear set-id bits, which the mode then restores.
    [[maybe_unused]] const int chownResult = ::fchown (temp.get(), st.st_uid, st.st_gid);
    bool ok = ::fchmod (temp.get(), st.st_mode & 07777) == 0;
    ok = ok && writeAll (temp.get(), bytes.data(), bytes.size());
    ok = ok && ::fsync (temp.get()) == 0;
    ok = temp.close() && ok;

    String error = ok ? String() : String (cannotWrite);
    if (ok)
    {
        reachStep (AudioMetadataWriter::Step::beforeReplace);
        // The rename replaces the folder entry itself and never writes through a link, so a
        // swap after this check can only lose the swapped-in entry, never reach another file.
        if (! nameIsReadFile())
            error = AudioMetadataWriter::changedError;
        else if (::renameat (folder.get(), tempName.c_str(), folder.get(), name.c_str()) != 0)
            error = cannotWrite;
    }

    if (error.isNotEmpty())
    {
        ::unlinkat (folder.get(), tempName.c_str(), 0);
        return error;
    }

    // Make the rename itself durable.
    ::fsync (folder.get());
    return {};
}
} // namespace

void AudioMetadataWriter::setStepHookForTesting (std::function<void (Step)> hook)
{
    stepHook() = std::move (hook);
}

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

String AudioMetadataWriter::writeTags (const juce::File& file, const EditableTags& tags, juce::Image* coverOut)
{
    if (! isEditable (file))
        return "Unsupported format";

    ReadTrack track;
    std::vector<juce::uint8> image;
    const auto readError = readTrack (file, track, image);
    if (readError.isNotEmpty())
        return readError;

    std::vector<juce::uint8> rebuilt;
    const auto error = buildTaggedImage (file.getFileExtension().toLowerCase(), image, tags, rebuilt);
    if (error.isNotEmpty())
        return error;

    image = {}; // only the new image is needed from here on

    reachStep (Step::afterRead);
    const auto writeError = replaceReadFile (file, track, rebuilt);
    if (writeError.isNotEmpty())
        return writeError;

    if (coverOut != nullptr && tags.hasNewCover)
        *coverOut = ImageUtil::decodeImage (tags.coverData.getData(), tags.coverData.getSize());

    return {};
}
