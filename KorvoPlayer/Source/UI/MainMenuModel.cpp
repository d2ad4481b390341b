/*
 * Builds the six menus of the main menu bar afresh on each request, from the state that the
 * window, its managers and the playback engine hold at that moment. JUCE asks getMenuBarNames for
 * the titles and getMenuForIndex for one menu. The builders add commands through addCommand, which
 * lets the window decide tick and enabled state, while recent files and visualisation entries
 * carry their own actions. A command run through the watched manager leads to requestRebuild,
 * which notifies JUCE and defers the native bar's rebuild. Where a manager is null, the builders
 * show an off state or leave entries out.
 */
#include "UI/MainMenuModel.h"
#include "UI/MainComponent.h"
#include "UI/MenuCommandManager.h"
#include "UI/SessionManager.h"
#include "UI/SvgIcons.h"
#include "UI/SystemShellManager.h"
#include "UI/ToolsManager.h"
#include "UI/Theme.h"
#include "UI/VisualizationManager.h"
#include "Platform/PlatformUtils.h"

namespace
{
using Cmd = MenuCommandManager;
constexpr float iconSize = 16.0f;

using MenuIconFactory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
// Keeps the menu icons at one size. The default colour serves ordinary items; a caller passes
// another to mark an active state, as the favourite and repeat items do.
std::unique_ptr<juce::Drawable> menuIcon (MenuIconFactory factory, juce::Colour colour = Theme::Colours::menuIcon)
{
    return factory (iconSize, colour, 255);
}

// Translation keys indexed by style number, so the order matters: entry 2, "StaticStyleJazz",
// names style 2. The menu stores the same number in staticStyle, so a key inserted in the middle
// would shift the later names onto other styles.
const char* const staticStyleKeys[] = {
    "StaticStyleMidnight", "StaticStyleSunset", "StaticStyleJazz", "StaticStyleViolet", "StaticStyleMint",
    "StaticStyleRoseGold", "StaticStyleOcean", "StaticStyleNeon", "StaticStyleForest", "StaticStyleCyber",
    "StaticStyleWine", "StaticStyleCream", "StaticStyleCyberpunk", "StaticStyleMinimal", "StaticStyleRetro",
    "StaticStyleAurora", "StaticStyleVinyl", "StaticStyleGlitch", "StaticStyleParticle", "StaticStyleLiquid",
    "StaticStylePixel", "StaticStyleForestAurora", "StaticStyleSunsetBands", "StaticStyleRadialSun", "StaticStyleOrbs",
    "StaticStyleVignette", "StaticStyleNeonGrid", "StaticStyleGrain", "StaticStyleDualTone", "StaticStyleAuroraGlow"
};
// This effect has a submenu of its own, which is why the loop over ordinary effects stops at 13.
constexpr int staticBackgroundEffect = 14;
// The visualisation effects that upscale video: AdaptiveSharpen and FSRCNNX.
constexpr int superResolutionEffects[] = { 7, 8 };
} // namespace

juce::String MainMenuModel::staticStyleKey (int style)
{
    if (style == autoStaticStyle)
        return "StaticStyleAuto";
    // The table holds 30 keys, so 29 is the last valid index. A negative style, or a larger one
    // that is not the automatic style, gives an empty string instead of a read outside the array.
    return juce::isPositiveAndBelow (style, (int) std::size (staticStyleKeys)) ? juce::String (staticStyleKeys[style]) : juce::String();
}

MainMenuModel::MainMenuModel (juce::ApplicationCommandManager& cm, MainComponent* mc) : commandManager (cm), mainComponent (mc)
{
    // Watching the manager is what makes JUCE call applicationCommandInvoked below. The manager
    // must outlive this model, since the model and the items it builds keep pointers to it.
    setApplicationCommandManagerToWatch (&commandManager);
}

MainMenuModel::~MainMenuModel()
{
    setApplicationCommandManagerToWatch (nullptr);
}

juce::StringArray MainMenuModel::getMenuBarNames()
{
    // The position of a title is the index that getMenuForIndex receives, so both lists must
    // change together: "Tools" is fifth here and case 4 there.
    return { TRANS ("File"), TRANS ("View"), TRANS ("Playback"), TRANS ("Settings"), TRANS ("Tools"), TRANS ("Help") };
}

