#include "engine/file/wave_file.h"

#include "engine/base/engine_utils.h"
#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_thread.h"
#include "engine/file/riff_wave.h"
#include "vcl/sysutils.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace mm {

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

TIncident DiskFull(const std::string& name)
{
    return {TIncidentKind::DiskFull,
            "The disk is full: the recording into " + Quoted(name) + " was ended with what it holds."};
}

TIncident WriteFailed(const std::string& name)
{
    return {TIncidentKind::FailedWrite,
            "Writing " + Quoted(name) + " failed: the recording was ended before the buffer that failed."};
}

// On Linux a file whose folder was deleted still takes every write; only
// the folder's free-space query fails, and that is no full disk.
TIncident FolderGone(const std::string& folder, const std::string& name)
{
    return {TIncidentKind::FailedWrite, "The folder " + Quoted(folder) + " is gone, so writing " + Quoted(name) +
                                            " failed: the recording was ended."};
}

TIncident SizeLimitReached(const std::string& name)
{
    return {TIncidentKind::SizeLimit,
            "The wave file " + Quoted(name) +
                " has reached the largest size a wave file can have (4 GB): the recording was ended there."};
}

TIncident NotCompleted(const std::string& name)
{
    return {TIncidentKind::NotCompleted,
            "The wave file " + Quoted(name) + " could not be completed: it holds only what reached the disk."};
}

}  // namespace

// The stage's wave: tells the stage before it takes another file and keeps
// each close and each move of the file whole against a read or a write on
// another thread.
class TStageWave final : public TMMWave {
public:
    explicit TStageWave(TMMCustomWaveFile& Stage) : FStage(Stage) {}

    void SetFileName(const std::string& Value) override
    {
        FStage.FileNameChanging(Value);
        TMMWave::SetFileName(Value);
    }
    void CloseFile() override
    {
        std::lock_guard guard(FStage.FFileLock);
        const bool open = Descriptor() && Descriptor()->Handle;
        if (open && !FStage.FClosingItself) FStage.WaveClosingFile();
        TMMWave::CloseFile();
        if (open && CloseResult() != 0 && !FStage.FIncident) FStage.FIncident = NotCompleted(FileName());
    }
    // A move from outside (an owner's seek, a worker's or a main thread's)
    // never splits a read, and a reader that plays keeps it for its Reset.
    void SetPosition(std::int32_t Value) override
    {
        std::lock_guard guard(FStage.FFileLock);
        TMMWave::SetPosition(Value);
        FStage.KeepSeek(Value);
    }

private:
    TMMCustomWaveFile& FStage;
};

TMMCustomWaveFile::TMMCustomWaveFile(vcl::TComponent* AOwner)
    : TMMDSPComponent(AOwner), FWave(std::make_unique<TStageWave>(*this)), FObserver(std::make_unique<TMMObserver>())
{
    FObserver->OnNotify = [this](vcl::TObject*, vcl::TObject*) { WaveChanged(); };
    FWave->AddObserver(FObserver.get());
}

TMMCustomWaveFile::~TMMCustomWaveFile()
{
    try {
        Closed();
    } catch (...) {
        // An OnClose handler that raises must not abort the destruction.
    }
    FWave->OnChanged = nullptr;
    FWave->RemoveObserver(FObserver.get());
    FWave.reset();
    FObserver.reset();
}

void TMMCustomWaveFile::SetWave(TMMWave* Value)
{
    if (Value != FWave.get()) FWave->Assign(Value);
}

void TMMCustomWaveFile::SetPWaveFormat(const WAVEFORMATEX* Format)
{
    TMMDSPComponent::SetPWaveFormat(Format);
    const WAVEFORMATEX* own = GetPWaveFormat();
    const bool eightBitPCM = own && own->wFormatTag == win::WAVE_FORMAT_PCM && own->wBitsPerSample == 8;
    FSilenceByte = eightBitPCM ? 128 : 0;
}

