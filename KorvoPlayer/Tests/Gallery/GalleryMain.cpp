// Shows every shared control at rest, hovered, pressed and disabled, both popup menus, an alert and
// a title in Chinese, Japanese and Korean, for screenshots. Not shipped.
#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/NumericFields.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace
{
// Draws a popup menu the way the given look-and-feel draws it.
class MenuPreview : public juce::Component
{
public:
    // Four rows of 24 pixels plus a 4 pixel margin above and below give a height of 104; the width
    // leaves 180 for each row. Change this together with the item list in paint().
    explicit MenuPreview (juce::LookAndFeel& l) : laf (l) { setSize (188, 4 * 24 + 8); }

    void paint (juce::Graphics& g) override
    {
        // Calls the look-and-feel's drawing methods directly, so no real popup has to be open
        // while a screenshot is taken.
        laf.drawPopupMenuBackgroundWithOptions (g, getWidth(), getHeight(), juce::PopupMenu::Options());
        struct Item { const char* text; bool sep, highlighted, ticked, sub; const char* shortcut; };
        const Item items[] = { { "Play next", false, false, true, false, "Ctrl+N" }, { "Add to playlist", false, true, false, true, "" },
                               { "", true, false, false, false, "" }, { "Show in folder", false, false, false, false, "" } };
        int y = 4;
        for (const auto& i : items)
        {
            // The separator takes a full 24 pixel row like the others, which the fixed height
            // counts on. The literal true is the active flag, so no row is drawn as disabled.
            laf.drawPopupMenuItem (g, { 4, y, 180, 24 }, i.sep, true, i.highlighted, i.ticked, i.sub, i.text, i.shortcut, nullptr, nullptr);
            y += 24;
        }
    }

private:
    // Not owned: the look-and-feel must outlive this component.
    juce::LookAndFeel& laf;
};

// Builds a single-click, no-drag event so that mouse handlers can be called straight from code.
// The component serves as both the event's target and its origin, and the position is relative to
// it.
juce::MouseEvent fakeEvent (juce::Component& c, int x = 5, int y = 5)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, juce::Time(), { (float) x, (float) y }, juce::Time(), 1, false);
}

// A grid with one row per group of controls and four columns at x = 170 + i * 190, where i is 0 at
// rest, 1 hovered, 2 pressed and 3 disabled. The constructor builds everything and puts each
// control into its state at once; nothing is updated later.
class Gallery : public juce::Component
{
public:
    Gallery()
    {
        const char* columns[] = { "at rest", "hovered", "pressed", "disabled" };
        for (int i = 0; i < 4; ++i)
            addLabel (columns[i], 170 + i * 190, 8, 180);

        int row = 0;
        // Writes the row's caption, returns its y and moves row on by the height plus a 12 pixel
        // gap. The first row is at 36; its height of 24 makes row 36, so the next starts at 72.
        // Capturing by reference is what lets row carry over to the final setSize.
        const auto nextRow = [&] (const juce::String& name, int height) {
            const auto y = 36 + row;
            addLabel (name, 10, y, 150);
            row += height + 12;
            return y;
        };

        auto y = nextRow ("Toggle switch", 24);
        for (int i = 0; i < 4; ++i)
        {
            auto* t = own (new ToggleSwitch());
            t->setTopLeftPosition (170 + i * 190, y);
            // The switch has no forced hover or press here; the two middle columns show it turned
            // on instead.
            if (i == 1 || i == 2)
                t->setOn (true);
            t->setEnabled (i != 3);
        }

        y = nextRow ("Icon button", 36);
        for (int i = 0; i < 4; ++i)
        {
            auto* b = own (new IconButton ("Import", [] (float s, juce::Colour c) { return SvgIcons::createImportIcon (s, c, 255); }, 16.0f));
            b->setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
            b->setBounds (170 + i * 190, y, 170, 36);
            state (*b, i);
        }

        y = nextRow ("Depth button", 44);
        for (int i = 0; i < 4; ++i)
        {
            auto* b = own (new DepthButton ("PlayAll", [] (float s, juce::Colour c) { return SvgIcons::createPlayIcon (s, c, 255); }, 16.0f,
                                            Theme::Colours::accentOrange));
            b->setBounds (170 + i * 190, y, 150, 44);
            b->setEnabled (i != 3);
            // The hovered and pressed looks of this button are reached by starting its tween, not
            // through state(), so these two columns begin with a short animation.
            if (i == 1)
                b->startTween (6.0f, 4.0f, 250.0, true);
            if (i == 2)
                b->startTween (2.0f, 1.0f, 34.0, false);
        }

        y = nextRow ("Toolbar / split", 30);
        for (int i = 0; i < 4; ++i)
        {
            auto* b = own (new ToolbarButton ("Back", [] (float s, juce::Colour c) { return SvgIcons::createArrowLeftIcon (s, c, 255); }));
            b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
            b->setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
            b->setBounds (170 + i * 190, y, 80, 30);
            state (*b, i);
            auto* s = own (new SplitToolbarButton ("Export", [] (float sz, juce::Colour c) { return SvgIcons::createExportIcon (sz, c, 255); },
                                                   [] (float sz, juce::Colour c) { return SvgIcons::createChevronDownIcon (sz, c, 255); }));
            s->setBounds (170 + i * 190 + 86, y, 96, 30);
            s->setEnabled (i != 3);
        }

        y = nextRow ("Reset / copy", 24);
        for (int i = 0; i < 4; ++i)
        {
            auto* r = own (new ResetButton ("Reset", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createResetIcon (s, c, a); }));
            r->setTopLeftPosition (170 + i * 190, y);
            state (*r, i);
            auto* c = own (new CopyButton ("copied text", 16.0f));
            // The second control of a pair sits at a fixed offset inside the 190 pixel column, so
            // offset plus width must stay below 190 to keep clear of the next column.
            c->setBounds (170 + i * 190 + 70, y, 24, 24);
            // No real click takes place, so the release handler is called directly to bring up the
            // look that follows a click.
            if (i == 2)
                c->mouseUp (fakeEvent (*c));
            c->setEnabled (i != 3);
        }