// Static in effect: all it needs comes in as arguments. The label wins over the registered name,
// but the ticked argument is only a fallback, used when the window does not describe the command.
void MainMenuModel::addCommandItemWithIcon (juce::PopupMenu& menu, juce::ApplicationCommandManager& cm, MainComponent* mc,
                                            int commandId, std::unique_ptr<juce::Drawable> itemIcon, bool ticked,
                                            const juce::String& label)
{
    juce::PopupMenu::Item item;
    item.text = label;
    // Without a label the item takes the name the command was registered under; an unregistered
    // command would leave the text empty.
    if (item.text.isEmpty())
        if (auto* registered = cm.getCommandForID (commandId))
            item.text = registered->shortName;
    item.itemID = commandId;
    // With a command manager set, JUCE invokes the command itself when the item is chosen, so no
    // action is needed here.
    item.commandManager = &cm;
    item.image = std::move (itemIcon);
    item.isEnabled = true;
    item.isTicked = ticked;

    if (commandId != 0 && mc != nullptr)
    {
        // The info starts with an empty short name, and MainComponent::getCommandInfo leaves it
        // alone when it has no menu command manager. A name filled in therefore shows that the
        // command was described and its flags can be used; otherwise the item stays enabled with
        // the caller's tick.
        juce::ApplicationCommandInfo info (commandId);
        mc->getCommandInfo (commandId, info);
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
    addCommandItemWithIcon (menu, commandManager, mainComponent, commandId, std::move (itemIcon), ticked, label);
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
            // The tools manager fills this menu itself; without one the menu stays empty, but its
            // title remains in the bar.
            if (mainComponent != nullptr && mainComponent->getToolsManager() != nullptr)
                mainComponent->getToolsManager()->fillToolsMenu (menu);
            return menu;
        }
        case 5:
        {
            juce::PopupMenu menu;
            addCommand (menu, Cmd::appHelp, menuIcon (SvgIcons::createHelpIcon));
            return menu;
        }
        default: return {};
    }
}

juce::PopupMenu MainMenuModel::buildFileMenu()
{
    juce::PopupMenu menu;
    addCommand (menu, Cmd::openAudioFile, menuIcon (SvgIcons::createMusicNoteIcon));
    addCommand (menu, Cmd::openFolder, menuIcon (SvgIcons::createFolderIcon));

    if (auto* session = mainComponent != nullptr ? mainComponent->getSessionManager() : nullptr)
    {
        juce::PopupMenu recent;
        const auto paths = session->recentAudioFiles.getAllFilenames();
        // The actions below may run after the window has gone, so they hold a SafePointer, which
        // turns null then, and not the raw pointer.
        juce::Component::SafePointer<MainComponent> window (mainComponent);
        for (const auto& path : paths)
        {
            const juce::File file (path);
            // The folder name tells files of the same name apart: /Music/Album/Song.mp3 reads
            // "Song.mp3  -  Album". The action captures the path, not its position, so a list that
            // changes meanwhile cannot make it open another file.
            recent.addItem (file.getFileName() + "  -  " + file.getParentDirectory().getFileName(), [window, path]
            {
                if (window != nullptr && window->getSessionManager() != nullptr)
                    window->getSessionManager()->openRecentAudioFile (path);
            });
        }
        // A disabled line stands in for an empty list, so the submenu still opens and explains
        // itself.
        if (paths.isEmpty())
            recent.addItem (TRANS ("NoRecentFiles"), false, false, nullptr);
        menu.addSubMenu (TRANS ("OpenRecent"), recent, true, menuIcon (SvgIcons::createHistoryIcon));

        juce::PopupMenu::Item clear (TRANS ("ClearRecentFiles"));
        clear.itemID = clearRecentFilesItem;
        clear.image = menuIcon (SvgIcons::createDeleteIcon);
        // One item clears both the audio and the wallpaper lists, so a single entry in either is
        // enough to enable it.
        clear.isEnabled = session->recentAudioFiles.getNumFiles() > 0 || session->recentWallpaperFiles.getNumFiles() > 0;
        clear.action = [window]
        {
            if (window == nullptr || window->getSessionManager() == nullptr)
                return;
            auto* s = window->getSessionManager();
            s->recentAudioFiles.clear();
            s->recentWallpaperFiles.clear();
            // Saved after both lists are emptied, so that the stored lists match; the callback
            // comes last, when a menu built in response already sees them empty.
            s->saveRecentFilesLists();
            if (window->onMenuStateChanged)
                window->onMenuStateChanged();
        };
        menu.addItem (std::move (clear));
    }

    addCommand (menu, Cmd::rescanAllFolders, menuIcon (SvgIcons::createRefreshIcon));
    menu.addSeparator();
    addCommand (menu, Cmd::closeWindow, menuIcon (SvgIcons::createCloseIcon));
    return menu;
}

