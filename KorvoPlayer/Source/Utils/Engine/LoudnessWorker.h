#pragma once

#include "Utils/Engine/AudioLoudnessAnalyzer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The transport bar's loudness measurement thread ("LoudnessWorker"). Only the newest request
// counts: a measurement overtaken by a newer request is dropped and the newer file measured
// next. Results reach the message thread through an asynchronous call that does nothing once
// the worker is gone. The measurement checks the stop request between reads, so destruction
// does not wait for a long file.
class LoudnessWorker : private juce::Thread
{
public:
    // Nothing (no formats to measure with) posts nothing.
    using Measure = std::function<std::optional<AudioLoudnessAnalyzer::Result> (const juce::String& path,
                                                                                 const AudioLoudnessAnalyzer::StopRequest&)>;
    using Delivery = std::function<void (const juce::String& path, const AudioLoudnessAnalyzer::Result&)>;

    // `measure` runs on the worker (empty path never reaches it); `deliver` on the message thread.
    LoudnessWorker (Measure measure, Delivery deliver);
    ~LoudnessWorker() override;

    // Message thread.
    void requestAnalysis (const juce::String& absolutePath);


private:
    void run() override;

    Measure measure;
    Delivery deliver;
    juce::CriticalSection lock;
    juce::String pendingPath, inProgressPath;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};