        y = nextRow ("Play / heart", 56);
        for (int i = 0; i < 4; ++i)
        {
            auto* p = own (new GradientPlayButton());
            p->setBounds (170 + i * 190, y, 56, 56);
            if (i == 1)
                p->setPlaying (true);
            state (*p, i);
            auto* h = own (new HeartButton (22.0f));
            h->setBounds (170 + i * 190 + 70, y + 14, 28, 28);
            h->setFavorite (i == 1 || i == 2);
            h->setEnabled (i != 3);
        }

        y = nextRow ("Category tabs", 36);
        for (int i = 0; i < 4; ++i)
        {
            auto* t = own (new CategoryTabButton ("Albums", i == 1));
            t->setBounds (170 + i * 190, y, 100, 36);
            t->setEnabled (i != 3);
        }

        y = nextRow ("Seek bar", 32);
        for (int i = 0; i < 4; ++i)
        {
            auto* b = own (new ProgressBar());
            b->setBounds (170 + i * 190, y, 170, 32);
            b->setProgress (0.4);
            // All columns but the first start the dot animation, the disabled one included.
            if (i >= 1)
                b->startDotAnimation (1.0f);
            b->setEnabled (i != 3);
        }

        y = nextRow ("Flat seek bar", 50);
        for (int i = 0; i < 4; ++i)
        {
            auto* b = own (new FlatProgressBar());
            b->setBounds (170 + i * 190, y, 170, 50);
            b->setProgress (0.6f);
            b->setTimes (125.0, 245.0);
            // The bar learns of the pointer through mouseEnter, so a made-up event stands in for a
            // real hover in both middle columns.
            if (i == 1 || i == 2)
                b->mouseEnter (fakeEvent (*b));
            b->setEnabled (i != 3);
        }

        y = nextRow ("Divider / fields", 30);
        for (int i = 0; i < 4; ++i)
        {
            auto* d = own (new ResizableDivider());
            d->setBounds (170 + i * 190, y, 8, 30);
            // Only the two fields beside it are disabled in the last column; the divider there is
            // shown as at rest.
            if (i == 1 || i == 2)
                d->startHoverAnimation (1.0f);
            auto* n = own (new NumericTextEditor (true, 0));
            n->setBounds (170 + i * 190 + 16, y, 70, 30);
            n->setText ("44.1", false);
            n->setEnabled (i != 3);
            auto* port = own (new PortEditor());
            port->setBounds (170 + i * 190 + 92, y, 70, 30);
            port->setPortText ("8080");
            port->setEnabled (i != 3);
        }

