#include "Web/WebViewPageSetup.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Theme/Theme.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/AppPaths.h"

#ifndef KORVO_STORE_DEFAULT_URL
 #define KORVO_STORE_DEFAULT_URL "https://store.korvoplayer.app"
#endif

namespace WebViewPageSetup
{
namespace
{
StoreAuthHooks& storeAuthHooksRef()
{
    static StoreAuthHooks hooks;
    return hooks;
}

SidebarInkHooks& sidebarInkHooksRef()
{
    static SidebarInkHooks hooks;
    return hooks;
}

Launchers& launchersRef()
{
    static Launchers launchers;
    return launchers;
}

std::mutex& nowPlayingHostBgMutex()
{
    static std::mutex m;
    return m;
}

std::optional<juce::uint32>& nowPlayingHostBg()
{
    static std::optional<juce::uint32> colour;
    return colour;
}

juce::var okObject (bool ok)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", ok);
    return juce::var (o);
}

juce::var storeAuthResultVar (bool ok, bool cancelled)
{
    auto result = okObject (ok);
    if (! ok && cancelled)
        result.getDynamicObject()->setProperty ("cancelled", true);
    return result;
}

void applyInkColours (bool dark)
{
    if (dark) Theme::Colours::setSidebarInkDark();
    else Theme::Colours::setSidebarInkLight();
}

juce::PropertiesFile* userSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}
} // namespace

//==============================================================================
void setStoreAuthHooks (StoreAuthHooks hooks)
{
    storeAuthHooksRef() = std::move (hooks);
}

void setLaunchers (Launchers launchers)
{
    launchersRef() = std::move (launchers);
}

bool launchUrl (const juce::URL& url)
{
    if (launchersRef().openUrl)
        return launchersRef().openUrl (url);
    return FileManagerReveal::openUrl (url);
}

void revealFile (const juce::File& file)
{
    if (launchersRef().reveal)
        launchersRef().reveal (file);
    else
        FileManagerReveal::reveal (file);
}

juce::String storeBaseUrl()
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("KORVO_STORE_BASE_URL", {});
    if (value.startsWithIgnoreCase ("http://") || value.startsWithIgnoreCase ("https://"))
        return value;
    return KORVO_STORE_DEFAULT_URL;
}

Options makeBaseOptions (const juce::String& logName, juce::Colour background)
{
    const bool isStorePage = logName == storePageLogName;

    // The store's pages come from the store's own address, and its sign-in and store windows
    // share one cookie jar that outlives the run; every other page stays on the player's scheme
    // with data that ends with its view.
    auto base = Options();
    if (isStorePage)
        base = base.withAllowedRemoteOrigin (storeBaseUrl())
                   .withDataFolder (AppPaths::locate ("WebData").getChildFile (storePageLogName));

    return base
        .withBackgroundColour (background.withAlpha ((juce::uint8) 255))
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeFunction ("getAuthState",
                             [isStorePage] (const NativeArgs&, Completion done)
                             {
                                 const auto& hooks = storeAuthHooksRef();
                                 if (! hooks.getAuth)
                                 {
                                     done (juce::var (new juce::DynamicObject()));
                                     return;
                                 }
                                 auto state = hooks.getAuth();
                                 auto* copy = new juce::DynamicObject();
                                 if (auto* object = state.getDynamicObject())
                                     for (const auto& property : object->getProperties())
                                         if (isStorePage || property.name.toString() != "token")
                                             copy->setProperty (property.name, property.value);
                                 done (juce::var (copy));
                             })
        .withNativeFunction ("authLogin",
                             [isStorePage] (const NativeArgs& args, Completion done)
                             {
                                 juce::String token;
                                 juce::var user;
                                 if (args.size() > 0 && args[0].isObject())
                                 {
                                     token = args[0].getProperty ("token", {}).toString();
                                     user = args[0].getProperty ("user", {});
                                 }
                                 // A login counts only when someone keeps it: without hooks,
                                 // nothing is stored and the page must not think it is logged in.
                                 const auto& hooks = storeAuthHooksRef();
                                 const bool ok = isStorePage && token.isNotEmpty() && hooks.setAuth != nullptr;
                                 if (ok)
                                     hooks.setAuth (token, user);
                                 done (storeAuthResultVar (ok, false));
                             })
        .withNativeFunction ("authLogout",
                             [] (const NativeArgs&, Completion done)
                             {
                                 if (storeAuthHooksRef().logout)
                                     storeAuthHooksRef().logout();
                                 done (okObject (true));
                             })
        .withNativeFunction ("openStoreLogin",
                             [] (const NativeArgs&, Completion done)
                             {
                                 const auto& hooks = storeAuthHooksRef();
                                 if (! hooks.login)
                                 {
                                     done (storeAuthResultVar (false, true));
                                     return;
                                 }
                                 if (hooks.getAuth && (bool) hooks.getAuth().getProperty ("loggedIn", false))
                                 {
                                     done (okObject (true));
                                     return;
                                 }
                                 hooks.login ([done] (bool ok) { done (storeAuthResultVar (ok, true)); });
                             })
        .withNativeFunction ("openExternal",
                             [] (const NativeArgs& args, Completion done)
                             {
                                 const auto url = args.size() > 0 && args[0].isObject() ? args[0].getProperty ("url", {}).toString()
                                                                                        : juce::String();
                                 if (url.startsWith ("https://") || url.startsWith ("http://"))
                                 {
                                     launchUrl (juce::URL (url));
                                     done (okObject (true));
                                     return;
                                 }
                                 done (okObject (false));
                             })
        .withNativeFunction ("setSidebarTextDark",
                             [] (const NativeArgs& args, Completion done) { done (setSidebarTextDark (args)); });
}

