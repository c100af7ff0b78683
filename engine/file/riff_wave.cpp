#include "engine/file/riff_wave.h"

#include "engine/format/wave_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include <unistd.h>

namespace mm {

namespace {

using win::DWORD;
using win::FOURCC;
using win::HMMIO;
using win::LONG;
using win::MMCKINFO;
using win::MMIO_DIRTY;
using win::MMSYSERR_NOERROR;
using win::WAVEFORMATEX;

constexpr FOURCC FourCCWave = MakeFourCC('W', 'A', 'V', 'E');
constexpr FOURCC FourCCFormat = MakeFourCC('f', 'm', 't', ' ');
constexpr FOURCC FourCCData = MakeFourCC('d', 'a', 't', 'a');
constexpr FOURCC FourCCFact = MakeFourCC('f', 'a', 'c', 't');
constexpr FOURCC FourCCDisp = MakeFourCC('D', 'I', 'S', 'P');
constexpr FOURCC FourCCInfo = MakeFourCC('I', 'N', 'F', 'O');

// ---- Descriptor memory ----------------------------------------------------

// One zero-filled block: the descriptor, then its format area. Throws
// std::bad_alloc, as the engine's allocations do.
TWaveFileDescriptor* AllocateDescriptor(std::size_t formatAreaSize)
{
    const std::size_t bytes = sizeof(TWaveFileDescriptor) + formatAreaSize;
    auto* block = new unsigned char[bytes]();
    auto* descriptor = new (block) TWaveFileDescriptor{};
    descriptor->BlockSize = static_cast<std::int32_t>(bytes);
    return descriptor;
}

void ReleaseDescriptor(TWaveFileDescriptor* descriptor)
{
    if (descriptor == nullptr) return;
    if (descriptor->InfoList != nullptr) FreeInfoList(descriptor->InfoList);
    if (descriptor->DispList != nullptr) FreeDispList(descriptor->DispList, true);
    descriptor->~TWaveFileDescriptor();
    delete[] reinterpret_cast<unsigned char*>(descriptor);
}

// ---- Opening and closing a source -------------------------------------------

bool OpensReadOnly(const std::string& fileName)
{
    std::error_code error;
    const auto status = std::filesystem::status(fileName, error);
    if (error) return true;
    const auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write;
    return (status.permissions() & writable) == std::filesystem::perms::none || ::access(fileName.c_str(), W_OK) != 0;
}

HMMIO OpenSourceFile(const std::string& fileName)
{
    const char* name = fileName.c_str();
    if (OpensReadOnly(fileName)) return win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READ);
    HMMIO handle = win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READWRITE);
    if (handle == nullptr) handle = win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READ);
    return handle;
}

void CloseRiffSource(HMMIO& handle)
{
    if (handle != nullptr) win::mmioClose(handle, 0);
    handle = nullptr;
}

// Opens the file and descends into its RIFF form, which must be of `formType`.
std::int32_t OpenRiffForm(const std::string& fileName, FOURCC formType, HMMIO& handle, MMCKINFO& riff)
{
    handle = OpenSourceFile(fileName);
    if (handle == nullptr) return WaveErrFile;
    riff = MMCKINFO{};
    if (win::mmioDescend(handle, &riff, nullptr, 0) != MMSYSERR_NOERROR || riff.ckid != win::FOURCC_RIFF ||
        riff.fccType != formType) {
        CloseRiffSource(handle);
        return WaveErrFile;
    }
    return 0;
}

bool SeekTo(HMMIO handle, std::int64_t offset)
{
    return offset >= 0 && win::mmioSeek64(handle, offset, SEEK_SET) == offset;
}

std::int64_t Tell(HMMIO handle) { return win::mmioSeek64(handle, 0, SEEK_CUR); }

std::int64_t ChunkEnd(const MMCKINFO& chunk) { return std::int64_t{chunk.dwDataOffset} + chunk.cksize; }

DWORD ClampToDword(std::int64_t value) { return static_cast<DWORD>(std::clamp<std::int64_t>(value, 0, UINT32_MAX)); }

