#include <gtest/gtest.h>
#include "UI/WallpaperStyleWindow.h"

namespace wallpaperslidertext_detail
{
// What the text box beside a page property's slider shows.
juce::String shownText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return box->getText();
    return "(no text box)";
}

struct Case
{
    const char* item;  // the slider item's range, step and unit
    const char* value; // the page's stored value
    const char* shown;
};
} // namespace wallpaperslidertext_detail

// The text box shows the value with as many decimals as the step has, also for the fine steps of
// a property with a small range (its own step, or a hundredth of the range when it names none).
TEST (WallpaperPropertySliderText, ShowsTheDecimalsOfTheStep)
{
    using namespace wallpaperslidertext_detail;
    const Case cases[] = {
        { R"("min":0,"max":10,"step":0.5,"unit":"x")", "7", "7.0x" },
        { R"("min":0,"max":1,"step":0.05)", "0.25", "0.25" },
        { R"("min":0,"max":10,"step":1)", "3", "3" },
        { R"("min":0,"max":1,"step":0.0000001)", "0.5", "0.5000000" },
        { R"("min":0,"max":1,"step":0.00000025)", "0.5", "0.50000000" },
        { R"("min":0,"max":0.00001)", "0.0000042", "0.0000042" },
        { R"("min":0,"max":0.000002,"step":1e-12,"unit":" m")", "0.000001", "0.000001000000 m" },
    };
    WallpaperStyleWindow window (1000, 700);
    auto& content = window.getContent();
    content.setSize (980, 560);
    for (const auto& c : cases)
    {
        const auto schema = juce::String (R"({"items":[{"key":"k","type":"slider",)") + c.item + "}]}";
        content.rebuildPropertiesSection (schema, juce::String (R"({"k":)") + c.value + "}");
        ASSERT_EQ (content.propSliders.size(), 1) << c.item;
        EXPECT_EQ (shownText (*content.propSliders[0]), juce::String (c.shown)) << c.item;
    }
}

namespace wallpaperpropertywheel_detail
{
// One wheel notch over the middle of `c`, delivered as the window delivers it.
void wheelOver (juce::Component& c, float deltaY)
{
    const juce::Point<float> at ((float) c.getWidth() / 2.0f, (float) c.getHeight() / 2.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &c, &c, now, at, now, 0, false);
    c.mouseWheelMove (e, juce::MouseWheelDetails { 0.0f, deltaY, false, false, false });
}
} // namespace wallpaperpropertywheel_detail

// The wheel over a page property's slider scrolls the panel, as over any other row; it used to
// move the slider under the pointer (and write the wallpaper's values) while the user scrolled.
TEST (WallpaperPropertySliderText, TheWheelOverASliderScrollsThePanelAndLeavesTheValue)
{
    using namespace wallpaperpropertywheel_detail;
    WallpaperStyleWindow window (1000, 700);
    auto& content = window.getContent();
    content.typeCombo.setSelectedId (1); // a web page: its properties panel shows
    content.setSize (980, 560);
    juce::String items;
    for (int i = 0; i < 30; ++i)
        items << (i > 0 ? "," : "") << R"({"key":"k)" << i << R"(","type":"slider","min":0,"max":10,"step":1})";
    int changes = 0;
    window.onPropertyChanged = [&] (const juce::String&, const juce::String&) { ++changes; };
    content.rebuildPropertiesSection (R"({"items":[)" + items + "]}", R"({"k3":5})");
    content.resized();
    ASSERT_TRUE (content.propertiesViewport.isVisible());
    ASSERT_GT (content.propertiesViewport.getViewedComponent()->getHeight(), content.propertiesViewport.getHeight());
    ASSERT_EQ (content.propSliders.size(), 30);

    auto& slider = *content.propSliders[3];
    wheelOver (slider, -0.5f);
    EXPECT_EQ (slider.getValue(), 5.0);
    EXPECT_EQ (changes, 0);
    EXPECT_GT (content.propertiesViewport.getViewPositionY(), 0) << "the panel scrolls instead";

    // The lyrics font size beside it, in the settings column that scrolls too.
    const auto scale = content.fontSizeSlider.getValue();
    wheelOver (content.fontSizeSlider, -0.5f);
    EXPECT_EQ (content.fontSizeSlider.getValue(), scale);
}
