#include "Support/TestUtil.h"
#include "Support/KeptFiles.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace korvotest
{
namespace buildpaths
{
extern const char* const sourceDir;
extern const char* const pluginBundle;
extern const char* const refusingPluginBundle;
extern const char* const readStallModule;
extern const char* const closeCheckModule;
}

juce::File testSourceDir() { return juce::File (buildpaths::sourceDir); }
juce::File testPluginBundle() { return juce::File (buildpaths::pluginBundle); }
juce::File refusingPluginBundle() { return juce::File (buildpaths::refusingPluginBundle); }
juce::String readStallModulePath() { return buildpaths::readStallModule; }
juce::String closeCheckModulePath() { return buildpaths::closeCheckModule; }

TempDir::TempDir()
{
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getNonexistentChildFile ("korvo-test-" + juce::String (juce::Time::currentTimeMillis()), "", false);
    dir.createDirectory();
}

TempDir::~TempDir() { dir.deleteRecursively(); }

bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

int runCommand (const juce::String& command)
{
    const int rc = std::system (command.toRawUTF8());
    return WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
}

juce::String runShell (const juce::String& command, int* exitCode)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { "sh", "-c", command + " 2>&1" }))
        return {};
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (30000);
    if (exitCode != nullptr)
        *exitCode = (int) child.getExitCode();
    return out;
}

std::vector<DamagedVersion> damagedVersions (const juce::String& goodText, const juce::String& nestOpen,
                                             const juce::String& nestClose, juce::int64 sizeLimit)
{
    const auto writeText = [] (juce::String text) { return [text] (const juce::File& f) { f.replaceWithText (text); }; };
    juce::String deep;
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < 300000; ++i) out << nestOpen;
        for (int i = 0; i < 300000; ++i) out << nestClose;
        deep = out.toString();
    }
    return {
        { "garbage", [] (const juce::File& f) { f.replaceWithData ("\x00\xff\x13garbage{{<<\x01", 15); } },
        { "truncated", writeText (goodText.substring (0, goodText.length() / 2)) },
        { "nested 300,000 levels", writeText (deep) },
        { "larger than the limit", [goodText, sizeLimit] (const juce::File& f)
          {
              f.replaceWithText (goodText);
              // Sparse: the size without writing it.
              [[maybe_unused]] const auto r = ::truncate (f.getFullPathName().toRawUTF8(), (off_t) sizeLimit + 1);
          } },
    };
}

juce::Array<juce::File> damagedCopiesOf (const juce::File& file)
{
    return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
}

void expectEachKeptAside (const juce::File& file, const juce::File& log, const std::vector<DamagedVersion>& versions,
                          std::function<void()> load, std::function<void()> useAfter)
{
    // loadFileAsData appends to its block: a fresh one per read.
    const auto bytesOf = [] (const juce::File& f) { juce::MemoryBlock b; f.loadFileAsData (b); return b; };
    for (const auto& v : versions)
    {
        SCOPED_TRACE (v.what.toStdString());
        for (auto& f : damagedCopiesOf (file))
            f.deleteFile();
        log.deleteFile();
        v.write (file);
        const auto bytes = bytesOf (file);

        load();
        const auto kept = damagedCopiesOf (file);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (bytesOf (kept[0]) == bytes);
        const auto logText = log.loadFileAsString();
        EXPECT_EQ (juce::StringArray::fromLines (logText.trim()).size(), 1) << logText;
        EXPECT_TRUE (logText.contains (kept[0].getFileName())) << logText;

        useAfter();
        EXPECT_TRUE (bytesOf (kept[0]) == bytes);
    }
}

void writeSilentWav (const juce::File& f, double seconds, double sampleRate, int channels)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), sampleRate, (unsigned int) channels, 16, {}, 0));
    juce::AudioBuffer<float> buffer (channels, (int) (sampleRate * seconds));
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
ScopedEnv::ScopedEnv (const char* n, const juce::String& value) : name (n)
{
    if (const char* old = std::getenv (n))
        previous = old;
    ::setenv (n, value.toRawUTF8(), 1);
    ::tzset();
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
    ::tzset();
}
} // namespace korvotest
