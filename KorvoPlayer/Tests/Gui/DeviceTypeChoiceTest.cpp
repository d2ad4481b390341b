// Another output device type chosen in the settings window's device list opens that type's
// device at once: the message thread (the window, the transport) does not stop meanwhile. Before,
// the framework's manager slept 1.5 s between closing the open device and opening the new
// type's, and the whole window froze for that long at every change of type.
#include <gtest/gtest.h>
#include "Audio/SimulatedDevices.h"
#include "Gui/WindowTestKit.h"
#include "UI/SettingsPanel.h"
#include <chrono>
#include <fstream>

namespace devicetypechoice
{
using namespace korvotest;

// Nanoseconds this thread has run and waited to run, from the kernel's scheduler counts.
double runnableMs()
{
    std::ifstream in ("/proc/thread-self/schedstat");
    unsigned long long ran = 0, waited = 0;
    in >> ran >> waited;
    return (double) (ran + waited) / 1.0e6;
}

// The list among `parent`'s descendants that offers `item`.
juce::ComboBox* listOffering (juce::Component& parent, const juce::String& item)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* list = dynamic_cast<juce::ComboBox*> (child))
            for (int i = 0; i < list->getNumItems(); ++i)
                if (list->getItemText (i) == item)
                    return list;
        if (auto* found = listOffering (*child, item))
            return found;
    }
    return nullptr;
}

using DeviceTypeChoice = SettingsOverLoadedWindow;

TEST_F (DeviceTypeChoice, OpensTheNewTypeWithoutHoldingTheWindow)
{
    auto& devices = mc->getPlaybackEngine().getDeviceManager();
    devices.addAudioDeviceType (std::make_unique<SimDeviceType> ("SimA", juce::StringArray { "Desk" }, "Desk"));
    devices.addAudioDeviceType (std::make_unique<SimDeviceType> ("SimB", juce::StringArray { "Phones" }, "Phones"));
    devices.closeAudioDevice();
    devices.setCurrentAudioDeviceType ("SimA", true);
    ASSERT_NE (nullptr, devices.getCurrentAudioDevice());

    auto* panel = openSettings();
    ASSERT_NE (nullptr, panel);
    auto* types = listOffering (*panel, "SimB");
    ASSERT_NE (nullptr, types) << "no device type list in the settings window";
    ASSERT_EQ ("SimA", types->getText());

    // Time the thread was neither running nor waiting for a core: asleep. A busy machine
    // makes the switch slower but leaves this near zero.
    const auto started = std::chrono::steady_clock::now();
    const auto runnableBefore = runnableMs();
    types->setText ("SimB", juce::sendNotificationSync);
    const auto runnable = runnableMs() - runnableBefore;
    const auto held = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    const auto asleep = held - runnable;

    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (nullptr, device);
    EXPECT_EQ ("SimB", device->getTypeName());
    EXPECT_EQ ("Phones", device->getName());
    EXPECT_TRUE (device->isPlaying());
    // The framework's pause is a 1.5 s sleep; opening a simulated device sleeps next to nothing.
    EXPECT_LT (asleep, 1000.0) << "the message thread slept " << asleep << " ms of the " << held << " ms it was held";
    devices.closeAudioDevice();
}
} // namespace devicetypechoice
