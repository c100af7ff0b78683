/*
 * Keeps the optional "LIST"/"INFO" texts and "DISP" items of a RIFF file and writes them back.
 * Reading appends each INFO chunk's raw bytes to one growing buffer, then points the table-ordered
 * entries at the texts inside it. Each DISP chunk becomes an item appended to a linked list.
 * Writing walks entries and items in order and skips the empty ones, and the two size functions
 * count those same bytes with headers and pad bytes. Every block comes from GlobalAlloc and is
 * zero-filled; the INFO entries share the list's block.
 */
#include "engine/file/riff_lists.h"

#include "platform/system.h"

#include <cstring>
#include <new>

namespace mm {

namespace {

using win::BYTE;
using win::DWORD;
using win::HMMIO;
using win::LONG;
using win::MMCKINFO;
using win::MMSYSERR_NOERROR;

// GPTR gives fixed, zero-initialised memory; a failed allocation returns null rather than
// throwing.
template <typename T>
T* AllocZeroed(std::size_t bytes)
{
    return static_cast<T*>(win::GlobalAlloc(win::GPTR, bytes));
}

void FreeBlock(void* block)
{
    if (block != nullptr) win::GlobalFree(block);
}

// Little-endian read that needs no alignment: bytes 10 00 00 00 give 16.
DWORD LoadDword(const BYTE* bytes)
{
    return DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
}

// mmioRead returns -1 on error and fewer bytes at the end of the file, so both count as failure.
bool ReadExactly(HMMIO mmio, void* buffer, LONG count)
{
    return win::mmioRead(mmio, static_cast<char*>(buffer), count) == count;
}

bool WriteExactly(HMMIO mmio, const void* buffer, LONG count)
{
    return win::mmioWrite(mmio, static_cast<const char*>(buffer), count) == count;
}

// mmioStringToFOURCCA with flags 0 keeps case, so "inam" finds no row; the result is the row in
// RiffInfoIds or -1.
int InfoIdIndex(DWORD code)
{
    for (int i = 0; i < RiffInfoIdCount; ++i)
        if (win::mmioStringToFOURCCA(RiffInfoIds[i], 0) == code) return i;
    return -1;
}

// CreateInfoList chains the entries so that row i has IdIndex i, so any index from InfoIdIndex
// finds its entry.
TRiffInfoEntry* EntryAt(TRiffInfoList& list, int index)
{
    TRiffInfoEntry* entry = list.Entries;
    while (entry != nullptr && entry->IdIndex != index) entry = entry->Next;
    return entry;
}

// Points the entries at the texts of the sub-chunks in Contents[from, Length).
// Sizes are taken in 64 bits, so a huge size field simply ends the walk.
void ParseInfoContents(TRiffInfoList& list, std::int64_t from)
{
    const std::int64_t length = list.Length;
    // Only sub-chunks with a whole 8-byte header are looked at.
    for (std::int64_t at = from; at + 8 <= length;) {
        const DWORD code = LoadDword(list.Contents + at);
        const std::int64_t size = LoadDword(list.Contents + at + 4);
        const std::int64_t textStart = at + 8;
        const int index = InfoIdIndex(code);
        if (index >= 0) {
            // The text may not run past the contents even when the size field claims more; length
            // - textStart is never negative here.
            const std::int64_t limit = std::min(size, length - textStart);
            const void* zero = std::memchr(list.Contents + textStart, 0, static_cast<std::size_t>(limit));
            // A repeated identifier overwrites the earlier one, so the last text wins.
            TRiffInfoEntry* entry = EntryAt(list, index);
            // textStart is at least 8, so a found text never has offset 0, which InfoText reads as
            // "no text".
            entry->TextOffset = static_cast<DWORD>(textStart);
            entry->TextLength = static_cast<DWORD>(
                zero != nullptr ? static_cast<const BYTE*>(zero) - (list.Contents + textStart) : limit);
        }
        // Example: a 20-byte contents holding INAM of size 5 with "Song" and its zero gives
        // TextOffset 8 and TextLength 4; the next header would start at 14, and since 14 + 8 > 20
        // the walk ends.
        at = textStart + size + (size & 1);
    }
}

// Appends `length` bytes read from the file to the raw contents.
std::int32_t AppendInfoContents(HMMIO mmio, TRiffInfoList& list, std::int32_t length)
{
    // Summed in 64 bits so that Length + length cannot wrap.
    const std::int64_t total = std::int64_t{list.Length} + length;
    if (total > INT32_MAX) return RiffErrMemory;
    BYTE* contents = AllocZeroed<BYTE>(static_cast<std::size_t>(total));
    if (contents == nullptr) return RiffErrMemory;
    // The new bytes go into the tail of the fresh block before the old ones are copied, so a
    // failed read leaves the list as it was.
    if (!ReadExactly(mmio, contents + list.Length, length)) {
        FreeBlock(contents);
        return RiffErrIO;
    }
    if (list.Length > 0) std::memcpy(contents, list.Contents, static_cast<std::size_t>(list.Length));
    FreeBlock(list.Contents);
    list.Contents = contents;
    list.Length = static_cast<std::int32_t>(total);
    return 0;
}

std::int32_t WriteInfoEntry(HMMIO mmio, const TRiffInfoList& list, const TRiffInfoEntry& entry)
{
    const std::string_view text = InfoText(list, entry);
    // The size counts the terminating zero written after the text; mmioAscend adds the pad byte
    // when that size is odd.
    MMCKINFO sub{win::mmioStringToFOURCCA(RiffInfoIds[entry.IdIndex], 0), static_cast<DWORD>(text.size() + 1), 0, 0, 0};
    const char zero = 0;
    if (win::mmioCreateChunk(mmio, &sub, 0) != MMSYSERR_NOERROR ||
        !WriteExactly(mmio, text.data(), static_cast<LONG>(text.size())) || !WriteExactly(mmio, &zero, 1) ||
        win::mmioAscend(mmio, &sub, 0) != MMSYSERR_NOERROR)
        return RiffErrIO;
    return 0;
}

// Offsets into a BITMAPINFOHEADER.
constexpr DWORD BitmapHeaderSize = 40;
constexpr DWORD BiSizeImageOffset = 20;
constexpr DWORD BiClrUsedOffset = 32;

// Items with less than a full 40-byte header are not written.
DWORD DibWriteSize(const TRiffDispItem& item)
{
    if (item.DataSize < BitmapHeaderSize) return 0;
    const DWORD imageSize = LoadDword(item.Data + BiSizeImageOffset);
    if (imageSize == 0) return item.DataSize;
    // Header size + image size + 4 bytes per used colour, in 64 bits so large fields cannot wrap.
    // Example: 40 + 1000 + 4×16 = 1104, so 1104 bytes are written from 1200 read, or all 1000 when
    // only 1000 were read.
    const std::uint64_t claimed =
        std::uint64_t{LoadDword(item.Data)} + imageSize + 4 * std::uint64_t{LoadDword(item.Data + BiClrUsedOffset)};
    return claimed < item.DataSize ? static_cast<DWORD>(claimed) : item.DataSize;
}

std::int32_t WriteDispItem(HMMIO mmio, const TRiffDispItem& item, DWORD size)
{
    // Created with size 0; mmioAscend corrects the size field from the bytes written.
    MMCKINFO chunk{MakeFourCC('D', 'I', 'S', 'P'), 0, 0, 0, 0};
    if (win::mmioCreateChunk(mmio, &chunk, 0) != MMSYSERR_NOERROR || !WriteExactly(mmio, &item.ClipboardFormat, 4))
        return RiffErrIO;
    // size includes the zero, so the text is written without its last byte and a zero is added;
    // data that had no zero within it still ends with one.
    if (item.ClipboardFormat == CF_TEXT) {
        const char zero = 0;
        if (!WriteExactly(mmio, item.Data, static_cast<LONG>(size - 1)) || !WriteExactly(mmio, &zero, 1))
            return RiffErrIO;
    } else if (!WriteExactly(mmio, item.Data, static_cast<LONG>(size))) {
        return RiffErrIO;
    }
    return win::mmioAscend(mmio, &chunk, 0) == MMSYSERR_NOERROR ? 0 : RiffErrIO;
}

// FreeBlock ignores null, so an item whose data allocation failed can be freed here.
void FreeDispItem(TRiffDispItem* item)
{
    FreeBlock(item->Data);
    FreeBlock(item);
}

}  // namespace

// ---- INFO list ----------------------------------------------------------

std::int32_t CreateInfoList(TRiffInfoList*& list)
{
    // The list and its entries are one block: the entries follow the list.
    const std::size_t bytes = sizeof(TRiffInfoList) + RiffInfoIdCount * sizeof(TRiffInfoEntry);
    void* block = win::GlobalAlloc(win::GPTR, bytes);
    if (block == nullptr) {
        list = nullptr;
        return RiffErrMemory;
    }
    list = new (block) TRiffInfoList{};
    // Placement new into the zeroed block right after the list, so FreeInfoList frees the entries
    // with the list.
    auto* entries = new (static_cast<BYTE*>(block) + sizeof(TRiffInfoList)) TRiffInfoEntry[RiffInfoIdCount]{};
    // Table order here is the order WriteInfoChunk writes in.
    for (int i = 0; i < RiffInfoIdCount; ++i) {
        entries[i].IdIndex = static_cast<win::WORD>(i);
        entries[i].Next = i + 1 < RiffInfoIdCount ? &entries[i + 1] : nullptr;
    }
    list->Entries = entries;
    return 0;
}

std::int32_t ReadInfoChunk(HMMIO mmio, const MMCKINFO& chunk, TRiffInfoList* list)
{
    if (mmio == nullptr || list == nullptr) return RiffErrBadArgument;
    // cksize includes the four-byte form type already read. A chunk of size 4 or less holds no
    // texts and succeeds without reading.
    const std::int64_t length = std::int64_t{chunk.cksize} - 4;
    if (length <= 0) return 0;
    if (length > INT32_MAX) return RiffErrIO;
    // Only the bytes appended now are parsed; earlier entries keep their offsets, which stay valid
    // in the copied buffer.
    const std::int32_t from = list->Length;
    const std::int32_t result = AppendInfoContents(mmio, *list, static_cast<std::int32_t>(length));
    if (result == 0) ParseInfoContents(*list, from);
    return result;
}

std::int32_t WriteInfoChunk(HMMIO mmio, const TRiffInfoList* list)
{
    if (mmio == nullptr || list == nullptr) return RiffErrBadArgument;
    MMCKINFO form{0, 0, MakeFourCC('I', 'N', 'F', 'O'), 0, 0};
    bool formCreated = false;
    for (const TRiffInfoEntry* entry = list->Entries; entry != nullptr; entry = entry->Next) {
        if (InfoText(*list, *entry).empty()) continue;
        // The LIST chunk is opened only at the first non-empty text, so a list without texts
        // writes nothing, as InfoChunkWriteSize reports.
        if (!formCreated) {
            if (win::mmioCreateChunk(mmio, &form, win::MMIO_CREATELIST) != MMSYSERR_NOERROR) return RiffErrIO;
            formCreated = true;
        }
        if (const std::int32_t result = WriteInfoEntry(mmio, *list, *entry); result != 0) return result;
    }
    if (formCreated && win::mmioAscend(mmio, &form, 0) != MMSYSERR_NOERROR) return RiffErrIO;
    return 0;
}

std::int32_t FreeInfoList(TRiffInfoList*& list)
{
    if (list == nullptr) return RiffErrBadArgument;
    FreeBlock(list->Contents);
    FreeBlock(list);  // the entries live in the list's block
    list = nullptr;
    return 0;
}

std::string_view InfoText(const TRiffInfoList& list, const TRiffInfoEntry& entry)
{
    if (entry.TextOffset == 0 || list.Contents == nullptr) return {};
    return {reinterpret_cast<const char*>(list.Contents + entry.TextOffset), entry.TextLength};
}

const TRiffInfoEntry* FindInfoEntry(const TRiffInfoList& list, std::string_view id)
{
    if (id.size() != 4) return nullptr;
    const int index = InfoIdIndex(MakeFourCC(id[0], id[1], id[2], id[3]));
    // const_cast only to reuse EntryAt; the entry is returned const.
    return index < 0 ? nullptr : EntryAt(const_cast<TRiffInfoList&>(list), index);
}

// ---- DISP list ----------------------------------------------------------

std::int32_t CreateDispList(TRiffDispList*& list)
{
    // Zero-filled, so First starts out null.
    list = AllocZeroed<TRiffDispList>(sizeof(TRiffDispList));
    return list != nullptr ? 0 : RiffErrMemory;
}

std::int32_t ReadDispChunk(HMMIO mmio, const MMCKINFO& chunk, TRiffDispList* list)
{
    if (list == nullptr) return RiffErrBadArgument;
    // The first four bytes are the clipboard format; a chunk with nothing after them adds no item.
    if (chunk.cksize <= 4) return 0;
    if (chunk.cksize - 4 > INT32_MAX) return RiffErrIO;
    auto* item = AllocZeroed<TRiffDispItem>(sizeof(TRiffDispItem));
    if (item == nullptr) return RiffErrMemory;
    item->DataSize = chunk.cksize - 4;
    item->Data = AllocZeroed<BYTE>(item->DataSize);
    if (item->Data == nullptr) {
        FreeDispItem(item);
        return RiffErrMemory;
    }
    // On failure the item is freed and the list is left unchanged.
    if (!ReadExactly(mmio, &item->ClipboardFormat, 4) ||
        !ReadExactly(mmio, item->Data, static_cast<LONG>(item->DataSize))) {
        FreeDispItem(item);
        return RiffErrIO;
    }
    // Appended at the tail to keep file order.
    TRiffDispItem** tail = &list->First;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = item;
    return 0;
}

DWORD DispItemWriteSize(const TRiffDispItem& item)
{
    // An item whose first data byte is 0 is never written, whatever its format.
    if (item.Data == nullptr || item.DataSize == 0 || item.Data[0] == 0) return 0;
    if (item.ClipboardFormat == CF_TEXT) {
        const void* zero = std::memchr(item.Data, 0, item.DataSize);
        const DWORD length =
            zero != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(zero) - item.Data) : item.DataSize;
        // Example: "Hi\0junk" gives length 2, so 3 bytes are written.
        return length + 1;
    }
    if (item.ClipboardFormat == CF_DIB) return DibWriteSize(item);
    return 0;
}

