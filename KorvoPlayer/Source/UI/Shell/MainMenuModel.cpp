/*
 * Builds the menu bar's six menus from the state of the moment: each request for a menu makes it
 * anew, and nothing is kept between requests. The state is reached through the look-ups in host,
 * which may be unset or return null; the builders then fall back to a plain label, an unticked
 * item or a left-out section. Items are either commands, made through addCommand and run by the
 * command manager, or carry an action of their own that looks its target up again when chosen.
 * Invoked commands lead to requestRebuild, which refreshes the menus and the native bar.
 */
#include "UI/Shell/MainMenuModel.h"
#include "Library/MusicLibrary.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/VisualizationManager.h"
#include "Platform/PlatformUtils.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
using Cmd = MenuCommandManager;
constexpr float menuIconSize = 16.0f;


// The position is the style's number, from 0 to 29: style 2 is "StaticStyleJazz". Moving or
// inserting an entry changes what the existing numbers mean, so new styles belong at the end.
const char* const staticStyleKeys[] = {
    "StaticStyleMidnight", "StaticStyleSunset", "StaticStyleJazz", "StaticStyleViolet", "StaticStyleMint",
    "StaticStyleRoseGold", "StaticStyleOcean", "StaticStyleNeon", "StaticStyleForest", "StaticStyleCyber",
    "StaticStyleWine", "StaticStyleCream", "StaticStyleCyberpunk", "StaticStyleMinimal", "StaticStyleRetro",
    "StaticStyleAurora", "StaticStyleVinyl", "StaticStyleGlitch", "StaticStyleParticle", "StaticStyleLiquid",
    "StaticStylePixel", "StaticStyleForestAurora", "StaticStyleSunsetBands", "StaticStyleRadialSun", "StaticStyleOrbs",
    "StaticStyleVignette", "StaticStyleNeonGrid", "StaticStyleGrain", "StaticStyleDualTone", "StaticStyleAuroraGlow"
};
// The number lies just past the 0 to 13 that the visualisation menu loops over; this effect has a
// submenu of styles instead of a plain item.
constexpr int staticBackgroundEffect = 14;
// The visualisation effects that upscale video: AdaptiveSharpen and FSRCNNX.
constexpr int superResolutionEffects[] = { 7, 8 };
} // namespace

namespace mainmenu_detail
{
using IconFactory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
// Makes a new drawable on each call, because the menu item takes ownership of it.
std::unique_ptr<juce::Drawable> icon (IconFactory factory, juce::Colour colour = Theme::Colours::menuIcon)
{
    return factory (menuIconSize, colour, 255);
}
} // namespace mainmenu_detail

// Gives the translation key of a style. The automatic style is tested first because it has no
// entry in the table; other numbers outside 0 to 29, negative ones included, give an empty string.
juce::String MainMenuModel::staticStyleKey (int style)
{
    if (style == autoStaticStyle)
        return "StaticStyleAuto";
    return juce::isPositiveAndBelow (style, (int) std::size (staticStyleKeys)) ? juce::String (staticStyleKeys[style]) : juce::String();
}

// Watching the manager is what makes JUCE call applicationCommandInvoked here. The manager is held
// by reference and must outlive the model, since the destructor still uses it.
MainMenuModel::MainMenuModel (juce::ApplicationCommandManager& cm, Host h) : commandManager (cm), host (std::move (h))
{
    setApplicationCommandManagerToWatch (&commandManager);
}

MainMenuModel::~MainMenuModel()
{
    // Stops watching, so the command manager does not go on calling a destroyed model.
    setApplicationCommandManagerToWatch (nullptr);
}

// The order must match the cases in getMenuForIndex, which goes by position and ignores the name.
juce::StringArray MainMenuModel::getMenuBarNames()
{
    return { TRANS ("File"), TRANS ("View"), TRANS ("Playback"), TRANS ("Settings"), TRANS ("Tools"), TRANS ("Help") };
}

