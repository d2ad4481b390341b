/*
 * Stands in for JUCE's audio device layer, so that tests can drive the choice of device without
 * hardware, and adds helpers that wait for a recovery or gather log lines and change messages. The
 * device type holds the list of names; plugging edits that list and then notifies the listeners. A
 * device it creates gets its own copy of the rates and keeps its state through later edits of the
 * list. Sample blocks are never asked for: a callback hears only that a device is about to start
 * or has stopped.
 */
#pragma once

#include <gtest/gtest.h>

#include "KorvoPch.h"
#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace korvotest
{
// A device that opens at any rate it lists and renders nothing: enough for the device
// manager's bookkeeping of which device runs, at what rate, through which type.
class SimDevice : public juce::AudioIODevice
{
public:
    SimDevice (const juce::String& name, const juce::String& type, juce::Array<double> r)
        : juce::AudioIODevice (name, type), rates (std::move (r)) {}
    ~SimDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512, 2048 }; }
    int getDefaultBufferSize() override { return 512; }
    // A positive rate or buffer size is taken as given, without a look at the lists; otherwise the
    // first listed rate and 512 apply. With the type's default rates, open (.., 0, 0) gives 44100
    // and 512. The empty string returned means success.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double sampleRate, int bufferSize) override
    {
        rate = sampleRate > 0 ? sampleRate : rates.getFirst();
        buffer = bufferSize > 0 ? bufferSize : 512;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb == nullptr)
            return;
        cb->audioDeviceAboutToStart (this);
        callback = cb;
    }
    // The callback is cleared before it is told, so isPlaying() is already false inside
    // audioDeviceStopped() and a second stop tells nobody. That lets close() run again from the
    // destructor.
    void stop() override
    {
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return buffer; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // 3 is binary 11: channels 0 and 1, matching the two output names.
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::Array<double> rates;
    double rate = 44100.0;
    int buffer = 512;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// A device type whose device list a test changes: plugging and unplugging tell the device
// manager as a real type's hot-plug notice does.
class SimDeviceType : public juce::AudioIODeviceType
{
public:
    SimDeviceType (const juce::String& typeName, juce::StringArray deviceNames, juce::String defaultDevice)
        : juce::AudioIODeviceType (typeName), names (std::move (deviceNames)), defaultName (std::move (defaultDevice)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : names;
    }
    // Gives -1 while the default device is unplugged, since its name is then not in the list.
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? -1 : names.indexOf (defaultName); }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return (d == nullptr || asInput) ? -1 : names.indexOf (d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the device. An unplugged name gives null, so reopening fails until plugIn()
    // lists it again.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        if (! names.contains (output))
            return nullptr;
        return new SimDevice (output, getTypeName(), rates);
    }

    // With `notify` false the name goes silently, and listeners hear of it only at the next
    // notice. A device already open is not stopped here.
    void unplug (const juce::String& name, bool notify = true)
    {
        names.removeString (name);
        if (notify)
            callDeviceChangeListeners();
    }
    // The name goes to the end: A, B after unplugging and replugging A is B, A, so indexes may
    // shift. Listeners are told even if the name was already listed.
    void plugIn (const juce::String& name)
    {
        names.addIfNotAlreadyThere (name);
        callDeviceChangeListeners();
    }

    juce::StringArray names;
    juce::String defaultName;
    juce::Array<double> rates { 44100.0, 48000.0, 96000.0, 192000.0 };
};

// After the loss of `name` was told into `told` ("lost <name>", "back <name>"): the track waits,
// and once the device is plugged in again its return is told and the track plays on.
inline void expectPlaysOnOncePluggedIn (PlaybackEngine& engine, SimDeviceType& sim, const juce::String& name,
                                        const juce::StringArray& told)
{
    // `told` must be the live array the test's listener appends to, as it is read again while the
    // message loop runs. A "back" entry left from an earlier round would meet that half of the
    // condition at once.
    EXPECT_FALSE (engine.isPlaying.load());
    sim.plugIn (name);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return told.contains ("back " + name) && engine.isPlaying.load(); }, 20000))
        << told.joinIntoString (", ");
}

// Collects log lines while alive.
struct LogCapture : juce::Logger
{
    void logMessage (const juce::String& m) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (m);
    }
    // Counts lines, not occurrences: a line holding the fragment twice adds one.
    int count (const juce::String& fragment) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (auto& l : lines)
            n += l.contains (fragment) ? 1 : 0;
        return n;
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
    // Declared last, so it is built after the lock and the lines and destroyed before them.
    korvotest::ScopedLogger installed { *this };
};

// Runs `fn` for a change from whichever broadcaster it is added to; adding and removing it is up
// to the user, and `fn` must not be empty.
struct ChangeForwarder : juce::ChangeListener
{
    explicit ChangeForwarder (std::function<void()> f) : fn (std::move (f)) {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { fn(); }
    std::function<void()> fn;
};
} // namespace korvotest
