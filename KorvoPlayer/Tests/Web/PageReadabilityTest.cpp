// Every page the player ships, in the real page host with data that makes its texts appear: each
// visible text against what is really behind it (the backgrounds it sits on, or the pixels of a
// picture or canvas), the fields' edges, text cut off by its box, and faces outside the family
// the pages share.
#include "WebTestSupport.h"
#include "PageLanguage.h"
#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"
#include "AI/AIChatWindow.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Library/CoverProvider.h"
#include "Remote/HttpServer.h"
#include "Web/WebViewNativeHelpers.h"
#include "Support/Contrast.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PlaybackBus.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include "UI/WebViewDSPComponent.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Web/AudiogramWindow.h"
#include "Web/DemucsWindow.h"
#include "Web/WallpaperProtocol.h"
#include "Support/BinaryDataFolder.h"

using korvo::WebBrowserComponent;

namespace pagereadabilitytest
{
// The family every page names first; generic families and code faces are the page's exceptions.
constexpr const char* sharedFace = "inter";

// Walks the page: for each visible element with its own text (and each field showing a value),
// its ink with the opacity it is drawn at, the colours behind it from the paint stack at its
// centre down to the page, whether a picture or canvas lies behind (then the pixels decide),
// whether it is large text, whether its box cuts it, and its first face. Fields' edges and fills
// are measured against what is behind the field.
const char* const measureScript = R"JS((() => {
  const parse = (s) => { const m = /rgba?\(([^)]*)\)/.exec(s || ''); if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(parseFloat); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
  const over = (top, below) => { const a = top[3]; return [top[0] * a + below[0] * (1 - a), top[1] * a + below[1] * (1 - a), top[2] * a + below[2] * (1 - a), 1]; };
  const lum = (c) => { const ch = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c[0]) + 0.7152 * ch(c[1]) + 0.0722 * ch(c[2]); };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const opacityOf = (e) => { let o = 1; for (let n = e; n && n.nodeType === 1; n = n.parentElement) o *= parseFloat(getComputedStyle(n).opacity); return o; };
  const shown = (e) => { for (let n = e; n && n.nodeType === 1; n = n.parentElement) { const s = getComputedStyle(n);
      if (s.display === 'none' || s.visibility === 'hidden' || s.visibility === 'collapse' || parseFloat(s.opacity) === 0) return false; }
    const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const pictured = (n) => { const s = getComputedStyle(n); return /^(CANVAS|IMG|VIDEO|IFRAME)$/.test(n.tagName) || s.backgroundImage !== 'none'
      || (s.backdropFilter && s.backdropFilter !== 'none') || (s.webkitBackdropFilter && s.webkitBackdropFilter !== 'none'); };
  const name = (e) => { let s = e.tagName.toLowerCase(); if (e.id) s += '#' + e.id;
    const c = typeof e.className === 'string' ? e.className.trim().split(/\s+/).filter(Boolean).slice(0, 2) : [];
    if (c.length) s += '.' + c.join('.'); return s; };
  // What is painted under `e` at the point: the stack below it (or all of it when `e` takes no
  // pointer events), bottom first, over the page's own backdrop.
  const behind = (e, x, y, skipSelf) => {
    const stack = document.elementsFromPoint(Math.min(Math.max(x, 0), innerWidth - 1), Math.min(Math.max(y, 0), innerHeight - 1));
    let i = stack.indexOf(e);
    let below = i >= 0 ? stack.slice(skipSelf ? i + 1 : i) : stack.filter((n) => !e.contains(n));
    // Ancestors that take no pointer events are not in the stack but still paint behind.
    for (let n = e.parentElement; n; n = n.parentElement) if (!below.includes(n)) { const at = below.findIndex((m) => n.contains(m) && m !== n);
      if (getComputedStyle(n).pointerEvents === 'none') below.splice(at < 0 ? below.length : at + 1, 0, n); }
    let colour = [255, 255, 255, 1], picture = false;
    for (let k = below.length - 1; k >= 0; --k) {
      const n = below[k], bg = parse(getComputedStyle(n).backgroundColor); bg[3] *= opacityOf(n);
      if (bg[3] >= 0.999) picture = false;
      colour = over(bg, colour);
      if (pictured(n)) picture = true;
    }
    return { colour, picture };
  };
  const out = { texts: [], fields: [], clipped: [], faces: [] };
  const fieldish = (e) => /^(INPUT|SELECT|TEXTAREA)$/.test(e.tagName) && !/^(hidden|checkbox|radio|range|color|file|image)$/.test(e.type);
  for (const e of document.body.querySelectorAll('*')) {
    if (/^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE|OPTION|svg)$/i.test(e.tagName) || e.closest('svg')) continue;
    const own = [...e.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).map((n) => n.textContent.trim()).join(' ');
    const field = fieldish(e) && (e.value || e.placeholder);
    if (!own && !field) continue;
    if (!shown(e)) continue;
    // A control that is off is not read (its dimming says so).
    if (e.closest(':disabled, [aria-disabled="true"]')) continue;
    const s = getComputedStyle(e);
    let r = e.getBoundingClientRect();
    if (own) { const range = document.createRange(); const t = [...e.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());
      range.selectNodeContents(t); const rr = range.getBoundingClientRect(); if (rr.width > 0 && rr.height > 0) r = rr; }
    const px = parseFloat(s.fontSize), bold = parseInt(s.fontWeight, 10) >= 700;
    const large = px >= 24 || (px >= 18.66 && bold);
    // A glyph with no letter or digit (a star, a note, a play sign) is an icon: 3:1, as a control.
    const icon = !!own && !/[\p{L}\p{N}]/u.test(own);
    const under = behind(e, r.left + r.width / 2, r.top + r.height / 2, false);
    let ink = parse(s.webkitTextFillColor && s.webkitTextFillColor !== s.color && parse(s.webkitTextFillColor)[3] > 0 ? s.webkitTextFillColor : s.color);
    // Text painted with its background (a sweep of colours clipped to the glyphs): its ink is the
    // gradient's stop that reads worst; the snapshot of what is behind leaves that gradient out.
    if (ink[3] === 0 && /text/.test(s.webkitBackgroundClip || s.backgroundClip || '')) {
      const stops = (s.backgroundImage.match(/rgba?\([^)]*\)/g) || []).map(parse);
      if (stops.length) { ink = stops.reduce((a, b) => ratio(over(a, under.colour), under.colour) <= ratio(over(b, under.colour), under.colour) ? a : b);
        e.setAttribute('data-clip-ink', ''); }
    }
    ink[3] *= opacityOf(e);
    const text = (own || e.value || e.placeholder).slice(0, 40);
    const excepted = (window.__readabilityExceptions || []).findIndex((sel) => e.closest(sel));
    out.texts.push({ what: name(e), text, ratio: ratio(over(ink, under.colour), under.colour), need: large || icon ? 3 : 4.5, picture: under.picture,
                     ink, x: r.left, y: r.top, w: r.width, h: r.height, excepted });
    // Cut off: a box that hides its overflow and is narrower than its text, unless it ends in
    // an ellipsis or clamps its lines on purpose; or an ancestor that hides overflow cutting it.
    const hides = (st) => /hidden|clip/.test(st.overflowX) || /hidden|clip/.test(st.overflowY);
    if (own && hides(s) && s.textOverflow !== 'ellipsis' && !(s.webkitLineClamp && s.webkitLineClamp !== 'none')
        && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 2))
      out.clipped.push(name(e) + " '" + text + "'");
    else if (own) for (let n = e.parentElement; n && n !== document.body; n = n.parentElement) {
      const ns = getComputedStyle(n); if (!hides(ns)) continue;
      const b = n.getBoundingClientRect();
      const cut = (/hidden|clip/.test(ns.overflowX) && (r.left < b.left - 1 || r.right > b.right + 1))
               || (/hidden|clip/.test(ns.overflowY) && (r.top < b.top - 1 || r.bottom > b.bottom + 1));
      if (cut && ns.textOverflow !== 'ellipsis' && s.textOverflow !== 'ellipsis' && r.width > 0) { out.clipped.push(name(e) + " '" + text + "' in " + name(n)); }
      break;
    }
    const face = s.fontFamily.split(',')[0].replace(/["']/g, '').trim().toLowerCase();
    out.faces.push({ what: name(e), face, text });
    if (field) {
      const fr = e.getBoundingClientRect(), back = behind(e, fr.left + 2, fr.top + fr.height / 2, true).colour;
      const fill = parse(s.backgroundColor); fill[3] *= opacityOf(e);
      const border = parse(s.borderTopColor); border[3] *= opacityOf(e);
      const edge = parseFloat(s.borderTopWidth) > 0 && s.borderTopStyle !== 'none' ? ratio(over(border, over(fill, back)), back) : 1;
      out.fields.push({ what: name(e), ratio: Math.max(ratio(over(fill, back), back), edge) });
    }
  }
  return JSON.stringify(out);
})())JS";

