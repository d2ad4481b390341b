#pragma once

#include "KorvoPch.h"

#include <functional>
#include <memory>
#include <optional>

namespace korvo::platform
{
// The user's secrets (API keys, tokens), each under an item name such as "aiChat_key". They
// live in the desktop's Secret Service (through libsecret); when the session has none, in
// this process's memory for the run only (said once in the log). Never in a file of ours.
//
// Threads: the blocking calls (store, lookup, remove, contains, isPersistent) may take as long
// as the desktop's password prompt stays open: worker threads only, never the message thread.
// The message thread uses the async calls and cached(): they never wait on the service. The
// async work runs in order on the store's own thread, which also calls `done`. A value written
// or read this run is answered from memory at once. Stores and removes of one item take effect
// in the order they were asked for, direct and async alike: a queued write that a later direct
// one overtook is dropped, never written over it. Secret values are never logged.
class SecretStore
{
public:
    // The store the program shares.
    static SecretStore& getInstance();

    SecretStore();
    // Waits a moment for queued writes, then cancels a call that still waits on the service
    // (a prompt nobody answers): quitting never hangs on the keyring.
    ~SecretStore();

    // False when the value could not be kept at all (an empty value removes the item).
    bool store (const juce::String& itemName, const juce::String& secret);
    std::optional<juce::String> lookup (const juce::String& itemName);
    // True when nothing is stored under the name afterwards.
    bool remove (const juce::String& itemName);
    bool contains (const juce::String& itemName) { return lookup (itemName).has_value(); }

    // The value is usable from memory at once; the service write follows on the store's thread.
    void storeAsync (const juce::String& itemName, const juce::String& secret, std::function<void (bool kept)> done = {});
    // Answers at once (on the caller's thread) when the value is known this run.
    void lookupAsync (const juce::String& itemName, std::function<void (std::optional<juce::String>)> done);
    void removeAsync (const juce::String& itemName, std::function<void (bool removed)> done = {});
    // What is known without asking the service: a value written or read this run.
    std::optional<juce::String> cached (const juce::String& itemName);

    // False once the store fell back to memory (no Secret Service, or it refused a write).
    bool isPersistent();

    // Ends the store's thread: queued work gets up to `waitMs`, then a call waiting on the service
    // is cancelled; never waits longer than about twice `waitMs`. Later async calls run nothing.
    void shutdown (int waitMs);

    SecretStore (const SecretStore&) = delete;
    SecretStore& operator= (const SecretStore&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace korvo::platform
