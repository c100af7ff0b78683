/*
 * TMMWave keeps one wave descriptor from the RIFF wave layer, made by reading a named file's
 * header, by creating a file to write, or from a bare format. It builds a read list, which is the
 * wave's sample range minus the cut regions, and ReadData streams bytes through that list, seeking
 * the file at each region boundary. Positions are held in samples and converted to and from the
 * chosen time format. SetPosition prepares FBytesLeft, FRegionIndex and FRegionBytesLeft for
 * ReadData, and it seeks only after OpenFile has set FIsOpen. Every change of contents reaches the
 * observers through Changed, which Assign holds back until it is done.
 */
#include "engine/file/wave.h"

#include "engine/base/engine_messages.h"
#include "engine/base/engine_utils.h"
#include "engine/file/riff_wave.h"
#include "engine/format/wave_format.h"
#include "vcl/streams.h"
#include "vcl/sysutils.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

namespace mm {

namespace {

// SetIOBufferSize raises any smaller request to this, so a request of 100 bytes becomes 8192.
constexpr std::int32_t MinIOBufferSize = 8192;
// The most bytes of silence ReadData hands out once when the file yields nothing although data was
// announced.
constexpr std::int32_t ZeroFillBytes = 4;
const win::FOURCC WaveFormType = MakeFourCC('W', 'A', 'V', 'E');

// Names are expanded so that SetFileName compares them with the stored FFileName in one spelling;
// an empty name stays empty.
std::string ExpandName(const std::string& name) { return name.empty() ? std::string() : vcl::ExpandUNCFileName(name); }

// The size of the named file in bytes, -1 when there is none; 64-bit, so
// that files beyond 2 GiB compare exactly with the size the RIFF layer read.
std::int64_t DiskFileSize(const std::string& name)
{
    // The error_code overload reports a missing or unreadable file through `error` instead of
    // throwing, and that case maps to -1.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

// The read list and the observable are owned here and deleted in the destructor.
TMMWave::TMMWave() : FReadList(new TMMCutList), FObservers(new TMMObservable) {}

TMMWave::~TMMWave()
{
    // This runs first so that an open file is closed, and a dirty one finished, while the
    // descriptor still exists.
    ReleaseContents();
    delete FReadList;
    delete FObservers;  // detaches every observer still registered
}

// Raise always throws, and callers rely on it never returning.
void TMMWave::Raise(int messageNumber) { throw EMMWaveError(LoadEngineMessage(messageNumber)); }

void TMMWave::AddObserver(TMMObserver* Observer) { FObservers->AddObserver(Observer); }

void TMMWave::RemoveObserver(TMMObserver* Observer) { FObservers->RemoveObserver(Observer); }

// ---- properties -----------------------------------------------------------

void TMMWave::SetIOBufferSize(std::int32_t Value)
{
    // The check is against the raw value, so a request below the minimum is clamped and applied
    // again each time it is made.
    if (Value == FIOBufferSize) return;
    FIOBufferSize = std::max(Value, MinIOBufferSize);
    // Only an open file has a buffer to resize; CreateNewFile and OpenFile apply the size when
    // they open one.
    if (HoldsOpenFile()) ApplyIOBufferSize();
}

void TMMWave::SetTimeFormat(TMMTimeFormats Value)
{
    if (Value == FTimeFormat) return;
    FTimeFormat = Value;
    BuildReadList();
}

win::WORD TMMWave::BitLength() const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    return format ? format->wBitsPerSample : 0;
}

TMMMode TMMWave::Mode() const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    return format && format->nChannels == 2 ? mStereo : mMono;
}

win::WORD TMMWave::FormatTag() const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    return format ? format->wFormatTag : 0;
}

std::string TMMWave::FormatString() const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    if (!format) return LoadEngineMessage(MsgUnknown);
    std::string name;
    FormatTagName(format, name);
    return name;
}

std::int32_t TMMWave::SampleRate() const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    // With no format, the rate reported is 11025.
    return format ? SaturateToInt32(format->nSamplesPerSec) : 11025;
}

// The value is saturated, so a file header above 2 GiB reports INT32_MAX rather than a negative
// size.
std::int32_t TMMWave::FileSize() const { return FDescriptor ? SaturateToInt32(FDescriptor->FileSize) : 0; }

