// Every page, window and popup of the real window, as drawn, with a small library in it: each text
// a component shows must read against the pixels really behind it, fit its box, lie over no other
// text and use the theme's faces. Prints one row per surface (texts checked, those of them painted
// by a component itself or into a cached picture, worst contrast, clipped texts, overlapping
// texts, faces off the theme).
#include "Gui/DrawnTexts.h"
#include "Gui/WindowTestKit.h"
#include "Support/BinaryDataFolder.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Utils/AppPaths.h"
#include "Support/Contrast.h"
#include "Support/ScopedLogger.h"
#include "Compat/FontCompat.h"
#include "UI/AudioEffectsPopup.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/Controls/CachedText.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/LyricsViewPanel.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Visualization/BlurredBackground.h"
#include "Library/CoverManager.h"
#include "UI/NotificationPanel.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/SettingsPanel.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/ToolsPopup.h"
#include "UI/WallpaperStyleWindow.h"
#include "UI/WindowGeometry.h"
#include "Utils/AssetsManager.h"

#include <map>
#include <set>

namespace surfacetexts
{
using namespace korvotest;

// One text on screen: its box in the snapshot's coordinates, the colour and font it is drawn in.
struct Text
{
    juce::Component* component = nullptr;
    juce::String text;
    juce::Rectangle<int> box;
    juce::Colour colour;
    juce::Font font;
    bool clipped = false;
};

juce::String visibleCharacters (const juce::String& s)
{
    return s.removeCharacters (" \t\r\n");
}

// Whether `text` laid out as JUCE's fitted text lays it out keeps every character inside `box`
// (a text that does not fit loses its end to an ellipsis).
bool fitsFitted (const juce::Font& font, const juce::String& text, juce::Rectangle<int> box, juce::Justification j,
                 int lines, float minimumScale)
{
    juce::GlyphArrangement ga;
    ga.addFittedText (font, text, (float) box.getX(), (float) box.getY(), (float) box.getWidth(), (float) box.getHeight(), j,
                      lines, minimumScale);
    juce::String laid;
    for (int i = 0; i < ga.getNumGlyphs(); ++i)
        laid << juce::String::charToString (ga.getGlyph (i).getCharacter());
    if (visibleCharacters (laid) != visibleCharacters (text))
        return false;
    const auto bounds = ga.getBoundingBox (0, -1, false);
    return bounds.getWidth() <= (float) box.getWidth() + 1.0f;
}

// The text a component of a kind JUCE exposes shows, where it draws it and how.
std::optional<Text> describe (juce::Component& c)
{
    Text t;
    t.component = &c;
    auto& lf = c.getLookAndFeel();
    if (auto* label = dynamic_cast<juce::Label*> (&c))
    {
        if (label->isBeingEdited())
            return {};
        t.text = label->getText();
        t.font = lf.getLabelFont (*label);
        t.box = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        t.colour = label->findColour (juce::Label::textColourId);
        const int lines = juce::jmax (1, (int) ((float) t.box.getHeight() / t.font.getHeight()));
        t.clipped = ! fitsFitted (t.font, t.text, t.box, label->getJustificationType(), lines, label->getMinimumHorizontalScale());
    }
    else if (auto* button = dynamic_cast<juce::TextButton*> (&c))
    {
        t.text = button->getButtonText();
        if (dynamic_cast<MainLookAndFeel*> (&lf) != nullptr)
        {
            // The main look draws one line in the semi-bold face at 45 % of the height, ending in
            // an ellipsis when it does not fit.
            t.font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, juce::jmax (1.0f, (float) button->getHeight() * 0.45f));
            t.box = button->getLocalBounds().reduced (2);
            t.colour = button->findColour (juce::TextButton::textColourOnId);
            t.clipped = t.font.getStringWidthFloat (t.text) > (float) t.box.getWidth() + 0.5f;
        }
        else
        {
            t.font = lf.getTextButtonFont (*button, button->getHeight());
            const int yIndent = juce::jmin (4, button->proportionOfHeight (0.3f));
            const int corner = juce::jmin (button->getHeight(), button->getWidth()) / 2;
            const int fontHeight = juce::roundToInt (t.font.getHeight() * 0.6f);
            const int left = juce::jmin (fontHeight, 2 + corner / (button->isConnectedOnLeft() ? 4 : 2));
            const int right = juce::jmin (fontHeight, 2 + corner / (button->isConnectedOnRight() ? 4 : 2));
            t.box = { left, yIndent, button->getWidth() - left - right, button->getHeight() - 2 * yIndent };
            t.colour = button->findColour (button->getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
            t.clipped = ! fitsFitted (t.font, t.text, t.box, juce::Justification::centred, 2, 0.0f);
        }
    }
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
    {
        t.text = toggle->getButtonText();
        const float size = juce::jmin (15.0f, (float) toggle->getHeight() * 0.75f);
        t.font = juce::Font (size);
        t.box = toggle->getLocalBounds().withTrimmedLeft (juce::roundToInt (size * 1.1f) + 10).withTrimmedRight (2);
        t.colour = toggle->findColour (juce::ToggleButton::textColourId);
        t.clipped = ! fitsFitted (t.font, t.text, t.box, juce::Justification::centredLeft, 10, 0.0f);
    }
    else if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
    {
        // An editor scrolls what does not fit: only its colours and face count.
        t.text = editor->getText();
        t.font = editor->getFont();
        t.box = editor->getLocalBounds().reduced (editor->getLeftIndent(), editor->getTopIndent());
        t.colour = editor->findColour (juce::TextEditor::textColourId);
    }
    else
        return {};
    if (t.text.trim().isEmpty() || t.box.isEmpty())
        return {};
    return t;
}

// The front-most visible component at a point of `parent`, whatever it does with clicks.
juce::Component* frontmostAt (juce::Component& parent, juce::Point<int> p)
{
    for (int i = parent.getNumChildComponents(); --i >= 0;)
    {
        auto* child = parent.getChildComponent (i);
        if (child->isVisible() && child->getAlpha() > 0.0f && child->getBounds().contains (p))
            return frontmostAt (*child, p - child->getPosition());
    }
    return &parent;
}

// Every enabled, showing text under `root`, with its box cut to what its parents let show, in
// `root`'s coordinates. Texts hidden behind another component or mostly scrolled away are left.
void collect (juce::Component& root, juce::Component& c, std::vector<Text>& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible() || child->getAlpha() <= 0.0f)
            continue;
        if (auto t = describe (*child); t && child->isEnabled())
        {
            auto box = root.getLocalArea (child, t->box);
            for (auto* p = child->getParentComponent(); p != nullptr && p != &root; p = p->getParentComponent())
                box = box.getIntersection (root.getLocalArea (p, p->getLocalBounds()));
            box = box.getIntersection (root.getLocalBounds());
            const auto whole = root.getLocalArea (child, t->box);
            auto* front = frontmostAt (root, box.getCentre());
            const bool inFront = front == child || child->isParentOf (front);
            if (! box.isEmpty() && box.getWidth() * box.getHeight() * 2 >= whole.getWidth() * whole.getHeight() && inFront)
            {
                t->box = box;
                out.push_back (*t);
            }
        }
        if (dynamic_cast<juce::TextEditor*> (child) == nullptr)
            collect (root, *child, out);
    }
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

