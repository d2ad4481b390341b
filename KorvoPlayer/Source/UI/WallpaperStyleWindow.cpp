/*
 * Builds the wallpaper settings window with its configuration column, preset gallery and
 * properties column. The window wires the controls of its content member to its own callbacks,
 * while setters such as setMediaPath() update the content without calling back. The base layer
 * type drives the rest: updateVisibilityForType() switches controls on and off, and resized()
 * reads those flags to decide what gets room, so a change of visibility needs a layout after it.
 * The media history is kept in memory, newest first, and written to an XML file when an entry is
 * added or removed.
 */
#include "UI/WallpaperStyleWindow.h"
#include "Platform/WorkArea.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "UI/WindowGeometry.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

// The corners come from a cached path and the sides are one-pixel rectangles between them. No
// pixel is covered twice, which would show with a translucent colour. A box of 100 by 40 with a
// corner size of 10 gives c = 11 and a top side of 78 pixels. The cache is a static map without a
// lock, so calls have to stay on one thread.
void drawPixelRoundedOutline (juce::Graphics& g, juce::Rectangle<int> box, float cornerSize)
{
    if (box.getWidth() < 2 || box.getHeight() < 2)
        return;
    // Half the box is the upper limit, so that opposite corners do not overlap in a small one. The
    // test above guarantees that c is at least 1.
    const int c = juce::jmin ((int) std::ceil (cornerSize) + 1, box.getWidth() / 2, box.getHeight() / 2);
    // One top-left corner per size, stroked once and mirrored into the other three.
    static std::map<std::pair<float, int>, juce::Path> corners;
    // The first use of a size creates an empty path here, which the test below detects and fills.
    // c belongs to the key because the limit for small boxes changes the rectangle the path is
    // made from.
    auto& corner = corners[{ cornerSize, c }];
    if (corner.isEmpty())
    {
        juce::Path outline;
        // With sides of 4c, the other three corners of this rectangle lie outside the c by c
        // square that is used. The offset of 0.5 puts the one-pixel stroke exactly on the first
        // row and column of pixels.
        const float side = (float) (4 * c);
        outline.addRoundedRectangle (0.5f, 0.5f, side, side, cornerSize);
        juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered).createStrokedPath (corner, outline);
    }
    const float x0 = (float) box.getX(), y0 = (float) box.getY(), x1 = (float) box.getRight(), y1 = (float) box.getBottom();
    // A factor of -1 mirrors the path on that axis: x becomes right - x, so a stroke centred at
    // 0.5 lands at right - 0.5, the middle of the last column.
    const std::pair<juce::Rectangle<int>, juce::AffineTransform> placed[] = {
        { { box.getX(), box.getY(), c, c }, juce::AffineTransform::translation (x0, y0) },
        { { box.getRight() - c, box.getY(), c, c }, juce::AffineTransform (-1.0f, 0.0f, x1, 0.0f, 1.0f, y0) },
        { { box.getX(), box.getBottom() - c, c, c }, juce::AffineTransform (1.0f, 0.0f, x0, 0.0f, -1.0f, y1) },
        { { box.getRight() - c, box.getBottom() - c, c, c }, juce::AffineTransform (-1.0f, 0.0f, x1, 0.0f, -1.0f, y1) } };
    for (const auto& [area, transform] : placed)
    {
        // The path holds a whole rounded rectangle, so the clip is what reduces it to one corner.
        // The saved state undoes that clip before the next corner.
        juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (area))
            g.fillPath (corner, transform);
    }
    g.fillRect (box.getX() + c, box.getY(), box.getWidth() - 2 * c, 1);
    g.fillRect (box.getX() + c, box.getBottom() - 1, box.getWidth() - 2 * c, 1);
    g.fillRect (box.getX(), box.getY() + c, 1, box.getHeight() - 2 * c);
    g.fillRect (box.getRight() - 1, box.getY() + c, 1, box.getHeight() - 2 * c);
}

namespace wpwindow_detail
{
constexpr int historyLimit = 12;

void styleCombo (juce::ComboBox& c)
{
    c.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::dialogInputBg);
    c.setColour (juce::ComboBox::textColourId, Theme::Colours::dialogTextPrimary);
    c.setColour (juce::ComboBox::outlineColourId, Theme::Colours::dialogBorder);
    c.setColour (juce::ComboBox::arrowColourId, Theme::Colours::dialogTextSecondary);
}

// Since Return does not start a new line, it reaches onReturnKey, which the window uses to report
// the text.
void styleEditor (juce::TextEditor& e)
{
    e.setMultiLine (false);
    e.setReturnKeyStartsNewLine (false);
    e.setFont (juce::Font (12.0f));
    e.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    e.setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    e.setColour (juce::TextEditor::outlineColourId, Theme::Colours::dialogBorder);
    e.setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::accentPink);
}

void plainLabel (juce::Label& l, const juce::String& text, juce::Colour colour = Theme::Colours::dialogTextPrimary)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (juce::Font (12.0f));
    l.setJustificationType (juce::Justification::centredLeft);
    l.setColour (juce::Label::textColourId, colour);
}

