/*
 * Builds and runs the settings sheet for the lyrics display: a mini player switch, four sliders
 * and three colour pickers. Each control starts from its stored value, or from a default when
 * there is none. A change is saved first and then reported through the panel's callback, so a
 * listener that reads the settings finds the new value. Texts are translated at construction and
 * again whenever the hidden sheet is shown.
 */
#include "UI/Settings/LyricsSettingsPanel.h"

#include "UI/Theme/Theme.h"
#include "Utils/SharedSettings.h"

namespace lyricssheet_detail
{
// Can be null; the code here then uses defaults and skips saving.
juce::PropertiesFile* store() { return SharedSettings::getAppProperties().getUserSettings(); }

template <typename Value>
void save (const juce::String& key, const Value& value)
{
    if (auto* settings = store())
    {
        // Setting an equal value does not mark the file as changed, so saveIfNeeded writes only
        // after a real change.
        settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}

// Translation keys in picker order. The setupPicker calls in the constructor and the picker arrays
// in translateTexts and resized follow the same order, since labels and pickers are matched by
// index.
constexpr const char* pickerKeys[] = { "ActiveLyrics", "InactiveLyrics", "PlainLyrics" };

void styleLabel (juce::Label& label, const juce::String& key)
{
    label.setText (TRANS (key), juce::dontSendNotification);
    label.setFont (Theme::Fonts::getBodyFont (16.0f));
    label.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
}
} // namespace lyricssheet_detail

//==============================================================================
LyricsSettingsPanel::ColourPickerButton::ColourPickerButton (const juce::String& name)
    : juce::TextButton (name)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void LyricsSettingsPanel::ColourPickerButton::clicked()
{
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showAlphaChannel | juce::ColourSelector::showColourAtTop
                                                            | juce::ColourSelector::editableColour | juce::ColourSelector::showSliders
                                                            | juce::ColourSelector::showColourspace);
    // Set silently and before the listener is added, so opening the selector does not count as a
    // change of colour.
    selector->setCurrentColour (colour, juce::dontSendNotification);
    selector->addChangeListener (this);
    selector->setColour (juce::ColourSelector::backgroundColourId, Theme::Colours::transparent);
    selector->setSize (300, 400);
    // The call-out box takes ownership of the selector. With no parent component given, the target
    // area has to be in screen coordinates.
    juce::CallOutBox::launchAsynchronously (std::move (selector), getScreenBounds(), nullptr);
}

void LyricsSettingsPanel::ColourPickerButton::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (auto* selector = dynamic_cast<juce::ColourSelector*> (source))
    {
        // Stored before the callback runs, because the handler from setupPicker saves
        // button.colour.
        colour = selector->getCurrentColour();
        repaint();
        if (onColourChanged)
            onColourChanged();
    }
}

juce::Colour LyricsSettingsPanel::ColourPickerButton::textColourFor (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    // A weighted brightness from 0 to 1 picks the readable caption colour. Pure green gives about
    // 0.83 and black text, pure red about 0.49 and white text. Alpha is left out, so a
    // half-transparent white still gets black.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) > 0.5f ? juce::Colours::black : juce::Colours::white;
}

void LyricsSettingsPanel::ColourPickerButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto fill = down ? colour.darker (0.2f) : highlighted ? colour.brighter (0.1f) : colour;
    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    // Taken from the plain colour, not from the shaded fill, so the caption does not switch
    // between black and white on hover or press.
    g.setColour (textColourFor (colour));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
juce::Colour LyricsSettingsPanel::readColour (const juce::String& key, const juce::String& defaultText)
{
    auto* settings = lyricssheet_detail::store();
    // The text is hexadecimal with alpha first, the form that Colour::toString writes when a
    // picker saves: "80ffffff" is white at about half opacity.
    return juce::Colour::fromString (settings != nullptr ? settings->getValue (key, defaultText) : defaultText);
}