// The contrast of a text in an opaque snapshot. The background is the box's commonest colour
// among the pixels not close to the ink, a colour counting the pixels within a few levels of it
// (a faint glow over part of a small figure's box leaves its backdrop in several shades, each
// rarer than the figure's anti-aliased edge) and the group standing as its own commonest shade;
// the ink is the text's colour over that background.
// A component that paints its text in a colour of its own (no pixel near the declared one) is
// measured on its pixels: the one that differs most from the background.
double contrastOf (const juce::Image& shot, const Text& t)
{
    std::map<juce::uint32, int> counts;
    for (int y = t.box.getY(); y < t.box.getBottom(); ++y)
        for (int x = t.box.getX(); x < t.box.getRight(); ++x)
            ++counts[shot.getPixelAt (x, y).withAlpha (1.0f).getARGB()];
    // The shades looked at as the background: the most frequent ones, each with its neighbours.
    std::vector<std::pair<int, juce::uint32>> byCount;
    for (auto& [argb, n] : counts)
        byCount.push_back ({ n, argb });
    std::sort (byCount.begin(), byCount.end(), std::greater<>());
    const auto commonest = [&] (auto keep)
    {
        juce::Colour best;
        int most = -1, looked = 0;
        for (auto& [n, argb] : byCount)
        {
            const juce::Colour c (argb);
            if (! keep (c))
                continue;
            if (++looked > 64)
                break;
            int near = 0;
            for (auto& [other, m] : counts)
                if (channelDistance (c, juce::Colour (other)) <= 8)
                    near += m;
            if (near > most)
                best = c, most = near;
        }
        // The group's own commonest shade stands for it (a flat backdrop keeps its colour).
        int bestCount = -1;
        auto shade = best;
        for (auto& [argb, m] : counts)
            if (m > bestCount && keep (juce::Colour (argb)) && channelDistance (best, juce::Colour (argb)) <= 8)
                shade = juce::Colour (argb), bestCount = m;
        return std::pair { shade, most };
    };
    auto [background, n] = commonest ([&] (juce::Colour c) { return channelDistance (c, t.colour.withAlpha (1.0f)) > 24; });
    if (n < 0)
        background = commonest ([] (juce::Colour) { return true; }).first;
    const auto ink = background.overlaidWith (t.colour);
    bool inkDrawn = false;
    double strongest = 1.0;
    for (auto& [argb, count] : counts)
    {
        inkDrawn = inkDrawn || channelDistance (juce::Colour (argb), ink) <= 40;
        strongest = std::max (strongest, contrastRatio (juce::Colour (argb), background));
    }
    return inkDrawn ? contrastRatio (ink, background) : strongest;
}

// The face a font draws in: the asset file of one of the program's own faces, else the family
// the system chose. Fonts resolve through the default look-and-feel, as JUCE draws them.
juce::String faceOf (const Text& t)
{
    auto font = korvo::fonts::forText (t.font, t.text);
    const auto face = font.getTypefacePtr();
    const auto& assets = AssetsManager::getInstance();
#define SURFACE_FACE_FILE(member, file) \
    if (face != nullptr && face == assets.member) \
        return file;
    KORVO_ASSET_TYPEFACES (SURFACE_FACE_FILE)
#undef SURFACE_FACE_FILE
    if (face != nullptr && face == korvo::fonts::cjkFallbackTypeface())
        return Theme::Fonts::cjkFallbackFontName;
    return face != nullptr ? face->getName() : font.getTypefaceName();
}

// The faces of the theme: the Inter families, and the CJK fallback for text Inter cannot draw.
bool themeFace (const juce::String& face)
{
    return face.startsWith ("Inter") || face == Theme::Fonts::cjkFallbackFontName;
}

// Large text in the contrast rule's sense: 24 px, or 18.66 px in a bold face (semi-bold is not
// bold), measured as the face's em size.
bool isLarge (const juce::Font& f)
{
    const auto style = f.getTypefaceStyle();
    const bool bold = f.isBold() || (style.containsIgnoreCase ("Bold") && ! style.containsIgnoreCase ("Semi")) || style.containsIgnoreCase ("Black");
    const float size = f.getHeightInPoints();
    return size >= 24.0f || (bold && size >= 18.66f);
}

// Findings that are the program's own design: the surface (a prefix of its name), the kind, the
// translation keys of the texts ('|' between them) and why they stand. With a painter (a piece of
// the type name of the component painting them, or of one around it) and no keys, every text
// that component paints.
struct Allowed
{
    const char* surface;
    const char* what; // "contrast", "clipped", "overlap" or "face"
    const char* keys;
    const char* reason;
    const char* painter = nullptr;
};
const Allowed allowed[] = {
    { "page", "contrast", "TapHeartToAdd|DragFilesOrAddFolder", "the empty state's hint is textSecondary at alpha 0xB2 by design (about 4.2:1)" },
    { "page History", "contrast", "Generated ", "the analytics time stamp is textSecondary at alpha 0x99, 10 px, by design (about 3.5:1)" },
    { "settings", "contrast", "Clear|Reset|DeleteAll",
      "the danger buttons draw stopRed text on stopRed at alpha 0x33 by design (about 3.6:1)" },
    { "page Favorites", "contrast", "Play all", "Play all is white on accentPink by design (about 3.7:1)" },
    { "page track list", "contrast", "List", "the active view button is white on rowSelected at alpha 0xD9 by design (about 3.1:1)" },
    { "page All Music Songs", "contrast", "List", "the songs tab's track list: its active view button is white on rowSelected at alpha 0xD9 by design (about 3.1:1)" },
    { "page All Music Albums", "face", "", "an album card's line of artist and track count is set in notoSerif by design", "AllMusicCardGrid" },
    { "page All Music Genres", "contrast", "",
      "a genre card's name and count are white over its own cover under the set darkening overlay by design; where a generated cover's white number lies under "
      "the name it reads about 1.2:1", "AllMusicCardGrid" },
    { "page History", "face", "RecentPlays|LISTENINGANALYTICS|PlaybackHistory", "the history headings are set in the serif face by design" },
    { "settings", "face", "KorvoPlayer", "the program's name is set in its square display face by design" },
    { "downloads window", "contrast", "TorrentWinEmpty", "the empty list's text is dialogTextSecondary at alpha 0xB2 by design (about 3.0:1)" },
    { "", "contrast", "Home|Now Playing|Radio|All Music|All Videos|Favorites|Playlists|History|DSP Playground",
      "the selected sidebar entry's name is the orange-to-purple gradient on its pale blue row by design (about 3.1:1)" },
    { "page All Music", "contrast", "Overview|Songs|Albums|Artists|Genres",
      "the active tab pill's name is white on the tab's own colour by design (Overview orange about 2.3:1)" },
    { "welcome panel", "contrast", "AddFolder", "the add-folder button's label is accentPink by design (about 4.3:1)" },
    { "page track list", "clipped", "All Music",
      "the toolbar's title takes the width the toolbar leaves it (the page less 472 px and the view buttons) and is shortened by design" },
    { "page", "contrast", "High-Res|Lossless|Low-Res|HQ",
      "a track row's quality badge is white caption text on its tier's fill (High-Res: favoriteCream at alpha 0xA6) by design (about 2.4:1)" },
    { "page Playlists", "contrast", "",
      "a playlist card's name, count pill and subtitle are white (the subtitle at alpha 0xC7) over the card's own cover under its set shade by design; "
      "read on a blurred picture, the sweep's generated covers measure them from about 1.4 to 3.8:1", "PlaylistCard" },
    { "page", "clipped", "",
      "a track table's cells shorten (and its quality badge, set at x 96 of its column, is cut by) a column narrower than what they hold, "
      "as the cells are set to; the smallest window makes the columns narrow", "TableListBox" },
    { "page Radio", "contrast", "0|1|2|3|4|5|6|7|8|9",
      "a folder row's track count is sidebarText at alpha 0x80 by design; on the light sidebar of the web pages about 4.0:1" },
    { "page Statistics", "contrast", "0|1|2|3|4|5|6|7|8|9",
      "a folder row's track count is sidebarText at alpha 0x80 by design; on the light sidebar of the web pages about 4.0:1" },
    { "wallpaper window", "contrast", "BuiltIn",
      "a preset card's badge names a built-in preset in white at alpha 0xBF on its scrimBlack38 pill over the card's preview by design (about 4.2:1)" },
    { "downloads window", "contrast", "TorrentWinFinished|TorrentWinDownloading",
      "the tab not shown is named in dialogTextSecondary at alpha 0xBF by design (about 3.3:1)" },
    { "tools popup", "contrast", "0|1|2|3|4|5|6|7|8|9",
      "a section card's row count is dialogTextSecondary at alpha 0x8C by design (about 1.8:1 on the built-in card)" },
};

bool paintedBy (const juce::Component* c, const char* painter)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (juce::String (typeid (*c).name()).contains (painter))
            return true;
    return false;
}

