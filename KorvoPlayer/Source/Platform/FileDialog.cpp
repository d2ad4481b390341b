#include "Platform/FileDialog.h"

#include "Platform/ProcessRunner.h"
#include "Platform/X11PropertyConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>

namespace korvo::platform
{
namespace
{
using Browser = juce::FileBrowserComponent;

bool isSet (int flags, int flag) { return (flags & flag) != 0; }

juce::File findOnPath (const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (dir.isEmpty())
            continue;
        const auto candidate = juce::File (dir).getChildFile (name);
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return candidate;
    }
    return {};
}

// The desktop dialogs print the chosen names in their locale's character set, so under one that
// is not UTF-8 (LANG unset, "C", Latin-1) a letter beyond it came back as "?" and the file was
// lost. Such a dialog runs with UTF-8 characters and keeps the user's language and formats.
juce::StringArray withUtf8Characters (const juce::StringArray& args)
{
    bool utf8 = false;
    if (const auto user = ::newlocale (LC_CTYPE_MASK, "", (locale_t) 0); user != (locale_t) 0)
    {
        utf8 = juce::String (::nl_langinfo_l (CODESET, user)) == "UTF-8";
        ::freelocale (user);
    }
    if (utf8)
        return args;

    juce::StringArray wrapped { "/usr/bin/env", "-u", "LC_ALL" };
    // What LC_ALL set for every category stays set for the others one by one.
    if (const char* all = std::getenv ("LC_ALL"); all != nullptr && *all != 0)
        for (const char* category : { "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_PAPER",
                                      "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION" })
            wrapped.add (juce::String (category) + "=" + juce::String::fromUTF8 (all));
    wrapped.add ("LC_CTYPE=C.UTF-8");
    wrapped.addArray (args);
    return wrapped;
}

// Several names come one a line: a path may hold any other separator.
juce::Array<juce::File> parseOutput (const juce::String& output)
{
    juce::Array<juce::File> chosen;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (juce::File::isAbsolutePath (line))
            chosen.add (juce::File (line));
    return chosen;
}

// A name the dialog's patterns take, or, without particular patterns, one with an extension:
// "cover.png", not "Desktop".
bool looksLikeFileName (const juce::String& name, const juce::String& patterns)
{
    juce::StringArray specific;
    for (auto p : juce::StringArray::fromTokens (patterns, ";,", {}))
        if ((p = p.trim()).isNotEmpty() && p != "*" && p != "*.*")
            specific.add (p);
    if (! specific.isEmpty())
    {
        for (const auto& p : specific)
            if (name.matchesWildcard (p, true))
                return true;
        return false;
    }
    const auto extension = juce::File::createFileWithoutCheckingPath (name).getFileExtension();
    return extension.length() > 1 && ! extension.containsAnyOf (" \t");
}

bool nameMatches (const juce::String& name, const juce::String& patterns)
{
    for (auto p : juce::StringArray::fromTokens (patterns, ";,", {}))
        if ((p = p.trim()).isNotEmpty() && p != "*" && p != "*.*" && name.matchesWildcard (p, true))
            return true;
    return false;
}

// The framework's browser of a dialog that chooses bundles: a double click or Return on a bundle
// chooses it, where the framework would go into it like into any folder.
class BundleBrowser : public juce::FileBrowserComponent
{
public:
    BundleBrowser (int flags, const juce::File& start, const juce::FileFilter* filter, juce::String bundlePatterns)
        : juce::FileBrowserComponent (flags, start, filter, nullptr), patterns (std::move (bundlePatterns))
    {
    }

    std::function<void()> onBundleChosen;

