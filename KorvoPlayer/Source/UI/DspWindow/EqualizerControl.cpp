/*
 * Drives the equalizer panel: band controls, curve display, master gain, phase mode, presets and
 * AutoEQ curves chosen by brand and model. The processor holds the state; handlers write to it and
 * then refresh the widgets with dontSendNotification, so a refresh does not come back as an edit.
 * Edits are bracketed by DSPUndoHelper::snapshotAbove before and tryRecord after, so that they can
 * be undone. The AutoEQ tables are static, filled from text files and shared by all panels. Custom
 * presets are saved as XML files, and their list is asked for again at each use instead of being
 * kept here. Dialog answers arrive later and reach the panel through safe pointers.
 */
#include "UI/DspWindow/EqualizerControl.h"
#include "DSP/EqualizerProcessor.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Controls/Labels.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/StringUtil.h"

// A brand's position in this list is also its position in brandBox; updateFromProcessor relies on
// that when it turns a brand into an item index.
juce::StringArray EqualizerControl::autoEqBrands;
std::map<juce::String, juce::StringArray> EqualizerControl::autoEqBrandModels;
// Keyed "brand|model", since two brands may use the same model name; the loader and
// comboBoxChanged must build the key alike.
std::map<juce::String, juce::String> EqualizerControl::autoEqModelPEQ;

namespace eqcontrol_detail
{
// Presets, the reset and the preset XML cover these 12 bands, while the band controls and the
// exported text go by EqualizerProcessor::numBands.
constexpr int numPresetBands = 12;
constexpr float defaultFrequencies[numPresetBands] = { 30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 12000, 14000, 16000 };
// A brand file is read whole; the shipped ones are a few hundred kilobytes.
constexpr juce::int64 maxBrandFileBytes = 8 * 1024 * 1024;

// A gain of 1 gives 0 dB and 0.5 about -6.02 dB. Zero and below return the floor directly, as
// log10 of 0 is minus infinity, and 0.000001 (-120 dB) is raised to -100.
float linearToDb (float linear)
{
    return linear <= 0.0f ? -100.0f : juce::jmax (-100.0f, 20.0f * std::log10 (linear));
}

// These codes go into the exported text. resetToDefaults uses type 1 for the first band, 3 for the
// last and 2 between them. A type outside 0 to 4 yields an empty code.
juce::String typeCode (int type)
{
    switch (type)
    {
        case 0: return "HPQ";
        case 1: return "LSC";
        case 2: return "PK";
        case 3: return "HSC";
        case 4: return "LPQ";
        default: return {};
    }
}

juce::String presetFileName (const juce::String& name)
{
    // The framework shortens to 128 characters, the file system takes 255 bytes, and the save
    // goes through "<name>.tmp-<16 hex digits>": longer texts in other scripts are cut to fit.
    constexpr size_t maxStemBytes = 255 - 21 - 4;
    // The limit works out at 230 bytes. Cutting by characters keeps UTF-8 sequences whole: 128
    // characters of 3 bytes are 384 bytes and shrink to 76 characters, 228 bytes. Saving and
    // deleting both come through here, so a preset name leads to the same file each time.
    auto stem = juce::File::createLegalFileName (name.removeCharacters ("/\\"));
    while (stem.getNumBytesAsUTF8() > maxStemBytes)
        stem = stem.dropLastCharacters (1);
    return stem + ".xml";
}
} // namespace eqcontrol_detail

