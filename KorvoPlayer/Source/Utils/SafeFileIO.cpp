/*
 * Loads bounded text, XML and JSON files, and replaces files through a temporary sibling. A load
 * runs from readText through a flat nesting scan to the parser, and the first words of its error
 * text then decide, in isMissingFileError and isAccessError, whether setAsideUnusableFile may
 * rename the file. A save creates the sibling, fills it, sets its mode, syncs and closes it, gives
 * it the target's name and then syncs the folder; that order is what makes it crash-proof.
 * copyFile feeds the streamed form of that save, and moveFile falls back on copyFile. Calls share
 * no state of their own, and random names keep parallel saves apart.
 */
#include "SafeFileIO.h"

#include "ErrorLogger.h"
#include "XmlTreeReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvo::safeio
{
namespace
{
// Has to be called straight after the failing system call, since any later call may change errno.
juce::String errnoText() { return juce::String (std::strerror (errno)); }

// Deepest element nesting of an XML text, or -1 once it passes maxDepth. Comments, CDATA,
// processing instructions and declarations do not nest; quoted attribute values may hold '>'.
int xmlDepthWithin (const juce::String& text, int maxDepth)
{
    // A flat loop with a counter, so the scan itself uses no stack per level. For "<a><b/></a>"
    // the depth goes to 1 at a, stays there at the self-closing b and returns to 0, giving 1.
    auto p = text.getCharPointer();
    int depth = 0, deepest = 0;

    // Leaves p just behind the terminator, or at the end of the text when there is none, which
    // also ends the outer loop.
    auto skipPast = [&p] (const char* terminator)
    {
        const auto len = (int) std::strlen (terminator);
        while (! p.isEmpty())
        {
            if (juce::CharPointer_UTF8 (p).compareUpTo (juce::CharPointer_ASCII (terminator), len) == 0)
            {
                p += len;
                return;
            }
            ++p;
        }
    };

    while (! p.isEmpty())
    {
        if (*p != '<') { ++p; continue; }

        // The two longer openings must be tested before the bare "<!", which they also match: that
        // branch stops at the first '>', which a comment or CDATA section may contain.
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0) { skipPast ("-->"); continue; }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0) { skipPast ("]]>"); continue; }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0) { skipPast ("?>"); continue; }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!"), 2) == 0) { skipPast (">"); continue; }

        ++p;
        const bool closing = (*p == '/');
        juce::juce_wchar quote = 0, previous = 0;

        while (! p.isEmpty())
        {
            const auto c = *p;
            if (quote != 0) { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '>') break;
            // Ends up as the last character before the closing '>'. In <a x="/"> that is the
            // quote, not the slash, so the element still counts as opened.
            previous = c;
            ++p;
        }

        const bool selfClosing = (previous == '/');
        // An unfinished tag ends at the terminator, which must not be stepped over.
        if (! p.isEmpty()) ++p;

        // Held at 0 so that stray closing tags cannot earn credit for later openings:
        // "</a></a><b><c>" gives 2, not 0.
        if (closing) depth = juce::jmax (0, depth - 1);
        else if (! selfClosing)
        {
            // Raised before the test, so maxDepth levels pass and the next one is refused at once,
            // without scanning the rest.
            deepest = juce::jmax (deepest, ++depth);
            if (deepest > maxDepth)
                return -1;
        }
    }
    return deepest;
}

// The parser also takes strings in single quotes: a bracket inside either kind of string
// does not nest, and one outside both does.
// closesPastStart, when given, is set when a bracket closes one that the text never opened.
int jsonDepthWithin (const juce::String& text, int maxDepth, bool* closesPastStart = nullptr)
{
    int depth = 0, deepest = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            // The character after a backslash is passed over whatever it is, so in "a\"]" the
            // escaped quote does not end the string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
            if (deepest > maxDepth)
                return -1;
        }
        else if (c == ']' || c == '}')
        {
            // Must be tested before the depth is clamped below, which would hide that nothing was
            // open.
            if (depth == 0 && closesPastStart != nullptr)
                *closesPastStart = true;
            depth = juce::jmax (0, depth - 1);
        }
    }
    return deepest;
}

