#include "UI/MainComponent.h"
#include "UI/MainLookAndFeel.h"
#include "UI/MenuCommandManager.h"
#include "UI/SettingsPanel.h"
#include "UI/SvgIcons.h"
#include "UI/SystemShellManager.h"
#include "UI/Theme.h"
#include "UI/WindowGeometry.h"
#include "Platform/NotificationManager.h"
#include "Platform/PlatformUtils.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"

namespace
{
void logLine (const juce::String& line)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;
}

juce::PropertiesFile* userSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

const NotificationManager::ToastConfig warningToast { 0.3, 0.3, 3.0 };
} // namespace

MainComponent::MainComponent()
{
    setOpaque (true);

    lookAndFeel = std::make_unique<MainLookAndFeel>();
    juce::Desktop::getInstance().setDefaultLookAndFeel (lookAndFeel.get());
    setLookAndFeel (lookAndFeel.get());

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
    tooltipWindow->setOpaque (false);

    // ---- Hook: the engine is given the library, cover manager and history here, and the playback
    //      bus registers with it.

    if (auto* settings = userSettings())
    {
        SettingsPanel::currentLanguage = settings->getIntValue ("language", 0);
        reduceMotion = settings->getBoolValue ("reduceMotion", false);
    }
    SettingsPanel::loadLanguage();

    // ---- Hook: the first group of managers (search, import, tools, page, playlist panel,
    //      visualisation, sidebar, dialog) is created here, in that order.

    systemShellManager = std::make_unique<SystemShellManager> (*this);
    menuCommandManager = std::make_unique<MenuCommandManager> (*this);

    // ---- Hook: title bar, engine wiring (setupAudioEngine), sidebar, transport bar, pages,
    //      media keys, context menus, OSC and HTTP start here.

    systemShellManager->loadTrayPreferences();

    setSize (1280, 720);

    startLibraryLoad();

    // Display watcher: a changed display layout re-fits the window.
    if (auto area = WindowGeometry::primaryDisplayUserArea(); area.has_value() && area->getWidth() >= 640 && area->getHeight() >= 480)
        systemShellManager->lastDisplaySignature = PlatformUtils::getDisplaySignature();
    startTimer (displayCheckTimerId, 1000);
}

MainComponent::~MainComponent()
{
    masterReference.clear();

    stopTimer (displayCheckTimerId);
    // ---- Hook: the engine stops here and the current listening event is recorded.
    stopTimer (levelTimerId);
    stopTimer (visualizationTimerId);
    stopTimer (uiAnimationTimerId);
    stopTimer (idlePopupTimerId);
    stopTimer (downloadBadgeTimerId);

    // ---- Hook: hotkeys, the output-device profile, "lastVolumeLinear", the play queue and the
    //      wallpaper state are saved here; then the engine shuts down.
    if (auto* settings = userSettings())
        settings->saveIfNeeded();

    setLookAndFeel (nullptr);
    if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == lookAndFeel.get())
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);

    menuCommandManager.reset();
    systemShellManager.reset();
    tooltipWindow.reset();

    SvgIcons::clearAllSvgIconCaches();
    NotificationManager::getInstance().shutdown();
    AssetsManager::getInstance().cleanup();

    lookAndFeel.reset();
}

void MainComponent::startLibraryLoad()
{
    // ---- Hook: the library helper opens library.db here and starts the first scan; the scan's
    //      post-processing then calls onLibraryLoaded. Until then the load is over at once.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis == nullptr || safeThis->libraryLoadedCalled)
            return;
        safeThis->libraryLoadedCalled = true;
        if (safeThis->onLibraryLoaded)
            safeThis->onLibraryLoaded();
    });
}

bool MainComponent::isPlayingOrStreaming() const { return false; } // ---- Hook: engine playing / network-stream flags
bool MainComponent::hasLoadedMedia() const { return false; }       // ---- Hook: engine file source / stream / radio fallback
int MainComponent::getCurrentIndex() const { return -1; }          // ---- Hook: engine current index
bool MainComponent::isVisualizationActive() const { return false; } // ---- Hook: visualisation manager
bool MainComponent::isDesktopWallpaperEnabled() const { return false; } // ---- Hook: desktop wallpaper manager

void MainComponent::reportPlaybackUnavailable (const juce::String& what)
{
    logLine ("[MainComponent] cannot play " + what + ": the playback engine is not available yet");
    NotificationManager::getInstance().showInAppToast (this, TRANS ("PlaybackNotAvailable"), what,
                                                       NotificationToast::Style::Warning, warningToast, nullptr);
}