    void fileDoubleClicked (const juce::File& f) override
    {
        if (! f.isDirectory() || ! nameMatches (f.getFileName(), patterns) || ! onBundleChosen)
            return juce::FileBrowserComponent::fileDoubleClicked (f);
        if (f.getParentDirectory() == getRoot())
            setFileName (f.getFileName());
        onBundleChosen();
    }

private:
    juce::String patterns;
};

// The framework's browsers open now, for toFrontTitled. Message thread.
juce::Array<FileDialog*>& openBrowsers()
{
    static juce::Array<FileDialog*> open;
    return open;
}

// WM_TRANSIENT_FOR: the window manager stacks the dialog above `owner`'s top-level window and
// gives it no place of its own in the task bar.
void makeTransientFor (juce::Component& dialog, juce::Component* owner)
{
    auto* top = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    auto* d = PlatformUtils::propertyConnection();
    if (top == nullptr || d == nullptr || top->getPeer() == nullptr || dialog.getPeer() == nullptr)
        return;
    XSetTransientForHint (d, (::Window) (juce::pointer_sized_uint) dialog.getWindowHandle(),
                          (::Window) (juce::pointer_sized_uint) top->getWindowHandle());
    XFlush (d);
}
// Modal over the window it was opened from only: the player's other windows (its main window,
// with the transport) stay usable meanwhile, as they do beside a desktop dialog. Without an
// owner, modal over all of them.
class OwnedDialogBox : public juce::FileChooserDialogBox
{
public:
    OwnedDialogBox (const juce::String& title, juce::FileBrowserComponent& browser, bool warn, juce::Colour colour,
                    juce::Component* openedFrom)
        : juce::FileChooserDialogBox (title, juce::String(), browser, warn, colour, nullptr),
          shownBrowser (browser),
          ownerWindow (openedFrom != nullptr ? openedFrom->getTopLevelComponent() : nullptr), hadOwner (openedFrom != nullptr)
    {
    }

    // The framework's box keeps the keyboard on itself, where no control takes it: the name
    // field gets what is typed (a name, a whole path), or the list where no name can be typed
    // (several files at once).
    void focusForTyping()
    {
        juce::Component* target = nullptr;
        for (auto* child : shownBrowser.getChildren())
            if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && field->isVisible() && ! field->isReadOnly())
                target = field;
        if (target == nullptr)
            target = dynamic_cast<juce::Component*> (shownBrowser.getDisplayComponent());
        if (target != nullptr)
        {
            target->setWantsKeyboardFocus (true);
            target->grabKeyboardFocus();
        }
    }

    // The window's focus comes from the window manager once it is mapped, after the box was
    // shown: only then can a control inside take it.
    void focusGained (FocusChangeType) override { focusForTyping(); }

    bool canModalEventBeSentToComponent (const juce::Component* target) override
    {
        if (! hadOwner || target == nullptr)
            return false;
        return ownerWindow == nullptr || target->getTopLevelComponent() != ownerWindow.getComponent();
    }

private:
    juce::FileBrowserComponent& shownBrowser;
    juce::Component::SafePointer<juce::Component> ownerWindow;
    bool hadOwner;
};
} // namespace

FileDialog::FileDialog (const juce::String& t, const juce::File& i, const juce::String& p)
    : title (t), patterns (p), initial (i)
{
}

FileDialog::~FileDialog()
{
    close();
}

void FileDialog::close()
{
    if (answer != nullptr)
        *answer = nullptr;
    answer.reset();
    stop = true;
    if (runner.joinable())
        runner.join();
    stop = false;
    openBrowsers().removeAllInstancesOf (this);
    box.reset();
    browser.reset();
    filter.reset();
}

void FileDialog::cancel()
{
    auto pending = answer != nullptr ? std::exchange (*answer, nullptr) : nullptr;
    close();
    if (pending)
        pending ({});
}

bool FileDialog::toFront()
{
    if (box == nullptr || ! box->isOnDesktop())
        return false;
    box->setVisible (true);
    box->toFront (true);
    return true;
}

bool FileDialog::toFrontTitled (const juce::String& wanted)
{
    bool raised = false;
    for (auto* dialog : openBrowsers())
        if (dialog->title == wanted)
            raised = dialog->toFront() || raised;
    return raised;
}

