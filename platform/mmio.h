// Multimedia file I/O: buffered file access with RIFF chunk navigation.
//
// A handle owns a POSIX file descriptor and, when buffered, one I/O buffer
// that holds a window of the file; data moves to and from the disk a whole
// buffer at a time. Positions are 64-bit inside: mmioSeek64 reaches any of
// them, while mmioSeek refuses a position its LONG result cannot hold. Chunk
// offsets are DWORDs, so chunks lie in the first 4 GiB, the RIFF format's own
// limit. A handle is used by one thread at a time.
#pragma once

#include "platform/mmsystem.h"
#include "platform/win_types.h"

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

namespace win {

using LPSTR = char*;
using LPCSTR = const char*;
using HPSTR = char*;

struct MmioObject;
using HMMIO = MmioObject*;
using HTASK = HANDLE;

using MMIOPROC = LRESULT(LPSTR mmioinfo, UINT message, LPARAM param1, LPARAM param2);
using LPMMIOPROC = MMIOPROC*;

constexpr FOURCC mmioFOURCC(char ch0, char ch1, char ch2, char ch3)
{
    return static_cast<FOURCC>(static_cast<BYTE>(ch0)) | (static_cast<FOURCC>(static_cast<BYTE>(ch1)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(ch2)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(ch3)) << 24);
}
constexpr FOURCC MAKEFOURCC(char ch0, char ch1, char ch2, char ch3) { return mmioFOURCC(ch0, ch1, ch2, ch3); }

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_DOS = mmioFOURCC('D', 'O', 'S', ' ');
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

// State of an open file, as mmioGetInfo reports it. While buffered, the
// buffer holds the file bytes from lBufOffset on: pchNext is the current
// position, pchEndRead the end of the valid bytes, pchEndWrite the end of the
// buffer. lDiskOffset is the file offset where the last disk transfer ended.
// Both offsets are 64-bit here, so that files beyond 2 GiB report them whole.
struct MMIOINFO {
    DWORD dwFlags;
    FOURCC fccIOProc;
    LPMMIOPROC pIOProc;
    UINT wErrorRet;
    HTASK htask;
    LONG cchBuffer;
    HPSTR pchBuffer;
    HPSTR pchNext;
    HPSTR pchEndRead;
    HPSTR pchEndWrite;
    LONGLONG lBufOffset;
    LONGLONG lDiskOffset;
    DWORD adwInfo[3];
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

// A RIFF chunk. dwDataOffset is the file offset of the chunk's data, which for
// "RIFF" and "LIST" begins with the form type.
struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;

// Result codes.
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4;
constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
constexpr MMRESULT MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6;
constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
constexpr MMRESULT MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
constexpr MMRESULT MMIOERR_UNBUFFERED = MMIOERR_BASE + 10;
constexpr MMRESULT MMIOERR_PATHNOTFOUND = MMIOERR_BASE + 11;
constexpr MMRESULT MMIOERR_ACCESSDENIED = MMIOERR_BASE + 12;
constexpr MMRESULT MMIOERR_SHARINGVIOLATION = MMIOERR_BASE + 13;
constexpr MMRESULT MMIOERR_NETWORKERROR = MMIOERR_BASE + 14;
constexpr MMRESULT MMIOERR_TOOMANYOPENFILES = MMIOERR_BASE + 15;
constexpr MMRESULT MMIOERR_INVALIDFILE = MMIOERR_BASE + 16;

// Open flags. The share modes are accepted and have no effect.
constexpr DWORD MMIO_RWMODE = 0x00000003;
constexpr DWORD MMIO_SHAREMODE = 0x00000070;
constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_COMPAT = 0x00000000;
constexpr DWORD MMIO_EXCLUSIVE = 0x00000010;
constexpr DWORD MMIO_DENYWRITE = 0x00000020;
constexpr DWORD MMIO_DENYREAD = 0x00000030;
constexpr DWORD MMIO_DENYNONE = 0x00000040;
constexpr DWORD MMIO_CREATE = 0x00001000;
constexpr DWORD MMIO_PARSE = 0x00000100;
constexpr DWORD MMIO_DELETE = 0x00000200;
constexpr DWORD MMIO_EXIST = 0x00004000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr DWORD MMIO_DIRTY = 0x10000000;  // buffer or chunk holds unwritten changes

// Other flags.
constexpr UINT MMIO_FHOPEN = 0x0010;      // mmioClose: accepted, ignored
constexpr UINT MMIO_EMPTYBUF = 0x0010;    // mmioFlush: also empty the buffer
constexpr UINT MMIO_TOUPPER = 0x0010;     // mmioStringToFOURCCA
constexpr UINT MMIO_FINDCHUNK = 0x0010;   // mmioDescend: find ckid
constexpr UINT MMIO_FINDRIFF = 0x0020;    // mmioDescend: find "RIFF" of fccType
constexpr UINT MMIO_FINDLIST = 0x0040;    // mmioDescend: find "LIST" of fccType
constexpr UINT MMIO_CREATERIFF = 0x0020;  // mmioCreateChunk
constexpr UINT MMIO_CREATELIST = 0x0040;  // mmioCreateChunk

constexpr LONG MMIO_DEFAULTBUFFER = 8192;
// Longest fully qualified name MMIO_PARSE writes back, without its terminating
// zero: the name buffer holds MMIO_MAXPATH + 1 characters.
constexpr UINT MMIO_MAXPATH = 260;

// Opens, creates (MMIO_CREATE truncates), parses (MMIO_PARSE writes the fully
// qualified name back into `fileName`), tests (MMIO_EXIST) or deletes
// (MMIO_DELETE) a file. Returns the handle, or null with the error in
// info->wErrorRet when an info is given. The parse, exist and delete forms
// return a non-null marker on success that is not a handle.
// From `info` (optional) only pchBuffer and cchBuffer are read: a caller
// buffer of cchBuffer bytes, or with MMIO_ALLOCBUF an internal buffer of
// cchBuffer bytes (MMIO_DEFAULTBUFFER when 0). Without either the file is
// unbuffered. fccIOProc must be 0 or FOURCC_DOS and pIOProc null.
HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags);
// The same for a name that cannot be written back: MMIO_PARSE is refused.
HMMIO mmioOpenA(LPCSTR fileName, LPMMIOINFO info, DWORD flags);
// Flushes and closes; the handle is gone even when this fails.
// MMIOERR_CANNOTWRITE when the buffer could not be written,
// MMIOERR_CANNOTCLOSE when the system refused to close the file.
MMRESULT mmioClose(HMMIO mmio, UINT flags);

// Bytes read, 0 at the end of the file, -1 on error.
LONG mmioRead(HMMIO mmio, HPSTR buffer, LONG count);
// Bytes written (fewer when the disk failed part-way), -1 when nothing was.
LONG mmioWrite(HMMIO mmio, const char* buffer, LONG count);
// Writes `count` bytes at `offset` straight to the disk without moving the
// position; bytes of that range held in the buffer are updated too. Bytes
// written (fewer when the disk failed part-way), -1 when nothing was; our
// own addition.
LONG mmioWriteAt64(HMMIO mmio, LONGLONG offset, const char* buffer, LONG count);
// New position, or -1 with the position unchanged. Seeking past the end of
// the file is allowed; SEEK_END counts buffered bytes not yet on disk. A new
// position beyond 2^31 - 1 fails here: mmioSeek64 reaches it.
LONG mmioSeek(HMMIO mmio, LONG offset, int origin);
// mmioSeek with 64-bit offsets and positions; our own addition.
LONGLONG mmioSeek64(HMMIO mmio, LONGLONG offset, int origin);

// Copies the file's state out. dwFlags holds the open flags, MMIO_ALLOCBUF
// for an internal buffer and MMIO_DIRTY while the buffer holds unwritten data.
MMRESULT mmioGetInfo(HMMIO mmio, LPMMIOINFO info, UINT flags);
// Ends direct buffer access: takes pchNext and pchEndRead (which must lie in
// the buffer), MMIO_DIRTY of dwFlags (bytes up to pchNext were written) and
// adwInfo back from `info`.
MMRESULT mmioSetInfo(HMMIO mmio, const MMIOINFO* info, UINT flags);
// Flushes, then uses the caller's buffer, an internal buffer of `size` bytes
// (null buffer), or no buffer (size 0). The position is kept.
MMRESULT mmioSetBuffer(HMMIO mmio, LPSTR buffer, LONG size, UINT flags);
// Writes the buffer's unwritten bytes; MMIO_EMPTYBUF also empties it.
MMRESULT mmioFlush(HMMIO mmio, UINT flags);

// Reads the chunk header at the current position, or with MMIO_FINDCHUNK /
// MMIO_FINDRIFF / MMIO_FINDLIST skips chunks until one has ck->ckid /
// ck->fccType. Never reads past the end of `parent`'s data; on success the
// position is at the chunk's data (past the form type for "RIFF" and "LIST"),
// on failure (MMIOERR_CHUNKNOTFOUND) it and *ck are unchanged.
MMRESULT mmioDescend(HMMIO mmio, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags);
// Leaves a chunk: when ck->dwFlags holds MMIO_DIRTY, the current position is
// its end; its size is written into its header (and ck->cksize), an odd size
// gets one zero pad byte, and the flag is cleared. Then seeks past the chunk
// and its pad byte.
MMRESULT mmioAscend(HMMIO mmio, LPMMCKINFO ck, UINT flags);
// Writes a chunk header at the current position: ck->ckid ("RIFF" with
// MMIO_CREATERIFF, "LIST" with MMIO_CREATELIST, plus ck->fccType for both) and
// ck->cksize. Sets dwDataOffset and MMIO_DIRTY in dwFlags.
MMRESULT mmioCreateChunk(HMMIO mmio, LPMMCKINFO ck, UINT flags);

// Up to four characters, padded with spaces; MMIO_TOUPPER upper-cases them.
FOURCC mmioStringToFOURCCA(LPCSTR text, UINT flags);

inline HMMIO mmioOpen(LPSTR fileName, LPMMIOINFO info, DWORD flags) { return mmioOpenA(fileName, info, flags); }
inline HMMIO mmioOpen(LPCSTR fileName, LPMMIOINFO info, DWORD flags) { return mmioOpenA(fileName, info, flags); }
inline FOURCC mmioStringToFOURCC(LPCSTR text, UINT flags) { return mmioStringToFOURCCA(text, flags); }

// Tests: system calls made by this layer so far, all handles together.
ULONGLONG mmioSystemCallCount();

}  // namespace win
