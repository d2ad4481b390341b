#include "Platform/PlatformUtils.h"
#include "Compat/FontCompat.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "CommandLine.h"
#include "Platform/DesktopSession.h"
#include "Platform/ProcessRunner.h"
#include "Platform/XConnections.h"

#include <csignal>
#include <mutex>
#include <cstdio>
#include <sys/shm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace PlatformUtils
{
namespace
{
std::function<void (const juce::String&)>& urlCallback()
{
    static std::function<void (const juce::String&)> cb;
    return cb;
}

std::function<void (const juce::String&)>& secondStartHandler()
{
    static std::function<void (const juce::String&)> h;
    return h;
}

std::unique_ptr<SingleInstanceChannel>& channel()
{
    static std::unique_ptr<SingleInstanceChannel> c;
    return c;
}

juce::String& channelError()
{
    static juce::String e;
    return e;
}

HardwareInfo& hardware()
{
    static HardwareInfo info;
    return info;
}

using korvo::logLine;

juce::String readTextFile (const juce::File& f)
{
    return f.existsAsFile() ? f.loadFileAsString().trim() : juce::String();
}

juce::String detectGpuName()
{
    // The driver name and PCI ids of the first display device; the system keeps no product names.
    for (const auto& card : juce::File ("/sys/class/drm").findChildFiles (juce::File::findDirectories, false, "card?"))
    {
        const auto device = card.getChildFile ("device");
        juce::String driver;
        juce::StringArray uevent;
        uevent.addLines (readTextFile (device.getChildFile ("uevent")));
        for (const auto& line : uevent)
            if (line.startsWith ("DRIVER="))
                driver = line.fromFirstOccurrenceOf ("=", false, false);

        const auto vendor = readTextFile (device.getChildFile ("vendor")).fromFirstOccurrenceOf ("0x", false, true);
        const auto product = readTextFile (device.getChildFile ("device")).fromFirstOccurrenceOf ("0x", false, true);
        // The maker's name leads where the PCI vendor id tells it, so the vendor can be read back.
        const auto maker = vendor == "10de" ? "NVIDIA " : vendor == "1002" ? "AMD " : vendor == "8086" ? "Intel " : "";
        if (driver.isNotEmpty() || vendor.isNotEmpty())
            return juce::String (maker) + (driver.isNotEmpty() ? driver : juce::String ("gpu"))
                   + (vendor.isNotEmpty() ? " (" + vendor + ":" + product + ")" : juce::String());
    }
    return {};
}

// Runs a program and returns what it printed; nothing when it cannot be started or hangs.
std::optional<juce::String> runAndRead (const juce::StringArray& args, int timeoutMs)
{
    auto result = korvo::platform::runProcess (args, timeoutMs);
    if (! result.finished || result.exitCode == -1)
        return std::nullopt;
    return result.output;
}

// Desktop entry values: quote the program path as the entry format asks, and only when it holds
// a reserved character (xdg-open's own reader takes an unquoted first word only).
juce::String quoteExecArgument (const juce::String& path)
{
    if (! path.containsAnyOf (" \t\n\"'\\><~|&;$*?#()`=%"))
        return path;
    juce::String escaped;
    for (auto c : path)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped << '\\';
        escaped << juce::String::charToString (c);
    }
    // The whole value is itself a string of the entry format, where a backslash is written twice;
    // a percent sign would start a field code (also inside quotes) unless it is doubled.
    return "\"" + escaped.replace ("\\", "\\\\").replace ("%", "%%") + "\"";
}

// Termination: the handler only writes a byte; a thread turns it into a message.
int terminatePipe[2] { -1, -1 };
// Never destroyed: an exit() elsewhere (a library ending the process) must not meet a joinable
// thread object among the static destructors.
std::thread& terminateWatcher = *new std::thread();
std::function<void()> terminateCallback;
// Signals that end the process the way a system quit does.
constexpr int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };
std::unique_ptr<ShutdownWatcher> shutdownWatcher;

void onTerminateSignal (int)
{
    const int saved = errno;
    const char byte = 'T';
    [[maybe_unused]] const auto n = ::write (terminatePipe[1], &byte, 1);
    errno = saved;
}
// Display loss: Xlib calls the handler on the thread that found the connection broken.
std::function<void()> displayLostCallback;
std::atomic<bool> displayLossHandled { false };