        y = nextRow ("Labels / slider", 28);
        for (int i = 0; i < 4; ++i)
        {
            auto* r = own (new RoundedLabel());
            // The text must be set before the bounds, because the width is taken from
            // getPreferredWidth().
            r->setText (i == 0 ? "FLAC" : i == 1 ? "24/96" : i == 2 ? "HI-RES" : "MP3");
            r->setBounds (170 + i * 190, y, r->getPreferredWidth(), 24);
            auto* s = own (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox));
            s->setBounds (170 + i * 190 + 76, y, 100, 20);
            // The columns show 0, 3, 6 and 9, all within the range of 0 to 10.
            s->setValue (i * 3.0);
            s->setRange (0, 10);
            s->setEnabled (i != 3);
        }

        y = nextRow (juce::CharPointer_UTF8 ("CJK"), 30);
        auto* cjk = own (new EllipsisLabel());
        // The escapes are UTF-8 bytes, and CharPointer_UTF8 tells juce::String to decode them as
        // such; a plain char literal is expected to be ASCII.
        cjk->setText (juce::CharPointer_UTF8 ("\xe5\xa4\x9c\xe3\x81\xab\xe9\xa7\x86\xe3\x81\x91\xe3\x82\x8b \xc2\xb7 \xe6\x99\xb4\xe5\xa4\xa9 \xc2\xb7 \xeb\xb4\x84\xeb\x82\xa0 \xc2\xb7 Latin title"),
                      juce::dontSendNotification);
        cjk->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 20.0f));
        cjk->setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
        cjk->setBounds (170, y, 560, 30);

        y = nextRow ("Cover / empty", 160);
        auto* cover = own (new RoundedImageComponent());
        cover->setBounds (170, y, 160, 160);
        // The images are read while the gallery is being built, so AssetsManager must have been
        // loaded before the constructor runs.
        cover->setImage (AssetsManager::getInstance().genreBannerImage);
        auto* circle = own (new RoundedImageComponent());
        circle->shape = 1;
        circle->setBounds (360, y, 160, 160);
        circle->setImage (AssetsManager::getInstance().recordDiskImage);
        auto* empty = own (new EmptyStateComponent());
        empty->titleLabel.setText ("No tracks yet", juce::dontSendNotification);
        empty->messageLabel.setText ("Add a folder to start", juce::dontSendNotification);
        // The panel is taller than its row: it starts 140 pixels above it and ends at y + 220.
        // With y at 600 that is 820, just inside the total height of 832.
        empty->setBounds (540, y - 140, 300, 360);

        // The menus stand to the right of the four columns. Each is 104 high, so the first covers
        // y 60 to 164 and clears the second at 180.
        auto* darkMenu = own (new MenuPreview (darkLaf));
        darkMenu->setTopLeftPosition (940, 60);
        auto* lightMenu = own (new MenuPreview (lightLaf));
        lightMenu->setTopLeftPosition (940, 180);
        addLabel ("Dark menu", 1140, 60, 100);
        addLabel ("Light menu", 1140, 180, 100);

        // Comes last because the height depends on the rows added: they bring row to 736, so the
        // height is 36 + 736 + 60 = 832. The window takes its own size from this.
        setSize (1260, 36 + row + 60);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (Theme::Colours::backgroundSurface);
    }

private:
    // Takes ownership of a heap-allocated component, shows it as a child and returns it with its
    // concrete type, so the caller can go on setting it up. The pointer stays valid for the
    // gallery's lifetime and must not be deleted elsewhere.
    template <typename T>
    T* own (T* c)
    {
        items.add (c);
        addAndMakeVisible (c);
        return c;
    }

    void addLabel (const juce::String& text, int x, int y, int w)
    {
        auto* l = own (new juce::Label ({}, text));
        l->setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
        l->setBounds (x, y, w, 22);
    }

    // Forces a button's look without any mouse input. It works only for classes derived from
    // juce::Button; other controls in the grid set up their states themselves.
    static void state (juce::Button& b, int column)
    {
        if (column == 1)
            b.setState (juce::Button::buttonOver);
        if (column == 2)
            b.setState (juce::Button::buttonDown);
        b.setEnabled (column != 3);
    }

    // Both look-and-feels must stay declared before items. Members are destroyed in reverse order,
    // so the menu previews go first, while the references they hold are still valid.
    DspLookAndFeel darkLaf;
    LightDialogLookAndFeel lightLaf;
    juce::OwnedArray<juce::Component> items;
};