EqualizerControl::EqualizerControl (EqualizerProcessor* eq)
    : processor (eq),
      saveButton ("Save", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createSaveIcon (s, c, a); }),
      deleteButton ("Delete", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createDeleteIcon (s, c, a); }),
      resetButton ("Reset", effecttab::resetIcon),
      importButton ("Import", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createImportIcon (s, c, a); }),
      exportButton ("Export", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createExportIcon (s, c, a); })
{
    using namespace Theme::Colours;
    titleLabel.setText (TRANS ("Equalizer"), juce::dontSendNotification);

    display.setMouseCursor (juce::MouseCursor::CrosshairCursor);
    display.setOpaque (true);
    display.bandColours = { accentPink, juce::Colour (0xFFFF7A59u), accentOrange, accentAmber, spectrumCyan, spectrumCyan,
                            dspFaderMeterMid, juce::Colour (0xFF8B5CF6u), juce::Colour (0xFFEC4899u), spectrumPink,
                            navItemSelectedBorderStart, navItemSelectedBorderEnd };
    display.processor = processor;

    bypassOnPower (processor);
    addAndMakeVisible (display);
    addAndMakeVisible (topBar);
    // The bar itself lets clicks through to what lies beneath, while its children still take them;
    // masterColumn is set up alike.
    topBar.setInterceptsMouseClicks (false, true);

    for (auto* l : { &presetLabel, &phaseLabel, &autoEqLabel })
    {
        l->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
        l->setColour (juce::Label::textColourId, dspTextSecondary);
        l->setJustificationType (juce::Justification::centredLeft);
        topBar.addAndMakeVisible (l);
    }
    presetLabel.setText (TRANS ("Preset"), juce::dontSendNotification);
    phaseLabel.setText (TRANS ("Phase"), juce::dontSendNotification);
    autoEqLabel.setText (TRANS ("AutoEQ"), juce::dontSendNotification);

    for (auto* box : { &presetBox, &phaseBox, &brandBox, &modelBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, dspButtonBackground);
        box->setColour (juce::ComboBox::textColourId, dspTextPrimary);
        box->setColour (juce::ComboBox::arrowColourId, dspFaderMeterLow);
        box->setColour (juce::ComboBox::outlineColourId, dspButtonBorder);
        box->addListener (this);
        topBar.addAndMakeVisible (box);
    }
    // An item's index is the processor's phase mode number, so the order of these texts must
    // follow the modes. Ids start at 1 because 0 means no selection.
    phaseBox.addItemList ({ "Minimum Phase", "Parallel", "Matched Phase", "Mixed Phase", "Linear Phase" }, 1);
    phaseBox.setSelectedId (1, juce::dontSendNotification);

    for (auto* b : { &saveButton, &deleteButton, &resetButton, &importButton, &exportButton })
    {
        b->setColour (juce::TextButton::buttonColourId, dspButtonBackground);
        b->setColour (juce::TextButton::buttonOnColourId, dspButtonHover);
        b->setColour (juce::TextButton::textColourOffId, dspTextPrimary);
        b->setColour (juce::TextButton::textColourOnId, dspTextPrimary);
        b->addListener (this);
        topBar.addAndMakeVisible (b);
    }
    autoEqLabel.setVisible (false);
    brandBox.setVisible (false);
    modelBox.setVisible (false);

    addAndMakeVisible (masterColumn);
    masterColumn.setInterceptsMouseClicks (false, true);
    for (auto* l : { &masterLabel, &masterValueLabel })
    {
        l->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
        l->setJustificationType (juce::Justification::centred);
        masterColumn.addAndMakeVisible (l);
    }
    masterLabel.setText (TRANS ("Master"), juce::dontSendNotification);
    masterLabel.setColour (juce::Label::textColourId, dspTextSecondary);
    masterValueLabel.setColour (juce::Label::textColourId, dspTextValue);
    masterSlider.setRange (-12.0, 12.0, 0.1);
    masterSlider.setSliderStyle (juce::Slider::LinearVertical);
    masterSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    masterSlider.setColour (juce::Slider::thumbColourId, dspFaderThumb);
    masterSlider.setColour (juce::Slider::trackColourId, accentPink);
    masterSlider.setColour (juce::Slider::backgroundColourId, dspFaderTrack);
    // Runs while the user drags, so the processor follows at once. The slider and setMasterGain
    // work in dB, but the processor hands the gain back as a linear factor, which getMasterDb
    // converts.
    masterSlider.onValueChange = [this]
    {
        if (processor != nullptr)
            processor->setMasterGain ((float) masterSlider.getValue());
        masterValueLabel.setText (juce::String (masterSlider.getValue(), 1) + " dB", juce::dontSendNotification);
    };
    // The state at the start of the drag is kept until its end, so a whole gesture becomes one
    // undo step instead of one per value.
    masterSlider.onDragStart = [this] { masterDragStartState = DSPUndoHelper::snapshotAbove (this); };
    masterSlider.onDragEnd = [this] { DSPUndoHelper::tryRecord (this, masterDragStartState); };
    masterColumn.addAndMakeVisible (masterSlider);

    // Without a processor no bands are made, which leaves the loops over bandControls with nothing
    // to do. A control's place in the array is its band's index, and onBandDragged below counts on
    // it.
    for (int i = 0; i < (processor != nullptr ? EqualizerProcessor::numBands : 0); ++i)
    {
        auto* band = bandControls.add (new BandControl (i, BandControl::typeTitle (processor->getBand (i).type), processor));
        band->onChange = [this] { repaint(); };
        addAndMakeVisible (band);
    }
    display.onBandDragged = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, bandControls.size()))
            bandControls[index]->updateFromProcessor();
    };

    // The order matters: the brand box is filled from the tables, and the populate functions
    // select their first items, which updateFromProcessor then replaces with the processor's real
    // state.
    loadAutoEQData();
    populateBrandBox();
    populatePresets();
    updateFromProcessor();
}