bool isAllowed (const juce::String& surface, const char* what, const juce::String& text, const juce::Component* under = nullptr)
{
    // A text shortened with an ellipsis is named by what is left of it.
    const auto stem = text.trimEnd().trimCharactersAtEnd (juce::String::fromUTF8 (".\xe2\x80\xa6"));
    const bool shortened = stem.length() < text.trimEnd().length() && stem.isNotEmpty();
    for (auto& a : allowed)
        if (surface.startsWith (a.surface) && juce::String (a.what) == what)
        {
            if (a.painter != nullptr)
            {
                if (paintedBy (under, a.painter) && juce::String (a.keys).isEmpty())
                    return true;
                continue;
            }
            for (auto& key : juce::StringArray::fromTokens (a.keys, "|", {}))
                if (text.startsWith (TRANS (key)) || (shortened && TRANS (key).startsWith (stem)))
                    return true;
        }
    return false;
}

struct Row
{
    juce::String surface, note;
    int checked = 0, painted = 0;
    double worst = 21.0;
    juce::String worstText;
    juce::StringArray lowContrast, clipped, overlapping, faces;
    // Read over a blurred cover: below the minimum in the pages' own light grey or white ink is
    // counted here instead (see lightInkOverCover).
    bool overCover = false;
    int lowInLightInk = 0;
    double worstLightInk = 21.0;
    juce::String worstLightInkText;
    // A surface read over a page: the page's own texts change while it is open (a carousel turns,
    // covers arrive) and are judged as the page's row judges them. The texts the page paints
    // itself, as keys in the window's coordinates (see PaintedKey).
    juce::Component* page = nullptr;
    juce::String pageSurface;
    std::set<juce::String> pagePainted;
};

// The surface whose rules judge a component's text: the page's when it lies in the page.
const juce::String& judgedAs (const Row& row, const juce::Component* c)
{
    return row.page != nullptr && c != nullptr && row.page->isParentOf (c) ? row.pageSurface : row.surface;
}

// The pages with rows draw no background of their own: their texts lie straight on the window's
// backdrop, which while a track plays is the blurred cover, darkened only by its brightness cap
// and, for a bright one, a black veil of at most 60 %. Their ink is white, white with some
// transparency or the theme's light grey (textSecondary), as set for each text; over a pale or
// mid-grey cover those colours read below the minimum by design. Texts in any other colour (a
// coloured or dark ink) are judged as everywhere.
bool lightInkOverCover (const Row& row, juce::Colour ink)
{
    return row.overCover && ink.getSaturation() < 0.08f && ink.getBrightness() >= (float) 0xAA / 255.0f - 0.005f;
}

// Counts one text in `row` and notes its contrast against what lies behind it in `shot`; gives the
// name it is listed under.
juce::String judgeContrast (Row& row, const juce::Image& shot, const Text& t, const juce::String& rules)
{
    ++row.checked;
    const double ratio = contrastOf (shot, t);
    const double minimum = isLarge (t.font) ? 3.0 : 4.5;
    const auto name = t.text.substring (0, 40).replaceCharacters ("\r\n", "  ");
    if (ratio < row.worst)
        row.worst = ratio, row.worstText = name;
    if (ratio < minimum && ! isAllowed (rules, "contrast", t.text, t.component))
    {
        if (lightInkOverCover (row, t.colour))
        {
            ++row.lowInLightInk;
            if (ratio < row.worstLightInk)
                row.worstLightInk = ratio, row.worstLightInkText = name;
        }
        else
            row.lowContrast.add (name + juce::String::formatted (" %.2f", ratio));
    }
    return name;
}

// Measures the texts under `root` (those not in `skip`) in `shot` and adds them to `row`.
void measure (Row& row, juce::Component& root, const juce::Image& shot, const std::set<juce::Component*>& skip)
{
    std::vector<Text> texts;
    collect (root, root, texts);
    for (auto& t : texts)
    {
        if (skip.count (t.component) != 0)
            continue;
        const auto& rules = judgedAs (row, t.component);
        const auto name = judgeContrast (row, shot, t, rules);
        if (t.clipped && ! isAllowed (rules, "clipped", t.text, t.component))
            row.clipped.add (name + " (" + juce::String ((int) t.font.getStringWidthFloat (t.text)) + ">" + juce::String (t.box.getWidth()) + ")");
        const auto face = faceOf (t);
        if (! themeFace (face) && ! isAllowed (rules, "face", t.text, t.component))
            row.faces.add (name + ": " + face);
    }
}

// The library's own texts on the surfaces (titles, artists, albums): a row or a card shortens one
// longer than its cell with an ellipsis by design, as a library's names have any length.
juce::StringArray libraryTexts;

bool shortenedLibraryText (const juce::String& text)
{
    const auto stem = text.trimEnd().trimCharactersAtEnd (juce::String::fromUTF8 (".\xe2\x80\xa6")).trimEnd();
    // The cut falls inside a library name: the text ends in the start of one (a line of figures
    // ending in an artist's name too).
    return stem.isNotEmpty() && std::any_of (libraryTexts.begin(), libraryTexts.end(), [&] (const juce::String& t)
    {
        for (int n = t.length(); n >= juce::jmin (4, t.length()) && n > 0; --n)
            if (stem.endsWith (t.substring (0, n)))
                return true;
        return false;
    });
}

// A painted text as a key: what it reads and where, to leave the texts seen before a popup opened.
using PaintedKey = juce::String;

PaintedKey paintedKeyOf (const juce::String& text, juce::Rectangle<int> box) { return text + " @ " + box.toString(); }

// Whether a painted text ends in the three dots JUCE puts where it shortens a text, and no text of
// the language table ends that way (a "Loading..." of its own).
bool shortenedByEllipsis (const juce::String& text)
{
    const auto trimmed = text.trimEnd();
    if (! trimmed.endsWith ("...") && ! trimmed.endsWith (juce::String::charToString ((juce::juce_wchar) 0x2026)))
        return false;
    const auto tail = trimmed.fromLastOccurrenceOf (" ", false, false);
    if (auto* table = juce::LocalisedStrings::getCurrentMappings())
        for (const auto& value : table->getMappings().getAllValues())
            if (value.trimEnd().endsWith (tail))
                return false;
    return true;
}

// The texts `root` paints itself (sidebar rows, bars, list rows, toasts), read from a painting of
// it through the recording renderer. A text inside a label, button or editor box is that
// component's and was measured by `measure`; one painted over later is not seen and is left; one
// in `before` was seen on the surface under this one.
std::vector<PaintedKey> measurePainted (Row& row, juce::Component& root, const std::set<PaintedKey>& before)
{
    std::vector<DrawnRun> runs;
    std::vector<juce::Rectangle<int>> covers;
    const auto picture = paintRecorded (root, runs, covers);
    const auto shot = flattenedOver (picture, juce::Colours::black);
    // The boxes of the texts of labels, buttons and editors, disabled ones too (a disabled
    // control's text is exempt from the contrast rule and was left by `measure`).
    std::vector<juce::Rectangle<int>> componentBoxes;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (! child->isVisible())
                continue;
            if (auto t = describe (*child))
                componentBoxes.push_back (root.getLocalArea (child, t->box));
            walk (*child);
        }
    };
    walk (root);
    const auto keyOf = [] (const DrawnRun& run) { return paintedKeyOf (run.text, run.box); };
    // Every text the recorder saw counts here, a label's too: a painted text may lie over it.
    for (auto [first, second] : overlappingRuns (runs, covers))
    {
        const auto& a = runs[first];
        const auto& b = runs[second];
        if (before.count (keyOf (a)) != 0 && before.count (keyOf (b)) != 0)
            continue;
        const auto* under = frontmostAt (root, a.box.getIntersection (b.box).getCentre());
        if (isAllowed (row.surface, "overlap", a.text, under) || isAllowed (row.surface, "overlap", b.text, under))
            continue;
        row.overlapping.add (a.text.substring (0, 30) + " " + a.box.toString() + " / " + b.text.substring (0, 30) + " " + b.box.toString());
    }
    std::vector<PaintedKey> keys;
    for (auto& run : runs)
    {
        // A run in a layer below full opacity belongs to something fading in or out (a toast that
        // arrived while the surface was read): it is read once it stands.
        if (visibleCharacters (run.text).isEmpty() || run.colour.getAlpha() == 0 || run.layerOpacity < 0.999f || ! stillSeen (run, picture))
            continue;
        const auto key = keyOf (run);
        keys.push_back (key);
        const auto centre = run.box.getCentre();
        if (before.count (key) != 0
            || std::any_of (componentBoxes.begin(), componentBoxes.end(), [&] (const juce::Rectangle<int>& box) { return box.contains (centre); }))
            continue;
        Text t;
        t.component = frontmostAt (root, centre);
        t.text = run.text;
        t.box = run.box;
        t.colour = run.colour;
        t.font = run.font;
        ++row.painted;
        const auto& rules = row.pagePainted.count (key) != 0 ? row.pageSurface : row.surface;
        const auto name = judgeContrast (row, shot, t, rules);
        if ((run.cutSideways || (shortenedByEllipsis (run.text) && ! shortenedLibraryText (run.text))) && ! isAllowed (rules, "clipped", t.text, t.component))
            row.clipped.add (name + (run.cutSideways ? " (cut at " + run.box.toString() + " of " + run.whole.toString() + ")" : juce::String (" (shortened)")));
        const auto face = faceOf (t);
        if (! themeFace (face) && ! isAllowed (rules, "face", t.text, t.component))
            row.faces.add (name + ": " + face);
    }
    return keys;
}