LyricsSettingsPanel::LyricsSettingsPanel()
    : SettingsPanelWindow (TRANS ("LyricSettings")),
      activeColourPicker (TRANS (lyricssheet_detail::pickerKeys[0])),
      inactiveColourPicker (TRANS (lyricssheet_detail::pickerKeys[1])),
      plainColourPicker (TRANS (lyricssheet_detail::pickerKeys[2]))
{
    using namespace lyricssheet_detail;
    auto* settings = store();

    styleLabel (miniPlayerLabel, "NotchLyrics");
    contentComponent.addAndMakeVisible (miniPlayerLabel);

    showMiniPlayerSwitch.onColour = Theme::Colours::accent;
    showMiniPlayerSwitch.setOn (settings != nullptr && settings->getBoolValue ("lyricsShowMiniPlayer", false));
    if (showMiniPlayerSwitch.isOn())
        showMiniPlayerSwitch.startToggleAnimation();
    // Assigned after the stored state is applied, so there is no handler to call while setOn runs
    // above.
    showMiniPlayerSwitch.onToggle = [this] (bool on)
    {
        lyricssheet_detail::save ("lyricsShowMiniPlayer", on);
        if (onShowMiniPlayerChanged)
            onShowMiniPlayerChanged (on);
    };
    contentComponent.addAndMakeVisible (showMiniPlayerSwitch);

    setupPicker (activeColourPicker, TRANS (pickerKeys[0]), readColour ("lyricsActiveColour", "f2ffffff"));
    setupPicker (inactiveColourPicker, TRANS (pickerKeys[1]), readColour ("lyricsInactiveColour", "80ffffff"));
    setupPicker (plainColourPicker, TRANS (pickerKeys[2]), readColour ("lyricsPlainColour", "d9ffffff"));

    // The four numbers are the minimum, maximum, step and the fallback for a missing setting.
    setupSlider (syncedFontSizeLabel, "SyncedFontSize", syncedFontSizeSlider, "lyricsSyncedFontSize", 0.5, 2.0, 0.1, 1.0,
                 onSyncedFontSizeChanged);
    setupSlider (plainFontSizeLabel, "PlainFontSize", plainFontSizeSlider, "lyricsPlainFontSize", 16.0, 48.0, 1.0, 24.0,
                 onPlainFontSizeChanged);
    setupSlider (plainLineHeightLabel, "PlainLineHeight", plainLineHeightSlider, "lyricsPlainLineHeight", 20.0, 120.0, 1.0, 50.0,
                 onPlainLineHeightChanged);
    setupSlider (inactiveOpacityLabel, "InactiveOpacity", inactiveOpacitySlider, "lyricsInactiveOpacity", 0.2, 1.0, 0.05, 0.5,
                 onInactiveOpacityChanged);
}

LyricsSettingsPanel::~LyricsSettingsPanel() = default;

void LyricsSettingsPanel::showPanel (juce::Component& parent)
{
    // Done before the sheet appears, so a language changed since the last showing is picked up. A
    // sheet already open keeps its texts.
    if (! isVisible())
        translateTexts();
    SettingsPanelWindow::showPanel (parent);
}

void LyricsSettingsPanel::translateTexts()
{
    const auto heading = TRANS ("LyricSettings");
    if (heading != title)
    {
        title = heading;
        backgroundCache = {}; // the heading is drawn into the cached background
        repaint();
    }

    // These keys repeat those given to styleLabel and setupSlider in the constructor; a new
    // caption needs an entry in both places.
    const std::pair<juce::Label*, const char*> captions[] = { { &miniPlayerLabel, "NotchLyrics" },
                                                               { &syncedFontSizeLabel, "SyncedFontSize" },
                                                               { &plainFontSizeLabel, "PlainFontSize" },
                                                               { &plainLineHeightLabel, "PlainLineHeight" },
                                                               { &inactiveOpacityLabel, "InactiveOpacity" } };
    for (const auto& [label, key] : captions)
        label->setText (TRANS (key), juce::dontSendNotification);

    ColourPickerButton* pickers[] = { &activeColourPicker, &inactiveColourPicker, &plainColourPicker };
    for (int i = 0; i < 3; ++i)
    {
        const auto caption = TRANS (lyricssheet_detail::pickerKeys[i]);
        pickers[i]->setButtonText (caption);
        // A picker shows its caption twice, on the button and on the label above it, and both must
        // change together.
        if (auto* label = pickerLabels[i])
            label->setText (caption, juce::dontSendNotification);
    }
}

