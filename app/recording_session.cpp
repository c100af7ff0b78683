#include "app/recording_session.h"

#include "app/track_text.h"
#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nv {

namespace {

const char* const kCaption = "Norvane Audio Recorder";

bool FileExists(const std::string& Path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(Path, ignored);
}

// The row number of a track file's own name ("Track07.wav" gives 7); 0 for
// any other name.
int TrackNumberOf(const std::string& Name)
{
    if (Name.size() < 11 || Name.rfind("Track", 0) != 0) return 0;
    const std::string digits = Name.substr(5, Name.size() - 9);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int number = std::stoi(digits);
    return number > 0 && TrackFileName(number) == Name ? number : 0;
}

}  // namespace

void SetUpSessionRecorder(mm::TMMWaveRecorder& Recorder)
{
    Recorder.SetBufferSize(8096);
    Recorder.SetNumBuffers(10);
    Recorder.SetDeviceID(0);
    Recorder.SetTimeFormat(mm::tfMillisecond);
    Recorder.SetCallBackMode(mm::cmWindow);
    Recorder.SetMaxRecordTime(-1);
    Recorder.SetMode(mm::mStereo);
    Recorder.SetBitLength(mm::b16Bit);
    Recorder.SetSampleRate(44100);
    Recorder.SetOverwriteExisting(true);
    Recorder.Wave()->SetTimeFormat(mm::tfMillisecond);
    Recorder.Wave()->SetFileMustExist(false);
}

TRecordingSession::TRecordingSession(mm::TMMWaveRecorder& Recorder, TTrackList& Tracks,
                                     std::function<std::string()> OutputFolder,
                                     std::function<TSplitSettings()> Settings, TEvents Events)
    : FRecorder(Recorder),
      FTracks(Tracks),
      FOutputFolder(std::move(OutputFolder)),
      FSettings(std::move(Settings)),
      FEvents(std::move(Events))
{
    FRecorder.OnData = [this](vcl::TObject*, mm::PWaveHdr Buffer) { RecBufferFilled(Buffer); };
    FRecorder.OnStop = [this](vcl::TObject*) { WaveRecorderStop(); };
    FRecorder.OnError = [this](vcl::TObject*, const std::string& Text) { RecorderReported(Text); };
}

TRecordingSession::~TRecordingSession()
{
    FRecorder.OnData = nullptr;
    FRecorder.OnStop = nullptr;
    FRecorder.OnError = nullptr;
    UnlockTrack();
}

bool TRecordingSession::Running() const { return FRecorder.GetState() & mm::dsStarted; }

int TRecordingSession::SelectedRow() const
{
    // Nothing current counts as the header row, so a recording never goes
    // into row 0.
    return std::max(0, FTracks.Row());
}

// ---- Record, the split and Stop ----------------------------------------------------

bool TRecordingSession::Record()
{
    // The question waits for the user: never while a track records.
    if (!Running() && !MayReplaceEarlierTracks()) return false;
    return StartTrack(Running());
}

bool TRecordingSession::StartTrack(bool Split)
{
    // A split that cannot start its track ends the recording: the message says
    // so before the reason.
    const std::string ended = Split ? "The recording ended: its next track could not be started.\n\n" : "";
    try {
        const std::string folder = FOutputFolder();
        if (!vcl::DirectoryExists(folder)) vcl::ForceDirectories(folder);
        if (FEvents.TrackStarting) FEvents.TrackStarting();
        StartNewTrack();
    } catch (vcl::Exception& E) {
        // The recorder's own text tells the user why nothing records.
        vcl::Application->MessageBox(ended + E.Message(), kCaption, vcl::MB_OK | vcl::MB_ICONERROR);
    } catch (std::exception& E) {
        vcl::Application->MessageBox(ended + E.what(), kCaption, vcl::MB_OK | vcl::MB_ICONERROR);
    }
    if (!Running()) {
        EndByItself(TSessionEnd::StartFailed);
        return false;
    }
    if (FEvents.TrackStarted) FEvents.TrackStarted();
    return true;
}

