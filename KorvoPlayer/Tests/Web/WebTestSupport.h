#pragma once

#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"
#include "Library/MusicFile.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace korvotest
{
// Calls a native of an options value as the page would and runs the message loop until it
// answers; the answer is void and `answered` false when none came within the time.
struct NativeAnswer
{
    bool answered = false;
    juce::var value;
};

inline NativeAnswer callNative (const WebViewPageSetup::Options& options, const juce::String& name,
                                const juce::Array<juce::var>& args, int timeoutMs = 20000)
{
    NativeAnswer result;
    const auto& natives = options.getNativeFunctions();
    const auto it = natives.find (name);
    EXPECT_NE (it, natives.end()) << name.toStdString();
    if (it == natives.end())
        return result;

    auto box = std::make_shared<std::pair<std::atomic<bool>, juce::var>>();
    auto lock = std::make_shared<std::mutex>();
    it->second (args, [box, lock] (juce::var v)
                {
                    const std::lock_guard<std::mutex> g (*lock);
                    box->second = v;
                    box->first = true;
                });
    result.answered = runMessageLoopUntil ([box] { return box->first.load(); }, timeoutMs);
    const std::lock_guard<std::mutex> g (*lock);
    result.value = box->second;
    return result;
}

// Takes every log line while it exists.
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() = default;
    void logMessage (const juce::String& m) override
    {
        const std::lock_guard<std::mutex> g (lock);
        lines.add (m);
    }
    juce::StringArray get()
    {
        const std::lock_guard<std::mutex> g (lock);
        return lines;
    }

private:
    std::mutex lock;
    juce::StringArray lines;
    korvotest::ScopedLogger installed { *this };
};

inline juce::String json (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// A value with its object properties in name order, for comparing values that crossed the
// page bridge (JavaScript and the JSON parser need not keep property order).
inline juce::var canonical (const juce::var& v)
{
    if (auto* o = v.getDynamicObject())
    {
        std::map<juce::String, juce::var> sorted;
        for (const auto& p : o->getProperties())
            sorted[p.name.toString()] = canonical (p.value);
        auto* copy = new juce::DynamicObject();
        for (const auto& [name, value] : sorted)
            copy->setProperty (name, value);
        return juce::var (copy);
    }
    if (auto* a = v.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& e : *a)
            copy.add (canonical (e));
        return copy;
    }
    return v;
}

inline juce::String sameAs (const juce::String& expectedJson)
{
    return expectedJson.isEmpty() ? juce::String() : json (canonical (juce::JSON::fromString (expectedJson)));
}
// A lossless library track of three minutes, titled after its file.
inline MusicFile libraryTrack (const juce::String& path, const juce::String& artist, const juce::String& album, const juce::String& genre)
{
    MusicFile r;
    r.filePath = path;
    r.fileName = juce::File (path).getFileName();
    r.title = r.fileName.upToLastOccurrenceOf (".", false, false);
    r.artist = artist;
    r.album = album;
    r.genre = genre;
    r.folder = "Music";
    r.duration = 180.0;
    r.format = "FLAC";
    r.audioQuality = MusicFile::qualityLossless;
    r.year = "1994";
    return r;
}
} // namespace korvotest
