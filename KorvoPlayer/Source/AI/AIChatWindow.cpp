// The assistant window, its chat view and the page host: options, natives, the reply record,
// the stream pump, the page heartbeat and the hang watchdog.
#include "AI/AIChatWindow.h"
#include "Platform/WorkArea.h"
#include "Platform/PlatformUtils.h"

#include "AI/LlmKey.h"
#include "AI/OnDeviceModel.h"
#include "Platform/SecretStore.h"
#include "Web/WebViewNativeHelpers.h"
#include "Platform/X11ClientWindows.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/LogLine.h"
#include "Utils/SharedSettings.h"
#include "Web/AgentToolNatives.h"
#include "Web/WebViewPageSetup.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace W = WebViewPageSetup;

namespace aichat_detail
{
juce::String argText (const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args[i].toString() : juce::String();
}

bool isNumber (const juce::var& v)
{
    return (v.isDouble() || v.isInt() || v.isInt64()) && std::isfinite ((double) v);
}

// The page's texts in the user's language, placed in the page's head.
juce::String stringsScript()
{
    return WebViewPageSetup::translatedStringsScript ({
        "AIAssistant", "NewChat", "Sessions", "Settings", "Send", "Stop", "AttachImage", "RemoveAttachment", "AnswerStopped",
        "ToolCallStopped", "AskAssistantPlaceholder", "ApiAddress", "ModelName", "Provider", "ApiKey", "ApiKeyStored", "ApiKeyInMemory",
        "ApiKeyNotStored", "ApiKeyPending", "ApiKeyPlaceholder", "Save", "Delete", "Reasoning", "SessionsDamaged", "SessionsNotSaved", "Untitled", "ToolCall",
        "CommandRanIn", "CommandRefused", "ChooseAProjectFolder",
    });
}

} // namespace aichat_detail

namespace AC = aichat_detail;

//==============================================================================
AIChatWindow::AIChatWindow (PlaybackEngine& e, MusicLibrary& l)
    : juce::DocumentWindow (TRANS ("AIAssistant"), juce::Colours::transparentBlack, juce::DocumentWindow::allButtons),
      engine (e), library (l)
{
    setOpaque (true);
    setBackgroundColour (Theme::Colours::chatWindowBackground);
    setTitleBarHeight (0);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    chatView = new ChatWebView (engine, library);
    chatView->setSize (1280, 720);
    setContentOwned (chatView, true);
    setBounds (getX(), getY(), 1280, 720);
    setResizable (true, true);
    setResizeLimits (800, 450, 1600, 1200);
    setLookAndFeel (&lookAndFeel);
    startHangWatchdog();
}

AIChatWindow::~AIChatWindow()
{
    watchdogRunning = false;
    heartbeatTimer.stopTimer();
    if (watchdogThread.joinable())
        watchdogThread.join();
    setLookAndFeel (nullptr);
}

void AIChatWindow::startHangWatchdog()
{
    if (watchdogRunning.exchange (true))
        return;
    heartbeatTimer.startTimer (500);
    // Started on the message thread: its own id is the one the report asks for a stack.
    const auto messageThreadId = (pid_t) ::syscall (SYS_gettid);
    watchdogThread = std::thread ([this, messageThreadId]
    {
        juce::Thread::setCurrentThreadName ("Hang watchdog");
        HangWatchdog::Env env;
        env.readCount = [this] { return heartbeatCount.load(); };
        env.wallMs = [] { return juce::Time::currentTimeMillis(); };
        // Slices, so that closing the player does not wait a whole second.
        env.sleepMs = [this] (int ms)
        {
            for (int slept = 0; slept < ms && watchdogRunning.load(); slept += 50)
                juce::Thread::sleep (50);
        };
        env.writeReport = [messageThreadId] (juce::int64 when)
        {
            juce::File written;
            writeHangReport (AppPaths::getLogsFolder(), juce::Time (when), messageThreadId, written);
        };
        HangWatchdog::run (env, watchdogRunning);
    });
}

void AIChatWindow::show()
{
    if (chatView != nullptr)
        chatView->noteShown();
    PlatformUtils::bringToFront (*this, true);
}

void AIChatWindow::closeButtonPressed()
{
    // Full screen is left before the window goes, so that it comes back as a normal window.
    if (isFullScreen())
        setFullScreen (false);
    juce::Component::SafePointer<AIChatWindow> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis != nullptr)
            safeThis->hideAfterClose();
    });
}

void AIChatWindow::hideAfterClose()
{
    if (chatView != nullptr)
        chatView->noteClosed();
    // Read while still framed: once let go, the window manager leaves the window at its frame's
    // corner and the framework takes the frame off that again.
    closedAt = getPosition();
    setVisible (false);
    if (onClosed)
        onClosed();
}

