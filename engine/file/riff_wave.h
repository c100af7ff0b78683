// The RIFF WAVE file layer: the only place that knows the wave file layout.
// It reads a file's header into a descriptor, creates new files, reads and
// writes sample bytes at a sample position and finishes a written file on
// close. All file access goes through the buffered multimedia file I/O.
//
// Every operation reports through its result code (0 = success); nothing is
// raised except std::bad_alloc when a descriptor cannot be allocated.
//
// Layout of a file written here (little-endian; sizes exclude the 8-byte
// chunk header; odd chunks get one zero pad byte):
//   "RIFF" size "WAVE"
//   "fmt " F   the format record's stored size F (18 for PCM, 18 + cbSize else)
//   "data" N   the sample bytes
//   "fact" 4   the sample count
//   "DISP" ... one per CF_TEXT or CF_DIB item the file was read with
//   "LIST" ... "INFO" with the texts the file was read with, in RiffInfoIds order
#pragma once

#include "engine/file/riff_lists.h"
#include "platform/mmio.h"
#include "platform/mmsystem.h"

#include <cstdint>
#include <string>

namespace mm {

// Results of the wave operations, besides the list codes passed on.
inline constexpr std::int32_t WaveErrNoFormat = 101;  // no "fmt " chunk; a closed file or negative I/O buffer size
inline constexpr std::int32_t WaveErrBadFormat =
    102;  // a "fmt " chunk with 0 block alignment, rate, byte rate or channels
inline constexpr std::int32_t WaveErrBadArgument = 104;  // no descriptor, no format record or no file name
inline constexpr std::int32_t WaveErrFile = 106;         // open, form, seek, chunk, read or write failure; no "data"
inline constexpr std::int32_t WaveErrSizeLimit = 107;    // the data reached the largest size a RIFF file can hold

// The largest file this layer writes: every offset in it fits the DWORDs of
// the chunk headers, and its RIFF size stays clear of 0xFFFFFFFF, which
// streaming writers use for "unknown".
inline constexpr std::int64_t WaveMaxFileSize = 0xFFFFFFFF;

// Source kinds.
inline constexpr std::int32_t WaveSourceCreated = 0;  // a file created for writing
inline constexpr std::int32_t WaveSourceFile = 1;     // a named file read by the wave object

// Characters of the name buffer WaveFileNameValid fills, terminator included.
inline constexpr std::size_t WaveFileNameBufferSize = win::MMIO_MAXPATH + 1;

// One open or described wave source, in one block with its format area
// behind it. Owned by the wave object that made it; freed with
// FreeWaveDescriptor.
//
// After every seek: 0 <= Position < RangeEnd - RangeStart (0 for an empty
// range) and BytesLeft is a whole number of blocks. DataChunk.dwFlags holds
// MMIO_DIRTY from CreateWaveFile on and after any write.
struct TWaveFileDescriptor {
    std::int32_t BlockSize;   // bytes of the whole block, format area included
    std::int32_t SourceKind;  // WaveSourceCreated or WaveSourceFile
    win::HMMIO Handle;        // the open source; none while closed
    win::MMCKINFO RiffChunk;
    win::MMCKINFO DataChunk;
    win::DWORD FileSize;     // bytes in the file at the last header read or close
    win::DWORD DataSize;     // bytes of sample data
    win::DWORD DataOffset;   // file position of the first sample byte
    win::DWORD SampleCount;  // sample frames in the data
    // Sample positions are 64-bit: 8-bit mono data near the size limit holds
    // more samples than a signed 32-bit number counts.
    std::int64_t RangeStart;  // first sample of the play range; always 0
    std::int64_t RangeEnd;    // end sample of the play range
    win::DWORD BytesLeft;     // bytes from the current position to the range end
    std::int64_t Position;    // current sample, counted from RangeStart
    // Why the last WriteWaveData wrote less than it was given: 0,
    // WaveErrFile (the disk refused) or WaveErrSizeLimit.
    std::int32_t WriteResult;
    std::string Source;  // the file name
    TRiffDispList* DispList;
    TRiffInfoList* InfoList;
    // The bytes the finished file holds behind its data (its "fact" chunk, a
    // pad byte and the lists above); -1 until the first write counts them.
    // The lists come with the header and do not change after.
    std::int64_t TrailerBytes = -1;