// A page under test: its browser once there, whether it shows its data, and what it owns.
struct Host
{
    // Asked anew at each use instead of being kept as a pointer, because some hosts make their
    // browser after the window is shown. It may return null until then; evaluate() answers a void
    // var in that case, so a wait on such a page simply goes on polling.
    std::function<WebBrowserComponent*()> browser;
    // Blocks while it runs the message loop and returns false on timeout. For several hosts ready
    // means no more than that the browser object exists, so whatever depends on the page's own
    // script has to be awaited in `fill`.
    std::function<bool()> ready;
    // Runs on each poll of evaluate(), waitTrue() and the snapshot, for pages whose native side
    // must keep moving while a test waits. The empty default lets those loops call it without a
    // check.
    std::function<void()> tick = [] {};
    // Brings the fixture's texts on screen; false when they never show.
    std::function<bool (Host&)> fill;
    // Owns the page's Rig with its type erased; a shared_ptr<void> made from a shared_ptr<Rig>
    // still runs ~Rig. The functions above hold raw pointers into that Rig, so they may be called
    // only while this Host, or a copy of it, is alive.
    std::shared_ptr<void> keep;
};

// One line of the readability table. An exception whose selector starts with "face:" excuses a
// font family and is matched against the element's name here in C++. Any other selector excuses
// colours and is handed to the page, which tests it with closest().
struct Row
{
    const char* page;
    // Goes into the failure message when the data never shows, so it should name what the fixture
    // puts on the page.
    const char* fixture;
    // Builds the window when it is called, not when the table is made, so a page exists only while
    // its own row is measured. measure() never calls it, which is why the fixture test can leave
    // it null.
    std::function<Host()> open;
    // Selectors of texts whose colours or face another rule sets, with why.
    std::vector<std::pair<const char*, const char*>> exceptions;
    // Colours the page keeps because the program's palette names them for it (still measured).
    const char* kept = "";
};

struct Figures
{
    // Counts each text the walk reports, the excepted ones included. Zero means that nothing was
    // measured, which the shipped pages' test treats as a failure.
    int texts = 0;
    // 21 is the highest ratio the formula gives, black on white: (1 + 0.05) / (0 + 0.05). Starting
    // there lets any real text or field lower the figure, and a worstField still at 21 is printed
    // as "none".
    double worst = 21.0, worstField = 21.0;
    juce::String worstWhat;
    // `failures` holds both texts and fields below their limit, already worded with their figures.
    // `offFace` keeps one entry for each element name and face, while the other lists may repeat
    // an entry.
    juce::StringArray failures, clipped, offFace, keysShown;
};

// Makes the browser's callback answer look like a plain call: it starts the script, then runs the
// message loop until the callback has stored a result or 60 seconds pass. A missing browser, a
// script error and a timeout all return a void var, whose toString() is empty. `error` is written
// for the last two only.
juce::var evaluate (Host& h, const juce::String& script, juce::String* error = nullptr)
{
    auto* b = h.browser();
    if (b == nullptr)
        return {};
    // Empty until the callback has run, which tells "not answered yet" from an answer that carries
    // an error or an undefined value.
    std::optional<WebBrowserComponent::EvaluationResult> result;
    b->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
    // The tick sits inside the condition so that a host's engine keeps advancing during the wait.
    // Without it a now playing page would get no new position while a script is pending.
    korvotest::runMessageLoopUntil ([&] { h.tick(); return result.has_value(); }, 60000);
    if (result.has_value() && result->getResult() != nullptr)
        return *result->getResult();
    // Reached when there is no value: the script's own message if it threw, otherwise the note
    // that nothing came back in time.
    if (error != nullptr)
        *error = result.has_value() && result->getError() != nullptr ? result->getError()->message : juce::String ("no answer");
    return {};
}

// Polls a JavaScript expression until it is truthy. It is evaluated afresh on each poll, so an
// expression with a side effect, such as a click, has to bear repetition or guard itself. It must
// be an expression and not statements, because it is placed inside parentheses.
bool waitTrue (Host& h, const juce::String& script, int timeoutMs = 90000)
{
    // The !! and String() turn any value into "true" or "false": an element found by querySelector
    // gives "true", null gives "false". An expression that throws, say on an element not yet
    // there, comes back as empty text and counts as "not yet". Each evaluation can itself wait up
    // to evaluate()'s 60 seconds.
    return korvotest::runMessageLoopUntil ([&] { h.tick(); return evaluate (h, "String(!!(" + script + "))").toString() == "true"; }, timeoutMs);
}

// The page with every text made see-through: what lies behind the texts, as pixels.
juce::Image backdropPixels (Host& h, int width, int height)
{
    // Changes paint and not layout, so the text boxes the walk measured still fit the picture. The
    // walk has to run first, as it sets data-clip-ink on texts painted with their own gradient;
    // that gradient is their ink and would otherwise be taken for the backdrop. Pseudo-elements
    // and placeholders are named because they can carry colours of their own.
    evaluate (h, "(() => { const s = document.createElement('style'); s.id = '__inkless';"
                 " s.textContent = '*, *::before, *::after, ::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important;"
                 " text-shadow: none !important; caret-color: transparent !important; } [data-clip-ink] { background-image: none !important; }';"
                 " document.head.appendChild(s); return 0; })()");
    // Two frames, so the page has painted without its ink.
    evaluate (h, "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(0))))");
    // The PNG as base64 text and an error message; the optional stays empty until the callback has
    // run.
    std::optional<std::pair<juce::String, juce::String>> answer;
    captureWebViewRect (*h.browser(), 0, 0, width, height, [&] (const juce::String& png, const juce::String& e) { answer = { png, e }; });
    korvotest::runMessageLoopUntil ([&] { h.tick(); return answer.has_value(); }, 30000);
    // Taken out before the answer is looked at, so a failed snapshot leaves the page with its ink
    // too. The faults page is measured twice, and a style left behind would make the second walk
    // read transparent text.
    evaluate (h, "document.getElementById('__inkless').remove(), 0");
    // A timeout and a reported error end alike: the test is marked as failed and an invalid image
    // is returned. measure() then keeps the ratios computed from the colour stack, so the rest of
    // the page is still reported.
    if (! answer.has_value() || answer->second.isNotEmpty())
    {
        ADD_FAILURE() << "no snapshot: " << (answer.has_value() ? answer->second : juce::String ("no answer"));
        return {};
    }
    // The snapshot comes as base64 text and is decoded in memory. Data that is no PNG gives an
    // invalid image, which the caller checks for.
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64 (bytes, answer->first);
    return juce::PNGImageFormat::loadFrom (bytes.getData(), bytes.getDataSize());
}