void TMMCustomWaveFile::WaveChanged()
{
    if (FOnChange) FOnChange(this);
    try {
        // A writer keeps its recording format while its wave names a file
        // that does not exist yet.
        if (FWave->FileMustExist() || FWave->GetPWaveFormat()) SetPWaveFormat(FWave->GetPWaveFormat());
    } catch (...) {
        if (FOnChanged) FOnChanged(this);
        throw;
    }
    if (FOnChanged) FOnChanged(this);
}

void TMMCustomWaveFile::DoOpen()
{
    if (FOnOpen) FOnOpen(this);
}

void TMMCustomWaveFile::DoClose()
{
    if (FOnClose) FOnClose(this);
}

// ---- chain notifications --------------------------------------------------

void TMMCustomWaveFile::Opened()
{
    TMMDSPComponent::Opened();
    if (FFileOpen) return;
    if (IsWriter())
        OpenWriter();
    else
        OpenReader();
    if (FFileOpen && FOnOpen) DSPSynchronize([this] { DoOpen(); });
}

void TMMCustomWaveFile::OpenWriter()
{
    SetPWaveFormat(FInput->GetPWaveFormat());
    const std::string fileName = FWave->FileName();
    if (!GetPWaveFormat() || fileName.empty()) return;
    FIncident.reset();
    FWroteData = false;
    FFileGoneUnderneath = false;
    FCreatedNewFile = FOverwriteExisting || FWave->IsEmpty();
    if (FCreatedNewFile)
        FWave->CreateNewFile(fileName, GetPWaveFormat());
    else
        FWave->OpenFile();
    FFileDirectory = vcl::ExtractFileDir(FWave->FileName());
    FFreeSpace = {};
    FUnsavedBytes = 0;
    FSaveEveryBytes = std::max<std::int64_t>(GetPWaveFormat()->nAvgBytesPerSec, 1);
    FFileOpen = true;
}

void TMMCustomWaveFile::FileNameChanging(const std::string& Name)
{
    const std::string expanded = Name.empty() ? std::string() : vcl::ExpandUNCFileName(Name);
    if (FFileOpen && IsWriter() && OnFileChanging && expanded != FWave->FileName()) OnFileChanging(this);
}

void TMMCustomWaveFile::DiscardNewFile()
{
    if (FFileOpen) {
        FDiscardNewFile = true;
        return;
    }
    if (FCreatedNewFile && !FWroteData && !FWave->FileName().empty()) DeleteWaveFile(FWave->FileName());
    FCreatedNewFile = false;
}

// The wave closes the file under the stage (another name, Clear): later
// buffers find no file, and that is no failure of the disk.
void TMMCustomWaveFile::WaveClosingFile()
{
    if (FFileOpen) FFileGoneUnderneath = true;
}

void TMMCustomWaveFile::OpenReader()
{
    if (FWave->IsEmpty()) return;
    FWave->OpenFile();
    FStartPosition = FWave->GetPosition();
    FFileOpen = true;
}

void TMMCustomWaveFile::Started()
{
    TMMDSPComponent::Started();
    std::lock_guard guard(FFileLock);
    if (!FFileOpen || FFileStarted) return;
    FFileStarted = true;
    // A seek since the file opened (or since the last stop) names where this
    // start, and any later one without a seek, begins.
    if (FSeek.Kept) FStartPosition = KeptSeekPosition();
    FSeek.Kept = false;
    if (!IsWriter()) MoveFile(FStartPosition);
    FWave->PositionChanged(0);
}

void TMMCustomWaveFile::Stopped()
{
    {
        std::lock_guard guard(FFileLock);
        if (FFileOpen && FFileStarted) FFileStarted = false;
        FSeek.Kept = false;
    }
    TMMDSPComponent::Stopped();
}

// A requeue: the ring is filled anew, from where the last seek went.
void TMMCustomWaveFile::Reset()
{
    TMMDSPComponent::Reset();
    std::lock_guard guard(FFileLock);
    if (FFileStarted && FFileOpen) {
        if (FSeek.Kept) MoveFile(KeptSeekPosition());
        FWave->Rewound();
    }
    FSeek.Kept = false;
}

