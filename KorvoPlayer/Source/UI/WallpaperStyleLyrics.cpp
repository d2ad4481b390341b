#include "UI/Theme/Theme.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/SafeFileIO.h"

//==================================================================================================
// Colour texts

namespace WallpaperColours
{
juce::Colour colourFromHex6 (const juce::String& text)
{
    auto t = text.startsWithChar ('#') ? text.substring (1) : text;
    if (t.length() == 3)
        t = juce::String::charToString (t[0]) + t[0] + t[1] + t[1] + t[2] + t[2];
    if (t.length() != 6)
        return juce::Colour (0xffffffffu);
    juce::uint32 argb = 0xff;
    for (auto ch : t.toLowerCase())
    {
        const int d = juce::CharacterFunctions::getHexDigitValue (ch);
        if (d >= 0)
            argb = (argb << 4) | (juce::uint32) d;
    }
    // Skipped characters leave fewer digits: the colour keeps what was read, right-aligned.
    return juce::Colour (argb);
}

juce::String colourToHex6 (juce::Colour c)
{
    return juce::String::toHexString (c.getRed()).paddedLeft ('0', 2) + juce::String::toHexString (c.getGreen()).paddedLeft ('0', 2)
         + juce::String::toHexString (c.getBlue()).paddedLeft ('0', 2);
}

void refreshLyricsColorButton (juce::TextButton& button, const juce::String& text)
{
    if (text.isNotEmpty())
    {
        if (button.getButtonText().isNotEmpty())
            button.setButtonText ({});
        button.setColour (juce::TextButton::buttonColourId, colourFromHex6 (text));
        button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    }
    else
    {
        button.setButtonText (TRANS ("Auto"));
        button.setColour (juce::TextButton::buttonColourId, Theme::Colours::dialogInputBg);
        button.setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    }
    button.repaint();
}

LyricsColourSelector::LyricsColourSelector (juce::Colour start)
    : juce::ColourSelector (juce::ColourSelector::showColourspace | juce::ColourSelector::showSliders)
{
    addChangeListener (this);
    setCurrentColour (start, juce::dontSendNotification);
    setSize (380, 400);
}

LyricsColourSelector::~LyricsColourSelector()
{
    onColour = nullptr;
    removeChangeListener (this);
}

void LyricsColourSelector::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (onColour)
        onColour (getCurrentColour().withAlpha ((juce::uint8) 255));
}
} // namespace WallpaperColours

//==================================================================================================
// Styles