std::int32_t TMMWave::DataSize() const
{
    return FDescriptor ? SamplesToTimeFormat(SaturateToInt32(FDescriptor->SampleCount)) : 0;
}

win::WAVEFORMATEX* TMMWave::GetPWaveFormat() const { return FDescriptor ? FDescriptor->Format() : nullptr; }

// -1 marks the absence of a descriptor, so it cannot be mistaken for position 0.
std::int32_t TMMWave::GetPosition() const { return FDescriptor ? SamplesToTimeFormat(FPositionSamples) : -1; }

void TMMWave::SetCutList(TMMCutList* List)
{
    FCutList = List;
    BuildReadList();
}

// ---- conversions ----------------------------------------------------------

// Counted in 64 bits and saturated, so that the bytes of more than 2 GiB of
// samples never wrap to a negative count.
std::int32_t TMMWave::SamplesToBytes(std::int32_t Samples) const
{
    return SaturateToInt32(WideSamplesToBytes(GetPWaveFormat(), Samples));
}

std::int32_t TMMWave::BytesToSamples(std::int32_t Bytes) const
{
    return SaturateToInt32(WideBytesToSamples(GetPWaveFormat(), Bytes));
}

std::int32_t TMMWave::SamplesToTimeFormat(std::int32_t Samples) const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    if (!format) return 0;
    // For tfSample, and for any value the switch does not name, the count passes through
    // unchanged.
    switch (FTimeFormat) {
    case tfMillisecond: return SamplesToMilliseconds(format, Samples);
    case tfByte: return SamplesToBytes(Samples);
    case tfSample: break;
    }
    return Samples;
}

std::int32_t TMMWave::TimeFormatToSamples(std::int32_t Value) const
{
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    if (!format) return 0;
    switch (FTimeFormat) {
    case tfMillisecond: return MillisecondsToSamples(format, Value);
    case tfByte: return BytesToSamples(Value);
    case tfSample: break;
    }
    return Value;
}

// ---- read list ------------------------------------------------------------

std::int32_t TMMWave::GetListSamples() const
{
    if (!FDescriptor) return 0;
    // An empty read list stands for the whole range; otherwise the region lengths are summed in 64
    // bits before saturating.
    if (FReadList->Count() == 0) return WaveToListSample(FEndSample - FStartSample);
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < FReadList->Count(); ++i) sum += FReadList->Items(i)->RegionLength;
    return SaturateToInt32(sum);
}

std::int64_t TMMWave::GetListBytes() const { return WideSamplesToBytes(GetPWaveFormat(), GetListSamples()); }

std::int32_t TMMWave::GetListLength() const { return SamplesToTimeFormat(GetListSamples()); }

// The wave's range minus the cut regions. Runs after every write, so it keeps
// the read list's record block instead of releasing it.
void TMMWave::BuildReadList()
{
    // Setting the count to 0 empties the list but keeps its block for reuse.
    FReadList->SetCount(0);
    if (!GetPWaveFormat()) return;
    std::int64_t a = WaveToListSample(FStartSample);
    const std::int64_t b = WaveToListSample(FEndSample);
    const win::WAVEFORMATEX* format = GetPWaveFormat();
    auto regionBytes = [format](std::int32_t samples) { return SaturateToInt32(WideSamplesToBytes(format, samples)); };
    auto piece = [&](std::int64_t start, std::int64_t length) {
        const std::int32_t s = SaturateToInt32(start);
        const std::int32_t d = SaturateToInt32(length);
        return TMMCutRegion{s, regionBytes(s), d, regionBytes(d), 0};
    };
    auto addPiece = [&](std::int64_t start, std::int64_t length) { FReadList->Add(piece(start, length)); };
    const std::int32_t n = FCutList ? FCutList->Count() : 0;
    // With no cuts, one region covers [start, end).
    if (n == 0) {  // the whole range, one piece: no sorted insertion needed
        FReadList->SetCount(1);
        *FReadList->Items(0) = piece(a, b - a);
        return;
    }
    const TMMCutList& cuts = *FCutList;
    std::int32_t i = 0;
    while (i < n && a > RegionEnd(*cuts.Items(i))) ++i;
    // A range start that falls inside a cut moves to that cut's end.
    if (i < n && a >= cuts.Items(i)->RegionStart) a = std::max(a, RegionEnd(*cuts.Items(i)));
    while (i <= n) {
        std::int64_t d;
        // A cut starting at or beyond the range end stops the walk, and the final piece runs to
        // the range end. For a range 0..1000 with a cut 100..300 and a cut 150..200, the pieces
        // are 0..100 and 300..1000: the second cut yields d < 0, and `a` stays at 300.
        if (i < n && cuts.Items(i)->RegionStart < b) {
            d = cuts.Items(i)->RegionStart - a;
        } else {
            d = b - a;
            i = n;  // the last piece
        }
        if (d > 0) addPiece(a, d);
        // A cut inside an earlier, longer cut must not bring back what that one left out.
        if (i < n) a = std::max(a, RegionEnd(*cuts.Items(i)));
        ++i;
    }
    // If everything was cut away, one zero-length region at min(a, b) is added, so
    // SeekListPosition still finds a region to seek to.
    if (FReadList->Count() == 0) {
        const std::int32_t end = SaturateToInt32(std::min(a, b));
        FReadList->Add({end, regionBytes(end), 0, 0, 0});
    }
}

