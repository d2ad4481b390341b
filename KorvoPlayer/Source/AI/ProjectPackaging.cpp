#include "AI/ProjectPackaging.h"
#include "AI/AIChatWindowScaffold.h"

#include "Utils/ConfinedFolder.h"
#include "Utils/SafeFileIO.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvo::projects
{
namespace
{
// Deep enough for any real project; a folder link that loops ends here.
constexpr int maxWalkDepth = 64;

namespace C = korvo::confined;

// A project file the archive reads when it writes it: found from the project opened once, and
// opened only then (an archive of thousands of files must not hold them all open).
class ProjectFileStream : public juce::InputStream
{
public:
    ProjectFileStream (std::shared_ptr<const C::Root> r, const juce::String& p) : root (std::move (r)), path (p) {}

    juce::int64 getTotalLength() override { return open() ? in->getTotalLength() : -1; }
    bool isExhausted() override { return open() && in->isExhausted(); }
    int read (void* destination, int bytes) override { return open() ? in->read (destination, bytes) : -1; }
    juce::int64 getPosition() override { return open() ? in->getPosition() : 0; }
    bool setPosition (juce::int64 position) override { return open() && in->setPosition (position); }

private:
    bool open()
    {
        if (! tried)
        {
            tried = true;
            const auto at = root->locate (path, true);
            fd = C::Fd (at.ok() && ! at.name.empty() ? ::openat (at.folder.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
            struct stat st {};
            if (fd && ::fstat (fd.get(), &st) == 0 && S_ISREG (st.st_mode))
            {
                // The stream asks its path for the length: the descriptor stays open with it.
                in = std::make_unique<juce::FileInputStream> (C::throughFd (fd.get()));
                if (! in->openedOk())
                    in.reset();
            }
        }
        return in != nullptr;
    }

    std::shared_ptr<const C::Root> root;
    juce::String path;
    bool tried = false;
    C::Fd fd;
    std::unique_ptr<juce::FileInputStream> in;
};

struct Walk
{
    std::shared_ptr<const C::Root> root;
    juce::ZipFile::Builder builder;
    int files = 0;
    juce::int64 bytes = 0;
};

// One folder (by its path from the project): its children by name, a subfolder's files where it
// stands. Links are taken as what they lead to while that stays inside the project, and left out
// otherwise: a package must not carry files from elsewhere.
juce::String walkFolder (Walk& w, const juce::String& relative, const juce::String& prefix, bool sourceMode, int depth)
{
    if (depth > maxWalkDepth)
        return "failed to enumerate project files";
    const auto at = w.root->locate (relative, true);
    const auto folder = at.ok() ? C::openFolder (at) : C::Fd();
    std::vector<std::string> names;
    if (! folder || ! C::names (folder.get(), names))
        return {};
    std::sort (names.begin(), names.end());
    for (const auto& n : names)
    {
        const auto name = juce::String::fromUTF8 (n.c_str());
        const auto path = relative.isEmpty() ? name : relative + "/" + name;
        const auto stored = prefix.isEmpty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::fstatat (folder.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (S_ISLNK (st.st_mode) && ! C::statOf (*w.root, path, st)))
            continue;
        if (S_ISDIR (st.st_mode))
        {
            if (sourceMode && AIChatWindowScaffold::isSkippedFolderName (name))
                continue;
            const auto error = walkFolder (w, path, stored, sourceMode, depth + 1);
            if (error.isNotEmpty())
                return error;
            continue;
        }
        if (! S_ISREG (st.st_mode) || (sourceMode && stored.endsWithIgnoreCase (".zip")))
            continue;
        w.bytes += juce::jmax ((juce::int64) 0, (juce::int64) st.st_size);
        if (w.bytes > packageMaxBytes)
            return "package too large (uncompressed > 512MB)";
        if (w.files >= packageMaxFiles)
            return "too many files (> 20000)";
        ++w.files;
        w.builder.addEntry (new ProjectFileStream (w.root, path), 9, stored, juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000));
    }
    return {};
}
} // namespace

juce::String zipProjectForPackage (const juce::File& projectDir, bool full, const juce::File& zipFile, int& outFiles,
                                   juce::int64& outBytes)
{
    Walk w;
    w.root = std::make_shared<const C::Root> (projectDir);
    const auto top = projectDir.getFileName();
    // A dist that is a link out of the project is no build of it.
    if (auto error = walkFolder (w, "dist", top + "/dist", false, 0); error.isNotEmpty())
        return error;
    if (full)
        if (auto error = walkFolder (w, {}, top, true, 0); error.isNotEmpty())
            return error;
    if (w.files == 0)
        return "nothing to package (dist and project are empty)";

    // Written beside the target and renamed over it: a package of the same name never shows
    // half written. A name near the 255 bytes a name may have is cut and hashed to fit.
    const auto part = zipFile.getSiblingFile (korvo::safeio::nameWithSuffix ("." + zipFile.getFileName(), ".part"));
    part.deleteFile();
    bool written = false;
    {
        juce::FileOutputStream out (part, 16384);
        if (! out.openedOk())
            return "cannot open for write: " + zipFile.getFullPathName();
        written = w.builder.writeToStream (out, nullptr);
        out.flush();
        written = written && out.getStatus().wasOk() && out.getPosition() > 0;
    }
    if (written)
        written = part.moveFileTo (zipFile);
    if (! written)
    {
        auto error = "zip write failed: " + zipFile.getFullPathName();
        if ((part.exists() && ! part.deleteFile()) || (zipFile.exists() && ! zipFile.deleteFile()))
            error << " (WARNING: the partial file could not be removed)";
        return error;
    }
    outFiles = w.files;
    outBytes = zipFile.getSize();
    return {};
}

juce::File newArchiveFile (const juce::File& folder, const juce::String& stem, const juce::String& suffix)
{
    const auto file = folder.getChildFile (korvo::safeio::nameWithSuffix (stem, suffix)).getNonexistentSibling (false);
    if (file.getFileName().getNumBytesAsUTF8() <= 255)
        return file;
    return folder.getChildFile (korvo::safeio::temporaryNamePrefix (stem, suffix)).getNonexistentSibling (false);
}

int priceFromVar (const juce::var& value)
{
    double n = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto d = (double) value;
        n = std::isfinite (d) ? std::nearbyint (d) : 0.0; // the default rounding: halves to even
    }
    else if (value.isString())
    {
        const auto text = value.toString().trim();
        int i = 0;
        const bool negative = text.startsWithChar ('-');
        if (negative || text.startsWithChar ('+'))
            i = 1;
        double digits = 0.0;
        for (; i < text.length() && juce::CharacterFunctions::isDigit (text[i]); ++i)
            digits = juce::jmin (1.0e9, digits * 10.0 + (text[i] - '0'));
        n = negative ? -digits : digits;
    }
    return (int) juce::jlimit (0.0, 1000.0, n);
}

bool coverFromDataUrl (const juce::String& text, juce::MemoryBlock& bytes, juce::String& mime)
{
    if (! text.startsWith ("data:image/"))
        return false;
    const auto type = text.fromFirstOccurrenceOf ("data:", false, false).upToFirstOccurrenceOf (";", false, false);
    if (type != "image/png" && type != "image/jpeg" && type != "image/webp")
        return false;
    if (! text.contains (";base64,"))
        return false;
    // A cover is at most 1 MiB: a longer text is not decoded at all.
    const auto payload = text.fromFirstOccurrenceOf (";base64,", false, false);
    if (payload.length() > 1398104 + 4)
        return false;
    juce::MemoryBlock decoded;
    juce::MemoryOutputStream stream (decoded, false);
    if (! juce::Base64::convertFromBase64 (stream, payload))
        return false;
    stream.flush();
    if (decoded.getSize() < 1 || decoded.getSize() > 1048576)
        return false;
    bytes = decoded;
    mime = type;
    return true;
}

juce::String uploadVersion (const juce::String& packageVersion, bool alreadyUploaded, bool& rewrite)
{
    rewrite = false;
    if (packageVersion.isEmpty())
    {
        rewrite = true;
        return "1.0.0";
    }
    if (! alreadyUploaded)
        return packageVersion;
    rewrite = true;
    const auto parts = juce::StringArray::fromTokens (packageVersion, ".", "");
    if (parts.size() >= 3 && parts[0].isNotEmpty() && parts[1].isNotEmpty() && parts[2].isNotEmpty()
        && parts[0].containsOnly ("0123456789") && parts[1].containsOnly ("0123456789") && parts[2].containsOnly ("0123456789")
        && parts[2].length() < 18)
        return parts[0] + "." + parts[1] + "." + juce::String (parts[2].getLargeIntValue() + 1);
    return "1.0.1";
}

namespace
{
// The project's own files only: a link in the project is followed while it stays inside.
juce::var readJsonObject (const juce::File& projectDir, const juce::String& name)
{
    juce::var value;
    juce::String error;
    juce::MemoryBlock bytes;
    if (! korvo::confined::readFile (korvo::confined::Root (projectDir), name, bytes, 4 * 1024 * 1024)
        || ! korvo::safeio::parseJson (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()), value, error)
        || value.getDynamicObject() == nullptr)
        return {};
    return value;
}

bool writeJsonCrLf (const juce::File& projectDir, const juce::String& name, const juce::var& value)
{
    juce::String error;
    const auto text = juce::JSON::toString (value, false).replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto* utf8 = text.toRawUTF8();
    return korvo::confined::writeFile (korvo::confined::Root (projectDir), name, utf8, std::strlen (utf8), error);
}
} // namespace

