// The wave-file stage: joins a TMMWave to a buffer chain. With an Input it is
// a writer (every passing buffer is written to the wave's file); without one
// it is a reader (pulled buffers are filled from the file). The file is
// created or reopened when the chain opens and completed when it closes, or
// as soon as free disk space runs short or a write fails.
#pragma once

#include "engine/base/engine_utils.h"
#include "engine/base/incident.h"
#include "engine/chain/dsp_component.h"
#include "engine/file/wave.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mm {

// Free disk space: before a write the stage asks DiskFreeSpaceProc whether
// IOBufferSize + the buffer + DiskReserve bytes are free. Asking costs system
// calls that would take longer than the write itself, so an answer is reused
// while it is younger than FreeSpaceAnswerLife and, less the bytes written
// since, still exceeds the need by FreeSpaceSlack. Close to a full disk the
// stage therefore asks before every buffer. Installing another
// DiskFreeSpaceProc (as tests do to change the answer) discards the kept one.
// A kept answer loses no buffer: a write that fails all the same (the disk
// filled meanwhile) closes the file and is reported like a shortage.
//
// Surviving a crash: every second of sound written (counted in the format's
// bytes), a writer hands what its I/O buffer holds to the system and
// refreshes the sizes in the file's header, so that a file left behind by a
// killed program reads whole but for its last second in every reader (after
// a power cut, as far as the system had put it on the disk).
//
// Incidents: when the stage closes its file by itself (free space short, a
// failed write, a folder that is gone, the size limit of a RIFF file) or
// cannot complete it, it
// keeps the incident, with a text that says so, before OnClose fires, so
// that an owner can tell the user; an ordinary close leaves none.
//
// Threads: with a worker delivering, the file is written or read on the
// worker while the owner may close it, name another file or seek on the main
// thread; one lock keeps each write, each read, each move and each close of
// the file whole.
//
// Seeking while a reader plays: the stage moves its file at once and keeps
// where it went. Pulls that come before the device's requeue read on from
// there, and what they read is dropped with the records the requeue throws
// away; the requeue's Reset then moves the file back to the kept place, so
// that the ring is filled anew from exactly where the seek went. A seek while
// the file is open but the stage not started becomes the start position:
// the start, and any start after a stop, begin there.
class TMMCustomWaveFile : public TMMDSPComponent {
    friend class TStageWave;

public:
    using TClock = std::chrono::steady_clock::time_point (*)();
    // Free bytes a write needs beyond the I/O buffer and the buffer itself.
    static constexpr std::int32_t DiskReserve = 10240;
    // Room other programs may take on the disk while an answer is reused.
    static constexpr std::int64_t FreeSpaceSlack = std::int64_t{64} << 20;
    static constexpr std::chrono::milliseconds FreeSpaceAnswerLife{1000};

    explicit TMMCustomWaveFile(vcl::TComponent* AOwner);
    ~TMMCustomWaveFile() override;

    // The owned wave; the object stays the same for the stage's life.
    TMMWave* Wave() const { return FWave.get(); }
    // Makes the owned wave a copy of Value (nothing when it is the owned one).
    void SetWave(TMMWave* Value);

    // The inherited setter, then the silence byte of the new format.
    void SetPWaveFormat(const WAVEFORMATEX* Format) override;

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    bool FileOpen() const { return FFileOpen.load(); }
    bool FileStarted() const { return FFileStarted; }
    // 128 for 8-bit PCM, else 0: what a reader plays while it has nothing to play.
    win::WORD SilenceByte() const { return FSilenceByte; }
    // Where a reader's start begins: the wave's position when the file
    // opened, or the last seek before a start.
    std::int32_t StartPosition() const { return FStartPosition; }
    // Moves the file to Value (the wave's TimeFormat units) under the file
    // lock, as the wave's own SetPosition does; see "Seeking" above.
    void SetPosition(std::int32_t Value) { FWave->SetPosition(Value); }

    // What ended or spoiled the file last closed; none for an ordinary close.
    const std::optional<TIncident>& Incident() const { return FIncident; }
    // Deletes the file the last open created when nothing has been written
    // to it (the start it was made for failed): at once when it is closed
    // already, else at the close, instead of padding and completing it.
    void DiscardNewFile();
    // The clock that ages a kept free-space answer.
    void SetClock(TClock Clock) { FClock = Clock; }

    // Fires before the wave takes another file name while a writer's file is
    // open, so that an owner can end the chain with everything captured in
    // the old file; the wave completes and closes it right after.
    vcl::TNotifyEvent OnFileChanging;
    // Fires, after OnClose and on the same thread, when the writer has ended
    // its file by itself (a full disk, a failed write, the size limit), so
    // that an owner can end the chain; the stage itself stops nothing.
    vcl::TNotifyEvent OnFileEnded;

protected:
    // Runs on every change notice of the wave: OnChange, the wave's format
    // taken as the stage's own, OnChanged (also when taking it raised).
    virtual void WaveChanged();
    virtual void DoOpen();
    virtual void DoClose();