void browseButton (juce::TextButton& b)
{
    b.setButtonText (TRANS ("Browse..."));
    b.setColour (juce::TextButton::buttonColourId, Theme::Colours::accentPink);
    b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// The dialogs' look, with sliders in the colours each slider is given (the dialogs' own sliders
// are the effect panel's faders, whose white thumb vanishes on this light window).
struct SettingsLook : LightDialogLookAndFeel
{
    // pos is the thumb's position in pixels along x. Other slider styles go to the base class,
    // with zeros for the two positions that this override ignores.
    void drawLinearSlider (juce::Graphics& g, int x, int y, int w, int h, float pos, float, float,
                           juce::Slider::SliderStyle style, juce::Slider& slider) override
    {
        if (style != juce::Slider::LinearHorizontal)
        {
            LightDialogLookAndFeel::drawLinearSlider (g, x, y, w, h, pos, 0, 0, style, slider);
            return;
        }
        const auto track = juce::Rectangle<float> ((float) x, (float) y + (float) (h - 4) * 0.5f, (float) w, 4.0f);
        g.setColour (slider.findColour (juce::Slider::backgroundColourId));
        g.fillRoundedRectangle (track, 2.0f);
        g.setColour (Theme::Colours::dialogBorder);
        g.drawRoundedRectangle (track, 2.0f, 1.0f);
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // The filled part ends at the thumb. jmax() keeps its width from going negative when the
        // thumb lies left of the track's start.
        g.fillRoundedRectangle (track.withRight (juce::jmax (track.getX(), pos)), 2.0f);
        const auto thumb = juce::Rectangle<float> (12.0f, 12.0f).withCentre ({ pos, track.getCentreY() });
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (thumb);
        g.setColour (juce::Colours::white);
        g.drawEllipse (thumb.reduced (0.5f), 1.0f);
    }
};

// An unknown filter gives an empty name.
juce::String kindName (const juce::String& filter)
{
    if (filter == "webpage") return TRANS ("WebPage");
    if (filter == "media") return TRANS ("ImageVideo");
    if (filter == "image") return TRANS ("Image");
    if (filter == "video") return TRANS ("Video");
    return {};
}
} // namespace wpwindow_detail

using namespace wpwindow_detail;

//==================================================================================================
// Window

WallpaperStyleWindow::WallpaperStyleWindow (int ownerW, int ownerH)
    : juce::DocumentWindow (TRANS ("WallpaperSettings"), juce::Colours::transparentBlack,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton | juce::DocumentWindow::closeButton,
                            false) // on the desktop from its first show
{
    lookAndFeel = std::make_unique<SettingsLook>();
    ownerWidth = ownerW;
    ownerHeight = ownerH;
    preferredSize = { 980, 560 };
    // No window material behind it here (no compositor to blend with): the window paints its
    // own opaque tint, which the content's translucent tint then lies on.
    setBackgroundColour (Theme::Colours::dialogVibrancyTint);
    setOpaque (true);
    setTitleBarHeight (0);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    // A component does not own its look, so this object has to outlive its use; the destructor
    // detaches it before the member is destroyed.
    setLookAndFeel (lookAndFeel.get());
    setResizable (true, true);

    content.initialise();
    // Set after initialise(), so callOwner() does nothing while the controls get their first
    // state.
    content.ownerWindow = this;

    auto& c = content;
    juce::Component::SafePointer<WallpaperStyleWindow> self (this);
    // The callbacks below belong to the window's user and may be unset, so each handler tests both
    // the window and the callback before the call.
    c.enableToggle.onToggle = [self] (bool on) { if (self && self->onEnabledChanged) self->onEnabledChanged (on); };
    c.hideIconsToggle.onToggle = [self] (bool on) { if (self && self->onHideIconsChanged) self->onHideIconsChanged (on); };
    c.arrangementCombo.onChange = [self]
    {
        if (self == nullptr)
            return;
        // The ids 1 to 3 are reported as 0 to 2: per monitor 0, span 1, duplicate 2. An id of 0,
        // which a ComboBox gives when nothing is selected, is dropped.
        const int id = self->content.arrangementCombo.getSelectedId();
        if (id >= 1 && id <= 3 && self->onArrangementChanged)
            self->onArrangementChanged (id - 1);
    };
    c.typeCombo.onChange = [self]
    {
        if (self == nullptr)
            return;
        // The controls are switched before the callback, so the owner finds the window already
        // laid out for the new type. The type is reported as 0 for a web page, 1 for an
        // application and 2 for an image or video.
        self->content.updateVisibilityForType();
        const int id = self->content.typeCombo.getSelectedId();
        if (self->onTypeChanged)
            self->onTypeChanged (id == 2 ? 1 : id == 3 ? 2 : 0);
    };
    // The address is reported on Return and not per keystroke, so a half-typed one does not reach
    // the owner. The application arguments below are reported on each change of the text, and once
    // more on Return.
    c.webUrlEditor.onReturnKey = [self] { if (self && self->onWebUrlChanged) self->onWebUrlChanged (self->content.webUrlEditor.getText()); };
    c.appBrowseButton.onClick = [self] { if (self && self->onBrowseApplication) self->onBrowseApplication(); };
    c.appArgsEditor.onTextChange = [self] { if (self && self->onAppArgsChanged) self->onAppArgsChanged (self->content.appArgsEditor.getText()); };
    c.appArgsEditor.onReturnKey = c.appArgsEditor.onTextChange;
    c.mediaBrowseButton.onClick = [self] { if (self && self->onBrowseMedia) self->onBrowseMedia(); };
    c.storeBtn.onClick = [self] { if (self && self->onOpenStore) self->onOpenStore(); };
    c.lyricsOverlayToggle.onToggle = [self] (bool on) { if (self && self->onLyricsOverlayToggled) self->onLyricsOverlayToggled (on); };
    // Runs for each new value during a drag as well, and passes the scale as a factor: 1.0 where
    // the box shows 100%.
    c.fontSizeSlider.onValueChange = [self]
    {
        if (self && self->onLyricsFontScaleChanged)
            self->onLyricsFontScaleChanged (self->content.fontSizeSlider.getValue());
    };
    c.baseColourButton.onClick = [self] { if (self) self->content.openLyricsColorPicker (false); };
    c.highlightColourButton.onClick = [self] { if (self) self->content.openLyricsColorPicker (true); };
    c.propertiesResetButton.onClick = [self] { if (self && self->onPropertiesReset) self->onPropertiesReset(); };

    // The content is a member of the window, so the window must not delete it. The destructor
    // detaches it for the same reason.
    setContentNonOwned (&content, false);

    // Four fifths of the owner's size, but no less than 980 by 560. An owner of 1500 by 900 gives
    // 1200 by 720; one of 1000 by 600 gives 980 by 560.
    preferredSize = { juce::jmax (juce::roundToInt (0.8 * ownerWidth), 980), juce::jmax (juce::roundToInt (0.8 * ownerHeight), 560) };
    setResizeLimits (720, 480, 2560, 1600);
    setBounds (getX(), getY(), preferredSize.x, preferredSize.y + getTitleBarHeight());
}

