/*
 * Turns the store login into a picture, a letter or an icon and keeps the result for the button to
 * read. refresh() is the centre: it reads the login, looks in the disk cache, falls back to the
 * letter or the icon and, for a web address it has not just tried, starts requestDownload(). The
 * worker there writes the cache file and posts another refresh(), so a downloaded picture reaches
 * the screen by the same path as one already cached. lastAvatarUrl and avatarRequestId keep that
 * loop from repeating itself.
 */
#include "UI/AccountAvatar.h"
#include "UI/StoreAccountMenu.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Utils/ImageUtil.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"

AccountAvatar::AccountAvatar() = default;
AccountAvatar::~AccountAvatar() = default;

// The name is a byte-by-byte xor-and-multiply hash of the address's UTF-8 text, so the same
// address finds the same file in later runs. Another start value or multiplier would orphan what
// is already cached. The ending is .webp whatever format the bytes have.
juce::File AccountAvatar::cacheFile (const juce::String& url)
{
    juce::uint64 h = 0x14650FB0739D0383ull;
    for (auto* p = url.toRawUTF8(); *p != 0; ++p)
        h = (h ^ (juce::uint8) *p) * 0x100000001B3ull;
    return AppPaths::locate ("avatarcache").getChildFile (juce::String::toHexString ((juce::int64) h) + ".webp");
}

juce::String AccountAvatar::resolveUrl (const juce::String& avatarUrl, const juce::String& baseUrl)
{
    if (avatarUrl.startsWith ("data:image") || avatarUrl.startsWith ("http://") || avatarUrl.startsWith ("https://"))
        return avatarUrl;
    if (avatarUrl.startsWith ("/"))
        return baseUrl + avatarUrl;
    return {};
}

juce::Image AccountAvatar::letterAvatar (const juce::String& name)
{
    juce::Image out (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (out);
    g.setColour (Theme::Colours::accent);
    g.fillEllipse (2.0f, 2.0f, 60.0f, 60.0f);
    g.setColour (juce::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 34.0f));
    // refresh() calls this with a name that is not empty, so there is a first character to take.
    const juce::juce_wchar first = juce::CharacterFunctions::toUpperCase (name[0]);
    g.drawText (juce::String::charToString (first), juce::Rectangle<int> (2, 2, 60, 60), juce::Justification::centred, true);
    return out;
}

juce::Image AccountAvatar::circle (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};
    // A 300 x 200 picture gives a side of 200 cut from x = 50, then a scale of 64 / 200 = 0.32.
    const int side = juce::jmin (picture.getWidth(), picture.getHeight());
    const auto square = picture.getClippedImage ({ (picture.getWidth() - side) / 2, (picture.getHeight() - side) / 2, side, side });
    juce::Image out (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (out);
    juce::Path clip;
    clip.addEllipse (0.0f, 0.0f, 64.0f, 64.0f);
    g.reduceClipRegion (clip);
    g.drawImageTransformed (square, juce::AffineTransform::scale (64.0f / (float) side));
    return out;
}

void AccountAvatar::show (Shown what, const juce::Image& picture)
{
    shown = what;
    image = what == Shown::personIcon ? juce::Image() : picture;
    if (onChanged)
        onChanged();
}

void AccountAvatar::refresh()
{
    const auto login = getLogin ? getLogin() : Login {};
    if (login.token.isEmpty())
    {
        // Forgotten at sign-out, so the next login may fetch the same address again if its file is
        // missing.
        lastAvatarUrl = {};
        show (Shown::personIcon, {});
        return;
    }

    const auto name = StoreAccountMenu::displayName (login.user);
    tooltip = name.isNotEmpty() ? name : TRANS ("Account");
    const auto url = resolveUrl (login.user.getProperty ("avatarUrl", {}).toString(), storeBaseUrl);

    if (url.isNotEmpty())
    {
        const auto file = cacheFile (url);
        bool decodable = true;
        if (url.startsWith ("data:image"))
        {
            juce::MemoryOutputStream bytes;
            const auto marker = url.indexOf ("base64,");
            decodable = marker >= 0 && juce::Base64::convertFromBase64 (bytes, url.substring (marker + 7));
            // The file name comes from the whole data address, so a file already there stands for
            // these same bytes and is not written again.
            if (decodable && ! file.existsAsFile() && bytes.getDataSize() > 0)
            {
                file.getParentDirectory().createDirectory();
                juce::String error;
                if (! korvo::safeio::writeFileAtomically (file, bytes.getData(), bytes.getDataSize(), error))
                    korvo::logLine ("[Avatar] cache not written: " + error);
            }
        }
        if (decodable && file.existsAsFile())
        {
            const auto picture = ImageUtil::loadImageFromFile (file);
            if (picture.isValid())
            {
                show (Shown::picture, circle (picture));
                return;
            }
            korvo::logLine ("[Avatar] cached avatar is not an image, removed: " + file.getFullPathName());
            file.deleteFile();
        }
    }

    if (name.isNotEmpty())
        show (Shown::letter, letterAvatar (name));
    else
        show (Shown::personIcon, {});

    // A fetched file that proves to be no image was deleted above. Remembering the address keeps
    // the refresh after such a download from fetching it again, over and over.
    if (url.isNotEmpty() && ! url.startsWith ("data:image") && url != lastAvatarUrl)
    {
        lastAvatarUrl = url;
        requestDownload (url, ++avatarRequestId);
    }
}

// The worker touches no member of the avatar. The weak reference is resolved on the message
// thread, and a newer avatarRequestId makes an older download's answer do nothing there, though
// its file stays in the cache.
void AccountAvatar::requestDownload (const juce::String& url, int requestId)
{
    juce::WeakReference<AccountAvatar> self (this);
    juce::Thread::launch ([self, url, requestId]
    {
        HttpClient::Options options;
        options.timeoutMs = 10000;
        options.totalTimeoutMs = 30000;
        options.headers = "User-Agent: KorvoPlayer";
        options.maxBodyBytes = maxDownloadBytes;
        const auto response = HttpClient::getBytes (url, options);
        if (response.data.getSize() == 0)
            return;

        // The bytes are kept as they came; the refresh that follows decides whether they are
        // an image and removes them when not.
        const auto file = cacheFile (url);
        file.getParentDirectory().createDirectory();
        juce::String error;
        if (! korvo::safeio::writeFileAtomically (file, response.data, error))
        {
            korvo::logLine ("[Avatar] cache not written: " + error);
            return;
        }

        juce::MessageManager::callAsync ([self, requestId]
        {
            if (auto* avatar = self.get())
                if (avatar->avatarRequestId == requestId)
                    avatar->refresh();
        });
    });
}
