/*
 * JUCE drives this class: a component that uses it calls the overrides when it paints, lays itself
 * out or needs a window made. The inline overrides answer with a constant or do nothing, and the
 * others are defined out of line. JUCE expects that no component still uses the object when it is
 * destroyed.
 */
#pragma once

#include "Compat/CachedShadow.h"
#include "KorvoPch.h"

// The program's default look-and-feel: popup menus, alerts, tooltips, call-outs, table headers,
// linear sliders, combo boxes, text buttons and title bars, and the mapping that makes the Inter
// faces the default faces of every font named only by family.
class MainLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MainLookAndFeel();
    ~MainLookAndFeel() override;

    // Pixels. A viewport that sets no thickness of its own asks here, so this value also decides
    // how much width its content loses.
    int getDefaultScrollbarWidth() override { return 4; }
    // JUCE asks the default look-and-feel for this when a font carries no typeface of its own, and
    // keeps the answer in its typeface cache. Faces that change later therefore show only once
    // that cache is cleared.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    // JUCE takes null to mean that the window gets no shadow windows around it.
    std::unique_ptr<juce::DropShadower> createDropShadowerForComponent (juce::Component&) override { return nullptr; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    // A DrawableButton's picture is a child component that paints itself, so it still shows. What
    // the empty body drops is the background fill and the text label.
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool, bool) override {}

    // The caller owns the returned window and deletes it.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    // Leaves out windowHasDropShadow, so alerts ask for no native shadow either.
    int getAlertBoxWindowFlags() override { return juce::ComponentPeer::windowAppearsOnTaskbar; }
    // Returns one width per button, in the order of the given array.
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    int getAlertWindowButtonHeight() override { return 36; }
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // The three positions are pixel coordinates along the track, already converted from slider
    // values.
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                     const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId, int width,
                                int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;
    // The image is the call-out box's own cache. JUCE empties it when the outline changes, so a
    // null image means that the background has to be rendered again.
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    // The Inter face the font's family and style map to, or none when that face did not load.
    static juce::Typeface::Ptr interFaceFor (const juce::Font&);

    // The thumb glow (kept so that its blurred image is reused from paint to paint).
    CachedShadow thumbGlow { juce::Colour (0xFFFFFFFFu), 8 };
};