std::int32_t WriteDispChunks(HMMIO mmio, const TRiffDispList* list)
{
    if (mmio == nullptr || list == nullptr) return RiffErrBadArgument;
    for (const TRiffDispItem* item = list->First; item != nullptr; item = item->Next) {
        const DWORD size = DispItemWriteSize(*item);
        if (size == 0) continue;
        if (const std::int32_t result = WriteDispItem(mmio, *item, size); result != 0) return result;
    }
    return 0;
}

std::int32_t FreeDispList(TRiffDispList*& list, bool freeList)
{
    if (list == nullptr) return RiffErrBadArgument;
    for (TRiffDispItem* item = list->First; item != nullptr;) {
        TRiffDispItem* next = item->Next;
        FreeDispItem(item);
        item = next;
    }
    list->First = nullptr;
    if (freeList) {
        FreeBlock(list);
        list = nullptr;
    }
    return 0;
}

namespace {

// Header, data and pad byte: 5 data bytes give 14.
std::int64_t PaddedChunkSize(std::int64_t dataSize) { return 8 + dataSize + (dataSize & 1); }

}  // namespace

std::int64_t DispChunksWriteSize(const TRiffDispList* list)
{
    std::int64_t total = 0;
    for (const TRiffDispItem* item = list ? list->First : nullptr; item != nullptr; item = item->Next)
        if (const DWORD size = DispItemWriteSize(*item); size != 0) total += PaddedChunkSize(4 + std::int64_t{size});
    return total;
}

std::int64_t InfoChunkWriteSize(const TRiffInfoList* list)
{
    std::int64_t body = 0;
    for (const TRiffInfoEntry* entry = list ? list->Entries : nullptr; entry != nullptr; entry = entry->Next)
        if (const std::size_t length = InfoText(*list, *entry).size(); length != 0)
            body += PaddedChunkSize(static_cast<std::int64_t>(length) + 1);
    // The 4 is the "INFO" form type. Example: one text "Song" gives a sub-chunk of 8 + 5 + 1 = 14,
    // so the total is 8 + 18 = 26.
    return body == 0 ? 0 : PaddedChunkSize(4 + body);
}

}  // namespace mm