// The texts `part` paints, as keys in `root`'s coordinates.
std::set<PaintedKey> paintedByPart (juce::Component& root, juce::Component& part)
{
    std::vector<DrawnRun> runs;
    paintRecorded (part, runs);
    std::set<PaintedKey> keys;
    for (auto& run : runs)
        keys.insert (paintedKeyOf (run.text, root.getLocalArea (&part, run.box)));
    return keys;
}

std::set<PaintedKey> paintedUnder (juce::Component& root)
{
    Row ignored;
    const auto keys = measurePainted (ignored, root, {});
    return { keys.begin(), keys.end() };
}

std::set<juce::Component*> textsUnder (juce::Component& root)
{
    std::vector<Text> texts;
    collect (root, root, texts);
    std::set<juce::Component*> out;
    for (auto& t : texts)
        out.insert (t.component);
    return out;
}

std::vector<juce::Component*> visibleTopLevels()
{
    std::vector<juce::Component*> out;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->isVisible() && ! c->getBounds().isEmpty()
                                                && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
            out.push_back (c);
    return out;
}

// The window as drawn. Without a compositor what a window leaves transparent shows black. When
// KORVO_SHOT_DIR names a folder the picture is kept there for looking at.
juce::Image snapshotOf (juce::Component& c, const juce::String& name)
{
    auto shot = flattenedOver (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), juce::Colours::black);
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
    if (dir.isNotEmpty())
    {
        auto file = juce::File (dir).getChildFile (juce::File::createLegalFileName (name + "-" + juce::String (c.getWidth())) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (shot, out);
    }
    return shot;
}

// The first visible component under `c` still moving in (a transform or a partial opacity).
juce::Component* moving (juce::Component& c)
{
    if (! c.isVisible())
        return nullptr;
    // A drawable is placed by a transform of its own, moving or not.
    const bool placedByTransform = dynamic_cast<juce::Drawable*> (&c) != nullptr;
    if ((c.isTransformed() && ! placedByTransform) || (c.getAlpha() > 0.0f && c.getAlpha() < 1.0f))
        return &c;
    for (auto* child : c.getChildren())
        if (auto* m = moving (*child))
            return m;
    return nullptr;
}

// Waits until the window's pages and popups have stopped moving in.
void waitForStill (juce::Component& root)
{
    if (! runMessageLoopUntil ([&root] { return moving (root) == nullptr; }, 3000))
        if (auto* m = moving (root))
            std::printf ("[surfaces] still moving after 3 s: %s '%s' alpha %.2f\n", typeid (*m).name(), m->getName().toRawUTF8(), m->getAlpha());
    runMessageLoopUntil ([] { return false; }, 100); // one more frame once everything stands
}

struct Surface
{
    juce::String name;
    std::function<void()> open;
    std::function<bool()> isOpen;
    std::function<void()> close;
    // What the table says when the surface shows no text of the kinds read here.
    juce::String note = {};
};

void printTable (const std::vector<Row>& rows)
{
    std::printf ("\n%-34s %6s %7s  %-44s %s\n", "surface", "texts", "painted", "worst contrast", "clipped / overlapping / off-theme faces / below the minimum");
    for (auto& r : rows)
    {
        auto worst = r.checked > 0 ? juce::String::formatted ("%5.2f ", r.worst) + r.worstText.substring (0, 36) : juce::String ("-");
        std::printf ("%-34s %6d %7d  %-44s clipped %d%s%s | overlapping %d%s%s | faces %d%s%s | low %d%s%s\n", r.surface.toRawUTF8(), r.checked, r.painted,
                     worst.toRawUTF8(), r.clipped.size(), r.clipped.isEmpty() ? "" : ": ", r.clipped.joinIntoString ("; ").toRawUTF8(), r.overlapping.size(),
                     r.overlapping.isEmpty() ? "" : ": ", r.overlapping.joinIntoString ("; ").toRawUTF8(), r.faces.size(),
                     r.faces.isEmpty() ? "" : ": ", r.faces.joinIntoString ("; ").toRawUTF8(), r.lowContrast.size(),
                     r.lowContrast.isEmpty() ? "" : ": ", r.lowContrast.joinIntoString ("; ").toRawUTF8());
        if (r.lowInLightInk > 0)
            std::printf ("%-34s        (over the cover: %d texts in the pages' light ink below the minimum, the least %.2f %s)\n", "",
                         r.lowInLightInk, r.worstLightInk, r.worstLightInkText.substring (0, 36).toRawUTF8());
        if (r.note.isNotEmpty())
            std::printf ("%-34s        (%s)\n", "", r.note.toRawUTF8());
    }
    std::printf ("allowed findings:\n");
    for (auto& a : allowed)
        std::printf ("  %s, %s: %s\n", a.surface, a.what, a.reason);
    std::fflush (stdout);
}