EqualizerControl::~EqualizerControl()
{
    importChooser.reset();
    exportChooser.reset();
    while (! bandControls.isEmpty())
        bandControls.removeLast();
}

float EqualizerControl::getMasterDb() const
{
    return processor != nullptr ? eqcontrol_detail::linearToDb (processor->getMasterGainLinear()) : 0.0f;
}

//==================================================================================================
// AutoEQ tables

void EqualizerControl::loadAutoEQData()
{
    // The flag is set once the folder has been found, so a panel opened while the folder is absent
    // leaves it clear and the next panel tries again.
    static bool loaded = false;
    if (loaded)
        return;
    const auto folder = AssetsManager::getInstance().getAssetsRoot().getChildFile ("AutoEQ");
    if (! folder.isDirectory())
        return;
    loaded = true;
    loadAutoEQDataFrom (folder);
}

void EqualizerControl::loadAutoEQDataFrom (const juce::File& folder)
{
    autoEqBrands.clear();
    autoEqBrandModels.clear();
    autoEqModelPEQ.clear();
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.txt");
    // Directory order differs between file systems; sorting by path gives the same brand order
    // each time.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    for (auto& f : files)
    {
        const auto brand = f.getFileNameWithoutExtension();
        autoEqBrands.add (brand);
        juce::StringArray models;
        // An oversized file is not read: its brand stays in the list, with no models.
        const auto text = f.getSize() <= eqcontrol_detail::maxBrandFileBytes ? f.loadFileAsString() : juce::String();
        for (auto line : juce::StringArray::fromLines (text))
        {
            line = line.trim();
            if (line.isEmpty())
                continue;
            // The first four quotes of a line enclose the model and its curve. In "A1": "x\ny"
            // they stand at 0, 3, 6 and 11, so the model is characters 1 to 2 and the curve 7 to
            // 10. Lines with fewer quotes, such as a lone brace, are skipped.
            int quotes[4];
            int found = 0;
            for (int i = 0; i < line.length() && found < 4; ++i)
                if (line[i] == '"')
                    quotes[found++] = i;
            if (found < 4)
                continue;
            const auto model = line.substring (quotes[0] + 1, quotes[1]);
            // The file stores line breaks as a backslash and an n. They become real ones here, so
            // that the curve reads like the text of an imported file, which goes through the same
            // applyParametricEQString.
            const auto curve = line.substring (quotes[2] + 1, quotes[3]).replace ("\\n", "\n");
            models.add (model);
            autoEqModelPEQ[brand + "|" + model] = curve;
        }
        autoEqBrandModels[brand] = models;
    }
}

void EqualizerControl::populateBrandBox()
{
    brandBox.clear (juce::dontSendNotification);
    for (int i = 0; i < autoEqBrands.size(); ++i)
        if (autoEqBrands[i].isNotEmpty())
            brandBox.addItem (autoEqBrands[i], i + 1);
    if (! autoEqBrands.isEmpty())
    {
        // This silent selection does not reach comboBoxChanged, so the model box has to be filled
        // by hand.
        brandBox.setSelectedItemIndex (0, juce::dontSendNotification);
        populateModelBox();
    }
}

void EqualizerControl::populateModelBox()
{
    modelBox.clear (juce::dontSendNotification);
    const juce::StringArray* models = nullptr;
    // The brand is looked up by the shown text first and by its position in autoEqBrands second;
    // if neither finds one, the model box stays empty.
    auto it = autoEqBrandModels.find (brandBox.getText());
    if (it != autoEqBrandModels.end())
        models = &it->second;
    else
    {
        const int pos = brandBox.getSelectedItemIndex();
        if (pos < 0 || pos >= autoEqBrands.size())
            return;
        it = autoEqBrandModels.find (autoEqBrands[pos]);
        if (it == autoEqBrandModels.end())
            return;
        models = &it->second;
    }
    for (int i = 0; i < models->size(); ++i)
        if ((*models)[i].isNotEmpty())
            modelBox.addItem ((*models)[i], i + 1);
    // Silent, so filling the box applies no curve by itself; comboBoxChanged does that when the
    // user picks.
    if (! models->isEmpty())
        modelBox.setSelectedItemIndex (0, juce::dontSendNotification);
}

//==================================================================================================
// Presets