    // Published by TMMWaveFile.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool OverwriteExisting() const { return FOverwriteExisting; }
    void SetOverwriteExisting(bool Value) { FOverwriteExisting = Value; }
    const vcl::TNotifyEvent& OnOpen() const { return FOnOpen; }
    void SetOnOpen(vcl::TNotifyEvent Value) { FOnOpen = std::move(Value); }
    const vcl::TNotifyEvent& OnClose() const { return FOnClose; }
    void SetOnClose(vcl::TNotifyEvent Value) { FOnClose = std::move(Value); }
    const vcl::TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(vcl::TNotifyEvent Value) { FOnChange = std::move(Value); }
    const vcl::TNotifyEvent& OnChanged() const { return FOnChanged; }
    void SetOnChanged(vcl::TNotifyEvent Value) { FOnChanged = std::move(Value); }
    const vcl::TNotifyEvent& OnLooping() const { return FOnLooping; }
    void SetOnLooping(vcl::TNotifyEvent Value) { FOnLooping = std::move(Value); }

private:
    bool IsWriter() const { return FInput != nullptr; }
    void OpenWriter();
    void OpenReader();
    // Writes a passing buffer; closes the file on a disk shortage or a failed write.
    void WriteBuffer(PWaveHdr lpWaveHdr);
    // The writer closes its file by itself and tells OnFileEnded.
    void EndFile();
    // The write under the file lock; true when the file must close.
    bool WriteLocked(PWaveHdr lpWaveHdr);
    // The write itself; the incident when it ends the file.
    std::optional<TIncident> WriteIncident(PWaveHdr lpWaveHdr);
    void CloseFileLocked();
    void FileNameChanging(const std::string& Name);
    void WaveClosingFile();
    bool DiskHasRoomFor(std::int32_t Bytes);
    bool FolderExists() const;
    // Saves the file's progress once a second of sound has been written since
    // the last time; false when the disk refused.
    bool SaveProgressWhenDue(std::int32_t Written);
    bool KeptAnswerCovers(std::int32_t Bytes) const;
    void ReadBuffer(PWaveHdr lpWaveHdr, bool& MoreBuffers);
    // The read under the file lock; true when it went back to the start of a loop.
    bool ReadLocked(PWaveHdr lpWaveHdr, bool& MoreBuffers);
    // A seek from outside: kept while the reader's file is open, for the
    // next Reset while it plays, else for the next start.
    void KeepSeek(std::int32_t Value);
    // Where the kept seek went, in the wave's TimeFormat units.
    std::int32_t KeptSeekPosition() const;
    // The stage's own moves of the file, which keep no seek.
    void MoveFile(std::int32_t Value);

    std::recursive_mutex FFileLock;  // a write, a read, a move or a close of the file, whole
    std::unique_ptr<TMMWave> FWave;
    std::int32_t FStartPosition = 0;
    win::WORD FSilenceByte = 128;
    bool FEnabled = true;
    // Read on the owner's thread (a new file name) while a delivery on the
    // worker closes the file (a full disk).
    std::atomic<bool> FFileOpen{false};
    bool FFileStarted = false;
    bool FOverwriteExisting = true;
    std::unique_ptr<TMMObserver> FObserver;
    std::string FFileDirectory;  // of the open file, asked for free space before each write
    std::optional<TIncident> FIncident;
    std::int64_t FUnsavedBytes = 0;    // written since the file's progress was last saved
    std::int64_t FSaveEveryBytes = 1;  // a second of the writer's format
    bool FCreatedNewFile = false;      // this open created the file
    bool FWroteData = false;           // a buffer has been written since it opened
    bool FDiscardNewFile = false;
    bool FClosingItself = false;       // the stage's own close, not the wave's
    bool FFileGoneUnderneath = false;  // the wave closed it (another name, Clear)
    // The last seek while the reader's file is open, under the file lock:
    // the value, the time format it was given in, and the sample it went to.
    struct TKeptSeek {
        bool Kept = false;
        std::int32_t Value = 0;
        TMMTimeFormats TimeFormat = tfSample;
        std::int32_t Sample = 0;
    } FSeek;
    TClock FClock = &std::chrono::steady_clock::now;
    // The last free-space answer, kept as long as it safely covers the writes.
    struct TFreeSpaceAnswer {
        TDiskFreeSpaceProc Proc = nullptr;  // none: no answer kept
        std::int64_t FreeBytes = 0;
        std::int64_t WrittenSince = 0;
        std::chrono::steady_clock::time_point Time;
    } FFreeSpace;
    vcl::TNotifyEvent FOnOpen;
    vcl::TNotifyEvent FOnClose;
    vcl::TNotifyEvent FOnChange;
    vcl::TNotifyEvent FOnChanged;
    vcl::TNotifyEvent FOnLooping;
};

// The wave-file stage with its properties published: Input, Output, Enabled,
// OverwriteExisting and the five events.
class TMMWaveFile : public TMMCustomWaveFile {
public:
    explicit TMMWaveFile(vcl::TComponent* AOwner);

    using TMMCustomWaveFile::Enabled;
    using TMMCustomWaveFile::OnChange;
    using TMMCustomWaveFile::OnChanged;
    using TMMCustomWaveFile::OnClose;
    using TMMCustomWaveFile::OnLooping;
    using TMMCustomWaveFile::OnOpen;
    using TMMCustomWaveFile::OverwriteExisting;
    using TMMCustomWaveFile::SetEnabled;
    using TMMCustomWaveFile::SetOnChange;
    using TMMCustomWaveFile::SetOnChanged;
    using TMMCustomWaveFile::SetOnClose;
    using TMMCustomWaveFile::SetOnLooping;
    using TMMCustomWaveFile::SetOnOpen;
    using TMMCustomWaveFile::SetOverwriteExisting;
};

}  // namespace mm
