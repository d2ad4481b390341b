/*
 * Checks how property values of a wallpaper page are derived, stored and edited. Defaults are read
 * out of a schema, saved values are laid over them, and DesktopWallpaperManager then runs the
 * whole path: page address, reported schema, edits, commit and reset. Values are compared as
 * one-line JSON text, so spacing in the expected strings does not matter. Tests that touch the
 * disk work in their own temporary folder. The last test sends the manager's other settings
 * through a PropertiesFile and back.
 */
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WallpaperPropertyValues.h"

#include <gtest/gtest.h>

namespace pv = WallpaperPropertyValues;

namespace
{
// A parse error is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller goes on with whatever was parsed.
juce::var json (const juce::String& text)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
    return v;
}

juce::String compact (const juce::var& v)
{
    // JUCE objects keep their keys in insertion order, so the comparison depends on that order:
    // expected objects must list keys as the code under test adds them.
    return juce::JSON::toString (v, true);
}

// Of these items just "speed" yields a default: the string item is left out despite its def, and
// the slider has an empty key.
const char* threeItems = R"({"groups":[{"title":"Look","items":[
    {"key":"speed","type":"range","def":1.5},
    {"key":"title","type":"string","def":"Hi"},
    {"key":"","type":"slider","def":3}]}]})";
} // namespace

TEST (WallpaperProperties, SchemaDefaults)
{
    struct Case { const char* schema; const char* defaults; };
    // An item without a def, such as "n", gets no entry at all, and groups of the wrong type give
    // an empty object instead of an error.
    const Case cases[] = {
        { threeItems, R"({"speed": 1.5})" },
        { R"({"items":[{"key":"glow","type":"toggle","def":true},{"key":"n","type":"slider"}]})", R"({"glow": true})" },
        // With both, only the groups count.
        { R"({"groups":[{"items":[{"key":"a","def":1}]}],"items":[{"key":"b","def":2}]})", R"({"a": 1})" },
        // A later item of the same key wins.
        { R"({"items":[{"key":"a","def":1},{"key":"a","def":"#ff0000","type":"color"}]})", R"({"a": "#ff0000"})" },
        { R"({"groups":"nope"})", "{}" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compact (pv::schemaDefaults (json (c.schema))), compact (json (c.defaults))) << c.schema;
}

TEST (WallpaperProperties, WallpaperIdFromSchemaOrAddress)
{
    struct Case { const char* schema; const char* url; const char* id; };
    // An id in the schema beats the address. Otherwise the folder holding the page gives the name,
    // with a "dist" folder skipped: /pages/neon/dist/index.html?x=1 becomes "neon". An address
    // without a path falls back to its host. A schema that is an array gives no id, even with a
    // usable address.
    const Case cases[] = {
        { R"({"id":"given"})", "https://x.example/pages/neon/index.html", "given" },
        { "{}", "file:///home/u/MyWall/dist/index.html", "MyWall" },
        { "{}", "file:///home/u/MyWall/index.html", "MyWall" },
        { "{}", "https://x.example/pages/neon/index.html", "neon" },
        { "{}", "https://x.example/pages/neon/dist/index.html?x=1", "neon" },
        { "{}", "https://x.example", "x.example" },
        { "{}", "", "" },
        { "[]", "https://x.example/a/b.html", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pv::wallpaperIdFor (json (c.schema), c.url), c.id) << c.url;
}

TEST (WallpaperProperties, SavedValuesOverDefaultsAndOtherWallpapersKept)
{
    korvotest::TempDir dir;
    const auto file = dir.file ("wallpapers/wallpaper_properties.json");
    ASSERT_TRUE (pv::saveWallpaperPropertiesEntry (file, "other", json (R"({"hue": 200})")));
    ASSERT_TRUE (pv::saveWallpaperPropertiesEntry (file, "neon", json (R"({"speed": 3, "gone": 1})")));

    // The saved speed 3 beats the default 1.5, glow comes from the defaults, and "gone" survives
    // although no default names it. It stands last because it is added after the defaults.
    const auto merged = pv::mergeSavedValues (file, "neon", json (R"({"speed": 1.5, "glow": true})"));
    EXPECT_EQ (compact (merged), compact (json (R"({"speed": 3, "glow": true, "gone": 1})")));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CRLF pairs removed, a remaining \n would be a bare line end.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));
    const auto all = json (text);
    EXPECT_EQ (compact (all["wallpapers"]["other"]["values"]), compact (json (R"({"hue": 200})")));
}

TEST (WallpaperProperties, DamagedFileIsKeptAsideUnreadableOneNeverOverwritten)
{
    korvotest::TempDir dir;
    const auto file = dir.file ("wallpaper_properties.json");

    // The first text is cut off in the middle; the second is valid JSON, but its root is an array.
    // Both count as damaged.
    for (const juce::String damaged : { "{\"wallpapers\": {\"a\": ", "[1, 2]" })
    {
        file.replaceWithText (damaged);
        ASSERT_TRUE (pv::saveWallpaperPropertiesEntry (file, "neon", json (R"({"speed": 2})")));
        EXPECT_EQ (compact (json (file.loadFileAsString())["wallpapers"]["neon"]["values"]), compact (json (R"({"speed": 2})")));
        // Copies are matched by content, because in the second round the folder also holds the
        // copy set aside in the first.
        juce::Array<juce::File> aside;
        for (const auto& f : dir.get().findChildFiles (juce::File::findFiles, false, "wallpaper_properties.json.damaged-*"))
            if (f.loadFileAsString() == damaged)
                aside.add (f);
        EXPECT_EQ (aside.size(), 1) << damaged;
    }

    if (::geteuid() != 0) // root reads any file
    {
        file.replaceWithText (R"({"wallpapers":{"keep":{"values":{"x":1}}}})");
        // With mode 0 the file exists but cannot be read. The save must then fail, as its content
        // is unknown and would be lost.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
        EXPECT_FALSE (pv::saveWallpaperPropertiesEntry (file, "neon", json ("{}")));
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);
        // The mode is restored before this read, otherwise the text would come back empty.
        EXPECT_TRUE (file.loadFileAsString().contains ("keep"));
    }
}

