/*
 * Turns the icon texts into coloured drawables and picks an icon for an emoji. The macro list
 * expands to one factory per icon; each owns a static cache, registers it on the first call and
 * leaves the work to getOrCreate. Emoji drawing sits on top: it tries the icon font, then a
 * factory found through the emoji table, then the symbol font. The registry of caches is the
 * shared state, and it lets one call empty them all. Nothing is locked.
 */
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/SvgIconTexts.h"
#include "Compat/FontCompat.h"
#include "Platform/PlatformUtils.h"

namespace SvgIcons
{

size_t IconKeyHash::operator() (const IconKey& k) const noexcept
{
    std::uint64_t sizeBits = 0;
    // 0.0f and -0.0f compare equal but differ in their sign bit. Hashing both as 0 keeps the rule
    // that equal keys have equal hashes.
    if (k.size != 0.0f)
    {
        std::uint32_t bits;
        // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
        std::memcpy (&bits, &k.size, sizeof (bits));
        sizeBits = bits;
    }
    return (size_t) (sizeBits ^ ((std::uint64_t) k.argb << 1) ^ ((std::uint64_t) k.alpha << 2));
}

namespace detail
{
std::vector<Cache*>& getAllCaches()
{
    // Constructed on first use, so it exists before any registrar adds to it.
    static std::vector<Cache*> allCaches;
    return allCaches;
}

CacheRegistrar::CacheRegistrar (Cache* cache)
{
    getAllCaches().push_back (cache);
}

std::unique_ptr<juce::Drawable> getOrCreate (Cache& cache, const IconKey& key, const char* svgText)
{
    // The cached drawable stays here as the master. Callers own their copy and may change it or
    // give it a parent.
    if (const auto it = cache.find (key); it != cache.end())
        return it->second->createCopy();

    if (svgText == nullptr || *svgText == 0)
        return nullptr;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (svgText));
    if (xml == nullptr)
        return nullptr;
    auto drawable = juce::Drawable::createFromSVG (*xml);
    if (drawable == nullptr)
        return nullptr;

    // The key's alpha replaces the colour's own: 0x80FF0000 with alpha 255 becomes 0xFFFF0000. The
    // size is part of the key but does not scale the drawable; that happens when it is drawn.
    const auto replacement = juce::Colour (((juce::uint32) key.alpha << 24) | (key.argb & 0x00FFFFFFu));
    drawable->replaceColour (juce::Colours::black, replacement);

    // Copied before the move, which leaves the local pointer null.
    auto copy = drawable->createCopy();
    cache.emplace (key, std::move (drawable));
    return copy;
}
} // namespace detail

