/*
 * Turns an ordered list of tracks into playlist text and saves it. The three builders share one
 * signature, so a plain function pointer selects the format. exportTracks shows the save dialog
 * and passes the answer to finishExport, which fetches the tracks, builds the text, writes it and
 * reports how that went. The builders end lines with a bare LF, and writeExportFile converts the
 * whole text in one place.
 */
#include "PlaylistExport.h"
#include "Platform/FileDialog.h"

#include "UI/Controls/NotificationManager.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Utils/StringUtil.h"

namespace PlaylistExport
{
juce::String buildExportContentM3U (const juce::Array<MusicFile>& tracks)
{
    juce::String out ("#EXTM3U\n");
    for (auto& t : tracks)
    {
        // The cast below drops any fraction: a duration of 215.8 without an artist starts the line
        // as "#EXTINF:215,Unknown - ".
        const auto artist = t.artist.isEmpty() ? juce::String ("Unknown") : t.artist;
        out << "#EXTINF:" << (juce::int64) t.duration << "," << artist << " - " << StringUtil::fallbackTitle (t.title, t.filePath) << "\n"
            << t.filePath << "\n";
    }
    return out;
}

juce::String buildExportContentTXT (const juce::Array<MusicFile>& tracks)
{
    juce::String out;
    for (auto& t : tracks)
        out << t.filePath << "\n";
    return out;
}

juce::String buildExportContentDetailed (const juce::Array<MusicFile>& tracks)
{
    juce::String out;
    for (auto& t : tracks)
        out << StringUtil::fallbackTitle (t.title, t.filePath) << " | " << t.artist << " | " << StringUtil::formatDuration (t.duration) << " | "
            << t.filePath << "\n";
    return out;
}

bool writeExportFile (const juce::File& target, const juce::String& text, juce::String& error)
{
    // Each LF gains a CR here, so the text handed in must not contain CR LF already.
    const auto crlf = text.replace ("\n", "\r\n");
    // The pointer refers to storage owned by crlf, which therefore has to live until the write
    // returns. The length passed on counts bytes, not characters.
    const auto* utf8 = crlf.toRawUTF8();
    return korvo::safeio::writeFileAtomically (target, utf8, std::strlen (utf8), error);
}

void finishExport (juce::Component* owner, const juce::File& target, const TrackSource& source, ContentBuilder builder)
{
    // A cancelled dialog ends here without a toast or a log line.
    if (target == juce::File() || target.getFullPathName().isEmpty() || builder == nullptr)
        return;
    // An unset source counts as an empty list, and a file is still written: with the M3U builder
    // it holds just the header line.
    const auto tracks = source ? source() : juce::Array<MusicFile>();
    juce::String error;
    const bool ok = writeExportFile (target, builder (tracks), error);
    if (! ok)
        korvo::logLine ("[PlaylistExport] could not write " + target.getFullPathName() + ": " + error);
    NotificationManager::getInstance().showInAppToast (owner, ok ? TRANS ("ExportSucceeded") : TRANS ("ExportFailed"),
                                                       ok ? target.getFullPathName() : target.getFullPathName() + ": " + error,
                                                       ok ? NotificationToast::Style::Success : NotificationToast::Style::Error, {},
                                                       nullptr);
}

void exportTracks (juce::Component* owner, const juce::String& dialogTitle, const juce::String& patterns, TrackSource source,
                   ContentBuilder builder)
{
    // The dialog lives until its answer has been handled: the answer holds the last reference.
    auto chooser = std::make_shared<korvo::platform::FileDialog> (dialogTitle, juce::File(), patterns);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [chooser, safe = juce::Component::SafePointer<juce::Component> (owner), source = std::move (source), builder] (
                              const juce::Array<juce::File>& chosen)
                          {
                              // The owner can be deleted while the dialog is open; nothing is
                              // written then.
                              if (safe == nullptr)
                                  return;
                              // Indexing an empty juce::Array yields a default File, so a
                              // cancelled dialog needs no test of its own here.
                              finishExport (safe.getComponent(), chosen[0], source, builder);
                          });
}
} // namespace PlaylistExport
