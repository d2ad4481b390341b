// Runs one download through the download manager in a process of its own, so that a test can
// kill it with SIGKILL half-way, or time it: korvo_torrent_runner <resume file> <.torrent or magnet>
// <folder> <data folder> [download limit in bytes per second]. Prints "state <text>" lines as the
// task moves, when the first bytes arrived, "progress N %" at each tenth and the time from start to
// completion; exits 0 once completed, 1 on failure.
#include "Utils/AppPaths.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 5 && argc != 6)
    {
        std::cerr << "usage: korvo_torrent_runner <resume file> <.torrent or magnet> <folder> <data folder> [limit bytes/s]\n";
        return 2;
    }
    AppPaths::setDataFolderOverride (juce::File (juce::String (argv[4])));
    TorrentDownloadManager::Config config;
    config.resumeFile = juce::File (juce::String (argv[1]));
    config.bootstrapTrackers = [] { return std::vector<std::string> {}; };
    TorrentDownloadManager manager (config);
    if (argc == 6)
        manager.setSpeedLimitBps (juce::String (argv[5]).getLargeIntValue());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const juce::String source (argv[2]);
    const auto folder = juce::File (juce::String (argv[3]));
    const auto id = source.startsWith ("magnet:") ? manager.startMagnetDownload (source, folder, {}, false, nullptr, nullptr, nullptr)
                                                  : manager.startTorrentDownload (juce::File (source), folder, {}, false, nullptr, nullptr, nullptr);
    if (id.isEmpty())
    {
        std::cout << "refused" << std::endl;
        return 1;
    }
    juce::String last;
    const auto seconds = [&] { return juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 2); };
    bool anyBytes = false;
    int tenths = -1;
    for (;;)
    {
        TorrentDownloadManager::TaskSnapshot s;
        manager.getSnapshot (id, s);
        if (s.state != last)
        {
            last = s.state;
            std::cout << "state " << last << " at " << seconds() << " s" << std::endl;
        }
        if (! anyBytes && s.bytesDone > 0)
        {
            anyBytes = true;
            std::cout << "first bytes at " << seconds() << " s (peers " << s.peers << ")" << std::endl;
        }
        if (s.bytesTotal > 0 && (int) (s.bytesDone * 10 / s.bytesTotal) > tenths)
        {
            tenths = (int) (s.bytesDone * 10 / s.bytesTotal);
            std::cout << "progress " << tenths * 10 << " % at " << seconds() << " s" << std::endl;
        }
        if (s.state == "completed")
        {
            std::cout << "completed " << s.bytesTotal << " bytes in " << seconds() << " s" << std::endl;
            return 0;
        }
        if (s.state == "failed")
        {
            std::cout << "error " << s.error << std::endl;
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}