// readText writes this and isMissingFileError looks for it, so the error text is part of the
// interface.
constexpr const char* missingPrefix = "missing: ";

// Writes through a buffer straight to the descriptor, finishing short writes, so a full disk
// fails with the system's reason (the framework's file stream drops it, and a write cut short
// at the last block sets no error at all).
struct DescriptorStream : juce::OutputStream
{
    // The descriptor is borrowed and never closed here. Nothing is drained on destruction either,
    // so the owner has to call drain() and check it before closing the descriptor.
    explicit DescriptorStream (int descriptor) : fd (descriptor) {}
    // The result can be dropped because a failure stays in `reason` and makes each later write and
    // drain fail.
    void flush() override { drain(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 pos) override
    {
        // Buffered bytes belong at the old offset and must go out before the descriptor moves.
        if (! drain())
            return false;
        if (::lseek (fd, (off_t) pos, SEEK_SET) < 0)
        {
            reason = errnoText();
            return false;
        }
        position = pos;
        return true;
    }
    bool write (const void* data, size_t n) override
    {
        // The first failure is final: accepting more bytes after a gap would produce a file with a
        // hole in its content.
        if (reason.isNotEmpty())
            return false;
        // An empty text comes as no bytes and may come with no pointer at all.
        if (n == 0)
            return true;
        // With 30000 bytes held, a write of 5000 would make 35000, over 32768, so the 30000 go out
        // first and the 5000 are then buffered.
        if (used + n > sizeof (buffer) && ! drain())
            return false;
        // A block this large goes straight to the descriptor. The buffer is empty by now, since
        // any byte in it would have taken the sum above past the size and drained it, so the order
        // of bytes is kept.
        if (n >= sizeof (buffer))
        {
            if (! writeAll (data, n))
                return false;
        }
        else
        {
            std::memcpy (buffer + used, data, n);
            used += n;
        }
        position += (juce::int64) n;
        return true;
    }
    bool drain()
    {
        // Emptied before writing, so a failed drain never sends the same bytes twice.
        const auto n = std::exchange (used, (size_t) 0);
        return reason.isEmpty() && writeAll (buffer, n);
    }
    bool writeAll (const void* data, size_t n)
    {
        auto* bytes = static_cast<const char*> (data);
        while (n > 0)
        {
            const auto done = ::write (fd, bytes, n);
            if (done < 0 && errno == EINTR)
                continue;
            // A return of 0 counts as a failure too, since retrying it could loop forever. It sets
            // no errno, hence the fixed text.
            if (done <= 0)
            {
                reason = done < 0 ? errnoText() : juce::String ("nothing written");
                return false;
            }
            bytes += done;
            n -= (size_t) done;
        }
        return true;
    }

    const int fd;
    char buffer[32768];
    size_t used = 0;
    juce::int64 position = 0;
    juce::String reason; // the system's word for the first failed write, empty while all went in
};
} // namespace

