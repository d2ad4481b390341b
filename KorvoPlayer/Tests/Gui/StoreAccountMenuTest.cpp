/*
 * Checks the store account menu for several pairs of user record and fetched balance. Each menu is
 * built, flattened into plain rows and compared by position, so an added, dropped or reordered
 * item fails the test.
 */
#include <gtest/gtest.h>
#include "UI/StoreAccountMenu.h"
#include "UI/Theme/SvgIcons.h"

namespace
{
juce::var user (const char* json) { return juce::JSON::parse (json); }

struct Row
{
    int id;
    juce::String text;
    bool enabled, header, separator;
};

// Walks the top level only, without entering submenus. The rows hold copies, so the menu may be a
// temporary.
std::vector<Row> rows (const juce::PopupMenu& menu)
{
    std::vector<Row> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.itemID, item.text, item.isEnabled, item.isSectionHeader, item.isSeparator });
    }
    return out;
}
} // namespace

TEST (StoreAccountMenu, HeaderAndPointsFromTheUserRecordAndTheFetchedBalance)
{
    // A fetched balance of 0 or more wins over the record's points (0 beats 120), while -1 leaves
    // the record's 120 standing; with neither, the label has no number. An empty displayName gives
    // way to username.
    const struct { const char* record; juce::int64 fetched; const char* header; const char* points; } cases[] = {
        { R"({"displayName":"Ann","username":"ann1","points":120})", 0, "Ann", "0 Points" },
        { R"({"username":"ann1","points":120})", -1, "ann1", "120 Points" },
        { R"({"displayName":"","username":"ann1"})", 42, "ann1", "42 Points" },
        { R"({"username":"ann1","points":1})", -1, "ann1", "1 Point" },
        { R"({})", -1, "", "Points" },
    };
    for (const auto& c : cases)
    {
        const auto r = rows (StoreAccountMenu::build (user (c.record), c.fetched));
        SCOPED_TRACE (c.record);
        // Index of the points row: 1 below a header, else 0.
        size_t i = 0;
        if (juce::String (c.header).isNotEmpty())
        {
            ASSERT_TRUE (r[0].header);
            EXPECT_EQ (r[0].text, c.header);
            i = 1;
        }
        ASSERT_EQ (r.size(), i + 6);
        EXPECT_EQ (r[i].id, StoreAccountMenu::points);
        EXPECT_FALSE (r[i].enabled); // the balance cannot be chosen
        // The leading space keeps a longer number, such as 1120 for 120, from matching.
        EXPECT_TRUE (r[i].text.endsWith (" " + juce::String (c.points))) << r[i].text;
        EXPECT_EQ (r[i + 1].id, StoreAccountMenu::account);
        EXPECT_EQ (r[i + 2].id, StoreAccountMenu::nowPlayingSkin);
        EXPECT_EQ (r[i + 3].id, StoreAccountMenu::wallpaper);
        EXPECT_TRUE (r[i + 4].separator);
        EXPECT_EQ (r[i + 5].id, StoreAccountMenu::signOut);
        EXPECT_TRUE (r[i + 5].enabled);
        // Every item's emoji has a line icon the menu draws in its place.
        for (size_t k = i; k < r.size(); ++k)
            if (! r[k].separator)
                EXPECT_TRUE (SvgIcons::leadingIconEmoji (r[k].text).isNotEmpty()) << r[k].text;
    }
}