void LyricsSettingsPanel::setupSlider (juce::Label& label, const juce::String& caption, juce::Slider& slider, const juce::String& key,
                                       double min, double max, double step, double fallback, std::function<void()>& handler)
{
    lyricssheet_detail::styleLabel (label, caption);
    contentComponent.addAndMakeVisible (label);

    auto* settings = lyricssheet_detail::store();
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    // The range comes before the value, because a slider clamps its value to the range it has at
    // that moment.
    slider.setRange (min, max, step);
    // The wheel scrolls the sheet, not the value.
    slider.setScrollWheelEnabled (false);
    // The notification is delivered later, when onValueChange is already set. A loaded value that
    // differs from what setRange left therefore passes through the handler once: the plain font
    // size goes from 16 to its fallback of 24 and is saved and reported.
    slider.setValue (settings != nullptr ? settings->getDoubleValue (key, fallback) : fallback, juce::sendNotificationAsync);
    // The handler is held by reference and tested at each change, so a callback assigned after
    // construction is still found. The key is copied, since the argument is gone by the time the
    // slider moves.
    slider.onValueChange = [&slider, &handler, key]
    {
        lyricssheet_detail::save (key, slider.getValue());
        if (handler)
            handler();
    };
    contentComponent.addAndMakeVisible (slider);
}

void LyricsSettingsPanel::setupPicker (ColourPickerButton& button, const juce::String& caption, juce::Colour colour)
{
    // The labels are added in call order, which gives each the index of its picker.
    auto* label = pickerLabels.add (new juce::Label());
    label->setText (caption, juce::dontSendNotification);
    label->setFont (Theme::Fonts::getBodyFont (16.0f));
    label->setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    contentComponent.addAndMakeVisible (label);

    // Set directly, so loading a colour neither saves nor reports it.
    button.colour = colour;
    button.repaint();
    button.onColourChanged = [this, &button]
    {
        // The button's address tells which setting it edits; one that is neither active nor
        // inactive falls through to the plain colour.
        const auto* key = &button == &activeColourPicker     ? "lyricsActiveColour"
                          : &button == &inactiveColourPicker ? "lyricsInactiveColour"
                                                             : "lyricsPlainColour";
        lyricssheet_detail::save (key, button.colour.toString());
        if (onColoursChanged)
            onColoursChanged();
    };
    contentComponent.addAndMakeVisible (button);
}

void LyricsSettingsPanel::resized()
{
    SettingsPanelWindow::resized();
    const int m = contentArea.getWidth();

    miniPlayerLabel.setBounds (0, 0, m - 56, 44);
    // The switch is centred in the 44 pixel row, (44 - 24) / 2 = 10, with 8 pixels between it and
    // the label.
    showMiniPlayerSwitch.setBounds (m - 48, 10, 48, 24);

    const std::pair<juce::Label*, juce::Slider*> rows[] = { { &syncedFontSizeLabel, &syncedFontSizeSlider },
                                                             { &plainFontSizeLabel, &plainFontSizeSlider },
                                                             { &plainLineHeightLabel, &plainLineHeightSlider },
                                                             { &inactiveOpacityLabel, &inactiveOpacitySlider } };
    for (int i = 0; i < 4; ++i)
    {
        // A row is a label of 20, a control of 36 and a gap of 12, hence the step of 68. The first
        // starts at 56, the switch row's 44 plus 12.
        rows[i].first->setBounds (0, 56 + 68 * i, m, 20);
        rows[i].second->setBounds (0, 76 + 68 * i, m, 36);
    }

    ColourPickerButton* pickers[] = { &activeColourPicker, &inactiveColourPicker, &plainColourPicker };
    // Counting labels means a resize before the pickers are set up places none. The start at 328
    // is 56 + 68 * 4, right after the slider rows, and changes with their number.
    for (int i = 0; i < pickerLabels.size(); ++i)
    {
        pickerLabels[i]->setBounds (0, 328 + 68 * i, m, 20);
        pickers[i]->setBounds (0, 348 + 68 * i, m, 36);
    }
    // With three pickers the height is 328 + 204 = 532; the last one ends at 520, which leaves the
    // usual 12 below it.
    contentComponent.setSize (m, 328 + 68 * pickerLabels.size());
}