void EqualizerControl::populatePresets()
{
    presetBox.clear (juce::dontSendNotification);
    // The box reads Auto EQ, built-in presets, a separator, custom presets, Custom. With 3
    // built-in and 2 custom presets the blank sits at 4 and Custom at 7, so the custom ones get
    // ids 6 and 7. ComboBox does not count separators in item indexes, which puts those two at
    // indexes 4 and 5 and Custom at 6. The code that selects or reads presets by index relies on
    // this.
    juce::StringArray texts;
    texts.add (TRANS ("Auto EQ"));
    firstBuiltInIndex = texts.size();
    for (auto& p : EQPresets::getBuiltInPresets())
        texts.add (p.name);
    customSectionStart = texts.size();
    const auto custom = EQPresets::getCustomPresets();
    if (! custom.isEmpty())
    {
        texts.add ({});
        for (auto& p : custom)
            texts.add (p.name);
    }
    texts.add (TRANS ("Custom"));
    for (int p = 0; p < texts.size(); ++p)
    {
        if (texts[p].isEmpty())
            presetBox.addSeparator();
        else
            presetBox.addItem (texts[p], p + 1);
    }
    presetBox.setSelectedItemIndex (0, juce::dontSendNotification);
}

void EqualizerControl::updatePresetSelector()
{
    if (processor == nullptr)
        return;
    // A brand and model set by AutoEQ win over any match of gains.
    if (processor->autoEQBrand.isNotEmpty() && processor->autoEQModel.isNotEmpty())
    {
        presetBox.setSelectedItemIndex (0, juce::dontSendNotification);
        return;
    }
    float gains[eqcontrol_detail::numPresetBands] {};
    for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
        gains[i] = processor->getBand (i).gain;
    const float master = getMasterDb();
    // Gains within 0.05 dB count as equal: 3.04 matches a preset's 3.0 and 3.1 does not. The
    // tolerance absorbs the rounding of a master gain turned from linear back to dB. Frequency, Q
    // and type are not compared.
    auto matches = [&] (const EQPreset& p)
    {
        for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
            if (std::abs (p.bandGains[i] - gains[i]) > 0.05f)
                return false;
        return std::abs (p.masterGain - master) < 0.05f;
    };
    const auto builtIn = EQPresets::getBuiltInPresets();
    const auto custom = EQPresets::getCustomPresets();
    // Custom presets are tried first, so one with the same gains as a built-in preset is the one
    // shown.
    for (int c = 0; c < custom.size(); ++c)
        if (matches (custom.getReference (c)))
        {
            presetBox.setSelectedItemIndex (1 + builtIn.size() + c, juce::dontSendNotification);
            return;
        }
    for (int k = 0; k < builtIn.size(); ++k)
        if (matches (builtIn.getReference (k)))
        {
            presetBox.setSelectedItemIndex (1 + k, juce::dontSendNotification);
            return;
        }
    // With no match the last item, Custom, stands for settings that no preset has.
    presetBox.setSelectedItemIndex (presetBox.getNumItems() - 1, juce::dontSendNotification);
}

void EqualizerControl::setAutoEqShown (bool shown)
{
    autoEqLabel.setVisible (shown);
    brandBox.setVisible (shown);
    modelBox.setVisible (shown);
    // Laid out after the visibility has changed, since layoutTopBar tests it to decide whether
    // these items get a place.
    layoutTopBar();
}

void EqualizerControl::refreshMasterFromProcessor()
{
    const float master = getMasterDb();
    // The slider stops at -12 and 12 while the label shows the true value: a gain of -15 dB puts
    // the thumb at the bottom with "-15.0 dB" above it. The silent set skips onValueChange, so the
    // label is written here.
    masterSlider.setValue (master, juce::dontSendNotification);
    masterValueLabel.setText (juce::String (master, 1) + " dB", juce::dontSendNotification);
}

void EqualizerControl::applyPreset (const EQPreset& preset)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // Cleared because updatePresetSelector would otherwise go on showing Auto EQ for gains that no
    // longer come from it.
    processor->autoEQBrand.clear();
    processor->autoEQModel.clear();
    setAutoEqShown (false);
    // Only gains are taken from a preset, so each band keeps its frequency, Q and type.
    for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
        processor->setBandGain (i, preset.bandGains[i]);
    processor->setMasterGain (preset.masterGain);
    masterSlider.setValue (preset.masterGain, juce::dontSendNotification);
    masterValueLabel.setText (juce::String (preset.masterGain, 1) + " dB", juce::dontSendNotification);
    for (auto* b : bandControls)
        b->updateFromProcessor();
    repaint();
    DSPUndoHelper::tryRecord (this, before);
}