// The contrast most of the text's box reads at: ink over each backdrop pixel against that pixel,
// the tenth-worst per cent of them (a few stray pixels of a busy picture do not decide).
double pixelContrast (const juce::Image& image, double scale, juce::Colour ink, const juce::var& t)
{
    // The walk gives boxes in CSS pixels and the image may have more pixels than that. At scale 2,
    // a box with x 10.3 and width 20 covers 20.6 to 60.6 and becomes columns 20 to 60. The
    // intersection drops what lies outside the picture, so getPixelAt is asked for existing pixels
    // only.
    const auto box = juce::Rectangle<double> ((double) t["x"], (double) t["y"], (double) t["w"], (double) t["h"])
                         .transformedBy (juce::AffineTransform::scale ((float) scale))
                         .getSmallestIntegerContainer()
                         .getIntersection (image.getBounds());
    std::vector<double> ratios;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            // The backdrop pixel is made opaque, so that laying the ink over it gives the solid
            // colour the eye sees. The ink keeps its alpha: white at half opacity over black is
            // judged as a mid grey and not as white.
            const auto px = image.getPixelAt (x, y).withAlpha (1.0f);
            ratios.push_back (korvotest::contrastRatio (px.overlaidWith (ink), px));
        }
    // The text's box lies wholly outside the snapshot. No contrast is negative, so the caller can
    // tell this from a reading and keep the ratio it had.
    if (ratios.empty())
        return -1.0;
    // Ascending, so the worst pixels come first. With 200 pixels the answer is the one at index
    // 20: the 20 worst are passed over and the rest read at least that well. Below 10 pixels the
    // index is 0 and the worst pixel decides.
    std::sort (ratios.begin(), ratios.end());
    return ratios[ratios.size() / 10];
}

// Judges a page that is already filled, in this order: the exceptions go in, the walk runs, at
// most one snapshot is taken, and then each finding is weighed against its limit. It can be called
// again on the same page with another row, as the faults test does.
Figures measure (Host& h, const Row& row)
{
    Figures f;
    juce::String error;
    // The "face:" entries stay here. The page gives each selector to closest(), and "face:code" is
    // no valid CSS selector, so it would throw there and end the walk without a report.
    juce::StringArray selectors;
    for (auto& [selector, reason] : row.exceptions)
        if (! juce::String (selector).startsWith ("face:"))
            selectors.add (selector);
    juce::Array<juce::var> list;
    for (auto& sel : selectors)
        list.add (sel);
    // Set before the walk, which reads this global, and set even when the list is empty, so that
    // the list of an earlier measurement does not linger. JSON does the quoting of selectors that
    // hold quotes. The closing 0 gives the evaluation a plain value to return.
    evaluate (h, "window.__readabilityExceptions = " + juce::JSON::toString (juce::var (list), true) + "; 0");
    // The walk returns its report as one JSON string, so a single value crosses the bridge and is
    // parsed here. Empty text, from a timeout or a script that threw, fails the check below and is
    // reported with `error`.
    const auto text = evaluate (h, measureScript, &error).toString();
    juce::var report;
    if (! juce::JSON::parse (text, report).wasOk() || ! report.isObject())
    {
        ADD_FAILURE() << row.page << ": the walk gave no report (" << error << ")";
        return f;
    }
    // The viewport in CSS pixels, the unit of the walk's boxes. It gives both the area to capture
    // and the scale of the captured image.
    const auto size = juce::JSON::parse (evaluate (h, "JSON.stringify([innerWidth, innerHeight])").toString());
    juce::Image pixels;
    double scale = 1.0;
    const auto* texts = report["texts"].getArray();
    if (texts == nullptr)
        return f;
    // One snapshot serves every text that has a picture behind it.
    if (std::any_of (texts->begin(), texts->end(), [] (const juce::var& t) { return (bool) t["picture"]; }))
    {
        // Taken after the walk, since the walk marks the gradient-painted texts the snapshot has
        // to blank out.
        pixels = backdropPixels (h, size[0], size[1]);
        // Image pixels for each CSS pixel: a snapshot 2800 wide of a 1400 wide viewport gives 2.
        // The lower bound of 1 keeps a missing viewport size from dividing by zero.
        scale = pixels.isValid() ? pixels.getWidth() / std::max (1.0, (double) size[0]) : 1.0;
    }

    for (const auto& t : *texts)
    {
        // The ratio against the stacked background colours. It stands unless a picture lies behind
        // the text and the snapshot can be read at its box.
        double ratio = t["ratio"];
        if ((bool) t["picture"] && pixels.isValid())
        {
            const auto& ink = *t["ink"].getArray();
            // The alpha is passed as a float to pick the Colour constructor that takes 0.0 to 1.0;
            // the one taking a byte reads 0 to 255. The walk has already multiplied the element's
            // opacity into it.
            const auto colour = juce::Colour ((juce::uint8) (int) ink[0], (juce::uint8) (int) ink[1], (juce::uint8) (int) ink[2], (float) (double) ink[3]);
            const auto seen = pixelContrast (pixels, scale, colour, t);
            // Replaces the computed ratio, which knows nothing of what a canvas or picture paints.
            // White text on a canvas painted black over a white page computes as 1:1, while its
            // pixels give 21:1.
            if (seen >= 0.0)
                ratio = seen;
        }
        ++f.texts;
        // 3 for large text and for glyphs without a letter or digit, 4.5 for other texts; the walk
        // decides which applies.
        const double need = t["need"];
        const auto what = t["what"].toString() + " '" + t["text"].toString() + "'";
        // Looks the text up in the loaded language table, so a PageLanguage must be alive during
        // the measurement. It comes before the exceptions, because a row that excuses a text's
        // colours does not excuse a key in its place.
        if (korvotest::PageLanguage::isKeyShownForItsText (t["text"].toString()))
            f.keysShown.add (what);
        // The walk gives the index of the matching selector, or -1 for none. An excused text that
        // reads badly is left out of the failures and of the worst figure. One that reads well
        // enough is treated like any other.
        if (ratio < need && (int) t["excepted"] >= 0)
            continue; // the row says which rule sets these colours
        if (ratio < f.worst)
        {
            f.worst = ratio;
            f.worstWhat = what;
        }
        // An entry reads like "p#faint 'Faint' 1.92:1 < 4.5", the figure for #bbbbbb on white.
        if (ratio < need)
            f.failures.add (what + juce::String::formatted (" %.2f:1 < %.1f", ratio, need));
    }
    // The initialiser of the inner `if` lowers worstField for each field, and the condition then
    // picks those under 3:1. The walk sends the better of a field's fill and its edge, so one of
    // the two standing out is enough. White with an #eeeeee border on white comes to about 1.16
    // and fails.
    if (const auto* fields = report["fields"].getArray())
        for (const auto& c : *fields)
            if (f.worstField = std::min (f.worstField, (double) c["ratio"]); (double) c["ratio"] < 3.0)
                f.failures.add ("field " + c["what"].toString() + juce::String::formatted (" edge and fill %.2f:1 < 3", (double) c["ratio"]));
    if (const auto* clipped = report["clipped"].getArray())
        for (const auto& c : *clipped)
            f.clipped.add (c.toString());
    if (const auto* faces = report["faces"].getArray())
        for (const auto& c : *faces)
        {
            // The walk lowercases the name and strips its quotes, so sharedFace has to be written
            // in lower case. What is compared is the first family in the computed style, not the
            // font the glyphs were finally drawn with.
            if (c["face"].toString() == sharedFace)
                continue;
            bool allowed = false;
            // The 5 is the length of "face:". The remainder is looked for anywhere in the
            // element's name, so "face:code" excuses a `code` element and equally an element whose
            // id or one of its first two classes contains "code".
            for (auto& [selector, reason] : row.exceptions)
                if (juce::String (selector).startsWith ("face:") && c["what"].toString().contains (juce::String (selector).substring (5)))
                    allowed = true;
            // The text is left out of the entry, so a list of a hundred rows in the same wrong
            // face makes a single line.
            if (! allowed)
                f.offFace.addIfNotAlreadyThere (c["what"].toString() + " (" + c["face"].toString() + ")");
        }
    return f;
}

// ---- The pages' hosts --------------------------------------------------------------------