juce::String applyUploadVersion (const juce::File& projectDir, juce::String& storedId)
{
    const auto store = readJsonObject (projectDir, storeFileName);
    storedId = (store.getDynamicObject() != nullptr) ? store["id"].toString().trim() : juce::String();
    auto package = readJsonObject (projectDir, "package.json");
    const auto packageVersion = (package.getDynamicObject() != nullptr) ? package["version"].toString().trim() : juce::String();
    bool rewrite = false;
    const auto version = uploadVersion (packageVersion, storedId.isNotEmpty(), rewrite);
    if (rewrite && (package.getDynamicObject() != nullptr))
    {
        package.getDynamicObject()->setProperty ("version", version);
        writeJsonCrLf (projectDir, "package.json", package);
    }
    return version;
}

ProjectUploadMeta uploadMetaFromListing (const juce::var& listing, const juce::String& fallbackName)
{
    ProjectUploadMeta meta;
    const auto text = [&listing] (const char* key) { return (listing.getDynamicObject() != nullptr) ? listing[key].toString() : juce::String(); };
    meta.name = text ("name");
    if (meta.name.isEmpty())
        meta.name = fallbackName;
    meta.category = text ("category");
    meta.description = text ("description");
    meta.tags = text ("tags");
    if (listing.getDynamicObject() != nullptr)
    {
        meta.price = priceFromVar (listing["price"]);
        meta.sourcePrice = priceFromVar (listing["sourcePrice"]);
        coverFromDataUrl (listing["cover"].toString(), meta.coverBytes, meta.coverMime);
    }
    return meta;
}

bool writeStoreRecord (const juce::File& projectDir, const juce::String& id, const juce::String& version)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    if (version.isNotEmpty())
        o->setProperty ("version", version);
    o->setProperty ("uploadedAt", juce::Time::getCurrentTime().toISO8601 (false));
    return writeJsonCrLf (projectDir, storeFileName, juce::var (o));
}
} // namespace korvo::projects