void EqualizerControl::resetToDefaults()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
    {
        // Read before the type changes, so that the Q passed back to setBand is the one the band
        // had: the reset leaves Q alone.
        const auto b = processor->getBand (i);
        processor->setBandType (i, i == 0 ? 1 : (i == 11 ? 3 : 2));
        processor->setBand (i, eqcontrol_detail::defaultFrequencies[i], 0.0f, b.qFactor);
        processor->setBandSolo (i, false);
        processor->setBandBypass (i, false);
    }
    processor->setMasterGain (0.0f);
    processor->autoEQBrand.clear();
    processor->autoEQModel.clear();
    masterSlider.setValue (0.0, juce::dontSendNotification);
    masterValueLabel.setText ("0.0 dB", juce::dontSendNotification);
    if (brandBox.getNumItems() > 0)
        brandBox.setSelectedItemIndex (0, juce::dontSendNotification);
    // The model list depends on the brand shown, so it is filled after the brand has gone back to
    // the first.
    populateModelBox();
    setAutoEqShown (false);
    for (auto* b : bandControls)
        b->updateFromProcessor();
    repaint();
    DSPUndoHelper::tryRecord (this, before);
}

void EqualizerControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    for (auto* b : bandControls)
        b->updateFromProcessor();
    refreshMasterFromProcessor();
    phaseBox.setSelectedItemIndex (processor->getPhaseMode(), juce::dontSendNotification);
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
    updatePresetSelector();
    if (processor->autoEQBrand.isNotEmpty() && processor->autoEQModel.isNotEmpty())
    {
        setAutoEqShown (true);
        const int j = autoEqBrands.indexOf (processor->autoEQBrand);
        if (j >= 0)
        {
            brandBox.setSelectedItemIndex (j, juce::dontSendNotification);
            // The models of this brand must be in the box before one of them can be selected by
            // index.
            populateModelBox();
            const auto it = autoEqBrandModels.find (processor->autoEQBrand);
            if (it != autoEqBrandModels.end())
            {
                const int m = it->second.indexOf (processor->autoEQModel);
                if (m >= 0)
                    modelBox.setSelectedItemIndex (m, juce::dontSendNotification);
            }
        }
    }
    else
    {
        setAutoEqShown (false);
    }
    repaint();
}

//==================================================================================================
// Handlers

void EqualizerControl::buttonClicked (juce::Button* b)
{
    if (b == &saveButton)
        saveCustomPreset();
    else if (b == &deleteButton)
        deleteCustomPreset();
    else if (b == &importButton)
        importParametricEQFile();
    else if (b == &exportButton)
        exportParametricEQFile();
    else if (b == &resetButton)
        resetToDefaults();
}

void EqualizerControl::comboBoxChanged (juce::ComboBox* box)
{
    if (processor == nullptr)
        return;
    // Picking a brand fills the model box and selects its first model; control then runs on to the
    // last branch, which applies that model's curve. Filling the box touches no processor state,
    // so the snapshot may follow it.
    if (box == &brandBox)
        populateModelBox();
    const auto before = DSPUndoHelper::snapshotAbove (this);

    if (box == &presetBox)
    {
        const int p = presetBox.getSelectedItemIndex();
        // Auto EQ just brings up the brand and model boxes; the processor changes when one of
        // those is picked.
        if (p == 0)
        {
            setAutoEqShown (true);
            return;
        }
        setAutoEqShown (false);
        processor->autoEQBrand.clear();
        processor->autoEQModel.clear();
        const auto builtIn = EQPresets::getBuiltInPresets();
        const int n = builtIn.size();
        // With 3 built-in presets p = 2 is builtIn[1], and with 2 custom ones as well p = 5 is
        // custom[1]. p = 6 is the Custom item: it fits neither range, so the gains stay and just
        // the AutoEQ choice is dropped.
        if (p >= 1 && p <= n)
        {
            applyPreset (builtIn[p - 1]);
            return;
        }
        const auto custom = EQPresets::getCustomPresets();
        if (p > n && p <= n + custom.size())
        {
            // The cleared AutoEQ choice belongs to the same step.
            const auto step = before;
            applyPreset (custom[p - n - 1]);
            DSPUndoHelper::tryRecord (this, step);
            return;
        }
        DSPUndoHelper::tryRecord (this, before);
        return;
    }

    if (box == &phaseBox)
    {
        const int index = phaseBox.getSelectedItemIndex();
        // An index of -1, for nothing selected, is kept away from the processor, and an unchanged
        // mode is not set again.
        if (index >= 0 && index != processor->getPhaseMode())
            processor->setPhaseMode (index);
        DSPUndoHelper::tryRecord (this, before);
        return;
    }

    if (box == &brandBox || box == &modelBox)
    {
        const auto brand = brandBox.getText(), model = modelBox.getText();
        if (brand.isNotEmpty() && model.isNotEmpty())
        {
            const auto it = autoEqModelPEQ.find (brand + "|" + model);
            if (it != autoEqModelPEQ.end())
            {
                EQPresets::applyParametricEQString (it->second, processor);
                // Both names must be in place before updatePresetSelector runs, as it needs them
                // to show Auto EQ. The master and band widgets are reread because the curve has
                // just replaced the processor's values.
                processor->autoEQBrand = brand;
                processor->autoEQModel = model;
                refreshMasterFromProcessor();
                for (auto* b : bandControls)
                    b->updateFromProcessor();
                updatePresetSelector();
                display.repaint();
                repaint();
            }
        }
        DSPUndoHelper::tryRecord (this, before);
    }
}