juce::File FileDialog::startFor (const juce::File& initial, int flags, const juce::String& patterns)
{
    // Without a start the dialogs would open in the player's working folder, which the user
    // never chose; the home folder is where a desktop's own dialogs begin.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (initial == juce::File())
        return home;
    if (initial.exists())
        return initial;

    // Given a missing path, the browsers open in its parent with its last name in the file box
    // (a "Pictures" that was never made): that name is kept only as a file to save.
    const bool keepName = isSet (flags, Browser::saveMode) && looksLikeFileName (initial.getFileName(), patterns);
    auto folder = keepName ? initial.getParentDirectory() : initial;
    while (! folder.isDirectory())
    {
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
        {
            folder = home;
            break;
        }
        folder = parent;
    }
    return keepName ? folder.getChildFile (initial.getFileName()) : folder;
}

juce::File FileDialog::withPatternExtension (const juce::File& chosen, const juce::String& patterns)
{
    if (chosen == juce::File())
        return chosen;
    // "Hits vol. 2" has no extension: only letters and digits after the last dot make one.
    const auto extension = chosen.getFileExtension().substring (1);
    if (extension.isNotEmpty() && extension.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        return chosen;
    const auto first = juce::StringArray::fromTokens (patterns, ";,", {})[0].trim();
    if (! first.startsWith ("*.") || first.length() < 3 || first.substring (2).containsAnyOf ("*?"))
        return chosen;
    const auto extended = chosen.getSiblingFile (chosen.getFileName() + first.substring (1));
    return extended.exists() ? chosen : extended;
}

juce::File FileDialog::bundleFor (const juce::File& chosen, const juce::String& patterns)
{
    for (auto f = chosen; f != juce::File() && f.getParentDirectory() != f; f = f.getParentDirectory())
        if (nameMatches (f.getFileName(), patterns))
            return f;
    return chosen;
}

juce::StringArray FileDialog::commandFor (const juce::String& title, const juce::File& requested,
                                          const juce::String& patterns, int flags, bool bundles)
{
    const auto initial = startFor (requested, flags, patterns);
    const bool save = isSet (flags, Browser::saveMode);
    const bool folders = bundles || (isSet (flags, Browser::canSelectDirectories) && ! isSet (flags, Browser::canSelectFiles));
    const bool several = isSet (flags, Browser::canSelectMultipleItems) && ! save;
    const auto filters = juce::StringArray::fromTokens (patterns, ";,", {});

    const auto zenity = findOnPath ("zenity"), kdialog = findOnPath ("kdialog");
    const bool kde = juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");

    juce::StringArray args;
    if (kdialog != juce::File() && (kde || zenity == juce::File()))
    {
        args.add (kdialog.getFullPathName());
        if (title.isNotEmpty())
            args.add ("--title=" + title);
        args.add (folders ? "--getexistingdirectory" : save ? "--getsavefilename" : "--getopenfilename");
        if (several)
        {
            args.add ("--multiple");
            args.add ("--separate-output");
        }
        args.add (initial.getFullPathName());
        if (! folders && ! filters.isEmpty())
            args.add (filters.joinIntoString (" "));
        return args;
    }
    if (zenity == juce::File())
        return {};

    args.add (zenity.getFullPathName());
    args.add ("--file-selection");
    if (title.isNotEmpty())
        args.add ("--title=" + title);
    if (save)
    {
        args.add ("--save");
        if (isSet (flags, Browser::warnAboutOverwriting))
            args.add ("--confirm-overwrite");
    }
    if (folders)
        args.add ("--directory");
    if (several)
    {
        args.add ("--multiple");
        args.add ("--separator=\n");
    }
    if (initial != juce::File())
        args.add ("--filename=" + initial.getFullPathName() + (initial.isDirectory() ? "/" : ""));
    if (! folders && ! filters.isEmpty())
        args.add ("--file-filter=" + filters.joinIntoString (" "));
    return args;
}

void FileDialog::launchAsync (int flags, Callback callback)
{
    close();
    answer = std::make_shared<Callback> (std::move (callback));
    // Called once, with the dialog's answer, unless it was closed or cancelled first.
    const auto done = [pending = answer] (const juce::Array<juce::File>& chosen)
    {
        if (auto f = std::exchange (*pending, nullptr))
            f (chosen);
    };

    const auto args = commandFor (title, initial, patterns, flags, choosesBundles);
    if (args.isEmpty())
    {
        // No desktop dialog: the framework's own browser, in a top-level window of ours (inside
        // the owner it lay under the page's own window), modal as its chooser ran it, but only
        // over its owner's window.
        const bool files = isSet (flags, Browser::canSelectFiles), folders = isSet (flags, Browser::canSelectDirectories);
        filter = std::make_unique<juce::WildcardFileFilter> (files ? patterns : juce::String(), folders ? "*" : juce::String(), juce::String());
        auto shownBrowser = std::make_unique<BundleBrowser> (flags, startFor (initial, flags, patterns), filter.get(),
                                                             choosesBundles ? patterns : juce::String());
        auto* bundleBrowser = shownBrowser.get();
        browser = std::move (shownBrowser);
        auto shown = std::make_unique<OwnedDialogBox> (title, *browser, isSet (flags, Browser::warnAboutOverwriting),
                                                       browser->findColour (juce::AlertWindow::backgroundColourId), owner.getComponent());
        auto* typedInto = shown.get();
        if (choosesBundles)
            bundleBrowser->onBundleChosen = [typedInto] { typedInto->exitModalState (1); };
        box = std::move (shown);
        makeTransientFor (*box, owner.getComponent());
        openBrowsers().addIfNotAlreadyThere (this);
        box->centreWithDefaultSize (owner != nullptr ? owner->getTopLevelComponent() : nullptr);
        juce::WeakReference<FileDialog> self (this);
        box->enterModalState (true, juce::ModalCallbackFunction::create ([self, done, flags, pending = answer] (int result)
        {
            // Gone, or closed without an answer (its browser may be a later dialog's by now).
            if (self == nullptr || *pending == nullptr)
                return;
            juce::Array<juce::File> chosen;
            if (result > 0 && self->browser != nullptr)
                for (int i = 0; i < self->browser->getNumSelectedFiles(); ++i)
                    chosen.add (self->browser->getSelectedFile (i));
            if (isSet (flags, Browser::saveMode) && ! chosen.isEmpty())
                chosen.set (0, withPatternExtension (chosen[0], self->patterns));
            if (self->choosesBundles)
                for (auto& f : chosen)
                    f = bundleFor (f, self->patterns);
            // The framework's box hides itself on Cancel only: answered with its Open or Save
            // button it stayed on screen, over the window, with buttons that did nothing.
            if (self->box != nullptr)
                self->box->setVisible (false);
            openBrowsers().removeAllInstancesOf (self.get());
            done (chosen);
        }));
        typedInto->focusForTyping();
        return;
    }

    juce::WeakReference<FileDialog> self (this);
    runner = std::thread ([this, self, args, flags, names = patterns, bundles = choosesBundles, done]() mutable
    {
        // A dialog may stay open as long as its user likes; only closing ours ends it early.
        const auto result = runProcess (withUtf8Characters (args), 24 * 60 * 60 * 1000, 256 * 1024, &stop);
        if (stop)
            return;
        auto chosen = result.finished && result.exitCode == 0 ? parseOutput (result.output) : juce::Array<juce::File>();
        if (isSet (flags, Browser::saveMode) && ! chosen.isEmpty())
            chosen.set (0, withPatternExtension (chosen[0], names));
        if (bundles)
            for (auto& f : chosen)
                f = bundleFor (f, names);
        // The callback moves on with the answer: it may own this dialog, which must not end on
        // its own thread.
        juce::MessageManager::callAsync ([self, done = std::move (done), chosen]
        {
            if (self != nullptr)
                done (chosen);
        });
    });
}
} // namespace korvo::platform
