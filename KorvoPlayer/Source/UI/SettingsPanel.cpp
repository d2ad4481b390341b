/*
 * Builds the settings window's frame, fills its scrolling page, and loads the interface language.
 * The constructor creates the sidebar, the search box and an empty viewport; the page has no rows
 * until buildContent runs the section builders, which fill ownedComponents and record each
 * section's top in sectionStarts. A sidebar click goes through showSection to one of those tops,
 * while typing in the search box scrolls to the first matching label. Sidebar entries, builders
 * and section tops share one index, so their orders must agree. Showing and hiding the window also
 * holds and releases the output device.
 */
#include "UI/SettingsPanel.h"
#include "Platform/WorkArea.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Settings/SkinImportResultWindow.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Utils/AssetsManager.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

int SettingsPanel::currentLanguage = 0;

juce::String SettingsPanel::languageFileName (int index)
{
    // A language index is a position in this list, so inserting or reordering names changes what
    // an existing index selects.
    static const char* const files[] = { "en.txt", "zh.txt", "ja.txt", "zh_Hant.txt", "ko.txt", "ar.txt", "pt_BR.txt",
                                         "fr.txt", "de.txt", "id.txt", "ru.txt", "es.txt", "th.txt", "vi.txt" };
    // The unsigned cast covers both ends with one test: -1 becomes a huge number and fails like 14
    // does, while 0 to 13 pass.
    if ((unsigned) index >= (unsigned) std::size (files))
        return {};
    return files[index];
}

namespace settingspanel_detail
{
// The largest language file is a few tens of kilobytes; anything near this is not one.
constexpr juce::int64 maxLanguageFileBytes = 1024 * 1024;

// The table of a language file, or none (logged) when the file is oversized, unreadable, not
// UTF-8 text or holds no entry at all.
std::unique_ptr<juce::LocalisedStrings> readLanguageFile (const juce::File& file)
{
    juce::String text, error;
    // The size limit is handed to the reader, so an oversized file is refused there and arrives
    // here as an ordinary read failure with its reason in error.
    if (! korvo::safeio::readText (file, text, error, maxLanguageFileBytes))
    {
        korvo::logLine ("Language file not loaded: " + error);
        return {};
    }

    // The second argument makes key lookup ignore case.
    auto strings = std::make_unique<juce::LocalisedStrings> (text, true);
    // Text that parses to no entries still yields a table object; installing it would replace
    // working translations with one that translates nothing.
    if (strings->getMappings().size() == 0)
    {
        korvo::logLine ("Language file not loaded: no entries in " + file.getFullPathName());
        return {};
    }
    return strings;
}
} // namespace settingspanel_detail

// Every early return comes before the table is installed, so a failure leaves the previous
// language in force. Texts already fetched through TRANS keep their old wording until buildContent
// runs again.
void SettingsPanel::loadLanguage()
{
    const auto name = languageFileName (currentLanguage);
    const auto& root = AssetsManager::getInstance().getAssetsRoot();
    if (name.isEmpty() || root == juce::File())
        return;

    const auto folder = root.getChildFile ("lang");
    const auto file = folder.getChildFile (name);
    if (! file.existsAsFile())
        return;

    auto table = settingspanel_detail::readLanguageFile (file);
    if (table == nullptr)
        return;

    // Keys added after a translation was written show their English text rather than the key.
    if (name != languageFileName (0))
        if (auto english = settingspanel_detail::readLanguageFile (folder.getChildFile (languageFileName (0))))
            table->setFallback (english.release());

    // The framework takes ownership of the table, and the table in turn owns its English fallback,
    // hence both release calls. A missing English file doesn't stop the chosen language from being
    // installed.
    juce::LocalisedStrings::setCurrentMappings (table.release());
}

namespace settingspanel_detail
{
void store (const juce::String& key, const juce::var& value)
{
    SharedSettings::save (key, value);
}
} // namespace settingspanel_detail