std::uint64_t DivideUp(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// ---- Formats ------------------------------------------------------------------

constexpr win::WORD WaveFormatMsAdpcm = 0x0002;
constexpr win::WORD WaveFormatImaAdpcm = 0x0011;
constexpr win::WORD WaveFormatYamahaAdpcm = 0x0020;

// The samples per block that MS and IMA ADPCM records begin their extra
// bytes with; 0 for other records. The area behind a record holds at least
// its cbSize extra bytes.
unsigned SamplesPerBlock(const WAVEFORMATEX& format)
{
    if (format.wFormatTag != WaveFormatMsAdpcm && format.wFormatTag != WaveFormatImaAdpcm) return 0;
    if (format.cbSize < 2) return 0;
    const auto* extra = reinterpret_cast<const win::BYTE*>(&format) + WaveFormatBaseSize;
    return extra[0] | unsigned{extra[1]} << 8;
}

bool IsBlockAdpcm(const WAVEFORMATEX& format)
{
    return SamplesPerBlock(format) != 0 && format.nBlockAlign != 0 && format.nChannels != 0;
}

// Yamaha ADPCM has no blocks: every sample is a nibble.
bool IsNibbleAdpcm(const WAVEFORMATEX& format)
{
    return format.wFormatTag == WaveFormatYamahaAdpcm && format.wBitsPerSample == 4 && format.nChannels != 0;
}

// Samples in a last block cut short: those of its header (two for MS, one for
// IMA ADPCM) and those of the whole nibble groups behind it (a byte per
// channel for MS, four bytes per channel for IMA ADPCM).
std::int64_t PartialBlockFrames(const WAVEFORMATEX& format, std::int64_t bytes)
{
    const std::int64_t channels = format.nChannels;
    if (format.wFormatTag == WaveFormatMsAdpcm) {
        const std::int64_t header = 7 * channels;
        return bytes < header ? 0 : 2 + (bytes - header) * 2 / channels;
    }
    const std::int64_t header = 4 * channels;
    return bytes < header ? 0 : 1 + (bytes - header) / (4 * channels) * 8;
}

// ---- Reading a header ---------------------------------------------------------

// A format the conversions can work with: nothing they divide by is 0 or
// beyond the signed range they compute in.
bool FormatUsable(const WAVEFORMATEX& format)
{
    return format.nBlockAlign != 0 && format.nChannels != 0 && format.nSamplesPerSec != 0 &&
           format.nSamplesPerSec <= INT32_MAX && format.nAvgBytesPerSec != 0 && format.nAvgBytesPerSec <= INT32_MAX;
}

// PCM alignment and byte rate from the bits and channels, each sample in
// whole bytes (20 bits in 3, 12 in 2, 5 in 1). False when the result does not
// fit the record's fields.
bool RepairPcmFormat(WAVEFORMATEX& format)
{
    if (format.wFormatTag != win::WAVE_FORMAT_PCM) return true;
    const std::uint64_t blockAlign = (std::uint64_t{format.wBitsPerSample} + 7) / 8 * format.nChannels;
    const std::uint64_t byteRate = blockAlign * format.nSamplesPerSec;
    if (blockAlign > UINT16_MAX || byteRate > INT32_MAX) return false;
    format.nBlockAlign = static_cast<win::WORD>(blockAlign);
    format.nAvgBytesPerSec = static_cast<DWORD>(byteRate);
    return true;
}

// Samples and bytes are converted through nAvgBytesPerSec, so an ADPCM record
// whose byte rate disagrees with its samples (some writers store a bit rate
// guess) would misplace every position. The samples per block of MS and IMA
// ADPCM, and the nibble per sample of Yamaha ADPCM, fix the byte rate. It is
// rounded up: a rate below the true one turns the samples of a long file into
// fewer bytes than its data holds, and the reader stops whole blocks early;
// one above it only announces bytes past the end, which the reader stops at.
void RepairAdpcmFormat(WAVEFORMATEX& format)
{
    std::uint64_t byteRate = 0;
    if (IsBlockAdpcm(format))
        byteRate = DivideUp(std::uint64_t{format.nSamplesPerSec} * format.nBlockAlign, SamplesPerBlock(format));
    else if (IsNibbleAdpcm(format))
        byteRate = DivideUp(std::uint64_t{format.nSamplesPerSec} * format.nChannels, 2);
    if (byteRate != 0 && byteRate <= INT32_MAX) format.nAvgBytesPerSec = static_cast<DWORD>(byteRate);
}

// Stream formats carry frames of their own, which a decoder's parser finds in
// the bytes; their nBlockAlign (1, or 576 or 1152 from some MP3 writers) says
// nothing of where the data may end: MPEG audio, AAC, AC-3 and DTS.
bool IsFramedStream(const WAVEFORMATEX& format)
{
    switch (format.wFormatTag) {
    case 0x0050:  // MPEG 1 layers 1 and 2
    case 0x0055:  // MPEG layer 3
    case 0x00FF:  // AAC
    case 0x1610:  // AAC in ADTS frames
    case 0x2000:  // AC-3
    case 0x2001:  // DTS
        return true;
    default: return false;
    }
}

// A last block cut short still decodes where the blocks are block-coded
// ADPCM's, and a stream format keeps all its bytes.
bool KeepsPartialBlocks(const WAVEFORMATEX& format) { return IsBlockAdpcm(format) || IsFramedStream(format); }

// The data bytes that can be read: whole blocks, or all of them where a
// partial block still decodes.
DWORD ReadableDataBytes(const TWaveFileDescriptor& descriptor)
{
    const WAVEFORMATEX& format = *descriptor.Format();
    if (format.nBlockAlign == 0) return 0;
    if (KeepsPartialBlocks(format)) return descriptor.DataSize;
    return descriptor.DataSize - descriptor.DataSize % format.nBlockAlign;
}

// The walk over the chunks of one RIFF WAVE form. Owns what it has made until
// Take hands it over; whatever is left is released with the walk.
class HeaderWalk {
public:
    ~HeaderWalk()
    {
        CloseRiffSource(FHandle);
        ReleaseDescriptor(FDescriptor);
        if (FInfo != nullptr) FreeInfoList(FInfo);
        if (FDisp != nullptr) FreeDispList(FDisp, true);
    }

    std::int32_t Run(const std::string& fileName, FOURCC formType)
    {
        if (OpenRiffForm(fileName, formType, FHandle, FRiff) != 0) return WaveErrFile;
        if (std::int32_t result = MeasureFile(); result != 0) return result;
        if (std::int32_t result = CreateInfoList(FInfo); result != 0) return result;
        if (std::int32_t result = CreateDispList(FDisp); result != 0) return result;
        if (std::int32_t result = WalkChunks(); result != 0) return result;
        return Conclude();
    }

    TWaveFileDescriptor* Take(const std::string& fileName, std::int32_t sourceKind)
    {
        TWaveFileDescriptor* descriptor = FDescriptor;
        descriptor->SourceKind = sourceKind;
        descriptor->RiffChunk = FRiff;
        descriptor->DataChunk = FDataChunk;
        descriptor->FileSize = ClampToDword(FFileSize);
        descriptor->DataSize = FDataSize;
        descriptor->DataOffset = FDataChunk.dwDataOffset;
        descriptor->SampleCount = ClampToDword(WaveDataFrames(descriptor->Format(), FDataSize));
        descriptor->RangeEnd = descriptor->SampleCount;
        descriptor->Source = fileName;
        descriptor->InfoList = std::exchange(FInfo, nullptr);
        descriptor->DispList = std::exchange(FDisp, nullptr);
        FDescriptor = nullptr;
        return descriptor;
    }

private:
    // The file size, and the RIFF size cut to it. A RIFF size of 0 is what an
    // unfinished recording has on disk: its form runs to the end of the file.
    std::int32_t MeasureFile()
    {
        const std::int64_t end = win::mmioSeek64(FHandle, 0, SEEK_END);
        if (end < 0 || !SeekTo(FHandle, std::int64_t{FRiff.dwDataOffset} + 4)) return WaveErrFile;
        FFileSize = end;
        FUnfinished = FRiff.cksize == 0;
        if (ChunkEnd(FRiff) > FFileSize || FUnfinished) FRiff.cksize = ClampToDword(FFileSize - FRiff.dwDataOffset);
        FDataEnd = FFileSize;
        return 0;
    }

    std::int32_t WalkChunks()
    {
        MMCKINFO chunk{};
        while (win::mmioDescend(FHandle, &chunk, &FRiff, 0) == MMSYSERR_NOERROR) {
            const DWORD statedSize = chunk.cksize;
            if (ChunkEnd(chunk) > ChunkEnd(FRiff)) {
                if (FFormatSeen && FDataSeen) break;
                if (ChunkEnd(chunk) > FFileSize) chunk.cksize = ClampToDword(FFileSize - chunk.dwDataOffset);
            }
            if (FNextEndsData) FDataEnd = std::int64_t{chunk.dwDataOffset} - 8;
            FNextEndsData = false;
            bool endWalk = false;
            if (std::int32_t result = ReadChunk(chunk, statedSize, endWalk); result != 0) return result;
            if (endWalk) break;
            if (win::mmioAscend(FHandle, &chunk, 0) != MMSYSERR_NOERROR) {
                if (FDataSize != 0) break;
                return WaveErrFile;
            }
        }
        return 0;
    }

    std::int32_t ReadChunk(const MMCKINFO& chunk, DWORD statedSize, bool& endWalk)
    {
        switch (chunk.ckid) {
        case win::FOURCC_LIST: return chunk.fccType == FourCCInfo ? ReadInfoChunk(FHandle, chunk, FInfo) : 0;
        case FourCCDisp: return ReadDispChunk(FHandle, chunk, FDisp);
        case FourCCFormat:
            if (FFormatSeen) endWalk = true;
            return FFormatSeen ? 0 : ReadFormat(chunk);
        case FourCCData:
            if (FDataSeen && FDataSize != 0) {
                endWalk = true;
            } else {
                NoteData(chunk, statedSize);
                // An unfinished recording's samples follow its empty data
                // header up to the end of the file; they are not chunks.
                endWalk = FUnfinished && chunk.cksize == 0;
            }
            return 0;
        case FourCCFact: return ReadFact(endWalk);
        default: return 0;
        }
    }

    // The format area holds at least the 18 bytes of the record, zero past
    // what the chunk gave; a cbSize beyond the chunk is cut to what it holds,
    // so that the record's stored size never runs past the area.
    std::int32_t ReadFormat(const MMCKINFO& chunk)
    {
        const std::size_t area = std::max<std::size_t>(chunk.cksize, WaveFormatBaseSize);
        FDescriptor = AllocateDescriptor(area);
        FFormatSeen = true;
        const LONG size = static_cast<LONG>(chunk.cksize);
        if (win::mmioRead(FHandle, reinterpret_cast<char*>(FDescriptor->Format()), size) != size) return WaveErrFile;
        WAVEFORMATEX& format = *FDescriptor->Format();
        if (format.wFormatTag != win::WAVE_FORMAT_PCM && WaveFormatBaseSize + std::size_t{format.cbSize} > area)
            format.cbSize = static_cast<win::WORD>(area - WaveFormatBaseSize);
        return 0;
    }

    // A later data chunk replaces an empty one. Where the stated size cannot
    // be trusted, the data runs to the next chunk's header, or to the end of
    // the file when none follows.
    void NoteData(const MMCKINFO& chunk, DWORD statedSize)
    {
        FDataSeen = true;
        FDataChunk = chunk;
        FDataSize = chunk.cksize;
        FStatedDataSize = statedSize;
        FDataEnd = FFileSize;
        FNextEndsData = true;
    }

    std::int32_t ReadFact(bool& endWalk)
    {
        if (FFactSeen) {
            endWalk = true;
            return 0;
        }
        FFactSeen = true;
        char count[4];
        win::mmioRead(FHandle, count, sizeof count);  // the computed sample count rules
        return 0;
    }

    // The data size in whole blocks of the repaired format (a partial block
    // stays where it decodes).
    std::int32_t Conclude()
    {
        if (!FFormatSeen) return WaveErrNoFormat;
        if (!FDataSeen) return WaveErrFile;
        WAVEFORMATEX& format = *FDescriptor->Format();
        if (!RepairPcmFormat(format)) return WaveErrBadFormat;
        RepairAdpcmFormat(format);
        if (!FormatUsable(format)) return WaveErrBadFormat;
        const std::int64_t bytes = DataBytes();
        FDataSize = ClampToDword(KeepsPartialBlocks(format) ? bytes : bytes / format.nBlockAlign * format.nBlockAlign);
        return 0;
    }

    // The stated size whenever it is plausible: not 0 (an interrupted
    // recording), not 0xFFFFFFFF (a pipe) and inside the file. Only then are
    // pad bytes, later chunks and bytes after the form kept out of the data;
    // otherwise the data runs as far as NoteData found.
    std::int64_t DataBytes() const
    {
        const std::int64_t available = std::max<std::int64_t>(FFileSize - FDataChunk.dwDataOffset, 0);
        if (FStatedDataSize != 0 && FStatedDataSize != UINT32_MAX && FStatedDataSize <= available)
            return FStatedDataSize;
        return std::clamp<std::int64_t>(FDataEnd - FDataChunk.dwDataOffset, 0, available);
    }

    HMMIO FHandle = nullptr;
    MMCKINFO FRiff{};
    MMCKINFO FDataChunk{};
    std::int64_t FFileSize = 0;
    std::int64_t FDataEnd = 0;
    DWORD FDataSize = 0;
    DWORD FStatedDataSize = 0;
    bool FFormatSeen = false;
    bool FDataSeen = false;
    bool FFactSeen = false;
    bool FNextEndsData = false;
    bool FUnfinished = false;
    TWaveFileDescriptor* FDescriptor = nullptr;
    TRiffInfoList* FInfo = nullptr;
    TRiffDispList* FDisp = nullptr;
};

// ---- Writing and finishing ------------------------------------------------------

void RemoveCreated(HMMIO& handle, const std::string& fileName)
{
    CloseRiffSource(handle);
    DeleteWaveFile(fileName);
}

bool CreateHeader(HMMIO handle, TWaveFileDescriptor& descriptor)
{
    descriptor.RiffChunk = MMCKINFO{0, 0, FourCCWave, 0, 0};
    if (win::mmioCreateChunk(handle, &descriptor.RiffChunk, win::MMIO_CREATERIFF) != MMSYSERR_NOERROR) return false;
    const LONG formatSize = WaveFormatSize(descriptor.Format());
    MMCKINFO format{FourCCFormat, static_cast<DWORD>(formatSize), 0, 0, 0};
    if (win::mmioCreateChunk(handle, &format, 0) != MMSYSERR_NOERROR ||
        win::mmioWrite(handle, reinterpret_cast<const char*>(descriptor.Format()), formatSize) != formatSize ||
        win::mmioAscend(handle, &format, 0) != MMSYSERR_NOERROR)
        return false;
    descriptor.DataChunk = MMCKINFO{FourCCData, 0, 0, 0, MMIO_DIRTY};
    return win::mmioCreateChunk(handle, &descriptor.DataChunk, 0) == MMSYSERR_NOERROR;
}

// Writes the sizes and the trailing chunks. The data ends at data offset +
// data size whatever the file position, so a file that was written and then
// repositioned keeps all its samples.
bool FinishWaveFile(TWaveFileDescriptor& descriptor)
{
    HMMIO handle = descriptor.Handle;
    win::MMIOINFO info{};
    if (win::mmioGetInfo(handle, &info, 0) != MMSYSERR_NOERROR || win::mmioFlush(handle, 0) != MMSYSERR_NOERROR)
        return false;
    if ((info.dwFlags & win::MMIO_CREATE) == 0) {
        descriptor.DataChunk.cksize = 0;
        descriptor.DataChunk.dwFlags |= MMIO_DIRTY;
        descriptor.RiffChunk.cksize = 0;
        descriptor.RiffChunk.dwFlags |= MMIO_DIRTY;
    }
    if (!SeekTo(handle, std::int64_t{descriptor.DataOffset} + descriptor.DataSize) ||
        win::mmioAscend(handle, &descriptor.DataChunk, 0) != MMSYSERR_NOERROR)
        return false;
    descriptor.DataChunk = MMCKINFO{FourCCFact, 0, 0, 0, 0};
    const DWORD sampleCount = descriptor.SampleCount;
    if (win::mmioCreateChunk(handle, &descriptor.DataChunk, 0) != MMSYSERR_NOERROR ||
        win::mmioWrite(handle, reinterpret_cast<const char*>(&sampleCount), 4) != 4 ||
        win::mmioAscend(handle, &descriptor.DataChunk, 0) != MMSYSERR_NOERROR)
        return false;
    if (WriteDispChunks(handle, descriptor.DispList) != 0 || WriteInfoChunk(handle, descriptor.InfoList) != 0 ||
        win::mmioAscend(handle, &descriptor.RiffChunk, 0) != MMSYSERR_NOERROR)
        return false;
    const std::int64_t end = win::mmioSeek64(handle, 0, SEEK_END);
    if (end < 0) return false;
    descriptor.FileSize = ClampToDword(end);
    descriptor.RangeEnd = descriptor.SampleCount;
    return true;
}

bool WriteDwordAt(HMMIO handle, std::int64_t offset, DWORD value)
{
    return SeekTo(handle, offset) && win::mmioWrite(handle, reinterpret_cast<const char*>(&value), 4) == 4;
}

// After a finish that failed (a full disk refusing the buffered tail), makes
// the file describe what did reach the disk: the RIFF and "data" sizes are
// rewritten in place, which needs no room, so that other programs read the
// samples that were saved instead of refusing the file.
void RecordWhatReachedTheDisk(TWaveFileDescriptor& descriptor)
{
    if (OpensReadOnly(descriptor.Source)) return;  // nothing of ours reached it
    HMMIO handle = win::mmioOpenA(descriptor.Source.c_str(), nullptr, win::MMIO_READWRITE);
    if (handle == nullptr) return;
    const std::int64_t fileSize = win::mmioSeek64(handle, 0, SEEK_END);
    const WAVEFORMATEX* format = descriptor.Format();
    std::int64_t rescuedEnd = -1;
    if (fileSize >= descriptor.DataOffset && descriptor.DataOffset >= 8 && format->nBlockAlign != 0) {
        DWORD dataBytes = std::min(descriptor.DataSize, ClampToDword(fileSize - descriptor.DataOffset));
        dataBytes -= dataBytes % format->nBlockAlign;
        if (WriteDwordAt(handle, 4, descriptor.DataOffset + dataBytes - 8) &&
            WriteDwordAt(handle, std::int64_t{descriptor.DataOffset} - 4, dataBytes)) {
            descriptor.DataSize = dataBytes;
            descriptor.SampleCount = ClampToDword(WaveDataFrames(format, dataBytes));
            descriptor.RangeEnd = descriptor.SampleCount;
            descriptor.FileSize = ClampToDword(fileSize);
            rescuedEnd = std::int64_t{descriptor.DataOffset} + dataBytes;
        }
    }
    win::mmioClose(handle, 0);
    // What lies behind the rescued data (a partial frame, a partial "fact")
    // is cut off, so that the file ends with its RIFF form; cutting needs no room.
    if (rescuedEnd >= 0 && rescuedEnd < descriptor.FileSize && ::truncate(descriptor.Source.c_str(), rescuedEnd) == 0)
        descriptor.FileSize = ClampToDword(rescuedEnd);
}

// Positions an open file at the data byte of `sample`, re-reading the data
// chunk's header. A pending size update (MMIO_DIRTY) survives the re-read.
bool SeekOpenFile(TWaveFileDescriptor& descriptor, std::int64_t sample, DWORD& bytes)
{
    HMMIO handle = descriptor.Handle;
    MMCKINFO chunk{};
    if (descriptor.DataOffset < 8 || !SeekTo(handle, std::int64_t{descriptor.DataOffset} - 8) ||
        win::mmioDescend(handle, &chunk, nullptr, 0) != MMSYSERR_NOERROR)
        return false;
    chunk.dwFlags |= descriptor.DataChunk.dwFlags & MMIO_DIRTY;
    descriptor.DataChunk = chunk;
    const WAVEFORMATEX* format = descriptor.Format();
    DWORD offset =
        std::min(ClampToDword(WideSamplesToBytes(format, descriptor.RangeStart + sample)), descriptor.DataSize);
    if (format->nBlockAlign != 0) offset -= offset % format->nBlockAlign;
    if (win::mmioSeek64(handle, offset, SEEK_CUR) < 0) return false;
    bytes = offset;
    return true;
}

}  // namespace