bool readText (const juce::File& file, juce::String& out, juce::String& error, juce::int64 maxBytes)
{
    // Cleared first, so each failure leaves the caller with an empty text and not the previous
    // one.
    out = {};
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted, and a dangling one is reported
    // as missing.
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
    {
        // Only ENOENT counts as missing. The openings "cannot stat ", "cannot open " and "cannot
        // read " used in this function are what isAccessError matches, so rewording one changes
        // whether a file gets set aside.
        error = (errno == ENOENT ? juce::String (missingPrefix) : juce::String ("cannot stat ")) + file.getFullPathName()
              + " (" + errnoText() + ")";
        return false;
    }
    if (! S_ISREG (st.st_mode))
    {
        error = "not a regular file: " + file.getFullPathName();
        return false;
    }
    // Refuses a large file before any of it is read; a file of exactly maxBytes passes.
    if ((juce::int64) st.st_size > maxBytes)
    {
        error = "file too large (" + juce::String ((juce::int64) st.st_size) + " bytes, limit "
              + juce::String (maxBytes) + "): " + file.getFullPathName();
        return false;
    }

    // O_NONBLOCK keeps a file swapped for a FIFO after the stat from hanging the open.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        error = "cannot open " + file.getFullPathName() + " (" + errnoText() + ")";
        return false;
    }

    juce::MemoryBlock data;
    char buffer[65536];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0)
        {
            if (errno == EINTR) continue;
            error = "cannot read " + file.getFullPathName() + " (" + errnoText() + ")";
            ::close (fd);
            return false;
        }
        if (n == 0) break;
        // The size from stat may be out of date by now, so the limit is applied again before each
        // append and the block never holds more than maxBytes.
        if ((juce::int64) (data.getSize() + (size_t) n) > maxBytes)
        {
            error = "file grew past the limit of " + juce::String (maxBytes) + " bytes: " + file.getFullPathName();
            ::close (fd);
            return false;
        }
        data.append (buffer, (size_t) n);
    }
    ::close (fd);

    auto* bytes = static_cast<const char*> (data.getData());
    auto size = data.getSize();
    // The three bytes of a UTF-8 byte order mark are skipped here so that the parsers see the
    // first real character.
    if (size >= 3 && (juce::uint8) bytes[0] == 0xef && (juce::uint8) bytes[1] == 0xbb && (juce::uint8) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    // Checked before conversion, so malformed bytes are reported as damage and never reach a
    // String. This error is no access error, so setAsideUnusableFile will rename such a file.
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
    {
        error = "not valid UTF-8 text: " + file.getFullPathName();
        return false;
    }
    out = juce::String::fromUTF8 (bytes, (int) size);
    return true;
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text, juce::String& error, int maxDepth)
{
    // The scan refuses a text that is too deep before the tree reader sees it.
    if (xmlDepthWithin (text, maxDepth) < 0)
    {
        error = "XML nested deeper than " + juce::String (maxDepth) + " levels";
        return {};
    }
    return xmltree::read (text, maxDepth, error);
}

bool jsonNestsWithin (const juce::String& text, int maxDepth)
{
    return jsonDepthWithin (text, maxDepth) >= 0;
}

bool parseJson (const juce::String& text, juce::var& out, juce::String& error, int maxDepth)
{
    out = juce::var();
    // The framework's parser recurses once per level, so the depth has to be known before it
    // starts.
    if (jsonDepthWithin (text, maxDepth) < 0)
    {
        error = "JSON nested deeper than " + juce::String (maxDepth) + " levels";
        return false;
    }
    const auto result = juce::JSON::parse (text, out);
    if (result.failed())
    {
        error = "not valid JSON (" + result.getErrorMessage() + ")";
        // Whatever the parser left behind is dropped: on false, `out` is always void.
        out = juce::var();
        return false;
    }
    return true;
}

bool parseBoundedJson (const juce::String& text, juce::var& out, juce::String& error, Limits limits)
{
    out = juce::var();
    // Counts bytes, not characters, so a two-byte letter counts twice; a text exactly at the limit
    // passes.
    if (const auto bytes = (juce::int64) text.getNumBytesAsUTF8(); bytes > limits.maxBytes)
    {
        error = "JSON text of " + juce::String (bytes) + " bytes is over the limit of " + juce::String (limits.maxBytes) + " bytes";
        return false;
    }
    return parseJson (text, out, error, limits.maxDepth);
}