WallpaperStyleWindow::~WallpaperStyleWindow()
{
    // The base class destructor runs after the members are gone, so it must find neither the
    // content nor the look still attached.
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void WallpaperStyleWindow::closeButtonPressed()
{
    // Closing hides the window and keeps its controls and state, so show() can bring it back as it
    // was.
    setVisible (false);
}

// This changes just the label. No callback runs, so the owner can call it from its own browse
// handler without a loop.
void WallpaperStyleWindow::setApplicationPath (const juce::String& path)
{
    content.appPathLabel.setText (path.isEmpty() ? TRANS ("NoApplicationSelected") : path, juce::dontSendNotification);
}

void WallpaperStyleWindow::setMediaPath (const juce::String& path)
{
    content.mediaPathLabel.setText (path.isEmpty() ? TRANS ("NoMediaSelected") : path, juce::dontSendNotification);
}

void WallpaperStyleWindow::setSelectedPreset (const juce::String& path)
{
    // The path is stored even if no card has it now.
    content.selectedPresetPath = path;
    content.markSelectedCards();
}

// Can be called again for a window already open: it is centred on the anchor's display and brought
// to the front.
void WallpaperStyleWindow::show (const juce::Component& anchor)
{
    WindowGeometry::centreOnDisplayOf (*this, anchor, getWidth(), getHeight());
    // The native window is made on the first show and kept while the window is hidden, so later
    // calls skip this.
    if (! isOnDesktop())
        addToDesktop();
    setVisible (true);
    toFront (true);
    juce::Component::SafePointer<WallpaperStyleWindow> self (this);
    // Runs from a later message, by which time the window may have been deleted or have lost its
    // peer; both are tested before the native handle is used.
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            if (auto* peer = self->getPeer())
                PlatformUtils::findOrCreateVisualEffectView (peer->getNativeHandle(), 21, 0.0);
    });
}

//==================================================================================================
// Content

WallpaperStyleWindow::ContentComponent::ContentComponent()
    : storeBtn (TRANS ("WallpaperStore"), [] (float size, juce::Colour colour) { return SvgIcons::createStoreIcon (size, colour); }, 14.0f)
{
    // An opaque component promises to cover all its pixels, as nothing behind it is painted.
    // paint() has to keep that promise, including where it leaves areas to the cards.
    setOpaque (true);
    wallpapersRoot = WebViewPageSetup::wallpapersRoot();
    // Yes/No questions and the colour dialogs are the framework's asynchronous boxes.
    juce::Component::SafePointer<ContentComponent> self (this);
    // The call returns at once and the answer comes later, once, as true for yes. The content may
    // be gone by then, so the function passed in has to guard whatever it captures.
    ask = [self] (const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
                  std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, yes, no,
                                            self.getComponent() != nullptr ? self->ownerWindow : nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int r) { answer (r != 0); }));
    };
    // Takes over the component it is given: release() hands it to the dialog, which deletes it.
    // launchAsync() returns before the dialog is closed, so results have to travel through the
    // component's own callbacks.
    launchDialog = [self] (std::unique_ptr<juce::Component> dialogContent, const juce::String& title)
    {
        juce::DialogWindow::LaunchOptions o;
        o.dialogTitle = title;
        o.dialogBackgroundColour = Theme::Colours::dialogBackground.withAlpha (1.0f);
        o.content.setOwned (dialogContent.release());
        o.componentToCentreAround = self.getComponent();
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = false;
        o.resizable = false;
        o.launchAsync();
    };
}

WallpaperStyleWindow::ContentComponent::~ContentComponent()
{
    // Running preview jobs are asked to stop and waited for, up to two seconds, before the cards
    // are destroyed.
    previewPool.removeAllJobs (true, 2000);
    presetCards.clear();
}

// Runs f before returning, or not at all when there is no window. Callers can therefore pass
// lambdas that capture locals by reference.
void WallpaperStyleWindow::ContentComponent::callOwner (const std::function<void (WallpaperStyleWindow&)>& f)
{
    if (ownerWindow != nullptr)
        f (*ownerWindow);
}

