// The wave-file stage: joins a TMMWave to a buffer chain. With an Input it is
// a writer (every passing buffer is written to the wave's file); without one
// it is a reader (pulled buffers are filled from the file). The file is
// created or reopened when the chain opens and completed when it closes, or
// as soon as free disk space runs short or a write fails.
#pragma once

#include "engine/chain/dsp_component.h"
#include "engine/base/engine_utils.h"
#include "engine/file/wave.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace mm {

// Free disk space: before a write the stage asks DiskFreeSpaceProc whether
// IOBufferSize + the buffer + DiskReserve bytes are free. Asking costs system
// calls that would take longer than the write itself, so an answer is reused
// while it is younger than FreeSpaceAnswerLife and, less the bytes written
// since, still exceeds the need by FreeSpaceSlack. Close to a full disk the
// stage therefore asks before every buffer. Installing another
// DiskFreeSpaceProc (as tests do to change the answer) discards the kept one.
class TMMCustomWaveFile : public TMMDSPComponent {
public:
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

    bool FileOpen() const { return FFileOpen; }
    bool FileStarted() const { return FFileStarted; }
    // 128 for 8-bit PCM, else 0: what a reader plays while it has nothing to play.
    win::WORD SilenceByte() const { return FSilenceByte; }
    std::int32_t StartPosition() const { return FStartPosition; }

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
    bool DiskHasRoomFor(std::int32_t Bytes);
    bool KeptAnswerCovers(std::int32_t Bytes) const;
    void ReadBuffer(PWaveHdr lpWaveHdr, bool& MoreBuffers);

    std::unique_ptr<TMMWave> FWave;
    std::int32_t FStartPosition = 0;
    win::WORD FSilenceByte = 128;
    bool FEnabled = true;
    bool FFileOpen = false;
    bool FFileStarted = false;
    bool FOverwriteExisting = true;
    std::unique_ptr<TMMObserver> FObserver;
    std::string FFileDirectory;  // of the open file, asked for free space before each write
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