bool parseJsonValue (const juce::String& text, juce::var& out, juce::String& error, int maxDepth)
{
    // One bracket around the value lets the object/array parser take any value, with its errors;
    // a text that closes that bracket itself would smuggle in a second value, which the parser
    // would not see as trailing text.
    bool closesPastStart = false;
    // The returned depth is not needed: the scan may stop early on a text that is too deep, but
    // parseJson below refuses that same text. For "1], [2" the first bracket closes at depth 0 and
    // sets the flag.
    jsonDepthWithin (text, maxDepth, &closesPastStart);
    if (closesPastStart)
    {
        error = "not valid JSON (not one value)";
        return false;
    }
    juce::var wrapped;
    // The added bracket takes up one level, hence maxDepth + 1: the value itself still gets
    // maxDepth.
    if (! parseJson ("[" + text + "\n]", wrapped, error, maxDepth + 1))
        return false;
    // "1, 2" gives two elements and a blank text gives none; both are refused.
    if (wrapped.size() != 1)
    {
        error = "not valid JSON (not one value)";
        return false;
    }
    // Assigned only on success; on failure `out` keeps what the caller had in it, unlike with
    // parseJson.
    out = wrapped[0];
    return true;
}

std::unique_ptr<juce::XmlElement> loadXmlFile (const juce::File& file, juce::String& error, Limits limits)
{
    juce::String text;
    if (! readText (file, text, error, limits.maxBytes))
        return {};
    // Errors from readText already name the file, while those of the parser do not, so the path is
    // added only after a failed parse.
    auto root = parseXml (text, error, limits.maxDepth);
    if (root == nullptr)
        error << ": " << file.getFullPathName();
    return root;
}

bool loadJsonFile (const juce::File& file, juce::var& out, juce::String& error, Limits limits)
{
    juce::String text;
    if (! readText (file, text, error, limits.maxBytes))
        return false;
    if (! parseJson (text, out, error, limits.maxDepth))
    {
        error << ": " << file.getFullPathName();
        return false;
    }
    return true;
}

// Holds for the error text as readText wrote it; putting anything in front of it breaks the match.
bool isMissingFileError (const juce::String& error) { return error.startsWith (missingPrefix); }

bool isAccessError (const juce::String& error)
{
    return error.startsWith ("cannot stat ") || error.startsWith ("cannot open ") || error.startsWith ("cannot read ");
}

juce::File keepDamagedFileAside (const juce::File& file, const juce::String& reason)
{
    // The stamp counts whole seconds, so a second damaged file within the same second needs the
    // counter, which starts at "-2".
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto target = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp);
    for (int n = 2; target.exists() && n < 1000; ++n)
        target = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp + "-" + juce::String (n));

    // Being a sibling, the new name is in the same folder, so this is a plain rename and no
    // content is copied.
    if (::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ErrorLogger::logTagged ("Files", "Damaged file " + file.getFullPathName() + " (" + reason
                                             + ") could not be set aside: " + errnoText());
        return {};
    }
    ErrorLogger::logTagged ("Files", "Damaged file " + file.getFullPathName() + " (" + reason
                                         + ") kept as " + target.getFullPathName() + "; using defaults");
    return target;
}

bool setAsideUnusableFile (const juce::File& file, const juce::String& reason)
{
    // A "missing: " reason is no access error: it would go on to the rename, fail there and return
    // false. Ask isMissingFileError first.
    if (isAccessError (reason))
    {
        ErrorLogger::logTagged ("Files", "Cannot read " + file.getFullPathName() + " (" + reason
                                             + "); it is left as it is and not overwritten; using defaults");
        return false;
    }
    return keepDamagedFileAside (file, reason) != juce::File();
}

juce::String temporaryNamePrefix (const juce::File& target)
{
    return temporaryNamePrefix (target.getFileName(), ".tmp-");
}