// Besides styling the label, this adds it to the parent and makes it visible; a heading that
// should start hidden has to be hidden afterwards.
void WallpaperStyleWindow::ContentComponent::addSectionLabel (juce::Component& parent, juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (12.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    label.setJustificationType (juce::Justification::centredLeft);
    parent.addAndMakeVisible (label);
}

// Called once by the window's constructor, before the handlers are wired. First values are set
// without notification, and the visibility pass comes last because it touches controls from every
// step above it.
void WallpaperStyleWindow::ContentComponent::initialise()
{
    // 1. The media history.
    externalMediaHistory.clear();
    {
        // A damaged file is set aside (and logged) before the next save writes a new one; one
        // that could not be read at all is left alone and never written over.
        const auto file = wallpapersRoot.getChildFile ("media_history.xml");
        // The limits bound what a damaged or swollen file can cost: 4 * 1024 * 1024 bytes, and
        // elements nested at most 8 deep.
        juce::String error;
        korvo::safeio::Limits limits;
        limits.maxBytes = 4 * 1024 * 1024;
        limits.maxDepth = 8;
        if (auto xml = korvo::safeio::loadXmlFile (file, error, limits))
        {
            for (auto* e : xml->getChildIterator())
                if (e->getTagName().equalsIgnoreCase ("FILE"))
                {
                    const auto path = e->getStringAttribute ("path");
                    // The absolute test comes first because juce::File expects a full path.
                    // Entries whose file no longer exists are left out of the list, so the next
                    // save drops them from the XML too.
                    if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                        externalMediaHistory.add (path);
                }
        }
        else if (! korvo::safeio::isMissingFileError (error))
        {
            // This result decides whether saveExternalMediaHistory() may write at all. A missing
            // file does not get here, so a first run can save normally.
            historyWritable = korvo::safeio::setAsideUnusableFile (file, error);
        }
    }

    // 2-9. The configuration column. On this light window the switches show "on" in the
    // toggle colour (their own light grey is for dark panels).
    for (auto* t : { &enableToggle, &hideIconsToggle, &lyricsOverlayToggle })
    {
        t->onColour = Theme::Colours::toggleOn;
        t->offColour = Theme::Colours::dialogTextSecondary;
    }
    enableToggle.setSize (48, 24);
    plainLabel (enableLabel, TRANS ("DesktopWallpaper"));
    hideIconsToggle.setSize (48, 24);
    plainLabel (hideIconsLabel, TRANS ("HideDesktopIcons"));
    for (auto* c : { (juce::Component*) &enableToggle, (juce::Component*) &enableLabel, (juce::Component*) &hideIconsToggle,
                     (juce::Component*) &hideIconsLabel })
        configContent.addAndMakeVisible (c);

    addSectionLabel (configContent, arrangementSectionLabel, TRANS ("DisplaySetting"));
    styleCombo (arrangementCombo);
    // The window's handler turns these ids into the reported numbers, so a new entry needs a
    // change there too.
    arrangementCombo.addItem (TRANS ("PerMonitor"), 1);
    arrangementCombo.addItem (TRANS ("Span"), 2);
    arrangementCombo.addItem (TRANS ("Duplicate"), 3);
    arrangementCombo.setSelectedId (1, juce::dontSendNotification);
    configContent.addAndMakeVisible (arrangementCombo);

    addSectionLabel (configContent, typeSectionLabel, TRANS ("BaseLayer"));
    styleCombo (typeCombo);
    typeCombo.addItem (TRANS ("WebPage"), 1);
    typeCombo.addItem (TRANS ("Application"), 2);
    typeCombo.addItem (TRANS ("ImageVideo"), 3);
    typeCombo.setSelectedId (1, juce::dontSendNotification);
    configContent.addAndMakeVisible (typeCombo);

    addSectionLabel (configContent, webUrlSectionLabel, TRANS ("WebURL"));
    styleEditor (webUrlEditor);
    configContent.addAndMakeVisible (webUrlEditor);

    addSectionLabel (configContent, appPathSectionLabel, TRANS ("ApplicationPath"));
    plainLabel (appPathLabel, TRANS ("NoApplicationSelected"), Theme::Colours::dialogTextSecondary);
    browseButton (appBrowseButton);
    configContent.addAndMakeVisible (appPathLabel);
    configContent.addAndMakeVisible (appBrowseButton);
    addSectionLabel (configContent, appArgsSectionLabel, TRANS ("ApplicationArguments"));
    styleEditor (appArgsEditor);
    configContent.addAndMakeVisible (appArgsEditor);

    addSectionLabel (configContent, mediaSectionLabel, TRANS ("ImageVideoFile"));
    plainLabel (mediaPathLabel, TRANS ("NoMediaSelected"), Theme::Colours::dialogTextSecondary);
    browseButton (mediaBrowseButton);
    configContent.addAndMakeVisible (mediaPathLabel);
    configContent.addAndMakeVisible (mediaBrowseButton);

    // 10-12. The gallery's heading, store button and empty text.
    addSectionLabel (presetsContainer, presetsHeaderLabel, TRANS ("Presets"));
    // Has to follow addSectionLabel(), which sets the smaller heading font.
    presetsHeaderLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    presetsHeaderLabel.setVisible (false);
    storeBtn.setName ("wallpaperStoreBtn");
    storeBtn.setButtonText (TRANS ("WallpaperStore"));
    storeBtn.outlineColour = juce::Colours::black;
    storeBtn.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    presetsContainer.addAndMakeVisible (storeBtn);
    plainLabel (noPresetsLabel, TRANS ("NoPresetsAvailable"), Theme::Colours::dialogTextSecondary);
    noPresetsLabel.setJustificationType (juce::Justification::centred);
    presetsContainer.addAndMakeVisible (noPresetsLabel);

    // 13. The scrolling views.
    for (auto* v : { &presetsViewport, &configViewport })
    {
        v->setScrollBarsShown (true, false);
        addAndMakeVisible (*v);
    }
    // false leaves ownership with the content, whose members these components are.
    presetsViewport.setViewedComponent (&presetsContainer, false);
    configViewport.setViewedComponent (&configContent, false);
    // The two boxes of controls are not kept as images: blending a whole box's image on every
    // repaint, and drawing it again into the image on every change, cost more than the controls.

    // 14. The lyrics group.
    plainLabel (lyricsTitleLabel, TRANS ("Lyrics"));
    lyricsTitleLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    lyricsGroup.addAndMakeVisible (lyricsTitleLabel);
    lyricsOverlayToggle.setSize (48, 24);
    plainLabel (lyricsOverlayLabel, TRANS ("LyricsOverlay"));
    // Added hidden, and updateVisibilityForType() keeps both hidden. The layout code tests the
    // switch's visibility, so no room is set aside for it.
    lyricsGroup.addChildComponent (lyricsOverlayToggle);
    lyricsGroup.addChildComponent (lyricsOverlayLabel);
    addSectionLabel (lyricsGroup, lyricsStyleLabel, TRANS ("LyricsStyle"));
    styleCombo (lyricsStyleCombo);
    // The id is the index in the schema table plus one, even when a style without a name is
    // skipped. The handler below can therefore read the table at id - 1.
    for (int i = 0; i < WallpaperLyricsStyles::styleCount; ++i)
    {
        const auto text = TRANS (WallpaperLyricsStyles::lyricsStyleSchemas[i].displayKey);
        if (text.isNotEmpty())
            lyricsStyleCombo.addItem (text, i + 1);
    }
    lyricsStyleCombo.setSelectedId (1, juce::dontSendNotification);
    lyricsGroup.addAndMakeVisible (lyricsStyleCombo);
    juce::Component::SafePointer<ContentComponent> self (this);
    lyricsStyleCombo.onChange = [self]
    {
        if (self == nullptr)
            return;
        // The style's own sliders are rebuilt before the owner hears of the change, so a call back
        // into this content meets the new set.
        self->rebuildLyricsStyleProps();
        const int id = self->lyricsStyleCombo.getSelectedId();
        if (id >= 1 && id <= WallpaperLyricsStyles::styleCount)
            self->callOwner ([id] (WallpaperStyleWindow& w)
            {
                if (w.onLyricsStyleChanged)
                    w.onLyricsStyleChanged (WallpaperLyricsStyles::lyricsStyleSchemas[id - 1].id);
            });
    };
    styleResetButton.setButtonText (TRANS ("ResetDefaults"));
    styleResetButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
    styleResetButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    styleResetButton.onClick = [self] { if (self) self->resetStyleProperties(); };
    lyricsGroup.addChildComponent (styleResetButton);

    addSectionLabel (lyricsGroup, fontSizeLabel, TRANS ("LyricsFontSize"));
    fontSizeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    fontSizeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 20);
    fontSizeSlider.setScrollWheelEnabled (false); // the wheel scrolls the column
    // Steps of 0.05 from 0.5 to 2.0 are 30 steps. The skew is worked out from the range, so it has
    // to be set after it; it puts 100% in the middle of the track, where an even scale would have
    // 125%.
    fontSizeSlider.setRange (0.5, 2.0, 0.05);
    fontSizeSlider.setSkewFactorFromMidPoint (1.0);
    // The two functions undo each other: 1.25 shows as "125%", and "125%" is read as the number
    // before the sign, 125, then divided by 100. updateText() further down refreshes the box with
    // this format.
    fontSizeSlider.textFromValueFunction = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
    fontSizeSlider.valueFromTextFunction = [] (const juce::String& t) { return t.trimStart().getDoubleValue() / 100.0; };
    fontSizeSlider.setValue (1.0, juce::dontSendNotification);
    fontSizeSlider.setColour (juce::Slider::backgroundColourId, Theme::Colours::dialogInputBg);
    fontSizeSlider.setColour (juce::Slider::trackColourId, Theme::Colours::accentPink);
    fontSizeSlider.setColour (juce::Slider::thumbColourId, Theme::Colours::accentPink);
    fontSizeSlider.setColour (juce::Slider::textBoxTextColourId, Theme::Colours::dialogTextPrimary);
    fontSizeSlider.updateText();
    lyricsGroup.addAndMakeVisible (fontSizeSlider);

    addSectionLabel (lyricsGroup, coloursLabel, TRANS ("LyricsColors"));
    plainLabel (baseColourLabel, TRANS ("UnsungText"));
    plainLabel (highlightColourLabel, TRANS ("HighlightText"));
    autoColoursButton.setButtonText (TRANS ("AutoColors"));
    autoColoursButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
    autoColoursButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    autoColoursButton.onClick = [self] { if (self) self->setAutoColours(); };
    for (auto* c : { (juce::Component*) &baseColourLabel, (juce::Component*) &highlightColourLabel, (juce::Component*) &baseColourButton,
                     (juce::Component*) &highlightColourButton, (juce::Component*) &autoColoursButton })
        lyricsGroup.addAndMakeVisible (c);
    // An empty colour stands for the automatic one, here and in the buttons.
    lyricsBaseColour = {};
    lyricsHighlightColour = {};
    WallpaperColours::refreshLyricsColorButton (baseColourButton, {});
    WallpaperColours::refreshLyricsColorButton (highlightColourButton, {});
    rebuildLyricsStyleProps();
    configContent.addAndMakeVisible (lyricsGroup);

    // 15. The properties column.
    plainLabel (propertiesTitleLabel, TRANS ("WallpaperProperties"));
    propertiesTitleLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    propertiesPanel.addAndMakeVisible (propertiesTitleLabel);
    propertiesResetButton.setButtonText (TRANS ("ResetDefaults"));
    propertiesResetButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
    propertiesResetButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    // This button and the notice stay hidden until rebuildPropertiesSection() picks one of them.
    propertiesPanel.addChildComponent (propertiesResetButton);
    propertiesNoticeLabel.setFont (juce::Font (12.0f));
    propertiesNoticeLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    propertiesNoticeLabel.setJustificationType (juce::Justification::topLeft);
    propertiesNoticeLabel.setMinimumHorizontalScale (0.8f);
    propertiesPanel.addChildComponent (propertiesNoticeLabel);
    propertiesViewport.setScrollBarsShown (true, false);
    propertiesViewport.setViewedComponent (&propertiesPanel, false);
    addChildComponent (propertiesViewport);

    // 16.
    updateVisibilityForType();
}

