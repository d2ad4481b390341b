/*
 * Hands files, folders and addresses to the desktop through helper programs: a reveal first asks
 * the file manager over the session bus and falls back to opening the containing folder, while the
 * two open calls go straight to xdg-open.
 */
#include "Platform/FileManagerReveal.h"

#include "Platform/DetachedLaunch.h"
#include "Platform/ProcessRunner.h"
#include "Utils/LogLine.h"

namespace
{
bool xdgOpen (const juce::String& target)
{
    if (korvo::platform::launchDetached ({ "xdg-open", target }) > 0)
        return true;
    korvo::logLine ("[Desktop] xdg-open could not be started");
    return false;
}
} // namespace

void FileManagerReveal::reveal (const juce::File& file)
{
    juce::Thread::launch ([file]
                          {
                              const auto uri = juce::URL (file).toString (false);
                              const juce::StringArray showItems { "dbus-send", "--session", "--print-reply",
                                                                  "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                                                  "/org/freedesktop/FileManager1",
                                                                  "org.freedesktop.FileManager1.ShowItems",
                                                                  "array:string:" + uri, "string:" };
                              const auto shown = korvo::platform::runProcess (showItems, 5000, 4096);
                              // --print-reply makes dbus-send wait for the answer, so an error
                              // from the bus or the file manager shows as a non-zero exit code and
                              // leads to the fallback below.
                              if (shown.finished && shown.exitCode == 0)
                                  return;

                              // A folder is opened itself, a file through its parent: /music/a.mp3
                              // opens /music.
                              xdgOpen ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
                          });
}

void FileManagerReveal::open (const juce::File& file)
{
    xdgOpen (file.getFullPathName());
}

bool FileManagerReveal::openUrl (const juce::URL& url)
{
    const auto text = url.toString (true);
    return text.isNotEmpty() && xdgOpen (text);
}
