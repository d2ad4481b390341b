/*
 * Searches the text files below a workspace root, line by line, for a literal or a PCRE2
 * expression and returns the hits as a JSON value. A search first gathers candidate files, folder
 * by folder and up to fixed caps, and then opens each one again, decodes a bounded prefix and
 * tests its lines. Compiled patterns carry their own match limits and can be shared by searches
 * running at once. File names that are not UTF-8 travel as raw bytes beside their readable form,
 * so that such files can still be searched. A stop request ends the work with a void result, not a
 * partial one.
 */
#include "AI/WorkspaceSearch.h"

#include "AI/ProjectPackaging.h"
#include "AI/AIChatWindowScaffold.h"

// Has to come before the include, as pcre2.h uses it to choose the 8-bit functions that fit UTF-8
// text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <deque>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvo::workspace
{
namespace
{
// About a tenth of a second of backtracking on one line at most; a line that needs more is no match.
constexpr uint32_t matchLimit = 1000000;
// Bounds how deeply backtracking may nest, apart from the total amount of work that matchLimit
// bounds.
constexpr uint32_t depthLimit = 2000;
// PCRE2 takes this limit in KiB: 64 * 1024 KiB is 64 MiB.
constexpr uint32_t heapLimitKiB = 64 * 1024;

// Entries are lower case with their dot, the form hasSkippedExtension compares with. The list
// applies only to searches without a file filter.
const char* const skippedExtensions[] = {
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif", ".ico", ".bmp", ".tif", ".tiff", ".heic", ".glb", ".gltf",
    ".obj", ".fbx", ".stl", ".3ds", ".blend", ".bin", ".ktx", ".ktx2", ".basis", ".dds", ".exr", ".hdr", ".mp3",
    ".wav", ".ogg", ".flac", ".aac", ".m4a", ".opus", ".wma", ".mp4", ".mov", ".webm", ".avi", ".mkv", ".mpg",
    ".zip", ".gz", ".tgz", ".tar", ".bz2", ".xz", ".7z", ".rar", ".jar", ".woff", ".woff2", ".ttf", ".otf", ".eot",
    ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".wasm", ".exe", ".dll", ".so", ".dylib", ".node",
    ".dat", ".db", ".sqlite", ".sqlite3", ".psd", ".ai", ".sketch", ".swf", ".class", ".deb", ".dmg", ".pkg",
};

bool hasSkippedExtension (const juce::String& path)
{
    // The leading slash makes the relative path absolute, as juce::File expects; the disk is not
    // touched. Only the last extension counts, so "a.tar.gz" is tested as ".gz".
    const auto ext = juce::File::createFileWithoutCheckingPath ("/" + path).getFileExtension().toLowerCase();
    if (ext.isEmpty())
        return false;
    for (const auto* e : skippedExtensions)
        if (ext == e)
            return true;
    return false;
}

// An empty folder is the root itself, so "src" there stays "src" and does not become "/src".
juce::String joined (const juce::String& folder, const juce::String& name)
{
    return folder.isEmpty() ? name : folder + "/" + name;
}


juce::var lineRecord (int number, const juce::String& text)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("n", number);
    o->setProperty ("text", text.substring (0, searchLineChars));
    return juce::var (o);
}
} // namespace

// Owns both PCRE2 handles. Either may be null, since compile can give up after creating only one
// of them.
struct Pattern::Code
{
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code()
    {
        if (context != nullptr)
            pcre2_match_context_free (context);
        if (code != nullptr)
            pcre2_code_free (code);
    }
};

// Stands below Code, so that destroying the member that owns it sees the full type and frees the
// handles.
Pattern::~Pattern() = default;