template <typename Page>
struct InWindow
{
    // Owns the page once show() has run, through the window's content. `page` is a plain view of
    // it and dangles after window.reset(), so a Rig that still has something to tell its page does
    // so before the reset.
    std::unique_ptr<juce::DocumentWindow> window;
    Page* page = nullptr;
    // Puts the page in a desktop window of its own. What the page needs, such as its engine or its
    // data, should be set on `content` before this call, because the page may begin loading once
    // it is visible.
    void show (std::unique_ptr<Page> content, const char* title, int w = 1400, int h = 860)
    {
        window = std::make_unique<juce::DocumentWindow> (title, juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        page = content.get();
        // Sized first, because setContentOwned with `true` fits the window to its content, and a
        // page without a size would give an empty window.
        content->setSize (w, h);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (w, h);
        window->setVisible (true);
    }
};

// One entry of the directory's answer in the field names the radio page reads. The returned var
// holds a counted reference to the object, so nothing has to be deleted by the caller.
juce::var station (const juce::String& name, const juce::String& url, const char* tags, const char* country)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", name);
    o->setProperty ("url_resolved", url);
    o->setProperty ("tags", tags);
    o->setProperty ("countrycode", country);
    o->setProperty ("bitrate", 128);
    return juce::var (o);
}

// Opens the radio page's search with three stations found, one starred, a notice and Stop on.
bool fillRadio (Host& h)
{
    // The term does not matter, since the stub answers with its three stations. requestSubmit() is
    // used because, unlike submit(), it fires the submit event that a page's own handler listens
    // for.
    evaluate (h, "document.getElementById('searchInput').value = 'any'; document.getElementById('searchForm').requestSubmit(); 0");
    if (! waitTrue (h, "document.querySelectorAll('#results .row').length === 3"))
        return false;
    // Set by hand, because the walk skips hidden elements and disabled controls: the notice and
    // the Stop button would go unmeasured in the page's resting state. This waits for the three
    // rows, since the star it lights belongs to the first of them.
    evaluate (h, "const n = document.getElementById('notice'); n.hidden = false; n.textContent = 'Directory unreachable';"
                 "document.getElementById('stopBtn').disabled = false;"
                 "document.querySelector('#results .star').classList.add('on'); 0");
    return true;
}

Host radioPage()
{
    struct Rig
    {
        PlaybackEngine engine;
        korvotest::StreamServer server;
        std::unique_ptr<korvotest::ScopedEnv> configured;
        InWindow<WebViewRadioComponent> w;
        // The page lets go of the engine first, then the window takes the page with it, and the
        // server stops last, when no page is left to ask it for anything.
        ~Rig() { w.page->setPlaybackEngine (nullptr); w.window.reset(); server.stop(); }
    };
    auto rig = std::make_shared<Rig>();
    // Started before the route is filled in, because the stations' addresses and the environment
    // variable below are made from the running server's URL.
    rig->server.start();
    rig->server.setRoute ("/json/stations/search",
                          korvotest::jsonRoute (juce::JSON::toString (juce::var (juce::Array<juce::var> {
                              station ("Harbour FM", rig->server.url ("/s/0"), "jazz,lounge", "NO"),
                              station ("Late Night Talk with a name that runs on and on past the row", rig->server.url ("/s/1"), "talk", "GB"),
                              station ("Radio Cairo", rig->server.url ("/s/2"), "news", "EG") }))));
    // Held by pointer, because its value is known only after the server is up; the variable lasts
    // as long as the Rig.
    rig->configured = std::make_unique<korvotest::ScopedEnv> ("KORVO_AUDIODB_BASE_URL", rig->server.url (""));
    auto page = std::make_unique<WebViewRadioComponent>();
    page->setPlaybackEngine (&rig->engine);
    // Captures the raw pointer on purpose. The Rig owns the window, which owns the page, which
    // owns this function; a shared_ptr here would close that ring and the Rig would never be
    // destroyed.
    page->directoryUrl = [r = rig.get()] { return r->server.url (""); };
    rig->w.show (std::move (page), "Radio");
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->w.page->getWebView(); };
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->w.page->isPageReady(); }, 90000); };
    h.fill = fillRadio;
    return h;
}

Host homePage()
{
    struct Rig
    {
        InWindow<WebViewHomeComponent> w;
    };
    auto rig = std::make_shared<Rig>();
    auto page = std::make_unique<WebViewHomeComponent>();
    // Play counts run 5, 4, 3, 2, so the list has a definite order. One short title and three long
    // ones show both how a card reads and how it shortens its text. The snapshot is filled
    // directly, with no library behind it, and before the window is shown.
    for (int i = 0; i < 4; ++i)
    {
        MusicFile f;
        f.filePath = "/m/" + juce::String (i) + ".flac";
        f.playCount = 5 - i;
        f.artist = i == 0 ? "The Testers" : "Ann Arbor and the Long Name Ensemble";
        f.album = "Generated";
        AllMusicTrackItem item (f, "3:00");
        item.title = i == 0 ? "Alpha" : "A title long enough to run past its card " + juce::String (i);
        page->statsSnapshot.mostPlayedTracks.add (item);
    }
    page->statsSnapshot.totalTracks = 120;
    rig->w.show (std::move (page), "Home");
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->w.page->getWebView(); };
    // The browser is checked for null first, as it may not have been made on the first polls.
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->w.page->getWebView() != nullptr && r->w.page->isPageReady(); }, 90000); };
    h.fill = [] (Host& x) { return waitTrue (x, "document.querySelector('#mostPlayed .title')"); };
    return h;
}

Host statsPage()
{
    struct Rig
    {
        korvotest::TempDir tmp;
        MusicLibrary lib;
        PlaybackHistory starts;
        WebViewStatsComponent page;
        std::unique_ptr<juce::DocumentWindow> window;
        // The window does not own the page, which is a member of this Rig, so the page is taken
        // out while both exist. The members then go in reverse order: the window, the page, the
        // history, and the library it was reading.
        ~Rig() { if (window) window->clearContentComponent(); }
    };
    auto rig = std::make_shared<Rig>();
    EXPECT_TRUE (rig->lib.openDatabase (rig->tmp.file ("library.db")));
    // The history writes to the library's own database, so the starts recorded below and the
    // listening events end up in the same place. The library has to be open by now, or there is no
    // database to hand over.
    rig->starts.setDatabase (rig->lib.database.get());
    // Two artists share the album title "Hits" and each track has its own genre, so the page has
    // several artists, albums and genres to list.
    EXPECT_TRUE (rig->lib.database->upsertTracks ({ korvotest::libraryTrack ("/m/a.flac", "Ann", "Hits", "Rock"), korvotest::libraryTrack ("/m/b.flac", "Bob", "Hits", "Pop"),
                                                    korvotest::libraryTrack ("/m/c.flac", "Cleo", "Nights", "Jazz") }));
    rig->lib.rebuildSummaries();
    rig->page.library = &rig->lib;
    rig->window = std::make_unique<juce::DocumentWindow> ("Statistics", juce::Colours::black, 0, true);
    rig->window->setUsingNativeTitleBar (true);
    rig->window->setContentNonOwned (&rig->page, false);
    rig->window->centreWithSize (1400, 860);
    rig->window->setVisible (true);
    rig->page.setBounds (0, 0, 1400, 860);
    // Each a start (what the page counts as a play) and the listening recorded when it was left.
    auto heard = [r = rig.get()] (const char* path, double seconds)
    {
        // The history takes a whole track and not a path, so it is looked up in the library. That
        // requires the tracks to have been written already, and a path that is not found fails the
        // test.
        MusicFile track;
        EXPECT_TRUE (r->lib.findFileByPath (path, track)) << path;
        r->starts.recordPlay (track);
        r->lib.recordListeningEvent (path, seconds, 180);
    };
    // Three listens for Bob and one each for Ann and Cleo, five in all, so the page has a clear
    // leader to draw.
    for (int i = 0; i < 3; ++i)
        heard ("/m/b.flac", 120);
    heard ("/m/a.flac", 60);
    heard ("/m/c.flac", 170);
    // After the listens, so the figures it works out include them.
    rig->page.rebuild();
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->page.getBrowser(); };
    // Two things finish independently: the page's loading and the build of its data. The fill then
    // waits for the page to have drawn the albums.
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->page.pageReady && r->page.data.isBuilt; }, 90000); };
    h.fill = [] (Host& x)
    {
        return waitTrue (x, "document.getElementById('page').dataset.state === 'ready' && document.querySelectorAll('#albums li').length > 0");
    };
    return h;
}

