#pragma once

#include "Remote/HttpWire.h"

// Who may use the remote control: loopback clients always; other machines only in LAN mode
// and with the per-install token; browsers only from the server's own origin.
namespace remote
{
struct AccessPolicy
{
    bool lanMode = false;
    juce::String token;            // required from non-loopback peers
    juce::StringArray localNames;  // host names and addresses this machine answers to (lower case)
    int port = 0;

    // Fills the refusal (status + JSON error) and returns false when the request may not pass.
    // Without `needsToken` (the web remote's own files, which hold no data) a LAN peer passes
    // without presenting the token; the Host and Origin checks hold all the same.
    bool admit (const HttpRequest& request, HttpResponse& refusal, bool needsToken = true) const;
    // The Origin a browser on this server sends ("http://<Host>"), for CORS.
    static juce::String ownOrigin (const HttpRequest& request);
};

// The machine's own names and IPv4 addresses (loopback included).
juce::StringArray localHostNames();
// The first non-loopback IPv4 address, or "127.0.0.1".
juce::String getLocalIpAddress();
// 32 random bytes from the system's generator, as hex.
juce::String makeAccessToken();
bool constantTimeEquals (const juce::String& a, const juce::String& b);

// Static files of the web remote: a file inside `root` for a request path, or none. Decodes
// the path once; ".." segments, NUL and anything resolving outside the root are refused.
juce::File resolveWebRemoteFile (const juce::File& root, const juce::String& requestPath);
// The web remote's folder (one that holds index.html): "web-remote" beside the program, the
// assets' "webview/remoter" (installed or in the build tree), then the folders above; none found
// gives an empty file.
juce::Array<juce::File> webRemoteCandidates (const juce::File& executableFolder);
juce::File findWebRemoteRoot (const juce::File& executableFolder);
juce::File findWebRemoteRoot();
} // namespace remote
