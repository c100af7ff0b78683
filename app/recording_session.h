// TRecordingSession: the recorder window's recording, without the window.
// It runs the Record command (the first track, a split by hand, the next
// track after a split on silence or at a wave file's size limit), Stop, the
// 100 ms display of the track's time and size, and the end of a recording by
// itself, over the window's recorder and track list. It decides which earlier
// file a track may replace, asks the user only when nothing records, and
// holds an advisory lock on the file it records so that another running
// recorder never replaces or removes it. Everything runs on the
// user-interface thread (the recorder's events come there).
#pragma once

#include "app/silence_split.h"
#include "engine/transport/wave_recorder.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace nv {

// The grid's columns.
constexpr int ColNb = 0;
constexpr int ColName = 1;
constexpr int ColTime = 2;
constexpr int ColSize = 3;

// What the session needs of the track list: row 0 is the header, each
// further row one track; Row is the selected row (below 0: none).
class TTrackList {
public:
    virtual ~TTrackList() = default;
    virtual int RowCount() const = 0;
    virtual void SetRowCount(int Count) = 0;
    virtual int Row() const = 0;
    virtual void SetRow(int Row) = 0;
    virtual std::string Cell(int Col, int Row) const = 0;
    virtual void SetCell(int Col, int Row, const std::string& Text) = 0;
    // The folder the row's track was recorded in.
    virtual void SetRowFolder(int Row, const std::string& Folder) = 0;
};

// The split's controls as they stand at each captured buffer.
struct TSplitSettings {
    std::int32_t NoiseGate = 25;
    std::int32_t WhideGate = 8;
    std::int32_t MinSec = 7;
    bool AutoOn = false;
    std::int32_t KBFactor = 172;
};

// Gives a recorder the settings the session records with: 8096-byte buffers,
// 10 of them, device 0, milliseconds, window callbacks, no time limit,
// 16-bit stereo at 44100 Hz, replacing an existing file.
void SetUpSessionRecorder(mm::TMMWaveRecorder& Recorder);

// How a recording ended without Stop.
enum class TSessionEnd {
    OnSilence,    // a split on silence with no next track: the track was too short
    ByItself,     // the recorder ended it (full disk, failed write, lost device, file gone)
    StartFailed,  // Record, or the next track of a split, did not start
};

class TRecordingSession {
public:
    struct TEvents {
        // Before the recorder starts a track: the window gives the meters to
        // the recorder and closes the monitoring input on the same device.
        std::function<void()> TrackStarting;
        // After a track has started in the selected row.
        std::function<void()> TrackStarted;
        std::function<void(TSessionEnd)> Ended;
        // The recorder's report (OnError); shown once its event has returned.
        std::function<void(const std::string&)> Reported;
    };

    // Takes over the recorder's OnData, OnStop and OnError.
    TRecordingSession(mm::TMMWaveRecorder& Recorder, TTrackList& Tracks, std::function<std::string()> OutputFolder,
                      std::function<TSplitSettings()> Settings, TEvents Events);
    ~TRecordingSession();
    TRecordingSession(const TRecordingSession&) = delete;
    TRecordingSession& operator=(const TRecordingSession&) = delete;

    // The Record command: with nothing recording it asks once about an
    // earlier run's tracks, then starts the next row's track; while a track
    // records it splits. False when no track started (declined, refused or
    // failed; a failure has been told).
    bool Record();
    // The next row's track, without the question (a split).
    void StartNewTrack();
    // Ends the running track; no next track follows.
    void Stop();
    // The 100 ms display: the selected row's time and size while the track
    // is written; the cells keep the last values once it is not.
    void Tick();
    // Closing: a split on its way starts nothing.
    void Abandon();

    bool Running() const;
    const std::string& LastReport() const { return FLastReport; }

    // A file beside Path that no file holds yet, for an earlier run's track
    // kept aside: "Track03.earlier.wav", then "Track03.earlier-2.wav", ...
    static std::string FreeNameBeside(const std::string& Path);
    // Whether another open file description holds a lock on Path's file.
    static bool LockedElsewhere(const std::string& Path);

private:
    // Starts the next row's track, telling a failure (of a split, as the end
    // of the recording); false when none runs.
    bool StartTrack(bool Split);
    void RecBufferFilled(mm::PWaveHdr lpWaveHdr);
    void WaveRecorderStop();
    bool ShowLastValues();
    void RecorderReported(const std::string& Text);
    void SplitBeforeSizeLimit();
    void EndByItself(TSessionEnd End);
    void StopWithoutFile();
    void EndAfterFailure();
    bool MayReplaceEarlierTracks();
    bool EarlierFile(const std::string& Path) const;
    void LockTrack(const std::string& Path);
    void UnlockTrack();
    int SelectedRow() const;

    mm::TMMWaveRecorder& FRecorder;
    TTrackList& FTracks;
    std::function<std::string()> FOutputFolder;
    std::function<TSplitSettings()> FSettings;
    TEvents FEvents;

    TLevelRing FLevelRing;
    double FLeftLevel = 0;
    double FRightLevel = 0;
    // The split test asks the recorder's stop event to start the next track.
    bool FContinueAfterStop = false;
    // The session asked the running track to end (Stop, a split, closing);
    // an OnStop without it is the recorder ending by itself.
    bool FStopAsked = false;
    bool FTrackRunning = false;
    std::set<std::string> FRecordedThisRun;  // track files this program run wrote
    bool FReplaceAllowed = false;            // the user agreed to replace an earlier run's tracks
    int FLockFd = -1;                        // the advisory lock on the file being recorded
    std::string FLastReport;
};

}  // namespace nv