// With `lightCover`, the tracks carry a pale pink cover: the page blurs it behind everything.
Host nowPlayingPage (bool lightCover)
{
    struct Rig
    {
        korvotest::TempDir temp;
        korvotest::EngineRig engineRig { 1.0 };
        PlaybackBus bus;
        InWindow<NowPlayingPageComponent> w;
        // The engine stops and drops the bus while the bus still exists, then the window takes the
        // page away before the bus and engine it points to are destroyed. The data folder goes
        // back last.
        ~Rig()
        {
            engineRig.engine.stop();
            engineRig.engine.removePlaybackListener (&bus);
            w.window.reset();
            korvotest::restoreBinaryDataFolder();
        }
    };
    auto rig = std::make_shared<Rig>();
    auto& engine = rig->engineRig.engine;
    // Redirected before the cover cache's directory is asked for below.
    AppPaths::setDataFolderOverride (rig->temp.file ("data"));
    if (lightCover)
    {
        juce::Image cover (juce::Image::RGB, 600, 600, false);
        juce::Graphics g (cover);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff8c8dc), 0, 0, juce::Colour (0xfffff4c0), 600, 600, false));
        g.fillAll();
        // The cache's name says .jpg; the page and the host read the picture by its bytes.
        const auto file = CoverProvider::getCacheDirectory().getChildFile ("readability_cover.jpg");
        // Nothing promises that the cache directory exists in a fresh data folder, and opening the
        // stream does not create it.
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk()) << file.getFullPathName();
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (cover, out);
    }
    // A value stored by an earlier run would otherwise carry over into this one.
    SharedSettings::getAppProperties().getUserSettings()->removeValue ("nowPlayingSkinPath");
    juce::Array<MusicFile> queue;
    for (const auto* name : { "Alpha", "Beta", "A title long enough to run past the queue's row" })
    {
        const auto wav = rig->temp.file (juce::String (name) + ".wav");
        // 240000 samples at 8000 a second make 30 seconds, the same as the duration set on the
        // track below.
        korvotest::writePositionWav (wav, 30 * 8000, 8000.0);
        auto track = korvotest::trackFor (wav);
        track.artist = "The Testers";
        track.album = "Generated";
        track.duration = 30.0;
        // The key is the cover's file name without its extension, which ties the track to the
        // picture written above.
        if (lightCover)
            track.coverArtCacheKey = "readability_cover";
        queue.add (track);
    }
    // Named after Alpha.wav and placed beside it. The first line starts at 0 seconds, so a line is
    // active as soon as the track plays, which is what the fill waits for. The second holds from 1
    // to 20 seconds and leaves time to measure a steady page.
    rig->temp.file ("Alpha.lrc").replaceWithText ("[00:00.00]First line\n[00:01.00]Second line\n[00:20.00]Last line\n");
    engine.setCurrentPlaybackFiles (queue);
    engine.addPlaybackListener (&rig->bus);
    auto page = std::make_unique<NowPlayingPageComponent>();
    page->engine = &engine;
    rig->bus.add (page.get());
    page->playbackBus = &rig->bus;
    rig->w.show (std::move (page), "Now playing");
    rig->w.page->setVisible (true);
    // Makes the browser by hand if showing the window has not done so already; the check keeps it
    // from being set up twice.
    if (rig->w.page->getWebView() == nullptr)
        rig->w.page->setupWebView();
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->w.page->getWebView(); };
    // Moves the playing state on during each wait: the end of the track is checked, then the
    // lyrics clock and the listeners get the position. It is read once, so the sung line and the
    // progress shown agree. A length of zero means there is no track to report on yet.
    h.tick = [r = rig.get()]
    {
        auto& e = r->engineRig.engine;
        e.checkTrackEnd();
        if (e.isPlaying.load() && e.getTransportLengthSeconds() > 0.0)
        {
            const auto position = e.getAccuratePlaybackPosition();
            e.advanceLyricsClock (position);
            e.notifyPlaybackProgress (position, e.getTransportLengthSeconds());
        }
    };
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->w.page->isPageReady(); }, 90000); };
    // Playback starts only after the page has its update function, so the track's first
    // notification finds someone to take it. With a cover, the wait also runs until the backdrop
    // has no animation left, because a picture caught halfway through its fade would be measured
    // at colours that do not last.
    h.fill = [r = rig.get(), lightCover] (Host& x)
    {
        if (! waitTrue (x, "typeof window.updateNowPlaying === 'function' && document.getElementById('layout')"))
            return false;
        r->engineRig.engine.playFileAtIndex (0);
        return waitTrue (x, "document.getElementById('title').textContent === 'Alpha' && document.querySelector('#lyrics li.active')"
                            " && document.querySelectorAll('#queue li').length === 3")
               && (! lightCover || waitTrue (x, "(() => { const a = document.getElementById('backdropArt');"
                                                " return a.classList.contains('shown') && a.getAnimations().length === 0; })()"));
    };
    return h;
}

Host dspPage (const char* tab)
{
    struct Rig
    {
        korvotest::TempDir temp;
        korvotest::EngineRig engineRig { 1.0 };
        InWindow<WebViewDSPComponent> w;
        // Stops playback and closes the window while the engine is still there, because the page
        // was given the engine and its effect bank.
        ~Rig() { engineRig.engine.stop(); w.window.reset(); }
    };
    auto rig = std::make_shared<Rig>();
    auto& engine = rig->engineRig.engine;
    const auto wav = rig->temp.file ("tone.wav");
    korvotest::writePositionWav (wav, 60 * 8000, 8000.0);
    juce::Array<MusicFile> queue;
    queue.add (korvotest::trackFor (wav));
    engine.setCurrentPlaybackFiles (queue);
    auto page = std::make_unique<WebViewDSPComponent> (&engine, *engine.effectBank);
    // A folder of the test's own, so presets saved on this machine do not change what the page
    // lists.
    page->presetsFolderOverride = rig->temp.file ("presets");
    rig->w.show (std::move (page), "DSP");
    rig->w.page->setVisible (true);
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->w.page->getWebView(); };
    // Says only that the browser exists. That the page's script has run shows in the fill, which
    // waits for the effect cards.
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->w.page->getWebView() != nullptr; }, 90000); };
    h.fill = [tab] (Host& x)
    {
        if (! waitTrue (x, "document.querySelectorAll('#cards .card').length >= 10"))
            return false;
        // Each tab is a row of its own in the table, so one function serves them all. The tab's
        // name must match both the button's data-tab and the id after "view-"; with a wrong one
        // the click throws, nothing is shown, and the wait below times out.
        evaluate (x, juce::String ("document.querySelector('#tabs button[data-tab=\"") + tab + "\"]').click(), 0");
        return waitTrue (x, juce::String ("!document.getElementById('view-") + tab + "').hidden");
    };
    return h;
}

// A library holding one real file, shared by the two tool windows. Rigs declare it before their
// window, so the window is gone before the library it refers to.
struct ToolLibrary
{
    korvotest::TempDir dir;
    MusicLibrary library;
    // Initialised from `dir`, which therefore has to be declared above it. Being first also makes
    // `dir` the last to go, after the library has let go of its database file.
    juce::File song = dir.file ("Music/Song.wav");
    ToolLibrary()
    {
        song.getParentDirectory().createDirectory();
        korvotest::writeSilentWav (song, 2.0);
        AppPaths::setDataFolderOverride (dir.file ("data"));
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        auto t = korvotest::libraryTrack (song.getFullPathName(), "The Testers", "Generated", "Rock");
        t.title = "Song";
        EXPECT_TRUE (library.database->upsertTracks ({ t }));
        library.rebuildSummaries();
    }
    ~ToolLibrary() { korvotest::restoreBinaryDataFolder(); }
};