// The overloads differ only in the type they wrap in a juce::var, so a value is passed on as a
// bool, int, double or string just as the caller gave it.
void SettingsPanel::saveSetting (const juce::String& key, bool value) { settingspanel_detail::store (key, value); }
void SettingsPanel::saveSetting (const juce::String& key, int value) { settingspanel_detail::store (key, value); }
void SettingsPanel::saveSetting (const juce::String& key, double value) { settingspanel_detail::store (key, value); }
void SettingsPanel::saveSetting (const juce::String& key, const juce::String& value) { settingspanel_detail::store (key, value); }

//==================================================================================================
// Window

namespace settingspanel_detail
{
// No window material here: the root paints the window's backdrop itself, all of it, so the
// window's own background under it is never painted.
struct Backdrop : public juce::Component
{
    // Opaque is a promise to cover every pixel, which the fillAll in paint keeps; a translucent
    // colour there would break it.
    Backdrop() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::dialogDarkBackground); }
};
} // namespace settingspanel_detail

// The order matters: the child components are created before setSize, because that call reaches
// resized, which uses the search box, sidebar, viewport and page without testing them one by one.
SettingsPanel::SettingsPanel (Callbacks cb)
    : juce::DocumentWindow (TRANS ("Settings"), Theme::Colours::backgroundMain, juce::DocumentWindow::closeButton),
      callbacks (std::move (cb))
{
    setOpaque (false);
    rootComponent = std::make_unique<settingspanel_detail::Backdrop>();

    searchBox = std::make_unique<SearchTextEditor>();
    searchBox->setFont (Theme::Fonts::getBodyFont (13.0f));
    searchBox->setFieldColours (Theme::Colours::black, Theme::Colours::fieldWhite, Theme::Colours::scrimBlack10, Theme::Colours::transparent);
    searchBox->setJustification (juce::Justification::centredLeft);
    searchBox->setIndents (8, 0);
    searchBox->setPlaceholder (TRANS ("Search..."), Theme::Colours::placeholderGray);
    searchBox->onTextChange = [this] { runSearch(); };
    rootComponent->addAndMakeVisible (*searchBox);

    searchIconButton = std::make_unique<juce::DrawableButton> ("Search", juce::DrawableButton::ImageOnButtonBackground);
    // The magnifier lies over the search box as decoration; letting clicks through means a click
    // on it reaches the text field beneath.
    searchIconButton->setInterceptsMouseClicks (false, false);
    rootComponent->addAndMakeVisible (*searchIconButton);
    searchIcon = SvgIcons::createSearchIcon (16.0f, Theme::Colours::textSecondary);
    searchIconButton->setImages (searchIcon.get());

    sidebar = std::make_unique<juce::Component>();
    createSidebar();
    rootComponent->addAndMakeVisible (*sidebar);

    contentComponent = std::make_unique<juce::Component>();
    viewport = std::make_unique<juce::Viewport>();
    viewport->setScrollBarsShown (true, false, false, false);
    // The false argument leaves ownership of the page with contentComponent, so the viewport
    // doesn't delete it.
    viewport->setViewedComponent (contentComponent.get(), false);
    viewport->setViewPosition (0, 0);
    rootComponent->addAndMakeVisible (*viewport);

    // Not owned by the window and not resized to fit its content: the panel deletes rootComponent
    // itself, and the window's size drives the content's size.
    setContentNonOwned (rootComponent.get(), false);
    setSize (1000, 750);
    setResizable (true, false);
    setResizeLimits (800, 500, 1600, 1200);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (0);
    // The look and feel is a member of this object, so the destructor has to detach it before
    // members are destroyed.
    setLookAndFeel (&panelLookAndFeel);
}

SettingsPanel::~SettingsPanel()
{
    // Hiding comes first because it triggers visibilityChanged, which gives back a held output
    // device while the callbacks still exist.
    setVisible (false);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    setLookAndFeel (nullptr);

    // Rows are deleted last to first, so the indices still to be visited don't shift.
    for (int i = ownedComponents.size(); --i >= 0;)
        ownedComponents.remove (i);
    audioDeviceSelector.reset();
    languageCombo.reset();
    if (contentComponent != nullptr)
        contentComponent->removeAllChildren();
    // The viewport goes before the page it refers to, so it never holds a pointer to a deleted
    // component.
    viewport.reset();
    contentComponent.reset();
    for (int i = sidebarButtons.size(); --i >= 0;)
        sidebarButtons.remove (i);
    sidebar.reset();
    searchBox.reset();
    // The window only borrows rootComponent, so it must let go of it before the next line deletes
    // it.
    clearContentComponent();
    rootComponent.reset();
}