// Returns null with error set when the expression is malformed or memory runs out; on success
// error is left as it was.
std::shared_ptr<const Pattern> Pattern::compile (const juce::String& expression, bool caseless, juce::String& error)
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    const auto* utf8 = expression.toRawUTF8();
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | (caseless ? PCRE2_CASELESS : 0u);
    auto code = std::make_unique<Code>();
    code->code = pcre2_compile ((PCRE2_SPTR) utf8, PCRE2_ZERO_TERMINATED, options, &errorCode, &errorOffset, nullptr);
    if (code->code == nullptr)
    {
        PCRE2_UCHAR message[256] = {};
        pcre2_get_error_message (errorCode, message, sizeof (message));
        error = juce::String::fromUTF8 ((const char*) message);
        return nullptr;
    }
    code->context = pcre2_match_context_create (nullptr);
    if (code->context == nullptr)
    {
        error = "out of memory";
        return nullptr;
    }
    // The limits are set once, before the pattern is handed out. Matches only read the context,
    // which is why they can share it.
    pcre2_set_match_limit (code->context, matchLimit);
    pcre2_set_depth_limit (code->context, depthLimit);
    pcre2_set_heap_limit (code->context, heapLimitKiB);
    std::shared_ptr<Pattern> pattern (new Pattern());
    pattern->code = std::move (code);
    return pattern;
}

bool Pattern::findIn (const juce::String& text) const
{
    // Match data per call: a pattern is shared between searches running at once.
    auto* data = pcre2_match_data_create_from_pattern (code->code, nullptr);
    if (data == nullptr)
        return false;
    const auto* utf8 = text.toRawUTF8();
    const int rc = pcre2_match (code->code, (PCRE2_SPTR) utf8, std::strlen (utf8), 0, 0, data, code->context);
    pcre2_match_data_free (data);
    // Giving up at a limit looks like a miss to the caller, so it is counted separately.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        limitsReached.fetch_add (1);
    // Negative codes are a miss or an error, and both count as no hit.
    return rc >= 0;
}