juce::PopupMenu MainMenuModel::buildViewMenu()
{
    juce::PopupMenu menu;
    auto* commands = mainComponent != nullptr ? mainComponent->getMenuCommandManager() : nullptr;
    auto* shell = mainComponent != nullptr ? mainComponent->getShellManager() : nullptr;

    // A window not yet attached counts as not full screen, so the item then offers to enter it.
    const bool fullScreen = mainComponent != nullptr && mainComponent->mainWindow != nullptr && mainComponent->mainWindow->isFullScreen();
    addCommand (menu, Cmd::toggleFullScreen, menuIcon (SvgIcons::createMaximizeIcon), false,
                TRANS (fullScreen ? "ExitFullScreen" : "EnterFullScreen"));

    // The hook may be unset, and calling an empty std::function throws, hence the test before the
    // call. An unset hook reads as hidden.
    const bool miniShown = commands != nullptr && commands->hooks.isMiniPlayerVisible && commands->hooks.isMiniPlayerVisible();
    addCommand (menu, Cmd::miniPlayer, menuIcon (SvgIcons::createMiniWindowIcon), false, TRANS (miniShown ? "ExitMiniPlayer" : "EnterMiniPlayer"));

    const bool notch = commands != nullptr && commands->hooks.isNotchMiniPlayerActive && commands->hooks.isNotchMiniPlayerActive();
    addCommand (menu, Cmd::notchMiniPlayer, menuIcon (SvgIcons::createMiniWindowIcon), notch, TRANS ("NotchMiniPlayer"));

    const bool awake = shell != nullptr && shell->keepScreenOn;
    addCommand (menu, Cmd::keepScreenOn, menuIcon (SvgIcons::createEyeIcon), awake, TRANS (awake ? "DisableKeepScreenOn" : "EnableKeepScreenOn"));

    const bool wallpaper = mainComponent != nullptr && mainComponent->isDesktopWallpaperEnabled();
    addCommand (menu, Cmd::desktopWallpaper, menuIcon (SvgIcons::createDesktopWallpaperIcon), wallpaper,
                TRANS (wallpaper ? "DisableWallpaper" : "EnableWallpaper"));

    if (auto* session = mainComponent != nullptr ? mainComponent->getSessionManager() : nullptr)
    {
        juce::PopupMenu recent;
        const auto paths = session->recentWallpaperFiles.getAllFilenames();
        juce::Component::SafePointer<MainComponent> window (mainComponent);
        for (const auto& path : paths)
            recent.addItem (juce::File::createFileWithoutCheckingPath (path).getFileName(), [window, path]
            {
                if (window != nullptr && window->getSessionManager() != nullptr)
                    window->getSessionManager()->openRecentWallpaper (path);
            });
        if (paths.isEmpty())
            recent.addItem (TRANS ("NoRecentFiles"), false, false, nullptr);
        menu.addSubMenu (TRANS ("RecentWallpapers"), recent, true, menuIcon (SvgIcons::createHistoryIcon));
    }

    menu.addSeparator();
    menu.addSubMenu (TRANS ("VisualizationMode"), buildVisualisationMenu(), true);
    menu.addSeparator();
    addCommand (menu, Cmd::minimise, menuIcon (SvgIcons::createMinimizeIcon));
    addCommand (menu, Cmd::bringAllToFront, menuIcon (SvgIcons::createGridIcon));
    return menu;
}