Host demucsPage()
{
    struct Rig
    {
        ToolLibrary tools;
        std::unique_ptr<DemucsWindow> window;
        ~Rig() { window.reset(); }
    };
    auto rig = std::make_shared<Rig>();
    rig->window = std::make_unique<DemucsWindow> (rig->tools.library);
    rig->window->show (rig->tools.song.getFullPathName());
    Host h;
    h.keep = rig;
    // The web view is the window's own and may not exist yet, so both steps are checked before a
    // browser is handed out.
    h.browser = [r = rig.get()] { return r->window->webView != nullptr ? r->window->webView->getBrowser() : nullptr; };
    // The library listed and a track chosen: the preselected one, else the first row clicked.
    h.fill = [] (Host& x)
    {
        return waitTrue (x, "document.querySelector('#tracks li') && (document.getElementById('chosen').textContent !== 'None chosen'"
                            " || (document.querySelector('#tracks li').click(), false))");
    };
    // The same two steps as in `browser`: first the view, then the browser inside it.
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->window->webView != nullptr && r->window->webView->getBrowser() != nullptr; }, 90000); };
    return h;
}

Host audiogramPage()
{
    struct Rig
    {
        ToolLibrary tools;
        std::unique_ptr<AudiogramWindow> window;
        ~Rig() { window.reset(); }
    };
    auto rig = std::make_shared<Rig>();
    rig->window = std::make_unique<AudiogramWindow> (rig->tools.library);
    rig->window->show (rig->tools.song.getFullPathName());
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->window->webView != nullptr ? r->window->webView->browser.get() : nullptr; };
    // An empty status and the resting "Choose a track." both count as not started; any other text
    // means the page has taken up the song given to show(). The comparison is with the English
    // text, so it relies on the page showing that language.
    h.fill = [] (Host& x) { return waitTrue (x, "(document.getElementById('status').textContent || 'Choose a track.') !== 'Choose a track.'"); };
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->window->webView != nullptr && r->window->webView->browser != nullptr; }, 90000); };
    return h;
}

Host chatPage (bool settingsOpen)
{
    struct Rig
    {
        korvotest::TempDir dir;
        PlaybackEngine engine;
        MusicLibrary library;
        std::unique_ptr<AIChatWindow> window;
        ~Rig() { window.reset(); korvotest::restoreBinaryDataFolder(); }
    };
    auto rig = std::make_shared<Rig>();
    AppPaths::setDataFolderOverride (rig->dir.file ("data"));
    EXPECT_TRUE (rig->library.openDatabase (rig->dir.file ("library.db")));
    rig->window = std::make_unique<AIChatWindow> (rig->engine, rig->library);
    auto* view = rig->window->getChatView();
    // The hooks are replaced before the window is shown. Reads answer with empty text, writes are
    // dropped and no on-device model is offered, so the page is in its "no service" state whatever
    // this machine has set up, and the machine's own settings are left as they were.
    view->readSetting = [] (const juce::String&) { return juce::String(); };
    view->writeSetting = [] (const juce::String&, const juce::String&) {};
    view->readStoredKey = [] { return juce::String(); };
    view->storeKey = [] (const juce::String&) {};
    view->onDeviceAvailable = [] { return false; };
    rig->window->show();
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->window->getChatView()->getBrowser(); };
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->window->getChatView()->getBrowser() != nullptr; }, 90000); };
    // The settings click is made only while the panel is hidden, and the comma expression then
    // reports whether it is open. Clicking on each poll without that check would close the panel
    // again as often as it opened it.
    h.fill = [settingsOpen] (Host& x)
    {
        // The empty state as the page's module draws it (the HTML's own text stands until then).
        if (! waitTrue (x, "document.querySelector('#messages .empty') && document.body.innerText.trim().length > 0"))
            return false;
        if (! settingsOpen)
            return true;
        // Clicked until the page's script has taken the click (its module may still be loading).
        return waitTrue (x, "(document.getElementById('settings').hidden && document.getElementById('toggleSettings').click(),"
                            " !document.getElementById('settings').hidden)");
    };
    return h;
}

// The visualiser with pink and blue cover colours and a playing track; with a lyrics style, the
// shared lyrics overlay shows the line being sung in that style.
Host visualiserWallpaper (const char* lyricsStyle = nullptr)
{
    struct Rig
    {
        std::unique_ptr<WebWallpaperComponent> page;
        std::unique_ptr<juce::DocumentWindow> window;
        // The window is made to forget the page before the page is destroyed, since it holds it
        // without owning it.
        ~Rig() { if (window) window->clearContentComponent(); page.reset(); }
    };
    auto rig = std::make_shared<Rig>();
    rig->page = std::make_unique<WebWallpaperComponent>();
    rig->page->pageName = "audio_visualizer";
    // Sized before it goes into the window, which is then fitted to it.
    rig->page->setSize (1400, 860);
    rig->window = std::make_unique<juce::DocumentWindow> ("Wallpaper", juce::Colours::black, 0, true);
    rig->window->setUsingNativeTitleBar (true);
    rig->window->setContentNonOwned (rig->page.get(), true);
    rig->window->setTopLeftPosition (20, 20);
    rig->window->setVisible (true);
    rig->page->setupWebView();
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->page->webView.get(); };
    h.ready = [r = rig.get()]
    {
        // The scripts below call into the page, so they are sent only once it has loaded; one sent
        // earlier would find nothing to call.
        if (! korvotest::runMessageLoopUntil ([&] { return r->page->pageLoaded.load(); }, 90000))
            return false;
        const float pink[4] = { 0.95f, 0.55f, 0.75f, 1.0f }, blue[4] = { 0.3f, 0.5f, 0.95f, 1.0f };
        // The track is pushed as playing at 12 of its 180 seconds, the same position the lyrics
        // are given later.
        r->page->evaluateAll ({ WallpaperProtocol::coloursScript (pink, blue),
                                WallpaperProtocol::trackScript ("Alpha", "The Testers", true, 12.0, 180.0, 0, {}) });
        return true;
    };
    h.fill = [lyricsStyle] (Host& x)
    {
        if (! waitTrue (x, "document.getElementById('title').textContent === 'Alpha'"))
            return false;
        if (lyricsStyle == nullptr)
            return true;
        namespace wp = WallpaperProtocol;
        // The lyrics and the style go in together, and the position follows once the overlay
        // reports itself ready. At 12 seconds the second line, which runs from 10 to 14, is half
        // sung: (12 - 10) / (14 - 10) = 0.5. A sweep then shows sung and unsung ink side by side.
        evaluate (x, wp::lyricsScript ("[00:05.00]first line here\n[00:10.00]second line with more words\n[00:14.00]third and last line\n") + ";"
                         + wp::callGlobal ("__jucePushLyricsStyle", "\"" + juce::String (lyricsStyle) + "\"") + "; 0");
        if (! waitTrue (x, "window.__korvoLyricsOverlayReady === true"))
            return false;
        evaluate (x, wp::positionScript (12.0) + "; 0");
        // Settled: the line shown and its entrance over.
        return waitTrue (x, "(() => { const r = document.querySelector('.kl-root'); return r && !r.hidden && r.textContent.includes('second line')"
                            " && document.getAnimations().filter((a) => a.playState === 'running' && r.contains(a.effect && a.effect.target)).length === 0; })()",
                         30000);
    };
    return h;
}