//==============================================================================
AIChatWindow::ChatWebView::ChatWebView (PlaybackEngine& e, MusicLibrary& l)
    : engine (e), library (l), unavailable (Theme::Colours::chatWindowBackground, Theme::Colours::dialogTextPrimary)
{
    setOpaque (true);
    addChildComponent (unavailable);
    // The key is read from the keyring now, off this thread, so that sending finds it in memory.
    korvo::platform::SecretStore::getInstance().lookupAsync (llm::apiKeyItem, {});
    loadWorkspaceRoots();

    juce::Component::SafePointer<ChatWebView> safeThis (this);
    const auto reply = [safeThis] (const juce::String& id, bool ok, const juce::var& data)
    {
        if (safeThis != nullptr)
            safeThis->rpcReply (id, ok, data);
    };
    devServerManager.getShared()->reply = reply;
    devServerManager.getShared()->emit = [safeThis] (const juce::String& root, const juce::String& stage, const juce::String& url, const juce::String& log)
    {
        if (safeThis != nullptr)
            safeThis->devServerEvent (root, stage, url, log);
    };
    commandRunner.getShared()->reply = reply;
    // Torrent downloads land only where the workspace gate lets them.
    resolveTorrentPath = [safeThis] (const juce::String& root, const juce::String& path, juce::String& error)
    {
        juce::File file;
        if (safeThis == nullptr || ! safeThis->resolveWorkspaceFile (root, path, file, error))
            return juce::File();
        return file;
    };
    commandRunner.getShared()->checkPath = [safeThis] (const juce::String& root, const juce::String& rel, juce::File& resolved, juce::String& reason)
    {
        if (safeThis == nullptr)
        {
            reason = "the chat is closing";
            return false;
        }
        return safeThis->resolveWorkspaceFile (root, rel, resolved, reason);
    };
}

AIChatWindow::ChatWebView::~ChatWebView()
{
    beginShutdown();
    stopTimer();
    if (torrentBridge != nullptr)
        torrentBridge->cancelAllTasks();
    imageChooser.reset();
    folderChooser.reset();
    // What the page's tools and the studios started ends with the window, also what is still
    // starting.
    projectBuildsStop->store (true);
    for (auto& [id, cancel] : std::exchange (toolCancels, {}))
        cancel();
    devServerManager.shutdown();
    commandRunner.shutdown();
    browser.reset();
    // Each client's destructor cancels its request and waits for its worker.
    clients.clear();
}

void AIChatWindow::ChatWebView::beginShutdown()
{
    shuttingDown = true;
}

void AIChatWindow::ChatWebView::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::chatWindowBackground);
}

