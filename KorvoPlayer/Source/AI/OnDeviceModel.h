#pragma once

#include "KorvoPch.h"

#include <cstdint>

// The on-device model's three entry points. On macOS they reach the system's own model; here
// they reach an OpenAI-compatible model server on this machine, at the loopback address of the
// setting "aiLocalModelUrl" (empty: none). Any thread may call them; callbacks come on a
// generation thread of the bridge's own, one after another, onDone last and exactly once.
extern "C"
{
typedef void (*KorvoOnDeviceTokenFn) (const char* text, void* userCtx);
typedef void (*KorvoOnDeviceDoneFn) (const char* errorOrNull, int32_t status, void* userCtx);

// The setting is set and GET <base>/models answers 200 within a second.
bool korvoAppleFoundationAvailable();
// Starts a streamed generation; null (after a synchronous onDone with the reason) when none
// could start. onDone(null, output bytes / 4) ends a success, onDone(message, 0) a failure.
void* korvoAppleFoundationGenerate (const char* prompt, const char* instructions, KorvoOnDeviceTokenFn onToken,
                                    KorvoOnDeviceDoneFn onDone, void* userCtx);
// Asks a running generation to stop; it then ends through onDone. Unknown handles do nothing.
void korvoAppleFoundationCancel (void* handle);
}

namespace llm::ondevice
{
inline constexpr const char* settingKey = "aiLocalModelUrl";
// The base URL the bridge uses (normalised), or empty when the setting is empty or not a
// loopback address. Tests set it directly; the player reads the setting.
void setBaseUrlForTesting (const char* url);
// Why no generation can start: names the configured address (or the empty setting).
juce::String unavailableText();
// Ends every running generation and waits for their threads (at shut-down).
void shutdown();
} // namespace llm::ondevice