// ---- Interface -------------------------------------------------------------------

std::int32_t ReadWaveHeader(PWaveFileDescriptor& descriptor, const std::string& fileName, FOURCC formType,
                            std::int32_t sourceKind)
{
    descriptor = nullptr;
    if (fileName.empty()) return WaveErrFile;
    HeaderWalk walk;
    const std::int32_t result = walk.Run(fileName, formType);
    if (result == 0) descriptor = walk.Take(fileName, sourceKind);
    return result;
}

bool IsWaveFile(const std::string& fileName, std::int32_t sourceKind)
{
    PWaveFileDescriptor descriptor = nullptr;
    if (ReadWaveHeader(descriptor, fileName, FourCCWave, sourceKind) != 0) return false;
    FreeWaveDescriptor(descriptor);
    return true;
}

bool WaveFileNameValid(char* name)
{
    return name != nullptr && win::mmioOpenA(name, nullptr, win::MMIO_PARSE) != nullptr;
}

bool WaveFileExists(const std::string& fileName)
{
    return win::mmioOpenA(fileName.c_str(), nullptr, win::MMIO_EXIST) != nullptr;
}

bool DeleteWaveFile(const std::string& fileName)
{
    return win::mmioOpenA(fileName.c_str(), nullptr, win::MMIO_DELETE) != nullptr;
}