namespace WallpaperLyricsStyles
{
namespace
{
const LyricsStyleProp sweepProps[] = { { "curScale", "CurSize", 0.5, 2, 1, 0.05, "x", 2 },
                                       { "ctxOpacity", "CtxOpacity", 0.05, 0.8, 0.22, 0.01, "", 2 },
                                       { "rowGap", "RowGap", 0, 40, 8, 1, "px", 0 } };
const LyricsStyleProp classicProps[] = { { "spread", "Spread", 0, 2, 1, 0.05, "x", 2 },
                                         { "rotate", "WordRotate", 0, 30, 5, 1, "", 0 },
                                         { "float", "FloatIntensity", 0, 2, 1, 0.05, "x", 2 },
                                         { "glow", "GlowIntensity", 0, 2, 1, 0.05, "x", 2 } };
const LyricsStyleProp bounceProps[] = { { "activeScale", "ActiveScale", 1, 2, 1.15, 0.01, "x", 2 },
                                        { "passedOpacity", "PassedOpacity", 0.1, 1, 0.75, 0.01, "", 2 } };
const LyricsStyleProp scatterProps[] = { { "spread", "Spread", 0.3, 2, 1, 0.05, "x", 2 },
                                         { "rotate", "ScatterRotate", 0, 60, 24, 1, "", 0 } };
const LyricsStyleProp tiltProps[] = { { "pulse", "HeartbeatPulse", 0, 2, 1, 0.05, "x", 2 },
                                      { "split", "ProbSplit", 0, 1, 0.75, 0.05, "", 2 } };
const LyricsStyleProp partitaProps[] = { { "floatHeight", "FloatHeight", 0, 60, 14, 1, "px", 0 },
                                         { "floatPeriod", "FloatPeriod", 2, 20, 7, 0.5, "s", 1 },
                                         { "stagger", "Stagger", 0, 180, 100, 5, "px", 0 },
                                         { "guides", "GuideLines", 0, 1, 1, 1, "", 0 } };
const LyricsStyleProp claddaghProps[] = { { "ringScale", "RingScale", 0.5, 1.5, 1, 0.05, "x", 2 },
                                          { "tiltDeg", "RingTilt", 0, 90, 45, 1, "", 0 } };
const LyricsStyleProp pendoloProps[] = { { "arcRadius", "ArcRadius", 0.15, 0.7, 0.42, 0.01, "", 2 },
                                         { "activeScale", "ActiveScale", 1, 2, 1.25, 0.01, "x", 2 },
                                         { "gear", "GearDecor", 0, 2, 1, 1, "", 0 },
                                         { "bass", "BassResponse", 0, 2, 1, 0.05, "x", 2 } };
const LyricsStyleProp cappellaProps[] = { { "keepLines", "VisibleCards", 1, 6, 3, 1, "", 0 },
                                          { "leadSeconds", "LeadTime", 0, 3, 1, 0.25, "s", 2 } };
const LyricsStyleProp subtitleProps[] = { { "bottomVh", "BottomOffset", 2, 40, 6, 1, "vh", 0 },
                                          { "maxWidthPct", "MaxWidth", 40, 100, 86, 1, "%", 0 } };
const LyricsStyleProp animateProps[] = { { "pop", "ActivePop", 1, 1.6, 1.12, 0.01, "x", 2 },
                                         { "floatDist", "FloatDist", 0, 60, 18, 1, "px", 0 } };
} // namespace

#define KORVO_STYLE(id, key, table) { id, key, table, (int) std::size (table) }
const LyricsStyleSchema lyricsStyleSchemas[styleCount] = {
    KORVO_STYLE ("sweep", "KaraokeSweep", sweepProps),      KORVO_STYLE ("classic", "LumiGlow", classicProps),
    KORVO_STYLE ("bounce", "WordBounce", bounceProps),      KORVO_STYLE ("scatter", "ScatterWords", scatterProps),
    KORVO_STYLE ("tilt", "TiltLines", tiltProps),           KORVO_STYLE ("partita", "PartitaBlocks", partitaProps),
    KORVO_STYLE ("claddagh", "OrbitRing", claddaghProps),   KORVO_STYLE ("pendolo", "PendulumArc", pendoloProps),
    KORVO_STYLE ("cappella", "ChatBubbles", cappellaProps), KORVO_STYLE ("subtitle", "Subtitle", subtitleProps),
    KORVO_STYLE ("animate", "TextReveal", animateProps),
};
#undef KORVO_STYLE

juce::StringArray lyricsStyleIds()
{
    juce::StringArray ids;
    for (const auto& s : lyricsStyleSchemas)
        ids.add (s.id);
    return ids;
}

const LyricsStyleSchema* findStyle (const juce::String& id)
{
    for (const auto& s : lyricsStyleSchemas)
        if (id == s.id)
            return &s;
    return nullptr;
}

juce::String formatValue (const LyricsStyleProp& p, double value)
{
    const auto number = p.decimals > 0 ? juce::String (value, p.decimals) : juce::String (juce::roundToInt (value));
    return number + p.suffix;
}

double parseTyped (const LyricsStyleProp& p, const juce::String& text)
{
    auto t = text;
    const juce::String suffix (p.suffix);
    if (suffix.isNotEmpty() && t.endsWith (suffix))
        t = t.dropLastCharacters (suffix.length());
    return t.trimStart().getDoubleValue();
}
} // namespace WallpaperLyricsStyles

//==================================================================================================
// The lyrics group of the settings window

namespace wplyrics_detail
{
juce::var parseObject (const juce::String& text)
{
    juce::var v;
    juce::String error;
    if (korvo::safeio::parseJson (text, v, error, 16) && v.getDynamicObject() != nullptr && ! v.isArray())
        return v;
    return {};
}

void styleSlider (juce::Slider& s, int boxWidth)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, boxWidth, 20);
    s.setColour (juce::Slider::backgroundColourId, Theme::Colours::dialogInputBg);
    s.setColour (juce::Slider::trackColourId, Theme::Colours::accentPink);
    s.setColour (juce::Slider::thumbColourId, Theme::Colours::accentPink);
    s.setColour (juce::Slider::textBoxTextColourId, Theme::Colours::dialogTextPrimary);
}
} // namespace wplyrics_detail

using namespace wplyrics_detail;

void WallpaperStyleWindow::ContentComponent::rebuildLyricsStyleProps()
{
    using namespace WallpaperLyricsStyles;
    stylePropLabels.clear();
    stylePropSliders.clear();
    const int id = lyricsStyleCombo.getSelectedId();
    lyricsStyleId = id >= 1 && id <= styleCount ? juce::String (lyricsStyleSchemas[id - 1].id) : juce::String();
    const auto* style = findStyle (lyricsStyleId);
    if (style == nullptr || style->count == 0)
    {
        styleResetButton.setVisible (false);
        resized();
        return;
    }
    const auto root = parseObject (lyricsStyleProps);
    const auto stored = root.isObject() ? root[juce::Identifier (lyricsStyleId)] : juce::var();
    juce::Component::SafePointer<ContentComponent> self (this);
    for (int i = 0; i < style->count; ++i)
    {
        const auto& p = style->props[i];
        auto* caption = stylePropLabels.add (new juce::Label());
        caption->setText (TRANS (p.label), juce::dontSendNotification);
        caption->setFont (juce::Font (12.0f));
        caption->setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        caption->setJustificationType (juce::Justification::centredLeft);
        auto* slider = stylePropSliders.add (new juce::Slider());
        styleSlider (*slider, 74);
        slider->setRange (p.min, p.max, p.step);
        slider->textFromValueFunction = [&p] (double v) { return formatValue (p, v); };
        slider->valueFromTextFunction = [&p] (const juce::String& t) { return parseTyped (p, t); };
        const auto v = stored.isObject() ? stored[p.key] : juce::var();
        const bool number = v.isInt() || v.isInt64() || v.isDouble();
        slider->setValue (number ? (double) v : p.def, juce::dontSendNotification);
        slider->updateText();
        juce::Component::SafePointer<juce::Slider> safeSlider (slider);
        const juce::String key (p.key);
        slider->onValueChange = [self, safeSlider, key]
        {
            if (self != nullptr && safeSlider != nullptr)
                self->storeStyleProperty (key, safeSlider->getValue());
        };
        lyricsGroup.addAndMakeVisible (caption);
        lyricsGroup.addAndMakeVisible (slider);
    }
    styleResetButton.setVisible (true);
    resized();
}

