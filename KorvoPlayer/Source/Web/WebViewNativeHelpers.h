#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"

// What pages need of the system web view beyond the web browser component's own calls: the
// under-page colour, the developer inspector, a snapshot of an area as PNG and the removal of
// one domain's cookies. On this platform they reach WebKitGTK in the page's helper process.
// Message thread only.

// Does nothing while the component shows no page yet.
void npSetWebViewOpaque (korvo::WebBrowserComponent& browser, juce::Colour colour);
void npShowWebViewInspector (korvo::WebBrowserComponent& browser);

// done gets the PNG as Base64 and an empty error, or an empty text and one of: "webview view not
// found", "webview window not visible", "rect outside webview" (less than 8 points wide or high
// inside the view), "png encode failed" or the web view's own reason. Called exactly once, on
// the message thread, unless done is empty.
void captureWebViewRect (korvo::WebBrowserComponent& browser, double x, double y, double width, double height,
                         const std::function<void (const juce::String& pngBase64, const juce::String& error)>& done);

// Removes the cookies of domain and of its subdomains from every open page; nothing for "".
void npClearWebCookies (const juce::String& domain);