juce::String WallpaperStyleWindow::ContentComponent::currentPresetFilter() const
{
    // Web pages and media have a gallery. The application type, and no selection, give an empty
    // filter.
    const int id = typeCombo.getSelectedId();
    return id == 1 ? juce::String ("webpage") : id == 3 ? juce::String ("media") : juce::String();
}

// Each control gets its own flag, even inside the hidden lyrics group, because isVisible() reports
// a component's own flag without looking at its parents, and the layout and height code read those
// flags one by one.
void WallpaperStyleWindow::ContentComponent::updateVisibilityForType()
{
    const int id = typeCombo.getSelectedId();
    const bool web = id == 1, app = id == 2, media = id == 3, lyrics = web || media;
    for (auto* c : { (juce::Component*) &webUrlSectionLabel, (juce::Component*) &webUrlEditor, (juce::Component*) &propertiesViewport })
        c->setVisible (web);
    for (auto* c : { (juce::Component*) &appPathSectionLabel, (juce::Component*) &appPathLabel, (juce::Component*) &appBrowseButton,
                     (juce::Component*) &appArgsSectionLabel, (juce::Component*) &appArgsEditor })
        c->setVisible (app);
    for (auto* c : { (juce::Component*) &mediaSectionLabel, (juce::Component*) &mediaPathLabel, (juce::Component*) &mediaBrowseButton })
        c->setVisible (media);
    for (auto* c : { (juce::Component*) &lyricsGroup, (juce::Component*) &lyricsStyleLabel, (juce::Component*) &lyricsStyleCombo,
                     (juce::Component*) &fontSizeLabel, (juce::Component*) &fontSizeSlider, (juce::Component*) &coloursLabel,
                     (juce::Component*) &baseColourButton, (juce::Component*) &highlightColourButton, (juce::Component*) &baseColourLabel,
                     (juce::Component*) &highlightColourLabel, (juce::Component*) &autoColoursButton, (juce::Component*) &presetsHeaderLabel,
                     (juce::Component*) &presetsViewport })
        c->setVisible (lyrics);
    lyricsOverlayToggle.setVisible (false);
    lyricsOverlayLabel.setVisible (false);

    const auto filter = currentPresetFilter();
    if (filter.isNotEmpty())
    {
        // The heading names the kind, such as the presets title followed by the web page name; the
        // text has to be set before resized() lays out the gallery.
        presetsHeaderLabel.setText (TRANS ("Presets") + " - " + kindName (filter), juce::dontSendNotification);
        refreshPresetCards (presetCards, filter);
    }
    else
    {
        presetsHeaderLabel.setVisible (false);
        refreshPresetCards (presetCards, {});
    }
    // Called directly because the size has not changed, so JUCE would not call it, yet the rows
    // and columns that need room have.
    resized();
    repaint();
}