TEST (WallpaperProperties, ManagerSchemaReportEditsCommitAndReset)
{
    korvotest::TempDir dir;
    DesktopWallpaperManager m;
    // Set before the first call that may write, so the test stays inside its own folder.
    m.propertiesFile = dir.file ("wallpaper_properties.json");
    int changes = 0;
    m.onWallpaperPropertiesChanged = [&] { ++changes; };
    m.setWebWallpaperUrl ("file:///home/u/MyWall/dist/index.html");
    EXPECT_EQ (changes, 1);

    // Nothing before a schema, and a schema that is no object is ignored.
    m.setPropertyValue ("speed", "9");
    m.handleWallpaperProperties ("not json");
    m.handleWallpaperProperties ("[1]");
    EXPECT_TRUE (m.getPropertyState().wallpaperId.isEmpty());
    EXPECT_FALSE (m.propertiesChanged.load());
    EXPECT_FALSE (m.propertiesFile.exists());

    m.handleWallpaperProperties (threeItems);
    auto state = m.getPropertyState();
    EXPECT_EQ (state.wallpaperId, "MyWall");
    EXPECT_EQ (state.propertiesUrl, "file:///home/u/MyWall/dist/index.html");
    EXPECT_EQ (compact (json (state.propertyValuesJson)), compact (json (R"({"speed": 1.5})")));
    // exchange also clears the flag, so the check after the edits cannot pass on what this report
    // left behind.
    EXPECT_TRUE (m.propertiesChanged.exchange (false));
    EXPECT_EQ (changes, 2);
    // The report alone has already written the file; this text is the reference for the two
    // comparisons below.
    const auto firstWrite = m.propertiesFile.loadFileAsString();
    // A second window of the same page writes the same content again.
    m.handleWallpaperProperties (threeItems);
    EXPECT_EQ (m.propertiesFile.loadFileAsString(), firstWrite);

    // Values are passed as JSON text. "glow" is accepted although the schema does not list it,
    // while the unparsable value is dropped and leaves the others alone.
    m.setPropertyValue ("speed", "4");
    m.setPropertyValue ("glow", "true");
    m.setPropertyValue ("bad", "{not json");
    EXPECT_TRUE (m.propertiesChanged.exchange (false));
    EXPECT_EQ (compact (json (m.getPropertyState().propertyValuesJson)), compact (json (R"({"speed": 4, "glow": true})")));
    EXPECT_EQ (m.propertiesFile.loadFileAsString(), firstWrite); // edits are not written until committed
    m.commitProperties();
    // Merging over an empty object returns exactly what is stored.
    EXPECT_EQ (compact (pv::mergeSavedValues (m.propertiesFile, "MyWall", json ("{}"))),
               compact (json (R"({"speed": 4, "glow": true})")));

    // Reset goes back to the schema's defaults, so glow disappears along with the edited speed,
    // and the file is updated without a commit.
    m.resetProperties();
    EXPECT_EQ (compact (json (m.getPropertyState().propertyValuesJson)), compact (json (R"({"speed": 1.5})")));
    EXPECT_EQ (compact (pv::mergeSavedValues (m.propertiesFile, "MyWall", json ("{}"))), compact (json (R"({"speed": 1.5})")));
    EXPECT_EQ (changes, 4);
}