juce::String temporaryNamePrefix (const juce::String& name, const juce::String& marker)
{
    constexpr size_t maxNameBytes = 255, randomBytes = 16;
    const juce::String plain = name + marker;
    // With the marker ".tmp-" of 5 bytes, a name of up to 234 bytes stays whole: 234 + 5 + 16 =
    // 255.
    if (plain.getNumBytesAsUTF8() + randomBytes <= maxNameBytes)
        return plain;

    // Cut on a character boundary; the whole name's hash keeps two names that begin alike
    // from sharing a prefix (a cleanup for one would take the other's save from under it).
    const auto hash = juce::MD5 (name.toUTF8()).toHexString().substring (0, 8);
    const juce::String tail = "~" + hash + marker;
    // For ".tmp-" the tail takes 1 + 8 + 5 = 14 bytes, which leaves 255 - 16 - 14 = 225 for the
    // start of the name.
    const auto room = maxNameBytes - randomBytes - tail.getNumBytesAsUTF8();
    const auto start = name.getCharPointer();
    auto end = start;
    while (! end.isEmpty())
    {
        auto next = end;
        // Measures where the next character would end. With room for 225 bytes, a four-byte
        // character starting at 223 would end at 227, so the cut stays at 223.
        if ((size_t) ((++next).getAddress() - start.getAddress()) > room)
            break;
        end = next;
    }
    return juce::String (start, end) + tail;
}

juce::String nameWithSuffix (const juce::String& name, const juce::String& suffix)
{
    const juce::String plain = name + suffix;
    // A plain name over 255 bytes is also over the limit that counts 16 more, so the call always
    // takes the cutting path and cannot return the long name again.
    return plain.getNumBytesAsUTF8() <= 255 ? plain : temporaryNamePrefix (name, suffix);
}

void removeLeftoverTemporaryFiles (const juce::File& target)
{
    // Only the prefix is compared, so the file of a save still under way matches as well. Call
    // this before any save of the same target begins.
    const auto prefix = temporaryNamePrefix (target);
    for (const auto& sibling : target.getParentDirectory().findChildFiles (juce::File::findFiles, false))
        if (sibling.getFileName().startsWith (prefix))
            sibling.deleteFile();
}

namespace
{
// The target's permission bits when it exists (a replaced file keeps them), else rw-r--r--.
mode_t keptMode (const juce::File& target)
{
    struct stat st {};
    // The mask 07777 keeps the set-id and sticky bits along with the nine permission bits and
    // drops the file type.
    return ::stat (target.getFullPathName().toRawUTF8(), &st) == 0 ? (mode_t) (st.st_mode & 07777) : (mode_t) 0644;
}

juce::File temporarySibling (const juce::File& target)
{
    // Staying in the target's folder keeps both names on one file system, which rename and link
    // need. The padding makes the random part exactly the 16 digits that temporaryNamePrefix
    // reserves.
    return target.getSiblingFile (temporaryNamePrefix (target)
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16));
}

// A rename is durable only once its folder is.
void syncFolder (const juce::File& folder)
{
    // Done as best effort: the new file already has its name by now, so a failure here is not
    // reported as a failed save.
    if (const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0)
    {
        ::fsync (dirFd);
        ::close (dirFd);
    }
}
} // namespace