juce::PopupMenu MainMenuModel::buildVisualisationMenu()
{
    juce::PopupMenu menu;
    auto* vis = mainComponent != nullptr ? mainComponent->getVisualizationManager() : nullptr;
    // The value -1 matches no effect, so nothing is ticked while there is no visualisation
    // manager.
    const int current = vis != nullptr ? vis->currentEffect : -1;
    const bool highDefinition = vis != nullptr && vis->highDefinition;
    juce::Component::SafePointer<MainComponent> window (mainComponent);

    // An effect's item: named, ticked while current, choosing it makes it current.
    auto effectItem = [window, current] (int effect)
    {
        juce::PopupMenu::Item item (TRANS (Cmd::visualisationEffectKey (effect)));
        item.isTicked = effect == current;
        item.action = [window, effect]
        {
            if (window != nullptr && window->getVisualizationManager() != nullptr)
                window->getVisualizationManager()->setVisualizationEffect (effect);
        };
        return item;
    };

    // Without high definition this lists effects 0 to 5. With it, 6 and 9 to 13 join them, while 7
    // and 8 are left to the super-resolution submenu.
    for (int effect = 0; effect <= 13; ++effect)
    {
        if (effect == 7 || effect == 8)
            continue;
        if ((effect == 6 || effect >= 9) && ! highDefinition)
            continue;
        menu.addItem (effectItem (effect));
    }

    // The upscalers, offered while no open view is larger than full HD (no view is open yet).
    if (highDefinition && mainComponent != nullptr)
    {
        juce::PopupMenu upscalers;
        for (const int effect : superResolutionEffects)
            upscalers.addItem (effectItem (effect));
        if (upscalers.getNumItems() > 0)
            menu.addSubMenu (TRANS ("SuperResolution"), upscalers, true);
    }

    juce::PopupMenu styles;
    const int currentStyle = vis != nullptr ? vis->staticStyle : -1;
    for (int i = 0; i <= autoStaticStyle; ++i)
    {
        // Puts the automatic style first although it has the highest number: i = 0 gives
        // autoStaticStyle, i = 1 gives style 0, i = 2 gives style 1, and so on up to
        // autoStaticStyle - 1.
        const int style = i == 0 ? autoStaticStyle : i - 1;
        juce::PopupMenu::Item item (TRANS (staticStyleKey (style)));
        // Both conditions are needed: a style stays stored while another effect is current, and
        // must not look active then.
        item.isTicked = current == staticBackgroundEffect && currentStyle == style;
        item.action = [window, style]
        {
            if (window == nullptr || window->getVisualizationManager() == nullptr)
                return;
            auto* manager = window->getVisualizationManager();
            // No view is open yet: the style waits for the next one.
            manager->staticStyle = juce::jlimit (0, autoStaticStyle, style);
            // Comes after the style is stored, so the new style is already in place when the
            // effect changes.
            manager->setVisualizationEffect (staticBackgroundEffect);
        };
        styles.addItem (std::move (item));
    }
    menu.addSubMenu (TRANS ("StaticBackground"), styles, current == staticBackgroundEffect);
    return menu;
}