TEST (WallpaperProperties, ResetWithOnlyStringItemsStoresAnEmptyObject)
{
    korvotest::TempDir dir;
    DesktopWallpaperManager m;
    m.propertiesFile = dir.file ("wallpaper_properties.json");
    // The sole item is a string, so there are no defaults; reset must still store an object and
    // not a null value.
    m.handleWallpaperProperties (R"({"id":"t","items":[{"key":"name","type":"string","def":"x"}]})");
    m.setPropertyValue ("name", "\"typed\"");
    m.resetProperties();
    EXPECT_EQ (compact (json (m.getPropertyState().propertyValuesJson)), "{}");
    EXPECT_EQ (compact (json (m.propertiesFile.loadFileAsString())["wallpapers"]["t"]["values"]), "{}");
}

TEST (WallpaperState, SaveStateWritesWhatRestoreReads)
{
    korvotest::TempDir dir;
    juce::PropertiesFile::Options o;
    juce::PropertiesFile file (dir.file ("settings.xml"), o);
    DesktopWallpaperManager m;
    m.setWallpaperType (2);
    m.arrangement = 1;
    m.setWebWallpaperUrl ("file:///w/Neon/index.html");
    m.pauseOnBattery = true;
    m.duckedVolume = 0.35;
    m.saveState (&file);
    // A null settings pointer must be accepted without effect.
    m.saveState (nullptr);
    EXPECT_EQ (file.getIntValue ("wallpaperType"), 2);
    EXPECT_EQ (file.getIntValue ("wallpaperArrangement"), 1);
    EXPECT_EQ (file.getValue ("wallpaperWebUrl"), "file:///w/Neon/index.html");
    EXPECT_TRUE (file.getBoolValue ("wpPauseBattery", false));
    EXPECT_DOUBLE_EQ (file.getDoubleValue ("wpDuckedVolume"), 0.35);
    // The test never saves the file itself, so saveState has to put it on disk.
    EXPECT_TRUE (dir.file ("settings.xml").existsAsFile());

    DesktopWallpaperManager back;
    back.restoreFromSettings (&file);
    const auto w = back.getState();
    EXPECT_EQ (w.type, 2);
    EXPECT_EQ (w.webUrl, "file:///w/Neon/index.html");
    EXPECT_TRUE (back.pauseOnBattery);
    EXPECT_DOUBLE_EQ (back.duckedVolume, 0.35);
}