// Set on the thread that runs the save: an X call the save makes meets the broken connection
// again, and must fail and return instead of ending the process half-way through the save.
thread_local bool savingAfterDisplayLoss = false;

[[noreturn]] void endAfterDisplayLoss()
{
    if (! displayLossHandled.exchange (true) && displayLostCallback)
    {
        savingAfterDisplayLoss = true;
        displayLostCallback();
    }
    PlatformUtils::releaseOwnSharedMemorySegments();
    std::_Exit (0);
}

// Why the first broken connection broke, for the log.
std::mutex displayLossCauseLock;
juce::String displayLossCause;

int onDisplayIOError (void* display)
{
    {
        // No errno here: a server that closes the connection leaves whatever an earlier call set.
        const std::lock_guard<std::mutex> guard (displayLossCauseLock);
        if (displayLossCause.isEmpty())
            displayLossCause = PlatformUtils::describeXConnection (static_cast<_XDisplay*> (display));
    }
    // Every connection of the player lets a failed call return by now (letFailedXCallsReturn):
    // the save goes on past the call that met the broken connection.
    if (savingAfterDisplayLoss)
        return 0;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        endAfterDisplayLoss();

    // Another thread hit it first: the message thread saves (it meets the same error at its next
    // X call at the latest); this thread must not return into Xlib, which would exit(). The
    // handler never returns, so Xlib's exit handler is never reached either.
    mm->callAsync ([] { endAfterDisplayLoss(); });
    for (int waited = 0; waited < 600; ++waited)
        juce::Thread::sleep (50);
    std::_Exit (1); // the message thread never got to save
}
} // namespace

void registerUrlSchemeHandler (std::function<void (const juce::String&)> callback)
{
    urlCallback() = std::move (callback);

    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // The first start's own URL arrives like a later one would: as a message after start-up.
    const auto url = CommandLine::extractSchemeUrl (juce::JUCEApplicationBase::getCommandLineParameters());
    if (url.isNotEmpty())
        deliverSchemeUrl (url);
}

void deliverSchemeUrl (const juce::String& url)
{
    juce::MessageManager::callAsync ([url]
    {
        if (auto& cb = urlCallback())
            cb (url);
    });
}

void preventAppNap() {}

void setIconFont (juce::Graphics& g, float height, int styleFlags)
{
    auto face = korvo::fonts::iconTypeface();
    auto font = face != nullptr ? juce::Font (face).withHeight (height) : juce::Font (height, styleFlags);
    font.setUnderline ((styleFlags & juce::Font::underlined) != 0);
    g.setFont (font);
}

bool iconFontDraws (const juce::String& text)
{
    return korvo::fonts::iconFaceCovers (text);
}

void initHardwareDetection()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    auto& info = hardware();
    info.cpuName = juce::SystemStats::getCpuModel();
    info.physicalCores = juce::SystemStats::getNumPhysicalCpus();
    info.logicalCores = juce::SystemStats::getNumCpus();
    info.memoryMB = juce::SystemStats::getMemorySizeInMegabytes();
    info.gpuName = detectGpuName();
}

const HardwareInfo& getHardwareInfo() { return hardware(); }

namespace
{
juce::MenuBarModel* mainMenu = nullptr;
juce::Array<MainMenuViewer*>& mainMenuViewers()
{
    static juce::Array<MainMenuViewer*> viewers;
    return viewers;
}
} // namespace

void installNativeMainMenuBar (juce::ApplicationCommandManager*, juce::MenuBarModel* model, std::function<void (juce::PopupMenu&)>)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (mainMenu != nullptr && mainMenu != model)
        removeNativeMainMenuBar();
    mainMenu = model;
}

void removeNativeMainMenuBar()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto viewers = mainMenuViewers();
    for (auto* viewer : viewers)
        viewer->mainMenuRemoved();
    mainMenu = nullptr;
}

bool isNativeMainMenuInstalled() { return mainMenu != nullptr; }
void TB_rebuildNativeMainMenuBar() {}
juce::MenuBarModel* installedMainMenu() { return mainMenu; }
void addMainMenuViewer (MainMenuViewer* viewer) { mainMenuViewers().addIfNotAlreadyThere (viewer); }
void removeMainMenuViewer (MainMenuViewer* viewer) { mainMenuViewers().removeAllInstancesOf (viewer); }
void installDockMenu (juce::ApplicationCommandManager*, MainComponent*) {}
void installDockReopenHandler (std::function<void()>) {}

