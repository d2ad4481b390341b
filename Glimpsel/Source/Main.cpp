#include "Platform/DesktopSession.h"
#include "WidgetHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// A borderless top-level window holding one widget; it follows the widget's size.
class WidgetWindow final : public juce::Component, private juce::ComponentListener
{
public:
    explicit WidgetWindow (glimpsel::WidgetHost::Setup setup) : host (std::move (setup))
    {
        setName ("Glimpsel");
        addAndMakeVisible (host);
        host.addComponentListener (this);
        setSize (host.getWidth(), host.getHeight());
        setTopLeftPosition (glimpsel::windowPlace (host.getSettings().position, { getWidth(), getHeight() },
                                                   MiniPlayerPlacement::currentScreens()));
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        // A window manager may place a new window itself; the kept place is asked for again.
        juce::MessageManager::callAsync ([w = juce::Component::SafePointer<WidgetWindow> (this), p = getPosition()]
        {
            if (w != nullptr)
                w->setTopLeftPosition (p);
        });
        colourScheme.start ([this] (PlatformUtils::PortalColourScheme::Scheme s)
        {
            host.setDark (s == PlatformUtils::PortalColourScheme::Scheme::dark);
        });
    }

    ~WidgetWindow() override { host.removeComponentListener (this); }

    void resized() override { host.setBounds (getLocalBounds()); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (host.getWidth(), host.getHeight());
    }

    glimpsel::WidgetHost host;
    PlatformUtils::PortalColourScheme colourScheme;
};

class GlimpselApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Glimpsel"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        glimpsel::WidgetHost::Setup setup;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--preview")
                setup.preview = true;
            else if (args[i] == "--name" && i + 1 < args.size())
            {
                setup.name = args[++i];
                if (! glimpsel::WidgetSettings::isValidName (setup.name))
                {
                    std::fprintf (stderr, "Glimpsel: a widget name takes letters, digits, '-' and '_' (at most 64)\n");
                    setApplicationReturnValue (2);
                    quit();
                    return;
                }
            }
            else if (args[i] == "--help")
            {
                std::printf ("Usage: Glimpsel [--name NAME] [--preview]\n"
                             "  --name NAME  which widget: its family, options and place are kept under this name\n"
                             "  --preview    show the sample track; nothing is asked of the player\n"
                             "Right-click the widget for its size, options, controls and Quit.\n");
                quit();
                return;
            }
            else
            {
                std::fprintf (stderr, "Glimpsel: unknown argument \"%s\" (see --help)\n", args[i].toRawUTF8());
                setApplicationReturnValue (2);
                quit();
                return;
            }
        }
        window = std::make_unique<WidgetWindow> (std::move (setup));
    }

    void shutdown() override { window.reset(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<WidgetWindow> window;
};
} // namespace

START_JUCE_APPLICATION (GlimpselApplication)