void AIChatWindow::ChatWebView::resized()
{
    if (browser == nullptr)
    {
        if (getWidth() < 1 || getHeight() < 1 || shuttingDown.load())
            return;
        setupWebView();
    }
    browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

void AIChatWindow::ChatWebView::setupWebView()
{
    browser = std::make_unique<korvo::WebBrowserComponent> (makeOptions());
    // Without its process the chat is an empty window that answers nothing. The conversations
    // come back from the sessions file when the page loads anew; the commands and development
    // servers the chat started keep running, as they do across the stale-page reload.
    // Until the new page beats, a store prompt waits for it rather than going to the dead one.
    // An answer still streaming is stopped as Stop does: no page is left to take it, and the
    // page that comes back shows the conversation as it was saved.
    unavailable.standFor (*browser, "WebPageUnavailable", "AIChat", [this]
    {
        pageHasBeaten = false;
        for (auto& [rid, client] : clients)
            if (client != nullptr)
                client->cancel();
    });
    addAndMakeVisible (*browser);
    npSetWebViewOpaque (*browser, Theme::Colours::chatWindowBackground);
    browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}

//==============================================================================
juce::uint32 AIChatWindow::ChatWebView::nowMs() const
{
    return msCounter != nullptr ? msCounter() : juce::Time::getMillisecondCounter();
}

void AIChatWindow::ChatWebView::notePageHeartbeat()
{
    lastPageHeartbeatMs = nowMs();
    if (! std::exchange (pageHasBeaten, true) && ! pendingStorePrompt.isVoid())
        callPage ("__llmOnStorePrompt", std::exchange (pendingStorePrompt, {}));
}

bool AIChatWindow::ChatWebView::pageLooksHung() const
{
    const auto last = lastPageHeartbeatMs.load();
    const bool showing = pageIsShowing != nullptr ? pageIsShowing() : (browser != nullptr && browser->isShowing());
    return last != 0 && (juce::uint32) (nowMs() - last) > 30000u && showing;
}

void AIChatWindow::ChatWebView::pushStorePrompt (const juce::String& title, const juce::String& category, const juce::String& content)
{
    // Held by the var from the start: a prompt dropped for a hung page goes with it.
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("title", title);
    o->setProperty ("category", category);
    o->setProperty ("content", content);
    if (! pageHasBeaten)
    {
        pendingStorePrompt = juce::var (o.get());
        return;
    }
    if (! pageLooksHung())
        callPage ("__llmOnStorePrompt", juce::var (o.get()));
}

void AIChatWindow::ChatWebView::noteClosed()
{
    const auto last = lastPageHeartbeatMs.load();
    reloadOnNextShow = last != 0 && (juce::uint32) (nowMs() - last) > 15000u;
    // The view outlives its hidden window, and so did its dialogs: left over the player (modal
    // over all of it, with no chat to return to) until the user answered one, which then still
    // granted its folder. They go with the window, answered as cancelled.
    for (auto* dialog : { imageChooser.get(), folderChooser.get() })
        if (dialog != nullptr)
            dialog->cancel();
}

void AIChatWindow::ChatWebView::noteShown()
{
    // A page whose process ended comes back through Try again, which loads it anew.
    if (unavailable.isVisible())
        reloadOnNextShow = false;
    if (! shuttingDown.load() && (browser != nullptr || reloadSink != nullptr) && reloadOnNextShow.exchange (false))
    {
        if (reloadSink != nullptr)
            reloadSink();
        else
            browser->reload();
    }
    lastPageHeartbeatMs = nowMs();
}

//==============================================================================
bool AIChatWindow::ChatWebView::canPush() const noexcept
{
    return ! shuttingDown.load() && (browser != nullptr || pageScriptSink != nullptr);
}

void AIChatWindow::ChatWebView::evaluate (const juce::String& script)
{
    if (pageScriptSink != nullptr)
        pageScriptSink (script);
    else if (browser != nullptr)
        browser->evaluateJavascript (script);
}

void AIChatWindow::ChatWebView::callPage (const juce::String& function, const juce::var& argument)
{
    if (canPush())
        evaluate ("window." + function + " && " + function + "(" + juce::JSON::toString (argument) + ")");
}

void AIChatWindow::ChatWebView::rpcReply (const juce::String& requestId, bool ok, const juce::var& payload)
{
    toolCancels.erase (requestId);
    if (! canPush() || requestId.isEmpty())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", requestId);
    o->setProperty ("ok", ok);
    o->setProperty (ok ? "data" : "error", payload);
    callPage ("__llmRpcResult", juce::var (o));
}

juce::String AIChatWindow::ChatWebView::setting (const juce::String& key) const
{
    if (readSetting != nullptr)
        return readSetting (key);
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    return settings != nullptr ? settings->getValue (key) : juce::String();
}

juce::String AIChatWindow::ChatWebView::storedKey() const
{
    if (readStoredKey != nullptr)
        return readStoredKey();
    // Message thread: only what the store holds in memory (read when the window opened).
    return korvo::platform::SecretStore::getInstance().cached (llm::apiKeyItem).value_or (juce::String());
}

//==============================================================================
// Streaming.
namespace
{
// A stream as the pump takes it: at most half a megabyte of text of each kind per tick (some
// 17 MB a second, far more than a model writes), the rest kept here. A service that sends
// megabytes at once then reaches the page in pieces it lays out within a tick, instead of
// scripts of many megabytes; the stream counts as running until all of it went out, and its
// tool events wait behind the text before them.
class PacedStream final : public ChatStreamClient
{
public:
    static constexpr size_t maxBytesPerTick = 512 * 1024;

    explicit PacedStream (std::unique_ptr<ChatStreamClient> c) : inner (std::move (c)) {}

    void setApiUrl (const juce::String& url) override { inner->setApiUrl (url); }
    void setApiKey (const juce::String& key) override { inner->setApiKey (key); }
    void setModel (const juce::String& model) override { inner->setModel (model); }
    void setProvider (const juce::String& provider) override { inner->setProvider (provider); }
    void sendRequest (const juce::String& systemPrompt, const juce::Array<AIChatApiClient::ChatMessage>& messages,
                      const AIChatApiClient::RequestOptions& options) override
    {
        inner->sendRequest (systemPrompt, messages, options);
    }
    void cancel() override { inner->cancel(); }
    bool isRunning() const override { return inner->isRunning() || ! drained(); }
    bool isFinished() const override
    {
        if (! inner->isFinished())
            return false;
        // Everything the finished stream still holds joins the backlog first.
        take (text, inner->consumeNewText());
        take (reasoning, inner->consumeNewReasoning());
        events.addArray (inner->consumeNewToolEvents());
        return drained();
    }
    juce::int64 getStartTimeMs() const override { return inner->getStartTimeMs(); }
    juce::String consumeNewText() override { return next (text, inner->consumeNewText()); }
    juce::String consumeNewReasoning() override { return next (reasoning, inner->consumeNewReasoning()); }
    juce::Array<juce::var> consumeNewToolEvents() override
    {
        events.addArray (inner->consumeNewToolEvents());
        if (! text.empty() || ! reasoning.empty())
            return {};
        return std::exchange (events, {});
    }
    AIChatApiClient::FinalState takeFinalState() override { return inner->takeFinalState(); }

private:
    bool drained() const { return text.empty() && reasoning.empty() && events.isEmpty(); }

    static void take (std::string& backlog, const juce::String& fresh)
    {
        backlog.append (fresh.toRawUTF8(), fresh.getNumBytesAsUTF8());
    }

    // The next piece of a backlog, cut before a character that would not fit.
    static juce::String next (std::string& backlog, const juce::String& fresh)
    {
        take (backlog, fresh);
        auto n = std::min (backlog.size(), maxBytesPerTick);
        while (n < backlog.size() && n > 0 && ((unsigned char) backlog[n] & 0xC0) == 0x80)
            --n;
        const auto piece = juce::String::fromUTF8 (backlog.data(), (int) n);
        backlog.erase (0, n);
        return piece;
    }

    std::unique_ptr<ChatStreamClient> inner;
    mutable std::string text, reasoning;
    mutable juce::Array<juce::var> events;
};
} // namespace

void AIChatWindow::ChatWebView::sendChat (const NativeArgs& args)
{
    const auto rid = AC::argText (args, 2);
    if (rid.isEmpty())
        return;

    juce::String url, pageKey, model, provider, systemPrompt ("You are a helpful assistant.");
    AIChatApiClient::RequestOptions options;
    options.temperature = 1.0;
    options.maxTokens = 32768;
    if (args.size() > 0 && args[0].isObject())
    {
        const auto& c = args[0];
        url = c["url"].toString().trim();
        pageKey = c["apiKey"].toString().trim();
        model = c["model"].toString();
        provider = c["provider"].toString();
        if (c["systemPrompt"].toString().isNotEmpty())
            systemPrompt = c["systemPrompt"].toString();
        if (AC::isNumber (c["temperature"]))
            options.temperature = (double) c["temperature"];
        if (AC::isNumber (c["maxTokens"]))
            options.maxTokens = (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, (double) c["maxTokens"]);
        options.reasoningEffort = c["reasoningEffort"].toString();
        options.previousResponseId = c["previousResponseId"].toString();
        if (c["responseSchema"].isObject())
            options.responseSchema = c["responseSchema"];
        if (c["tools"].isArray())
            options.tools = c["tools"];
    }
    options.provider = provider;

    juce::Array<AIChatApiClient::ChatMessage> messages;
    if (args.size() > 1)
        if (auto* list = args[1].getArray())
            for (const auto& item : *list)
            {
                if (! item.isObject())
                    continue;
                AIChatApiClient::ChatMessage m;
                m.role = item["role"].toString();
                if (m.role.isEmpty())
                    m.role = "user";
                m.content = item["content"].toString();
                if (item["toolCalls"].isArray())
                    m.toolCalls = item["toolCalls"];
                m.toolCallId = item["toolCallId"].toString();
                m.name = item["name"].toString();
                if (auto* attachments = item["attachments"].getArray())
                    for (const auto& a : *attachments)
                        if (a.isObject() && (a["kind"].toString() == "image" || a["kind"].toString() == "video")
                            && a["path"].toString().isNotEmpty())
                            m.attachments.add (a["path"].toString());
                messages.add (m);
            }

    // The key lives in the secret store, never in the page: the page sends one only when the
    // user typed it, and a stored key goes only to the stored address.
    const auto storedUrl = setting ("aiChat_url");
    if (url.isEmpty())
        url = storedUrl;
    auto key = pageKey;
    if (key.isEmpty() && url.isNotEmpty() && url == storedUrl)
        key = storedKey();
    if (url.isNotEmpty() && pageKey.isNotEmpty())
    {
        const auto put = [this] (const char* name, const juce::String& value)
        {
            if (setting (name) == value)
                return;
            if (writeSetting != nullptr)
                writeSetting (name, value);
            else if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
                settings->setValue (name, value);
        };
        put ("aiChat_url", url);
        put ("aiChat_model", model);
        put ("aiChat_provider", provider);
        if (writeSetting == nullptr)
            if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
                settings->saveIfNeeded();
        if (storedKey() != pageKey)
        {
            if (storeKey != nullptr)
                storeKey (pageKey);
            else
                korvo::platform::SecretStore::getInstance().storeAsync (llm::apiKeyItem, pageKey);
        }
    }

    clients.erase (rid);
    auto client = makeClient != nullptr ? makeClient() : std::make_unique<ChatStreamAdapter>();
    client->setApiUrl (url);
    client->setApiKey (key);
    client->setModel (model);
    client->setProvider (provider);
    try
    {
        client->sendRequest (systemPrompt, messages, options);
    }
    catch (const std::system_error&)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("rid", rid);
        o->setProperty ("error", "the request could not be started (no thread)");
        o->setProperty ("elapsedMs", 0);
        o->setProperty ("promptTokens", 0);
        o->setProperty ("completionTokens", 0);
        o->setProperty ("responseId", juce::String());
        callPage ("__llmOnDone", juce::var (o));
        return;
    }
    clients[rid] = std::make_unique<PacedStream> (std::move (client));
    startTimer (30);
}

