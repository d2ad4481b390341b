/*
 * Spreads one continuous torrent byte range over its files, and separately caps the download rate
 * of the whole process. The constructor only checks the layout and the paths on disk; folders and
 * files appear when write asks handleFor for a descriptor. handleFor keeps a small pool of open
 * descriptors and closes the one unused for longest to make room. finishFile then renames a
 * partial file, and removeCreatedLeftovers uses the lists of created paths to undo what stayed
 * empty. The private helpers take no lock themselves, so the locked public methods must be the
 * ones calling them.
 */
#include "Torrent/OutputWriter.h"
#include "Utils/SafeFileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torrent
{
namespace writer_detail
{
// lstat looks at the link itself instead of its target. A path that does not exist counts as no
// symlink.
bool isSymlink (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
}

// Creates dir and its missing parents below base, refusing a symlink anywhere from the first
// component under base down to dir. False when dir does not end up a real folder. Folders it
// made are added to `created` (parents first).
bool makeConfinedFolder (const juce::File& base, const juce::File& dir, std::vector<juce::File>* created = nullptr)
{
    // The recursion ends at base. A base made here is not added to created, so the cleanup leaves
    // it in place.
    if (dir == base)
        return base.isDirectory() || base.createDirectory().wasOk();
    if (! dir.isAChildOf (base))
        return false;
    if (! makeConfinedFolder (base, dir.getParentDirectory(), created))
        return false;

    struct stat st {};
    const auto path = dir.getFullPathName().toRawUTF8();
    // Because of lstat, a symlink to a folder is not S_ISDIR and is refused like a plain file.
    if (::lstat (path, &st) == 0)
        return S_ISDIR (st.st_mode);
    if (::mkdir (path, 0755) == 0)
    {
        if (created != nullptr)
            created->push_back (dir);
        return true;
    }
    // Something else may have made the path between lstat and mkdir. That is accepted only when it
    // turns out to be a real folder.
    return errno == EEXIST && ::lstat (path, &st) == 0 && S_ISDIR (st.st_mode);
}

// The same test without making anything: every component below base that exists is a real
// folder (one that does not exist yet is made later, at the first write).
bool confinedSoFar (const juce::File& base, const juce::File& dir)
{
    // Walks from dir up towards base. For a dir outside base the loop body never runs and the last
    // line gives false.
    for (auto d = dir; d != base && d.isAChildOf (base); d = d.getParentDirectory())
    {
        struct stat st {};
        if (::lstat (d.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISDIR (st.st_mode))
            return false;
    }
    return dir == base || dir.isAChildOf (base);
}

// True when the path exists and is not a regular file (a link, a folder, a fifo).
bool existsButIsNoRegularFile (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode);
}

bool isRegularFile (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

// Opens a regular file without following a symlink or blocking on a fifo.
int openRegular (const juce::File& f, int flags)
{
    // O_NOFOLLOW refuses a link only in the last component, so folders need their own check. The
    // type is then read with fstat from the open descriptor, so it describes the very file that
    // will be used, whatever happens to the path meanwhile.
    const int fd = ::open (f.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
} // namespace writer_detail
using namespace writer_detail;

juce::File TorrentOutputWriter::partialFileFor (const juce::File& target)
{
    return target.getSiblingFile (korvo::safeio::nameWithSuffix (target.getFileName(), partialSuffix));
}

TorrentOutputWriter::TorrentOutputWriter (const TorrentFileInfo& info, const juce::File& outputFolder) : base (outputFolder)
{
    // Nothing is made here: a torrent whose peers never answer leaves nothing behind.
    auto root = outputFolder;
    if (info.multiFile)
    {
        root = outputFolder.getChildFile (info.name);
        // A name that resolves to the output folder itself or to a place above it is not a child
        // and ends here.
        if (isSymlink (root) || ! root.isAChildOf (outputFolder) || ! confinedSoFar (outputFolder, root))
            throw TorrentError (("cannot create output folder: " + root.getFullPathName()).toStdString());
    }

    std::set<juce::String> names;
    entries.reserve (info.files.size());
    for (const auto& f : info.files)
    {
        const auto target = info.multiFile ? root.getChildFile (f.path) : outputFolder.getChildFile (info.name);
        const auto parent = target.getParentDirectory();
        // Segments are sanitised already; this guards the layout against any that slipped through.
        if (! target.isAChildOf (outputFolder) || ! confinedSoFar (outputFolder, parent))
            throw TorrentError (("cannot create folder: " + parent.getFullPathName()).toStdString());
        const auto partial = partialFileFor (target);
        if (existsButIsNoRegularFile (target) || existsButIsNoRegularFile (partial))
            throw TorrentError (("cannot open output file: " + target.getFullPathName()).toStdString());

        Entry e;
        e.offset = f.offset;
        e.length = f.length;
        e.file = target;
        // Presence under its own name is enough to count as finished; length and content are not
        // compared here.
        e.finished = isRegularFile (target);
        e.current = e.finished ? target : partial;
        // All targets are collected before the clash test below, since either file of a clashing
        // pair may come first in the torrent.
        names.insert (target.getFullPathName());
        // Zero-length files share their offset with whatever follows and can take no bytes, so the
        // search list leaves them out. finishFile makes them.
        entries.push_back (std::move (e));
        if (f.length > 0)
            nonEmpty.push_back (entries.size() - 1);
    }
    // A torrent holding both "x" and "x.part" would have one file written over the other.
    for (const auto& e : entries)
        if (names.count (partialFileFor (e.file).getFullPathName()) > 0)
            throw TorrentError (("file name clashes with a partial file name: " + partialFileFor (e.file).getFullPathName()).toStdString());
}

// Close errors are dropped here; flushAll is the call that reports them.
TorrentOutputWriter::~TorrentOutputWriter()
{
    for (auto& e : entries)
        closeEntry (e);
}

// Keeps openCount equal to the number of entries holding a descriptor, which the limit in
// handleFor relies on.
void TorrentOutputWriter::closeEntry (Entry& e)
{
    if (e.fd < 0)
        return;
    ::close (e.fd);
    e.fd = -1;
    --openCount;
}

// Gives the entry's descriptor, opening it if needed, or -1 when the open fails. A folder that
// cannot be made throws instead. The caller holds the mutex.
int TorrentOutputWriter::handleFor (Entry& e)
{
    e.lastUse = ++useCounter;
    if (e.fd >= 0)
        return e.fd;

    if (openCount >= maxOpenFiles)
    {
        // Room is made before the open: with 16 files open, the one with the smallest lastUse is
        // closed and the new one takes its place. An evicted file is simply reopened at its next
        // write.
        Entry* oldest = nullptr;
        for (auto& other : entries)
            if (other.fd >= 0 && (oldest == nullptr || other.lastUse < oldest->lastUse))
                oldest = &other;
        if (oldest != nullptr)
            closeEntry (*oldest);
    }

    // Made at its first bytes, with the folders it needs.
    if (! makeConfinedFolder (base, e.current.getParentDirectory(), &createdFolders))
        throw TorrentError (("cannot create folder: " + e.current.getParentDirectory().getFullPathName()).toStdString());
    // Asked before the open, because O_CREAT hides the difference afterwards. A partial file from
    // an earlier run therefore never enters createdFiles, and the cleanup does not touch it.
    const bool existed = e.current.exists();
    e.fd = openRegular (e.current, O_WRONLY | O_CREAT);
    if (e.fd >= 0)
    {
        ++openCount;
        if (! existed)
            createdFiles.push_back (e.current);
    }
    return e.fd;
}

void TorrentOutputWriter::finishFile (size_t index)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (index >= entries.size() || entries[index].finished)
        return;
    auto& e = entries[index];
    closeEntry (e);
    // No write ever reaches a zero-length file, so it is created here through handleFor, which
    // also makes its folders.
    if (e.length == 0 && ! e.current.exists())
    {
        if (handleFor (e) < 0)
            throw TorrentError (("cannot open output file: " + e.current.getFullPathName()).toStdString());
        closeEntry (e);
    }
    // Both names lie in the same folder, so this is a plain rename without copying. If it fails,
    // the entry stays unfinished and the call can be repeated.
    if (::rename (e.current.getFullPathName().toRawUTF8(), e.file.getFullPathName().toRawUTF8()) != 0)
        throw TorrentError (("cannot give the finished file its name: " + e.file.getFullPathName()).toStdString());
    // The list holds the partial name, so the entry must go before current is changed.
    createdFiles.erase (std::remove (createdFiles.begin(), createdFiles.end(), e.current), createdFiles.end());
    e.current = e.file;
    e.finished = true;
}

bool TorrentOutputWriter::isFinished (size_t index) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return index < entries.size() && entries[index].finished;
}

void TorrentOutputWriter::removeCreatedLeftovers() noexcept
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& e : entries)
        if (e.fd >= 0)
        {
            ::close (e.fd);
            e.fd = -1;
            --openCount;
        }
    // Files that hold a verified piece stay for the next attempt; empty ones and then the
    // folders left empty go, deepest first.
    for (const auto& f : createdFiles)
    {
        struct stat st {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode) && st.st_size == 0)
            ::unlink (f.getFullPathName().toRawUTF8());
    }
    // rmdir refuses a folder that is not empty, so one holding a kept file survives without a
    // test.
    for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
        ::rmdir (it->getFullPathName().toRawUTF8());
}