void TMMCustomWaveFile::KeepSeek(std::int32_t Value)
{
    if (IsWriter() || !FFileOpen) return;
    FSeek = {true, Value, FWave->TimeFormat(), FWave->PositionSamples()};
}

// The value as given while the time format is the same, else the sample it
// went to in the units the wave counts in now.
std::int32_t TMMCustomWaveFile::KeptSeekPosition() const
{
    return FSeek.TimeFormat == FWave->TimeFormat() ? FSeek.Value : FWave->SamplesToTimeFormat(FSeek.Sample);
}

// The wave's own SetPosition, past the stage wave's, which would keep it as a seek.
void TMMCustomWaveFile::MoveFile(std::int32_t Value)
{
    std::lock_guard guard(FFileLock);
    FWave->TMMWave::SetPosition(Value);
}

void TMMCustomWaveFile::Closed()
{
    if (FFileOpen) {
        Stopped();
        CloseFileLocked();
        // OnClose runs on the main thread, which may wait for the lock meanwhile.
        if (FOnClose) DSPSynchronize([this] { DoClose(); });
    }
    TMMDSPComponent::Closed();
}

void TMMCustomWaveFile::CloseFileLocked()
{
    std::lock_guard guard(FFileLock);
    const bool discard = FDiscardNewFile && FCreatedNewFile && !FWroteData;
    FDiscardNewFile = false;
    // A file without data still gets a few bytes, so that players accept it.
    if (!discard && IsWriter() && !FWave->FileName().empty() && GetPWaveFormat() && FWave->DataSize() == 0) {
        static constexpr char padding[4] = {};
        FWave->WriteData(padding, sizeof padding);
    }
    FClosingItself = true;
    FWave->CloseFile();
    FClosingItself = false;
    if (discard) {
        DeleteWaveFile(FWave->FileName());
        FCreatedNewFile = false;
    }
    FFileOpen = false;
}

// ---- buffer paths ---------------------------------------------------------

bool TMMCustomWaveFile::KeptAnswerCovers(std::int32_t Bytes) const
{
    return FFreeSpace.Proc && FFreeSpace.Proc == DiskFreeSpaceProc &&
           FClock() - FFreeSpace.Time < FreeSpaceAnswerLife &&
           FFreeSpace.FreeBytes - FFreeSpace.WrittenSince >= std::int64_t{Bytes} + FreeSpaceSlack;
}

// The rule of EnoughDiskSpace, asked about the directory kept since the file
// opened, so that a write allocates nothing.
bool TMMCustomWaveFile::DiskHasRoomFor(std::int32_t Bytes)
{
    if (KeptAnswerCovers(Bytes)) return true;
    FFreeSpace.Proc = nullptr;
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
    if (!GetDirectoryDiskFree(FFileDirectory, freeBytes, totalBytes)) return false;
    FFreeSpace = {DiskFreeSpaceProc, freeBytes, 0, FClock()};
    return freeBytes >= Bytes;
}

void TMMCustomWaveFile::WriteBuffer(PWaveHdr lpWaveHdr)
{
    if (!FFileStarted || !FEnabled || !FInput || lpWaveHdr->dwBytesRecorded == 0) return;
    if (WriteLocked(lpWaveHdr)) EndFile();
}

void TMMCustomWaveFile::EndFile()
{
    Closed();
    if (OnFileEnded) DSPSynchronize([this] { OnFileEnded(this); });
}

bool TMMCustomWaveFile::WriteLocked(PWaveHdr lpWaveHdr)
{
    std::lock_guard guard(FFileLock);
    std::optional<TIncident> incident = WriteIncident(lpWaveHdr);
    const bool ends = incident.has_value();
    if (ends && !FIncident) FIncident = std::move(incident);
    return ends || (FFileOpen && (FFileGoneUnderneath || FWave->FileName().empty()));
}