void AIChatWindow::ChatWebView::stopChat (const NativeArgs& args)
{
    const auto rid = AC::argText (args, 0);
    if (rid.isEmpty())
        return;
    if (auto it = clients.find (rid); it != clients.end() && it->second != nullptr)
        it->second->cancel();
}

void AIChatWindow::ChatWebView::getChatSettings()
{
    // Whether the key outlives this run is the keyring's to say, and asking it may wait on the
    // desktop: a worker asks, the answer goes to the page from the message thread.
    auto kept = keyOutlivesRun != nullptr ? keyOutlivesRun : [] { return korvo::platform::SecretStore::getInstance().isPersistent(); };
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    juce::Thread::launch ([safeThis, kept]
    {
        const bool persistent = kept();
        juce::MessageManager::callAsync ([safeThis, persistent]
        {
            auto* view = safeThis.getComponent();
            if (view == nullptr || view->shuttingDown.load())
                return;
            auto* o = new juce::DynamicObject();
            o->setProperty ("url", view->setting ("aiChat_url"));
            o->setProperty ("model", view->setting ("aiChat_model"));
            o->setProperty ("provider", view->setting ("aiChat_provider"));
            o->setProperty ("hasKey", view->storedKey().isNotEmpty());
            o->setProperty ("keyKept", persistent);
            // The granted folders as the native side honours them: the page's own storage
            // does not outlive the run.
            juce::Array<juce::var> roots;
            for (const auto& root : view->workspaceRoots)
                roots.add (root.getFullPathName());
            o->setProperty ("workspaceRoots", roots);
            view->callPage ("__llmOnChatSettings", juce::var (o));
        });
    });
}

