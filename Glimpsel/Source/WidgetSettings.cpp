/*
 * Keeps one widget window's settings in a small JSON file and works out where the window opens.
 * fileFor turns the widget's name into a path, load starts from the defaults and overwrites each
 * member that passes its type check, and save writes the members back through toVar once the
 * folder exists. familyName and familyFromName share one spelling, so load can read back what save
 * wrote. windowPlace fits the kept position, if there is one, to the screens present at the time.
 */
#include "WidgetSettings.h"

#include "Utils/SafeFileIO.h"

namespace glimpsel
{
namespace
{
// A handful of members: anything near this size is not ours.
constexpr korvo::safeio::Limits settingsLimits { 64 * 1024, 8 };
} // namespace

juce::String familyName (WidgetFamily f)
{
    switch (f)
    {
        case WidgetFamily::systemSmall: return "small";
        case WidgetFamily::systemMedium: return "medium";
        case WidgetFamily::systemLarge: return "large";
    }
    return "medium";
}

std::optional<WidgetFamily> familyFromName (const juce::String& s)
{
    // A new family has to be added to this list as well as to familyName, or its saved name reads
    // back as nothing.
    for (auto f : { WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge })
        if (familyName (f) == s)
            return f;
    return std::nullopt;
}

bool WidgetSettings::isValidName (const juce::String& name)
{
    // The name becomes part of a path: '/' and '.' are not in the set, so "../x" is refused.
    return name.isNotEmpty() && name.length() <= 64
        && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
}

juce::File WidgetSettings::fileFor (const juce::String& widgetName)
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // An unset or relative XDG_CONFIG_HOME fails the absolute path test and gives ~/.config.
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                      : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    // An invalid name falls back to main.json and so shares that file with the widget called
    // "main".
    return base.getChildFile ("glimpsel").getChildFile ((isValidName (widgetName) ? widgetName : juce::String ("main")) + ".json");
}

juce::var WidgetSettings::toVar() const
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("family", familyName (family));
    o->setProperty ("showLyrics", options.showLyrics);
    o->setProperty ("immersiveStyle", options.immersiveStyle);
    // Both coordinates are written or neither, matching load, which takes a position only when
    // both are valid.
    if (position)
    {
        o->setProperty ("x", position->x);
        o->setProperty ("y", position->y);
    }
    return juce::var (o.get());
}

WidgetSettings WidgetSettings::load (const juce::File& file)
{
    WidgetSettings s;
    juce::var v;
    juce::String error;
    if (! korvo::safeio::loadJsonFile (file, v, error, settingsLimits))
    {
        if (! korvo::safeio::isMissingFileError (error))
            korvo::safeio::setAsideUnusableFile (file, error);
        return s;
    }
    auto* o = v.getDynamicObject();
    if (o == nullptr)
    {
        korvo::safeio::setAsideUnusableFile (file, "not a JSON object");
        return s;
    }
    const auto& f = o->getProperty ("family");
    if (f.isString())
        if (auto fam = familyFromName (f.toString()))
            s.family = *fam;
    if (const auto& b = o->getProperty ("showLyrics"); b.isBool())
        s.options.showLyrics = (bool) b;
    if (const auto& b = o->getProperty ("immersiveStyle"); b.isBool())
        s.options.immersiveStyle = (bool) b;
    const auto& x = o->getProperty ("x");
    const auto& y = o->getProperty ("y");
    // Whole numbers within 100000 either way; 12.5 fails. The range is tested before the cast to
    // int below, so a large 64-bit value cannot be cut down to a plausible coordinate.
    const auto isCoord = [] (const juce::var& c) { return (c.isInt() || c.isInt64()) && std::abs ((juce::int64) c) <= 100000; };
    if (isCoord (x) && isCoord (y))
        s.position = juce::Point<int> ((int) x, (int) y);
    return s;
}

juce::Point<int> windowPlace (std::optional<juce::Point<int>> kept, juce::Point<int> size,
                              const std::vector<MiniPlayerPlacement::Screen>& screens)
{
    if (kept)
        return MiniPlayerPlacement::keepOnScreen ({ kept->x, kept->y, size.x, size.y }, screens);
    if (screens.empty())
        return { 40, 40 };
    const auto main = std::find_if (screens.begin(), screens.end(), [] (const auto& s) { return s.isMain; });
    // The list is not empty here, so front() can stand in when no screen is marked as main.
    const auto& a = (main != screens.end() ? *main : screens.front()).userArea;
    // On a main area of 1920 by 1080 at the origin, a 364 wide widget gets x = 1920 - 364 - 40 =
    // 1516 and y = 40.
    return MiniPlayerPlacement::keepOnScreen ({ a.getRight() - size.x - 40, a.getY() + 40, size.x, size.y }, screens);
}

bool WidgetSettings::save (const juce::File& file, juce::String& error) const
{
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create " + file.getParentDirectory().getFullPathName();
        return false;
    }
    return korvo::safeio::writeFileAtomically (file, juce::JSON::toString (toVar()), error);
}
} // namespace glimpsel
