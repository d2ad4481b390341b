#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "DSP/DspEffectBank.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/DspChatClient.h"

#include <array>

class PlaybackEngine;

// The host of the built-in page "dsp": ten effects of the chain with live analysis, their
// parameters, the node graph's editor, graph presets and export. The page reaches the host only
// through natives; the host answers through page functions and, for the live analysis, through
// browser events sent only while the view shows. Every value from the page is held to the
// effect's schema and goes through the processor's own setter. Message thread only.
class WebViewDSPComponent : public juce::Component,
                            private juce::Timer
{
public:
    // The engine may be null (tests); any effect pointer of the bank may be null.
    WebViewDSPComponent (PlaybackEngine* engine, const DspEffectBank& bank);
    ~WebViewDSPComponent() override;

    std::function<void (int)> onToggleEffect;
    std::function<void()> onOpenDspPanel;
    std::function<void()> onOpenAiChatWindow;

    // The options the web view is built from; public so the natives run without a display.
    korvo::WebBrowserComponent::Options makeOptions();

    // The state the page shows, as one compact JSON line.
    juce::String buildDataJson() const;
    void injectData();
    // One parameter of one effect (0..9 in snapshot order), held to the effect's schema.
    void setParameter (int effectIndex, const juce::String& key, const juce::var& value);
    // The spectrum, node-level and scope events of one tick.
    void pushFftData();

    // The folder of the graph presets ("dsp_presets" in the data folder).
    static juce::File presetsDir();
    // Test seam: the folder used instead of presetsDir().
    juce::File presetsFolderOverride;

    // Test seam for the export dialog: given the suggested file, answers the chosen file (or
    // none) through the callback, on the message thread. Unset: the system's save dialog.
    std::function<void (const juce::File& suggested, std::function<void (const juce::File&)>)> chooseExportFile;

    // Test seam: receives every script and event meant for the page, instead of the web view.
    std::function<void (const juce::String& script)> pageScriptSink;
    std::function<void (const juce::String& name, const juce::var& payload)> pageEventSink;

    // The assistant's client, made on first use; without a factory the assistant is unavailable.
    std::function<std::unique_ptr<DspChatClient>()> makeChatClient;
    // Where the stored assistant settings and key come from (defaults: the user settings and
    // the secret store). Replaceable for tests.
    std::function<juce::String (const juce::String& key)> readSetting;
    std::function<juce::String()> readStoredKey;
    static constexpr const char* noCredentialsError = "No API credentials. Open the AI Chat window and configure the API key first.";

    // Assistant natives and the pump the timer runs.
    void sendAiChat (const juce::Array<juce::var>& args);
    void stopAiChat();
    void getAiConfig();
    void pumpAiChat();
    bool isAiChatActive() const noexcept { return aiChatActive; }

    korvo::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    bool isPageReady() const noexcept { return pageReady; }
    void handlePageReady();
    // What shows in place of the page when its process did not start or ended; empty while the
    // page can show. Try again loads it anew with the effects' current state.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }
    // The display bins of the latest tick.
    const std::array<float, 128>& getDisplayBins() const noexcept { return fftDisplayBins; }
    bool isTicking() const noexcept { return isTimerRunning(); }

    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // The label of equaliser response point i of n (20 Hz to 20 kHz, logarithmic).
    static juce::String responseLabel (int index, int numPoints);
    static float responseFrequency (int index, int numPoints) noexcept;

    // The effect names of the snapshot, in setter index order.
    static constexpr int numEffects = 10;
    static const std::array<const char*, numEffects>& effectNames();
    // The texts the page is handed in the user's language: the script its head runs.
    static juce::String pageStringsScript();

private:
    void timerCallback() override;
    void setupWebView();
    void callPage (const juce::String& prefix, const juce::var& argument);
    void emitEvents (const std::vector<std::pair<juce::String, juce::var>>& events);
    bool pageCallsPossible() const noexcept { return webView != nullptr || pageScriptSink != nullptr; }
    juce::File presetFolder() const;

    // Natives.
    void setZavivBypassed (const juce::Array<juce::var>& args);
    void getZavivState();
    void updateZavivGraph (const juce::Array<juce::var>& args);
    juce::var savePreset (const juce::Array<juce::var>& args);
    void listPresets();
    void loadPreset (const juce::Array<juce::var>& args);
    juce::var deletePreset (const juce::Array<juce::var>& args);
    void exportGraph (const juce::Array<juce::var>& args);
    void saveDspConfig();
    void emitAiChunk (const juce::String& text, const juce::String& type);
    void emitAiDone (const juce::String& error);
    DspChatClient* chatClient();

    std::unique_ptr<korvo::WebBrowserComponent> webView;
    bool pageReady = false;
    PageUnavailableNotice::View unavailable;
    // A page loaded again after its process ended is laid out once more when it is ready: the
    // new process draws nothing until the view's size changes.
    bool relayoutWhenReady = false;
    std::unique_ptr<DspChatClient> aiClient;
    bool aiChatActive = false;

    std::array<float, 128> fftDisplayBins {};
    juce::var fftEventObject;
    juce::Array<juce::var>* fftBinArray = nullptr; // the "bins" array inside fftEventObject
    std::unique_ptr<korvo::platform::FileDialog> exportChooser;

    PlaybackEngine* playbackEngine;
    DspEffectBank bank;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebViewDSPComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewDSPComponent)
};
