// The main window's keyboard handling and its URL-scheme commands.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Search/SearchManager.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/Shell/MainWindowFocusOrder.h"
#include "UI/Shell/WindowMenuBar.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"

using mainwindow::logLine;

double MainComponent::adaptiveSeekStep (double duration)
{
    if (duration >= 1800.0)
        return 30.0;
    if (duration >= 300.0)
        return 15.0;
    return 10.0;
}

double MainComponent::adaptiveSeekTarget (double position, double duration, bool forward)
{
    const double step = adaptiveSeekStep (duration);
    if (forward)
        return position + step < duration ? position + step : duration;
    return position - step > 0.0 ? position - step : 0.0;
}

void MainComponent::adaptiveSeek (bool forward)
{
    auto& e = playbackEngine;
    const double duration = juce::jmax (0.0, e.getTransportLengthSeconds());
    const double position = juce::jmax (0.0, e.transportSource.getCurrentPosition());
    e.seekToPosition (adaptiveSeekTarget (position, duration, forward));
}

bool MainComponent::performHotkeyAction (HotkeyManager::HotkeyAction& action)
{
    auto* engine = hotkeyManager.engine;
    const auto& name = action.name;
    if (engine == nullptr)
    {
        if (action.callback)
            action.callback();
        return true;
    }

    if (name == "Play/Pause")
        engine->playPauseToggle();
    else if (name == "Stop / Exit Visualization")
    {
        engine->stop();
        if (action.callback)
            action.callback();
    }
    else if (name == "Forward 10s")
        engine->forward10Seconds();
    else if (name == "Rewind 10s")
        engine->rewind10Seconds();
    else if (name == "Previous")
        engine->playPreviousFile();
    else if (name == "Next")
        engine->playNextFile(); // advances in every play order, as every other next control does
    else if (name == "Random Mode")
        engine->setPlaybackMode (PlaybackEngine::Random);
    else if (name == "Sequential Mode")
        engine->setPlaybackMode (PlaybackEngine::Sequential);
    else if (name == "Repeat One")
        engine->setPlaybackMode (PlaybackEngine::RepeatOne);
    else if (action.callback)
        action.callback();
    return true;
}

void MainComponent::showWindowMenuBar (bool openFirst)
{
    auto* model = PlatformUtils::installedMainMenu();
    if (model == nullptr)
        return;
    if (windowMenuBar == nullptr)
        windowMenuBar = std::make_shared<WindowMenuBar> (*this, *model);
    windowMenuBar->showAt (titleBar != nullptr ? titleBar->getBottom() : 0, openFirst);
}