juce::String desktopFileId() { return "korvoplayer.desktop"; }

bool isOurDesktopId (const juce::String& xdgMimeAnswer)
{
    juce::StringArray lines;
    lines.addLines (xdgMimeAnswer.trim());
    return lines.size() > 0 && lines[0].trim().equalsIgnoreCase (desktopFileId());
}

// The types asked about (the player is the default when it holds one of them), then the further
// ones the player plays. Ogg holds Vorbis, Opus and FLAC here; desktops name each of them apart,
// and a file's own type (audio/x-vorbis+ogg for a .ogg) is what they look up first.
const juce::StringArray& audioMimeTypes()
{
    static const juce::StringArray types { "audio/mpeg", "audio/mp4", "audio/x-m4a", "audio/flac", "audio/x-wav",
                                           "audio/x-opus+ogg", "audio/x-aiff", "audio/x-flac+ogg", "audio/ogg",
                                           "audio/x-vorbis+ogg", "audio/opus", "audio/aac" };
    return types;
}
constexpr int numTypesAskedAbout = 8;

bool isDefaultPlayer()
{
    for (int i = 0; i < numTypesAskedAbout; ++i)
    {
        const auto& type = audioMimeTypes()[i];
        // xdg-mime is a script of many programs: on a busy machine it takes seconds.
        const auto answer = runAndRead ({ "xdg-mime", "query", "default", type }, 10000);
        if (! answer.has_value())
        {
            logLine ("[PlatformUtils] xdg-mime is not available; cannot tell the default audio player");
            return false;
        }
        if (isOurDesktopId (*answer))
            return true;
    }
    return false;
}

bool registerAsDefaultPlayer (juce::String& error)
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (! installDesktopEntry (exe, error))
    {
        logLine ("[PlatformUtils] Unable to register default audio handler: " + error);
        return false;
    }

    int succeeded = 0;
    for (const auto& type : audioMimeTypes())
    {
        const auto r = korvo::platform::runProcess ({ "xdg-mime", "default", desktopFileId(), type }, 5000);
        if (r.finished && r.exitCode == 0)
            ++succeeded;
        else
            logLine ("[PlatformUtils] Failed to set default handler for " + juce::String (type) + ": "
                     + (r.started ? juce::String (r.exitCode) : juce::String ("xdg-mime not found")));
    }

    if (succeeded == 0)
    {
        error = TRANS ("DefaultPlayerNoTypeRegistered");
        return false;
    }

    logLine ("[PlatformUtils] Registered KorvoPlayer as the default audio handler");
    return true;
}

namespace
{
// A base folder of the XDG layout: the variable's value when absolute, else its place in home.
juce::File xdgBaseFolder (const char* variable, const char* underHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    return juce::File::isAbsolutePath (value) ? juce::File (value)
                                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (underHome);
}

// The system's data folders the desktop reads entries and icons from (XDG_DATA_DIRS).
juce::Array<juce::File> systemDataFolders()
{
    auto dirs = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
    if (dirs.isEmpty())
        dirs = "/usr/local/share:/usr/share";
    juce::Array<juce::File> folders;
    for (const auto& dir : juce::StringArray::fromTokens (dirs, ":", ""))
        if (juce::File::isAbsolutePath (dir))
            folders.add (juce::File (dir));
    return folders;
}
} // namespace

juce::File userApplicationsFolder()
{
    return xdgBaseFolder ("XDG_DATA_HOME", ".local/share").getChildFile ("applications");
}

namespace
{
// The entry's Icon: the theme name where the program's prefix installed its icons in the hicolor
// theme of a data folder the desktop reads (or will: at install time the path does not exist
// yet); the installed icon's own path under a prefix the desktop does not read (/opt/...), whose
// theme folder no desktop searches; else the icon of the assets beside a build's executable.
juce::String desktopIconFor (const juce::File& executable)
{
    const auto share = executable.getParentDirectory().getParentDirectory().getChildFile ("share");
    const auto themed = share.getChildFile ("icons/hicolor/256x256/apps/korvoplayer.png");
    const auto built = executable.getSiblingFile ("assets").getChildFile ("icon_256.png");
    if (themed.existsAsFile())
        return share == xdgBaseFolder ("XDG_DATA_HOME", ".local/share") || systemDataFolders().contains (share) ? juce::String ("korvoplayer")
                                                                                                              : themed.getFullPathName();
    if (built.existsAsFile())
        return built.getFullPathName();
    return "korvoplayer";
}
} // namespace