//==============================================================================
juce::var loadPageSettings (const juce::String& key)
{
    if (auto* settings = userSettings())
    {
        const auto text = settings->getValue (key, {});
        if (text.isNotEmpty())
        {
            juce::var parsed;
            juce::String error;
            if (korvo::safeio::parseJson (text, parsed, error) && parsed.getDynamicObject() != nullptr)
                return parsed;
        }
    }
    return juce::var (new juce::DynamicObject());
}

void storePageSetting (const juce::String& key, const juce::String& name, const juce::var& value)
{
    auto* settings = userSettings();
    if (name.isEmpty() || settings == nullptr)
        return;

    auto object = loadPageSettings (key);
    if (value.isVoid())
        object.getDynamicObject()->removeProperty (name);
    else
        object.getDynamicObject()->setProperty (name, value);
    const auto text = juce::JSON::toString (object, false);

    // Measured as the store writes it: XML escapes make a quote six bytes.
    const auto storedBytes = [] (const juce::String& t)
    {
        size_t bytes = 0;
        for (const auto* p = t.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;
            bytes += c == '"' || c == '\'' || c < 0x20 ? 6 : c == '&' ? 5 : c == '<' || c == '>' ? 4 : 1;
        }
        return bytes;
    };
    const auto own = storedBytes (text);
    size_t others = 0;
    const auto& all = settings->getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        if (all.getAllKeys()[i] != key)
            others += storedBytes (all.getAllKeys()[i]) + storedBytes (all.getAllValues()[i]) + 32;
    if (! value.isVoid() && (own > pageSettingsMaxBytes || others + own > (size_t) SharedSettings::maxFileBytes / 2))
    {
        juce::Logger::writeToLog ("[Page] settings \"" + escapeForLog (key, pageLogTagMaxBytes) + "\" not stored: "
                                  + juce::String ((juce::int64) own) + " bytes would be more than the store keeps for a page");
        return;
    }
    settings->setValue (key, text);
    settings->saveIfNeeded();
}

void setSidebarInkHooks (SidebarInkHooks hooks)
{
    sidebarInkHooksRef() = std::move (hooks);
}

void setSidebarInkDark (bool dark)
{
    if (sidebarInkHooksRef().setDark)
        sidebarInkHooksRef().setDark (dark);
    else
        applyInkColours (dark);
}

void syncSidebarInkForView (bool isNowPlaying)
{
    bool dark = false;
    if (isNowPlaying)
        if (const auto bg = getNowPlayingHostBackground())
        {
            const juce::Colour c (*bg);
            dark = c.getAlpha() != 0 && c.getRed() > 128 && c.getGreen() > 128 && c.getBlue() > 128;
        }
    setSidebarInkDark (dark);
}

juce::var setSidebarTextDark (const NativeArgs& args)
{
    const auto& hooks = sidebarInkHooksRef();
    if (! hooks.setDark || ! hooks.isDark)
        return okObject (false);

    bool ok = false;
    std::optional<bool> dark;
    if (args.size() > 0)
    {
        if (args[0].isBool())
            dark = (bool) args[0];
        else if (args[0].isString())
        {
            const auto text = args[0].toString().trim();
            if (text.isNotEmpty())
            {
                const auto c = parseWebColour (text);
                dark = c.getRed() > 128 && c.getGreen() > 128 && c.getBlue() > 128;
            }
        }
    }
    if (dark.has_value())
        ok = hooks.setDark (*dark);

    auto result = okObject (ok);
    result.getDynamicObject()->setProperty ("dark", hooks.isDark());
    return result;
}

//==============================================================================
void setNowPlayingHostBackground (std::optional<juce::uint32> argb)
{
    const std::lock_guard<std::mutex> guard (nowPlayingHostBgMutex());
    nowPlayingHostBg() = argb;
}

std::optional<juce::uint32> getNowPlayingHostBackground()
{
    const std::lock_guard<std::mutex> guard (nowPlayingHostBgMutex());
    return nowPlayingHostBg();
}

void clearNowPlayingHostBackground()
{
    setNowPlayingHostBackground (std::nullopt);
    const auto& hooks = sidebarInkHooksRef();
    if (hooks.resync)
        hooks.resync();
    else if (hooks.setDark)
        hooks.setDark (false);
    else
        applyInkColours (false);
}

void refreshSidebarInkForHostBackground()
{
    if (sidebarInkHooksRef().resync)
        sidebarInkHooksRef().resync();
    else
        syncSidebarInkForView (true);
}

