#include "Support/TestUtil.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/AssetsManager.h"
#include "Web/WallpaperProtocol.h"
#include "WallpaperEval.h"

#include <gtest/gtest.h>

namespace wp = WallpaperProtocol;

namespace
{
using wallpapertest::evaluate;

juce::String quoted (const juce::String& text)
{
    return "\"" + wp::jsStringEscape (text) + "\"";
}

// What the overlay shows: hidden or not, its style, its text, whether anything is lit (a lit
// word, or a sweep past the line's start) and the variables the settings set.
constexpr const char* overlayState =
    "(function(){var r=document.querySelector('.kl-root');if(!r)return 'none';"
    "var lit=r.querySelectorAll('.kl-hi').length>0||Array.from(r.querySelectorAll('.kl-sweepline')).some(function(e){"
    "return parseFloat(e.style.getPropertyValue('--kl-p'))>0;});"
    "return JSON.stringify({hidden:r.hidden,style:r.dataset.style||'',text:r.textContent.replace(/\\s+/g,' ').trim(),lit:lit,"
    "base:r.style.getPropertyValue('--kl-base'),hi:r.style.getPropertyValue('--kl-hi'),scale:r.style.getPropertyValue('--kl-scale'),"
    "sweep:(r.querySelector('.kl-sweepline')||{style:{getPropertyValue:function(){return ''}}}).style.getPropertyValue('--kl-p'),"
    "gap:(r.querySelector('.kl-sweep .kl-centre')||{style:{}}).style.gap||''});})()";

juce::var stateAfter (WebWallpaperComponent& c, const juce::StringArray& pushes)
{
    juce::var v;
    const auto text = evaluate (c, pushes.joinIntoString (";") + ";" + overlayState).value_or ("");
    juce::JSON::parse (text, v);
    return v;
}
} // namespace

// The built-in visualiser page with the shared lyrics overlay, in the real host: each of the
// eleven styles shows the line being sung when the player picks it.
TEST (WallpaperLyricsOverlay, EveryBuiltInStyleShowsTheLineBeingSungOnTheDefaultPage)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    const auto assets = AssetsManager::findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    ASSERT_TRUE (assets.getChildFile ("wallpaper/webpages/shared-lyrics/lyrics-overlay.js").existsAsFile()) << assets.getFullPathName();

    WebWallpaperComponent c;
    c.assetRootOverride = assets;
    c.pageName = "audio_visualizer";
    c.setSize (960, 540);
    juce::DocumentWindow window ("Wallpaper", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&c, true);
    window.setTopLeftPosition (20, 20);
    window.setVisible (true);
    c.setupWebView();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return c.pageLoaded.load(); }, 90000));

    // The player sends the lyrics once, as soon as the page has loaded, possibly before the
    // overlay's module is in: they are kept for it.
    const juce::String lrc = "[ar:Aurora]\n[00:05.00]first line here\n[00:10.00]second line words\n[00:14.00]third and last line\n";
    ASSERT_EQ (evaluate (c, wp::lyricsScript (lrc) + ";" + wp::callGlobal ("__jucePushLyricsStyle", quoted ("subtitle")) + ";'sent'"), "sent");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate (c, "String(window.__korvoLyricsOverlayReady)").value_or ("") == "true"; },
                                                 30000));
    auto s = stateAfter (c, { wp::positionScript (6.0) });
    EXPECT_FALSE ((bool) s["hidden"]);
    EXPECT_EQ (s["style"].toString(), "subtitle");
    EXPECT_EQ (s["text"].toString(), "first line here");
    s = stateAfter (c, { wp::lyricsScript ({}) });

    // The page's own globals still work beside the overlay's.
    EXPECT_EQ (evaluate (c, wp::trackScript ("Night Drive", "Aurora", true, 12, 200, 0, {}) + ";document.getElementById('title').textContent"),
               "Night Drive");

    // No lyrics: nothing shown, whatever the position.
    s = stateAfter (c, { wp::positionScript (12.0) });
    EXPECT_TRUE ((bool) s["hidden"]);

    const juce::StringArray ids { "sweep", "classic", "bounce", "scatter", "tilt", "partita", "claddagh", "pendolo", "cappella", "subtitle", "animate" };
    for (const auto& id : ids)
    {
        SCOPED_TRACE (id.toStdString());
        // 12 s is half way through the second line.
        s = stateAfter (c, { wp::lyricsScript (lrc), wp::callGlobal ("__jucePushLyricsStyle", quoted (id)), wp::positionScript (12.0) });
        EXPECT_FALSE ((bool) s["hidden"]);
        EXPECT_EQ (s["style"].toString(), id);
        EXPECT_TRUE (s["text"].toString().contains ("second line words")) << s["text"].toString();
        EXPECT_FALSE (s["text"].toString().contains ("[00:")) << "time tags never show";
        EXPECT_TRUE ((bool) s["lit"]) << "the part already sung is lit";
    }

    // Before the first line nothing is lit; an unknown style falls back to the sweep, and the
    // sweep follows the position through the line.
    s = stateAfter (c, { wp::callGlobal ("__jucePushLyricsStyle", quoted ("no-such-style")), wp::positionScript (1.0) });
    EXPECT_EQ (s["style"].toString(), "sweep");
    EXPECT_FALSE ((bool) s["lit"]);
    s = stateAfter (c, { wp::positionScript (10.0) });
    const double start = s["sweep"].toString().getDoubleValue();
    // It moves at most 20 times a second: the next step comes a frame later.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        s = stateAfter (c, { wp::positionScript (13.0) });
        return s["sweep"].toString().getDoubleValue() > start + 30.0;
    }, 20000)) << s["sweep"].toString();

    // The chosen colours, font scale and style properties reach it.
    s = stateAfter (c, { wp::lyricsColoursScript ("#336699", "#ff8800"),
                         wp::callGlobal ("__jucePushLyricsConfig", quoted (wp::lyricsConfigJson (1.5, "{\"sweep\":{\"rowGap\":12}}"))) });
    EXPECT_EQ (s["hi"].toString(), "#ff8800");
    EXPECT_EQ (s["scale"].toString(), "1.5");
    EXPECT_EQ (s["gap"].toString(), "12px");

    // Colour texts from a damaged settings file count as automatic; the short and bare forms the
    // settings window reads count as the colour they name.
    const struct { const char* sent; const char* shown; } colours[] = {
        { "');document.body.textContent='x';//", "" }, { "#ZZZZZZ", "" }, { "red", "" }, { "#12345", "" },
        { "#F80", "#F80" }, { "336699", "#336699" }, { "", "" } };
    for (const auto& colour : colours)
    {
        SCOPED_TRACE (colour.sent);
        s = stateAfter (c, { wp::lyricsColoursScript (colour.sent, colour.sent) });
        EXPECT_EQ (s["base"].toString(), *colour.shown != 0 ? juce::String (colour.shown) : juce::String ("rgba(255,255,255,0.6)"));
        EXPECT_EQ (s["hi"].toString(), *colour.shown != 0 ? juce::String (colour.shown) : juce::String ("#ffffff"));
        EXPECT_TRUE (s["text"].toString().contains ("second line words")) << s["text"].toString();
    }

    // Lyrics taken away: hidden again.
    s = stateAfter (c, { wp::lyricsScript ({}), wp::positionScript (12.0) });
    EXPECT_TRUE ((bool) s["hidden"]);

    window.clearContentComponent();
}