juce::String buildDesktopEntry (const juce::File& executable, bool audioTypes)
{
    juce::String s;
    s << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=KorvoPlayer\n"
      << "GenericName=Music Player\n"
      << "Comment=Play and organise your music\n"
      << "Icon=" << desktopIconFor (executable) << "\n"
      << "Exec=" << quoteExecArgument (executable.getFullPathName()) << " %U\n"
      << "Terminal=false\n"
      << "Categories=AudioVideo;Audio;Player;\n"
      << "MimeType=x-scheme-handler/korvoplayer;";
    if (audioTypes)
        for (const auto& type : audioMimeTypes())
            s << type << ";";
    s << "\n";
    // The dock's menu: each action starts the program again, which hands the command over.
    s << "Actions=";
    for (const auto& c : CommandLine::desktopCommands())
        s << c.name << ";";
    s << "\n";
    for (const auto& c : CommandLine::desktopCommands())
        s << "\n[Desktop Action " << c.name << "]\n"
          << "Name=" << juce::String::fromUTF8 (c.label) << "\n"
          << "Exec=" << quoteExecArgument (executable.getFullPathName()) << " --command=" << c.name << "\n";
    return s;
}

bool installDesktopEntry (const juce::File& executable, juce::String& error, bool audioTypes)
{
    const auto folder = userApplicationsFolder();
    if (! folder.createDirectory())
    {
        error = "cannot create " + folder.getFullPathName();
        return false;
    }
    const auto target = folder.getChildFile (desktopFileId());
    // The temporary file's name does not end in .desktop: one an interrupted write leaves behind
    // is no second launcher in the menu.
    juce::String reason;
    if (! korvo::safeio::writeFileAtomically (target, buildDesktopEntry (executable, audioTypes), reason))
    {
        error = "cannot write " + target.getFullPathName() + ": " + reason;
        return false;
    }
    return true;
}

juce::String execProgramOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    bool inMainGroup = false;
    for (auto line : lines)
    {
        line = line.trim();
        if (line.startsWithChar ('['))
        {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (! inMainGroup || ! line.startsWith ("Exec="))
            continue;
        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        // The entry format writes a backslash twice; inside the quotes \", \`, \$ and \\ escape.
        value = value.replace ("\\\\", "\\");
        // "%%" is a literal percent sign.
        if (! value.startsWithChar ('"'))
            return value.upToFirstOccurrenceOf (" ", false, false).replace ("%%", "%");
        juce::String program;
        for (int i = 1; i < value.length(); ++i)
        {
            const auto c = value[i];
            if (c == '\\' && i + 1 < value.length())
                program << juce::String::charToString (value[++i]);
            else if (c == '"')
                break;
            else
                program << juce::String::charToString (c);
        }
        return program.replace ("%%", "%");
    }
    return {};
}

namespace
{
// The entry the user's own choice files give a MIME type, looked up as the desktop does: in
// $XDG_CONFIG_HOME, the current desktops' lists first, then mimeapps.list; the first entry of the
// first file that names one. These files come before every other the desktop reads, so an answer
// here is the desktop's answer once that entry is installed. Empty when none names the type, and
// when a file is too large to be a list of choices.
juce::String usersOwnHandlerOf (const juce::String& mimeType)
{
    const auto configHome = xdgBaseFolder ("XDG_CONFIG_HOME", ".config");
    juce::StringArray names;
    for (const auto& desktop : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("XDG_CURRENT_DESKTOP", {}), ":", ""))
        if (desktop.isNotEmpty())
            names.add (desktop.toLowerCase() + "-mimeapps.list");
    names.add ("mimeapps.list");
    for (const auto& name : names)
    {
        const auto file = configHome.getChildFile (name);
        if (! file.existsAsFile())
            continue;
        if (file.getSize() > 1024 * 1024)
            return {};
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        bool inDefaults = false;
        for (const auto& line : lines)
        {
            if (line.startsWith ("["))
                inDefaults = line.startsWith ("[Default Applications]");
            else if (inDefaults && line.startsWith (mimeType + "="))
            {
                const auto first = line.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false).trim();
                if (first.isNotEmpty())
                    return first;
                break;
            }
        }
    }
    return {};
}