// ---- contents -------------------------------------------------------------

bool TMMWave::HoldsOpenFile() const { return FDescriptor && FDescriptor->Handle; }

// MMIO_DIRTY on the data chunk marks a file that was created or written but not yet finished.
bool TMMWave::IsBeingWritten() const { return HoldsOpenFile() && (FDescriptor->DataChunk.dwFlags & win::MMIO_DIRTY); }

void TMMWave::ApplyIOBufferSize()
{
    // Any failure from the file layer, including a closed file, becomes an exception.
    if (SetWaveIOBuffer(FDescriptor, FIOBufferSize) != 0) Raise(MsgIOBuffer);
}

void TMMWave::CopyRangeFromDescriptor()
{
    FStartSample = SaturateToInt32(FDescriptor->RangeStart);
    FEndSample = SaturateToInt32(FDescriptor->RangeEnd);
    FBytesLeft = FDescriptor->BytesLeft;
    FPositionSamples = SaturateToInt32(FDescriptor->Position);
}

void TMMWave::TakeDescriptor(TWaveFileDescriptor* Descriptor)
{
    FDescriptor = Descriptor;
    if (FDescriptor) CopyRangeFromDescriptor();
}

void TMMWave::SetFileName(const std::string& Value)
{
    const std::string name = ExpandName(Value);
    // The same name whose disk size still equals the header's file size counts as unchanged. A
    // file that grew or shrank on disk is read again. With no descriptor the comparison is against
    // 0, so a missing file (-1) is tried again.
    if (name == FFileName && DiskFileSize(name) == (FDescriptor ? std::int64_t{FDescriptor->FileSize} : 0)) return;
    if (name.empty()) {
        Clear();
        return;
    }
    // The file being written has no finished header on disk yet: it is
    // refused as any unfinished file, and goes on being written.
    if (name == FFileName && IsBeingWritten()) Raise(MsgInvalidWaveFile);
    // The header is read into a local descriptor, and the current contents are released only after
    // that read succeeds, so a failed load leaves the wave as it was.
    const bool exists = WaveFileExists(name);
    TWaveFileDescriptor* descriptor = nullptr;
    if (exists && ReadWaveHeader(descriptor, name, WaveFormType, WaveSourceFile) == 0) {
        ReleaseContents();
        TakeDescriptor(descriptor);
        FFileName = name;
        BuildReadList();
        Changed();
        return;
    }
    if (!exists && !FFileMustExist) {
        ReleaseContents();
        FFileName = name;
        Changed();
        return;
    }
    // An existing file whose header is refused raises MsgInvalidWaveFile; a missing file while
    // FFileMustExist is set raises MsgErrorReading.
    Raise(exists ? MsgInvalidWaveFile : MsgErrorReading);
}

void TMMWave::Clear()
{
    // Nothing to release means no change notice.
    if (FFileName.empty() && !FDescriptor) return;
    ReleaseContents();
    Changed();
}

void TMMWave::ReleaseContents()
{
    // The file is closed before its descriptor is freed, because finishing a dirty file needs the
    // descriptor's sizes and lists.
    CloseFile();
    FFileName.clear();
    if (FDescriptor) FreeWaveDescriptor(FDescriptor);
    FReadList->Clear();
    FStartSample = 0;
    FEndSample = 0;
    FPositionSamples = 0;
    FBytesLeft = 0;
    FListBytes = 0;
}

