#include "engine/file/wave_file.h"

#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_thread.h"
#include "engine/base/engine_utils.h"
#include "vcl/sysutils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mm {

namespace {

std::int32_t ClampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TMMCustomWaveFile::TMMCustomWaveFile(vcl::TComponent* AOwner)
    : TMMDSPComponent(AOwner), FWave(std::make_unique<TMMWave>()), FObserver(std::make_unique<TMMObserver>())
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
    if (Value != FWave.get())
        FWave->Assign(Value);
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
    if (FOnChange)
        FOnChange(this);
    try {
        // A writer keeps its recording format while its wave names a file
        // that does not exist yet.
        if (FWave->FileMustExist() || FWave->GetPWaveFormat())
            SetPWaveFormat(FWave->GetPWaveFormat());
    } catch (...) {
        if (FOnChanged)
            FOnChanged(this);
        throw;
    }
    if (FOnChanged)
        FOnChanged(this);
}

void TMMCustomWaveFile::DoOpen()
{
    if (FOnOpen)
        FOnOpen(this);
}

void TMMCustomWaveFile::DoClose()
{
    if (FOnClose)
        FOnClose(this);
}

// ---- chain notifications --------------------------------------------------

void TMMCustomWaveFile::Opened()
{
    TMMDSPComponent::Opened();
    if (FFileOpen)
        return;
    if (IsWriter())
        OpenWriter();
    else
        OpenReader();
    if (FFileOpen && FOnOpen)
        DSPSynchronize([this] { DoOpen(); });
}

void TMMCustomWaveFile::OpenWriter()
{
    SetPWaveFormat(FInput->GetPWaveFormat());
    const std::string fileName = FWave->FileName();
    if (!GetPWaveFormat() || fileName.empty())
        return;
    if (FOverwriteExisting || FWave->IsEmpty())
        FWave->CreateNewFile(fileName, GetPWaveFormat());
    else
        FWave->OpenFile();
    FFileDirectory = vcl::ExtractFileDir(FWave->FileName());
    FFreeSpace = {};
    FFileOpen = true;
}

void TMMCustomWaveFile::OpenReader()
{
    if (FWave->IsEmpty())
        return;
    FWave->OpenFile();
    FStartPosition = FWave->GetPosition();
    FFileOpen = true;
}

void TMMCustomWaveFile::Started()
{
    TMMDSPComponent::Started();
    if (!FFileOpen || FFileStarted)
        return;
    FFileStarted = true;
    if (!IsWriter())
        FWave->SetPosition(FStartPosition);
    FWave->PositionChanged(0);
}

void TMMCustomWaveFile::Stopped()
{
    if (FFileOpen && FFileStarted)
        FFileStarted = false;
    TMMDSPComponent::Stopped();
}

void TMMCustomWaveFile::Reset()
{
    TMMDSPComponent::Reset();
    if (FFileStarted && FFileOpen)
        FWave->Rewound();
}

void TMMCustomWaveFile::Closed()
{
    if (FFileOpen) {
        Stopped();
        // A file without data still gets a few bytes, so that players accept it.
        if (IsWriter() && !FWave->FileName().empty() && GetPWaveFormat() && FWave->DataSize() == 0) {
            static constexpr char padding[4] = {};
            FWave->WriteData(padding, sizeof padding);
        }
        FWave->CloseFile();
        FFileOpen = false;
        if (FOnClose)
            DSPSynchronize([this] { DoClose(); });
    }
    TMMDSPComponent::Closed();
}

// ---- buffer paths ---------------------------------------------------------

bool TMMCustomWaveFile::KeptAnswerCovers(std::int32_t Bytes) const
{
    return FFreeSpace.Proc && FFreeSpace.Proc == DiskFreeSpaceProc &&
           std::chrono::steady_clock::now() - FFreeSpace.Time < FreeSpaceAnswerLife &&
           FFreeSpace.FreeBytes - FFreeSpace.WrittenSince >= std::int64_t{Bytes} + FreeSpaceSlack;
}

// The rule of EnoughDiskSpace, asked about the directory kept since the file
// opened, so that a write allocates nothing.
bool TMMCustomWaveFile::DiskHasRoomFor(std::int32_t Bytes)
{
    if (KeptAnswerCovers(Bytes))
        return true;
    FFreeSpace.Proc = nullptr;
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
    if (!GetDirectoryDiskFree(FFileDirectory, freeBytes, totalBytes))
        return false;
    FFreeSpace = {DiskFreeSpaceProc, freeBytes, 0, std::chrono::steady_clock::now()};
    return freeBytes >= Bytes;
}

void TMMCustomWaveFile::WriteBuffer(PWaveHdr lpWaveHdr)
{
    if (!FFileStarted || !FEnabled || !FInput || FWave->FileName().empty() || lpWaveHdr->dwBytesRecorded == 0)
        return;
    const std::int32_t bytes = ClampToInt32(lpWaveHdr->dwBytesRecorded);
    const std::int32_t needed =
        ClampToInt32(std::int64_t{FWave->IOBufferSize()} + lpWaveHdr->dwBytesRecorded + DiskReserve);
    // A short write has lost part of the buffer: the file ends before it.
    if (!DiskHasRoomFor(needed) || FWave->WriteData(lpWaveHdr->lpData, bytes) < bytes) {
        Closed();
        return;
    }
    FFreeSpace.WrittenSince += bytes;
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

void TMMCustomWaveFile::ReadBuffer(PWaveHdr lpWaveHdr, bool& MoreBuffers)
{
    if (FWave->IsEmpty()) {
        lpWaveHdr->dwBytesRecorded = 0;
        return;
    }
    if (!FFileStarted || !FEnabled) {
        std::memset(lpWaveHdr->lpData, FSilenceByte & 0xFF, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        MoreBuffers = true;
        return;
    }
    const std::int32_t got = FWave->ReadData(lpWaveHdr->lpData, ClampToInt32(lpWaveHdr->dwBufferLength));
    lpWaveHdr->dwBytesRecorded = static_cast<win::DWORD>(std::max(got, 0));
    if (lpWaveHdr->dwBytesRecorded == 0)
        return;  // end of data
    if (FWave->GetBytesLeft() > 0) {
        MoreBuffers = true;
        return;
    }
    // This buffer ends the data.
    if (lpWaveHdr->dwLooping == 0)
        return;
    if (lpWaveHdr->dwLoopCount > 0)
        --lpWaveHdr->dwLoopsLeft;
    if (lpWaveHdr->dwLoopCount != 0 && lpWaveHdr->dwLoopsLeft < 0)
        return;  // no loops left
    FWave->SetPosition(0);
    FWave->Rewound();
    if (FOnLooping)
        FOnLooping(this);
    MoreBuffers = true;
    lpWaveHdr->dwLoopRestart = -1;
}

TMMWaveFile::TMMWaveFile(vcl::TComponent* AOwner) : TMMCustomWaveFile(AOwner)
{
    ExposeLinks(true, true);
}

}  // namespace mm