std::int32_t CreateWaveDescriptor(PWaveFileDescriptor& descriptor, const WAVEFORMATEX* format)
{
    descriptor = nullptr;
    if (format == nullptr) return WaveErrBadArgument;
    const std::int32_t formatSize = WaveFormatSize(format);
    TWaveFileDescriptor* made = AllocateDescriptor(static_cast<std::size_t>(formatSize));
    std::memcpy(made->Format(), format, static_cast<std::size_t>(formatSize));
    made->SourceKind = WaveSourceCreated;
    std::int32_t result = CreateInfoList(made->InfoList);
    if (result == 0) result = CreateDispList(made->DispList);
    if (result != 0) {
        ReleaseDescriptor(made);
        return result;
    }
    descriptor = made;
    return 0;
}

// A descriptor that already holds an open file is refused: its file would be
// left unfinished and its handle lost. A name that does not open is not
// deleted: nothing of ours was made under it.
std::int32_t CreateWaveFile(TWaveFileDescriptor* descriptor, const std::string& fileName)
{
    if (descriptor == nullptr || fileName.empty() || descriptor->Handle != nullptr) return WaveErrBadArgument;
    HMMIO handle =
        win::mmioOpenA(fileName.c_str(), nullptr, win::MMIO_ALLOCBUF | win::MMIO_CREATE | win::MMIO_READWRITE);
    if (handle == nullptr) return WaveErrFile;
    if (!CreateHeader(handle, *descriptor)) {
        RemoveCreated(handle, fileName);
        return WaveErrFile;
    }
    descriptor->Handle = handle;
    descriptor->DataOffset = descriptor->DataChunk.dwDataOffset;
    descriptor->Source = fileName;
    descriptor->DataSize = 0;
    descriptor->SampleCount = 0;
    descriptor->RangeStart = 0;
    descriptor->RangeEnd = 0;
    descriptor->BytesLeft = 0;
    descriptor->Position = 0;
    descriptor->WriteResult = 0;
    return 0;
}