    // The wave format record: for a file that was read, its "fmt " bytes (at
    // least 18, zero past what was read, cbSize never claiming more than the
    // area holds; PCM alignment and byte rate, and the ADPCM byte rate,
    // repaired); for a file to be written, the record's stored-size bytes.
    win::WAVEFORMATEX* Format() { return reinterpret_cast<win::WAVEFORMATEX*>(this + 1); }
    const win::WAVEFORMATEX* Format() const { return reinterpret_cast<const win::WAVEFORMATEX*>(this + 1); }
    std::int32_t FormatAreaSize() const { return BlockSize - static_cast<std::int32_t>(sizeof(*this)); }
};
using PWaveFileDescriptor = TWaveFileDescriptor*;

// Builds a descriptor from a file's header and closes the file again: 0,
// WaveErrNoFormat, WaveErrBadFormat, WaveErrFile, RiffErrIO or RiffErrMemory.
// The descriptor is none on failure.
std::int32_t ReadWaveHeader(PWaveFileDescriptor& descriptor, const std::string& fileName, win::FOURCC formType,
                            std::int32_t sourceKind);
// ReadWaveHeader accepts the file; the descriptor it made is freed at once.
bool IsWaveFile(const std::string& fileName, std::int32_t sourceKind);
// The name can be parsed; the buffer (WaveFileNameBufferSize characters)
// then holds the fully qualified name.
bool WaveFileNameValid(char* name);
bool WaveFileExists(const std::string& fileName);
bool DeleteWaveFile(const std::string& fileName);  // true when the file was deleted

// A descriptor of source kind 0 for writing `format`, with empty lists: 0,
// WaveErrBadArgument or RiffErrMemory.
std::int32_t CreateWaveDescriptor(PWaveFileDescriptor& descriptor, const win::WAVEFORMATEX* format);
// Creates the file, leaving it open for writing at the start of its data:
// 0, WaveErrBadArgument or WaveErrFile. A failed create leaves no file.
std::int32_t CreateWaveFile(TWaveFileDescriptor* descriptor, const std::string& fileName);
// Size of the open file's I/O buffer: 0, WaveErrBadArgument, WaveErrNoFormat
// (closed, or a negative size) or the mmioSetBuffer error.
std::int32_t SetWaveIOBuffer(TWaveFileDescriptor* descriptor, std::int32_t bytes);
// Reopens a closed source and positions it at the descriptor's position:
// 0, WaveErrBadArgument or WaveErrFile.
std::int32_t OpenWaveData(TWaveFileDescriptor* descriptor);
// Positions the descriptor, clamped to the range: 0 or WaveErrFile.
std::int32_t SeekWaveSample(TWaveFileDescriptor* descriptor, std::int64_t sample);
// Bytes read; 0 when the file delivered nothing; -1 when closed, when
// nothing is left, or when the read failed.
std::int32_t ReadWaveData(TWaveFileDescriptor* descriptor, void* buffer, std::int32_t count);
// True when the open file has been read to the end of the data its header
// gave, so a read that delivers nothing more is the end, not a shortage.
bool WaveDataReadToEnd(const TWaveFileDescriptor* descriptor);
// Bytes written; -1 when closed, for a count of 0 or less, or on failure.
// Data that would grow the finished file beyond WaveMaxFileSize is cut to the
// whole blocks that fit; WriteResult then says WaveErrSizeLimit, and the file
// can still be finished.
std::int32_t WriteWaveData(TWaveFileDescriptor* descriptor, const void* buffer, std::int32_t count);
// Makes the file on disk describe what has been written so far, as far as
// the header can without the trailing chunks: the bytes the I/O buffer holds
// are written, then the RIFF and "data" sizes, so that a reader that opens
// the file after the writing program died finds every sample up to here. A
// later write or the finish changes nothing of it but those sizes. 0,
// WaveErrBadArgument (no open file) or WaveErrFile.
std::int32_t SaveWaveFileProgress(TWaveFileDescriptor* descriptor);
// Sample frames in `dataBytes` of data in `format`: whole blocks for PCM;
// whole blocks times the samples per block, plus those of a last partial
// block, for MS and IMA ADPCM; the byte rate's answer for other formats.
std::int64_t WaveDataFrames(const win::WAVEFORMATEX* format, std::int64_t dataBytes);
// Finishes a file whose data is dirty (sizes, "fact", DISP and INFO chunks),
// then closes it: 0 or WaveErrFile. The handle is closed in every case.
std::int32_t CloseWaveFile(TWaveFileDescriptor* descriptor);
// Closes the handle without finishing, frees everything and clears the
// reference: 0 or WaveErrBadArgument.
std::int32_t FreeWaveDescriptor(PWaveFileDescriptor& descriptor);

}  // namespace mm