std::optional<TIncident> TMMCustomWaveFile::WriteIncident(PWaveHdr lpWaveHdr)
{
    const std::string& name = FWave->FileName();
    if (!FFileOpen || FFileGoneUnderneath || name.empty()) return std::nullopt;
    const std::int32_t bytes = SaturateToInt32(lpWaveHdr->dwBytesRecorded);
    const std::int32_t needed = SaturateToInt32(std::int64_t{FWave->IOBufferSize()} + bytes + DiskReserve);
    if (!DiskHasRoomFor(needed)) return FolderExists() ? DiskFull(name) : FolderGone(FFileDirectory, name);
    // A short write has lost part of the buffer: the file ends before it.
    // At the size limit the file has taken the whole blocks that fit.
    const std::int32_t written = FWave->WriteData(lpWaveHdr->lpData, bytes);
    FWroteData = FWroteData || written > 0;
    if (written < bytes) return FWave->WriteError() == weSizeLimit ? SizeLimitReached(name) : WriteFailed(name);
    FFreeSpace.WrittenSince += written;
    if (!SaveProgressWhenDue(written)) return WriteFailed(name);
    return std::nullopt;
}

// Counted in the bytes written, which the device delivers at the format's
// byte rate: no clock is read for it.
bool TMMCustomWaveFile::SaveProgressWhenDue(std::int32_t Written)
{
    FUnsavedBytes += Written;
    if (FUnsavedBytes < FSaveEveryBytes) return true;
    FUnsavedBytes = 0;
    return FWave->SaveProgress();
}

bool TMMCustomWaveFile::FolderExists() const
{
    struct stat status {};
    return ::stat(FFileDirectory.empty() ? "." : FFileDirectory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void TMMCustomWaveFile::BufferReady(PWaveHdr lpWaveHdr)
{
    WriteBuffer(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (IsWriter()) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        WriteBuffer(lpWaveHdr);
    } else {
        ReadBuffer(lpWaveHdr, MoreBuffers);
    }
}

// One lock for the whole read: a seek on another thread lands before it or
// after it. OnLooping runs with the lock dropped.
void TMMCustomWaveFile::ReadBuffer(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    bool looped = false;
    {
        std::lock_guard guard(FFileLock);
        looped = ReadLocked(lpWaveHdr, MoreBuffers);
    }
    if (looped && FOnLooping) FOnLooping(this);
}

bool TMMCustomWaveFile::ReadLocked(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (FWave->IsEmpty()) {
        lpWaveHdr->dwBytesRecorded = 0;
        return false;
    }
    if (!FFileStarted || !FEnabled) {
        std::memset(lpWaveHdr->lpData, FSilenceByte & 0xFF, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        MoreBuffers = true;
        return false;
    }
    const std::int32_t got = FWave->ReadData(lpWaveHdr->lpData, SaturateToInt32(lpWaveHdr->dwBufferLength));
    lpWaveHdr->dwBytesRecorded = static_cast<win::DWORD>(std::max(got, 0));
    if (lpWaveHdr->dwBytesRecorded == 0) return false;  // end of data
    if (FWave->GetBytesLeft() > 0) {
        MoreBuffers = true;
        return false;
    }
    // This buffer ends the data.
    if (lpWaveHdr->dwLooping == 0) return false;
    if (lpWaveHdr->dwLoopCount > 0) --lpWaveHdr->dwLoopsLeft;
    if (lpWaveHdr->dwLoopCount != 0 && lpWaveHdr->dwLoopsLeft < 0) return false;  // no loops left
    MoveFile(0);
    FWave->Rewound();
    MoreBuffers = true;
    lpWaveHdr->dwLoopRestart = -1;
    return true;
}

TMMWaveFile::TMMWaveFile(vcl::TComponent* AOwner) : TMMCustomWaveFile(AOwner) { ExposeLinks(true, true); }

}  // namespace mm
