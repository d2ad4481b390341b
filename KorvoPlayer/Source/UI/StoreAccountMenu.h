#pragma once

#include "KorvoPch.h"

// The menu the title bar's account button opens for a signed-in store user: the user's name,
// the points balance and four actions. The window shows it once the store sign-in exists.
namespace StoreAccountMenu
{
enum ItemId
{
    account = 1,
    nowPlayingSkin = 2,
    wallpaper = 3,
    signOut = 4,
    points = 99
};

// "displayName", else "username", of the user record.
juce::String displayName (const juce::var& user);
// The fetched balance when 0 or more, else the record's "points"; the translated word alone
// when neither is known.
juce::String pointsText (juce::int64 fetchedBalance, const juce::var& user);
juce::PopupMenu build (const juce::var& user, juce::int64 fetchedBalance);
} // namespace StoreAccountMenu
