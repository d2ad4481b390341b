#include "Platform/FileManagerReveal.h"

void FileManagerReveal::reveal (const juce::File& file)
{
    juce::Thread::launch ([file]
                          {
                              const auto uri = juce::URL (file).toString (false);
                              juce::ChildProcess dbus;
                              juce::StringArray showItems { "dbus-send", "--session", "--print-reply",
                                                            "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                                            "/org/freedesktop/FileManager1",
                                                            "org.freedesktop.FileManager1.ShowItems",
                                                            "array:string:" + uri, "string:" };
                              if (dbus.start (showItems, 0) && dbus.waitForProcessToFinish (5000) && dbus.getExitCode() == 0)
                                  return;
                              dbus.kill();

                              juce::ChildProcess open;
                              const auto folder = file.isDirectory() ? file : file.getParentDirectory();
                              if (open.start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
                                  open.waitForProcessToFinish (10000);
                          });
}
