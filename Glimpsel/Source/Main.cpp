/*
 * Reads the command line into a widget setup and then opens one window, which lives until JUCE
 * shuts the application down. Bad arguments print to stderr, set exit code 2 and quit; --help
 * prints and quits with the default code. On those paths no window is ever made.
 */
#include "WidgetWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class GlimpselApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Glimpsel"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    // One process shows one widget, so several widgets on a desktop need several instances.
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
                // The increment consumes the value, so the loop does not take it for an option. A
                // --name in last place has no value and ends up in the unknown-argument branch.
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
        glimpsel::followDesktopScale();
        window = std::make_unique<glimpsel::WidgetWindow> (std::move (setup));
    }

    // JUCE calls this after an early quit() too, when the window is still null; resetting a null
    // pointer does nothing.
    void shutdown() override { window.reset(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<glimpsel::WidgetWindow> window;
};
} // namespace

START_JUCE_APPLICATION (GlimpselApplication)