// Cuts the bytes at file borders. With files of 100 and 50 bytes, 30 bytes at offset 90 put 10 at
// the end of the first and 20 at the start of the second. A range that runs past the layout throws
// only on reaching that point, after the earlier part was written.
void TorrentOutputWriter::write (int64_t offset, std::string_view bytes)
{
    const std::lock_guard<std::mutex> lock (mutex);
    size_t pos = 0;
    while (pos < bytes.size())
    {
        const auto absolute = offset + int64_t (pos);
        // Finds the first file starting after the position; the one before it is the only
        // candidate, and the next test checks that it really reaches that far.
        const auto it = std::upper_bound (nonEmpty.begin(), nonEmpty.end(), absolute,
                                          [this] (int64_t v, size_t i) { return v < entries[i].offset; });
        if (it == nonEmpty.begin() || absolute < 0 || absolute >= entries[*(it - 1)].offset + entries[*(it - 1)].length)
            throw TorrentError ("write offset outside torrent layout: " + std::to_string (absolute));

        auto& e = entries[*(it - 1)];
        const auto chunk = size_t (std::min<int64_t> (e.offset + e.length - absolute, int64_t (bytes.size() - pos)));
        const int fd = handleFor (e);
        if (fd < 0)
            throw TorrentError (("cannot open output file: " + e.current.getFullPathName()).toStdString());

        size_t done = 0;
        while (done < chunk)
        {
            const auto n = ::pwrite (fd, bytes.data() + pos + done, chunk - done, off_t (absolute - e.offset + int64_t (done)));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, otherwise the loop could spin without progress.
            if (n <= 0)
                throw TorrentError (("write failed (disk full?): " + e.file.getFullPathName()).toStdString());
            done += size_t (n);
        }
        pos += chunk;
    }
}