void AIChatWindow::ChatWebView::emitChunk (const juce::String& rid, const juce::String& text, const juce::String& type)
{
    if (! canPush())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("rid", rid);
    o->setProperty ("type", type);
    o->setProperty ("text", text);
    callPage ("__llmOnChunk", juce::var (o));
}

void AIChatWindow::ChatWebView::emitToolEventChunk (const juce::String& rid, const juce::var& event)
{
    auto* source = event.getDynamicObject();
    if (! canPush() || source == nullptr)
        return;
    auto* o = new juce::DynamicObject();
    for (const auto& p : source->getProperties())
        o->setProperty (p.name, p.value);
    o->setProperty ("type", "tool_call");
    o->setProperty ("rid", rid);
    callPage ("__llmOnChunk", juce::var (o));
}

void AIChatWindow::ChatWebView::pushPieces (const juce::String& rid, ChatStreamClient& client)
{
    if (const auto reasoning = client.consumeNewReasoning(); reasoning.isNotEmpty())
        emitChunk (rid, reasoning, "reasoning");
    if (const auto text = client.consumeNewText(); text.isNotEmpty())
        emitChunk (rid, text, "content");
    for (const auto& event : client.consumeNewToolEvents())
        emitToolEventChunk (rid, event);
}

void AIChatWindow::ChatWebView::pump()
{
    if (clients.empty())
    {
        stopTimer();
        return;
    }
    juce::StringArray ended;
    for (auto& [rid, client] : clients)
    {
        if (client == nullptr)
        {
            ended.add (rid);
            continue;
        }
        bool finished = client->isFinished();
        const bool running = client->isRunning();
        // The worker sets finished before it clears running: an end between the two reads
        // shows as neither, and a second look at finished sees it.
        if (! finished && ! running)
            finished = client->isFinished();
        if (finished)
        {
            pushPieces (rid, *client);
            const auto state = client->takeFinalState();
            if (canPush())
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("rid", rid);
                if (state.error.isNotEmpty())
                    o->setProperty ("error", state.error);
                const auto start = client->getStartTimeMs();
                o->setProperty ("elapsedMs", start > 0 ? juce::Time::currentTimeMillis() - start : (juce::int64) 0);
                o->setProperty ("promptTokens", state.promptTokens);
                o->setProperty ("completionTokens", state.completionTokens);
                o->setProperty ("responseId", state.responseId);
                callPage ("__llmOnDone", juce::var (o));
            }
            ended.add (rid);
        }
        else if (running)
        {
            pushPieces (rid, *client);
        }
    }
    for (const auto& rid : ended)
        clients.erase (rid);
    if (clients.empty())
        stopTimer();
}

