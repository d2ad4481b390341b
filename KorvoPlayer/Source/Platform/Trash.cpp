#include "Platform/Trash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::platform::Trash
{
namespace trash_detail
{
// Tries "name", then "stem.2.ext", "stem.3.ext", ... (folders: "name.2", ...).
juce::String candidateName (const juce::File& item, int attempt)
{
    const auto name = item.getFileName();
    if (attempt < 2)
        return name;
    if (item.isDirectory() || item.getFileExtension().isEmpty() || name.startsWithChar ('.'))
        return name + "." + juce::String (attempt);
    return item.getFileNameWithoutExtension() + "." + juce::String (attempt) + item.getFileExtension();
}

juce::String errorText (int code) { return juce::String (std::strerror (code)); }
} // namespace trash_detail

juce::File homeTrash()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    if (dataHome.startsWithChar ('/'))
        return juce::File (dataHome).getChildFile ("Trash");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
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

    const auto trash = homeTrash();
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");
    if (item == trash || trash.isAChildOf (item) || item.isAChildOf (trash))
        return juce::Result::fail ("Refusing to trash the trash itself: " + item.getFullPathName());

    for (const auto& folder : { trash, files, info })
    {
        if (! folder.isDirectory() && ! folder.createDirectory())
            return juce::Result::fail ("Cannot create the trash folder " + folder.getFullPathName());
        // Trashed files keep their contents: the trash stays private to the user.
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    const auto text = "[Trash Info]\nPath=" + encodePath (item.getFullPathName())
                      + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";

    // The .trashinfo is made first with O_EXCL: it reserves the name against other programs
    // trashing at the same moment.
    for (int attempt = 1; attempt <= 10000; ++attempt)
    {
        const auto name = candidateName (item, attempt);
        const auto infoFile = info.getChildFile (name + ".trashinfo");
        const auto target = files.getChildFile (name);
        if (target.exists() || target.isSymbolicLink())
            continue;

        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return juce::Result::fail ("Cannot write " + infoFile.getFullPathName() + ": " + errorText (errno));
        }

        const auto* bytes = text.toRawUTF8();
        const auto size = std::strlen (bytes);
        const bool written = ::write (fd, bytes, size) == (ssize_t) size;
        const bool closed = ::close (fd) == 0;
        if (! written || ! closed)
        {
            infoFile.deleteFile();
            return juce::Result::fail ("Cannot write " + infoFile.getFullPathName());
        }

        if (std::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            const int code = errno;
            infoFile.deleteFile();
            return juce::Result::fail ("Cannot move " + item.getFullPathName() + " to the trash: " + errorText (code));
        }

        if (trashedAs != nullptr)
            *trashedAs = target;
        return juce::Result::ok();
    }
    return juce::Result::fail ("No free name in the trash for " + item.getFullPathName());
}
} // namespace korvo::platform::Trash