std::string TorrentOutputWriter::readRange (int64_t offset, int64_t size) const
{
    std::string result;
    if (offset < 0 || size <= 0)
        return result;
    const auto end = offset + size;

    for (const auto& e : entries)
    {
        const auto from = std::max (offset, e.offset);
        const auto to = std::min (end, e.offset + e.length);
        if (from >= to)
            continue;

        // The pooled descriptors are write-only, so reading needs its own.
        const int fd = openRegular (e.current, O_RDONLY);
        if (fd < 0)
            return {};
        struct stat st {};
        // A partial file may not have grown this far yet; then the whole range counts as
        // unavailable.
        bool ok = ::fstat (fd, &st) == 0 && st.st_size >= to - e.offset;
        auto at = result.size();
        result.resize (at + size_t (to - from));
        for (int64_t got = 0; ok && got < to - from;)
        {
            const auto n = ::pread (fd, result.data() + at + size_t (got), size_t (to - from - got), off_t (from - e.offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += ok ? n : 0;
        }
        ::close (fd);
        if (! ok)
            return {};
    }
    // A range reaching past the last file collects fewer bytes than asked and gives an empty
    // result.
    return int64_t (result.size()) == size ? result : std::string();
}

void TorrentOutputWriter::flushAll()
{
    // Writes go straight to the kernel; closing the held handles reports any late error.
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& e : entries)
    {
        if (e.fd < 0)
            continue;
        const bool failed = ::close (e.fd) != 0;
        // Cleared before the throw so the descriptor is not closed twice. Entries after a failing
        // one stay open for the next call or the destructor.
        e.fd = -1;
        --openCount;
        if (failed)
            throw TorrentError (("failed to write output file: " + e.file.getFullPathName()).toStdString());
    }
}

std::atomic<long long>& globalDownloadLimitBps()
{
    static std::atomic<long long> limit { 0 };
    return limit;
}

// With a limit of 1000000, a window that passes it after 200 ms sleeps for the remaining 800 ms.
// The excess is not carried into the next window.
void throttleGlobalBandwidth (long long bytes)
{
    const auto limit = globalDownloadLimitBps().load();
    if (bytes <= 0 || limit <= 0)
        return;

    static std::mutex windowMutex;
    static uint32_t windowStartMs = 0;
    static int64_t windowBytes = 0;

    // The wait holds the lock on purpose: every downloading thread of every task pauses with it.
    const std::lock_guard<std::mutex> lock (windowMutex);
    // Read after taking the lock, as the wait for it may have lasted most of a second and moved
    // the window.
    auto now = juce::Time::getMillisecondCounter();
    if (windowStartMs == 0 || now - windowStartMs > 999)
    {
        windowStartMs = now;
        windowBytes = 0;
    }

    windowBytes += bytes;
    if (windowBytes > limit)
    {
        const auto wait = int64_t (windowStartMs) + 1000 - int64_t (now);
        if (wait > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (wait));
        windowStartMs = juce::Time::getMillisecondCounter();
        windowBytes = 0;
    }
}
} // namespace torrent