// A folder of XDG_DATA_DIRS holds an entry under our id (an installed program's).
bool systemHoldsOurEntry()
{
    for (const auto& dir : systemDataFolders())
        if (dir.getChildFile ("applications").getChildFile (desktopFileId()).existsAsFile())
            return true;
    return false;
}

// An entry a KorvoPlayer wrote (this build or any other), not one the user made for a program
// of their own under our id.
bool writtenByAKorvoPlayer (const juce::String& text)
{
    const auto program = execProgramOf (text);
    return program.isNotEmpty() && juce::File::createFileWithoutCheckingPath (program).getFileName().equalsIgnoreCase ("KorvoPlayer");
}

// The entry's MimeType names one of the audio types ("set as default player" wrote it).
bool claimsAudioTypes (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    for (const auto& line : lines)
        if (line.startsWith ("MimeType="))
            for (const auto& type : juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("=", false, false), ";", ""))
                if (audioMimeTypes().contains (type.trim()))
                    return true;
    return false;
}
} // namespace

SchemeRegistration registerSchemeHandlerEntry (const juce::File& executable)
{
    SchemeRegistration r;
    const auto userEntry = userApplicationsFolder().getChildFile (desktopFileId());
    const auto userText = userEntry.existsAsFile() ? userEntry.loadFileAsString() : juce::String();
    bool installed = true;
    bool audioTypes = false;
    if (systemHoldsOurEntry())
    {
        // The user's entry of the same id hides the installed one with its audio types: one a
        // KorvoPlayer wrote goes, unless it is what "set as default player" wrote for this very
        // program. The user's choices name the id, so they reach the installed entry.
        if (userText.isNotEmpty() && writtenByAKorvoPlayer (userText) && userText != buildDesktopEntry (executable, true))
        {
            if (userEntry.deleteFile())
            {
                r.entryRemoved = true;
                korvo::platform::runProcess ({ "update-desktop-database", userApplicationsFolder().getFullPathName() }, 10000);
            }
            else
                logLine ("[PlatformUtils] Cannot remove the stale desktop entry " + userEntry.getFullPathName());
        }
    }
    else
    {
        // Our own entry as written for this program (with or without the audio types) stays; one
        // naming another program (a build elsewhere) or written by an older version (other
        // actions, other quoting) is written again, keeping the audio types the user's "set as
        // default player" gave it. An entry the user made under our id (a wrapper, other
        // options: it starts a program of its own) is theirs and stays.
        const bool usersOwn = execProgramOf (userText).isNotEmpty() && ! writtenByAKorvoPlayer (userText);
        installed = usersOwn || userText == buildDesktopEntry (executable, false) || userText == buildDesktopEntry (executable, true);
        audioTypes = ! usersOwn && claimsAudioTypes (userText);
    }

    // Every later start: the user's own choice names our installed entry, and nothing is left to
    // do (xdg-mime is a shell script of a dozen programs, paid on every start otherwise).
    if (installed && isOurDesktopId (usersOwnHandlerOf ("x-scheme-handler/korvoplayer")))
        return r;

    // Asked before our entry is written: the desktop's fallback would otherwise name the entry
    // that just appeared and hide that nobody had chosen it.
    const auto answer = runAndRead ({ "xdg-mime", "query", "default", "x-scheme-handler/korvoplayer" }, 5000);
    const auto holder = answer.has_value() ? answer->trim() : juce::String();
    if (holder.isNotEmpty() && ! isOurDesktopId (holder))
        r.heldBy = holder;

    if (! installed)
    {
        if (! installDesktopEntry (executable, r.error, audioTypes))
        {
            logLine ("[PlatformUtils] Cannot install the desktop entry: " + r.error);
            return r;
        }
        r.entryWritten = true;
        korvo::platform::runProcess ({ "update-desktop-database", userApplicationsFolder().getFullPathName() }, 10000);
    }

    if (! answer.has_value())
    {
        r.error = "xdg-mime is not available";
        return r;
    }
    if (holder.isEmpty())
    {
        const auto set = korvo::platform::runProcess ({ "xdg-mime", "default", desktopFileId(), "x-scheme-handler/korvoplayer" }, 5000);
        r.madeDefault = set.finished && set.exitCode == 0;
        if (! r.madeDefault)
            r.error = "xdg-mime default failed";
    }
    return r;
}

