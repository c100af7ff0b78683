// The two optional chunk lists a RIFF WAVE file carries: the "LIST"/"INFO"
// texts and the "DISP" items. They are filled only from files that are read
// and written back unchanged when such a file is finished, so a rewritten
// file keeps them.
//
// All memory of the lists is zero-filled global memory; running out of it is
// reported as RiffErrMemory, never raised.
#pragma once

#include "platform/mmio.h"

#include <cstdint>
#include <string_view>

namespace mm {

// Results of the list operations (0 = success).
inline constexpr std::int32_t RiffErrBadArgument = 2;  // no handle or no list
inline constexpr std::int32_t RiffErrIO = 3;           // a read, write or chunk operation failed
inline constexpr std::int32_t RiffErrMemory = 4;       // no memory was available

// The four-character code, first character in the lowest byte.
constexpr win::FOURCC MakeFourCC(char ch0, char ch1, char ch2, char ch3) { return win::mmioFOURCC(ch0, ch1, ch2, ch3); }

// The INFO identifiers this layer knows, in the order they are written.
inline constexpr int RiffInfoIdCount = 23;
inline constexpr const char* RiffInfoIds[RiffInfoIdCount] = {
    "IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY",
    "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH"};

// One row of RiffInfoIds. The text is TextLength bytes of the list's raw
// contents from TextOffset on (offset 0: no text); it stops before the first
// zero byte and never runs past its sub-chunk or the contents.
struct TRiffInfoEntry {
    win::WORD IdIndex;
    win::DWORD TextOffset;
    win::DWORD TextLength;
    TRiffInfoEntry* Next;
};

// The raw contents of the file's "LIST"/"INFO" chunks (the bytes after the
// form type; a second chunk is appended to the first) and one entry per
// RiffInfoIds row, in table order.
struct TRiffInfoList {
    win::BYTE* Contents;
    std::int32_t Length;
    TRiffInfoEntry* Entries;
};

// A "DISP" item: its clipboard format (CF_TEXT and CF_DIB are written back,
// others are kept but never written) and its data exactly as read.
inline constexpr win::DWORD CF_TEXT = 1;
inline constexpr win::DWORD CF_DIB = 8;

struct TRiffDispItem {
    win::DWORD ClipboardFormat;
    win::BYTE* Data;
    win::DWORD DataSize;
    TRiffDispItem* Next;
};

struct TRiffDispList {
    TRiffDispItem* First;  // in file order
};

// INFO list. ReadInfoChunk is called positioned after the form type of a
// "LIST"/"INFO" chunk.
std::int32_t CreateInfoList(TRiffInfoList*& list);
std::int32_t ReadInfoChunk(win::HMMIO mmio, const win::MMCKINFO& chunk, TRiffInfoList* list);
std::int32_t WriteInfoChunk(win::HMMIO mmio, const TRiffInfoList* list);
std::int32_t FreeInfoList(TRiffInfoList*& list);
// The text of an entry; empty when it has none.
std::string_view InfoText(const TRiffInfoList& list, const TRiffInfoEntry& entry);
// The entry of an identifier (exact case); none for one outside the table.
const TRiffInfoEntry* FindInfoEntry(const TRiffInfoList& list, std::string_view id);

// DISP list. ReadDispChunk is called positioned at the data of a "DISP" chunk.
std::int32_t CreateDispList(TRiffDispList*& list);
std::int32_t ReadDispChunk(win::HMMIO mmio, const win::MMCKINFO& chunk, TRiffDispList* list);
std::int32_t WriteDispChunks(win::HMMIO mmio, const TRiffDispList* list);
// Frees every item; with freeList also the list itself, and clears `list`.
std::int32_t FreeDispList(TRiffDispList*& list, bool freeList);
// The bytes an item writes after its clipboard format; 0 for an item that is
// not written. CF_TEXT: the text up to its zero, plus the zero. CF_DIB: the
// size its header gives, but never more than was read, and all that was read
// when the header leaves the image size 0 (as uncompressed bitmaps may).
win::DWORD DispItemWriteSize(const TRiffDispItem& item);

// Bytes, chunk headers and pad bytes included, that WriteDispChunks and
// WriteInfoChunk would write for the list; 0 for none.
std::int64_t DispChunksWriteSize(const TRiffDispList* list);
std::int64_t InfoChunkWriteSize(const TRiffInfoList* list);

}  // namespace mm