// The checks themselves, on a small window of known texts: each fault is seen, and a text
// without one passes.
TEST (SurfaceTexts, TheChecksSeeEachFault)
{
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF202020u)); }
    } root;
    root.setSize (400, 200);
    struct Case
    {
        const char* what;
        const char* text;
        juce::Colour colour;
        juce::Font font;
        juce::Rectangle<int> bounds;
        bool lowContrast, clipped, offFace;
    };
    const Case cases[] = {
        { "readable and fitting", "Play", juce::Colour (0xFFE8E8E8u), Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f), { 10, 10, 120, 24 }, false, false, false },
        { "grey on grey", "Pause", juce::Colour (0xFF505050u), Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f), { 10, 40, 120, 24 }, true, false, false },
        { "narrower than its text", "A label much wider than its box", juce::Colour (0xFFE8E8E8u), Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f),
          { 10, 70, 60, 24 }, false, true, false },
        { "the serif face", "Stop", juce::Colour (0xFFE8E8E8u), Theme::Fonts::makeOpts (Theme::Fonts::notoSerif, 14.0f), { 10, 100, 120, 24 }, false, false, true },
    };
    std::vector<std::unique_ptr<juce::Label>> labels;
    for (auto& c : cases)
    {
        auto label = std::make_unique<juce::Label> (c.what, c.text);
        label->setColour (juce::Label::textColourId, c.colour);
        label->setFont (c.font);
        label->setMinimumHorizontalScale (1.0f);
        label->setBounds (c.bounds);
        root.addAndMakeVisible (*label);
        labels.push_back (std::move (label));
    }
    ASSERT_NE (Theme::Fonts::notoSerif, nullptr);

    // Texts a component paints itself, each in a component of its own at the right: the text box
    // may be larger than the component (its clip then cuts the text) or shortened with an
    // ellipsis. `seen` is what the recorded text holds.
    struct Painter : juce::Component
    {
        juce::String text;
        juce::Colour colour;
        juce::Font font { 14.0f };
        juce::Rectangle<int> textBox;
        bool ellipsis = false;
        void paint (juce::Graphics& g) override
        {
            g.setColour (colour);
            g.setFont (font);
            g.drawText (text, textBox, juce::Justification::centredLeft, ellipsis);
        }
    };
    struct Painted
    {
        const char* what;
        const char* text;
        const char* seen;
        juce::Colour colour;
        juce::Font font;
        juce::Rectangle<int> bounds, textBox;
        bool ellipsis, counted, lowContrast, clipped, offFace;
    };
    const auto inter = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f);
    const juce::Colour light (0xFFE8E8E8u);
    const Painted painted[] = {
        { "painted, readable and fitting", "Next", "Next", light, inter, { 200, 10, 150, 24 }, { 0, 0, 150, 24 }, false, true, false, false, false },
        { "painted grey on grey", "Shuffle", "Shuffle", juce::Colour (0xFF505050u), inter, { 200, 40, 150, 24 }, { 0, 0, 150, 24 }, false, true, true, false, false },
        { "painted past its component's edge", "Repeat all of the queue", "Repeat", light, inter, { 200, 70, 60, 24 }, { 0, 0, 300, 24 }, false, true, false, true, false },
        { "painted shortened with an ellipsis", "A painted title far too long", "A pa", light, inter, { 200, 100, 90, 24 }, { 0, 0, 90, 24 }, true, true, false, true, false },
        { "painted in the serif face", "Lyrics", "Lyrics", light, Theme::Fonts::makeOpts (Theme::Fonts::notoSerif, 14.0f), { 200, 130, 150, 24 }, { 0, 0, 150, 24 },
          false, true, false, false, true },
        { "painted, half scrolled away at the top", "Queue", "Queue", light, inter, { 200, 160, 150, 10 }, { 0, -7, 150, 24 }, false, true, false, false, false },
        { "painted, then covered", "Hidden", "Hidden", light, inter, { 200, 190, 150, 24 }, { 0, 0, 150, 24 }, false, false, false, false, false },
        // A library's name longer than its cell is shortened on purpose; a program text is not.
        { "a library name shortened with an ellipsis", "Harbor Ivory Ensemble of far too long a name", "Harb", light, inter, { 200, 220, 90, 24 },
          { 0, 0, 90, 24 }, true, true, false, false, false },
    };
    libraryTexts = { "Harbor Ivory Ensemble of far too long a name" };
    struct NoLibraryTextsAfterwards
    {
        ~NoLibraryTextsAfterwards() { libraryTexts.clear(); }
    } noLibraryTexts;
    root.setSize (400, 250);
    std::vector<std::unique_ptr<Painter>> painters;
    for (auto& p : painted)
    {
        auto painter = std::make_unique<Painter>();
        painter->text = p.text;
        painter->colour = p.colour;
        painter->font = p.font;
        painter->textBox = p.textBox;
        painter->ellipsis = p.ellipsis;
        painter->setBounds (p.bounds);
        root.addAndMakeVisible (*painter);
        painters.push_back (std::move (painter));
    }
    struct Cover : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF303030u)); }
    } cover;
    cover.setBounds (painted[6].bounds);
    root.addAndMakeVisible (cover);

    Row row;
    row.surface = "fixture";
    measure (row, root, root.createComponentSnapshot (root.getLocalBounds(), true, 1.0f), {});
    EXPECT_EQ (row.checked, 4);
    const auto listed = [] (const juce::StringArray& a, const char* text) { return a.joinIntoString ("\n").contains (text); };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (listed (row.lowContrast, c.text), c.lowContrast);
        EXPECT_EQ (listed (row.clipped, c.text), c.clipped);
        EXPECT_EQ (listed (row.faces, c.text), c.offFace);
    }

    // The labels' texts are theirs: the painted check counts only the painters.
    const auto keys = measurePainted (row, root, {});
    EXPECT_EQ (row.painted, 7);
    EXPECT_EQ (row.checked, 4 + 7);
    for (auto& p : painted)
    {
        SCOPED_TRACE (p.what);
        const bool counted = std::any_of (keys.begin(), keys.end(), [&] (const PaintedKey& k) { return k.startsWith (p.seen); });
        EXPECT_EQ (counted, p.counted) << juce::StringArray (keys.data(), (int) keys.size()).joinIntoString (" | ");
        EXPECT_EQ (listed (row.lowContrast, p.seen), p.lowContrast) << row.lowContrast.joinIntoString ("; ");
        EXPECT_EQ (listed (row.clipped, p.seen), p.clipped) << row.clipped.joinIntoString ("; ");
        EXPECT_EQ (listed (row.faces, p.seen), p.offFace) << row.faces.joinIntoString ("; ");
    }
    // A painted text seen on the surface below is not counted again.
    Row again;
    measurePainted (again, root, { keys.begin(), keys.end() });
    EXPECT_EQ (again.painted, 0);

    // Over a pale backdrop read as a blurred cover: a page's white or light grey ink is counted
    // apart, a coloured or dark ink is listed as anywhere else.
    struct PaleBackdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF9A9A9Au)); }
    } pale;
    pale.setSize (200, 150);
    struct Ink
    {
        const char* text;
        juce::Colour colour;
        bool listed;
    };
    const Ink inks[] = {
        { "White title", juce::Colours::white, false },
        { "Faded artist", juce::Colours::white.withAlpha ((juce::uint8) 0xB2), false },
        { "Grey header", Theme::Colours::textSecondary, false },
        { "Pink link", juce::Colour (0xFFFF6FA8u), true },
        { "Dark hint", juce::Colour (0xFF6A6A6Au), true },
    };
    std::vector<std::unique_ptr<Painter>> onPale;
    int inkY = 0;
    for (auto& i : inks)
    {
        auto painter = std::make_unique<Painter>();
        painter->text = i.text;
        painter->colour = i.colour;
        painter->font = inter;
        painter->textBox = { 0, 0, 150, 24 };
        painter->setBounds (10, inkY, 150, 24);
        inkY += 28;
        pale.addAndMakeVisible (*painter);
        onPale.push_back (std::move (painter));
    }
    Row plain, overCover;
    plain.surface = overCover.surface = "fixture";
    overCover.overCover = true;
    measurePainted (plain, pale, {});
    measurePainted (overCover, pale, {});
    EXPECT_EQ (plain.lowContrast.size(), 5) << plain.lowContrast.joinIntoString ("; ");
    EXPECT_EQ (overCover.lowInLightInk, 3);
    for (auto& i : inks)
        EXPECT_EQ (listed (overCover.lowContrast, i.text), i.listed) << i.text << ": " << overCover.lowContrast.joinIntoString ("; ");
}

// A small figure in the sidebar's count ink, with a sparkle's faint glow (a few levels, too
// little to count as painting over it) lying over part of its box: it reads against the backdrop
// behind it, not against its own anti-aliased edge.
TEST (SurfaceTexts, AFaintGlowOverASmallTextLeavesItsBackdropItsBackground)
{
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    struct Count : juce::Component
    {
        juce::Point<float> glow;
        float glowAlpha = 0.0f;
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xFF1E1E1Eu));
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 16.0f));
            g.drawText ("1", 0, 0, 30, 26, juce::Justification::centred, false);
        }
        void paintOverChildren (juce::Graphics& g) override
        {
            if (glowAlpha <= 0.0f)
                return;
            g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (glowAlpha), glow, juce::Colours::transparentWhite,
                                                     glow + juce::Point<float> (6.0f, 0.0f), true));
            g.fillAll();
        }
    };
    const struct { const char* what; juce::Point<float> glow; float alpha; } glows[] = {
        { "no glow", {}, 0.0f },
        { "a glow left of the figure", { 12.0f, 13.0f }, 0.035f },
        { "a glow above the figure", { 15.0f, 6.0f }, 0.035f },
        { "a glow below the figure", { 15.0f, 20.0f }, 0.035f },
        { "a glow right of the figure", { 18.0f, 13.0f }, 0.035f },
    };
    for (auto& c : glows)
    {
        Count count;
        count.setSize (30, 26);
        count.glow = c.glow;
        count.glowAlpha = c.alpha;
        Row row;
        row.surface = "fixture";
        measurePainted (row, count, {});
        EXPECT_EQ (row.painted, 1) << c.what;
        // White at 0x80 over 0x1E1E1E reads 5.15:1.
        EXPECT_NEAR (row.worst, 5.15, 0.15) << c.what;
        EXPECT_TRUE (row.lowContrast.isEmpty()) << c.what << ": " << row.lowContrast.joinIntoString ("; ");
    }
}