// The statics belong to each expansion and are set up in order on the first call, so an icon that
// is never requested registers no cache.
#define KORVO_DEFINE_ICON_FACTORY(name)                                                                   \
    std::unique_ptr<juce::Drawable> create##name##Icon (float size, juce::Colour colour, juce::uint8 alpha) \
    {                                                                                                   \
        static detail::Cache cache = [] { detail::Cache c; c.max_load_factor (1.0f); return c; }();      \
        static detail::CacheRegistrar registrar (&cache);                                               \
        static const char* const svgText = findSvgText (#name);                                         \
        return detail::getOrCreate (cache, { size, colour.getARGB(), alpha }, svgText);                 \
    }
KORVO_SVG_ICONS (KORVO_DEFINE_ICON_FACTORY)
#undef KORVO_DEFINE_ICON_FACTORY

juce::String getSvgText (const juce::String& name)
{
    return juce::String::fromUTF8 (findSvgText (name.toRawUTF8()));
}

juce::StringArray getIconNames()
{
    juce::StringArray names;
#define KORVO_ADD_ICON_NAME(name) names.add (#name);
    KORVO_SVG_ICONS (KORVO_ADD_ICON_NAME)
#undef KORVO_ADD_ICON_NAME
    return names;
}

// Matches the whole string, variation selector included: the play key ends in U+FE0F, so the bare
// triangle does not match it.
IconFactory iconForEmoji (const juce::String& emoji)
{
    static const std::pair<const char*, IconFactory> table[] = {
        { "\xe2\x96\xb6\xef\xb8\x8f", createPlayIcon },       // play
        { "\xe2\x9d\xa4", createHeartIcon },                  // heart
        { "\xe2\x8f\xad", createNextIcon },                   // next track
        { "\xe2\x9e\x95", createAddPlaylistIcon },            // plus
        { "\xf0\x9f\x93\x82", createFolderIcon },             // open folder
        { "\xf0\x9f\x8e\xb5", createLyricsIcon },             // note
        { "\xf0\x9f\x93\x8b", createCopyIcon },               // clipboard
        { "\xf0\x9f\x97\x97", createMiniWindowIcon },         // overlap
        { "\xf0\x9f\x92\xbe", createSaveIcon },               // floppy disk
        { "\xf0\x9f\x93\xb1", createShareIcon },              // phone
        { "\xf0\x9f\x97\x91", createDeleteIcon },             // waste basket
        { "\xf0\x9f\x92\x94", createHeartIcon },              // broken heart
        { "\xe2\x86\x91", createChevronUpIcon },              // up
        { "\xe2\x86\x93", createChevronDownIcon },            // down
        { "\xf0\x9f\x94\x84", createRefreshIcon },            // arrows
        { "\xf0\x9f\x8e\x9b", createAudioEffectsIcon },       // control knobs
        { "\xe2\x8f\xae", createPrevIcon },                   // previous track
        { "\xe2\x8f\xb8", createPauseIcon },                  // pause
        { "\xf0\x9f\x96\xa5", createMaximizeIcon },           // window
        { "\xf0\x9f\x8e\x9a", createDspIcon },                // sliders
        { "\xf0\x9f\x96\xbc", createDesktopWallpaperIcon },   // picture
        { "\xf0\x9f\x92\xa1", createEyeIcon },                // light
        { "\xe2\x8f\xbb", createCloseIcon },                  // power
        { "\xf0\x9f\xaa\x99", createRankMedalIcon },          // coin
        { "\xf0\x9f\x91\xa4", createPersonIcon },             // bust
        { "\xf0\x9f\x8e\xa8", createAppearanceIcon },         // palette
        { "\xf0\x9f\x9a\xaa", createExportIcon },             // door
        { "\xe2\x9c\x94", createCheckIcon },                  // heavy check mark
        { "\xe2\x99\xaa", createLyricsIcon },                 // eighth note
    };
    for (const auto& [key, factory] : table)
        if (emoji == juce::String::fromUTF8 (key))
            return factory;
    return nullptr;
}

juce::String leadingIconEmoji (const juce::String& text)
{
    const auto first = text.upToFirstOccurrenceOf (" ", false, false);
    // Without a space the first part is the whole text, so the lengths are equal and the result is
    // empty.
    return first.length() < text.length() && iconForEmoji (first) != nullptr ? first : juce::String();
}

void drawEmoji (juce::Graphics& g, const juce::String& emoji, juce::Rectangle<float> area, float size, int styleFlags,
                juce::Colour colour)
{
    if (emoji.isEmpty())
        return;
    // The fonts are asked without variation selectors, while the icon lookup below gets the emoji
    // unchanged.
    const auto glyphs = korvo::fonts::withoutVariationSelectors (emoji);
    if (PlatformUtils::iconFontDraws (glyphs))
    {
        g.setColour (colour);
        PlatformUtils::setIconFont (g, size, styleFlags);
        g.drawText (glyphs, area, juce::Justification::centred, false);
        return;
    }
    if (auto factory = iconForEmoji (emoji))
    {
        // The colour's own alpha is ignored here, because 255 is passed. If the factory yields
        // null, nothing is drawn and the symbol font is not tried.
        if (auto d = factory (size, colour, 255))
            d->drawWithin (g, area.withSizeKeepingCentre (size, size), juce::RectanglePlacement::centred, 1.0f);
        return;
    }
    if (korvo::fonts::symbolFontCovers (glyphs))
    {
        g.setColour (colour);
        g.setFont (korvo::fonts::symbolFont (size));
        g.drawText (glyphs, area, juce::Justification::centred, false);
    }
}

void clearAllSvgIconCaches()
{
    // Copies already handed out are independent and stay valid; the next request parses the text
    // again.
    for (auto* cache : detail::getAllCaches())
        if (! cache->empty())
            cache->clear();
}
} // namespace SvgIcons
