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
TWaveFileDescriptor* AllocateDescriptor(std::size_t formatAreaSize) {
    const std::size_t bytes = sizeof(TWaveFileDescriptor) + formatAreaSize;
    auto* block = new unsigned char[bytes]();
    auto* descriptor = new (block) TWaveFileDescriptor{};
    descriptor->BlockSize = static_cast<std::int32_t>(bytes);
    return descriptor;
}

void ReleaseDescriptor(TWaveFileDescriptor* descriptor) {
    if (descriptor == nullptr) return;
    if (descriptor->InfoList != nullptr) FreeInfoList(descriptor->InfoList);
    if (descriptor->DispList != nullptr) FreeDispList(descriptor->DispList, true);
    descriptor->~TWaveFileDescriptor();
    delete[] reinterpret_cast<unsigned char*>(descriptor);
}

// ---- Opening and closing a source -------------------------------------------

bool OpensReadOnly(const std::string& fileName) {
    std::error_code error;
    const auto status = std::filesystem::status(fileName, error);
    if (error) return true;
    const auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write;
    return (status.permissions() & writable) == std::filesystem::perms::none || ::access(fileName.c_str(), W_OK) != 0;
}

HMMIO OpenSourceFile(const std::string& fileName) {
    const char* name = fileName.c_str();
    if (OpensReadOnly(fileName)) return win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READ);
    HMMIO handle = win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READWRITE);
    if (handle == nullptr) handle = win::mmioOpenA(name, nullptr, win::MMIO_ALLOCBUF | win::MMIO_READ);
    return handle;
}

void CloseRiffSource(HMMIO& handle) {
    if (handle != nullptr) win::mmioClose(handle, 0);
    handle = nullptr;
}