void TMMWave::AttachDescriptor(TWaveFileDescriptor* Descriptor)
{
    // Attaching the held descriptor again would free it in ReleaseContents and then keep a
    // dangling pointer.
    if (Descriptor == FDescriptor) return;
    ReleaseContents();
    TakeDescriptor(Descriptor);
    BuildReadList();
    Changed();
}

void TMMWave::AssignFormat(const win::WAVEFORMATEX* Format)
{
    if (!Format) return;
    TWaveFileDescriptor* descriptor = nullptr;
    // A descriptor that cannot be made leaves the wave unchanged, and nothing is raised.
    if (CreateWaveDescriptor(descriptor, Format) != 0 || !descriptor) return;
    try {
        AttachDescriptor(descriptor);
    } catch (...) {
        // If AttachDescriptor threw after taking the descriptor, the wave owns it; only a
        // descriptor it never took is freed here.
        if (FDescriptor != descriptor) FreeWaveDescriptor(descriptor);
        throw;
    }
}

void TMMWave::CreateNewFile(const std::string& Name, const win::WAVEFORMATEX* Format)
{
    if (!Format || Name.empty()) return;
    // A longer name cannot be handed to the file layer whole; cutting it would
    // name another file.
    const std::string expanded = ExpandName(Name);
    // The length check leaves room for the terminator in the zeroed buffer that WaveFileNameValid
    // overwrites with the qualified name.
    if (expanded.size() >= WaveFileNameBufferSize) Raise(MsgUnableToCreate);
    char buffer[WaveFileNameBufferSize] = {};
    std::memcpy(buffer, expanded.data(), expanded.size());
    if (!WaveFileNameValid(buffer)) Raise(MsgUnableToCreate);
    const std::string name = buffer;
    // A file of that name is deleted first; a file that cannot be deleted stops the create.
    if (WaveFileExists(name) && !DeleteWaveFile(name)) Raise(MsgUnableToCreate);

    TWaveFileDescriptor* descriptor = nullptr;
    // On failure, a descriptor that was made is closed and freed before raising, so nothing leaks.
    if (CreateWaveDescriptor(descriptor, Format) != 0 || CreateWaveFile(descriptor, name) != 0) {
        if (descriptor) {
            CloseWaveFile(descriptor);
            FreeWaveDescriptor(descriptor);
        }
        Raise(MsgUnableToCreate);
    }
    // Observers are told while the wave has no name yet; it follows the notice.
    AttachDescriptor(descriptor);
    FFileName = name;
    // This comes after AttachDescriptor, because only an open file takes a buffer size.
    ApplyIOBufferSize();
}

void TMMWave::OpenFile()
{
    if (!FDescriptor) return;
    // The failure check comes before any state changes, so a file that cannot be reopened leaves
    // FIsOpen false.
    if (OpenWaveData(FDescriptor) != 0) Raise(MsgUnableToOpenWaveFile);
    ApplyIOBufferSize();
    BuildReadList();
    PositionChanged(0);
    // FIsOpen must be true before SetPosition, because SetPosition seeks only when the file is
    // open; this call then seeks to the stored position.
    FIsOpen = true;
    SetPosition(GetPosition());
}

void TMMWave::CloseFile()
{
    // Kept from the close of an open file, not overwritten by later closes
    // that find nothing open.
    if (FDescriptor && FDescriptor->Handle) FCloseResult = CloseWaveFile(FDescriptor);
    // After a close the position resets to 0 and nothing is left to read.
    FIsOpen = false;
    FPositionSamples = 0;
    FBytesLeft = 0;
}

// ---- positioning, reading, writing ----------------------------------------

