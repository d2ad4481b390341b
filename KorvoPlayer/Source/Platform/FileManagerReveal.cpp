#include "Platform/FileManagerReveal.h"

#include "Platform/ProcessRunner.h"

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
                              if (shown.finished && shown.exitCode == 0)
                                  return;

                              const auto folder = file.isDirectory() ? file : file.getParentDirectory();
                              korvo::platform::runProcess ({ "xdg-open", folder.getFullPathName() }, 10000, 4096);
                          });
}

void FileManagerReveal::open (const juce::File& file)
{
    juce::Thread::launch ([file]
                          { korvo::platform::runProcess ({ "xdg-open", file.getFullPathName() }, 10000, 4096); });
}
