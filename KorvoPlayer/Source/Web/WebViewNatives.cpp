#include "Web/WebViewPageSetup.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/LogLine.h"

namespace WebViewPageSetup
{
Options withPostedNative (const Options& options, const juce::String& name, juce::Component* component, PostedHandler handler)
{
    return options.withNativeFunction (name,
                                       [component, handler] (const NativeArgs& args, Completion done)
                                       {
                                           juce::Component::SafePointer<juce::Component> safe (component);
                                           NativeArgs copy (args);
                                           juce::MessageManager::callAsync ([safe, copy, handler]
                                                                            {
                                                                                if (safe != nullptr && handler)
                                                                                    handler (safe.getComponent(), copy);
                                                                            });
                                           done (juce::var());
                                       });
}

Options withPageNatives (const Options& options, PageNatives natives)
{
    return options
        .withNativeFunction ("pageReady",
                             [natives] (const NativeArgs&, Completion done)
                             {
                                 if (natives.onReady)
                                     natives.onReady();
                                 done (juce::var());
                             })
        .withNativeFunction ("refreshPage",
                             [natives] (const NativeArgs&, Completion done)
                             {
                                 if (natives.onRefresh)
                                     natives.onRefresh();
                                 juce::MessageManager::callAsync ([natives]
                                                                  {
                                                                      auto* browser = natives.getBrowser ? natives.getBrowser() : nullptr;
                                                                      if (browser != nullptr)
                                                                          browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
                                                                  });
                                 done (juce::var());
                             })
        .withNativeFunction ("navigateTo",
                             [natives] (const NativeArgs& args, Completion done)
                             {
                                 if (args.size() > 0)
                                 {
                                     const auto target = args[0].toString();
                                     juce::MessageManager::callAsync ([natives, target]
                                                                      {
                                                                          if (natives.getBrowser && natives.getBrowser() == nullptr)
                                                                              return;
                                                                          if (natives.onNavigate)
                                                                              natives.onNavigate (target);
                                                                      });
                                 }
                                 done (juce::var());
                             });
}

//==============================================================================
juce::String stripTerminalColourSequences (const juce::String& text)
{
    juce::String out;
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] == 27 && i + 1 < text.length() && text[i + 1] == '[')
        {
            int j = i + 2;
            while (j < text.length() && ! (text[j] >= 64 && text[j] <= 126))
                ++j;
            i = j; // the final byte is dropped too
            continue;
        }
        out += juce::String::charToString (text[i]);
    }
    return out;
}

bool isLoopbackServerAddress (const juce::String& text, int port)
{
    for (const juce::String prefix : { "http://127.0.0.1:", "http://localhost:" })
    {
        if (! text.startsWith (prefix))
            continue;
        const auto rest = text.substring (prefix.length());
        int digits = 0;
        while (digits < rest.length() && juce::CharacterFunctions::isDigit (rest[digits]))
            ++digits;
        const auto next = digits < rest.length() ? rest[digits] : (juce::juce_wchar) 0;
        if (digits == 0 || digits > 5 || (next != 0 && next != '/' && next != '?' && next != '#'))
            return false;
        const int value = rest.substring (0, digits).getIntValue();
        return value >= 1 && value <= 65535 && (port <= 0 || value == port);
    }
    return false;
}

bool openUrlAllowed (const juce::String& text, OpenUrlPolicy policy)
{
    switch (policy)
    {
        case OpenUrlPolicy::WebOnly:
        {
            const auto scheme = juce::URL (text).getScheme();
            return scheme == "http" || scheme == "https";
        }
        case OpenUrlPolicy::LocalDevServer:
            return isLoopbackServerAddress (text);
        case OpenUrlPolicy::AnyUrl:
            return text.isNotEmpty();
    }
    return false;
}

juce::String escapeForLog (const juce::String& text, size_t maxBytes)
{
    return korvo::escapeForLog (text, maxBytes);
}

Options withOpenUrlNative (const Options& options, const juce::String& name, OpenUrlPolicy policy)
{
    return options.withNativeFunction (name,
                                       [policy] (const NativeArgs& args, Completion done)
                                       {
                                           const auto text = stripTerminalColourSequences (args.size() > 0 ? args[0].toString() : juce::String());
                                           if (openUrlAllowed (text, policy))
                                               launchUrl (juce::URL (text));
                                           done (true);
                                       });
}

Options withRevealPathNative (const Options& options, const juce::String& name, std::function<bool (const juce::File&)> allow)
{
    return options.withNativeFunction (name,
                                       [allow] (const NativeArgs& args, Completion done)
                                       {
                                           if (args.size() > 0)
                                           {
                                               const auto path = args[0].toString();
                                               if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
                                               {
                                                   const juce::File file (path);
                                                   if (file.exists() && (! allow || allow (file)))
                                                       revealFile (file);
                                               }
                                           }
                                           done (true);
                                       });
}

Options withPageLogNative (const Options& options, const juce::String& name, const juce::String& tag)
{
    return options.withNativeFunction (name,
                                       [tag] (const NativeArgs& args, Completion done)
                                       {
                                           // Page text is escaped: a line break in it must not start a forged log line.
                                           if (args.size() >= 2)
                                               juce::Logger::writeToLog ("[" + escapeForLog (tag, pageLogTagMaxBytes) + "] "
                                                                         + escapeForLog (args[0].toString(), pageLogTagMaxBytes) + " "
                                                                         + escapeForLog (args[1].toString()));
                                           done (true);
                                       });
}

Options withPageNotify (const Options& options, PageNotifyContext context)
{
    return options.withNativeFunction ("pageNotify",
                                       [context] (const NativeArgs& args, Completion done)
                                       {
                                           const auto title = args.size() > 0 ? args[0].toString() : juce::String();
                                           const auto message = args.size() > 1 ? args[1].toString() : juce::String();
                                           const bool success = args.size() > 2 ? (bool) args[2] : true;

                                           juce::MessageManager::callAsync ([context, title, message, success]
                                                                            {
                                                                                auto* target = context.getTarget ? context.getTarget() : nullptr;
                                                                                if (target != nullptr)
                                                                                    if (auto* window = dynamic_cast<juce::TopLevelWindow*> (target->getTopLevelComponent()))
                                                                                        if (window->isActiveWindow())
                                                                                            return;

                                                                                std::function<void()> onClick;
                                                                                if (context.getTarget)
                                                                                    onClick = [context]
                                                                                    {
                                                                                        juce::MessageManager::callAsync ([context]
                                                                                                                         {
                                                                                                                             auto* t = context.getTarget();
                                                                                                                             if (t == nullptr)
                                                                                                                                 return;
                                                                                                                             if (context.onActivate)
                                                                                                                                 context.onActivate (t);
                                                                                                                             else if (auto* w = dynamic_cast<juce::DocumentWindow*> (t))
                                                                                                                             {
                                                                                                                                 w->setVisible (true);
                                                                                                                                 w->toFront (true);
                                                                                                                             }
                                                                                                                         });
                                                                                    };

                                                                                NotificationManager::getInstance().showSystemNotification (
                                                                                    title.isEmpty() ? juce::JUCEApplicationBase::getInstance() != nullptr
                                                                                                          ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                                                                                                          : juce::String ("KorvoPlayer")
                                                                                                    : title,
                                                                                    message,
                                                                                    success ? NotificationToast::Style::Success : NotificationToast::Style::Error,
                                                                                    onClick, {}, juce::Image(), {});
                                                                            });
                                           done (juce::var());
                                       });
}
} // namespace WebViewPageSetup