std::int32_t SetWaveIOBuffer(TWaveFileDescriptor* descriptor, std::int32_t bytes)
{
    if (descriptor == nullptr) return WaveErrBadArgument;
    if (descriptor->Handle == nullptr || bytes < 0) return WaveErrNoFormat;
    return static_cast<std::int32_t>(win::mmioSetBuffer(descriptor->Handle, nullptr, bytes, 0));
}

std::int32_t OpenWaveData(TWaveFileDescriptor* descriptor)
{
    if (descriptor == nullptr) return WaveErrBadArgument;
    if (descriptor->Handle == nullptr &&
        OpenRiffForm(descriptor->Source, FourCCWave, descriptor->Handle, descriptor->RiffChunk) != 0)
        return WaveErrFile;
    return SeekWaveSample(descriptor, descriptor->Position) == 0 ? 0 : WaveErrFile;
}

std::int32_t SeekWaveSample(TWaveFileDescriptor* descriptor, std::int64_t sample)
{
    if (descriptor == nullptr || sample < 0) return WaveErrFile;
    const std::int64_t range = descriptor->RangeEnd - descriptor->RangeStart;
    const std::int64_t clamped = range <= 0 ? 0 : std::min(sample, range - 1);
    const WAVEFORMATEX* format = descriptor->Format();
    if (descriptor->Handle == nullptr) {
        const std::int64_t bytes = WideSamplesToBytes(format, descriptor->RangeStart + clamped);
        descriptor->Position = WideBytesToSamples(format, bytes) - descriptor->RangeStart;
        return 0;
    }
    DWORD bytes = 0;
    if (!SeekOpenFile(*descriptor, clamped, bytes)) return WaveErrFile;
    // Never beyond the readable data, whatever the format's rates make of
    // the range end.
    const DWORD rangeEndBytes =
        std::min(ClampToDword(WideSamplesToBytes(format, descriptor->RangeEnd)), ReadableDataBytes(*descriptor));
    descriptor->BytesLeft = rangeEndBytes > bytes ? rangeEndBytes - bytes : 0;
    descriptor->Position = WideBytesToSamples(format, bytes) - descriptor->RangeStart;
    return 0;
}

