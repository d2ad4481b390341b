/*
 * Declares two themes for JUCE components, which the framework calls back when a component using
 * one of them has to be measured, created or painted. DspLookAndFeel overrides the framework's
 * drawing and layout, and LightDialogLookAndFeel derives from it and replaces only part of that.
 * The two meet in the menus: a virtual method supplies a colour set, and helpers in the base draw
 * from the set they are handed. Sliders, labels, tooltips and tabs are not overridden in the light
 * class, so a change to them in the base also shows in the light dialogs.
 */
#pragma once

#include "KorvoPch.h"

// The dark look-and-feel of the tool screens (DSP panel, settings, help, batch conversion, sync),
// in the DSP colours of the palette. Base of the light dialog look-and-feel.
class DspLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DspLookAndFeel();
    ~DspLookAndFeel() override = default;

    // A null shadower is a valid answer: the window then has no shadow components around it.
    std::unique_ptr<juce::DropShadower> createDropShadowerForComponent (juce::Component&) override { return nullptr; }
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isHighlighted, bool isDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    // With no window flags set, a menu window does not ask the system for a drop shadow.
    int getMenuWindowFlags() override { return 0; }
    int getPopupMenuBorderSize() override { return 4; }

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override { return 5; }
    // The slider that asks for the text box takes ownership of the returned label, so each call
    // must create a new one.
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    // A button pointer is null when the window was set up without that button, so each one needs a
    // check before it is moved.
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH,
                                        juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton,
                                        bool positionTitleBarButtonsOnLeft) override;

    int getTabButtonOverlap (int) override { return 0; }
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

protected:
    // The colours of the shared popup-menu drawing (the light look-and-feel supplies its own).
    struct MenuColours
    {
        // A default-constructed colour is fully transparent, so a member left out of a set draws
        // nothing instead of falling back to another colour.
        juce::Colour fill, border, separator, highlight, textHighlighted, text, tickHighlighted, tick, shortcutHighlighted, shortcut;
        bool shadow = false;
        bool tickInIconFace = false;
    };
    // The result is a copy, so a caller may change single colours for one item without affecting
    // later ones.
    virtual MenuColours getMenuColours();
    void drawMenuBackground (juce::Graphics&, int width, int height, const MenuColours&);
    // Unlike drawPopupMenuItem this takes no isActive, icon or textColour, so a disabled state or
    // an item's own colour can only arrive through the MenuColours passed in.
    void drawMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted, bool isTicked,
                       bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const MenuColours&);

    juce::Button* makeWindowButton (int buttonType, juce::Colour normal, juce::Colour over);
};

// The light, translucent look-and-feel of dialogs and tool windows.
class LightDialogLookAndFeel : public DspLookAndFeel
{
public:
    // The base constructor has already run at this point, so a colour ID set in both constructors
    // ends with the value given here.
    LightDialogLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isHighlighted, bool isDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;
    void drawButtonTextImpl (juce::Graphics&, juce::TextButton&, float unused = 0.0f);

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;

protected:
    MenuColours getMenuColours() override;
};
