#pragma once

#include "Support/TestUtil.h"
#include "UI/WebWallpaperComponent.h"

#include <optional>

namespace wallpapertest
{
// A script's result in a wallpaper's page once the page has answered; nothing without a view.
inline std::optional<juce::String> evaluate (WebWallpaperComponent& c, const juce::String& script)
{
    std::optional<juce::String> out;
    if (c.webView == nullptr)
        return out;
    c.webView->evaluateJavascript (script, [&] (auto r) { out = r.getResult() != nullptr ? r.getResult()->toString() : juce::String ("failed"); });
    korvotest::runMessageLoopUntil ([&] { return out.has_value(); }, 30000);
    return out;
}
} // namespace wallpapertest
