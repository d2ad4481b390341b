#pragma once

#include "KorvoPch.h"

#include <map>
#include <mutex>
#include <optional>

namespace korvo::platform
{
// The user's secrets (API keys, tokens), each under an item name such as "aiChat_key". They
// live in the desktop's Secret Service (through libsecret); when the session has none, in
// this process's memory for the run only (said once in the log). Never in a file of ours.
//
// Any thread may call every function; one lock orders them. The service calls block (a D-Bus
// round trip, longer while the desktop asks the user to unlock a keyring): call from worker
// threads, or once at start-up. Secret values are never logged.
class SecretStore
{
public:
    // The store the program shares.
    static SecretStore& getInstance();

    SecretStore() = default;
    ~SecretStore();

    // False when the value could not be kept at all (an empty value removes the item).
    bool store (const juce::String& itemName, const juce::String& secret);
    std::optional<juce::String> lookup (const juce::String& itemName);
    // True when nothing is stored under the name afterwards.
    bool remove (const juce::String& itemName);
    bool contains (const juce::String& itemName) { return lookup (itemName).has_value(); }

    // False once the store fell back to memory (no Secret Service, or it refused a write).
    bool isPersistent();

    SecretStore (const SecretStore&) = delete;
    SecretStore& operator= (const SecretStore&) = delete;

private:
    // Called with the lock held.
    bool serviceAvailable();
    void noteMemoryOnly (const juce::String& why);
    void dropOtherItems (const juce::String& itemName);

    std::mutex lock;
    bool probed = false, hasService = false, keptInMemory = false;
    std::map<juce::String, juce::String> memory;
};
} // namespace korvo::platform
