// The DSP window's faders: a wheel turn on a fader is one undo step of its own, and percent
// faders show every step of theirs as its whole number.
#include "DspPanelRig.h"
#include "UI/DspWindow/AirControl.h"
#include "UI/DspWindow/CompressorControl.h"

namespace dspfaderwheeltest
{
using namespace dspwindowtest;

constexpr int compressorTab = 6, airTab = 14;

// One notch of the wheel over the slider (by default with no button held); each at its own time,
// as the framework drops a wheel event that repeats the time of the one before.
void wheelNotch (juce::Slider& s, float deltaY, int serial, juce::ModifierKeys mods = {})
{
    const juce::Point<float> at ((float) s.getWidth() / 2.0f, (float) s.getHeight() / 2.0f);
    const juce::Time when (juce::Time::currentTimeMillis() + serial);
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f,
                              0.0f, 0.0f, 0.0f, &s, &s, when, at, when, 0, false);
    juce::MouseWheelDetails wheel;
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    s.mouseWheelMove (e, wheel);
}
} // namespace dspfaderwheeltest

// A drag on the compressor's threshold, then three wheel notches: four steps, and each undo takes
// back exactly one of them, the wheel's newest first, in the processor and on the fader.
TEST (DspFaderWheel, EachNotchIsAStepThatUndoTakesBackAlone)
{
    using namespace dspfaderwheeltest;
    PanelRig p;
    auto* control = dynamic_cast<CompressorControl*> (p.panel->getControl (compressorTab));
    ASSERT_NE (nullptr, control);
    p.panel->setSize (1300, 860);
    p.panel->selectTab (compressorTab);
    auto& fader = control->thresholdFader;
    ASSERT_GT (fader.slider.getHeight(), 0);
    auto threshold = [&p] { return p.rig.engine.compressor.getParameters().thresholdDb; };

    std::vector<juce::String> states { p.state() };
    std::vector<float> values { threshold() };
    dragSlider (fader.slider, 0.5, 0.2, 6);
    states.push_back (p.state());
    values.push_back (threshold());
    ASSERT_NE (values[0], values[1]);
    for (int notch = 0; notch < 3; ++notch)
    {
        wheelNotch (fader.slider, 0.25f, notch);
        states.push_back (p.state());
        values.push_back (threshold());
        ASSERT_NE (values[values.size() - 2], values.back()) << "notch " << notch << " moved nothing";
    }
    EXPECT_EQ (4, p.steps());

    for (size_t back = states.size() - 1; back > 0; --back)
    {
        SCOPED_TRACE ("undo to state " + juce::String ((int) back - 1).toStdString());
        pressKey (*p.panel, ctrl, 'z');
        EXPECT_TRUE (sameText (states[back - 1], p.state()));
        EXPECT_FLOAT_EQ (values[back - 1], threshold());
        EXPECT_NEAR (values[back - 1], fader.slider.getValue(), 0.05);
    }
    for (size_t forward = 1; forward < states.size(); ++forward)
        pressKey (*p.panel, ctrl, 'y');
    EXPECT_TRUE (sameText (states.back(), p.state()));

    // The wheel turned while the button is held moves nothing; the drag stays one step from its press.
    const auto beforeDrag = p.state();
    auto& s = fader.slider;
    s.mouseDown (eventAt (s, { 18.0f, (float) s.getHeight() * 0.5f }));
    s.mouseDrag (eventAt (s, { 18.0f, (float) s.getHeight() * 0.3f }));
    wheelNotch (s, 0.25f, 10, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    s.mouseDrag (eventAt (s, { 18.0f, (float) s.getHeight() * 0.25f }));
    s.mouseUp (eventAt (s, { 18.0f, (float) s.getHeight() * 0.25f }));
    ASSERT_FALSE (sameText (beforeDrag, p.state()));
    pressKey (*p.panel, ctrl, 'z');
    EXPECT_TRUE (sameText (beforeDrag, p.state()));
}

// The air tab shows every percent its faders can stand on as that whole number (0.29 and 0.58
// times 100 come out a hair below 29 and 58 in floating point).
TEST (DspFaderWheel, PercentFadersShowEachStepAsItsWholeNumber)
{
    dspwindowtest::PanelRig p;
    auto* control = dynamic_cast<AirControl*> (p.panel->getControl (dspfaderwheeltest::airTab));
    ASSERT_NE (nullptr, control);
    juce::StringArray wrong;
    for (int percent = 0; percent <= 100; ++percent)
    {
        auto params = p.rig.engine.air.getParameters();
        params.air22k = (float) percent / 100.0f;
        p.rig.engine.air.setParameters (params);
        p.panel->updateAllControlUI();
        const auto shown = control->faders[0].valueLabel.getText();
        if (shown != juce::String (percent) + "%")
            wrong.add (juce::String (percent) + " shown as " + shown);
    }
    EXPECT_TRUE (wrong.isEmpty()) << wrong.joinIntoString (", ");
}

namespace dspfaderwheeltest
{
void collectFaders (juce::Component& c, std::vector<FaderControl*>& out)
{
    if (auto* f = dynamic_cast<FaderControl*> (&c))
        out.push_back (f);
    for (auto* child : c.getChildren())
        collectFaders (*child, out);
}
} // namespace dspfaderwheeltest

// Every frequency fader of every tab moves on the scale it shows: each tick lies where the thumb
// stands for the tick's value (a linear travel put 100 Hz of a 20 Hz..20 kHz fader at its floor,
// a quarter of the scale below the "100" tick).
TEST (DspFaderScale, FrequencyFadersTravelOnTheirTicks)
{
    dspwindowtest::PanelRig p;
    std::vector<FaderControl*> faders;
    for (int id = 0; id < 19; ++id)
        if (auto* control = p.panel->getControl (id))
            dspfaderwheeltest::collectFaders (*control, faders);
    int checked = 0;
    for (auto* f : faders)
    {
        auto& s = f->slider;
        if (f->getFaderType() != FaderType::Frequency || s.getMinimum() <= 0.0)
            continue;
        ++checked;
        SCOPED_TRACE ((f->captionLabel.getText() + " " + juce::String (s.getMinimum()) + ".." + juce::String (s.getMaximum())).toStdString());
        for (auto& tick : f->getTicks())
            EXPECT_NEAR (tick.position, s.valueToProportionOfLength (tick.value), 1.0e-6) << "tick " << tick.value;
    }
    EXPECT_GE (checked, 8);
}

// A frequency fader's text: whole hertz and kilohertz for the crossover frequencies, and the
// decimals of a step finer than a hertz for the delay's modulation rates (0.3 Hz read "0 Hz",
// as if the modulation stood still).
TEST (DspFaderScale, FrequencyTextKeepsWhatTheStepCanSet)
{
    dspwindowtest::PanelRig p;
    auto params = p.rig.engine.dualDelay.getParameters();
    params.lfoRateL = 0.3f;
    params.lfoRateR = 1.5f;
    params.hpCutoffL = 100.0f;
    params.lpCutoffL = 3000.0f;
    p.rig.engine.dualDelay.setParameters (params);
    p.panel->updateAllControlUI();

    std::vector<FaderControl*> faders;
    for (int id = 0; id < 19; ++id)
        if (auto* control = p.panel->getControl (id))
            dspfaderwheeltest::collectFaders (*control, faders);
    auto shown = [&faders] (const char* key, double min, double max)
    {
        for (auto* f : faders)
            if (f->captionLabel.getText() == TRANS (key) && f->slider.getMinimum() == min && f->slider.getMaximum() == max
                && f->getFaderType() == FaderType::Frequency)
                return f->valueLabel.getText();
        return juce::String ("(no such fader)");
    };
    struct Case
    {
        const char* key;
        double min, max;
        const char* text;
    };
    const Case cases[] = {
        { "RateL", 0.0, 10.0, "0.30 Hz" },   { "RateR", 0.0, 10.0, "1.50 Hz" }, { "HPL", 20.0, 20000.0, "100 Hz" },
        { "LPL", 20.0, 20000.0, "3.0 kHz" }, { "Low", 20.0, 2000.0, "80 Hz" },  { "High", 1000.0, 16000.0, "2.2 kHz" },
    };
    for (auto& c : cases)
        EXPECT_EQ (juce::String (c.text), shown (c.key, c.min, c.max)) << c.key;
}