//==================================================================================================
// Preset files and parametric-EQ text

bool EqualizerControl::savePresetNamed (const juce::String& rawName)
{
    const auto name = rawName.trim();
    if (name.isEmpty() || processor == nullptr)
        return false;
    juce::XmlElement root ("preset");
    // The full name is kept inside the file, since the file name may have lost characters to the
    // file system's rules.
    root.setAttribute ("name", name);
    root.setAttribute ("masterGain", (double) getMasterDb());
    auto* bands = root.createNewChildElement ("bands");
    for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
    {
        auto* band = bands->createNewChildElement ("band");
        band->setAttribute ("index", i);
        // Gains are stored in dB, like the master above, and are the values updatePresetSelector
        // compares. Frequency, Q and type are left out.
        band->setAttribute ("gain", (double) processor->getBand (i).gain);
    }
    const auto folder = EQPresets::getCustomPresetsFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (eqcontrol_detail::presetFileName (name));
    juce::String error;
    const bool ok = korvo::safeio::writeFileAtomically (file, root.toString(), error);
    if (! ok)
        korvo::logLine ("[DSP] Preset " + file.getFullPathName() + " not saved: " + error);
    populatePresets();
    return ok;
}

void EqualizerControl::deleteCustomPresetConfirmed (const juce::String& name, const juce::String& before)
{
    const auto file = EQPresets::getCustomPresetsFolder().getChildFile (eqcontrol_detail::presetFileName (name));
    if (file.existsAsFile())
        file.deleteFile();
    populatePresets();
    presetBox.setSelectedItemIndex (1, juce::dontSendNotification);
    if (processor == nullptr)
        return;
    // With the preset gone the gains are flattened to 0 dB and the box shows the first built-in
    // preset; frequency, Q and type stay. The undo state comes from the caller, taken before the
    // question was put.
    for (int i = 0; i < eqcontrol_detail::numPresetBands; ++i)
        processor->setBandGain (i, 0.0f);
    processor->setMasterGain (0.0f);
    masterSlider.setValue (0.0, juce::dontSendNotification);
    masterValueLabel.setText ("0.0 dB", juce::dontSendNotification);
    for (auto* b : bandControls)
        b->updateFromProcessor();
    repaint();
    DSPUndoHelper::tryRecord (this, before);
}

juce::String EqualizerControl::parametricEQText() const
{
    juce::StringArray lines;
    lines.add ("Preamp: " + juce::String (getMasterDb(), 1) + " dB");
    // Without a processor the text is the preamp line alone, at 0.0 dB. Filters are numbered from
    // 1, and a bypassed band is still written, marked OFF, so that its settings are not lost from
    // the text.
    for (int i = 0; processor != nullptr && i < EqualizerProcessor::numBands; ++i)
    {
        const auto b = processor->getBand (i);
        const auto freq = b.frequency < 1000.0f ? juce::String ((double) b.frequency, 1) : juce::String ((double) b.frequency);
        lines.add ("Filter " + juce::String (i + 1) + ": " + (b.bypass ? "OFF" : "ON") + " " + eqcontrol_detail::typeCode (b.type)
                   + " Fc " + freq + " Hz" + " Gain " + StringUtil::formatDecibels (b.gain, 1) + " Q " + juce::String (b.qFactor, 2));
    }
    // joinIntoString puts breaks between the lines only, so the last one gets its own.
    return lines.joinIntoString ("\r\n") + "\r\n";
}

bool EqualizerControl::exportToFile (const juce::File& file)
{
    juce::String error;
    const bool ok = korvo::safeio::writeFileAtomically (file, parametricEQText(), error);
    if (ok)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, TRANS ("ExportSuccessful"),
                                                TRANS ("ParametricEQExportedSuccessfully"));
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("PresetExportFailed"),
                                                TRANS ("FailedToExportParametricEQFile"));
    return ok;
}