namespace settingspanel_detail
{
struct SidebarItem
{
    SettingsPanel::IconFactory icon;
    juce::String title, subtitle;
};

// The ten sections in sidebar order, named in the language in force.
std::vector<SidebarItem> sidebarItems()
{
    using Factory = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);
    // The icon functions take a third argument that IconFactory has no place for; the wrapper
    // fixes it and leaves size and colour to the button.
    auto icon = [] (Factory f) -> SettingsPanel::IconFactory
    {
        return [f] (float size, juce::Colour colour) { return f (size, colour, 212); };
    };

    // The position in this list is the section index used by showSection and by the builders table
    // in buildContent; a section added or moved here needs the same change there. TRANS runs on
    // each call, so calling again after a language change gives the new wording.
    return {
        { icon (&SvgIcons::createPlayIcon), TRANS ("Playback"), TRANS ("ResumeTray") },
        { icon (&SvgIcons::createVolumeIcon), TRANS ("Audio"), TRANS ("DeviceOutput") },
        { icon (&SvgIcons::createFolderIcon), TRANS ("Library"), TRANS ("CacheMetadata") },
        { icon (&SvgIcons::createAppearanceIcon), TRANS ("Appearance"), TRANS ("LanguageFont") },
        { icon (&SvgIcons::createLyricsIcon), TRANS ("Lyrics"), TRANS ("DisplaySize") },
        { icon (&SvgIcons::createVisualizationIcon), TRANS ("Visualization"), TRANS ("GPUEffects") },
        { icon (&SvgIcons::createOscIcon), TRANS ("OSC"), TRANS ("Remote control") },
        { icon (&SvgIcons::createServerIcon), TRANS ("HTTPServer"), TRANS ("LibraryBrowsing") },
        { icon (&SvgIcons::createSettingsIcon), TRANS ("Others"), TRANS ("BackupExport") },
        { icon (&SvgIcons::createInfoIcon), TRANS ("About"), TRANS ("VersionInfo") },
    };
}
} // namespace settingspanel_detail

void SettingsPanel::createSidebar()
{
    const auto items = settingspanel_detail::sidebarItems();
    for (int i = 0; i < (int) items.size(); ++i)
    {
        auto* b = sidebarButtons.add (new SidebarButton (items[(size_t) i].icon, items[(size_t) i].title, items[(size_t) i].subtitle));
        // The index is captured by value; a reference to the loop variable would dangle by the
        // time of the click.
        b->onClick = [this, i] { showSection (i); };
        sidebar->addAndMakeVisible (b);
    }

    // The first section is marked directly rather than through showSection, since there is no page
    // to scroll yet.
    sidebarButtons[0]->setSelected (true);
    selectedSection = 0;
}

// Replaces texts only: the buttons stay the same objects, so selection and click handlers survive
// a language change.
void SettingsPanel::translateFrame()
{
    setName (TRANS ("Settings"));
    searchBox->setPlaceholder (TRANS ("Search..."), Theme::Colours::placeholderGray);
    const auto items = settingspanel_detail::sidebarItems();
    for (int i = 0; i < sidebarButtons.size() && i < (int) items.size(); ++i)
    {
        auto* b = sidebarButtons[i];
        b->title = items[(size_t) i].title;
        b->subtitle = items[(size_t) i].subtitle;
        // Title and subtitle are plain fields that don't trigger drawing when assigned.
        b->repaint();
    }
}

juce::Component* SettingsPanel::getSidebarButton (int index) const noexcept
{
    // An index outside the array gives a null pointer, so callers must check the result.
    return sidebarButtons[index];
}

void SettingsPanel::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);
}