void TMMWave::SetPosition(std::int32_t Value)
{
    if (!FDescriptor) return;
    // The sample is stored even while the file is closed, so that OpenFile seeks there later.
    FPositionSamples = TimeFormatToSamples(Value);
    if (!FIsOpen) return;
    // The target is clamped to the list length, so positions past the end seek to the end of the
    // list.
    const std::int32_t listSample = std::clamp(WaveToListSample(FPositionSamples), 0, GetListSamples());
    FListBytes = GetListBytes();
    // This is the list's bytes minus those before the target. For 1000 list samples at 4 bytes a
    // sample and a target of 250, that is 4000 - 1000 = 3000.
    FBytesLeft = FListBytes - WideSamplesToBytes(GetPWaveFormat(), listSample);
    // These stay -1 until SeekListPosition finds the region that holds the target.
    FRegionIndex = -1;
    FRegionBytesLeft = -1;
    PositionChanged(1);
    SeekListPosition(listSample);
}

// Finds the read region that holds the list sample and seeks the file there.
void TMMWave::SeekListPosition(std::int32_t ListSample)
{
    // The first region whose running sum reaches the sample holds it. For lengths 100 and 50, with
    // the second region ending at 350, list sample 120 gives a sum of 150, 30 remaining and file
    // sample 320.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < FReadList->Count(); ++i) {
        const TMMCutRegion& region = *FReadList->Items(i);
        sum += region.RegionLength;
        if (sum < ListSample) continue;
        const std::int32_t remaining = SaturateToInt32(sum - ListSample);
        const std::int32_t fileSample = ListToWaveSample(SaturateToInt32(RegionEnd(region) - remaining));
        // A failed seek is tried once more before raising.
        if (SeekWaveSample(FDescriptor, fileSample) != 0 && SeekWaveSample(FDescriptor, fileSample) != 0)
            Raise(MsgSeek);
        // A sample at a region's very end leaves 0 bytes here, and ReadData then moves straight on
        // to the next region.
        FRegionBytesLeft = WideSamplesToBytes(GetPWaveFormat(), remaining);
        FRegionIndex = i;
        return;
    }
    Raise(MsgSeek);
}

std::int32_t TMMWave::Read(void* Buffer, std::int32_t Count)
{
    if (!FDescriptor) return -1;
    return ReadWaveData(FDescriptor, Buffer, Count);
}

std::int32_t TMMWave::ReadData(void* Buffer, std::int32_t Count)
{
    // -1 means nothing is left, which differs from the 0 returned for a request of no bytes.
    if (!FDescriptor || FBytesLeft <= 0) return -1;
    if (Count <= 0) return 0;
    char* out = static_cast<char*>(Buffer);
    // The request is capped at the bytes still left in the list.
    std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(Count, FBytesLeft));
    std::int32_t got = 0;
    bool listEnded = false;
    while (want > 0) {
        if (FRegionBytesLeft > 0) {
            const std::int32_t n =
                Read(out + got, static_cast<std::int32_t>(std::min<std::int64_t>(want, FRegionBytesLeft)));
            // A short or failed file read ends this call with whatever has been gathered so far.
            if (n <= 0) break;
            want -= n;
            got += n;
            FRegionBytesLeft -= n;
        }
        if (FRegionBytesLeft > 0) continue;
        // Once the last region is used up, the list has ended.
        if (FRegionIndex >= FReadList->Count() - 1) {
            listEnded = true;
            break;
        }
        const TMMCutRegion& next = *FReadList->Items(++FRegionIndex);
        FRegionBytesLeft = WideSamplesToBytes(GetPWaveFormat(), next.RegionLength);
        // Tried once more, as positioning does; a region that cannot be
        // reached ends the data rather than being read from the wrong place.
        const std::int32_t regionSample = ListToWaveSample(next.RegionStart);
        if (SeekWaveSample(FDescriptor, regionSample) != 0 && SeekWaveSample(FDescriptor, regionSample) != 0) {
            FBytesLeft = 0;
            FRegionBytesLeft = 0;
            if (got == 0) return -1;
            listEnded = true;
            break;
        }
    }
    // Samples convert to whole blocks of bytes, so the bytes announced for a
    // last block cut short run past the data: reaching the data's end is the
    // end of the list, not a file that yields less than announced.
    const bool dataEnded = WaveDataReadToEnd(FDescriptor);
    if (got > 0) {
        // At the end of the list or the data, nothing is left; otherwise the bytes read are
        // subtracted without going below 0.
        FBytesLeft = listEnded || dataEnded ? 0 : std::max<std::int64_t>(FBytesLeft - got, 0);
        // The position is derived from the list bytes consumed so far, not counted sample by
        // sample.
        FPositionSamples =
            ListToWaveSample(SaturateToInt32(WideBytesToSamples(GetPWaveFormat(), FListBytes - FBytesLeft)));
        return got;
    }
    // Nothing was read, so the reader is put at the end of the list.
    FBytesLeft = 0;
    FRegionBytesLeft = 0;
    FPositionSamples = GetListSamples();
    if (dataEnded) return -1;
    // The file delivered nothing although data was announced: one short
    // buffer of silence, then the end.
    const std::int32_t filled = std::min(Count, ZeroFillBytes);
    std::memset(out, 0, static_cast<std::size_t>(filled));
    return filled;
}