// Owns everything the gallery shows. initialise() builds from the bottom up, assets, fonts,
// look-and-feel and then windows, and shutdown() takes the windows down before the things they
// draw with.
class GalleryApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "KorvoPlayer control gallery"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String&) override
    {
        // The order matters: the fonts are filled from the loaded assets, and the look-and-feel is
        // made the default before any component exists.
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        laf = std::make_unique<MainLookAndFeel>();
        // JUCE keeps only the raw pointer, so laf has to stay alive until shutdown() clears the
        // default.
        juce::LookAndFeel::setDefaultLookAndFeel (laf.get());

        window = std::make_unique<juce::DocumentWindow> (juce::CharPointer_UTF8 ("Gallery \xe2\x80\x94 \xe6\x8e\xa7\xe4\xbb\xb6 \xe3\x82\xae\xe3\x83\xa3\xe3\x83\xa9\xe3\x83\xaa\xe3\x83\xbc"),
                                                         Theme::Colours::backgroundSurface, juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (false);
        // The window takes ownership of the gallery and deletes it. The true argument fits the
        // window to its content, which is why Gallery sets its size in its constructor.
        window->setContentOwned (new Gallery(), true);
        window->setTopLeftPosition (10, 10);
        window->setVisible (true);

        // The caller owns the returned window, so it goes into a unique_ptr. The 2 is the number
        // of buttons, which leaves the third caption empty.
        alert.reset (laf->createAlertWindow ("Remove folder?", "The folder's tracks leave the library; the files stay on disk.", "Remove",
                                             "Cancel", {}, juce::MessageBoxIconType::QuestionIcon, 2, nullptr));
        // Placed to the right of the main window, whose 1260 pixel content starts near x = 10. The
        // alert is only made visible, not run modally, so start-up carries on.
        alert->setBounds (1290, 60, 420, 200);
        alert->setVisible (true);
        alert->toFront (false);

        // The lyrics look sheet slid in over the gallery (the player opens it from its menu,
        // which Linux desktops do not show).
        if (std::getenv ("KORVO_GALLERY_LYRICS_SHEET") != nullptr)
        {
            // The variable only has to exist; its value is not looked at. The sheet needs the
            // window's content component, so this must follow setContentOwned.
            lyricsSheet = std::make_unique<LyricsSettingsPanel>();
            lyricsSheet->showPanel (*window->getContentComponent());
        }

        // A value of "5" quits after 5000 ms. Text that does not begin with a number reads as 0
        // and quits almost at once; without the variable no timer starts.
        if (auto* quitAfter = std::getenv ("KORVO_GALLERY_SECONDS"))
            juce::Timer::callAfterDelay (juce::String (quitAfter).getIntValue() * 1000, [] { quit(); });
    }

    void shutdown() override
    {
        // The alert, the sheet and the window go first, while the look-and-feel, icons and fonts
        // they draw with still exist. The sheet goes before the window because it was shown over
        // that window's content.
        alert.reset();
        lyricsSheet.reset();
        window.reset();
        // Clearing the default before freeing laf keeps JUCE from holding a dangling pointer.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        laf.reset();
        // Icons, typefaces and assets are released last, when none of the gallery's windows is
        // left to draw with them.
        SvgIcons::clearAllSvgIconCaches();
        juce::Typeface::clearTypefaceCache();
        AssetsManager::getInstance().cleanup();
        Theme::Fonts::releaseAll();
    }

private:
    // Declared first and so destroyed last, which keeps the windows ahead of their look-and-feel
    // even if shutdown() has not run.
    std::unique_ptr<MainLookAndFeel> laf;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<juce::AlertWindow> alert;
    std::unique_ptr<LyricsSettingsPanel> lyricsSheet;
};
} // namespace

// Expands to the program's entry point, which creates the application object and runs
// initialise(), the message loop and shutdown(). It has to stay in this file, because GalleryApp
// lives in an unnamed namespace.
START_JUCE_APPLICATION (GalleryApp)