void SettingsPanel::resized()
{
    juce::DocumentWindow::resized();

    const auto w = getWidth(), h = getHeight();
    // Sizes outside 100 to 4096 are not laid out; this also covers a call made before the window
    // has a real size.
    if (w < 100 || w > 4096 || h < 100 || h > 4096 || rootComponent == nullptr)
        return;

    // Read after the base class has run, since that is what gives the root its new bounds.
    const auto rw = rootComponent->getWidth(), rh = rootComponent->getHeight();
    // The search box stops growing at a window width of 850. At 1000 wide, a is 850, the box spans
    // 284 to 684 and the icon 658 to 676, inside the box's right end; at 800 the box ends at 634
    // and the icon at 626.
    const auto a = juce::jmin (w, 850);
    searchBox->setBounds (284, 6, a - 450, 32);
    searchIconButton->setBounds (a - 192, 13, 18, 18);

    const auto s = juce::jmin (rw, 260);
    sidebar->setBounds (0, 4, s, juce::jmax (rh - 4, 0));
    for (int i = 0; i < sidebarButtons.size(); ++i)
        sidebarButtons[i]->setBounds (4, 56 * i, 252, 56);

    viewport->setBounds (s, 40, rw - s, juce::jmax (rh - 40, 0));
    // Only the page's width follows the window. Its height comes from buildContent, which also
    // places the rows, so resizing does not lay them out again.
    if (viewport->getWidth() >= 1)
        contentComponent->setSize (viewport->getWidth(), contentComponent->getHeight());
}

void SettingsPanel::closeButtonPressed()
{
    // Going through setVisible is what makes visibilityChanged release the output device.
    setVisible (false);
}

bool SettingsPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shift is left out of the test because it picks the direction; with Ctrl, Alt or Command
    // held, the key goes to the base class.
    const bool tab = key.getKeyCode() == juce::KeyPress::tabKey && ! (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    // The false argument asks about the window itself, not its children, so once a control has the
    // focus this branch stays out of the way.
    if (tab && hasKeyboardFocus (false))
        if (auto* content = getContentComponent())
            if (auto traverser = content->createKeyboardFocusTraverser())
                if (const auto controls = traverser->getAllComponents (content); ! controls.empty())
                {
                    (mods.isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
                    return true;
                }
    return juce::DocumentWindow::keyPressed (key);
}

void SettingsPanel::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    // Both callbacks must be set, so the device is never held without a way to release it.
    const bool wanted = isVisible() && callbacks.holdOutputDevice && callbacks.releaseOutputDevice;
    // The flag is swapped and compared in one step, so hold and release strictly alternate.
    // Showing the window calls hold once; another notification while it is still visible finds
    // true equal to true and does nothing.
    if (std::exchange (holdingOutputDevice, wanted) != wanted)
        wanted ? callbacks.holdOutputDevice() : callbacks.releaseOutputDevice();
}

// Throws the old page away and lays out every section anew. Raw pointers to the old rows are dead
// afterwards, which also matters to a row's handler that leads here.
void SettingsPanel::buildContent()
{
    // A language chosen since the last build reaches the window's own texts as well as the page.
    translateFrame();
    for (int i = ownedComponents.size(); --i >= 0;)
        ownedComponents.remove (i);
    // Deleted rows have already left the page. What remains belongs to other members, such as the
    // combo boxes and the device selector, so it is detached and not deleted.
    for (int i = contentComponent->getNumChildComponents(); --i >= 0;)
        contentComponent->removeChildComponent (i);
    sectionStarts.clear();
    // This raw pointer aimed at a toggle that was just deleted; the SafePointer members clear
    // themselves.
    exclusiveModeToggle = nullptr;

    // Before the first layout the viewport has no width; 740 is what the initial 1000 leaves
    // beside the 260 sidebar.
    const auto pageWidth = (viewport != nullptr && viewport->getWidth() >= 1) ? viewport->getWidth() : 740;

    using Builder = int (SettingsPanel::*) (int, int);
    // Same order as sidebarItems, entry for entry.
    static constexpr Builder builders[] = { &SettingsPanel::addPlaybackSection,   &SettingsPanel::addAudioSection,
                                            &SettingsPanel::addMusicLibrarySection, &SettingsPanel::addAppearanceSection,
                                            &SettingsPanel::addLyricsSection,     &SettingsPanel::addVisualizationSection,
                                            &SettingsPanel::addOscSection,        &SettingsPanel::addHttpSection,
                                            &SettingsPanel::addBackupSection,     &SettingsPanel::addAboutSection };
    int y = 16;
    for (auto builder : builders)
    {
        sectionStarts.push_back (y);
        // Each builder returns the bottom of its card, and 12 separates it from the next. The
        // first section starts at 16; if its card ends at 216, the second starts at 228.
        y = (this->*builder) (y, pageWidth) + 12;
    }

    // 16 below the last card.
    contentComponent->setSize (pageWidth, y - 12 + 16);
}