void MainComponent::openAndPlayFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return;

    // ---- Hook: the engine plays the library's track with this path, or a one-item list made
    //      from the file; a video also opens as the visualisation background.
    reportPlaybackUnavailable (juce::File (path).getFileName());
}

MainComponent::UrlCommand MainComponent::parseUrlCommand (const juce::String& url)
{
    const auto u = url.trim();
    if (u.isEmpty())
        return {};
    const int sep = u.indexOf ("://");
    const auto rest = sep < 0 ? juce::String() : u.substring (sep + 3);
    const int q = rest.indexOfChar ('?');
    UrlCommand c;
    c.command = (q < 0 ? rest : rest.substring (0, q)).toLowerCase();
    c.query = q < 0 ? juce::String() : rest.substring (q + 1);
    return c;
}

juce::String MainComponent::getUrlQueryParam (const juce::String& query, const juce::String& key)
{
    juce::StringArray tokens;
    tokens.addTokens (query, "&", {});
    for (const auto& token : tokens)
    {
        juce::StringArray parts;
        parts.addTokens (token, "=", {});
        if (parts.size() < 2)
            continue;
        if (parts[0].trim().equalsIgnoreCase (key))
            return parts[1].trim();
    }
    return {};
}

void MainComponent::handleUrlScheme (const juce::String& url)
{
    const auto c = parseUrlCommand (url);
    static const juce::StringArray engineCommands { "play", "toggle", "pause", "stop", "next", "previous", "prev",
                                                    "shuffle", "favorite", "rewind", "forward", "seek" };
    if (c.command.isEmpty())
        return;

    logLine ("[URL] " + c.command + (c.query.isNotEmpty() ? "?" + c.query : juce::String()));

    if (engineCommands.contains (c.command))
    {
        // ---- Hook: the engine performs these (toggle, pause, stop, next, previous, play order,
        //      favourite, seeks).
        reportPlaybackUnavailable ("korvoplayer://" + c.command);
        return;
    }

    if (c.command == "open")
    {
        const auto path = juce::URL::removeEscapeChars (getUrlQueryParam (c.query, "path"));
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            openAndPlayFile (path);
        return;
    }

    if (c.command == "search")
    {
        // ---- Hook: the search manager opens the search with the query.
        logLine ("[URL] search is not available yet");
    }
}

void MainComponent::prepareForFastExit()
{
    // ---- Hook: the engine notes the position and stops; the listening event is recorded.
    stopTimer (levelTimerId);
    stopTimer (visualizationTimerId);
    stopTimer (uiAnimationTimerId);
    // ---- Hook: search history, playlists, favourites and listening events are written; hotkeys saved.
    if (auto* settings = userSettings())
    {
        // ---- Hook: "lastVolumeLinear" from the engine is set here.
        settings->saveIfNeeded();
    }
    // ---- Hook: output-device profile, play queue, wallpaper state, mini-player position.
}

void MainComponent::applyMainWindowSize()
{
    if (mainWindow == nullptr)
        return;
    const auto size = WindowGeometry::mainWindowRequestedSize (WindowGeometry::primaryDisplayUserArea());
    mainWindow->setSize (size.x, size.y);
    mainWindow->setResizeLimits (WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight,
                                 WindowGeometry::mainMaxWidth, WindowGeometry::mainMaxHeight);
    mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
}

void MainComponent::onDisplayCheck()
{
    const auto signature = PlatformUtils::getDisplaySignature();
    if (signature == systemShellManager->lastDisplaySignature)
        return;
    systemShellManager->lastDisplaySignature = signature;
    logLine ("[MainComponent] Display configuration changed: " + signature);
    applyMainWindowSize();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dspBackground);
}

void MainComponent::resized() {}

void MainComponent::timerCallback (int timerID)
{
    if (timerID == displayCheckTimerId)
        onDisplayCheck();
}

juce::ApplicationCommandTarget* MainComponent::getNextCommandTarget() { return nullptr; }

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    if (menuCommandManager != nullptr)
        menuCommandManager->getAllCommands (commands);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (menuCommandManager != nullptr)
        menuCommandManager->getCommandInfo (commandID, result);
}

bool MainComponent::perform (const InvocationInfo& info)
{
    return menuCommandManager != nullptr && menuCommandManager->perform (info);
}
