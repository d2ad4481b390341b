#pragma once

#include "KorvoPch.h"
#include "Platform/SingleInstanceChannel.h"

class MainComponent;
class MainMenuModel;

// The program's window on the desktop system. What the desktop cannot do answers "not available"
// here and nowhere else.
namespace PlatformUtils
{
// URLs of the program's scheme: on this platform they arrive as a "korvoplayer://" argument of a
// start. The first start's own URL and every URL a later start hands over reach the callback on
// the message thread. A later call replaces the callback.
void registerUrlSchemeHandler (std::function<void (const juce::String&)> callback);

// Calls the registered URL callback on the message thread (used by the hand-over path).
void deliverSchemeUrl (const juce::String& url);

// Nothing puts an idle process to sleep here; nothing to do.
void preventAppNap();

// Sets g's font to the icon face (Symbola) at that height; the face has one style, so of the
// style flags only underlining takes. Without the face it is the default font, which draws emoji
// as boxes: callers ask iconFontDraws first.
void setIconFont (juce::Graphics& g, float height, int styleFlags);
// True when the icon face has every character of the text.
bool iconFontDraws (const juce::String& text);

struct HardwareInfo
{
    juce::String cpuName;
    int physicalCores = 0;
    int logicalCores = 0;
    int memoryMB = 0;
    juce::String gpuName; // empty when the system does not say
};

void initHardwareDetection();
const HardwareInfo& getHardwareInfo();

// There is no system menu bar here: the installed menus are kept for the windows that show them
// inside themselves (the main window's bar under Alt or F10). The application items have no menu
// of their own here (About and Settings are in the Help and Settings menus).
void installNativeMainMenuBar (juce::ApplicationCommandManager* commandManager, juce::MenuBarModel* model,
                               std::function<void (juce::PopupMenu&)> appMenuItemsFactory);
void removeNativeMainMenuBar();
bool isNativeMainMenuInstalled();
// The bars follow the model themselves: nothing to rebuild.
void TB_rebuildNativeMainMenuBar();
// The installed menus, or null.
juce::MenuBarModel* installedMainMenu();
// What shows the installed menus in a window: told before they go, it lets go of the model.
struct MainMenuViewer
{
    virtual ~MainMenuViewer() = default;
    virtual void mainMenuRemoved() = 0;
};
void addMainMenuViewer (MainMenuViewer*);
void removeMainMenuViewer (MainMenuViewer*);
// No Dock menu or Dock icon here: these keep nothing and do nothing.
void installDockMenu (juce::ApplicationCommandManager* commandManager, MainComponent* mainComponent);
void installDockReopenHandler (std::function<void()> handler);

// The desktop id the program is registered under.
juce::String desktopFileId();

// The audio types the player plays, as the desktop names them: the desktop entry's and the media
// controls' list.
const juce::StringArray& audioMimeTypes();

// True when the desktop's default application for one of the common audio types is this program
// (asked with xdg-mime; false when xdg-mime is missing or does not answer).
bool isDefaultPlayer();

// What "xdg-mime query default" printed names this program.
bool isOurDesktopId (const juce::String& xdgMimeAnswer);

// Writes the program's desktop entry (with the URL scheme and the audio types) into the user's
// applications folder.
// With `audioTypes` the entry also names the audio types (what "set as default player" writes);
// the entry installed at start names only the link scheme, so the desktop's fallback never picks
// the player for audio files nobody chose it for.
bool installDesktopEntry (const juce::File& executable, juce::String& error, bool audioTypes = true);

// At start, off the message thread: writes the desktop entry when none is installed (user or
// system folders) or the user's names another program, refreshes the folder's cache, and makes
// the entry the handler of "korvoplayer:" links unless another program holds them. The audio
// types are never claimed here. With an entry installed in the system's folders a user entry a
// KorvoPlayer wrote under the same id (which would hide the installed one) is removed instead,
// but for the one "set as default player" wrote for this program.
struct SchemeRegistration
{
    bool entryWritten = false;
    bool entryRemoved = false;
    bool madeDefault = false;
    juce::String heldBy; // another program's entry that keeps the links
    juce::String error;
};
SchemeRegistration registerSchemeHandlerEntry (const juce::File& executable);
// The Exec program named by a desktop entry's text (its first word, unquoted); empty when none.
juce::String execProgramOf (const juce::String& desktopEntryText);
// Installs the desktop entry and makes it the desktop's handler of the audio types (xdg-mime);
// false with a message when the entry cannot be written or no type was taken. Runs programs:
// not on the message thread when the desktop may be slow.
bool registerAsDefaultPlayer (juce::String& error);
juce::String buildDesktopEntry (const juce::File& executable, bool audioTypes = true);
juce::File userApplicationsFolder();

// "n=<count>;" then "(x,y,wxh@scale)" per display.
juce::String getDisplaySignature();

// Leaves full screen (the framework's kiosk mode or a window's full-screen state) for the window
// holding `view`, then calls `then` once; a window not in full screen calls it at once.
void hideAfterFullScreenExit (juce::Component* view, std::function<void()> then);
// Shows a top-level window in front, centred first when it was never on screen (`centreWhenHidden`;
// a shown or hidden window stays where it was). A window that is not mapped yet is raised again
// once the window manager maps it: one that keeps new windows from taking focus (openbox after a
// recent click in another window) would otherwise stack it under the focused window.
void bringToFront (juce::Component& window, bool centreWhenHidden = false);
// Windows here have square corners.
inline double getWindowCornerRadius (juce::Component*) { return 0.0; }

// Window materials are not available here; returns null and changes nothing.
void* findOrCreateVisualEffectView (void* nativeWindow, int material, double cornerRadius);

// Second start: hands the text over to a running instance or makes this process the listener.
SingleInstanceChannel::Outcome claimSingleInstance (const juce::String& commandLine);
const juce::String& getSingleInstanceError();

// Handed-over command lines (those carrying a scheme URL go to the URL callback instead).
void setSecondStartHandler (std::function<void (const juce::String&)> handler);
// Later starts are told this process is quitting: they wait for it to end and then start anew.
void refuseSecondStarts();
void releaseSingleInstance();

// SIGTERM, SIGINT and SIGHUP post the callback to the message thread; so does logind's
// announcement of a shutdown when logind runs (the callback then runs before logind goes on).
void installTerminationHandler (std::function<void()> onTerminate);
void removeTerminationHandler();

// An X system tray (XEmbed) is running on the display.
bool hasXEmbedSystemTray();

// "title - artist" (or whichever of the two is not empty).
juce::String buildShareText (const juce::String& title, const juce::String& artist);
// No sharing picker here: the text and, for an existing file, its path go to the clipboard.
// True when something was copied (the caller says so). The image is not shared.
bool shareCurrentTrack (const juce::String& title, const juce::String& artist, const juce::String& filePath,
                        const juce::Image& image);

// The X server connection broke (logout, the server ended). Xlib would end the process from
// inside its I/O error handler, running exit handlers while threads still run. Instead the
// callback runs once on the message thread (it saves what must survive) and the process ends
// with status 0. Install after the first window exists: the framework sets its own handler then.
void installDisplayLossHandler (std::function<void()> onDisplayLost);
// Once a connection broke: which one it was (the windows', one of the player's own) and why.
juce::String lostDisplayCause();

// Marks the System V shared memory segments this process created (the window images the X
// server shares with us) for removal. A process that ends without running destructors calls it
// first: otherwise each segment outlives the process until the machine restarts. Returns the
// number marked.
int releaseOwnSharedMemorySegments();

} // namespace PlatformUtils

// Shortcuts of the system's automation are not available here; nothing to update.
void TBRegisterAppShortcuts();