std::int32_t TMMWave::WriteData(const void* Buffer, std::int32_t Count)
{
    if (!FDescriptor || Count <= 0) return -1;
    const std::int32_t written = WriteWaveData(FDescriptor, Buffer, Count);
    // RangeEnd grows as data is written; the range end and read list follow it, so the new samples
    // become readable.
    FEndSample = FDescriptor->RangeEnd;
    BuildReadList();
    return written;
}

// True also when there is no descriptor or no open file, since there is then nothing to save.
bool TMMWave::SaveProgress() { return !FDescriptor || !FDescriptor->Handle || SaveWaveFileProgress(FDescriptor) == 0; }

TMMWaveWriteError TMMWave::WriteError() const
{
    if (!FDescriptor) return weNone;
    switch (FDescriptor->WriteResult) {
    case 0: return weNone;
    case WaveErrSizeLimit: return weSizeLimit;
    // Any other nonzero result is reported as a disk write failure.
    default: return weDiskWrite;
    }
}

// ---- assignment and change notice -----------------------------------------

void TMMWave::Assign(vcl::TPersistent* Source)
{
    // A null source clears the wave and drops its cut list.
    if (!Source) {
        Clear();
        SetCutList(nullptr);
        return;
    }
    auto* source = dynamic_cast<TMMWave*>(Source);
    if (!source) {
        TMMObject::Assign(Source);
        return;
    }
    if (source == this) return;  // releasing first would lose what is to be copied
    // Whether there was anything to release is recorded before releasing, so the observers still
    // hear of it.
    const bool released = !FFileName.empty() || FDescriptor;
    ReleaseContents();
    SetFileMustExist(source->FileMustExist());
    FAssigning = true;
    FChangePending = released;  // observers hear of the release even when a step fails
    try {
        // The file name is tried first, then a bare format; with neither, only the change is
        // recorded.
        if (!source->FileName().empty())
            SetFileName(source->FileName());
        else if (source->GetPWaveFormat())
            AssignFormat(source->GetPWaveFormat());
        else
            Changed();
        SetTimeFormat(source->TimeFormat());
        // The range and position are copied after the load, so they override those read from the
        // header.
        FStartSample = source->FStartSample;
        FEndSample = source->FEndSample;
        FPositionSamples = source->FPositionSamples;
        SetIOBufferSize(source->IOBufferSize());
        SetCutList(source->CutList());
    } catch (...) {
        // The flag is cleared before Changed, otherwise Changed would only record the notice again
        // instead of sending it.
        FAssigning = false;
        if (FChangePending) Changed();
        throw;
    }
    FAssigning = false;
    if (FChangePending) Changed();
}

void TMMWave::Changed()
{
    // While Assign runs, the notice is only recorded; Assign sends it once at the end.
    if (FAssigning) {
        FChangePending = true;
        return;
    }
    FChangePending = false;
    TMMObject::Changed();
    FObservers->NotifyObservers(this);
}

// ---- the "Data" raw property ----------------------------------------------

void TMMWave::DefineProperties(vcl::TFiler* Filer)
{
    // The "Data" binary property streams the wave through ReadDataProperty and WriteDataProperty.
    Filer->DefineBinaryProperty(
        "Data", [this](vcl::TStream& stream) { ReadDataProperty(stream); },
        [this](vcl::TStream& stream) { WriteDataProperty(stream); }, false);
}

// Loading the property replaces the contents through LoadFromStream, and saving it writes them
// through SaveToStream.
void TMMWave::ReadDataProperty(vcl::TStream& Stream) { LoadFromStream(Stream); }

void TMMWave::WriteDataProperty(vcl::TStream& Stream) { SaveToStream(Stream); }

}  // namespace mm