juce::String getDisplaySignature()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    juce::String s ("n=" + juce::String (displays.size()) + ";");
    for (const auto& d : displays)
        s << "(" << d.userArea.getX() << "," << d.userArea.getY() << "," << d.userArea.getWidth() << "x"
          << d.userArea.getHeight() << "@" << juce::String (d.scale) << ")";
    return s;
}

namespace
{
// One raise when the window is next brought to front by the system (its mapping), then gone.
struct RaiseWhenMapped : juce::ComponentListener
{
    void componentBroughtToFront (juce::Component& c) override { finish (c, true); }
    void componentBeingDeleted (juce::Component& c) override { finish (c, false); }

    void finish (juce::Component& c, bool raise)
    {
        c.removeComponentListener (this);
        if (raise)
            c.toFront (true);
        delete this;
    }
};
} // namespace

void bringToFront (juce::Component& window, bool centreWhenHidden)
{
    const bool wasShowing = window.isOnDesktop() && window.isShowing();
    // Only the first showing centres: under a window manager a hidden window centred again
    // comes back a title bar higher each time (its frame counted twice), and one the user moved
    // belongs where it was left.
    static const juce::Identifier placed ("korvoPlacedOnScreen");
    if (centreWhenHidden && ! wasShowing && ! window.getProperties().contains (placed))
        window.centreWithSize (window.getWidth(), window.getHeight());
    window.getProperties().set (placed, true);
    window.setVisible (true);
    window.toFront (true);
    if (! wasShowing && window.isOnDesktop())
        window.addComponentListener (new RaiseWhenMapped());
}

void hideAfterFullScreenExit (juce::Component* view, std::function<void()> then)
{
    auto* top = view != nullptr ? view->getTopLevelComponent() : nullptr;
    auto& desktop = juce::Desktop::getInstance();
    if (top != nullptr && desktop.getKioskModeComponent() == top)
        desktop.setKioskModeComponent (nullptr, false);
    else if (auto* window = dynamic_cast<juce::ResizableWindow*> (top); window != nullptr && window->isFullScreen())
        window->setFullScreen (false);
    if (then)
        then();
}

void* findOrCreateVisualEffectView (void*, int, double) { return nullptr; }

SingleInstanceChannel::Outcome claimSingleInstance (const juce::String& commandLine)
{
    auto c = std::make_unique<SingleInstanceChannel> (SingleInstanceChannel::defaultSocketPath());
    const auto outcome = c->claimOrHandOver (commandLine);
    channelError() = c->getLastError();
    // Texts that arrive now wait in the channel until the application sets its handler (the
    // message loop may not exist yet).
    if (outcome == SingleInstanceChannel::Outcome::primary)
        channel() = std::move (c);
    return outcome;
}

const juce::String& getSingleInstanceError() { return channelError(); }

void setSecondStartHandler (std::function<void (const juce::String&)> handler)
{
    secondStartHandler() = std::move (handler);
    auto& c = channel();
    if (c == nullptr)
        return;
    if (! secondStartHandler())
    {
        c->setMessageHandler (nullptr);
        return;
    }
    c->setMessageHandler ([] (const juce::String& text)
    {
        const auto url = CommandLine::extractSchemeUrl (text);
        if (url.isNotEmpty())
        {
            if (auto& cb = urlCallback())
                cb (url);
            return;
        }
        if (auto& h = secondStartHandler())
            h (text);
    });
}

void refuseSecondStarts()
{
    if (auto& c = channel())
        c->refuseFromNowOn();
}

void releaseSingleInstance()
{
    if (auto& c = channel())
        c->close();
    channel().reset();
    secondStartHandler() = nullptr;
}

void installTerminationHandler (std::function<void()> onTerminate)
{
    removeTerminationHandler();
    if (::pipe2 (terminatePipe, O_CLOEXEC) != 0)
        return;
    terminateCallback = std::move (onTerminate);

    terminateWatcher = std::thread ([]
    {
        juce::Thread::setCurrentThreadName ("SignalWatcher");
        for (;;)
        {
            char byte = 0;
            const auto n = ::read (terminatePipe[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte != 'T')
                return;
            auto cb = terminateCallback;
            juce::MessageManager::callAsync ([cb] { if (cb) cb(); });
        }
    });

    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (auto sig : quitSignals)
        sigaction (sig, &action, nullptr);

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        shutdownWatcher = std::make_unique<ShutdownWatcher>();
        if (! shutdownWatcher->start ([] { if (terminateCallback) terminateCallback(); }))
            shutdownWatcher.reset();
    }
}