bool writeFileAtomically (const juce::File& target, const void* data, size_t size, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        error = "cannot create folder " + folder.getFullPathName();
        return false;
    }

    // Read before the rename, while the old file still holds the name.
    const auto mode = keptMode (target);
    const auto temp = temporarySibling (target);
    const auto tempPath = temp.getFullPathName().toStdString();
    // O_EXCL makes the open fail on a name already in use, so no other file or link is ever
    // written through.
    const int fd = ::open (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
    {
        error = "cannot create " + temp.getFullPathName() + " (" + errnoText() + ")";
        return false;
    }

    auto fail = [&] (const juce::String& what)
    {
        // errno is read before close and unlink, either of which could replace the reason.
        error = what + " " + target.getFullPathName() + " (" + errnoText() + ")";
        ::close (fd);
        ::unlink (tempPath.c_str());
        return false;
    };

    auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. With size
    // 0 it does not run, and the target becomes an empty file.
    while (written < size)
    {
        const auto n = ::write (fd, bytes + written, size - written);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            return fail ("cannot write");
        }
        written += (size_t) n;
    }
    // The umask may have removed bits from the mode given to open, so it is set again here. The
    // sync has to come before the rename, or a crash could leave the new name on content that
    // never reached the disk.
    if (::fchmod (fd, mode) != 0 || ::fsync (fd) != 0)
        return fail ("cannot flush");
    // Does not go through fail(), which would close the same descriptor number a second time.
    if (::close (fd) != 0)
    {
        error = "cannot close " + temp.getFullPathName() + " (" + errnoText() + ")";
        ::unlink (tempPath.c_str());
        return false;
    }
    // Replaces the old file in one step: another process opening the name finds either the old
    // content or the new.
    if (::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "cannot replace " + target.getFullPathName() + " (" + errnoText() + ")";
        ::unlink (tempPath.c_str());
        return false;
    }

    // The rename itself is durable only once the folder is.
    syncFolder (folder);
    return true;
}

bool writeFileAtomically (const juce::File& target, const juce::String& text, juce::String& error)
{
    const auto* utf8 = text.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8), error);
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    return writeFileAtomically (target, data.getData(), data.getSize(), error);
}