// Texts drawn into cached pictures are read where the pictures land, and texts over texts are
// found; each on a small window of known texts.
TEST (SurfaceTexts, TheChecksSeeTextsInCachedPicturesAndTextsOverTexts)
{
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    PictureTexts pictureTexts;
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF202020u)); }
    } root;
    root.setSize (400, 300);
    const auto inter = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 14.0f);
    const juce::Colour light (0xFFE8E8E8u), grey (0xFF505050u);

    // A card as the All Music grid keeps one: its text drawn once into a picture with margins
    // around it, then only the inked part is copied out at every paint. `nested` draws the
    // text through the program's cached text, a picture inside the card's picture.
    struct CardPainter : juce::Component
    {
        juce::String text;
        juce::Colour colour;
        juce::Font font { 14.0f };
        bool nested = false;
        juce::Image card;
        void paint (juce::Graphics& g) override
        {
            if (! card.isValid())
            {
                card = juce::Image (juce::Image::ARGB, 200, 40, true);
                PictureGraphics picture (card);
                auto& pg = picture.graphics();
                if (nested)
                    drawCachedText (pg, text, font, colour, { 20, 8, 170, 24 }, juce::Justification::centredLeft, false);
                else
                {
                    pg.setColour (colour);
                    pg.setFont (font);
                    pg.drawText (text, juce::Rectangle<int> (20, 8, 170, 24), juce::Justification::centredLeft, false);
                }
            }
            g.drawImageAt (card.getClippedImage ({ 16, 4, 184, 32 }), 4, 0);
        }
    };
    struct Pictured
    {
        const char* what;
        const char* text;
        juce::Colour colour;
        bool nested;
        juce::Rectangle<int> bounds;
        bool lowContrast, clipped;
    };
    const Pictured pictured[] = {
        { "a card's readable text", "Harbor Sessions", light, false, { 10, 10, 200, 32 }, false, false },
        { "a card's grey text", "Opal Sessions", grey, false, { 10, 50, 200, 32 }, true, false },
        { "a card cut by its component's edge", "Willow Sessions 12", light, false, { 10, 90, 60, 32 }, false, true },
        { "a cached text inside a card", "Cedar Sessions", light, true, { 10, 130, 200, 32 }, false, false },
        { "a cached grey text inside a card", "Prism Sessions", grey, true, { 10, 170, 200, 32 }, true, false },
    };
    std::vector<std::unique_ptr<CardPainter>> cards;
    for (auto& p : pictured)
    {
        auto card = std::make_unique<CardPainter>();
        card->text = p.text;
        card->colour = p.colour;
        card->font = inter;
        card->nested = p.nested;
        card->setBounds (p.bounds);
        root.addAndMakeVisible (*card);
        cards.push_back (std::move (card));
    }

    // Texts a component paints in one place, in order, with an opaque panel before some of them.
    struct Layered : juce::Component
    {
        struct Step
        {
            juce::String text;
            juce::Rectangle<int> box;
            bool panelFirst;
        };
        std::vector<Step> steps;
        juce::Font font { 14.0f };
        void paint (juce::Graphics& g) override
        {
            for (auto& s : steps)
            {
                if (s.panelFirst)
                {
                    g.setColour (juce::Colour (0xFF303030u));
                    g.fillRect (s.box.expanded (4));
                }
                g.setColour (juce::Colour (0xFFE8E8E8u));
                g.setFont (font);
                g.drawText (s.text, s.box, juce::Justification::centredLeft, false);
            }
        }
    };
    struct Stacked
    {
        const char* what;
        std::vector<Layered::Step> steps;
        bool overlapping;
    };
    const Stacked stacked[] = {
        { "a subtitle drawn over its title", { { "Midnight Title", { 0, 0, 150, 20 }, false }, { "Subtitle here", { 6, 3, 150, 20 }, false } }, true },
        { "a count drawn over a name's end", { { "Longer name of a row", { 0, 0, 180, 20 }, false }, { "12", { 100, 0, 40, 20 }, false } }, true },
        { "a popup's text on its panel over a row", { { "Row underneath", { 0, 0, 150, 20 }, false }, { "Menu entry", { 4, 2, 150, 20 }, true } }, false },
        { "a text and its shadow a pixel apart", { { "Shadowed", { 1, 1, 150, 20 }, false }, { "Shadowed", { 0, 0, 150, 20 }, false } }, false },
        { "two lines one under the other", { { "First line gy", { 0, 0, 150, 16 }, false }, { "Second line Th", { 0, 16, 150, 16 }, false } }, false },
    };
    std::vector<std::unique_ptr<Layered>> layered;
    int y = 10;
    for (auto& s : stacked)
    {
        auto l = std::make_unique<Layered>();
        l->steps = s.steps;
        l->font = inter;
        l->setBounds (220, y, 180, 40);
        y += 50;
        root.addAndMakeVisible (*l);
        layered.push_back (std::move (l));
    }

    Row row;
    row.surface = "fixture";
    const auto keys = measurePainted (row, root, {});
    const auto listed = [] (const juce::StringArray& a, const juce::String& text) { return a.joinIntoString ("\n").contains (text); };
    for (auto& p : pictured)
    {
        SCOPED_TRACE (p.what);
        // Read where the picture lands: inside its component.
        const auto key = std::find_if (keys.begin(), keys.end(), [&] (const PaintedKey& k) { return k.startsWith (juce::String (p.text).substring (0, 6)); });
        ASSERT_NE (key, keys.end()) << juce::StringArray (keys.data(), (int) keys.size()).joinIntoString (" | ");
        const auto box = juce::Rectangle<int>::fromString (key->fromFirstOccurrenceOf (" @ ", false, false));
        EXPECT_TRUE (p.bounds.contains (box)) << box.toString();
        EXPECT_TRUE (juce::String (p.text).startsWith (key->upToFirstOccurrenceOf (" @ ", false, false))) << *key;
        EXPECT_EQ (listed (row.lowContrast, juce::String (p.text).substring (0, 6)), p.lowContrast) << row.lowContrast.joinIntoString ("; ");
        EXPECT_EQ (listed (row.clipped, juce::String (p.text).substring (0, 6)), p.clipped) << row.clipped.joinIntoString ("; ");
    }
    for (auto& s : stacked)
    {
        SCOPED_TRACE (s.what);
        EXPECT_EQ (listed (row.overlapping, s.steps[0].text.substring (0, 12)), s.overlapping) << row.overlapping.joinIntoString ("; ");
    }
    EXPECT_EQ (row.overlapping.size(), 2) << row.overlapping.joinIntoString ("; ");
}

// The player's log while the sweep runs, printed once its failures and table are out: a run's
// report is often cut after its first lines, and those should say what failed.
struct HeldLog : juce::Logger
{
    ~HeldLog() override
    {
        const juce::ScopedLock sl (lock);
        std::printf ("\n[surfaces] the player's log during the sweep:\n%s\n", lines.joinIntoString ("\n").toRawUTF8());
    }
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
    korvotest::ScopedLogger installed { *this };
};