bool EqualizerControl::importFromFile (const juce::File& file)
{
    // Parametric-EQ texts are a few lines; anything larger is not one.
    if (! file.existsAsFile() || file.getSize() > 1024 * 1024 || processor == nullptr)
    {
        // A missing file, one above 1048576 bytes and a missing processor all end in the same
        // message, before anything has changed.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("ImportFailed"),
                                                TRANS ("FailedToImportParametricEQFile"));
        return false;
    }
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // The processor is changed first and the widgets are reread from it, so they show the values
    // it holds and not the numbers in the text.
    EQPresets::applyParametricEQString (file.loadFileAsString(), processor);
    for (auto* b : bandControls)
        b->updateFromProcessor();
    refreshMasterFromProcessor();
    display.repaint();
    repaint();
    DSPUndoHelper::tryRecord (this, before);
    return true;
}

void EqualizerControl::chooseFile (bool save, const juce::String& title, const juce::String& patterns,
                                   std::function<void (juce::File)> done)
{
    if (chooseFileSeam)
    {
        chooseFileSeam (save, patterns, std::move (done));
        return;
    }
    // Saving and opening keep separate slots, so starting one leaves the other's dialog alone,
    // while starting the same kind again replaces it. The slot keeps the object alive after this
    // call returns, as the dialog runs asynchronously.
    auto& chooser = save ? exportChooser : importChooser;
    chooser = std::make_unique<korvo::platform::FileDialog> (title, juce::File::getCurrentWorkingDirectory(), patterns);
    const int flags = (save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                            : juce::FileBrowserComponent::openMode)
                      | juce::FileBrowserComponent::canSelectFiles;
    // On an empty array, operator[] returns a default File, so a choice of nothing arrives as an
    // empty File instead of an access out of bounds.
    chooser->launchAsync (flags, [done] (const juce::Array<juce::File>& chosen) { done (chosen[0]); });
}

void EqualizerControl::importParametricEQFile()
{
    juce::Component::SafePointer<EqualizerControl> safe (this);
    chooseFile (false, TRANS ("ImportParametricEQ"), "*.txt;*.eq", [safe] (juce::File f)
    {
        if (safe != nullptr)
            safe->importFromFile (f);
    });
}

void EqualizerControl::exportParametricEQFile()
{
    juce::Component::SafePointer<EqualizerControl> safe (this);
    chooseFile (true, TRANS ("ExportParametricEQ"), "*.txt", [safe] (juce::File f)
    {
        if (safe != nullptr && f != juce::File())
            safe->exportToFile (f);
    });
}

void EqualizerControl::saveCustomPreset()
{
    auto* dialog = new TextEntryDialog (TRANS ("SavePreset"), TRANS ("EnterPresetName"), "name", {}, TRANS ("OK"),
                                        juce::MessageBoxIconType::InfoIcon);
    juce::Component::SafePointer<EqualizerControl> safe (this);
    // The false at the end of this call keeps JUCE from deleting the dialog when it is dismissed,
    // because the callback still has to read its text.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, dialog] (int result)
    {
        // Taken over first, so that every return below frees the dialog, even when the panel is
        // gone.
        std::unique_ptr<TextEntryDialog> owned (dialog);
        if (result == 0 || safe == nullptr)
            return;
        const auto name = dialog->getEnteredText().trim();
        if (name.isEmpty())
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("SavePreset"),
                                                    TRANS ("PresetNameCannotBeEmpty"));
            return;
        }
        safe->savePresetNamed (name);
    }), false);
}

void EqualizerControl::deleteCustomPreset()
{
    // Turns the item index into a place among the custom presets: with 3 built-in ones, index 4
    // gives 0, while Auto EQ and the built-in presets give a negative number and the warning. The
    // final Custom item lands one past the last custom preset and is turned away by the size test
    // below.
    const int c = presetBox.getSelectedItemIndex() - EQPresets::getBuiltInPresets().size() - 1;
    if (c < 0)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("DeletePreset"),
                                                TRANS ("CannotDeleteBuiltInPresets"));
        return;
    }
    const auto custom = EQPresets::getCustomPresets();
    if (c >= custom.size())
        return;
    const auto name = custom[c].name;
    // Taken before the question and carried into the callback with the name, so the answer acts on
    // the preset that was asked about and the undo step starts from the state at that moment.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    auto* dialog = new juce::AlertWindow (TRANS ("DeletePreset"), TRANS ("Delete preset '") + name + TRANS ("'?"),
                                          juce::MessageBoxIconType::QuestionIcon);
    dialog->addButton (TRANS ("Cancel"), 0);
    dialog->addButton (TRANS ("Delete"), 1);
    juce::Component::SafePointer<EqualizerControl> safe (this);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, dialog, name, before] (int result)
    {
        std::unique_ptr<juce::AlertWindow> owned (dialog);
        if (result == 1 && safe != nullptr)
            safe->deleteCustomPresetConfirmed (name, before);
    }), false);
}

