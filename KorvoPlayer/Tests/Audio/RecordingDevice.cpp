/*
 * Stands in for a sound card: a thread asks the callback for stereo blocks and appends them to a
 * shared Recording. A device is opened, then started with a callback; stopping joins the thread
 * before the callback is let go. callbackLock guards the callback pointer, and the recording has
 * its own lock for the samples. RecordingDeviceType hands the same recording and speed to each
 * device it creates.
 */
#include "RecordingDevice.h"
#include "AudioThreadAllocations.h"

namespace korvotest
{
RecordingDevice::RecordingDevice (const juce::String& name, std::shared_ptr<Recording> rec, double speedFactor)
    : juce::AudioIODevice (name, "Recording"), juce::Thread ("RecordingDevice"), recording (std::move (rec)),
      speed (speedFactor)
{
}

RecordingDevice::~RecordingDevice()
{
    close();
}

juce::String RecordingDevice::open (const juce::BigInteger&, const juce::BigInteger& outputChannels,
                                    double sampleRate, int bufferSizeSamples)
{
    // The thread must be stopped first, since run() reads rate and bufferSize without a lock.
    close();
    rate = sampleRate > 0 ? sampleRate : 44100.0;
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : 512;
    outputs = outputChannels;
    opened = true;
    return {};
}

void RecordingDevice::close()
{
    stop();
    opened = false;
}

void RecordingDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! opened || newCallback == nullptr)
        return;
    stop();
    // Called before the thread starts, so the callback is prepared before its first block.
    newCallback->audioDeviceAboutToStart (this);
    {
        const juce::ScopedLock sl (callbackLock);
        callback = newCallback;
    }
    startThread (juce::Thread::Priority::high);
}

void RecordingDevice::stop()
{
    // A fast device may be inside a long callback on a loaded machine; killing it would crash.
    stopThread (30000);
    // Taking the pointer out means a second stop() notifies nobody, and the notification runs
    // outside the lock.
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::ScopedLock sl (callbackLock);
        old = callback;
        callback = nullptr;
    }
    if (old != nullptr)
        old->audioDeviceStopped();
}

void RecordingDevice::run()
{
    juce::AudioBuffer<float> buffer (2, bufferSize);
    // 512 frames at 44100 Hz last 11.6 ms at speed 1 and 1.16 ms at speed 10; a speed of 0 or less
    // turns pacing off.
    const double blockMs = speed > 0 ? 1000.0 * bufferSize / rate / speed : 0.0;
    double next = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        if (holdCallbacks.load())
        {
            wait (1);
            // Moving the deadline along keeps the held time from being made up in a burst.
            next = juce::Time::getMillisecondCounterHiRes();
            continue;
        }

        buffer.clear();
        const double callStart = juce::Time::getMillisecondCounterHiRes();
        {
            const juce::ScopedLock sl (callbackLock);
            const alloc::CallbackScope counted;
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2,
                                                            bufferSize, {});
        }
        const double over = juce::Time::getMillisecondCounterHiRes() - callStart - callbackBudgetMs.load();
        {
            std::lock_guard<std::mutex> l (recording->lock);
            if (callbackBudgetMs.load() > 0.0 && over > 0.0)
            {
                ++recording->dropouts;
                // An overrun is recorded as silence before the late block: 5 ms over at 44100 Hz
                // and speed 1 gives 220 frames. These are not added to framesDelivered.
                const auto gap = (size_t) (over * rate / 1000.0 * juce::jmax (1.0, speed));
                recording->left.insert (recording->left.end(), gap, 0.0f);
                recording->right.insert (recording->right.end(), gap, 0.0f);
            }
            recording->left.insert (recording->left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + bufferSize);
            recording->right.insert (recording->right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + bufferSize);
        }
        recording->framesDelivered += bufferSize;
        ++recording->blocks;

        if (blockMs > 0.0)
        {
            // The deadline advances by exact block lengths, so the fraction lost in the
            // whole-millisecond sleep does not build up. A late block resets it instead.
            next += blockMs;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (next > now)
                juce::Thread::sleep (juce::jmax (0, (int) (next - now)));
            else
                next = now;
        }
        else
        {
            juce::Thread::yield();
        }
    }
}

RecordingDeviceType::RecordingDeviceType (double speedFactor) : juce::AudioIODeviceType ("Recording"), speed (speedFactor) {}

juce::StringArray RecordingDeviceType::getDeviceNames (bool wantInputNames) const
{
    if (wantInputNames)
        return {};
    return { "Recorder" };
}

int RecordingDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return (! asInput && device != nullptr) ? 0 : -1;
}

juce::AudioIODevice* RecordingDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    // An empty name selects the only device.
    if (outputDeviceName.isNotEmpty() && outputDeviceName != "Recorder")
        return nullptr;
    lastDevice = new RecordingDevice ("Recorder", recording, speed);
    return lastDevice;
}
} // namespace korvotest
