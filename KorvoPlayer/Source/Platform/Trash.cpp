#include "Platform/Trash.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace korvo::platform::Trash
{
namespace trash_detail
{
// GIO's names in a trash: "name", then "stem.2.rest" split at the first dot ("a.2.tar.gz",
// ".2.hidden"), "name.2" without a dot.
juce::String nameInTrash (const juce::String& name, int attempt)
{
    if (attempt < 2)
        return name;
    const auto dot = name.indexOfChar ('.');
    if (dot < 0)
        return name + "." + juce::String (attempt);
    return name.substring (0, dot) + "." + juce::String (attempt) + name.substring (dot);
}

bool deviceOf (const juce::File& f, dev_t& out, bool followLink)
{
    struct stat st {};
    const auto path = f.getFullPathName().toRawUTF8();
    if ((followLink ? ::stat (path, &st) : ::lstat (path, &st)) != 0)
        return false;
    out = st.st_dev;
    return true;
}

// The folder of the mount that holds the item: the highest ancestor on the same device.
juce::File topdirOf (const juce::File& item, dev_t device)
{
    auto top = item.getParentDirectory();
    for (auto up = top.getParentDirectory(); up != top; up = up.getParentDirectory())
    {
        dev_t d {};
        if (! deviceOf (up, d, true) || d != device)
            break;
        top = up;
    }
    return top;
}

// The trashes GIO may have chosen for the item, in its order of preference.
struct Candidate
{
    juce::File trash;
    juce::String originalPath;
};

std::vector<Candidate> candidateTrashes (const juce::File& item)
{
    dev_t itemDevice {}, homeDevice {};
    const juce::File home { juce::String (juce::CharPointer_UTF8 (g_get_home_dir())) };
    if (! deviceOf (item, itemDevice, false) || ! deviceOf (home, homeDevice, true) || itemDevice == homeDevice)
        return { { homeTrash(), item.getFullPathName() } };
    const auto top = topdirOf (item, itemDevice);
    const auto uid = juce::String ((int) ::getuid());
    const auto relative = item.getRelativePathFrom (top);
    return { { top.getChildFile (".Trash").getChildFile (uid), relative }, { top.getChildFile (".Trash-" + uid), relative } };
}

// The first name GIO would take in that trash: it reserves the first info file it can create.
int firstFreeAttempt (const juce::File& trash, const juce::String& name)
{
    const auto info = trash.getChildFile ("info");
    int attempt = 1;
    while (attempt < 100000 && info.getChildFile (nameInTrash (name, attempt) + ".trashinfo").exists())
        ++attempt;
    return attempt;
}

// Whether the trash holds the entry under that name with its info naming `originalPath` (absolute
// in the home trash, relative to the mount in another file system's trash).
bool holds (const juce::File& trash, const juce::String& trashName, const juce::String& originalPath)
{
    const auto entry = trash.getChildFile ("files").getChildFile (trashName);
    if (! entry.exists() && ! entry.isSymbolicLink())
        return false;
    const auto info = trash.getChildFile ("info").getChildFile (trashName + ".trashinfo");
    if (! info.existsAsFile() || info.getSize() > 65536)
        return false;
    return juce::StringArray::fromLines (info.loadFileAsString()).contains ("Path=" + encodePath (originalPath));
}
} // namespace trash_detail

juce::File homeTrash()
{
    return juce::File (juce::CharPointer_UTF8 (g_get_user_data_dir())).getChildFile ("Trash");
}

juce::String encodePath (const juce::String& absolutePath)
{
    const char* hex = "0123456789ABCDEF";
    juce::String out;
    for (auto* p = absolutePath.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            out << (char) c;
        else if (c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out << (char) c;
        else
            out << '%' << hex[c >> 4] << hex[c & 15];
    }
    return out;
}

juce::Result moveToTrash (const juce::File& item, juce::File* trashedAs)
{
    using namespace trash_detail;

    if (item == juce::File() || (! item.exists() && ! item.isSymbolicLink()))
        return juce::Result::fail ("Nothing to move to the trash: " + item.getFullPathName());

    const auto home = homeTrash();
    if (item == home || home.isAChildOf (item) || item.isAChildOf (home))
        return juce::Result::fail ("Refusing to trash the trash itself: " + item.getFullPathName());

    const auto name = item.getFileName();
    const auto trashes = candidateTrashes (item);
    std::vector<int> expected;
    for (const auto& t : trashes)
        expected.push_back (firstFreeAttempt (t.trash, name));

    GError* error = nullptr;
    auto* file = g_file_new_for_path (item.getFullPathName().toRawUTF8());
    const bool ok = g_file_trash (file, nullptr, &error) != FALSE;
    g_object_unref (file);
    if (! ok)
    {
        const bool unsupported = error != nullptr && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
        const juce::String why = error != nullptr ? juce::String (juce::CharPointer_UTF8 (error->message)) : juce::String ("unknown error");
        if (error != nullptr)
            g_error_free (error);
        if (unsupported)
            return juce::Result::fail ("No trash can be used on the file system of " + item.getFullPathName() + " (" + why + ")");
        return juce::Result::fail ("Cannot move " + item.getFullPathName() + " to the trash: " + why);
    }

    if (trashedAs != nullptr)
    {
        *trashedAs = juce::File();
        // The name GIO took is the first free one, unless another program trashed under it at the
        // same moment: then one of the next names.
        for (size_t i = 0; i < trashes.size() && *trashedAs == juce::File(); ++i)
            for (int attempt = expected[i]; attempt < expected[i] + 64; ++attempt)
                if (holds (trashes[i].trash, nameInTrash (name, attempt), trashes[i].originalPath))
                {
                    *trashedAs = trashes[i].trash.getChildFile ("files").getChildFile (nameInTrash (name, attempt));
                    break;
                }
    }
    return juce::Result::ok();
}
} // namespace korvo::platform::Trash