//==================================================================================================
// Layout

void EqualizerControl::layoutTopBar()
{
    juce::FlexBox fb;
    fb.flexDirection = juce::FlexBox::Direction::row;
    // The items add up to 736 pixels, and to 1068 with the AutoEQ group. In a narrower bar they
    // stay in one row and shrink, as flex items do by default.
    fb.flexWrap = juce::FlexBox::Wrap::noWrap;
    fb.alignItems = juce::FlexBox::AlignItems::center;
    fb.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    auto item = [&fb] (juce::Component& c, float w, float h) { fb.items.add (juce::FlexItem (c).withWidth (w).withHeight (h)); };
    auto gap = [&fb] { fb.items.add (juce::FlexItem (8.0f, 1.0f)); };
    item (presetLabel, 44, 26);
    item (presetBox, 150, 26);
    gap();
    item (phaseLabel, 44, 26);
    item (phaseBox, 130, 26);
    if (autoEqLabel.isVisible())
    {
        gap();
        item (autoEqLabel, 44, 26);
        item (brandBox, 120, 26);
        item (modelBox, 160, 26);
    }
    for (auto* b : { &saveButton, &deleteButton, &resetButton, &importButton, &exportButton })
    {
        gap();
        item (*b, 64, 24);
    }
    fb.performLayout (juce::Rectangle<int> (8, 0, juce::jmax (0, topBar.getWidth() - 16), topBar.getHeight()));
}

void EqualizerControl::resized()
{
    DSPControl::resized();
    const int W = getWidth(), H = getHeight();
    topBar.setBounds (16, 58, W - 32, 44);
    layoutTopBar();

    // d sets the split between display and bands. Any H up to 554 gives d = 440 and a display 180
    // high; from H = 634 on, d stays at 520 and the display at 260, so further height goes to the
    // bands.
    const int d = juce::jmin (juce::jmax (H, 554) - 114, 520);
    display.setBounds (16, 114, W - 100, d - 260);
    masterColumn.setBounds (W - 72, 114, 56, d - 260);
    const int w = masterColumn.getWidth(), h = masterColumn.getHeight();
    masterLabel.setBounds (0, 0, w, 18);
    masterValueLabel.setBounds (0, 18, w, 18);
    masterSlider.setBounds (6, 40, w - 12, h - 44);

    // The bands start 12 pixels below the display and end 16 above the bottom edge: at H = 700
    // they run from 386 to 684. The test skips the grid when its area would be less than one pixel
    // wide or high.
    if (W >= 33 && H - d + 118 >= 1)
    {
        juce::Grid grid;
        grid.columnGap = juce::Grid::Px (6);
        grid.rowGap = juce::Grid::Px (8);
        using Track = juce::Grid::TrackInfo;
        // Rounds up to rows of six, so 12 bands give 2. With no bands this is 0, and jmax below
        // still adds one row.
        const int rows = (bandControls.size() + 5) / 6;
        for (int c = 0; c < 6; ++c)
            grid.templateColumns.add (Track (juce::Grid::Fr (1)));
        for (int r = 0; r < juce::jmax (1, rows); ++r)
            grid.templateRows.add (Track (juce::Grid::Fr (1)));
        // Grid areas count from 1: index 7 goes to row 2, column 2.
        for (int j = 0; j < bandControls.size(); ++j)
            grid.items.add (juce::GridItem (bandControls[j]).withArea (j / 6 + 1, j % 6 + 1));
        grid.performLayout (juce::Rectangle<int> (16, d - 134, W - 32, H - d + 118));
    }
}

void EqualizerControl::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    const int W = getWidth();
    // The base paints first, or it could cover the card. The card reaches 6 pixels past topBar on
    // both sides and 10 below it, ending 2 above the display.
    DSPControl::paint (g);
    const auto card = juce::Rectangle<float> (10.0f, 58.0f, (float) juce::jmax (0, W - 20), 54.0f);
    g.setColour (dspCardBackground);
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (dspCardBorder);
    g.drawRoundedRectangle (card, 8.0f, 1.0f);
}