void WallpaperStyleWindow::ContentComponent::storeStyleProperty (const juce::String& key, double value)
{
    if (lyricsStyleId.isEmpty())
        return;
    auto root = parseObject (lyricsStyleProps);
    if (! root.isObject())
        root = juce::var (new juce::DynamicObject());
    auto member = root[juce::Identifier (lyricsStyleId)];
    if (! member.isObject() || member.isArray())
        member = juce::var (new juce::DynamicObject());
    member.getDynamicObject()->setProperty (juce::Identifier (key), value);
    root.getDynamicObject()->setProperty (juce::Identifier (lyricsStyleId), member);
    lyricsStyleProps = juce::JSON::toString (root, true);
    callOwner ([text = lyricsStyleProps] (WallpaperStyleWindow& w) { if (w.onLyricsStylePropsChanged) w.onLyricsStylePropsChanged (text); });
}

void WallpaperStyleWindow::ContentComponent::resetStyleProperties()
{
    auto root = parseObject (lyricsStyleProps);
    if (root.isObject())
    {
        if (lyricsStyleId.isNotEmpty())
            root.getDynamicObject()->removeProperty (juce::Identifier (lyricsStyleId));
        lyricsStyleProps = juce::JSON::toString (root, true);
    }
    else
    {
        lyricsStyleProps = "{}";
    }
    rebuildLyricsStyleProps();
    callOwner ([text = lyricsStyleProps] (WallpaperStyleWindow& w) { if (w.onLyricsStylePropsChanged) w.onLyricsStylePropsChanged (text); });
}

void WallpaperStyleWindow::ContentComponent::setAutoColours()
{
    lyricsBaseColour = {};
    lyricsHighlightColour = {};
    WallpaperColours::refreshLyricsColorButton (baseColourButton, {});
    WallpaperColours::refreshLyricsColorButton (highlightColourButton, {});
    callOwner ([] (WallpaperStyleWindow& w) { if (w.onLyricsColorsChanged) w.onLyricsColorsChanged ({}, {}); });
}

void WallpaperStyleWindow::ContentComponent::openLyricsColorPicker (bool highlight)
{
    const auto& current = highlight ? lyricsHighlightColour : lyricsBaseColour;
    const auto start = current.isEmpty() ? juce::Colour (0xffffffffu) : WallpaperColours::colourFromHex6 (current);
    auto selector = std::make_unique<WallpaperColours::LyricsColourSelector> (start);
    juce::Component::SafePointer<ContentComponent> self (this);
    selector->onColour = [self, highlight] (juce::Colour colour)
    {
        if (self == nullptr)
            return;
        const auto text = "#" + WallpaperColours::colourToHex6 (colour);
        (highlight ? self->lyricsHighlightColour : self->lyricsBaseColour) = text;
        WallpaperColours::refreshLyricsColorButton (highlight ? self->highlightColourButton : self->baseColourButton, text);
        self->callOwner ([base = self->lyricsBaseColour, hi = self->lyricsHighlightColour] (WallpaperStyleWindow& w)
        {
            if (w.onLyricsColorsChanged)
                w.onLyricsColorsChanged (base, hi);
        });
    };
    if (launchDialog)
        launchDialog (std::move (selector), TRANS (highlight ? "HighlightText" : "UnsungText"));
}

void WallpaperStyleWindow::ContentComponent::setLyricsState (const juce::String& styleId, const juce::String& styleProps, double scale,
                                                              const juce::String& base, const juce::String& highlight)
{
    const int index = WallpaperLyricsStyles::lyricsStyleIds().indexOf (styleId);
    lyricsStyleCombo.setSelectedId (index >= 0 ? index + 1 : 1, juce::dontSendNotification);
    rebuildLyricsStyleProps();
    lyricsStyleProps = parseObject (styleProps).isObject() ? styleProps : juce::String ("{}");
    rebuildLyricsStyleProps();
    fontSizeSlider.setValue (std::isfinite (scale) ? juce::jlimit (0.5, 2.0, scale) : 1.0, juce::dontSendNotification);
    lyricsBaseColour = base;
    lyricsHighlightColour = highlight;
    WallpaperColours::refreshLyricsColorButton (baseColourButton, base);
    WallpaperColours::refreshLyricsColorButton (highlightColourButton, highlight);
}