void removeTerminationHandler()
{
    shutdownWatcher.reset();
    if (! terminateWatcher.joinable())
        return;
    for (auto sig : quitSignals)
        signal (sig, SIG_DFL);
    const char stop = 'S';
    [[maybe_unused]] const auto n = ::write (terminatePipe[1], &stop, 1);
    terminateWatcher.join();
    for (auto& fd : terminatePipe)
    {
        ::close (fd);
        fd = -1;
    }
    terminateCallback = nullptr;
}

juce::String lostDisplayCause()
{
    const std::lock_guard<std::mutex> guard (displayLossCauseLock);
    return displayLossCause;
}

void installDisplayLossHandler (std::function<void()> onDisplayLost)
{
    // The framework loads Xlib at run time; take the handler setters from the loaded library.
    auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return;
    displayLostCallback = std::move (onDisplayLost);

    using IOErrorHandler = int (*) (void*);
    using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);
    if (auto set = reinterpret_cast<SetIOErrorHandler> (::dlsym (xlib, "XSetIOErrorHandler")))
        set (onDisplayIOError);
    letFailedXCallsReturn();

    ::dlclose (xlib);
}
bool hasXEmbedSystemTray()
{
    // The framework loads Xlib at run time: without it loaded there is no display to ask.
    auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return false;
    using DefaultScreen = int (*) (void*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using GetSelectionOwner = unsigned long (*) (void*, unsigned long);
    auto screen = reinterpret_cast<DefaultScreen> (::dlsym (xlib, "XDefaultScreen"));
    auto intern = reinterpret_cast<InternAtom> (::dlsym (xlib, "XInternAtom"));
    auto owner = reinterpret_cast<GetSelectionOwner> (::dlsym (xlib, "XGetSelectionOwner"));
    bool found = false;
    if (screen != nullptr && intern != nullptr && owner != nullptr)
        if (auto* display = openXConnection())
        {
            const auto name = "_NET_SYSTEM_TRAY_S" + juce::String (screen (display));
            const auto atom = intern (display, name.toRawUTF8(), 1 /* only if exists */);
            found = atom != 0 && owner (display, atom) != 0;
            closeXConnection (display);
        }
    ::dlclose (xlib);
    return found;
}

juce::String buildShareText (const juce::String& title, const juce::String& artist)
{
    const auto t = title.trim(), a = artist.trim();
    if (t.isNotEmpty() && a.isNotEmpty())
        return t + " - " + a;
    return t.isNotEmpty() ? t : a;
}

bool shareCurrentTrack (const juce::String& title, const juce::String& artist, const juce::String& filePath,
                        const juce::Image&)
{
    auto text = buildShareText (title, artist);
    const juce::File file (juce::File::isAbsolutePath (filePath) ? filePath : juce::String());
    if (filePath.isNotEmpty() && juce::File::isAbsolutePath (filePath) && file.existsAsFile())
        text << (text.isNotEmpty() ? "\n" : "") << file.getFullPathName();
    if (text.isEmpty())
        return false;
    juce::SystemClipboard::copyTextToClipboard (text);
    return true;
}
} // namespace PlatformUtils

void TBRegisterAppShortcuts() {}

int PlatformUtils::releaseOwnSharedMemorySegments()
{
    // One line per segment after a header: key shmid perms size cpid lpid nattch ...
    auto* table = std::fopen ("/proc/sysvipc/shm", "r");
    if (table == nullptr)
        return 0;
    const auto self = ::getpid();
    int marked = 0;
    char line[512];
    bool header = true;
    while (std::fgets (line, sizeof (line), table) != nullptr)
    {
        if (std::exchange (header, false))
            continue;
        long long key = 0, size = 0;
        int id = -1, perms = 0, creator = 0;
        if (std::sscanf (line, "%lld %d %o %lld %d", &key, &id, &perms, &size, &creator) == 5 && creator == self
            && ::shmctl (id, IPC_RMID, nullptr) == 0)
            ++marked;
    }
    std::fclose (table);
    return marked;
}

