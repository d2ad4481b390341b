/*
 * Finds, reads, writes, copies, counts and removes files below one granted folder, working from
 * open folder descriptors instead of whole paths. A Root holds the granted folder open, and its
 * locate walks a relative path part by part, reading links itself, to an Entry: an open parent
 * folder and one name in it, or an empty name for the folder itself. The other functions act on
 * such pairs with calls that do not follow a link in the last name. Others may change the tree
 * between two steps, so what was looked at is checked again when it is opened.
 */
#include "Utils/ConfinedFolder.h"
#include "Utils/SafeFileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace korvo::confined
{
namespace
{
constexpr int maxLinks = 40;     // as the kernel allows on one path
// Bounds the recursion of countTree and copyTree, also where a link leads back to a folder above
// it.
constexpr int maxTreeDepth = 64;

// Empty and "." pieces vanish, so "a//./b/" gives a and b, and a leading slash has no meaning.
// ".." is kept, since its treatment depends on who wrote it: locate refuses it from a caller and
// walks it from a link.
std::vector<std::string> parts (const std::string& path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size())
    {
        const auto end = std::min (path.find ('/', start), path.size());
        auto piece = path.substr (start, end - start);
        if (! piece.empty() && piece != ".")
            out.push_back (std::move (piece));
        start = end + 1;
    }
    return out;
}

bool readLink (int folder, const std::string& name, std::string& target)
{
    char buffer[4096];
    const auto n = ::readlinkat (folder, name.c_str(), buffer, sizeof (buffer));
    // A full buffer may hold a target that was cut short, and a cut path could name something
    // else, so it counts as a failure.
    if (n <= 0 || (size_t) n >= sizeof (buffer))
        return false;
    target.assign (buffer, (size_t) n);
    return true;
}

// A link fails here like a plain file does, with ELOOP or ENOTDIR in errno; callers read errno
// right after the call to tell these from other failures.
Fd openBelow (int folder, const std::string& name)
{
    return Fd (::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entry to take for one name met in a tree: itself, or for a link what it leads to when
// that stays inside `confine`.
bool takeNode (const Root& confine, int folder, const std::string& name, const std::string& relative, Entry& node, struct stat& st)
{
    if (name.empty()) // the folder itself
    {
        node.outcome = Entry::Outcome::found;
        node.folder = Fd (::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return node.folder && ::fstat (node.folder.get(), &st) == 0;
    }
    if (::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK (st.st_mode))
    {
        node = confine.locate (juce::String::fromUTF8 (relative.c_str()), true);
        if (! node.ok())
            return false;
        folder = node.folder.get();
        if (node.name.empty())
            return ::fstat (folder, &st) == 0;
        // locate has followed the links already, so a link at this name was put there since and is
        // refused.
        return ::fstatat (folder, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISLNK (st.st_mode);
    }
    node.outcome = Entry::Outcome::found;
    node.folder = Fd (::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    node.name = name;
    return (bool) node.folder;
}
} // namespace

namespace
{
// The regular file `name` in `folder`, opened for reading without following a link (and without
// waiting on a pipe); none when it is anything else.
Fd openRegularFile (int folder, const std::string& name, struct stat& st)
{
    // The type is asked of the open descriptor, not of the name, so the answer holds for the very
    // file that will be read.
    Fd in (::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (! in || ::fstat (in.get(), &st) != 0 || ! S_ISREG (st.st_mode))
        return {};
    return in;
}

// Reads `fd` to its end, handing each piece to `take`; false when a read fails or `take` refuses
// a piece.
template <typename Take>
bool readToEnd (int fd, Take&& take)
{
    char buffer[65536];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (! take (buffer, n))
            return false;
    }
}
} // namespace

// The old name is removed and the new one made with O_EXCL, so anything that takes the name in
// between makes the copy fail. A folder under that name fails too, as unlinkat without a flag
// removes none. The mode keeps the permission bits alone, less the umask. After a failure a partly
// written copy may remain.
bool copyFile (int folder, const std::string& name, int toFolder, const std::string& toName)
{
    struct stat st {};
    Fd in = openRegularFile (folder, name, st);
    if (! in)
        return false;
    // A name that is a link is replaced, never written through.
    if (::unlinkat (toFolder, toName.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    Fd out (::openat (toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (! out)
        return false;
    const auto writeAll = [&out] (const char* buffer, ssize_t n)
    {
        // One write may take fewer bytes than it was given, so the rest is offered again until
        // nothing is left.
        for (ssize_t done = 0; done < n;)
        {
            const auto w = ::write (out.get(), buffer + done, (size_t) (n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    };
    // The holes of a sparse file stay holes: a file a command made terabytes long in an instant
    // costs its copy no more disk, nor time, than the data it holds. Where the file system
    // cannot tell its holes, every byte is copied.
    off_t at = 0;
    // Each round copies one stretch of data. With data at 0 to 4096, a hole, and data again from 1
    // GiB, the first round copies 4096 bytes and the second seeks both files to 1 GiB; the range
    // skipped in the copy is never written and stays a hole.
    for (;;)
    {
        const auto data = ::lseek (in.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // nothing but a hole up to the end
        const auto hole = data < 0 ? (off_t) -1 : ::lseek (in.get(), data, SEEK_HOLE);
        if (data < 0 || hole < 0)
            return ::lseek (in.get(), at, SEEK_SET) == at && ::lseek (out.get(), at, SEEK_SET) == at && readToEnd (in.get(), writeAll);
        // Looking for the hole moved the read position, so it is set back to the start of the
        // data; the copy goes to the same offset.
        if (::lseek (in.get(), data, SEEK_SET) != data || ::lseek (out.get(), data, SEEK_SET) != data)
            return false;
        for (off_t left = hole - data; left > 0;)
        {
            char buffer[65536];
            const auto n = ::read (in.get(), buffer, (size_t) std::min<off_t> (left, (off_t) sizeof (buffer)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break; // the file was cut meanwhile
            if (! writeAll (buffer, n))
                return false;
            left -= n;
        }
        at = hole;
    }
    // A hole at the end was never written, so the length is set from the source. This also fits
    // the copy to a source that was cut during the copying.
    const auto end = ::lseek (in.get(), 0, SEEK_END);
    return end >= 0 && ::ftruncate (out.get(), end) == 0;
}

Fd::~Fd()
{
    if (fd >= 0)
        ::close (fd);
}

// Ownership moves: the descriptor held so far is closed and the other is left with -1, so each is
// closed once. Without the self test, a move onto itself would close its own descriptor and lose
// it.
Fd& Fd::operator= (Fd&& other) noexcept
{
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

// The granted folder itself may be a link and is followed. `below` is walked by a temporary Root
// on the granted folder, so it is held to the same limits as any later path. When a step fails fd
// stays empty, and locate then finds nothing.
Root::Root (const juce::File& granted, const juce::String& below)
{
    Fd top (::open (granted.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! top)
        return;
    const auto grantedText = granted.getFullPathName().toStdString();
    if (below.trim().isEmpty())
    {
        fd = std::move (top);
        spellings.push_back (grantedText);
    }
    else
    {
        Root outer;
        outer.fd = std::move (top);
        outer.spellings.push_back (grantedText);
        outer.addRealSpelling();
        const auto e = outer.locate (below, true);
        if (! e.ok())
            return;
        fd = openFolder (e);
        if (! fd)
            return;
        spellings.push_back (grantedText + "/" + below.trim().toStdString());
    }
    addRealSpelling();
}

// The kernel shows the real path of an open folder as a link under /proc/self/fd. Absolute links
// may use that path instead of the one granted, for example when the granted folder is itself a
// link, so locate compares with both.
void Root::addRealSpelling()
{
    char buffer[4096];
    const auto n = ::readlink (throughFd (fd.get()).getFullPathName().toRawUTF8(), buffer, sizeof (buffer));
    if (n > 0 && (size_t) n < sizeof (buffer))
        spellings.emplace_back (buffer, (size_t) n);
}

// Walks a queue of parts, putting a link's text in front of what remains. If d/a links to "../x",
// then "d/a/b" enters d, queues "..", x and b, steps back to the root and ends at x/b; the same
// link directly in the root would escape. A last part that does not exist still counts as found,
// so callers must look for themselves. followLast false stops at a link in last place; makeFolders
// creates missing folders before the last part.
Entry Root::locate (const juce::String& relative, bool followLast, bool makeFolders) const
{
    Entry result;
    if (! fd)
        return result;
    std::deque<std::string> todo;
    for (auto& p : parts (relative.toStdString()))
    {
        if (p == "..")
        {
            result.outcome = Entry::Outcome::escapes;
            return result;
        }
        todo.push_back (std::move (p));
    }

    // ".." drops the top of this stack and never asks the file system, so a folder moved elsewhere
    // during the walk cannot lead above the root.
    std::vector<Fd> stack; // the folders entered below the root
    const auto current = [this, &stack] { return stack.empty() ? fd.get() : stack.back().get(); };
    // The last part, there or still to be made, named in the folder reached.
    const auto foundIn = [&result] (int folder, const std::string& name) -> Entry
    {
        // The entry gets a descriptor of its own, as those on the stack close when the walk
        // returns.
        result.folder = Fd (::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        result.outcome = result.folder ? Entry::Outcome::found : Entry::Outcome::failed;
        result.name = name;
        return std::move (result);
    };
    int links = 0;
    while (! todo.empty())
    {
        const auto part = todo.front();
        todo.pop_front();
        if (part == "..") // only from a link's text
        {
            if (stack.empty())
            {
                result.outcome = Entry::Outcome::escapes;
                return result;
            }
            stack.pop_back();
            continue;
        }
        const bool last = todo.empty();
        struct stat st {};
        if (::fstatat (current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)
                return result;
            if (last)
                return foundIn (current(), part);
            if (! makeFolders)
            {
                result.outcome = Entry::Outcome::missing;
                return result;
            }
            // Whoever made the folder, its name goes back in the queue and is examined like any
            // other, since a link may have taken it. Folders made here are noted with their
            // parent, outermost first; one that already existed is not.
            if (::mkdirat (current(), part.c_str(), 0777) == 0)
                result.made.emplace_back (Fd (::openat (current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), part);
            else if (errno != EEXIST)
                return result;
            todo.push_front (part);
            continue;
        }
        if (S_ISLNK (st.st_mode))
        {
            if (last && ! followLast)
            {
                result.outcome = Entry::Outcome::found;
                result.folder = Fd (::openat (current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                result.name = part;
                if (! result.folder)
                    result.outcome = Entry::Outcome::failed;
                return result;
            }
            std::string target;
            // One count serves the whole path, so links that point at each other end at the 41st.
            if (++links > maxLinks || ! readLink (current(), part, target))
                return result;
            if (target[0] == '/')
            {
                // An absolute link counts when it names the root; the rest of it is walked from there.
                bool inside = false;
                // The slash after the root's name is required: with the root /data/music,
                // "/data/music2/x" is outside, while "/data/music/x" becomes "/x" and is walked as
                // x. A link to the root itself leaves no parts.
                for (const auto& root : spellings)
                    if (target == root || (target.size() > root.size() && target.compare (0, root.size(), root) == 0
                                           && target[root.size()] == '/'))
                    {
                        target = target.substr (root.size());
                        inside = true;
                        break;
                    }
                if (! inside)
                {
                    result.outcome = Entry::Outcome::escapes;
                    return result;
                }
                stack.clear();
            }
            const auto pieces = parts (target);
            todo.insert (todo.begin(), pieces.begin(), pieces.end());
            continue;
        }
        if (last)
            return foundIn (current(), part);
        // Something other than a folder in the middle of a path: nothing can lie below it.
        if (! S_ISDIR (st.st_mode))
        {
            result.outcome = Entry::Outcome::missing;
            return result;
        }
        auto next = openBelow (current(), part);
        if (! next)
        {
            // Swapped since it was looked at: look again, as often as links may be met.
            if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && ++links <= maxLinks)
            {
                todo.push_front (part);
                continue;
            }
            return result;
        }
        stack.push_back (std::move (next));
    }
    // Everything was walked: the path names a folder itself.
    result.outcome = Entry::Outcome::found;
    // Reached for an empty path, or when a link or its last ".." ends at a folder already open;
    // the empty name marks this.
    result.folder = Fd (::openat (current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! result.folder)
        result.outcome = Entry::Outcome::failed;
    return result;
}

// The name is opened without following a link, so an entry that has become one since locate gives
// an empty Fd.
Fd openFolder (const Entry& e)
{
    if (! e.folder)
        return {};
    if (e.name.empty())
        return Fd (::openat (e.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return openBelow (e.folder.get(), e.name);
}

// For code that takes a path instead of a descriptor. The path leads to the open folder even after
// a rename, but holds only in this process and while fd stays open.
juce::File throughFd (int fd, const std::string& name)
{
    auto path = "/proc/self/fd/" + juce::String (fd);
    if (! name.empty())
        path << "/" << juce::String::fromUTF8 (name.c_str());
    return juce::File (path);
}

bool names (int folder, std::vector<std::string>& out)
{
    // fdopendir takes over its descriptor and closedir closes it, so the listing needs one of its
    // own. A fresh open also starts at the first entry, where a duplicate would share the read
    // position.
    const int copy = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return false;
    auto* dir = ::fdopendir (copy);
    if (dir == nullptr)
    {
        ::close (copy);
        return false;
    }
    while (const auto* e = ::readdir (dir))
        if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
            out.emplace_back (e->d_name);
    ::closedir (dir);
    return true;
}

// Links are removed and not followed. For t holding a file a and a folder d with b inside, the
// order is a, b, d, t: a folder goes once its children have been tried. One failure does not stop
// the rest but makes the result false.
bool removeTree (int folder, const std::string& name)
{
    // Walked with a stack of its own: a deep tree must not run out of stack.
    struct Level
    {
        Fd parent;
        std::string name;
        Fd self;
        std::vector<std::string> children;
        size_t next = 0;
    };
    std::vector<Level> levels;
    // Gives 1 when a folder was entered, 0 when the name is no folder and can simply be unlinked,
    // and -1 when it could not be opened or listed.
    const auto enter = [&levels] (int parent, const std::string& n) -> int
    {
        auto self = openBelow (parent, n);
        if (! self)
            return errno == ENOTDIR || errno == ELOOP ? 0 : -1;
        Level level;
        level.parent = Fd (::openat (parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        level.name = n;
        level.self = std::move (self);
        if (! level.parent || ! names (level.self.get(), level.children))
            return -1;
        levels.push_back (std::move (level));
        return 1;
    };

    const int top = enter (folder, name);
    if (top == 0)
        return ::unlinkat (folder, name.c_str(), 0) == 0;
    if (top < 0)
        return false;
    bool ok = true;
    while (! levels.empty())
    {
        auto& level = levels.back();
        if (level.next == level.children.size())
        {
            ok = ::unlinkat (level.parent.get(), level.name.c_str(), AT_REMOVEDIR) == 0 && ok;
            levels.pop_back();
            continue;
        }
        // enter may grow the vector and move the levels, which ends the reference `level`; the
        // name and the descriptor number are taken out before that.
        const auto child = level.children[level.next++];
        const int self = level.self.get();
        if (levels.size() > (size_t) 4096)
            return false;
        const int r = enter (self, child);
        if (r == 0)
            ok = ::unlinkat (self, child.c_str(), 0) == 0 && ok;
        else if (r < 0)
            ok = false;
    }
    return ok;
}

// Adds to `count` and skips what it cannot read. The limit is passed by one file before the walk
// stops: counting from 0 with stopAfter 100, files ends at 101, which tells more than 100 from
// exactly 100, and bytes covers just those files. A file reached both directly and through a link
// counts twice.
void countTree (const Root& confine, int folder, const std::string& name, const std::string& relative, int stopAfter,
                TreeCount& count, int depth)
{
    Entry node;
    struct stat st {};
    if (! takeNode (confine, folder, name, relative, node, st))
        return;
    if (! S_ISDIR (st.st_mode))
    {
        ++count.files;
        count.bytes += std::max ((juce::int64) 0, (juce::int64) st.st_size);
        return;
    }
    if (depth > maxTreeDepth)
        return;
    const auto self = openFolder (node);
    std::vector<std::string> children;
    if (! self || ! names (self.get(), children))
        return;
    for (const auto& child : children)
    {
        if (count.files > stopAfter)
            return;
        countTree (confine, self.get(), child, relative + "/" + child, stopAfter, count, depth + 1);
    }
}

bool statOf (const Root& root, const juce::String& relative, struct stat& out)
{
    const auto e = root.locate (relative, true);
    if (! e.ok())
        return false;
    if (e.name.empty())
        return ::fstat (e.folder.get(), &out) == 0;
    return ::fstatat (e.folder.get(), e.name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISLNK (out.st_mode);
}

bool readFile (const Root& root, const juce::String& relative, juce::MemoryBlock& out, juce::int64 maxBytes)
{
    const auto e = root.locate (relative, true);
    if (! e.ok() || e.name.empty())
        return false;
    struct stat st {};
    Fd in = openRegularFile (e.folder.get(), e.name, st);
    // The stated size saves reading a file that is too long; the test on each piece below still
    // matters, as a file may grow or state less than it yields. When that test fails, out keeps
    // the pieces read so far.
    if (! in || (juce::int64) st.st_size > maxBytes)
        return false;
    out.setSize (0);
    return readToEnd (in.get(), [&out, maxBytes] (const char* buffer, ssize_t n)
    {
        if ((juce::int64) out.getSize() + n > maxBytes)
            return false;
        out.append (buffer, (size_t) n);
        return true;
    });
}

bool writeFile (const Root& root, const juce::String& relative, const void* data, size_t size, juce::String& error)
{
    const auto e = root.locate (relative, true, true);
    if (e.outcome == Entry::Outcome::escapes)
    {
        error = "a link on the way leads out of the folder: " + relative;
        return false;
    }
    struct stat st {};
    // A file that does not exist yet passes, since its stat fails; an existing folder does not.
    // Folders made on the way stay even when the write is refused or fails.
    if (! e.ok() || e.name.empty() || (::fstatat (e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode)))
    {
        error = "cannot write: " + relative;
        return false;
    }
    // The path runs through e's descriptor, so e has to live until the write is done.
    return korvo::safeio::writeFileAtomically (throughFd (e.folder.get(), e.name), data, size, error);
}

// Gives true when everything that counts was copied; links that lead out and special files are
// left out without counting as failures. A link that stays inside is copied as what it leads to,
// not as a link.
bool copyTree (const Root& confine, int folder, const std::string& name, const std::string& relative, int toFolder,
               const std::string& toName, int depth)
{
    Entry node;
    struct stat st {};
    if (! takeNode (confine, folder, name, relative, node, st))
        return S_ISLNK (st.st_mode); // a link that leads out is left out
    if (! S_ISDIR (st.st_mode))
    {
        if (! S_ISREG (st.st_mode))
            return true; // pipes, sockets and devices are not copied
        if (node.name.empty())
            return false;
        return copyFile (node.folder.get(), node.name, toFolder, toName);
    }
    if (depth > maxTreeDepth)
        return false;
    // An existing folder is merged into. If the name is a link or a file instead, the mkdir error
    // looks the same, but openBelow then refuses it.
    if (::mkdirat (toFolder, toName.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    const auto self = openFolder (node);
    const auto target = openBelow (toFolder, toName);
    std::vector<std::string> children;
    if (! self || ! target || ! names (self.get(), children))
        return false;
    bool ok = true;
    for (const auto& child : children)
        ok = copyTree (confine, self.get(), child, relative + "/" + child, target.get(), child, depth + 1) && ok;
    return ok;
}
} // namespace korvo::confined