// Makes a command item by hand, so that it can have an icon and a label that changes with the
// state. An empty label falls back to the command's registered short name.
void MainMenuModel::addCommandItemWithIcon (juce::PopupMenu& menu, juce::ApplicationCommandManager& cm, juce::ApplicationCommandTarget* target,
                                            int commandId, std::unique_ptr<juce::Drawable> itemIcon, bool ticked,
                                            const juce::String& label)
{
    juce::PopupMenu::Item item;
    item.text = label;
    if (item.text.isEmpty())
        if (auto* registered = cm.getCommandForID (commandId))
            item.text = registered->shortName;
    // The id and the manager together let JUCE invoke the command when the item is chosen; no
    // action is needed.
    item.itemID = commandId;
    item.commandManager = &cm;
    item.image = std::move (itemIcon);
    item.isEnabled = true;
    item.isTicked = ticked;

    // The target has the last word on tick and enabling. If the caller passes ticked as true but
    // the target's flags lack isTicked, the item ends up unticked. A target that does not know the
    // command leaves shortName empty, and the caller's values stand.
    if (commandId != 0 && target != nullptr)
    {
        juce::ApplicationCommandInfo info (commandId);
        target->getCommandInfo (commandId, info);
        if (info.shortName.isNotEmpty())
        {
            item.isTicked = (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
            item.isEnabled = (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
        }
    }
    menu.addItem (std::move (item));
}

void MainMenuModel::addCommand (juce::PopupMenu& menu, int commandId, std::unique_ptr<juce::Drawable> itemIcon, bool ticked,
                                const juce::String& label)
{
    addCommandItemWithIcon (menu, commandManager, host.commandTarget, commandId, std::move (itemIcon), ticked, label);
}

juce::PopupMenu MainMenuModel::getMenuForIndex (int index, const juce::String&)
{
    switch (index)
    {
        case 0: return buildFileMenu();
        case 1: return buildViewMenu();
        case 2: return buildPlaybackMenu();
        case 3: return buildSettingsMenu();
        case 4:
        {
            juce::PopupMenu menu;
            // The look-up itself may be unset, so it is tested before it is called; without tools
            // the menu stays empty.
            if (auto* tools = host.tools ? host.tools() : nullptr)
                tools->fillToolsMenu (menu);
            return menu;
        }
        case 5:
        {
            juce::PopupMenu menu;
            addCommand (menu, Cmd::appHelp, mainmenu_detail::icon (SvgIcons::createHelpIcon));
            return menu;
        }
        default: return {};
    }
}

juce::PopupMenu MainMenuModel::buildFileMenu()
{
    juce::PopupMenu menu;
    addCommand (menu, Cmd::openAudioFile, mainmenu_detail::icon (SvgIcons::createMusicNoteIcon));
    addCommand (menu, Cmd::openFolder, mainmenu_detail::icon (SvgIcons::createFolderIcon));

    // Without a session the recent files and the item that clears them are left out, and the rest
    // of the menu is still built.
    if (auto* session = host.session ? host.session() : nullptr)
    {
        juce::PopupMenu recent;
        const auto paths = session->recentAudioFiles.getAllFilenames();
        // Items may be chosen after this model is gone: they hold the host's look-ups.
        const auto sessionOf = host.session;
        for (const auto& path : paths)
        {
            // The folder's name tells equal file names apart: "/music/Jazz/01.mp3" reads "01.mp3
            // -  Jazz".
            const juce::File file (path);
            recent.addItem (file.getFileName() + "  -  " + file.getParentDirectory().getFileName(), [sessionOf, path]
            {
                // sessionOf needs no test here, as it was callable when the menu was built; its
                // result does, as the session may be gone by now.
                if (auto* s = sessionOf())
                    s->openRecentAudioFile (path);
            });
        }
        // A greyed entry says that the list is empty, instead of an empty submenu.
        if (paths.isEmpty())
            recent.addItem (TRANS ("NoRecentFiles"), false, false, nullptr);
        menu.addSubMenu (TRANS ("OpenRecent"), recent, true, mainmenu_detail::icon (SvgIcons::createHistoryIcon));

        juce::PopupMenu::Item clear (TRANS ("ClearRecentFiles"));
        clear.itemID = clearRecentFilesItem;
        clear.image = mainmenu_detail::icon (SvgIcons::createDeleteIcon);
        // The item clears the audio and the wallpaper list together, so one entry in either is
        // enough to enable it.
        clear.isEnabled = session->recentAudioFiles.getNumFiles() > 0 || session->recentWallpaperFiles.getNumFiles() > 0;
        // Both functions are copied into the action, so it does not touch the model. The lists are
        // saved after clearing, and the state callback comes last, when there is nothing left to
        // change.
        clear.action = [sessionOf, changed = host.menuStateChanged]
        {
            auto* s = sessionOf();
            if (s == nullptr)
                return;
            s->recentAudioFiles.clear();
            s->recentWallpaperFiles.clear();
            s->saveRecentFilesLists();
            if (changed)
                changed();
        };
        menu.addItem (std::move (clear));
    }

    addCommand (menu, Cmd::rescanAllFolders, mainmenu_detail::icon (SvgIcons::createRefreshIcon));
    menu.addSeparator();
    addCommand (menu, Cmd::closeWindow, mainmenu_detail::icon (SvgIcons::createCloseIcon));
    return menu;
}

// Most state items name what a click would do next, so a full-screen window shows
// "ExitFullScreen". A missing look-up, manager or hook reads as off.
juce::PopupMenu MainMenuModel::buildViewMenu()
{
    juce::PopupMenu menu;
    auto* commands = host.commands ? host.commands() : nullptr;
    auto* shell = host.shell ? host.shell() : nullptr;

    const bool fullScreen = host.isFullScreen && host.isFullScreen();
    addCommand (menu, Cmd::toggleFullScreen, mainmenu_detail::icon (SvgIcons::createMaximizeIcon), false,
                TRANS (fullScreen ? "ExitFullScreen" : "EnterFullScreen"));

    const bool miniShown = commands != nullptr && commands->hooks.isMiniPlayerVisible && commands->hooks.isMiniPlayerVisible();
    addCommand (menu, Cmd::miniPlayer, mainmenu_detail::icon (SvgIcons::createMiniWindowIcon), false, TRANS (miniShown ? "ExitMiniPlayer" : "EnterMiniPlayer"));

    // The label stays the same in both states; only the tick tells them apart.
    const bool notch = commands != nullptr && commands->hooks.isNotchMiniPlayerActive && commands->hooks.isNotchMiniPlayerActive();
    addCommand (menu, Cmd::notchMiniPlayer, mainmenu_detail::icon (SvgIcons::createMiniWindowIcon), notch, TRANS ("NotchMiniPlayer"));

    const bool awake = shell != nullptr && shell->keepScreenOn;
    addCommand (menu, Cmd::keepScreenOn, mainmenu_detail::icon (SvgIcons::createEyeIcon), awake, TRANS (awake ? "DisableKeepScreenOn" : "EnableKeepScreenOn"));

    const bool wallpaper = host.isWallpaperEnabled && host.isWallpaperEnabled();
    addCommand (menu, Cmd::desktopWallpaper, mainmenu_detail::icon (SvgIcons::createDesktopWallpaperIcon), wallpaper,
                TRANS (wallpaper ? "DisableWallpaper" : "EnableWallpaper"));

    if (auto* session = host.session ? host.session() : nullptr)
    {
        juce::PopupMenu recent;
        const auto paths = session->recentWallpaperFiles.getAllFilenames();
        const auto sessionOf = host.session;
        // createFileWithoutCheckingPath takes the string as it is, which suits a stored entry that
        // is needed only for its name here.
        for (const auto& path : paths)
            recent.addItem (juce::File::createFileWithoutCheckingPath (path).getFileName(), [sessionOf, path]
            {
                if (auto* s = sessionOf())
                    s->openRecentWallpaper (path);
            });
        if (paths.isEmpty())
            recent.addItem (TRANS ("NoRecentFiles"), false, false, nullptr);
        menu.addSubMenu (TRANS ("RecentWallpapers"), recent, true, mainmenu_detail::icon (SvgIcons::createHistoryIcon));
    }

    menu.addSeparator();
    menu.addSubMenu (TRANS ("VisualizationMode"), buildVisualisationMenu(), true);
    menu.addSeparator();
    addCommand (menu, Cmd::minimise, mainmenu_detail::icon (SvgIcons::createMinimizeIcon));
    addCommand (menu, Cmd::bringAllToFront, mainmenu_detail::icon (SvgIcons::createGridIcon));
    return menu;
}

juce::PopupMenu MainMenuModel::buildVisualisationMenu()
{
    juce::PopupMenu menu;
    auto* vis = host.visualization ? host.visualization() : nullptr;
    // Without a manager -1 stands for the current effect. It equals no effect number, so nothing
    // is ticked.
    const int current = vis != nullptr ? vis->currentEffect : -1;
    const bool highDefinition = vis != nullptr && vis->highDefinition;
    // Items may be chosen after this model is gone: they hold the host's look-up.
    const auto visualizationOf = host.visualization;

    // An effect's item: named, ticked while current, choosing it makes it current.
    auto effectItem = [visualizationOf, current] (int effect)
    {
        juce::PopupMenu::Item item (TRANS (Cmd::visualisationEffectKey (effect)));
        item.isTicked = effect == current;
        // The action captures the effect's number and the look-up by value, because the lambda
        // around it is local to this call.
        item.action = [visualizationOf, effect]
        {
            if (auto* manager = visualizationOf ? visualizationOf() : nullptr)
                manager->setVisualizationEffect (effect);
        };
        return item;
    };

    // In normal definition this lists effects 0 to 5; in high definition also 6 and 9 to 13. 7 and
    // 8 are left for the upscalers' submenu below.
    for (int effect = 0; effect <= 13; ++effect)
    {
        if (effect == 7 || effect == 8)
            continue;
        if ((effect == 6 || effect >= 9) && ! highDefinition)
            continue;
        menu.addItem (effectItem (effect));
    }

    // The upscalers, offered while no open view is larger than full HD (no view is open yet).
    if (highDefinition && host.engine != nullptr)
    {
        juce::PopupMenu upscalers;
        for (const int effect : superResolutionEffects)
            upscalers.addItem (effectItem (effect));
        if (upscalers.getNumItems() > 0)
            menu.addSubMenu (TRANS ("SuperResolution"), upscalers, true);
    }

    juce::PopupMenu styles;
    const int currentStyle = vis != nullptr ? vis->staticStyle : -1;
    // Puts the automatic style on top and the numbered ones after it: i = 0 gives autoStaticStyle,
    // i = 1 gives style 0 and i = 3 gives style 2, "StaticStyleJazz".
    for (int i = 0; i <= autoStaticStyle; ++i)
    {
        const int style = i == 0 ? autoStaticStyle : i - 1;
        juce::PopupMenu::Item item (TRANS (staticStyleKey (style)));
        // The style number alone is not enough for a tick, as the manager keeps it while another
        // effect is current.
        item.isTicked = current == staticBackgroundEffect && currentStyle == style;
        item.action = [visualizationOf, style]
        {
            auto* manager = visualizationOf ? visualizationOf() : nullptr;
            if (manager == nullptr)
                return;
            // No view is open yet: the style waits for the next one.
            manager->staticStyle = juce::jlimit (0, autoStaticStyle, style);
            manager->setVisualizationEffect (staticBackgroundEffect);
        };
        styles.addItem (std::move (item));
    }
    menu.addSubMenu (TRANS ("StaticBackground"), styles, current == staticBackgroundEffect);
    return menu;
}

// Reads the engine once at the start and chooses labels and icons from that. With no engine all
// three flags stay false, so the menu shows Play, AddToFavorites and EnableRepeat.
juce::PopupMenu MainMenuModel::buildPlaybackMenu()
{
    juce::PopupMenu menu;
    bool playing = false, favourite = false, repeat = false;
    if (host.engine != nullptr)
    {
        auto& engine = *host.engine;
        playing = engine.isPlaying.load();
        const auto& path = engine.currentFile.filePath;
        // A favourite is looked up by path, so with no file loaded or no library the track counts
        // as not one.
        favourite = path.isNotEmpty() && host.library != nullptr && host.library->isFavorite (path);
        // Any mode other than 0 counts as repeating for the label.
        repeat = engine.playbackMode != 0;
    }

    // Both branches use the same command; only icon and label differ, and the command itself works
    // out what to do.
    if (playing)
        addCommand (menu, Cmd::playPause, mainmenu_detail::icon (SvgIcons::createPauseIcon), false, TRANS ("Pause"));
    else
        addCommand (menu, Cmd::playPause, mainmenu_detail::icon (SvgIcons::createPlayIcon), false, TRANS ("Play"));
    addCommand (menu, Cmd::nextTrack, mainmenu_detail::icon (SvgIcons::createNextIcon));
    addCommand (menu, Cmd::previousTrack, mainmenu_detail::icon (SvgIcons::createPrevIcon));
    addCommand (menu, Cmd::stop, mainmenu_detail::icon (SvgIcons::createStopIcon));
    menu.addSeparator();
    addCommand (menu, Cmd::rewind10, mainmenu_detail::icon (SvgIcons::createRewindIcon));
    addCommand (menu, Cmd::forward10, mainmenu_detail::icon (SvgIcons::createForwardIcon));
    menu.addSeparator();
    if (favourite)
        addCommand (menu, Cmd::toggleFavourite, mainmenu_detail::icon (SvgIcons::createHeartIcon, Theme::Colours::favoritesHeartBgStart), true,
                    TRANS ("RemoveFromFavorites"));
    else
        addCommand (menu, Cmd::toggleFavourite, mainmenu_detail::icon (SvgIcons::createHeartIcon), false, TRANS ("AddToFavorites"));
    // The label offers on or off, while the command behind it is cyclePlaybackMode.
    if (repeat)
        addCommand (menu, Cmd::cyclePlaybackMode, mainmenu_detail::icon (SvgIcons::createRepeatIcon, Theme::Colours::accent), true, TRANS ("DisableRepeat"));
    else
        addCommand (menu, Cmd::cyclePlaybackMode, mainmenu_detail::icon (SvgIcons::createRepeatIcon), false, TRANS ("EnableRepeat"));
    menu.addSeparator();
    addCommand (menu, Cmd::volumeUp, mainmenu_detail::icon (SvgIcons::createVolumeIcon));
    addCommand (menu, Cmd::volumeDown, mainmenu_detail::icon (SvgIcons::createVolumeIcon));
    addCommand (menu, Cmd::clearQueue, mainmenu_detail::icon (SvgIcons::createPlaylistIcon));
    return menu;
}

juce::PopupMenu MainMenuModel::buildSettingsMenu()
{
    juce::PopupMenu menu;
    addCommand (menu, Cmd::settingsCommand, mainmenu_detail::icon (SvgIcons::createSettingsIcon));
    menu.addSeparator();

    auto* commands = host.commands ? host.commands() : nullptr;
    const bool dspShown = commands != nullptr && commands->hooks.isDspPanelVisible && commands->hooks.isDspPanelVisible();
    addCommand (menu, Cmd::openDsp, mainmenu_detail::icon (SvgIcons::createDspIcon), false, TRANS (dspShown ? "CloseDSP" : "OpenDSP"));

    juce::PopupMenu effects;
    bool direct = false;
    if (host.engine != nullptr)
    {
        auto& engine = *host.engine;
        // dspSource can be missing even when the engine exists; direct mode then shows as off.
        direct = engine.dspSource != nullptr && engine.dspSource->passthrough.load();
    }
    addCommand (effects, Cmd::directMode, nullptr, direct, TRANS ("Direct"));
    effects.addSeparator();
    if (host.engine != nullptr)
    {
        // The engine supplies name, toggle id and state for each effect, and effectToggleCommand
        // turns the id into a command id. The state is read while the menu is built; effects is
        // captured by reference, so the callback may not be kept beyond this call.
        host.engine->forEachEffectToggle (
            [this, &effects] (const char* name, int toggleId, std::function<bool()> isEnabled, auto)
            { addCommand (effects, Cmd::effectToggleCommand (toggleId), nullptr, isEnabled(), TRANS (name)); });
    }
    else
    {
        // A disabled entry with an id of its own, outside the command table, fills the submenu
        // when there is no engine.
        effects.addItem (noEffectsItem, TRANS ("NoEffects"), false, false);
    }
    menu.addSubMenu (TRANS ("DSPEffects"), effects, true);
    menu.addSeparator();
    addCommand (menu, Cmd::lyricsSettings, mainmenu_detail::icon (SvgIcons::createLyricsIcon));
    return menu;
}

// Nothing to do: the items built here run through the command manager or their own action, not
// through this callback.
void MainMenuModel::menuItemSelected (int, int) {}

// An invoked command may have changed a label or a tick, so the menus are refreshed whichever
// command it was.
void MainMenuModel::applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&)
{
    requestRebuild();
}

// menuItemsChanged tells JUCE's own listeners. The native bar follows asynchronously, and several
// requests made before the message loop comes round end in one rebuild.
void MainMenuModel::requestRebuild()
{
    menuItemsChanged();
    rebuilder.triggerAsyncUpdate();
}

void MainMenuModel::Rebuilder::handleAsyncUpdate()
{
    // Counts each rebuild that was carried out, also where no native menu bar is installed and the
    // call below is skipped.
    ++model.rebuilds;
    if (PlatformUtils::isNativeMainMenuInstalled())
        PlatformUtils::TB_rebuildNativeMainMenuBar();
}
