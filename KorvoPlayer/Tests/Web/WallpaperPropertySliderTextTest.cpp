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