// The web remote as a phone shows it: the player's own server on loopback, a queue of three
// with the first playing.
Host webRemote (bool searching)
{
    struct Rig
    {
        korvotest::TempDir dir;
        std::unique_ptr<MusicLibrary> library;
        PlaybackHistory history;
        korvotest::EngineRig engineRig { 1.0 };
        remote::HttpServer server;
        std::unique_ptr<WebBrowserComponent> browser;
        std::unique_ptr<juce::DocumentWindow> window;
        // The browser goes before the server it talks to, and playback stops before the server
        // does. The engine's plain pointers to the library, its database and the history are
        // cleared last, when nothing here uses them any more.
        ~Rig()
        {
            if (window)
                window->clearContentComponent();
            browser.reset();
            engineRig.engine.stop();
            server.stop();
            engineRig.engine.musicLibrary = nullptr;
            engineRig.engine.libraryDatabase = nullptr;
            engineRig.engine.playbackHistory = nullptr;
        }
    };
    auto rig = std::make_shared<Rig>();
    auto& engine = rig->engineRig.engine;
    const auto music = rig->dir.file ("Music");
    music.createDirectory();
    juce::Array<MusicFile> tracks;
    for (const auto* title : { "Alpha", "Beta", "A title long enough to run past the queue's row on a phone" })
    {
        // The file name is the first twelve characters, so the third becomes "A title long.wav".
        // That is why the title is set by hand below: the phone's queue needs the long one.
        const auto f = music.getChildFile (juce::String (title).substring (0, 12) + ".wav");
        korvotest::writePositionWav (f, 8000 * 30, 8000.0);
        auto m = korvotest::trackFor (f);
        m.title = title;
        m.artist = "The Testers";
        m.album = "Generated";
        m.folder = music.getFullPathName();
        m.duration = 30.0;
        tracks.add (m);
    }
    rig->library = std::make_unique<MusicLibrary>();
    EXPECT_TRUE (rig->library->openDatabase (rig->dir.file ("library.db")));
    rig->library->setLibraryFolders ({ music });
    // The folder is given to the library and also stored in its database, before the tracks inside
    // it are committed.
    rig->library->database->saveFolders ({ music });
    rig->library->commitTrackWrites ("test", tracks, {});
    rig->library->rebuildSummaries();
    rig->history.setDatabase (rig->library->database.get());
    engine.musicLibrary = rig->library.get();
    engine.libraryDatabase = rig->library->database.get();
    engine.playbackHistory = &rig->history;
    // The queue holds the same tracks as the library, so what the remote shows as playing can also
    // be found by its search.
    engine.setCurrentPlaybackFiles (tracks);
    rig->server.library = rig->library.get();
    rig->server.engine = &engine;
    rig->server.history = &rig->history;
    rig->server.formatManager = &engine.formatManager;
    rig->server.pluginManager = &engine.pluginManager;
    rig->server.port = 0; // a free port: the default one may be another player's
    rig->server.lanAccess = false;
    // Taken from the assets the asset manager has found, so it has to be loaded by now;
    // constructing a PageLanguage does that.
    rig->server.webRemoteRoot = AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview/remoter");
    EXPECT_TRUE (rig->server.start (0));
    // Asked for after the start, because with port 0 the number is not known until the server is
    // listening.
    const auto origin = "http://127.0.0.1:" + juce::String (rig->server.getActualPort());
    rig->browser = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options().withAllowedRemoteOrigin (origin));
    rig->browser->setSize (430, 900);
    rig->window = std::make_unique<juce::DocumentWindow> ("Remote", juce::Colours::black, 0, true);
    rig->window->setUsingNativeTitleBar (true);
    rig->window->setContentNonOwned (rig->browser.get(), true);
    rig->window->setTopLeftPosition (20, 20);
    rig->window->setVisible (true);
    // Started before the page is opened, so the remote finds a playing track when it first asks.
    engine.playFileAtIndex (0);
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->browser.get(); };
    // Asked again until the view shows it: an address given before the helper is up may be lost.
    h.ready = [r = rig.get(), origin]
    {
        // A bare Host with just a browser, enough for evaluate(). The outer `h` is not captured:
        // it is a local of this function and is gone by the time this runs.
        Host view;
        view.browser = [r] { return r->browser.get(); };
        // Twelve tries of five seconds, about a minute. Reading the address back is what shows
        // that the view has arrived; before that it is empty or another page's.
        for (int attempt = 0; attempt < 12; ++attempt)
        {
            r->browser->goToURL (origin + "/");
            if (korvotest::runMessageLoopUntil ([&] { return evaluate (view, "location.href").toString().startsWith (origin); }, 5000))
                return true;
        }
        return false;
    };
    h.fill = [searching] (Host& x)
    {
        if (! waitTrue (x, "document.getElementById('title') && document.getElementById('title').textContent === 'Alpha'"
                           " && document.querySelectorAll('#queue li').length === 3"))
            return false;
        if (! searching)
            return true;
        // Setting `value` from a script fires no event, so the input event is sent by hand for the
        // page's search to start. The three tracks share this artist, hence the three results
        // awaited.
        evaluate (x, "document.getElementById('tab-search').click(); const i = document.getElementById('search-input');"
                     " i.value = 'The Testers'; i.dispatchEvent(new Event('input')); 0");
        return waitTrue (x, "document.querySelectorAll('#results li').length === 3");
    };
    return h;
}

// A page of known faults and near misses, to show what the walk flags and what it lets be.
const char* const faultsPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #fff; color: #1d1d1f; font: 14px Inter, sans-serif; }
#faint { color: #bbbbbb; }
#big { color: #949494; font-size: 28px; }
#cut, #ellipsis { width: 60px; overflow: hidden; white-space: nowrap; }
#ellipsis { text-overflow: ellipsis; }
#serif { font-family: "Noto Serif", serif; }
#over { position: relative; width: 300px; height: 40px; }
#over canvas { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
#over span, #light span { position: relative; color: #fff; }
#light { background: linear-gradient(90deg, #f0f0f0, #ffffff); height: 40px; }
#swept { background-image: linear-gradient(90deg, #000 0, #000 50%, #eeeeee 50%); -webkit-background-clip: text; background-clip: text; color: transparent; }
#dim { background: #fff; border: 1px solid #eeeeee; color: #1d1d1f; }
button:disabled { color: #eeeeee; background: #fff; border: 0; }
</style></head><body>
<p id="good">Readable</p><p id="faint">Faint</p><p id="big">Large grey</p>
<div id="cut">A text far too long for its box</div><div id="ellipsis">A text far too long for its box</div>
<p id="serif">Serif</p>
<div id="over"><canvas></canvas><span id="onCanvas">White on a dark canvas</span></div>
<div id="light"><span id="onLight">White on a light picture</span></div>
<p id="swept">Swept text</p>
<input id="dim" value="typed"> <button disabled>Off</button>
<p id="keyShown">AskAssistantPlaceholder</p>
<script>const c = document.querySelector('canvas'); c.width = 300; c.height = 40;
const g = c.getContext('2d'); g.fillStyle = '#000'; g.fillRect(0, 0, 300, 40); document.body.dataset.drawn = '1';</script>
</body></html>)";

// Borrows the wallpaper component as a plain page host: with its asset root overridden it loads
// the page the test has written to disk. Root and name are set before setupWebView(), which starts
// the loading.
Host fixturePage (const juce::File& assets)
{
    struct Rig
    {
        std::unique_ptr<WebWallpaperComponent> page;
        std::unique_ptr<juce::DocumentWindow> window;
        ~Rig() { if (window) window->clearContentComponent(); page.reset(); }
    };
    auto rig = std::make_shared<Rig>();
    rig->page = std::make_unique<WebWallpaperComponent>();
    rig->page->assetRootOverride = assets;
    rig->page->pageName = "faults";
    rig->page->setSize (800, 500);
    rig->window = std::make_unique<juce::DocumentWindow> ("Faults", juce::Colours::black, 0, true);
    rig->window->setUsingNativeTitleBar (true);
    rig->window->setContentNonOwned (rig->page.get(), true);
    rig->window->setTopLeftPosition (20, 20);
    rig->window->setVisible (true);
    rig->page->setupWebView();
    Host h;
    h.keep = rig;
    h.browser = [r = rig.get()] { return r->page->webView.get(); };
    h.ready = [r = rig.get()] { return korvotest::runMessageLoopUntil ([&] { return r->page->pageLoaded.load(); }, 90000); };
    // The flag is set by the page's last script statement, after the canvas has been painted
    // black. A snapshot taken sooner would find a transparent canvas and read white on white.
    h.fill = [] (Host& x) { return waitTrue (x, "document.body.dataset.drawn === '1'"); };
    return h;
}