void TRecordingSession::StartNewTrack()
{
    // The ending track's row gets its last values before the selection
    // moves; the new row stays blank until the display's next tick.
    Tick();
    const int row = SelectedRow();
    if (row == FTracks.RowCount() - 1) FTracks.SetRowCount(FTracks.RowCount() + 1);
    FTracks.SetRow(row + 1);
    const int track = row + 1;
    const std::string folder = FOutputFolder();
    const std::string name = TrackFileName(track);
    FTracks.SetCell(ColNb, track, TrackNumberText(track));
    FTracks.SetCell(ColName, track, name);
    FTracks.SetRowFolder(track, folder);
    const std::string path = folder + "/" + name;
    // This split replaces an automatic one still on its way.
    FContinueAfterStop = false;
    FStopAsked = true;
    if (LockedElsewhere(path)) {
        FRecorder.Stop();
        throw vcl::Exception("The track file \"" + path +
                             "\" is being recorded by another Norvane Audio Recorder, so it is not replaced.");
    }
    // An earlier run's file is set aside until the new one exists: removed
    // then when the user agreed to replace it, kept under a free name when
    // the user was never asked.
    std::string aside;
    bool keepAside = false;
    if (EarlierFile(path) && FileExists(path)) {
        keepAside = !FReplaceAllowed;
        aside = keepAside ? FreeNameBeside(path) : folder + "/." + name + ".replaced";
        std::error_code failed;
        std::filesystem::rename(path, aside, failed);
        if (failed) {
            if (keepAside) {
                FRecorder.Stop();
                throw vcl::Exception("The track file \"" + path +
                                     "\" of an earlier recording could not be kept aside (" + failed.message() +
                                     "), so it is not replaced.");
            }
            aside.clear();
        }
    }
    // Setting the name ends a running recording: its file is finished first.
    FRecorder.Wave()->SetFileName(path);
    FLevelRing.Restart();  // the split test weighs this track's own levels only
    try {
        FLastReport.clear();
        FRecorder.Start();
        FStopAsked = false;
    } catch (...) {
        if (!aside.empty()) {
            std::error_code ignored;
            std::filesystem::rename(aside, path, ignored);
        }
        throw;
    }
    if (!aside.empty() && !keepAside) {
        std::error_code ignored;
        std::filesystem::remove(aside, ignored);
    }
    FRecordedThisRun.insert(path);
    FTrackRunning = Running();
    if (FTrackRunning) LockTrack(path);
}

void TRecordingSession::Stop()
{
    // A split still on its way must not start a track after Stop.
    FContinueAfterStop = false;
    FStopAsked = true;
    if (Running() && ShowLastValues())
        FRecorder.Stop();  // tells the overruns of the recording, if any, through OnError
}

void TRecordingSession::Abandon()
{
    FContinueAfterStop = false;
    FStopAsked = true;
}

// Asked once a program run, before the first recording that could replace a
// track file this run did not write: any "TrackNN.wav" from the next row on.
bool TRecordingSession::MayReplaceEarlierTracks()
{
    if (FReplaceAllowed) return true;
    const std::string folder = FOutputFolder();
    const int next = SelectedRow() + 1;
    int first = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const int number = TrackNumberOf(entry.path().filename().string());
        // A file another recorder records is never replaced: nothing to ask.
        const std::string path = entry.path().string();
        if (number >= next && (first == 0 || number < first) && EarlierFile(path) && FileExists(path) &&
            !LockedElsewhere(path))
            first = number;
    }
    if (first == 0) return true;
    const int answer = vcl::Application->MessageBox(
        "The output folder holds track files from an earlier recording, such as \"" + folder + "/" +
            TrackFileName(first) + "\".\n\nRecording replaces them. Replace them?",
        kCaption, vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_DEFBUTTON2);
    FReplaceAllowed = answer == vcl::IDYES;
    return FReplaceAllowed;
}

bool TRecordingSession::EarlierFile(const std::string& Path) const { return !FRecordedThisRun.count(Path); }

std::string TRecordingSession::FreeNameBeside(const std::string& Path)
{
    const std::filesystem::path path(Path);
    const std::string stem = (path.parent_path() / path.stem()).string();
    const std::string extension = path.extension().string();
    std::error_code ignored;
    for (int n = 1;; ++n) {
        const std::string name = stem + (n == 1 ? ".earlier" : ".earlier-" + std::to_string(n)) + extension;
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, ignored))) return name;
    }
}

// ---- the lock on the file being recorded --------------------------------------------

bool TRecordingSession::LockedElsewhere(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // releases the lock this test took
    return locked;
}

void TRecordingSession::LockTrack(const std::string& Path)
{
    UnlockTrack();
    // Advisory only: the recorder writes through its own descriptor.
    FLockFd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (FLockFd >= 0 && ::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) UnlockTrack();
}

void TRecordingSession::UnlockTrack()
{
    if (FLockFd >= 0) ::close(FLockFd);
    FLockFd = -1;
}

// ---- the 100 ms display ----------------------------------------------------------

void TRecordingSession::Tick()
{
    if (FRecorder.GetState() != (mm::dsOpen | mm::dsStarted)) return;
    // A track the writer has closed by itself (a full disk, a failed write),
    // or whose stop is under way, reads position 0: the cells keep the last
    // values written.
    if (!FRecorder.WaveFile()->FileOpen() || FRecorder.WaveIn()->Closing()) return;
    if (!FileExists(FRecorder.Wave()->FileName())) {
        StopWithoutFile();
        return;
    }
    std::int32_t position = 0;
    try {
        position = FRecorder.GetPosition();
    } catch (...) {
        // The device failed under the recording (lost, say) before a buffer's
        // notice told it: end the recording here, or every later tick and the
        // next notice would each show the same fault again.
        EndAfterFailure();
        throw;
    }
    const int row = SelectedRow();
    FTracks.SetCell(ColTime, row, TimeToTextMSec(position));
    FTracks.SetCell(ColSize, row, std::to_string(MSecToKBytes(position, FSettings().KBFactor)));
}