void WallpaperStyleWindow::ContentComponent::saveExternalMediaHistory() const
{
    juce::XmlElement root ("MEDIA_HISTORY");
    for (const auto& path : externalMediaHistory)
        root.createNewChildElement ("FILE")->setAttribute ("path", path);
    const auto file = wallpapersRoot.getChildFile ("media_history.xml");
    if (! wallpapersRoot.isDirectory() && ! wallpapersRoot.createDirectory())
        return;
    // False after a load that found the file unusable and could not set it aside; the list then
    // lives in memory for this session.
    if (! historyWritable)
        return;
    auto text = root.toString();
    // The framework writes its own line ends; the file keeps CR LF whichever it used.
    text = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    juce::String error;
    // A failed write is logged and goes no further: the list in memory keeps its entries, and the
    // next change tries again.
    if (! korvo::safeio::writeFileAtomically (file, text, error))
        korvo::logLine ("[KorvoPlayer.Wallpaper] media history not saved: " + error);
}

// Moves a known path to the front instead of listing it twice, comparing without regard to case. A
// path that is not an existing file is ignored.
void WallpaperStyleWindow::ContentComponent::addToMediaHistory (const juce::String& path)
{
    if (! juce::File (path).existsAsFile())
        return;
    externalMediaHistory.removeString (path, true);
    externalMediaHistory.insert (0, path);
    // A thirteenth entry pushes out the last one. The loop also trims a longer list loaded from
    // the file, since loading applies no limit.
    while (externalMediaHistory.size() > historyLimit)
        externalMediaHistory.remove (externalMediaHistory.size() - 1);
    saveExternalMediaHistory();
    refreshPresetCards (presetCards, currentPresetFilter());
    resized();
}

// Drops the entry from the list and leaves the media file itself alone. The selection is cleared
// before the cards are refreshed, so that they do not start from a path that is gone.
void WallpaperStyleWindow::ContentComponent::removeHistoryEntry (const juce::String& path)
{
    externalMediaHistory.removeString (path, true);
    saveExternalMediaHistory();
    if (selectedPresetPath == path)
        selectedPresetPath = {};
    refreshPresetCards (presetCards, currentPresetFilter());
    resized();
}

//==================================================================================================
// Layout

int WallpaperStyleWindow::ContentComponent::lyricsGroupHeight() const
{
    // These sums must match the steps in layoutLyricsGroup(). Without the overlay switch and with
    // two style sliders: 44 + 54 + 100 + 34 + 54 + 106 + 12 = 404, where 106 reaches the bottom of
    // the last button and 12 is the margin.
    int h = lyricsOverlayToggle.isVisible() ? 78 : 44;
    if (lyricsStyleLabel.isVisible())
        h += 54;
    // The 34 is for the reset button. layoutLyricsGroup() tests that button's own visibility
    // instead, so the button has to be shown exactly when there are style sliders.
    if (! stylePropSliders.isEmpty())
        h += 50 * stylePropSliders.size() + 34;
    if (fontSizeLabel.isVisible())
        h += 54;
    if (coloursLabel.isVisible())
        h += 106;
    return h + 12;
}

