/*
 * Turns a user record and a separately fetched balance into a popup menu, replacing missing values
 * with fallbacks before a row is added. build takes its section header from displayName, leaving
 * it out when the name is empty, and its first row from pointsText.
 */
#include "UI/StoreAccountMenu.h"
#include "Utils/StringUtil.h"

namespace StoreAccountMenu
{
juce::String displayName (const juce::var& user)
{
    const auto name = user.getProperty ("displayName", {}).toString();
    return name.isNotEmpty() ? name : user.getProperty ("username", {}).toString();
}

juce::String pointsText (juce::int64 fetchedBalance, const juce::var& user)
{
    juce::int64 balance = fetchedBalance;
    // A negative fetched balance means unknown: -1 with a stored 250 shows 250, while a fetched 0
    // is kept and shown as 0.
    if (balance < 0)
    {
        const auto stored = user.getProperty ("points", {});
        if (! stored.isVoid())
            balance = (juce::int64) stored;
    }
    return balance >= 0 ? juce::String (balance) + " " + StringUtil::countLabel (balance, "Point", "Points") : TRANS ("Points");
}

juce::PopupMenu build (const juce::var& user, juce::int64 fetchedBalance)
{
    juce::PopupMenu menu;
    if (const auto name = displayName (user); name.isNotEmpty())
        menu.addSectionHeader (name);
    // The final false disables the row, so the balance is shown but can't be chosen.
    menu.addItem (points, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\xaa\x99")) + " " + pointsText (fetchedBalance, user), false);
    menu.addItem (account, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x91\xa4")) + " " + TRANS ("Account"));
    menu.addItem (nowPlayingSkin, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xa8")) + " " + TRANS ("NowPlayingSkin"));
    menu.addItem (wallpaper, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x96\xbc")) + " " + TRANS ("Wallpaper"));
    menu.addSeparator();
    menu.addItem (signOut, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x9a\xaa")) + " " + TRANS ("SignOut"));
    return menu;
}
} // namespace StoreAccountMenu