namespace
{
// The number at the start of a text, as CSS colour parts are read; 0 when none.
double leadingNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    return end == s.c_str() ? 0.0 : value;
}

// The image scaled onto a cleared canvas: the framework leaves an opaque image's new pixels
// uncleared, so edge pixels would blend with whatever memory held and hash differently.
juce::Image scaledCopy (const juce::Image& image, int width, int height)
{
    juce::Image out (image.getFormat(), width, height, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                 (float) height / (float) image.getHeight()),
                            false);
    return out;
}

int roundHalfEven (double v)
{
    return (int) std::nearbyint (v); // the default rounding mode sends halves to the even neighbour
}
} // namespace

juce::Colour parseWebColour (const juce::String& input)
{
    const auto text = input.trim();
    if (text.isEmpty())
        return juce::Colour (0u);

    if (text.startsWithIgnoreCase ("rgb"))
    {
        const auto open = text.indexOfChar ('(');
        auto inner = open >= 0 ? text.substring (open + 1) : text.substring (text.length());
        if (inner.containsChar (')'))
            inner = inner.upToFirstOccurrenceOf (")", false, false);

        juce::StringArray parts;
        parts.addTokens (inner, ",/", {});
        for (int i = parts.size(); --i >= 0;)
            if (parts[i].trim().isEmpty())
                parts.remove (i);
        if (parts.size() < 3)
            return juce::Colour (0u);

        juce::uint32 rgb[3];
        for (int i = 0; i < 3; ++i)
        {
            const auto part = parts[i].trim();
            const double v = part.endsWith ("%") ? leadingNumber (part.dropLastCharacters (1)) * 2.55 : leadingNumber (part);
            rgb[i] = (juce::uint32) juce::jlimit (0, 255, roundHalfEven (v));
        }

        juce::uint32 alpha = 255;
        if (parts.size() > 3)
        {
            const auto part = parts[3].trim();
            double a = part.endsWith ("%") ? leadingNumber (part.dropLastCharacters (1)) / 100.0 : leadingNumber (part);
            a = juce::jlimit (0.0, 1.0, a);
            alpha = (juce::uint32) roundHalfEven (a * 255.0);
        }
        return juce::Colour ((alpha << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]);
    }

    auto hex = text.startsWith ("#") ? text.substring (1) : text;
    hex = hex.retainCharacters ("0123456789abcdefABCDEF");
    const auto value = (juce::uint32) hex.getHexValue64();
    if (hex.length() == 6)
        return juce::Colour (0xFF000000u | value);
    if (hex.length() == 8)
        return juce::Colour ((value >> 8) | (value << 24));
    return juce::Colour (0u);
}

//==============================================================================
juce::uint64 backdropThumbnailHash (const juce::Image& image)
{
    if (! image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return 0;

    const int w = juce::jmax (1, juce::roundToInt (image.getWidth() * 32.0 / image.getHeight()));
    const auto thumb = scaledCopy (image, w, 32);
    const juce::Image::BitmapData data (thumb, juce::Image::BitmapData::readOnly);

    juce::uint64 h = 0x14650fb0739d0383ull;
    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = data.getLinePointer (y);
        for (int i = 0; i < data.width * data.pixelStride; ++i)
            h = (h ^ row[i]) * 0x100000001b3ull;
    }
    return h;
}

juce::String encodeBackdropDataUrl (const juce::Image& image)
{
    if (! image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return {};

    auto picture = image;
    const double s = 1280.0 / juce::jmax (image.getWidth(), image.getHeight());
    if (s < 1.0)
        picture = scaledCopy (image, juce::jmax (1, juce::roundToInt (image.getWidth() * s)),
                              juce::jmax (1, juce::roundToInt (image.getHeight() * s)));

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (picture, png))
        return {};
    return "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

void pushBackdropToWebView (juce::Component::SafePointer<korvo::WebBrowserComponent> browser, const juce::Image& image,
                            juce::uint64& lastHash)
{
    if (browser == nullptr || ! image.isValid())
        return;
    const auto h = backdropThumbnailHash (image);
    if (h == lastHash)
        return;
    lastHash = h;

    juce::Thread::launch ([browser, image]
                          {
                              const auto url = encodeBackdropDataUrl (image);
                              if (url.isEmpty())
                                  return;
                              juce::MessageManager::callAsync ([browser, url]
                                                               {
                                                                   if (browser != nullptr)
                                                                       browser->evaluateJavascript (
                                                                           "document.documentElement.style.setProperty('--page-backdrop', \"url(\\\""
                                                                           + url + "\\\")\")");
                                                               });
                          });
}

void nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> host,
                             juce::Component::SafePointer<juce::Component> browser)
{
    if (host == nullptr || browser == nullptr)
        return;
    browser->setBounds (0, 0, juce::jmax (0, host->getWidth() - 1), host->getHeight());
    juce::MessageManager::callAsync ([host, browser]
                                     {
                                         if (host != nullptr && browser != nullptr)
                                             browser->setBounds (0, 0, host->getWidth(), host->getHeight());
                                     });
}
} // namespace WebViewPageSetup