//==============================================================================
korvo::WebBrowserComponent::Options AIChatWindow::ChatWebView::makeOptions()
{
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    auto options = W::makeBaseOptions ("AIChat", Theme::Colours::chatWindowBackground);

    // Every native here answers the call at once with nothing; replies and data go to page
    // functions.
    const auto add = [&options, safeThis] (const char* name, std::function<void (ChatWebView&, const NativeArgs&)> body)
    {
        options = options.withNativeFunction (name, [safeThis, body] (const NativeArgs& args, W::Completion done)
        {
            if (safeThis != nullptr && ! safeThis->shuttingDown.load())
                body (*safeThis, args);
            done ({});
        });
    };

    // Chat and window.
    add ("llmSendChat", [] (ChatWebView& v, const NativeArgs& a) { v.sendChat (a); });
    add ("llmStopChat", [] (ChatWebView& v, const NativeArgs& a) { v.stopChat (a); });
    add ("llmGetChatSettings", [] (ChatWebView& v, const NativeArgs&) { v.getChatSettings(); });
    add ("llmOpenStorePrompts", [] (ChatWebView& v, const NativeArgs&)
    {
        if (v.onOpenStorePrompts)
            v.onOpenStorePrompts();
    });
    add ("llmWindowDrag", [] (ChatWebView& v, const NativeArgs&)
    {
        if (auto* peer = v.getPeer())
        {
            // The press that asks for it went to the page, which holds the pointer.
            const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
            if (v.browser == nullptr || ! v.browser->beginWindowMove (window))
                PlatformUtils::startWindowMoveDrag (window);
        }
    });
    add ("llmWindowZoom", [] (ChatWebView& v, const NativeArgs&)
    {
        if (auto* window = v.findParentComponentOfClass<AIChatWindow>())
            window->setFullScreen (! window->isFullScreen());
    });

    // Player.
    add ("llmGetNowPlaying", [] (ChatWebView& v, const NativeArgs&) { v.getNowPlaying(); });
    add ("llmPlaySong", [] (ChatWebView& v, const NativeArgs& a) { v.playSong (a); });
    add ("llmLookupTrack", [] (ChatWebView& v, const NativeArgs& a) { v.lookupTrack (a); });
    add ("llmGetTasteProfile", [] (ChatWebView& v, const NativeArgs&) { v.getTasteProfile(); });
    add ("llmGetAppleStatus", [] (ChatWebView& v, const NativeArgs&) { v.getAppleStatus(); });

    // Sessions, heartbeat, attachments.
    add ("llmSaveSessions", [] (ChatWebView& v, const NativeArgs& a) { v.saveSessions (a); });
    add ("llmLoadSessions", [] (ChatWebView& v, const NativeArgs&) { v.loadSessions(); });
    add ("llmChatHeartbeat", [] (ChatWebView& v, const NativeArgs&) { v.notePageHeartbeat(); });
    add ("llmPickImages", [] (ChatWebView& v, const NativeArgs& a) { v.pickImages (a); });
    add ("llmSaveImageBlob", [] (ChatWebView& v, const NativeArgs& a) { v.saveImageBlob (a); });

    // Snapshot, preview and capture for skins shown in the chat.
    add ("llmGetPlayerSnapshot", [] (ChatWebView& v, const NativeArgs& a) { v.getPlayerSnapshot (a); });
    add ("llmGetPlayerBackdrop", [] (ChatWebView& v, const NativeArgs& a) { v.getPlayerBackdrop (a); });
    add ("llmPreviewNative", [] (ChatWebView& v, const NativeArgs& a) { v.previewNative (a); });
    add ("llmCaptureWebViewShot", [] (ChatWebView& v, const NativeArgs& a) { v.captureWebViewShot (a); });

    // Inspection and diagnostics.
    add ("llmInspectWebview", [] (ChatWebView& v, const NativeArgs&) { v.inspectWebview(); });
    add ("llmDiagLog", [] (ChatWebView& v, const NativeArgs& a) { v.diagLog (a); });
    if (torrentBridge == nullptr)
    {
        W::TorrentDownloadBridge::Config config;
        config.resolvePath = [safeThis] (const juce::String& root, const juce::String& path, juce::String& error)
        {
            if (safeThis == nullptr || safeThis->resolveTorrentPath == nullptr)
            {
                error = "workspace folders are not available";
                return juce::File();
            }
            return safeThis->resolveTorrentPath (root, path, error);
        };
        torrentBridge = std::make_shared<W::TorrentDownloadBridge> (std::move (config));
    }

    // The agent tools: replies go where every other push of this view goes.
    const auto pageSink = [safeThis] (const juce::String& script)
    {
        if (safeThis != nullptr && safeThis->canPush())
            safeThis->evaluate (script);
    };
    W::OrganizeNativeContext organize;
    organize.library = &library;
    organize.getFormatManager = [&engine = engine]() -> juce::AudioFormatManager* { return &engine.formatManager; };
    organize.scriptSink = pageSink;
    options = W::withOrganizeNatives (options, organize);
    W::TorrentNativeContext torrents;
    torrents.bridge = torrentBridge;
    torrents.scriptSink = pageSink;
    options = W::withTorrentNatives (options, torrents);

    W::PickFolderContext picker;
    picker.scriptSink = pageSink;
    picker.pickerOpen = std::make_shared<std::atomic<bool>> (false);
    picker.title = TRANS ("ChooseAProjectFolder");
    picker.onFolderPicked = [safeThis] (const juce::File& folder)
    {
        if (safeThis != nullptr)
            safeThis->grantWorkspaceFolder (folder);
    };
    picker.chooser = [safeThis, title = picker.title] (const juce::File& initial, std::function<void (const juce::String&)> done)
    {
        if (safeThis == nullptr)
            return done ({});
        if (safeThis->chooseFolder != nullptr)
            return safeThis->chooseFolder (initial, std::move (done));
        // The chat's own dialog, kept above the chat's window; released in a later message,
        // outside its own callback.
        auto& dialog = safeThis->folderChooser;
        dialog = std::make_unique<korvo::platform::FileDialog> (title, initial, "*");
        dialog->setOwner (safeThis.getComponent());
        dialog->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [safeThis, answered = dialog.get(), done = std::move (done)] (const juce::Array<juce::File>& chosen)
                             {
                                 done (chosen.isEmpty() ? juce::String() : chosen[0].getFullPathName());
                                 juce::MessageManager::callAsync ([safeThis, answered]
                                 {
                                     // Not a dialog the page opened meanwhile.
                                     if (safeThis != nullptr && safeThis->folderChooser.get() == answered)
                                         safeThis->folderChooser.reset();
                                 });
                             });
    };
    options = W::withPickFolderNative (options, "llmPickFolder", picker);

    // Workspaces, user files, checkpoints, packaging. Natives given the completion answer it
    // once their worker has replied.
    const auto addDeferred = [&options, safeThis] (const char* name, std::function<void (ChatWebView&, const NativeArgs&, W::Completion)> body)
    {
        options = options.withNativeFunction (name, [safeThis, body] (const NativeArgs& args, W::Completion done)
        {
            if (safeThis != nullptr && ! safeThis->shuttingDown.load())
                body (*safeThis, args, std::move (done));
            else
                done ({});
        });
    };
    add ("llmStatPath", [] (ChatWebView& v, const NativeArgs& a) { v.statPath (a); });
    add ("llmReadUserFile", [] (ChatWebView& v, const NativeArgs& a) { v.readUserFile (a); });
    add ("llmListUserDir", [] (ChatWebView& v, const NativeArgs& a) { v.listUserDir (a); });
    add ("llmListSkinProjects", [] (ChatWebView& v, const NativeArgs& a) { v.listSkinProjects (a); });
    add ("llmDeleteProject", [] (ChatWebView& v, const NativeArgs& a) { v.deleteProject (a); });
    add ("llmFsList", [] (ChatWebView& v, const NativeArgs& a) { v.fsList (a); });
    add ("llmSearchCode", [] (ChatWebView& v, const NativeArgs& a) { v.searchCode (a); });
    add ("llmFsRead", [] (ChatWebView& v, const NativeArgs& a) { v.fsRead (a); });
    add ("llmFsWrite", [] (ChatWebView& v, const NativeArgs& a) { v.fsWrite (a); });
    addDeferred ("llmDownloadFile", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.downloadFile (a, std::move (d)); });
    add ("llmFsDelete", [] (ChatWebView& v, const NativeArgs& a) { v.fsDelete (a); });
    addDeferred ("llmFsMove", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.fsMove (a, std::move (d)); });
    addDeferred ("llmFsCopy", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.fsCopy (a, std::move (d)); });
    addDeferred ("llmPackageProject", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.packageProject (a, std::move (d)); });
    addDeferred ("llmUploadProject", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.uploadProject (a, std::move (d)); });
    addDeferred ("llmImportPath", [] (ChatWebView& v, const NativeArgs& a, W::Completion d) { v.importPath (a, std::move (d)); });
    add ("llmFetchUrl", [] (ChatWebView& v, const NativeArgs& a) { v.fetchUrl (a); });
    add ("llmDevStart", [] (ChatWebView& v, const NativeArgs& a) { v.devStart (a); });
    add ("llmDevStop", [] (ChatWebView& v, const NativeArgs& a) { v.devStop (a); });
    add ("llmGetNpmRegistry", [] (ChatWebView& v, const NativeArgs& a) { v.getNpmRegistry (a); });
    add ("llmSetNpmRegistry", [] (ChatWebView& v, const NativeArgs& a) { v.setNpmRegistry (a); });
    add ("llmRunNpm", [] (ChatWebView& v, const NativeArgs& a) { v.runNpm (a); });
    add ("llmRunCommand", [] (ChatWebView& v, const NativeArgs& a) { v.runCommand (a); });
    add ("llmTaskOutput", [] (ChatWebView& v, const NativeArgs& a) { v.taskOutput (a); });
    add ("llmTaskStop", [] (ChatWebView& v, const NativeArgs& a) { v.taskStop (a); });
    add ("llmCancelTools", [] (ChatWebView& v, const NativeArgs& a) { v.cancelTools (a); });
    // Studios.
    add ("llmSaveNowPlayingSkinProject", [] (ChatWebView& v, const NativeArgs& a) { v.saveSkinProject (a); });
    add ("llmBuildSkinProject", [] (ChatWebView& v, const NativeArgs& a) { v.buildSkinProject (a); });
    add ("llmApplySkinProject", [] (ChatWebView& v, const NativeArgs& a) { v.applySkinProject (a); });
    add ("llmPreviewSkinProject", [] (ChatWebView& v, const NativeArgs& a) { v.previewSkinProject (a); });
    add ("llmStopSkinPreview", [] (ChatWebView& v, const NativeArgs&) { v.stopSkinPreview(); });
    add ("llmGetNowPlayingSkinStatus", [] (ChatWebView& v, const NativeArgs&) { v.getSkinStatus(); });
    add ("llmSaveWallpaperProject", [] (ChatWebView& v, const NativeArgs& a) { v.saveWallpaperProject (a); });
    add ("llmBuildWallpaperProject", [] (ChatWebView& v, const NativeArgs& a) { v.buildWallpaperProject (a); });
    add ("llmApplyWallpaper", [] (ChatWebView& v, const NativeArgs& a) { v.applyWallpaper (a); });
    add ("llmSaveToolProject", [] (ChatWebView& v, const NativeArgs& a) { v.saveToolProject (a); });
    add ("llmBuildToolProject", [] (ChatWebView& v, const NativeArgs& a) { v.buildToolProject (a); });
    add ("llmOpenToolProject", [] (ChatWebView& v, const NativeArgs& a) { v.openToolProject (a); });
    add ("llmCheckpoint", [] (ChatWebView& v, const NativeArgs& a) { v.checkpoint (a); });
    options = W::withOpenUrlNative (options, "llmOpenUrl", W::OpenUrlPolicy::LocalDevServer);
    options = W::withRevealPathNative (options, "llmRevealPath", [safeThis] (const juce::File& f)
    {
        return safeThis != nullptr && safeThis->canRevealPath (f);
    });
    // Workspace pages come from an origin of their own: the page's natives stay out of reach of
    // whatever the model wrote there.
    options = options.withOriginResourceProvider (workspaceOrigin(), [safeThis] (const juce::String& path) -> std::optional<W::Resource>
    {
        if (safeThis == nullptr)
            return std::nullopt;
        return safeThis->serveWorkspaceFile (path);
    });

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("llm");
    provider.spaFallback = true;
    provider.allowCover = true;
    provider.allowImg = true;
    provider.htmlTransform = [] (const juce::String& html) { return html.replace ("<!--korvo-strings-->", AC::stringsScript()); };
    options = options.withResourceProvider (W::makeDistProvider (provider));

    W::PageNotifyContext notify;
    notify.getTarget = [safeThis]() -> juce::Component*
    {
        return safeThis != nullptr ? safeThis->findParentComponentOfClass<AIChatWindow>() : nullptr;
    };
    notify.onActivate = [] (juce::Component* target)
    {
        if (auto* window = dynamic_cast<AIChatWindow*> (target))
            window->show();
    };
    return W::withPageNotify (options, notify);
}
