#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <thread>

namespace korvo::platform
{
// The desktop's file dialog (zenity, or kdialog in a KDE session) run through our own process
// runner, answered on the message thread; the framework's in-window browser where neither is
// installed. The framework's native chooser ran its dialog through ChildProcess, which closed
// the pipe's number twice after reading it: a file another thread opened in between lost its
// descriptor. Message thread.
class FileDialog
{
public:
    // flags: juce::FileBrowserComponent's (open or save, files or folders, several items,
    // warn about overwriting). patterns: "*.jpg;*.png" as the framework takes them.
    FileDialog (const juce::String& title, const juce::File& initial, const juce::String& patterns);
    // A dialog still open is closed (its process group ends) and its callback is not called.
    ~FileDialog();

    using Callback = std::function<void (const juce::Array<juce::File>& chosen)>;
    // Empty when cancelled. One dialog at a time: a second launch closes the first.
    void launchAsync (int flags, Callback done);
    // Closes a dialog still open and answers it as cancelled, at once: the window it was opened
    // from went away, and the user chose nothing.
    void cancel();

    // The window the dialog is opened from. The framework's browser is its own top-level window,
    // transient for that window's top level: the window manager keeps it above it, where a click
    // into the owner (or its embedded page window) would otherwise bury it. Set before launching.
    void setOwner (juce::Component* openedFrom) { owner = openedFrom; }
    // A folder whose name the patterns take (a VST3 plug-in, "Name.vst3/Contents/...") is an item
    // to choose, not a place to go into: the framework's browser chooses it on a double click or
    // Return, the desktop's dialog picks folders (its file mode cannot return one), and a name
    // chosen inside such a folder comes back as the folder. Set before launching.
    void setChoosesBundles (bool shouldChoose) { choosesBundles = shouldChoose; }
    // The nearest of `chosen` and its parent folders whose name `patterns` take; `chosen` when none.
    static juce::File bundleFor (const juce::File& chosen, const juce::String& patterns);

    // Raises and focuses the framework's browser while it is open (the desktop programs' windows
    // are theirs); false when there is none to raise.
    bool toFront();
    // Raises every open dialog of that title (a request refused because one is open shows it).
    static bool toFrontTitled (const juce::String& title);

    // The program line the desktop dialog runs with; empty when none is installed.
    static juce::StringArray commandFor (const juce::String& title, const juce::File& initial,
                                         const juce::String& patterns, int flags, bool bundles = false);
    // Where a dialog opens: `initial`, or the user's home folder when none was given. A folder
    // that is not there gives way to its nearest existing parent, so the name of a missing
    // folder never lands in the file box; a save keeps the file name it was given (a name the
    // patterns take, or one with an extension) in such a parent.
    static juce::File startFor (const juce::File& initial, int flags = juce::FileBrowserComponent::openMode,
                                const juce::String& patterns = {});
    // The file a save writes for the one chosen: a name typed without an extension gets the first
    // of `patterns`' ("*.m3u"), as the dialogs that open it again list only such files. It stays
    // as typed when a file of the longer name is there: the overwrite question was about the
    // name typed. Every save's answer goes through this.
    static juce::File withPatternExtension (const juce::File& chosen, const juce::String& patterns);

private:
    void close();

    juce::String title, patterns;
    juce::File initial;
    juce::Component::SafePointer<juce::Component> owner;
    bool choosesBundles = false;
    std::unique_ptr<juce::WildcardFileFilter> filter;
    std::unique_ptr<juce::FileBrowserComponent> browser;
    std::unique_ptr<juce::FileChooserDialogBox> box;
    std::atomic<bool> stop { false };
    std::thread runner;
    // The open dialog's answer, taken by whichever comes first: the dialog or cancel(). Emptied
    // when the dialog is closed without one.
    std::shared_ptr<Callback> answer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileDialog)
    JUCE_DECLARE_NON_COPYABLE (FileDialog)
};
} // namespace korvo::platform
