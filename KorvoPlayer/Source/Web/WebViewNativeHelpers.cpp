#include "Web/WebViewNativeHelpers.h"

void npSetWebViewOpaque (korvo::WebBrowserComponent& browser, juce::Colour colour)
{
    browser.setUnderPageBackground (colour);
}

void npShowWebViewInspector (korvo::WebBrowserComponent& browser)
{
    browser.showInspector();
}

void captureWebViewRect (korvo::WebBrowserComponent& browser, double x, double y, double width, double height,
                         const std::function<void (const juce::String&, const juce::String&)>& done)
{
    if (! done)
        return;
    auto fail = [done] (const juce::String& why) { juce::MessageManager::callAsync ([done, why] { done ({}, why); }); };

    if (! browser.hasPageView())
        return fail ("webview view not found");
    auto* peer = browser.getPeer();
    if (peer == nullptr || peer->isMinimised() || ! browser.isShowing())
        return fail ("webview window not visible");

    const auto wanted = juce::Rectangle<double> (x, y, width, height);
    const auto inside = wanted.getIntersection (browser.getLocalBounds().toDouble());
    if (inside.getWidth() < 8.0 || inside.getHeight() < 8.0)
        return fail ("rect outside webview");

    browser.takeSnapshot (inside.getSmallestIntegerContainer(),
                          [done] (const juce::MemoryBlock& png, const juce::String& error)
                          {
                              if (error.isNotEmpty() || png.isEmpty())
                                  done ({}, error.isNotEmpty() ? error : juce::String ("png encode failed"));
                              else
                                  done (juce::Base64::toBase64 (png.getData(), png.getSize()), {});
                          });
}

void npClearWebCookies (const juce::String& domain)
{
    korvo::WebBrowserComponent::deleteCookiesForDomain (domain);
}