bool writeFileAtomicallyStreamed (const juce::File& target, const StreamFiller& write, juce::String& error, bool replace,
                                  const RenameFn& renameFn)
{
    const auto folder = target.getParentDirectory();
    // Unlike writeFileAtomically, this does not create the folder; a target without one is an
    // error.
    if (! folder.isDirectory())
    {
        error = "no folder " + folder.getFullPathName();
        return false;
    }
    // Only saves the work of filling a file for nothing. The link() further down is what decides,
    // as the name may be taken in the meantime.
    if (! replace && target.exists())
    {
        error = "exists " + target.getFullPathName();
        return false;
    }

    const auto mode = keptMode (target);
    const auto temp = temporarySibling (target);
    const auto tempPath = temp.getFullPathName().toStdString();
    const int fd = ::open (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
    {
        error = "cannot create " + temp.getFullPathName() + " (" + errnoText() + ")";
        return false;
    }
    // `why` is the system's reason, read before any other call can change errno; a filler that
    // gave up for its own has none to add.
    auto discard = [&] (const char* what, const juce::String& why)
    {
        error = juce::String (what) + " " + target.getFullPathName() + (why.isNotEmpty() ? " (" + why + ")" : juce::String());
        ::unlink (tempPath.c_str());
        return false;
    };
    // For failures while the descriptor is open; once close has been tried, only discard() may be
    // used.
    auto fail = [&] (const char* what, const juce::String& why)
    {
        ::close (fd);
        return discard (what, why);
    };

    {
        DescriptorStream out (fd);
        // A filler may return true while its last bytes are still in the buffer, so the drain
        // decides whether the content is complete. When the filler gives up by itself, `reason` is
        // empty and the error has no bracketed part.
        if (! write (out) || ! out.drain())
            return fail ("cannot write", out.reason);
    }
    if (::fchmod (fd, mode) != 0 || ::fsync (fd) != 0)
        return fail ("cannot flush", errnoText());
    if (::close (fd) != 0)
        return discard ("cannot close", errnoText());

    // Points into the string held by `target`, so it stays valid until the end of the function.
    const auto* to = target.getFullPathName().toRawUTF8();
    if (replace)
    {
        const int r = renameFn ? renameFn (tempPath.c_str(), to) : ::rename (tempPath.c_str(), to);
        if (r != 0)
            return discard ("cannot replace", errnoText());
    }
    else
    {
        // A hard link is refused when the name exists, so a file that appeared meanwhile stays.
        if (::link (tempPath.c_str(), to) != 0)
            return errno == EEXIST ? discard ("exists", {}) : discard ("cannot place", errnoText());
        ::unlink (tempPath.c_str());
    }

    syncFolder (folder);
    return true;
}

bool copyFile (const juce::File& source, const juce::File& target, juce::String& error, bool replace)
{
    if (! source.existsAsFile())
    {
        error = "no file " + source.getFullPathName();
        return false;
    }
    // The source is opened and read here, not through the framework's stream, so a source that
    // cannot be read says so and why rather than passing for a target that cannot be written.
    // A device is never opened (/dev/zero would fill the disk); a pipe is read like a slow file
    // and refused at its end, since its length cannot be checked.
    const auto from = source.getFullPathName();
    struct stat st {};
    // Looks at `st` by reference, so the same test serves the result of stat and later that of
    // fstat.
    const auto copyable = [&st] { return S_ISREG (st.st_mode) || S_ISFIFO (st.st_mode); };
    if (::stat (from.toRawUTF8(), &st) != 0)
    {
        error = "cannot read " + from + " (" + errnoText() + ")";
        return false;
    }
    if (! copyable())
    {
        error = "not a regular file: " + from;
        return false;
    }
    const int in = ::open (from.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        error = "cannot read " + from + " (" + errnoText() + ")";
        return false;
    }
    // The path may name something else by now, so the opened file itself is checked. From here
    // `st` describes that file, and its st_size is the length the copy has to reach.
    if (::fstat (in, &st) != 0 || ! copyable())
    {
        error = "not a regular file: " + from;
        ::close (in);
        return false;
    }
    // Taken before the copy, and set on the target only after it has its final name.
    const auto modified = source.getLastModificationTime();
    juce::String readError;
    const bool copied = writeFileAtomicallyStreamed (target, [&] (juce::OutputStream& out)
    {
        juce::HeapBlock<char> block (65536);
        juce::int64 done = 0;
        for (;;)
        {
            const auto n = ::read (in, block.get(), 65536);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                readError = "cannot read " + from + " (" + errnoText() + ")";
                return false;
            }
            if (n == 0)
                break;
            // readError stays empty here, so the message of the streamed writer, with the reason
            // for the failed write, is the one reported.
            if (! out.write (block.get(), (size_t) n))
                return false;
            done += n;
        }
        // A pipe's length cannot be checked; one that sent nothing is no empty file either.
        if (S_ISFIFO (st.st_mode))
        {
            readError = "not a regular file: " + from;
            return false;
        }
        // A source of 100000 bytes arrives as 65536 + 34464 and matches. If it is cut to 80000 on
        // the way, the sum falls short, and returning false discards the temporary file.
        if (done != (juce::int64) st.st_size)
        {
            readError = "cannot read " + from + " (it changed size while being copied)";
            return false;
        }
        return true;
    }, error, replace);
    ::close (in);
    // A failed read also reaches the streamed writer as a filler giving up, which it reports as
    // "cannot write" with the target's name; the real cause replaces that text.
    if (! copied && readError.isNotEmpty())
        error = readError;
    else if (copied)
        target.setLastModificationTime (modified);
    return copied;
}

bool moveFile (const juce::File& source, const juce::File& target, juce::String& error)
{
    // Any failure, not just a different file system, leads to the copy below as long as the source
    // is a file.
    if (::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    // Kept now, because the check of the source may change errno.
    const auto why = errnoText();
    if (! source.existsAsFile())
    {
        error = "cannot move " + source.getFullPathName() + " (" + why + ")";
        return false;
    }
    // Replaces an existing target by default, just as the rename would have done.
    if (! copyFile (source, target, error))
        return false;
    // The copy stays when the source cannot go: it may have replaced a file, so nothing is lost.
    if (! source.deleteFile())
    {
        error = "cannot remove " + source.getFullPathName() + " after copying it";
        return false;
    }
    return true;
}
} // namespace korvo::safeio