std::int32_t ReadWaveData(TWaveFileDescriptor* descriptor, void* buffer, std::int32_t count)
{
    if (descriptor == nullptr || descriptor->Handle == nullptr || descriptor->BytesLeft == 0 || count < 0) return -1;
    const LONG wanted = static_cast<LONG>(std::min<std::int64_t>(count, descriptor->BytesLeft));
    const LONG got = win::mmioRead(descriptor->Handle, static_cast<char*>(buffer), wanted);
    if (got < 0) return -1;
    if (got < count) descriptor->BytesLeft = 0;
    if (got > 0) {
        descriptor->BytesLeft = descriptor->BytesLeft > DWORD(got) ? descriptor->BytesLeft - got : 0;
        const std::int64_t ahead = WideBytesToSamples(descriptor->Format(), descriptor->BytesLeft);
        descriptor->Position = std::max<std::int64_t>(descriptor->RangeEnd - descriptor->RangeStart - ahead, 0);
    }
    return got;
}

bool WaveDataReadToEnd(const TWaveFileDescriptor* descriptor)
{
    if (descriptor == nullptr || descriptor->Handle == nullptr) return false;
    const std::int64_t at = Tell(descriptor->Handle);
    return at >= 0 && at - std::int64_t{descriptor->DataOffset} >= std::int64_t{ReadableDataBytes(*descriptor)};
}