// Keeps each well-formed UTF-8 sequence and puts U+FFFD in place of each byte that belongs to
// none. A zero byte is replaced too, so it cannot end the string early.
juce::String textFromUtf8 (const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*> (data);
    std::string clean;
    clean.reserve (size);
    const auto within = [p, size] (size_t at, unsigned char low, unsigned char high) { return at < size && p[at] >= low && p[at] <= high; };
    for (size_t i = 0; i < size;)
    {
        const auto c = p[i];
        size_t n = 0;
        if (c >= 0x01 && c <= 0x7F)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = within (i + 1, 0x80, 0xBF) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            // The narrower second byte rules out overlong forms after E0 and the surrogates U+D800
            // to U+DFFF after ED.
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
            n = within (i + 1, low, high) && within (i + 2, 0x80, 0xBF) ? 3 : 0;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            // After F0 this rules out overlong forms, after F4 anything above U+10FFFF.
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
            n = within (i + 1, low, high) && within (i + 2, 0x80, 0xBF) && within (i + 3, 0x80, 0xBF) ? 4 : 0;
        }
        if (n == 0)
        {
            // Moves on by one byte only, as the next may start a valid character: E2 82 41 gives
            // two replacements and then "A".
            clean.append ("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        clean.append (reinterpret_cast<const char*> (p + i), n);
        i += n;
    }
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

juce::String readTextPrefix (const juce::File& file, int maxChars, bool& hasNul)
{
    hasNul = false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    // Enough bytes for maxChars characters of any encoding; the rest is never read.
    juce::MemoryBlock bytes;
    // A character takes at most four bytes in UTF-8 or UTF-16, and the extra four leave room for a
    // byte order mark.
    const auto cap = (size_t) maxChars * 4 + 4;
    bytes.setSize (juce::jmin (cap, (size_t) juce::jmax ((juce::int64) 0, in.getTotalLength())) + 1);
    const auto n = in.read (bytes.getData(), (int) bytes.getSize() - 1);
    if (n <= 0)
        return {};
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    // UTF-16 is recognised by its byte order mark alone. Without one, its zero bytes make ASCII
    // text look binary below.
    const bool utf16 = n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    juce::String text;
    if (utf16)
    {
        text = juce::String::createStringFromData (p, n);
        hasNul = text.containsChar (0);
    }
    else
    {
        hasNul = std::memchr (p, 0, (size_t) n) != nullptr;
        int start = (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ? 3 : 0;
        // A character cut by the byte cap is dropped rather than decoded as garbage.
        int length = n - start;
        // A four-byte character can leave at most three bytes behind. If no shorter length is
        // valid either, the fault lies elsewhere in the text, and all of it goes to textFromUtf8
        // for replacement.
        for (int cut = 0; cut <= 3 && length - cut > 0; ++cut)
            if (juce::CharPointer_UTF8::isValidString ((const char*) p + start, length - cut))
            {
                length -= cut;
                break;
            }
        text = textFromUtf8 (p + start, (size_t) length);
    }
    return text.length() > maxChars ? text.substring (0, maxChars) : text;
}

juce::String shownName (const std::string& name)
{
    return textFromUtf8 (name.data(), name.size());
}

// A name is reachable when decoding leaves its bytes unchanged. A name that really contains U+FFFD
// passes; one with a stray FF byte does not.
bool reachableName (const std::string& name)
{
    return shownName (name).toStdString() == name;
}

const char* const unreachableNameText = "its name holds bytes that are not UTF-8 (shown as U+FFFD), which no path can name: the file "
                                        "tools cannot open, write, move or delete it, nor list inside it";

// Line feed, carriage return and the pair of both each end one line. "a\r\nb\n" gives "a", "b" and
// an empty last line, and empty text gives one empty line.
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;
    for (;;)
    {
        const auto c = *p;
        if (c == 0 || c == '\n' || c == '\r')
        {
            lines.add (juce::String (start, p));
            if (c == 0)
                break;
            ++p;
            if (c == '\r' && *p == '\n')
                ++p;
            start = p;
            continue;
        }
        ++p;
    }
    return lines;
}

// Gives void without a root or when stopped. A target that does not exist gives an ordinary reply
// with nothing scanned.
juce::var runSearch (const SearchRequest& r)
{
    const auto stopped = [&r] { return r.shouldStop != nullptr && r.shouldStop(); };
    // A file by the path the model reads, and, for a name that is no UTF-8 (which no path
    // names), the folder it lies in and its own bytes.
    struct Candidate
    {
        juce::String path, folder;
        std::string unreachableName;
    };
    std::vector<Candidate> candidates;
    if (r.root == nullptr)
        return {};
    const auto& root = *r.root;
    struct stat top {};
    const bool found = korvo::confined::statOf (root, r.target, top);
    if (found && S_ISREG (top.st_mode))
    {
        // A file named directly is searched whatever its extension, and the file filter is not
        // asked.
        candidates.push_back ({ r.target, {}, {} });
    }
    else if (found && S_ISDIR (top.st_mode))
    {
        // First in, first out: files near the target are gathered before deeper ones, which
        // matters once a cap cuts the walk short. Visited folders are not remembered, so the caps
        // also bound a walk that links lead back to the same place.
        std::deque<juce::String> queue { r.target };
        int foldersRead = 0;
        while (! queue.empty() && (int) candidates.size() < searchMaxCandidates && foldersRead < searchMaxFolders)
        {
            if (stopped())
                return {};
            const auto folder = queue.front();
            queue.pop_front();
            ++foldersRead;
            const auto at = root.locate (folder, true);
            const auto opened = at.ok() ? korvo::confined::openFolder (at) : korvo::confined::Fd();
            std::vector<std::string> names;
            if (! opened || ! korvo::confined::names (opened.get(), names))
                continue;
            // Sorting makes the order of hits, and the choice of files under a cap, independent of
            // the order the file system lists them in.
            std::sort (names.begin(), names.end());
            for (const auto& n : names)
            {
                const auto name = shownName (n);
                const bool reachable = reachableName (n);
                const auto path = joined (folder, name);
                // A link is taken as what it leads to only while that stays inside.
                struct stat st {};
                // The first call describes the link itself; for a link, statOf then fills st anew,
                // so the tests below judge its target.
                if (::fstatat (opened.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                    || (S_ISLNK (st.st_mode) && (! reachable || ! korvo::confined::statOf (root, path, st))))
                    continue;
                if (S_ISDIR (st.st_mode))
                {
                    // As the listing: what lies in a folder no path names is not reached.
                    if (reachable && ! AIChatWindowScaffold::isSkippedFolderName (name))
                        queue.push_back (path);
                    continue;
                }
                if (! S_ISREG (st.st_mode))
                    continue;
                // A filter replaces the extension list instead of adding to it, and is matched
                // against the whole path, not just the name.
                const bool candidate = r.fileFilter != nullptr ? r.fileFilter->findIn (path) : ! hasSkippedExtension (path);
                if (! candidate)
                    continue;
                if ((int) candidates.size() >= searchMaxCandidates)
                    break;
                candidates.push_back ({ path, folder, reachable ? std::string() : n });
            }
        }
    }

    int scanned = 0, total = 0;
    bool truncated = false;
    juce::Array<juce::var> files;
    for (const auto& candidate : candidates)
    {
        const auto& path = candidate.path;
        const bool reachable = candidate.unreachableName.empty();
        // Reaching the limit already leaves the loop at its end, so this check catches a limit of
        // zero or less before a file is opened.
        if (total >= r.matchLimit)
        {
            truncated = true;
            break;
        }
        if (stopped())
            return {};
        // Read from the file opened here, never again by name.
        const auto at = root.locate (reachable ? path : candidate.folder, true);
        // O_NOFOLLOW refuses a link in the last place, and O_NONBLOCK keeps the open from hanging
        // on a pipe. An unreachable name is opened by its raw bytes from within its folder.
        korvo::confined::Fd opened;
        if (reachable)
            opened = korvo::confined::Fd (at.ok() && ! at.name.empty() ? ::openat (at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
        else if (const auto folder = at.ok() ? korvo::confined::openFolder (at) : korvo::confined::Fd())
            opened = korvo::confined::Fd (::openat (folder.get(), candidate.unreachableName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The type is asked of the open descriptor, as the entry may have changed since the walk.
        struct stat st {};
        if (! opened || ::fstat (opened.get(), &st) != 0 || ! S_ISREG (st.st_mode))
            continue;
        bool hasNul = false;
        const auto text = readTextPrefix (korvo::confined::throughFd (opened.get()), searchMaxChars, hasNul);
        // Zero bytes mark a binary file, and no text from a file with content means it could not
        // be read. A truly empty file goes on and has one empty line, which ^$ can match.
        if (hasNul || (text.isEmpty() && st.st_size >= 1))
            continue;
        const auto lines = splitLines (text);
        juce::Array<juce::var> hits;
        for (int k = 0; k < lines.size() && ! truncated; ++k)
        {
            // A pattern that runs to its limits can take a while on each line.
            if (r.expression != nullptr && stopped())
                return {};
            const auto& line = lines.getReference (k);
            // An expression takes precedence over the literal query and had its case rule fixed
            // when compiled. In a caseless literal search only the line is lowered, so r.query
            // must already be in lower case.
            bool hit = false;
            if (r.expression != nullptr)
                hit = r.expression->findIn (line);
            else if (r.caseSensitive)
                hit = line.contains (r.query);
            else
                hit = line.toLowerCase().contains (r.query);
            if (! hit)
                continue;
            auto record = lineRecord (k + 1, line);
            if (r.contextLines >= 1)
            {
                juce::Array<juce::var> context;
                for (int c = juce::jmax (0, k - r.contextLines); c <= juce::jmin (lines.size() - 1, k + r.contextLines); ++c)
                    context.add (lineRecord (c + 1, lines[c]));
                record.getDynamicObject()->setProperty ("ctx", context);
            }
            hits.add (record);
            // The hit that reaches the limit is still reported. The flag is set then, even if no
            // further match would have followed.
            if (++total >= r.matchLimit)
                truncated = true;
        }
        if (! hits.isEmpty())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("path", path);
            if (! reachable)
                o->setProperty ("note", juce::String (unreachableNameText));
            o->setProperty ("hits", hits);
            files.add (juce::var (o));
        }
        // Counts files whose lines were tested, with or without hits; those skipped above are left
        // out.
        ++scanned;
        if (truncated)
            break;
    }

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("scanned", scanned);
    reply->setProperty ("totalMatches", total);
    reply->setProperty ("truncated", truncated);
    // Tells that the list of candidates was full, which is separate from truncated, the limit on
    // matches.
    reply->setProperty ("capped", (int) candidates.size() >= searchMaxCandidates);
    reply->setProperty ("files", files);
    return juce::var (reply);
}
} // namespace korvo::workspace