void checkEverySurface (juce::Rectangle<int> bounds)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // Made first, so that it goes after the window and what logs while it closes.
    HeldLog heldLog;
    // The texts as a user reads them, not their keys: the widths depend on it.
    // As the application starts: the assets, the theme's face slots, the language.
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    SettingsPanel::currentLanguage = 0;
    SettingsPanel::loadLanguage();
    struct UntranslatedAfterwards
    {
        // Other tests of this binary read the keys untranslated.
        ~UntranslatedAfterwards() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
    } untranslated;
    // The texts drawn into cached pictures (cards, the banner, row texts) are read too.
    PictureTexts pictureTexts;
    // A data folder of its own: the library below is this sweep's.
    korvotest::TempDir tmp;
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    struct BinaryFolderAfterwards
    {
        ~BinaryFolderAfterwards() { korvotest::restoreBinaryDataFolder(); }
    } binaryFolder;
    auto mc = makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    juce::DocumentWindow window ("KorvoPlayer", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    window.setContentNonOwned (mc.get(), false);
    window.setTopLeftPosition (bounds.getPosition());
    window.setContentComponentSize (bounds.getWidth(), bounds.getHeight());
    window.setVisible (true);
    mc->mainWindow = &window;
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar->isShowing() && mc->getWidth() == bounds.getWidth(); }, 10000))
        << mc->getWidth() << "x" << mc->getHeight() << " showing " << bar->isShowing();
    auto* pages = mc->getPageManager();
    auto* dialogs = mc->getDialogManager();

    std::vector<Row> rows;
    const auto check = [&] (const juce::String& name, const std::vector<juce::Component*>& windows, const std::set<juce::Component*>& skip,
                            bool overCover = false)
    {
        Row row;
        row.surface = name;
        row.overCover = overCover;
        for (auto* w : windows)
        {
            waitForStill (*w);
            measure (row, *w, snapshotOf (*w, name), skip);
            measurePainted (row, *w, {});
        }
        rows.push_back (row);
    };

    // The welcome panel a first start shows over the window (no library folder yet), then closed
    // as its close button closes it: the pages are looked at as they show once it is gone.
    const auto welcome = [&] { auto* setup = mc->getFirstLaunchSetup(); return setup != nullptr ? setup->getWindow() : nullptr; };
    if (runMessageLoopUntil ([&] { return welcome() != nullptr && welcome()->isShowing(); }, 5000))
    {
        check ("welcome panel", { mc.get() }, {});
        juce::Button* close = nullptr;
        for (auto* child : welcome()->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == TRANS ("Close"))
                close = b;
        ASSERT_NE (close, nullptr);
        close->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return welcome() == nullptr || ! welcome()->isVisible(); }, 5000));
    }
    else
        ADD_FAILURE() << "a first start shows the welcome panel";

    // A small library, so track rows, cards and History's rows have texts: a few albums by a few
    // artists with genres, years, covers, favourites and a week of listening.
    {
        auto& library = mc->getMusicLibrary();
        const int count = 40;
        ASSERT_TRUE (fillGeneratedLibrary (library, count, true));
        ASSERT_TRUE (extendGeneratedLibrary (library, count));
        ASSERT_TRUE (addGeneratedListening (library, mc->getPlaybackHistory(), count, juce::Time::currentTimeMillis(), 7));
        library.markStatisticsStale();
        libraryTexts.clear();
        for (const auto& t : library.getAllMusicTracks (0, count))
            libraryTexts.addArray ({ t.title, t.artist, t.album, t.albumArtist, t.fileName, t.genre });
    }
    struct NoLibraryTextsAfterwards
    {
        ~NoLibraryTextsAfterwards() { libraryTexts.clear(); }
    } noLibraryTexts;

    // Every page through the one switch, with the window's chrome (sidebar, title and transport
    // bars) around it.
    std::set<juce::Component*> chrome;
    for (auto& info : PageManager::pages())
    {
        if (info.view == MainView::NowPlaying)
            continue; // the now-playing page plays its live cover visuals: never still
        pages->showPageForView (info.view);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return pages->getCurrentView() == info.view && mc->getBottomBarVisibility() == info.bottomBar; }, 5000))
            << info.name;
        check (juce::String ("page ") + juce::translate (info.name), { mc.get() }, {});
        // The web pages' own texts are not components: the window's around them are read here.
        if (info.view == MainView::Radio)
            rows.back().note = "web page: RadioPage.TextsAndControls*";
        else if (info.view == MainView::Home || info.view == MainView::Dsp || info.view == MainView::Statistics)
            rows.back().note = "web page: its texts not checked";
    }
    // All Music's other tabs, each with its cards or rows built, as its tab button switches to it.
    pages->showPageForView (MainView::AllMusic);
    if (auto* allMusic = dynamic_cast<AllMusicPageComponent*> (pages->getPage (PageManager::Slot::AllMusic)))
    {
        const std::pair<AllMusicTabId, const char*> tabs[] = {
            { AllMusicTabId::Songs, "Songs" }, { AllMusicTabId::Albums, "Albums" }, { AllMusicTabId::Artists, "Artists" }, { AllMusicTabId::Genres, "Genres" },
        };
        for (auto [id, tabName] : tabs)
        {
            allMusic->switchToTab (id);
            const bool built = runMessageLoopUntil ([&]
            {
                return allMusic->getActiveTab() == id && allMusic->getSharedData().isBuilt && allMusic->isTabFresh (id)
                    && allMusic->getWorkerState()->getNumRunning() == 0;
            }, 20000);
            EXPECT_TRUE (built) << tabName;
            check (juce::String ("page All Music ") + TRANS (tabName), { mc.get() }, {});
        }
        allMusic->switchToTab (AllMusicTabId::Overview);
    }
    else
        ADD_FAILURE() << "no All Music page";

    // A playlist item's track list (the first sidebar item), as its row opens it.
    pages->showPlaylistPanel (0);
    if (runMessageLoopUntil ([&] { return pages->getCurrentView() == MainView::PlaylistPanel; }, 5000))
        check ("page track list", { mc.get() }, {});
    else
        ADD_FAILURE() << "the first playlist item opens no track list";
    // The pages with rows again as they show while a track plays: the window paints the blurred
    // cover behind the pages, the sidebar and the bars. Each cover is made as the window's own
    // backdrop is (blurred at the window's size, highlights compressed, capped, veiled when
    // bright). The web pages paint a colour of their own over it.
    if (auto* vis = mc->getVisualizationManager())
    {
        struct Cover
        {
            const char* name;
            juce::Colour colour;
        };
        const Cover covers[] = {
            { "pale pink", juce::Colour (0xFFF2A6C4u) }, { "white", juce::Colours::white }, { "yellow", juce::Colour (0xFFFFE14Du) },
            { "mid grey", juce::Colour (0xFF808080u) },  { "near black", juce::Colour (0xFF101010u) },
        };
        // The start's toasts (no output device on a machine without sound) are gone first: at the
        // smallest window one still lies over the bar's title (read in the sweep above, where the
        // bar is empty), which is not what this pass looks at.
        EXPECT_TRUE (runMessageLoopUntil ([] { return NotificationManager::getInstance().getNumVisibleToasts() == 0; }, 15000));
        // The bottom bar names the track as it does while one plays.
        auto& engine = mc->getPlaybackEngine();
        const auto playing = mc->getMusicLibrary().getAllMusicTracks (0, 1);
        ASSERT_FALSE (playing.isEmpty());
        engine.currentFile = playing.getFirst();
        mc->updateBottomBarDisplay();
        ASSERT_EQ (mc->getBottomBar().infoButton.titleLabel.getText(), playing.getFirst().title);
        const std::pair<MainView, const char*> shown[] = {
            { MainView::AllMusic, "All Music" }, { MainView::Favorites, "Favorites" }, { MainView::History, "History" },
            { MainView::Playlists, "Playlists" }, { MainView::PlaylistPanel, "track list" },
        };
        for (auto& c : covers)
        {
            SCOPED_TRACE (c.name);
            juce::Image cover (juce::Image::RGB, 600, 600, false);
            cover.clear (cover.getBounds(), c.colour);
            const auto blurred = CoverManager::getBlurredBackground (juce::String ("surface cover ") + c.name, cover, mc->getWidth(), mc->getHeight(), 0.8f, 24, 2,
                                                                     CoverManager::Standard);
            ASSERT_TRUE (blurred.isValid());
            vis->blurredBackground = BlurredBackground::veiled (blurred);
            vis->blurredWidth = mc->getWidth();
            vis->blurredHeight = mc->getHeight();
            for (auto [view, name] : shown)
            {
                if (view == MainView::PlaylistPanel)
                    pages->showPlaylistPanel (0);
                else
                    pages->showPageForView (view);
                ASSERT_TRUE (runMessageLoopUntil ([&, view = view] { return pages->getCurrentView() == view; }, 5000)) << name;
                const auto page = view == MainView::PlaylistPanel ? juce::String ("page track list") : "page " + TRANS (name);
                check (page + " over a " + c.name + " cover", { mc.get() }, {}, true);
            }
        }
        vis->blurredBackground = {};
        vis->blurredWidth = vis->blurredHeight = 0;
        engine.currentFile = {};
        mc->updateBottomBarDisplay();
    }
    else
        ADD_FAILURE() << "no visualisation manager";

    pages->showPageForView (MainView::AllMusic);
    runMessageLoopUntil ([&] { return pages->getCurrentView() == MainView::AllMusic; }, 5000);
    waitForStill (*mc);
    chrome = textsUnder (*mc);

    // The bell's list with an entry in it, raised as the now-playing page's lyrics search raises
    // one with nothing playing: its rows are read with the list.
    {
        auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
        ASSERT_NE (nowPlaying, nullptr);
        ASSERT_TRUE (nowPlaying->onSearchLyrics != nullptr);
        const auto listed = NotificationManager::getInstance().getHistory().size();
        nowPlaying->onSearchLyrics();
        ASSERT_EQ (NotificationManager::getInstance().getHistory().size(), listed + 1);
    }

    const auto click = [] (juce::Button* b)
    {
        ASSERT_NE (b, nullptr);
        b->triggerClick();
    };
    auto settingsWindow = [&]() -> juce::DocumentWindow* { return dialogs->getSettingsPanel(); };
    std::vector<Surface> surfaces = {
        { "settings", [&] { click (bar->findButton ("Settings")); },
          [&] { return settingsWindow() != nullptr && settingsWindow()->isShowing(); },
          [&] { dialogs->getSettingsPanel()->closeButtonPressed(); } },
        { "remote control popup", [&] { click (&bar->remoteControlButton); },
          [&] { return dialogs->getRemoteControlPopup() != nullptr && dialogs->getRemoteControlPopup()->isVisible(); },
          [&] { click (&bar->remoteControlButton); } },
        { "notifications", [&] { click (bar->findButton ("Notifications")); },
          // The panel fades its own painting in (not its alpha): read it once the fade is over,
          // with the entry raised above listed.
          [&]
          {
              auto* panel = bar->getNotificationPanel();
              return panel != nullptr && panel->isShowing() && panel->getFade() >= 1.0f && panel->getNumCards() > 0;
          },
          [&] { click (bar->findButton ("Notifications")); } },
        { "tools popup", [&] { click (bar->findButton ("Tools")); },
          [&] { auto* p = mc->getToolsManager()->getToolsPopup(); return p != nullptr && p->isShowing(); },
          [&] { click (bar->findButton ("Tools")); } },
        { "wallpaper window", [&] { click (&bar->wallpaperButton); },
          [&] { auto* w = dialogs->getWallpaperWindow(); return w != nullptr && w->isShowing(); },
          [&] { dialogs->getWallpaperWindow()->closeButtonPressed(); } },
        { "downloads window", [&] { click (&bar->downloadsButton); }, nullptr, [&] { click (&bar->downloadsButton); } },
        { "mini player", [&] { click (bar->findButton ("Pip")); }, nullptr, [&] { click (bar->findButton ("Pip")); } },
        { "loudness popup", [&] { mc->getBottomBar().toggleLoudnessPopup(); },
          [&] { auto& p = mc->getBottomBar().loudnessPopup; return p != nullptr && p->isVisible(); },
          [&] { mc->getBottomBar().toggleLoudnessPopup(); } },
        { "audio effects popup", [&] { mc->showAudioEffectsPopup(); },
          [&] { auto* p = mc->getAudioEffectPopup(); return p != nullptr && p->isVisible(); },
          [&] { mc->showAudioEffectsPopup(); } },
        { "DSP window", [&] { click (&mc->getBottomBar().dspButton); }, nullptr, nullptr },
        { "lyrics panel", [&] { click (&mc->getBottomBar().lyricsButton); },
          [&] { return mc->getLyricsPanel() != nullptr && mc->getLyricsPanel()->isOpen(); },
          [&] { click (&mc->getBottomBar().lyricsButton); } },
    };

    for (auto& s : surfaces)
    {
        SCOPED_TRACE (s.name.toStdString());
        const auto before = visibleTopLevels();
        const auto inWindowBefore = textsUnder (*mc);
        const auto paintedBefore = paintedUnder (*mc);
        s.open();
        const auto appeared = [&]
        {
            std::vector<juce::Component*> fresh;
            for (auto* c : visibleTopLevels())
                if (std::find (before.begin(), before.end(), c) == before.end())
                    fresh.push_back (c);
            return fresh;
        };
        const bool opened = runMessageLoopUntil ([&]
        {
            if (s.isOpen)
                return s.isOpen();
            return ! appeared().empty() || textsUnder (*mc) != inWindowBefore;
        }, 8000);
        EXPECT_TRUE (opened) << s.name << " did not open";
        if (! opened)
            continue;
        waitForStill (*mc);
        auto windows = appeared();
        Row row;
        row.surface = s.name;
        row.note = s.note;
        row.page = pages->getCurrentPage();
        for (auto& info : PageManager::pages())
            if (info.view == pages->getCurrentView())
                row.pageSurface = juce::String ("page ") + juce::translate (info.name);
        for (auto* w : windows)
        {
            waitForStill (*w);
            measure (row, *w, snapshotOf (*w, s.name), {});
            measurePainted (row, *w, {});
        }
        if (row.page != nullptr)
            row.pagePainted = paintedByPart (*mc, *row.page);
        measure (row, *mc, snapshotOf (*mc, s.name + " main"), inWindowBefore);
        measurePainted (row, *mc, paintedBefore);
        rows.push_back (row);

        // Settings: each section scrolled into view.
        if (s.name == "settings")
            if (auto* panel = dialogs->getSettingsPanel())
                for (int i = 1; i < SettingsPanel::numSections; ++i)
                {
                    panel->showSection (i);
                    runMessageLoopUntil ([&] { return panel->getSelectedSection() == i; }, 2000);
                    waitForStill (*panel);
                    Row section;
                    section.surface = "settings section " + juce::String (i);
                    measure (section, *panel, snapshotOf (*panel, section.surface), {});
                    measurePainted (section, *panel, {});
                    rows.push_back (section);
                }

        if (s.close)
            s.close();
        else
            for (auto* w : windows)
                if (auto* dw = dynamic_cast<juce::DocumentWindow*> (w))
                    dw->closeButtonPressed();
        runMessageLoopUntil ([&] { return appeared().empty(); }, 5000);
    }

    for (auto& r : rows)
    {
        EXPECT_TRUE (r.lowContrast.isEmpty()) << r.surface << ": " << r.lowContrast.joinIntoString ("; ");
        EXPECT_TRUE (r.clipped.isEmpty()) << r.surface << ": " << r.clipped.joinIntoString ("; ");
        EXPECT_TRUE (r.overlapping.isEmpty()) << r.surface << ": " << r.overlapping.joinIntoString ("; ");
        EXPECT_TRUE (r.faces.isEmpty()) << r.surface << ": " << r.faces.joinIntoString ("; ");
    }
    printTable (rows);
    closeVisibleAlerts();
    mc->mainWindow = nullptr;
    window.clearContentComponent();
}

// The default size and the smallest the main window allows.
TEST (SurfaceTexts, EveryTextReadsFitsAndUsesTheThemesFacesAt1728x972)
{
    checkEverySurface ({ 0, 0, 1728, 972 });
}

TEST (SurfaceTexts, EveryTextReadsFitsAndUsesTheThemesFacesAtTheSmallestWindow)
{
    checkEverySurface ({ 0, 0, WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
}
} // namespace surfacetexts