namespace {

// The file position the data may reach: the finished file, with a pad byte,
// its "fact" chunk and the lists it carries, stays within WaveMaxFileSize.
std::int64_t DataEndLimit(TWaveFileDescriptor& descriptor)
{
    constexpr std::int64_t factChunk = 12;
    constexpr std::int64_t padByte = 1;
    if (descriptor.TrailerBytes < 0)
        descriptor.TrailerBytes =
            factChunk + padByte + DispChunksWriteSize(descriptor.DispList) + InfoChunkWriteSize(descriptor.InfoList);
    const std::int64_t room =
        std::max<std::int64_t>(WaveMaxFileSize - descriptor.TrailerBytes - descriptor.DataOffset, 0);
    const win::WORD blockAlign = std::max<win::WORD>(descriptor.Format()->nBlockAlign, 1);
    return descriptor.DataOffset + room / blockAlign * blockAlign;
}

// A size field of the header, written where it lies without moving the file
// position.
bool WriteSizeInPlace(HMMIO handle, std::int64_t offset, DWORD value)
{
    return win::mmioWriteAt64(handle, offset, reinterpret_cast<const char*>(&value), 4) == 4;
}

}  // namespace

std::int32_t WriteWaveData(TWaveFileDescriptor* descriptor, const void* buffer, std::int32_t count)
{
    if (descriptor == nullptr || descriptor->Handle == nullptr || count <= 0) return -1;
    const std::int64_t at = Tell(descriptor->Handle);
    const std::int64_t room = at < 0 ? count : std::max<std::int64_t>(DataEndLimit(*descriptor) - at, 0);
    const LONG allowed = static_cast<LONG>(std::min<std::int64_t>(count, room));
    // Records shorter than the I/O buffer are gathered into it: on a RAM disk
    // writing each record straight from the device's memory costs half as
    // much again as the copy, the data starting off a page boundary.
    const LONG written =
        allowed > 0 ? win::mmioWrite(descriptor->Handle, static_cast<const char*>(buffer), allowed) : 0;
    descriptor->WriteResult = written < allowed ? WaveErrFile : allowed < count ? WaveErrSizeLimit : 0;
    if (written == 0) return 0;
    descriptor->DataChunk.dwFlags |= MMIO_DIRTY;
    const std::int64_t end = at >= 0 && written > 0 ? at + written : Tell(descriptor->Handle);
    const std::int64_t intoData = end - descriptor->DataOffset;
    if (end < 0 || intoData < 0) return written;
    const WAVEFORMATEX* format = descriptor->Format();
    descriptor->Position = WideBytesToSamples(format, intoData);
    if (intoData > descriptor->DataSize) descriptor->DataSize = ClampToDword(intoData);
    if (descriptor->Position > descriptor->SampleCount) {
        descriptor->SampleCount = ClampToDword(descriptor->Position);
        descriptor->RangeEnd = descriptor->Position;
    }
    descriptor->BytesLeft = ClampToDword(WideSamplesToBytes(format, descriptor->RangeEnd - descriptor->Position));
    return written;
}

