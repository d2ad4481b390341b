#include "AI/LlmKey.h"

#include "Platform/SecretStore.h"
#include "Utils/LogLine.h"

namespace llm
{
juce::String takeKeyFromSettings (juce::PropertiesFile& settings)
{
    if (! settings.containsKey (apiKeyItem))
        return {};
    const auto key = settings.getValue (apiKeyItem).trim();
    // A secret never stays in a file, even when no Secret Service can take it for good.
    settings.removeValue (apiKeyItem);
    settings.saveIfNeeded();
    return key;
}

void keepMovedKey (korvo::platform::SecretStore& store, const juce::String& key)
{
    if (key.isEmpty())
        return;
    if (! store.contains (apiKeyItem))
        store.store (apiKeyItem, key);
    korvo::logLine (juce::String ("[AI] moved the model-service key out of the settings file into the secret store")
                    + (store.isPersistent() ? "" : " (memory only: enter it again next run)"));
}
} // namespace llm
