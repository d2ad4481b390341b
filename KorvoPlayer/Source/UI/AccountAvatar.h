#pragma once

#include "KorvoPch.h"

// What the title bar's account button shows for the store login: the user's picture as a
// 64-pixel circle, a letter avatar from the name while no picture is there, or the person icon
// when nobody is signed in. Pictures come from a data address, the disk cache ("avatarcache" in
// the data folder, one file per address) or one download per new address on a worker thread.
// Message thread, except the download, which reaches back only through a weak reference.
class AccountAvatar
{
public:
    enum class Shown { personIcon, letter, picture };

    struct Login
    {
        juce::String token; // empty: signed out
        juce::var user;     // the store's user record
    };

    AccountAvatar();
    ~AccountAvatar();

    // The store login as it is now; unset means signed out.
    std::function<Login()> getLogin;
    // The store's base address, put in front of an avatar path beginning with "/".
    juce::String storeBaseUrl;
    // Called after every refresh that changed what is shown.
    std::function<void()> onChanged;

    // Reads the login and shows what it allows now; starts a download for a new address.
    void refresh();

    Shown getShown() const noexcept { return shown; }
    const juce::Image& getImage() const noexcept { return image; } // 64 x 64; null for the person icon
    const juce::String& getTooltip() const noexcept { return tooltip; }
    int getNumDownloadsStarted() const noexcept { return avatarRequestId; }

    static constexpr juce::int64 maxDownloadBytes = 4 * 1024 * 1024;

    static juce::File cacheFile (const juce::String& url);
    // The address to use: data and web addresses as they are, "/path" after the base; else empty.
    static juce::String resolveUrl (const juce::String& avatarUrl, const juce::String& baseUrl);
    static juce::Image letterAvatar (const juce::String& name);
    // The centred square of the picture, scaled into a 64-pixel circle.
    static juce::Image circle (const juce::Image& picture);

private:
    void show (Shown what, const juce::Image& picture);
    void requestDownload (const juce::String& url, int requestId);

    Shown shown = Shown::personIcon;
    juce::Image image;
    juce::String tooltip;
    int avatarRequestId = 0;
    juce::String lastAvatarUrl;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccountAvatar)
    JUCE_DECLARE_NON_COPYABLE (AccountAvatar)
};
