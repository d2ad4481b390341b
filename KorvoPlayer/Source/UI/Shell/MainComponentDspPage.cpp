// The web DSP page: built on first showing with the engine's effects, re-filled on every
// showing once it has reported ready.
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MainComponentInternal.h"
#include "UI/PageManager.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/WebViewDSPComponent.h"

// Hands the page manager a factory and a preparer for the DSP slot, so pageManager must already
// exist. Both run later; the page's callbacks reach the window through a safe pointer, which turns
// null once the window is deleted.
void MainComponent::setupDspPage()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    pageManager->setPageFactory (PageManager::Slot::Dsp, [safeThis]() -> std::unique_ptr<juce::Component>
    {
        // Without an effect bank no page is built, because the page's constructor takes the bank
        // by reference.
        if (safeThis == nullptr || safeThis->playbackEngine.effectBank == nullptr)
            return nullptr;
        auto& engine = safeThis->playbackEngine;
        auto page = std::make_unique<WebViewDSPComponent> (&engine, *engine.effectBank);
        juce::Component::SafePointer<WebViewDSPComponent> safePage (page.get());
        page->onToggleEffect = [safeThis, safePage] (int position)
        {
            if (safeThis == nullptr)
                return;
            auto& e = safeThis->playbackEngine;
            int n = 0;
            e.forEachEffectToggle ([&n, position] (const char*, int, std::function<bool()> isEnabled, std::function<void (bool)> setEnabled)
            {
                // The position counts toggles in visiting order from 0, so 2 flips the third. A
                // position outside the range flips nothing, yet the notification below still goes
                // out.
                if (n++ == position)
                    setEnabled (! isEnabled());
            });
            e.notifyDspStateChanged();
            // The page may be gone or not ready by now; the engine's change stands either way.
            if (safePage != nullptr && safePage->isPageReady())
                safePage->injectData();
        };
        page->makeChatClient = [] { return std::make_unique<ChatClientAdapter<AIChatApiClient>>(); };
        page->onOpenDspPanel = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->showDspPanel();
        };
        page->onOpenAiChatWindow = [safeThis]
        {
            if (safeThis != nullptr && safeThis->toolsManager != nullptr)
                safeThis->toolsManager->showAIChatWindow();
        };
        return page;
    });

    pageManager->setPagePreparer (PageManager::Slot::Dsp, [] (juce::Component& component)
    {
        // The cast yields null for a component of another type, which is then left alone.
        if (auto* page = dynamic_cast<WebViewDSPComponent*> (&component); page != nullptr && page->isPageReady())
            page->injectData();
    });
}