// Runs on every text change and scrolls to the first match in page order, so the same text leads
// to the same place. Empty or blank text leaves the page where it is.
void SettingsPanel::runSearch()
{
    const auto q = searchBox->getText().trim();
    if (q.isEmpty())
        return;

    // Case is ignored in every alphabet: the framework's lower case leaves letters beyond ASCII
    // as they are, so "über" would never find "Über".
    for (auto* c : ownedComponents)
    {
        if (auto* label = dynamic_cast<juce::Label*> (c))
        {
            if (StringUtil::containsIgnoringCase (label->getText(), q))
            {
                // Stops 20 above the label to leave some room; a label at 10 gives 0 rather than a
                // negative position.
                viewport->setViewPosition (0, juce::jmax (label->getY() - 20, 0));
                return;
            }
        }
    }

    // The device selector's rows (buffer size, MIDI, channels) are the framework's own labels,
    // outside the page's rows: found after them.
    if (audioDeviceSelector == nullptr || audioDeviceSelector->getParentComponent() != contentComponent.get())
        return;
    // Searches depth first. It is a std::function because a lambda can't name itself, and it
    // captures by reference, which is fine as it is used only within this call.
    std::function<const juce::Label* (const juce::Component&)> find = [&] (const juce::Component& parent) -> const juce::Label*
    {
        for (auto* child : parent.getChildren())
        {
            // A hidden component is skipped along with everything inside it, so a match is never
            // something the user can't see.
            if (! child->isVisible())
                continue;
            if (auto* label = dynamic_cast<const juce::Label*> (child); label != nullptr && StringUtil::containsIgnoringCase (label->getText(), q))
                return label;
            if (auto* inner = find (*child))
                return inner;
        }
        return nullptr;
    };
    // The label may sit several levels deep, where its own y is relative to its parent; its origin
    // is converted to page coordinates first.
    if (auto* label = find (*audioDeviceSelector))
        viewport->setViewPosition (0, juce::jmax (contentComponent->getLocalPoint (label, juce::Point<int>()).y - 20, 0));
}

void SettingsPanel::showSection (int index)
{
    if (index < 0 || index >= sidebarButtons.size())
        return;

    for (auto* b : sidebarButtons)
        if (b->isSelected() && b != sidebarButtons[index])
        {
            b->setSelected (false);
            b->repaint();
        }

    auto* chosen = sidebarButtons[index];
    if (chosen->isSelected())
        chosen->startIndicatorAnimation(); // a second click replays the growth
    else
        chosen->setSelected (true);
    selectedSection = index;

    // Before buildContent there are no section tops, so the button is selected without scrolling.
    // The viewport limits the position to its range, so a short section near the end may not reach
    // the top.
    if (index < (int) sectionStarts.size() && viewport->getViewedComponent() != nullptr)
        viewport->setViewPosition (0, sectionStarts[(size_t) index]);
}

//==================================================================================================
// Sidebar button

SettingsPanel::SidebarButton::SidebarButton (IconFactory icon, juce::String titleText, juce::String subtitleText)
    : iconFactory (std::move (icon)), title (std::move (titleText)), subtitle (std::move (subtitleText))
{
}

SettingsPanel::SidebarButton::~SidebarButton() = default;

void SettingsPanel::SidebarButton::setSelected (bool s)
{
    // Repeating the current state does nothing, which keeps the indicator animation from
    // restarting; showSection starts it explicitly for a second click.
    if (s == selected)
        return;
    selected = s;
    if (s)
    {
        // A selected button doesn't draw its hover tint; a value left at 1 would reappear as a
        // highlight once another section is chosen.
        hoverProgress = 0.0f;
        hoverAnimator.reset();
        startIndicatorAnimation();
    }
    else
    {
        repaint();
    }
}