juce::PopupMenu MainMenuModel::buildPlaybackMenu()
{
    juce::PopupMenu menu;
    bool playing = false, favourite = false, repeat = false;
    if (mainComponent != nullptr)
    {
        auto& engine = mainComponent->getPlaybackEngine();
        // Radio counts as playing too, so the item offers Pause for a station as well as for a
        // file.
        playing = engine.isPlaying.load() || engine.radioActive.load();
        const auto& path = engine.currentFile.filePath;
        // With no current file the library is not asked, and the item offers to add.
        favourite = path.isNotEmpty() && mainComponent->getMusicLibrary().isFavorite (path);
        // Any mode other than 0 counts as repeat here; modes 1 and 2 give the same item.
        repeat = engine.playbackMode != 0;
    }

    if (playing)
        addCommand (menu, Cmd::playPause, menuIcon (SvgIcons::createPauseIcon), false, TRANS ("Pause"));
    else
        addCommand (menu, Cmd::playPause, menuIcon (SvgIcons::createPlayIcon), false, TRANS ("Play"));
    addCommand (menu, Cmd::nextTrack, menuIcon (SvgIcons::createNextIcon));
    addCommand (menu, Cmd::previousTrack, menuIcon (SvgIcons::createPrevIcon));
    addCommand (menu, Cmd::stop, menuIcon (SvgIcons::createStopIcon));
    menu.addSeparator();
    addCommand (menu, Cmd::rewind10, menuIcon (SvgIcons::createRewindIcon));
    addCommand (menu, Cmd::forward10, menuIcon (SvgIcons::createForwardIcon));
    menu.addSeparator();
    if (favourite)
        addCommand (menu, Cmd::toggleFavourite, menuIcon (SvgIcons::createHeartIcon, Theme::Colours::favoritesHeartBgStart), true,
                    TRANS ("RemoveFromFavorites"));
    else
        addCommand (menu, Cmd::toggleFavourite, menuIcon (SvgIcons::createHeartIcon), false, TRANS ("AddToFavorites"));
    if (repeat)
        addCommand (menu, Cmd::cyclePlaybackMode, menuIcon (SvgIcons::createRepeatIcon, Theme::Colours::accent), true, TRANS ("DisableRepeat"));
    else
        addCommand (menu, Cmd::cyclePlaybackMode, menuIcon (SvgIcons::createRepeatIcon), false, TRANS ("EnableRepeat"));
    menu.addSeparator();
    addCommand (menu, Cmd::volumeUp, menuIcon (SvgIcons::createVolumeIcon));
    addCommand (menu, Cmd::volumeDown, menuIcon (SvgIcons::createVolumeIcon));
    addCommand (menu, Cmd::clearQueue, menuIcon (SvgIcons::createPlaylistIcon));
    return menu;
}

juce::PopupMenu MainMenuModel::buildSettingsMenu()
{
    juce::PopupMenu menu;
    addCommand (menu, Cmd::settingsCommand, menuIcon (SvgIcons::createSettingsIcon));
    menu.addSeparator();

    auto* commands = mainComponent != nullptr ? mainComponent->getMenuCommandManager() : nullptr;
    const bool dspShown = commands != nullptr && commands->hooks.isDspPanelVisible && commands->hooks.isDspPanelVisible();
    addCommand (menu, Cmd::openDsp, menuIcon (SvgIcons::createDspIcon), false, TRANS (dspShown ? "CloseDSP" : "OpenDSP"));

    juce::PopupMenu effects;
    bool direct = false;
    if (mainComponent != nullptr)
    {
        auto& engine = mainComponent->getPlaybackEngine();
        // An engine without a DSP source counts as not direct.
        direct = engine.dspSource != nullptr && engine.dspSource->passthrough.load();
    }
    addCommand (effects, Cmd::directMode, nullptr, direct, TRANS ("Direct"));
    effects.addSeparator();
    if (mainComponent != nullptr)
    {
        // The callback refers to the local submenu, so it may only run during this call. Each
        // toggle's id is mapped to a command id, which lets the item go through the same path as
        // other commands; isEnabled is read now, for the tick.
        mainComponent->getPlaybackEngine().forEachEffectToggle (
            [this, &effects] (const char* name, int toggleId, std::function<bool()> isEnabled, auto)
            { addCommand (effects, Cmd::effectToggleCommand (toggleId), nullptr, isEnabled(), TRANS (name)); });
    }
    else
    {
        effects.addItem (noEffectsItem, TRANS ("NoEffects"), false, false);
    }
    menu.addSubMenu (TRANS ("DSPEffects"), effects, true);
    menu.addSeparator();
    addCommand (menu, Cmd::lyricsSettings, menuIcon (SvgIcons::createLyricsIcon));
    return menu;
}

// Nothing to do: items carry either a command manager or an action, and JUCE runs those itself.
void MainMenuModel::menuItemSelected (int, int) {}

void MainMenuModel::applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&)
{
    // JUCE announces a command just before performing it, so reading ticks and labels right here
    // would still give the old state.
    requestRebuild();
}

void MainMenuModel::requestRebuild()
{
    menuItemsChanged();
    // JUCE merges triggers that arrive before the message loop handles them, so three requests in
    // a row cost one native rebuild.
    rebuilder.triggerAsyncUpdate();
}

void MainMenuModel::Rebuilder::handleAsyncUpdate()
{
    // Counts the merged updates, not the requests, and does so even where no native menu is
    // installed.
    ++model.rebuilds;
    if (PlatformUtils::isNativeMainMenuInstalled())
        PlatformUtils::TB_rebuildNativeMainMenuBar();
}