std::vector<WallpaperStyleWindow::ContentComponent::ConfigRow> WallpaperStyleWindow::ContentComponent::buildConfigRows() const
{
    // The rows carry non-const pointers because resized() moves the components; this method itself
    // changes nothing.
    auto* self = const_cast<ContentComponent*> (this);
    std::vector<ConfigRow> rows;
    // The last two numbers are the row's height and the gap above it.
    rows.push_back ({ &self->enableToggle, &self->enableLabel, 28, 0 });
    rows.push_back ({ &self->hideIconsToggle, &self->hideIconsLabel, 28, 8 });
    // The sections in order: heading, the rows under it, and the gap the next heading gets.
    struct Section
    {
        juce::Label* heading;
        std::vector<std::pair<juce::Component*, int>> rows;
        int gapAfter;
    };
    const Section sections[] = {
        { &self->arrangementSectionLabel, { { &self->arrangementCombo, 26 } }, 8 },
        { &self->typeSectionLabel, { { &self->typeCombo, 26 } }, 8 },
        { &self->webUrlSectionLabel, { { &self->webUrlEditor, 26 } }, 8 },
        { &self->appPathSectionLabel, { { &self->appPathLabel, 22 }, { &self->appBrowseButton, 26 } }, 4 },
        { &self->appArgsSectionLabel, { { &self->appArgsEditor, 26 } }, 8 },
        { &self->mediaSectionLabel, { { &self->mediaPathLabel, 22 }, { &self->mediaBrowseButton, 26 } }, 8 },
    };
    // g is the gap above the next visible heading. Hidden sections are skipped without touching
    // it, so the gap comes from the last section shown. For a web page the rows add up to 28 + 36
    // + 60 + 56 + 56 = 236 before the lyrics group.
    int g = 12;
    for (const auto& section : sections)
    {
        if (! section.heading->isVisible())
            continue;
        rows.push_back ({ section.heading, nullptr, 22, g });
        for (const auto& [component, height] : section.rows)
            rows.push_back ({ component, nullptr, height, 0 });
        g = section.gapAfter;
    }
    if (lyricsGroup.isVisible())
        rows.push_back ({ &self->lyricsGroup, nullptr, lyricsGroupHeight(), 12 });
    return rows;
}

// Works from the outside in: columns first, then the rows of each, because the inner widths are
// read from the bounds just set. Subtractions are held at zero or above, so a very small window
// gives empty areas and not negative sizes.
void WallpaperStyleWindow::ContentComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // Columns.
    const int G = juce::jmax (W - 24, 0);
    const int L = juce::jmin (G, 260);
    const int Hc = juce::jmax (H - 24, 0);
    configViewport.setBounds (12, 12, L, Hc);
    int A = juce::jmax (G - L - 16, 0);
    int X = L + 28;
    if (propertiesViewport.isVisible())
    {
        // A third of the remaining width, between 120 and 300 but never more than there is. A
        // window 980 wide leaves A = 680 and gets a column of 226 whose right edge is at 968, a
        // margin of 12. layoutPropertiesPanel() takes the unreduced A, so that its own formula
        // agrees.
        const int P = juce::jmin (A, juce::jlimit (120, 300, A / 3));
        propertiesViewport.setBounds (X + A - P, 12, P, Hc);
        layoutPropertiesPanel (A);
        A = juce::jmax (A - P - 16, 0);
        X = L + 44;
    }
    presetsViewport.setBounds (X, 12, A, Hc);

    // Configuration column: a grid of 48 | 1fr | 48 with a gap of 4.
    const int Wc = juce::jmax (configViewport.getWidth() - configViewport.getScrollBarThickness(), 50);
    const auto rows = buildConfigRows();
    int total = 0;
    for (const auto& r : rows)
        total += r.height + r.gap;
    // The total has to include the gaps, or the last rows could not be scrolled into view.
    configContent.setSize (Wc, total);
    int y = 0;
    for (const auto& r : rows)
    {
        const int top = y + r.gap, rest = r.height;
        if (r.label != nullptr)
        {
            r.component->setBounds (0, top, 48, 24);
            r.label->setBounds (52, top, juce::jmax (0, Wc - 104), rest);
        }
        else
        {
            r.component->setBounds (0, top, Wc, rest);
        }
        y += r.height + r.gap;
    }
    // Has to follow the loop above, which gives the group the width that this call reads.
    layoutLyricsGroup();

    // Gallery column.
    const int S = juce::jmax (presetsViewport.getWidth() - presetsViewport.getScrollBarThickness(), 50);
    const bool header = presetsHeaderLabel.isVisible();
    if (header || ! presetCards.empty())
    {
        noPresetsLabel.setVisible (false);
        // At least two columns, and one more for each full 160 pixels from the third on. With S =
        // 430 there are 2 columns of 210; 210 * 0.75 = 157.5 rounds to 158, so a card is 178 high
        // with its 20 extra. Five cards make 3 rows, and E = 40 + 534 + 20 = 594.
        const int c = juce::jmax (2, S / 160);
        const int cell = (S - 10 * (c - 1)) / c;
        const int p = (int) std::nearbyint (cell * 0.75); // ties to even in the default rounding mode
        const int r = p + 20;
        // Rounds up, so a last row that is partly filled counts; no cards give no rows.
        const int n = ((int) presetCards.size() + c - 1) / c;
        const int E = (header ? 40 : 0) + n * r + (n > 1 ? 10 * (n - 1) : 0);
        int top = 0;
        if (header)
        {
            presetsHeaderLabel.setBounds (0, 0, S, 30);
            top = 40;
        }
        // One fraction per column with gaps of 10: the framework's grid spreads the rounding.
        for (size_t i = 0; i < presetCards.size(); ++i)
        {
            const int row = (int) i / c, col = (int) i % c;
            // The position is rounded from the exact width instead of adding up whole cells, so
            // the lost fractions do not gather at the right. With S = 501 and 3 columns, a cell is
            // 160 and the cards start at 0, 170 and 341, the last one ending at 501.
            const int x0 = juce::roundToInt (col * ((S - 10.0 * (c - 1)) / c + 10.0));
            presetCards[i]->setBounds (x0, top + row * (r + 10), cell, r);
        }
        if (header)
        {
            // The button is made as wide as its translated text needs: the text and 36 more,
            // ending 16 short of the right edge.
            const int t = (int) std::ceil (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f).getStringWidthFloat (storeBtn.getButtonText()));
            storeBtn.setVisible (true);
            storeBtn.setBounds (S - t - 52, 0, t + 36, 28);
        }
        else
        {
            storeBtn.setVisible (false);
        }
        presetsContainer.setSize (S, E + 10);
    }
    else
    {
        // Reached with neither a heading nor cards. The container takes the viewport's height, so
        // the text sits in its middle and nothing scrolls.
        noPresetsLabel.setVisible (true);
        noPresetsLabel.setBounds (0, 0, S, presetsViewport.getHeight());
        storeBtn.setVisible (false);
        presetsContainer.setSize (S, presetsViewport.getHeight());
    }
}