// Opens the file and descends into its RIFF form, which must be of `formType`.
std::int32_t OpenRiffForm(const std::string& fileName, FOURCC formType, HMMIO& handle, MMCKINFO& riff) {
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

bool SeekTo(HMMIO handle, std::int64_t offset) {
    return offset >= 0 && offset <= INT32_MAX &&
           win::mmioSeek(handle, static_cast<LONG>(offset), SEEK_SET) == static_cast<LONG>(offset);
}

std::int64_t ChunkEnd(const MMCKINFO& chunk) { return std::int64_t{chunk.dwDataOffset} + chunk.cksize; }

// ---- Reading a header ---------------------------------------------------------

// A format the conversions can work with: nothing they divide by is 0 or
// beyond the signed range they compute in.
bool FormatUsable(const WAVEFORMATEX& format) {
    return format.nBlockAlign != 0 && format.nChannels != 0 && format.nSamplesPerSec != 0 &&
           format.nSamplesPerSec <= INT32_MAX && format.nAvgBytesPerSec != 0 && format.nAvgBytesPerSec <= INT32_MAX;
}

void RepairPcmFormat(WAVEFORMATEX& format) {
    if (format.wFormatTag != win::WAVE_FORMAT_PCM) return;
    format.nBlockAlign = static_cast<win::WORD>((DWORD{format.wBitsPerSample} * format.nChannels) >> 3);
    format.nAvgBytesPerSec = DWORD{format.nBlockAlign} * format.nSamplesPerSec;
}

constexpr win::WORD WaveFormatMsAdpcm = 0x0002;
constexpr win::WORD WaveFormatImaAdpcm = 0x0011;

// Samples and bytes are converted through nAvgBytesPerSec, so an ADPCM record
// whose byte rate disagrees with its blocks (some writers store a bit rate
// guess) would misstate the length. Both ADPCM kinds begin their extra bytes
// with the samples per block, which fix the byte rate.
void RepairAdpcmFormat(WAVEFORMATEX& format, std::size_t area) {
    if (format.wFormatTag != WaveFormatMsAdpcm && format.wFormatTag != WaveFormatImaAdpcm) return;
    if (format.cbSize < 2 || area < WaveFormatBaseSize + 2) return;
    const auto* extra = reinterpret_cast<const win::BYTE*>(&format) + WaveFormatBaseSize;
    const unsigned samplesPerBlock = extra[0] | unsigned{extra[1]} << 8;
    if (samplesPerBlock == 0) return;
    const std::uint64_t byteRate = std::uint64_t{format.nSamplesPerSec} * format.nBlockAlign / samplesPerBlock;
    if (byteRate != 0 && byteRate <= INT32_MAX) format.nAvgBytesPerSec = static_cast<DWORD>(byteRate);
}

// The walk over the chunks of one RIFF WAVE form. Owns what it has made until
// Take hands it over; whatever is left is released with the walk.
class HeaderWalk {
public:
    ~HeaderWalk() {
        CloseRiffSource(FHandle);
        ReleaseDescriptor(FDescriptor);
        if (FInfo != nullptr) FreeInfoList(FInfo);
        if (FDisp != nullptr) FreeDispList(FDisp, true);
    }

    std::int32_t Run(const std::string& fileName, FOURCC formType) {
        if (OpenRiffForm(fileName, formType, FHandle, FRiff) != 0) return WaveErrFile;
        if (std::int32_t result = MeasureFile(); result != 0) return result;
        if (std::int32_t result = CreateInfoList(FInfo); result != 0) return result;
        if (std::int32_t result = CreateDispList(FDisp); result != 0) return result;
        if (std::int32_t result = WalkChunks(); result != 0) return result;
        return Conclude();
    }

    TWaveFileDescriptor* Take(const std::string& fileName, std::int32_t sourceKind) {
        TWaveFileDescriptor* descriptor = FDescriptor;
        descriptor->SourceKind = sourceKind;
        descriptor->RiffChunk = FRiff;
        descriptor->DataChunk = FDataChunk;
        descriptor->FileSize = FFileSize;
        descriptor->DataSize = FDataSize;
        descriptor->DataOffset = FDataChunk.dwDataOffset;
        descriptor->SampleCount = static_cast<DWORD>(BytesToSamples(descriptor->Format(), Signed(FDataSize)));
        descriptor->RangeEnd = static_cast<std::int32_t>(descriptor->SampleCount);
        descriptor->Source = fileName;
        descriptor->InfoList = std::exchange(FInfo, nullptr);
        descriptor->DispList = std::exchange(FDisp, nullptr);
        FDescriptor = nullptr;
        return descriptor;
    }

private:
    static std::int32_t Signed(DWORD value) { return static_cast<std::int32_t>(std::min<DWORD>(value, INT32_MAX)); }

    // The file size, and the RIFF size cut to it. A RIFF size of 0 is what an
    // unfinished recording has on disk: its form runs to the end of the file.
    std::int32_t MeasureFile() {
        const LONG end = win::mmioSeek(FHandle, 0, SEEK_END);
        if (end < 0 || !SeekTo(FHandle, std::int64_t{FRiff.dwDataOffset} + 4)) return WaveErrFile;
        FFileSize = static_cast<DWORD>(end);
        FUnfinished = FRiff.cksize == 0;
        if (ChunkEnd(FRiff) > FFileSize || FUnfinished) FRiff.cksize = FFileSize - FRiff.dwDataOffset;
        FDataEnd = FFileSize;
        return 0;
    }

    std::int32_t WalkChunks() {
        MMCKINFO chunk{};
        while (win::mmioDescend(FHandle, &chunk, &FRiff, 0) == MMSYSERR_NOERROR) {
            if (ChunkEnd(chunk) > ChunkEnd(FRiff)) {
                if (FFormatSeen && FDataSeen) break;
                if (ChunkEnd(chunk) > FFileSize) chunk.cksize = FFileSize - chunk.dwDataOffset;
            }
            if (FNextEndsData) FDataEnd = chunk.dwDataOffset - 8;
            FNextEndsData = false;
            bool endWalk = false;
            if (std::int32_t result = ReadChunk(chunk, endWalk); result != 0) return result;
            if (endWalk) break;
            if (win::mmioAscend(FHandle, &chunk, 0) != MMSYSERR_NOERROR) {
                if (FDataSize != 0) break;
                return WaveErrFile;
            }
        }
        return 0;
    }

    std::int32_t ReadChunk(const MMCKINFO& chunk, bool& endWalk) {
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
                NoteData(chunk);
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
    std::int32_t ReadFormat(const MMCKINFO& chunk) {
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

    // A later data chunk replaces an empty one; its data runs to the end of
    // the file until a chunk follows it.
    void NoteData(const MMCKINFO& chunk) {
        FDataSeen = true;
        FDataChunk = chunk;
        FDataSize = chunk.cksize;
        FDataEnd = FFileSize;
        FNextEndsData = true;
    }

    std::int32_t ReadFact(bool& endWalk) {
        if (FFactSeen) {
            endWalk = true;
            return 0;
        }
        FFactSeen = true;
        char count[4];
        win::mmioRead(FHandle, count, sizeof count);  // the computed sample count rules
        return 0;
    }

    // The data size runs from the data start to the next chunk's header (or
    // the end of the file), in whole blocks of the file's own alignment.
    std::int32_t Conclude() {
        if (!FFormatSeen) return WaveErrNoFormat;
        if (!FDataSeen) return WaveErrFile;
        WAVEFORMATEX& format = *FDescriptor->Format();
        if (format.nBlockAlign == 0) return WaveErrBadFormat;
        const std::int64_t span = std::max<std::int64_t>(std::int64_t{FDataEnd} - FDataChunk.dwDataOffset, 0);
        FDataSize = static_cast<DWORD>(span / format.nBlockAlign * format.nBlockAlign);
        RepairPcmFormat(format);
        RepairAdpcmFormat(format, static_cast<std::size_t>(FDescriptor->FormatAreaSize()));
        if (!FormatUsable(format)) return WaveErrBadFormat;
        return 0;
    }

    HMMIO FHandle = nullptr;
    MMCKINFO FRiff{};
    MMCKINFO FDataChunk{};
    DWORD FFileSize = 0;
    DWORD FDataEnd = 0;
    DWORD FDataSize = 0;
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

void RemoveCreated(HMMIO& handle, const std::string& fileName) {
    CloseRiffSource(handle);
    DeleteWaveFile(fileName);
}

bool CreateHeader(HMMIO handle, TWaveFileDescriptor& descriptor) {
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
bool FinishWaveFile(TWaveFileDescriptor& descriptor) {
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
    const LONG end = win::mmioSeek(handle, 0, SEEK_END);
    if (end < 0) return false;
    descriptor.FileSize = static_cast<DWORD>(end);
    descriptor.RangeEnd = static_cast<std::int32_t>(descriptor.SampleCount);
    return true;
}

bool WriteDwordAt(HMMIO handle, std::int64_t offset, DWORD value) {
    return SeekTo(handle, offset) && win::mmioWrite(handle, reinterpret_cast<const char*>(&value), 4) == 4;
}

// After a finish that failed (a full disk refusing the buffered tail), makes
// the file describe what did reach the disk: the RIFF and "data" sizes are
// rewritten in place, which needs no room, so that other programs read the
// samples that were saved instead of refusing the file.
void RecordWhatReachedTheDisk(TWaveFileDescriptor& descriptor) {
    if (OpensReadOnly(descriptor.Source)) return;  // nothing of ours reached it
    HMMIO handle = win::mmioOpenA(descriptor.Source.c_str(), nullptr, win::MMIO_READWRITE);
    if (handle == nullptr) return;
    const LONG fileSize = win::mmioSeek(handle, 0, SEEK_END);
    const WAVEFORMATEX* format = descriptor.Format();
    if (fileSize >= 0 && descriptor.DataOffset >= 8 && DWORD(fileSize) >= descriptor.DataOffset &&
        format->nBlockAlign != 0) {
        DWORD dataBytes = std::min<DWORD>(descriptor.DataSize, DWORD(fileSize) - descriptor.DataOffset);
        dataBytes -= dataBytes % format->nBlockAlign;
        if (WriteDwordAt(handle, 4, descriptor.DataOffset + dataBytes - 8) &&
            WriteDwordAt(handle, std::int64_t{descriptor.DataOffset} - 4, dataBytes)) {
            descriptor.DataSize = dataBytes;
            descriptor.SampleCount = static_cast<DWORD>(std::max(BytesToSamples(format, std::int32_t(dataBytes)), 0));
            descriptor.RangeEnd = static_cast<std::int32_t>(descriptor.SampleCount);
            descriptor.FileSize = static_cast<DWORD>(fileSize);
        }
    }
    win::mmioClose(handle, 0);
}

// Positions an open file at the data byte of `sample`, re-reading the data
// chunk's header. A pending size update (MMIO_DIRTY) survives the re-read.
bool SeekOpenFile(TWaveFileDescriptor& descriptor, std::int32_t sample, DWORD& bytes) {
    HMMIO handle = descriptor.Handle;
    MMCKINFO chunk{};
    if (descriptor.DataOffset < 8 || !SeekTo(handle, std::int64_t{descriptor.DataOffset} - 8) ||
        win::mmioDescend(handle, &chunk, nullptr, 0) != MMSYSERR_NOERROR)
        return false;
    chunk.dwFlags |= descriptor.DataChunk.dwFlags & MMIO_DIRTY;
    descriptor.DataChunk = chunk;
    const WAVEFORMATEX* format = descriptor.Format();
    DWORD offset = static_cast<DWORD>(std::max(SamplesToBytes(format, descriptor.RangeStart + sample), 0));
    offset = std::min(offset, descriptor.DataSize);
    if (format->nBlockAlign != 0) offset -= offset % format->nBlockAlign;
    if (win::mmioSeek(handle, static_cast<LONG>(offset), SEEK_CUR) < 0) return false;
    bytes = offset;
    return true;
}

}  // namespace

// ---- Interface -------------------------------------------------------------------

std::int32_t ReadWaveHeader(PWaveFileDescriptor& descriptor, const std::string& fileName, FOURCC formType,
                            std::int32_t sourceKind) {
    descriptor = nullptr;
    if (fileName.empty()) return WaveErrFile;
    HeaderWalk walk;
    const std::int32_t result = walk.Run(fileName, formType);
    if (result == 0) descriptor = walk.Take(fileName, sourceKind);
    return result;
}

bool IsWaveFile(const std::string& fileName, std::int32_t sourceKind) {
    PWaveFileDescriptor descriptor = nullptr;
    if (ReadWaveHeader(descriptor, fileName, FourCCWave, sourceKind) != 0) return false;
    FreeWaveDescriptor(descriptor);
    return true;
}

bool WaveFileNameValid(char* name) {
    return name != nullptr && win::mmioOpenA(name, nullptr, win::MMIO_PARSE) != nullptr;
}

bool WaveFileExists(const std::string& fileName) {
    return win::mmioOpenA(fileName.c_str(), nullptr, win::MMIO_EXIST) != nullptr;
}

bool DeleteWaveFile(const std::string& fileName) {
    return win::mmioOpenA(fileName.c_str(), nullptr, win::MMIO_DELETE) != nullptr;
}

std::int32_t CreateWaveDescriptor(PWaveFileDescriptor& descriptor, const WAVEFORMATEX* format) {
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
std::int32_t CreateWaveFile(TWaveFileDescriptor* descriptor, const std::string& fileName) {
    if (descriptor == nullptr || fileName.empty() || descriptor->Handle != nullptr) return WaveErrBadArgument;
    HMMIO handle = win::mmioOpenA(fileName.c_str(), nullptr,
                                  win::MMIO_ALLOCBUF | win::MMIO_CREATE | win::MMIO_READWRITE);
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
    return 0;
}

std::int32_t SetWaveIOBuffer(TWaveFileDescriptor* descriptor, std::int32_t bytes) {
    if (descriptor == nullptr) return WaveErrBadArgument;
    if (descriptor->Handle == nullptr || bytes < 0) return WaveErrNoFormat;
    return static_cast<std::int32_t>(win::mmioSetBuffer(descriptor->Handle, nullptr, bytes, 0));
}

std::int32_t OpenWaveData(TWaveFileDescriptor* descriptor) {
    if (descriptor == nullptr) return WaveErrBadArgument;
    if (descriptor->Handle == nullptr &&
        OpenRiffForm(descriptor->Source, FourCCWave, descriptor->Handle, descriptor->RiffChunk) != 0)
        return WaveErrFile;
    return SeekWaveSample(descriptor, descriptor->Position) == 0 ? 0 : WaveErrFile;
}

std::int32_t SeekWaveSample(TWaveFileDescriptor* descriptor, std::int32_t sample) {
    if (descriptor == nullptr || sample < 0) return WaveErrFile;
    const std::int64_t range = std::int64_t{descriptor->RangeEnd} - descriptor->RangeStart;
    const std::int32_t clamped = range <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(sample, range - 1));
    const WAVEFORMATEX* format = descriptor->Format();
    if (descriptor->Handle == nullptr) {
        const std::int32_t bytes = SamplesToBytes(format, descriptor->RangeStart + clamped);
        descriptor->Position = BytesToSamples(format, bytes) - descriptor->RangeStart;
        return 0;
    }
    DWORD bytes = 0;
    if (!SeekOpenFile(*descriptor, clamped, bytes)) return WaveErrFile;
    // Never beyond the whole blocks of the data, whatever the format's rates
    // make of the range end.
    const DWORD wholeData =
        format->nBlockAlign != 0 ? descriptor->DataSize - descriptor->DataSize % format->nBlockAlign : 0;
    const DWORD rangeEndBytes =
        std::min(static_cast<DWORD>(std::max(SamplesToBytes(format, descriptor->RangeEnd), 0)), wholeData);
    descriptor->BytesLeft = rangeEndBytes > bytes ? rangeEndBytes - bytes : 0;
    descriptor->Position = BytesToSamples(format, static_cast<std::int32_t>(bytes)) - descriptor->RangeStart;
    return 0;
}

std::int32_t ReadWaveData(TWaveFileDescriptor* descriptor, void* buffer, std::int32_t count) {
    if (descriptor == nullptr || descriptor->Handle == nullptr || descriptor->BytesLeft == 0 || count < 0) return -1;
    const LONG wanted = static_cast<LONG>(std::min<std::int64_t>(count, descriptor->BytesLeft));
    const LONG got = win::mmioRead(descriptor->Handle, static_cast<char*>(buffer), wanted);
    if (got < 0) return -1;
    if (got < count) descriptor->BytesLeft = 0;
    if (got > 0) {
        descriptor->BytesLeft = descriptor->BytesLeft > DWORD(got) ? descriptor->BytesLeft - got : 0;
        descriptor->Position = (descriptor->RangeEnd - descriptor->RangeStart) -
                               BytesToSamples(descriptor->Format(), static_cast<std::int32_t>(descriptor->BytesLeft));
    }
    return got;
}

std::int32_t WriteWaveData(TWaveFileDescriptor* descriptor, const void* buffer, std::int32_t count) {
    if (descriptor == nullptr || descriptor->Handle == nullptr || count <= 0) return -1;
    const LONG written = win::mmioWrite(descriptor->Handle, static_cast<const char*>(buffer), count);
    if (written == 0) return 0;
    descriptor->DataChunk.dwFlags |= MMIO_DIRTY;
    const LONG at = win::mmioSeek(descriptor->Handle, 0, SEEK_CUR);
    const std::int64_t intoData = std::int64_t{at} - descriptor->DataOffset;
    if (at < 0 || intoData < 0) return written;
    const WAVEFORMATEX* format = descriptor->Format();
    descriptor->Position = BytesToSamples(format, static_cast<std::int32_t>(intoData));
    if (intoData > descriptor->DataSize) descriptor->DataSize = static_cast<DWORD>(intoData);
    if (DWORD(descriptor->Position) > descriptor->SampleCount) {
        descriptor->SampleCount = static_cast<DWORD>(descriptor->Position);
        descriptor->RangeEnd = descriptor->Position;
    }
    descriptor->BytesLeft =
        static_cast<DWORD>(std::max(SamplesToBytes(format, descriptor->RangeEnd - descriptor->Position), 0));
    return written;
}

std::int32_t CloseWaveFile(TWaveFileDescriptor* descriptor) {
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

std::int32_t FreeWaveDescriptor(PWaveFileDescriptor& descriptor) {
    if (descriptor == nullptr) return WaveErrBadArgument;
    CloseRiffSource(descriptor->Handle);
    ReleaseDescriptor(descriptor);
    descriptor = nullptr;
    return 0;
}

}  // namespace mm