void SettingsPanel::SidebarButton::startHoverAnimation (float target)
{
    // Within 0.01 of the target there is nothing visible to animate, so the value snaps to it.
    if (std::abs (hoverProgress - target) <= 0.01f)
    {
        hoverProgress = target;
        repaint();
        return;
    }

    hoverAnimator.reset();
    // Starting from the current value avoids a jump when an earlier fade was cut short: from 0.4
    // towards 1, half way through the easing gives 0.7.
    const auto start = hoverProgress;
    hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (120.0)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([this, start, target] (float v)
                        {
                            hoverProgress = start + (target - start) * v;
                            repaint();
                        })
                        .build();
    animatorUpdater.addAnimator (*hoverAnimator);
    hoverAnimator->start();
}

// Unlike the hover fade, this takes the animator's value as it is, so each start replays the bar's
// growth from the beginning.
void SettingsPanel::SidebarButton::startIndicatorAnimation()
{
    indicatorAnimator = korvo::anim::ValueAnimatorBuilder()
                            .withDurationMs (150.0)
                            .withEasing (korvo::anim::Easings::createEaseOut())
                            .withValueChangedCallback ([this] (float v)
                            {
                                indicatorProgress = v;
                                repaint();
                            })
                            .build();
    animatorUpdater.addAnimator (*indicatorAnimator);
    indicatorAnimator->start();
}

void SettingsPanel::SidebarButton::mouseEnter (const juce::MouseEvent&) { startHoverAnimation (1.0f); }

// Leaving clears the highlight at once, while entering fades it in over 120 ms.
void SettingsPanel::SidebarButton::mouseExit (const juce::MouseEvent&)
{
    hoverProgress = 0.0f;
    hoverAnimator.reset();
    repaint();
}

// Acts on the press, not on the release.
void SettingsPanel::SidebarButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void SettingsPanel::SidebarButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> pill (4.0f, 2.0f, juce::jmax (w - 8.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f));

    if (selected)
    {
        g.setColour (Theme::Colours::sidebarSelectedBg);
        g.fillRoundedRectangle (pill, 8.0f);
        if (indicatorProgress > 0.01f)
        {
            g.setColour (Theme::Colours::accent.withAlpha (korvo::anim::alphaByte (indicatorProgress)));
            // The bar grows in width only: at progress 0.5 it is 1.5 wide, always 20 tall and
            // centred, so at y 18 in a button 56 high.
            g.fillRoundedRectangle (0.0f, (h - 20.0f) / 2.0f, 3.0f * indicatorProgress, 20.0f, 1.5f);
        }
    }
    else if (hoverProgress > 0.01f)
    {
        // At full hover the tint is white at 5 percent.
        g.setColour (Theme::Colours::white.withAlpha (korvo::anim::alphaByte (0.05f * hoverProgress)));
        g.fillRoundedRectangle (pill, 8.0f);
    }

    // The icon is remade only when missing or when the selection has changed since it was last
    // made, because its colour is fixed at creation.
    if (iconFactory && (icon == nullptr || iconSelected != selected))
    {
        icon = iconFactory (22.0f, selected ? Theme::Colours::textTitle : Theme::Colours::textSecondary);
        iconSelected = selected;
    }
    if (icon != nullptr)
        icon->drawWithin (g, { 12.0f, 16.0f, 22.0f, 22.0f }, juce::RectanglePlacement::centred, 1.0f);

    // With an icon, which spans 12 to 34, the text starts at 40, otherwise at 14. In a button 252
    // wide that leaves 204 for the text, with 8 free at the right; longer text is cut with an
    // ellipsis.
    const auto x = iconFactory ? 40 : 14;
    const auto iw = getWidth() - x - 8;
    g.setColour (selected ? Theme::Colours::textTitle : Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    g.drawText (title, x, 7, iw, 20, juce::Justification::left, true);

    g.setColour (selected ? Theme::Colours::textTitle.withAlpha ((juce::uint8) 178) : Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::getCaptionFont (12.0f));
    g.drawText (subtitle, x, 29, iw, 16, juce::Justification::left, true);
}