std::int32_t SaveWaveFileProgress(TWaveFileDescriptor* descriptor)
{
    if (descriptor == nullptr || descriptor->Handle == nullptr) return WaveErrBadArgument;
    if ((descriptor->DataChunk.dwFlags & MMIO_DIRTY) == 0 || descriptor->DataOffset < 8) return 0;
    HMMIO handle = descriptor->Handle;
    // The samples first, then the sizes that announce them: a header never
    // claims bytes the file does not hold yet.
    if (win::mmioFlush(handle, 0) != MMSYSERR_NOERROR) return WaveErrFile;
    const std::int64_t dataEnd = std::int64_t{descriptor->DataOffset} + descriptor->DataSize;
    const DWORD riffSize = std::max(descriptor->RiffChunk.cksize, ClampToDword(dataEnd - 8));
    const DWORD dataSize = descriptor->DataSize;
    const bool saved = WriteSizeInPlace(handle, 4, riffSize) &&
                       WriteSizeInPlace(handle, std::int64_t{descriptor->DataOffset} - 4, dataSize);
    return saved ? 0 : WaveErrFile;
}

std::int64_t WaveDataFrames(const WAVEFORMATEX* format, std::int64_t dataBytes)
{
    if (format == nullptr || dataBytes <= 0) return 0;
    if (format->wFormatTag == win::WAVE_FORMAT_PCM) return format->nBlockAlign ? dataBytes / format->nBlockAlign : 0;
    if (IsBlockAdpcm(*format)) {
        const std::int64_t samplesPerBlock = SamplesPerBlock(*format);
        const std::int64_t lastBlock = dataBytes % format->nBlockAlign;
        return dataBytes / format->nBlockAlign * samplesPerBlock +
               std::min(PartialBlockFrames(*format, lastBlock), samplesPerBlock);
    }
    if (IsNibbleAdpcm(*format)) return dataBytes * 2 / format->nChannels;
    return std::max<std::int64_t>(WideBytesToSamples(format, dataBytes), 0);
}

std::int32_t CloseWaveFile(TWaveFileDescriptor* descriptor)
{
    if (descriptor == nullptr || descriptor->Handle == nullptr) return 0;
    std::int32_t result = 0;
    if (descriptor->DataChunk.dwFlags & MMIO_DIRTY) {
        if (!FinishWaveFile(*descriptor)) result = WaveErrFile;
        if (win::mmioClose(descriptor->Handle, 0) != MMSYSERR_NOERROR) result = WaveErrFile;
        if (result != 0) RecordWhatReachedTheDisk(*descriptor);
        descriptor->DataChunk.dwFlags &= ~MMIO_DIRTY;
    } else {
        win::mmioClose(descriptor->Handle, 0);
    }
    descriptor->Handle = nullptr;
    descriptor->BytesLeft = 0;
    descriptor->Position = 0;
    return result;
}

std::int32_t FreeWaveDescriptor(PWaveFileDescriptor& descriptor)
{
    if (descriptor == nullptr) return WaveErrBadArgument;
    CloseRiffSource(descriptor->Handle);
    ReleaseDescriptor(descriptor);
    descriptor = nullptr;
    return 0;
}

}  // namespace mm