TEST (PageReadability, TheWalkFlagsFaintCutAndOffFaceTextAndReadsPicturesByTheirPixels)
{
    const korvotest::PageLanguage language;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::TempDir dir;
    const auto assets = dir.file ("assets");
    // This path has to match the wallpaper component's layout: the last folder is the page name
    // the fixture sets.
    ASSERT_TRUE (assets.getChildFile ("wallpaper/webpages/faults").createDirectory());
    ASSERT_TRUE (assets.getChildFile ("wallpaper/webpages/faults/index.html").replaceWithText (faultsPage));
    auto h = fixturePage (assets);
    ASSERT_TRUE (h.ready());
    ASSERT_TRUE (h.fill (h));
    // No exceptions and no opener, since the page is already open; measure() reads just the name
    // and the exceptions.
    const Row row { "faults", "", nullptr, {} };
    const auto f = measure (h, row);
    const auto failures = f.failures.joinIntoString ("\n");
    // Ten texts in paragraphs, boxes and spans, plus the value typed in the field. The text
    // clipped to its gradient counts too, though its colour is transparent.
    EXPECT_EQ (f.texts, 11) << "the disabled button is not read";
    // A key of the language table shown where its text belongs, and only that.
    EXPECT_EQ (f.keysShown.joinIntoString ("|"), "p#keyShown 'AskAssistantPlaceholder'");

    struct Case { const char* what; bool fails; const char* why; };
    // Near misses stand beside faults, so a walk that flags too much fails as well as one that
    // flags too little. #big is 3.03:1 and passes solely because it is 28px. #swept is judged by
    // its worst stop, #eeeeee on white, about 1.16:1.
    const Case cases[] = {
        { "#good", false, "dark on white" },
        { "#faint", true, "light grey on white" },
        { "#big", false, "large grey text needs 3:1 only" },
        { "#onCanvas", false, "white on a canvas painted black: the pixels, not the white page behind it" },
        { "#onLight", true, "white on a light gradient, read from its pixels" },
        { "#swept", true, "text painted with a gradient, half of it near white on white" },
        { "field input#dim", true, "a field whose edge and fill vanish into the page" },
        { "button", false, "a disabled control" },
    };
    // Each name is looked for in the joined failures, so the names must not occur in one another's
    // entries. The whole list goes into the message to show what was flagged instead.
    for (const auto& c : cases)
        EXPECT_EQ (failures.contains (c.what), c.fails) << c.what << ": " << c.why << "\n" << failures;

    // A row that names the rule setting a text's colours lets that text be, and only that one.
    const Row excused { "faults", "", nullptr, { { "#faint", "set elsewhere" } } };
    // A second walk of the same page, which also shows that the first left it as it was: #onLight
    // is read from a new snapshot and must fail again.
    const auto g = measure (h, excused).failures.joinIntoString ("\n");
    EXPECT_FALSE (g.contains ("#faint")) << g;
    EXPECT_TRUE (g.contains ("#onLight")) << g;

    // Two boxes hold the same overlong text, and the one that ends in an ellipsis must not be
    // listed.
    ASSERT_EQ (f.clipped.size(), 1) << f.clipped.joinIntoString ("\n");
    EXPECT_TRUE (f.clipped[0].startsWith ("div#cut")) << "the ellipsis is meant";
    // A field takes the toolkit's face unless it inherits the page's.
    EXPECT_EQ (f.offFace.joinIntoString ("|"), "p#serif (noto serif)|input#dim (sans)");
}

// Pages as the user finds them, each with the data that fills it.
std::vector<Row> rows()
{
    // A typed empty list for the rows without exceptions that still go on to give a `kept` note or
    // want to say so plainly.
    const std::vector<std::pair<const char*, const char*>> none;
    // Hosts that take arguments are wrapped in a lambda, so that they too are built when their row
    // is reached and not while this table is being made.
    return {
        { "radio", "three stations found (one starred, one long name), a notice, Stop enabled", radioPage, none,
          "white page: the radio page's backdrop colour" },
        { "home", "four most played tracks (long titles), 120 tracks", homePage, none },
        { "statistics", "three tracks in three genres, five listens", statsPage, none },
        { "now playing", "three tracks queued, the first playing with synced lyrics", [] { return nowPlayingPage (false); }, none },
        { "now playing on a cover", "the same with a pale pink cover blurred behind", [] { return nowPlayingPage (true); }, none },
        { "dsp effects", "a tone queued, the ten effects listed", [] { return dspPage ("effects"); }, none, "yellow accent of the DSP screens" },
        { "dsp node graph", "the graph editor with its palette", [] { return dspPage ("graph"); }, none, "yellow accent of the DSP screens" },
        { "dsp assistant", "the assistant with no service", [] { return dspPage ("assistant"); }, none, "yellow accent of the DSP screens" },
        { "vocal separation", "a library of one song, chosen", demucsPage, { { "face:code", "a file name is set in a monospace face" } },
          "light page: the light tool windows' backdrop" },
        { "audiogram", "a library of one song, preselected", audiogramPage, none },
        { "assistant chat", "no service set: the welcome state", [] { return chatPage (false); }, { { "face:code", "code is set in a monospace face" } },
          "light page: the assistant window's backdrop" },
        { "assistant settings", "the settings panel open", [] { return chatPage (true); }, none, "light page: the assistant window's backdrop" },
        { "web remote", "the player's queue of three, the first playing", [] { return webRemote (false); }, none },
        { "web remote search", "a search that finds the three tracks", [] { return webRemote (true); }, none },
        { "visualiser wallpaper", "a playing track pushed with pink and blue cover colours", [] { return visualiserWallpaper(); }, none },
        { "lyrics overlay sweep", "the visualiser with synced lyrics, half way through a line", [] { return visualiserWallpaper ("sweep"); },
          { { ".kl-centre > div:not(.kl-sweepline)", "the lines before and after are faint by the style's own opacity setting (0.22 unless the user moves it)" } } },
        { "lyrics overlay subtitle", "the same in the subtitle style", [] { return visualiserWallpaper ("subtitle"); }, none },
    };
}

TEST (PageReadability, EveryShippedPageReadsAgainstWhatIsBehindItsTexts)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    // As the main window does before it makes any page.
    const korvotest::PageLanguage language;
    // "below" counts texts and fields under their limit together. The table is printed for passing
    // pages too, so a page drifting towards its limit can be seen before it fails.
    std::printf ("\n%-22s %6s %8s  %-50s %8s %8s %8s %8s %5s\n", "page", "texts", "worst", "worst text", "fields", "below", "clipped", "off-face", "keys");
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.page);
        // Lives for one turn of the loop: the window, its engine and its temporary folder are gone
        // before the next page opens. That matters because several hosts redirect the same global
        // data folder.
        auto h = row.open();
        // An ASSERT ends the whole test, so the pages after this one are not measured when a page
        // does not load. The findings further down use ADD_FAILURE instead, and one run reports
        // them for each page it reaches.
        ASSERT_TRUE (h.ready()) << row.page << " never loaded";
        // A host without a fill of its own counts as filled once its body shows any text.
        const auto filled = h.fill ? h.fill (h) : waitTrue (h, "document.body && document.body.innerText.trim().length > 0");
        ASSERT_TRUE (filled) << row.page << ": its data never showed (" << row.fixture << "); the page reads: "
                             << evaluate (h, "document.body ? document.body.innerText.slice(0, 400) : location.href").toString();
        const auto f = measure (h, row);
        // A worstField still at its starting 21 is shown as "none", since no field has lowered it.
        const auto fields = f.worstField < 21.0 ? juce::String::formatted ("%.2f:1", f.worstField) : juce::String ("none");
        std::printf ("%-22s %6d %7.2f:1 %-50s %8s %8d %8d %8d %5d\n", row.page, f.texts, f.worst, f.worstWhat.substring (0, 50).toRawUTF8(),
                     fields.toRawUTF8(), f.failures.size(), f.clipped.size(), f.offFace.size(), f.keysShown.size());
        // Without this, a page on which the walk found no text would pass with empty lists.
        EXPECT_GT (f.texts, 0);
        // One failure for each finding, so the log names each element by itself under its page.
        for (const auto& s : f.failures)
            ADD_FAILURE() << row.page << ": " << s;
        for (const auto& s : f.clipped)
            ADD_FAILURE() << row.page << ": clipped " << s;
        for (const auto& s : f.offFace)
            ADD_FAILURE() << row.page << ": face " << s;
        for (const auto& s : f.keysShown)
            ADD_FAILURE() << row.page << ": a key shown for its text: " << s;
        // Printed for the reader and without effect on the result; the texts on those kept colours
        // were measured like the others.
        if (*row.kept != 0)
            std::printf ("%-22s kept: %s\n", "", row.kept);
    }
}
} // namespace pagereadabilitytest
