#pragma once

#include "KorvoPch.h"

namespace korvo::platform { class SecretStore; }

namespace llm
{
// The secret store item and the (old) plain settings key of the user's model-service key.
inline constexpr const char* apiKeyItem = "aiChat_key";

// A key found in the plain settings file leaves the file (saved at once) and is returned; empty
// when there was none. Cheap: the message thread may call it.
juce::String takeKeyFromSettings (juce::PropertiesFile& settings);
// Puts a key taken from the settings into the secret store unless one is stored already.
// Blocks on the store: call from a worker thread.
void keepMovedKey (korvo::platform::SecretStore& store, const juce::String& key);
} // namespace llm