void MainComponent::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    const bool onlyAlt = modifiers.isAltDown() && ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isCommandDown())
                         && ! modifiers.isAnyMouseButtonDown();
    if (onlyAlt)
    {
        // A text field takes Alt with a letter as its own key, which this window never sees.
        altAlone = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) == nullptr;
        return;
    }
    // Released with no other key or button in between: the bar shows, or hides again.
    const bool released = altAlone && ! modifiers.isAnyModifierKeyDown() && ! modifiers.isAnyMouseButtonDown();
    altAlone = false;
    if (! released)
        return;
    if (windowMenuBar != nullptr && windowMenuBar->isShowingBar())
        windowMenuBar->dismiss();
    else
        showWindowMenuBar (false);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    altAlone = false;

    if (code == juce::KeyPress::F10Key && ! key.getModifiers().isAnyModifierKeyDown())
    {
        showWindowMenuBar (true);
        return true;
    }
    if (code == juce::KeyPress::escapeKey && windowMenuBar != nullptr && windowMenuBar->isShowingBar())
    {
        windowMenuBar->dismiss();
        return true;
    }

    if (isVisualizationActive())
    {
        if (code == juce::KeyPress::escapeKey)
        {
            visualizationManager->exitVisualizationMode();
            return true;
        }
        if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
        {
            adaptiveSeek (code == juce::KeyPress::rightKey);
            return true;
        }
    }

    // While the search popup shows it takes every key: the field hands the navigation keys on.
    // Tab leaves the field, and the search with it, for the next control.
    if (searchManager != nullptr && searchManager->isResultsVisible())
    {
        const auto mods = key.getModifiers();
        if (code == juce::KeyPress::tabKey && ! (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
        {
            searchManager->hideResults();
            return false;
        }
        if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
            searchManager->moveSelection (code == juce::KeyPress::upKey ? -1 : 1);
        else if (code == juce::KeyPress::returnKey)
            searchManager->confirmSelection();
        else if (code == juce::KeyPress::escapeKey)
        {
            searchManager->hideResults();
            if (titleBar != nullptr)
                titleBar->clearSearchText();
        }
        return true;
    }
    if (titleBar != nullptr && key == juce::KeyPress ('k', juce::ModifierKeys::ctrlModifier, 0))
    {
        titleBar->searchEditor.grabKeyboardFocus();
        return true;
    }

    if (auto* action = hotkeyManager.findAction (key))
        return performHotkeyAction (*action);

    // Return plays the selected track of the panel on screen also while its table lacks the focus
    // (after a click on the sidebar, say); a hidden panel's selection is not what the user sees.
    if (code == juce::KeyPress::returnKey && ! key.getModifiers().isAnyModifierKeyDown() && playlistPanelManager != nullptr)
        if (auto* panel = playlistPanelManager->getCurrentPanel();
            panel != nullptr && getCurrentView() == MainView::PlaylistPanel && panel->isVisible())
            return panel->page.playSelectedRow();
    return false;
}

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    MainWindowFocusOrder::Parts parts { *this };
    parts.titleBar = titleBar.get();
    parts.sidebar.push_back (&navList);
    if (sidebarManager != nullptr)
    {
        parts.sidebar.push_back (&sidebarManager->getFolderList());
        parts.sidebar.push_back (&sidebarManager->getToolsList());
    }
    parts.bottomBar = &bottomBar;
    return std::make_unique<MainWindowFocusOrder> (std::move (parts));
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

double MainComponent::readUrlNumber (const juce::String& text)
{
    // A decimal number read from the start of the text; nothing numeric reads as 0.
    if (text.isEmpty())
        return 0.0;
    auto p = text.getCharPointer();
    const double v = juce::CharacterFunctions::readDoubleValue (p);
    return std::isfinite (v) ? v : 0.0;
}

void MainComponent::handleUrlScheme (const juce::String& url)
{
    if (url.trim().isEmpty())
        return;
    const auto c = parseUrlCommand (url);
    // A bare link (the widget's click) opens the player, as a second start without arguments does.
    if (c.command.removeCharacters ("/").isEmpty())
    {
        logLine ("[URL] bring the window forward");
        if (systemShellManager != nullptr)
            systemShellManager->showFromTray();
        return;
    }

    auto& e = playbackEngine;
    const auto& cmd = c.command;
    const auto known = [&cmd] (std::initializer_list<const char*> names)
    {
        for (auto* n : names)
            if (cmd == n)
                return true;
        return false;
    };
    if (! known ({ "play", "toggle", "pause", "stop", "next", "previous", "prev", "shuffle", "favorite",
                   "rewind", "forward", "seek", "open", "search" }))
        return;

    // The link comes from another program: the log keeps the start of what it carries.
    logLine ("[URL] " + cmd + (c.query.isNotEmpty() ? "?" + korvo::escapeForLog (c.query, 200) : juce::String()));

    // "play" is the play/pause toggle, as "toggle" is: the desktop's PlayPause call and the play
    // intent send it to pause as well.
    if (cmd == "play" || cmd == "toggle")
        e.playPauseToggle();
    else if (cmd == "pause")
        e.pause();
    else if (cmd == "stop")
        e.stop();
    else if (cmd == "next")
        e.playNextFile();
    else if (cmd == "previous" || cmd == "prev")
        e.playPreviousFile();
    else if (cmd == "shuffle")
        e.cyclePlaybackMode();
    else if (cmd == "favorite")
        e.toggleFavoriteForCurrentTrack();
    else if (cmd == "rewind" || cmd == "forward" || cmd == "seek")
    {
        const double duration = e.getTransportLengthSeconds();
        if (! (duration > 0.0))
            return;
        const double position = juce::jmax (0.0, e.transportSource.getCurrentPosition());
        if (cmd == "seek")
        {
            const double p = readUrlNumber (getUrlQueryParam (c.query, "pos"));
            if (p >= 0.0)
                e.seekToPosition (juce::jmin (duration, p));
            return;
        }
        const double value = readUrlNumber (getUrlQueryParam (c.query, "seconds"));
        const double step = value > 0.0 ? value : 10.0;
        e.seekToPosition (cmd == "rewind" ? juce::jmax (position - step, 0.0) : juce::jmin (duration, position + step));
    }
    else if (cmd == "open")
    {
        const auto path = juce::URL::removeEscapeChars (getUrlQueryParam (c.query, "path"));
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            openAndPlayFile (path);
    }
    else if (cmd == "search")
    {
        // Also with an empty "q": the recent searches then show. The search is something to
        // look at: a window in the tray, minimised or behind another program comes forward.
        if (searchManager != nullptr)
        {
            if (systemShellManager != nullptr)
                systemShellManager->showFromTray();
            searchManager->showSearchWithQuery (juce::URL::removeEscapeChars (getUrlQueryParam (c.query, "q"))
                                                    .substring (0, SearchManager::longestLinkQuery));
        }
    }
}