// Reads the group's current width, so the group needs its bounds first. A step added here needs
// the same amount in lyricsGroupHeight(), or the last controls are cut off.
void WallpaperStyleWindow::ContentComponent::layoutLyricsGroup()
{
    const int S = lyricsGroup.getWidth(), U = S - 24;
    lyricsTitleLabel.setBounds (12, 12, U, 22);
    int y = 44;
    if (lyricsOverlayToggle.isVisible())
    {
        lyricsOverlayToggle.setBounds (12, y + 2, 48, 24);
        lyricsOverlayLabel.setBounds (68, y, juce::jmax (20, U - 56), 26);
        y += 34;
    }
    if (lyricsStyleLabel.isVisible())
    {
        lyricsStyleLabel.setBounds (12, y, U, 18);
        lyricsStyleCombo.setBounds (12, y + 20, U, 26);
        y += 54;
    }
    for (int i = 0; i < stylePropSliders.size(); ++i)
    {
        // Labels and sliders are paired by index, so both arrays must have the same length and
        // order.
        stylePropLabels[i]->setBounds (12, y, U, 18);
        stylePropSliders[i]->setBounds (12, y + 20, U, 26);
        y += 50;
    }
    if (styleResetButton.isVisible())
    {
        styleResetButton.setBounds (12, y, 120, 26);
        y += 34;
    }
    if (fontSizeLabel.isVisible())
    {
        fontSizeLabel.setBounds (12, y, U, 18);
        fontSizeSlider.setBounds (12, y + 20, U, 26);
        y += 54;
    }
    if (coloursLabel.isVisible())
    {
        // The label ends 4 before the colour button, and the button 12 before the edge: with S =
        // 240 the label is 164 wide and ends at 176, and the button spans 180 to 228.
        const int w = S < 97 ? 20 : S - 76;
        coloursLabel.setBounds (12, y, U, 18);
        baseColourLabel.setBounds (12, y + 20, w, 26);
        highlightColourLabel.setBounds (12, y + 50, w, 26);
        baseColourButton.setBounds (S - 60, y + 20, 48, 26);
        highlightColourButton.setBounds (S - 60, y + 50, 48, 26);
        autoColoursButton.setBounds (12, y + 80, U, 26);
    }
}

void WallpaperStyleWindow::ContentComponent::paint (juce::Graphics& g)
{
    // Half the tint over a window material; with no material here the window below is the same
    // tint, so the result is the tint itself, painted opaque (the window behind is not painted).
    {
        // The preset cards fill themselves opaque (all but their rounded corners): the tint under
        // them would only be painted over.
        juce::Graphics::ScopedSaveState state (g);
        for (auto& card : presetCards)
        {
            // whole is the card's full area and seen the part that no parent cuts off. Both are
            // carried up, parent by parent, into this component's coordinates. A hidden card or
            // parent ends the walk and the tint is painted there.
            juce::Rectangle<int> whole = card->getLocalBounds(), seen = whole;
            bool visible = true;
            for (juce::Component* c = card.get(); c != this && visible; c = c->getParentComponent())
            {
                auto* parent = c->getParentComponent();
                visible = c->isVisible() && parent != nullptr;
                if (! visible)
                    break;
                whole += c->getPosition();
                seen = (seen + c->getPosition()).getIntersection (parent->getLocalBounds());
            }
            if (! visible || seen.isEmpty())
                continue;
            // The two exclusions form a cross that leaves an 8 by 8 square at each corner, where
            // the tint shows past the rounding. whole is shrunk before it is cut to seen, so a
            // card scrolled halfway out keeps squares at its real corners and not at the cut edge.
            g.excludeClipRegion (whole.reduced (8, 0).getIntersection (seen));
            g.excludeClipRegion (whole.reduced (0, 8).getIntersection (seen));
        }
        g.fillAll (Theme::Colours::dialogVibrancyTint);
    }
    // Drawn after the saved state is restored, so the cards' exclusions do not cut into the
    // outline. The alpha is 89 of 255, about 35 percent.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
    drawPixelRoundedOutline (g, getLocalBounds(), 10.0f);
}

void WallpaperStyleWindow::ContentComponent::OutlinedBox::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::dialogBorder);
    drawPixelRoundedOutline (g, getLocalBounds(), 8.0f);
}
