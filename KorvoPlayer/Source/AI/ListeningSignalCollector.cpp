#include "AI/ListeningSignalCollector.h"

int ListeningSignalCollector::getSignalCount() const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    return 0;
}

BehavioralProfile ListeningSignalCollector::computeProfileForDays (int) const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    return {};
}

juce::String ListeningSignalCollector::buildBehavioralSummary (int) const
{
    return {};
}

juce::var ListeningSignalCollector::buildTrendAnalysisJson() const
{
    const std::lock_guard<std::mutex> guard (signalLock);
    auto* o = new juce::DynamicObject();
    o->setProperty ("hasEnoughData", false);
    o->setProperty ("totalPlaysCurrent", 0);
    o->setProperty ("totalPlaysPrevious", 0);
    o->setProperty ("genreTrends", juce::Array<juce::var>());
    return juce::var (o);
}