// Before a track ends, its row gets the values of its last records; false
// when the display found the track's file gone and ended the recording.
bool TRecordingSession::ShowLastValues()
{
    Tick();
    return Running() && !FRecorder.WaveIn()->Closing();
}

// ---- the split on silence and the size limit ------------------------------------------

void TRecordingSession::RecBufferFilled(mm::PWaveHdr lpWaveHdr)
{
    const std::int32_t position = FRecorder.GetPosition();
    const win::WAVEFORMATEX* format = FRecorder.GetPWaveFormat();
    if (format && NearsWaveSizeLimit(position, format->nAvgBytesPerSec)) {
        SplitBeforeSizeLimit();
        return;
    }
    const TSplitSettings settings = FSettings();
    const std::int64_t bufferMs = BufferMs(lpWaveHdr->dwBufferLength, format ? format->nAvgBytesPerSec : 0);
    if (!SplitMeasureRuns(position, settings.MinSec, settings.WhideGate, bufferMs, settings.AutoOn)) return;
    FLeftLevel = GetChannelLevel(*lpWaveHdr, false);
    FRightLevel = GetChannelLevel(*lpWaveHdr, true);
    FLevelRing.Add(FLeftLevel, FRightLevel, settings.WhideGate);
    if (!SplitTestRuns(position, settings.MinSec, settings.AutoOn)) return;
    if (!FLevelRing.IsSilent(settings.WhideGate, settings.NoiseGate)) return;
    // The size the display wrote last. A source faster than real time (the
    // file sound card) can reach the silence before the first display of
    // the track: nothing shown counts as 0, not as a failed recording.
    const std::int32_t shownKBytes = vcl::StrToIntDef(FTracks.Cell(ColSize, SelectedRow()), 0);
    FContinueAfterStop = SplitContinues(shownKBytes, settings.MinSec, settings.KBFactor);
    FStopAsked = true;
    if (!ShowLastValues()) return;
    FRecorder.Stop();  // completes once this buffer is written
    if (FEvents.Ended) FEvents.Ended(TSessionEnd::OnSilence);
}

// A track close to the largest size of a wave file ends as a split on
// silence does, whatever the split's setting: the next track starts once it
// is complete, and nothing on its way is lost to the limit.
void TRecordingSession::SplitBeforeSizeLimit()
{
    FContinueAfterStop = true;
    FStopAsked = true;
    FRecorder.Stop();
}

// After every stop of the recorder, with the device and the file closed.
void TRecordingSession::WaveRecorderStop()
{
    UnlockTrack();
    const bool wasRunning = FTrackRunning;
    FTrackRunning = false;
    if (FContinueAfterStop) {
        FContinueAfterStop = false;
        StartTrack(true);
        return;
    }
    if (FStopAsked || !wasRunning) return;
    FStopAsked = true;
    // At the size limit (reached before the split, Auto On or Off) the next
    // track starts as a split does; anything else has been told by the
    // recorder and leaves the window stopped.
    if (FRecorder.Wave()->WriteError() == mm::weSizeLimit)
        StartTrack(true);
    else
        EndByItself(TSessionEnd::ByItself);
}

void TRecordingSession::RecorderReported(const std::string& Text)
{
    FLastReport = Text;
    // At the size limit the recording goes on in the next track: nothing to tell.
    if (FRecorder.Wave()->WriteError() == mm::weSizeLimit) return;
    if (FEvents.Reported) FEvents.Reported(Text);
}

void TRecordingSession::EndByItself(TSessionEnd End)
{
    FContinueAfterStop = false;
    if (FEvents.Ended) FEvents.Ended(End);
}

// The stop of a device that has failed meets the same fault again; the one
// message is the first failure's, which the caller passes on.
void TRecordingSession::EndAfterFailure()
{
    FContinueAfterStop = false;
    FStopAsked = true;
    try {
        FRecorder.Stop();
    } catch (...) {
        // the same fault as the caller's: already on its way to the user
    }
    EndByItself(TSessionEnd::ByItself);
}

// The track's file was deleted under the recording (its folder removed, say):
// what follows would go nowhere, and a split would make the folder again and
// hide the loss.
void TRecordingSession::StopWithoutFile()
{
    const std::string path = FRecorder.Wave()->FileName();
    FContinueAfterStop = false;
    FStopAsked = true;
    FRecorder.Stop();
    EndByItself(TSessionEnd::ByItself);
    vcl::Application->MessageBox(
        "The track file \"" + path + "\" was deleted while it was recorded, so the recording was stopped.", kCaption,
        vcl::MB_OK | vcl::MB_ICONERROR);
}

}  // namespace nv
