// Multimedia file I/O over POSIX descriptors.
//
// The buffer is a window on the file: buffer[0, valid) holds the file bytes
// from bufOffset on, and buffer[dirtyBegin, dirtyEnd) of them are not yet on
// disk. The position is bufOffset + next, with next <= valid always, so the
// window never has a gap. A seek inside the window moves `next`; any other
// seek flushes and empties the window at the new position. Reads fill a whole
// window, writes fill it and flush it whole; transfers at least a buffer long
// go straight between the caller's memory and the disk, and so does a write
// at an offset (mmioWriteAt64), which leaves the position alone.
#include "platform/mmio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

struct MmioObject {
    int fd = -1;
    DWORD openFlags = 0;  // access, share and create flags as opened
    bool canRead = false;
    bool canWrite = false;
    std::unique_ptr<char[]> ownedBuffer;
    char* buffer = nullptr;
    LONG size = 0;           // 0: unbuffered
    LONGLONG bufOffset = 0;  // file offset of buffer[0]; the position while unbuffered
    LONG next = 0;
    LONG valid = 0;
    LONG dirtyBegin = 0;
    LONG dirtyEnd = 0;
    LONGLONG diskOffset = 0;
    UINT lastError = MMSYSERR_NOERROR;
    DWORD adwInfo[3] = {};
};

namespace {

using Offset = LONGLONG;

// Positions are 64-bit; this bound only keeps every sum of a position, a LONG
// and a DWORD clear of overflow. The file system refuses far earlier.
constexpr Offset kMaxPosition = Offset{1} << 62;
// Chunk offsets are DWORDs: no chunk header can lie where they cannot point.
constexpr Offset kMaxChunkOffset = 0xFFFFFFFF;
constexpr UINT kFindFlags = MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST;

std::atomic<ULONGLONG> systemCalls{0};

void countSystemCall() { systemCalls.fetch_add(1, std::memory_order_relaxed); }

// The non-null result of the parse, exist and delete forms of mmioOpen.
HMMIO successMarker() { return reinterpret_cast<HMMIO>(std::uintptr_t{1}); }

bool isHandle(HMMIO mmio) { return mmio != nullptr && mmio != successMarker(); }

// ---- System calls -------------------------------------------------------

struct Transfer {
    Offset done = 0;
    bool failed = false;
};

// One read at `offset`, retried when interrupted: bytes read or -1.
Offset readOnce(int fd, char* into, Offset count, Offset offset)
{
    for (;;) {
        countSystemCall();
        ssize_t got = ::pread(fd, into, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Reads until `count` bytes arrived, the file ended or the system failed.
Transfer readFully(int fd, char* into, Offset count, Offset offset)
{
    Transfer result;
    while (result.done < count) {
        Offset got = readOnce(fd, into + result.done, count - result.done, offset + result.done);
        if (got < 0) {
            result.failed = true;
            break;
        }
        if (got == 0) break;
        result.done += got;
    }
    return result;
}

// Writes all `count` bytes; a short write is continued, a write that takes
// nothing (disk full) or fails ends the transfer as failed.
Transfer writeFully(int fd, const char* from, Offset count, Offset offset)
{
    Transfer result;
    while (result.done < count) {
        countSystemCall();
        ssize_t put = ::pwrite(fd, from + result.done, static_cast<size_t>(count - result.done),
                               static_cast<off_t>(offset + result.done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            result.failed = true;
            break;
        }
        result.done += put;
    }
    return result;
}

// ---- Buffer window ------------------------------------------------------

Offset position(const MmioObject& file) { return Offset{file.bufOffset} + file.next; }

bool isDirty(const MmioObject& file) { return file.dirtyBegin < file.dirtyEnd; }

void markDirty(MmioObject& file, LONG begin, LONG end)
{
    if (!isDirty(file)) {
        file.dirtyBegin = begin;
        file.dirtyEnd = end;
        return;
    }
    file.dirtyBegin = std::min(file.dirtyBegin, begin);
    file.dirtyEnd = std::max(file.dirtyEnd, end);
}

// Writes the window's unwritten bytes. On failure what reached the disk is
// no longer dirty; the rest stays in the buffer for a later flush.
bool flushWindow(MmioObject& file)
{
    if (!isDirty(file)) return true;
    Offset begin = Offset{file.bufOffset} + file.dirtyBegin;
    Transfer put = writeFully(file.fd, file.buffer + file.dirtyBegin, file.dirtyEnd - file.dirtyBegin, begin);
    file.dirtyBegin += static_cast<LONG>(put.done);
    file.diskOffset = begin + put.done;
    if (put.failed) {
        file.lastError = MMIOERR_CANNOTWRITE;
        return false;
    }
    file.dirtyBegin = file.dirtyEnd = 0;
    return true;
}

// Empties a clean window and places it at `offset`.
void placeWindow(MmioObject& file, Offset offset)
{
    file.bufOffset = offset;
    file.next = file.valid = 0;
}

bool seekTo(MmioObject& file, Offset target)
{
    if (file.size > 0 && target >= file.bufOffset && target <= Offset{file.bufOffset} + file.valid) {
        file.next = static_cast<LONG>(target - file.bufOffset);
        return true;
    }
    if (!flushWindow(file)) return false;
    placeWindow(file, target);
    return true;
}

Offset fileEnd(MmioObject& file)
{
    struct stat info {};
    countSystemCall();
    if (::fstat(file.fd, &info) != 0) return -1;
    return file.valid > 0 ? std::max(Offset{info.st_size}, Offset{file.bufOffset} + file.valid) : info.st_size;
}

// Moves bytes of the window to the caller; returns how many.
LONG takeFromWindow(MmioObject& file, char* into, LONG count)
{
    LONG take = std::min(count, file.valid - file.next);
    if (take <= 0) return 0;
    std::memcpy(into, file.buffer + file.next, static_cast<size_t>(take));
    file.next += take;
    return take;
}

LONG readBytes(MmioObject& file, char* into, LONG count)
{
    if (!file.canRead || count < 0 || (into == nullptr && count > 0)) {
        file.lastError = MMIOERR_CANNOTREAD;
        return -1;
    }
    count = static_cast<LONG>(std::min<Offset>(count, kMaxPosition - position(file)));
    LONG done = takeFromWindow(file, into, count);
    while (done < count) {
        Offset at = position(file);
        LONG wanted = count - done;
        if (!flushWindow(file)) return done > 0 ? done : -1;
        if (file.size == 0 || wanted >= file.size) {
            Transfer got = readFully(file.fd, into + done, wanted, at);
            placeWindow(file, at + got.done);
            file.diskOffset = at + got.done;
            done += static_cast<LONG>(got.done);
            if (got.failed) file.lastError = MMIOERR_CANNOTREAD;
            if (got.failed && done == 0) return -1;
            break;
        }
        placeWindow(file, at);
        Offset got = readOnce(file.fd, file.buffer, std::min<Offset>(file.size, kMaxPosition - at), at);
        if (got < 0) {
            file.lastError = MMIOERR_CANNOTREAD;
            return done > 0 ? done : -1;
        }
        if (got == 0) break;
        file.valid = static_cast<LONG>(got);
        file.diskOffset = at + got;
        done += takeFromWindow(file, into + done, wanted);
    }
    return done;
}

// Bytes the window may hold before a write flushes it. A window that starts
// off a buffer-size boundary ends at the next one, so that every later flush
// writes one whole buffer at an aligned file offset; unaligned flushes make
// the kernel merge partial pages and cost long recordings much of their speed.
LONG writeCapacity(const MmioObject& file)
{
    LONG aligned = file.size - static_cast<LONG>(file.bufOffset % file.size);
    return aligned >= file.valid ? aligned : file.size;
}

void copyIntoWindow(MmioObject& file, const char* from, LONG count)
{
    std::memcpy(file.buffer + file.next, from, static_cast<size_t>(count));
    markDirty(file, file.next, file.next + count);
    file.next += count;
    file.valid = std::max(file.valid, file.next);
}

struct WindowState {
    LONG next, valid, dirtyBegin, dirtyEnd;
};

WindowState saveWindow(const MmioObject& file) { return {file.next, file.valid, file.dirtyBegin, file.dirtyEnd}; }

// Puts back an appending window as it was before a write whose flush failed:
// the earlier bytes the flush did write are clean, the others stay dirty.
void restoreWindow(MmioObject& file, const WindowState& before)
{
    file.next = before.next;
    file.valid = before.valid;
    if (file.dirtyBegin >= before.dirtyEnd || !(before.dirtyBegin < before.dirtyEnd)) {
        file.dirtyBegin = file.dirtyEnd = 0;
        return;
    }
    file.dirtyEnd = before.dirtyEnd;
}

// An append that does not fit: fill the window to its end, so that the flush
// writes a whole aligned buffer, then go on in a fresh window. A failed flush
// takes nothing of this call.
LONG appendAcrossWindow(MmioObject& file, const char* from, LONG count, LONG room)
{
    const Offset at = position(file);
    const WindowState before = saveWindow(file);
    copyIntoWindow(file, from, room);
    if (!flushWindow(file)) {
        restoreWindow(file, before);
        return -1;
    }
    placeWindow(file, at + room);
    copyIntoWindow(file, from + room, count - room);
    return count;
}

bool writable(MmioObject& file, const char* from, LONG count, Offset at)
{
    if (file.canWrite && count >= 0 && (from != nullptr || count == 0) && at >= 0 && at + count <= kMaxPosition)
        return true;
    file.lastError = MMIOERR_CANNOTWRITE;
    return false;
}

// The bytes a transfer took: all of them, or those the disk took before it
// failed (-1 for none).
LONG transferResult(MmioObject& file, const Transfer& put, LONG count)
{
    if (!put.failed) return count;
    file.lastError = MMIOERR_CANNOTWRITE;
    return put.done > 0 ? static_cast<LONG>(put.done) : -1;
}

// Writes the caller's bytes at the position straight to the disk, after the
// window's unwritten bytes; the window is emptied behind them.
LONG writeStraight(MmioObject& file, const char* from, LONG count)
{
    const Offset at = position(file);
    if (!flushWindow(file)) return -1;
    Transfer put = writeFully(file.fd, from, count, at);
    placeWindow(file, at + put.done);  // the window may hold stale copies of these bytes
    file.diskOffset = at + put.done;
    return transferResult(file, put, count);
}

LONG writeBytes(MmioObject& file, const char* from, LONG count)
{
    Offset at = position(file);
    if (!writable(file, from, count, at)) return -1;
    if (count == 0) return 0;
    if (count >= file.size) return writeStraight(file, from, count);
    LONG room = writeCapacity(file) - file.next;
    if (room < count) {
        if (room > 0 && file.next == file.valid) return appendAcrossWindow(file, from, count, room);
        if (!flushWindow(file)) return -1;
        placeWindow(file, at);
    }
    copyIntoWindow(file, from, count);
    return count;
}

// Writes at `offset` without moving the position; a copy of those bytes in
// the window is updated too, so that no later flush puts old bytes back.
LONG writeBytesAt(MmioObject& file, Offset offset, const char* from, LONG count)
{
    if (!writable(file, from, count, offset)) return -1;
    if (count == 0) return 0;
    Transfer put = writeFully(file.fd, from, count, offset);
    file.diskOffset = offset + put.done;
    const Offset begin = std::max<Offset>(offset, file.bufOffset);
    const Offset end = std::min<Offset>(offset + put.done, Offset{file.bufOffset} + file.valid);
    if (begin < end)
        std::memcpy(file.buffer + (begin - file.bufOffset), from + (begin - offset), static_cast<size_t>(end - begin));
    return transferResult(file, put, count);
}

bool writeAll(MmioObject& file, const void* from, LONG count)
{
    return writeBytes(file, static_cast<const char*>(from), count) == count;
}

// Replaces the buffer after a flush; the window is emptied at the position.
MMRESULT replaceBuffer(MmioObject& file, char* callerBuffer, LONG size)
{
    const bool ownBuffer = callerBuffer != nullptr && callerBuffer == file.ownedBuffer.get();
    if (size < 0 || (ownBuffer && size > file.size)) return MMSYSERR_INVALPARAM;
    if (!flushWindow(file)) return MMIOERR_CANNOTWRITE;
    Offset at = position(file);
    if (callerBuffer != nullptr && size > 0) {
        if (!ownBuffer) file.ownedBuffer.reset();  // the caller may hand back the internal buffer
        file.buffer = callerBuffer;
    } else if (size > 0 && !(file.ownedBuffer && file.size == size)) {
        std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(size)]);
        if (!fresh) return MMIOERR_OUTOFMEMORY;
        file.ownedBuffer = std::move(fresh);
        file.buffer = file.ownedBuffer.get();
    } else if (size == 0) {
        file.ownedBuffer.reset();
        file.buffer = nullptr;
    }
    file.size = size;
    placeWindow(file, at);
    return MMSYSERR_NOERROR;
}

// ---- Little-endian fields -------------------------------------------------

DWORD loadDword(const unsigned char* bytes)
{
    return DWORD{bytes[0]} | (DWORD{bytes[1]} << 8) | (DWORD{bytes[2]} << 16) | (DWORD{bytes[3]} << 24);
}

void storeDword(unsigned char* bytes, DWORD value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// ---- Names --------------------------------------------------------------

MMRESULT errorFromErrno(int error, const char* fileName)
{
    switch (error) {
    case ENOENT: {
        // Windows tells a missing file from a missing folder.
        std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
        std::error_code ignored;
        bool folderExists = folder.empty() || std::filesystem::is_directory(folder, ignored);
        return folderExists ? MMIOERR_FILENOTFOUND : MMIOERR_PATHNOTFOUND;
    }
    case ENOTDIR: return MMIOERR_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return MMIOERR_ACCESSDENIED;
    case EBUSY:
    case ETXTBSY: return MMIOERR_SHARINGVIOLATION;
    case EMFILE:
    case ENFILE: return MMIOERR_TOOMANYOPENFILES;
    case ENOMEM: return MMIOERR_OUTOFMEMORY;
    default: return MMIOERR_CANNOTOPEN;
    }
}

HMMIO fail(LPMMIOINFO info, MMRESULT error)
{
    if (info != nullptr) info->wErrorRet = error;
    return nullptr;
}

HMMIO succeed(LPMMIOINFO info, HMMIO result)
{
    if (info != nullptr) info->wErrorRet = MMSYSERR_NOERROR;
    return result;
}

// The absolute, lexically normal form of a name.
HMMIO parseName(LPSTR fileName, LPMMIOINFO info)
{
    if (*fileName == '\0') return fail(info, MMIOERR_INVALIDFILE);
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(fileName, error);
    if (error) return fail(info, MMIOERR_CANNOTOPEN);
    std::string text = full.lexically_normal().string();
    if (text.size() > MMIO_MAXPATH) return fail(info, MMIOERR_CANNOTOPEN);
    std::memcpy(fileName, text.c_str(), text.size() + 1);
    return succeed(info, successMarker());
}

HMMIO fileExists(LPCSTR fileName, LPMMIOINFO info)
{
    struct stat status {};
    countSystemCall();
    if (::stat(fileName, &status) != 0) return fail(info, errorFromErrno(errno, fileName));
    if (S_ISDIR(status.st_mode)) return fail(info, MMIOERR_ACCESSDENIED);
    return succeed(info, successMarker());
}

HMMIO deleteFile(LPCSTR fileName, LPMMIOINFO info)
{
    countSystemCall();
    if (::unlink(fileName) != 0) return fail(info, errorFromErrno(errno, fileName));
    return succeed(info, successMarker());
}

// ---- Opening --------------------------------------------------------------

int openFlagsFor(DWORD flags)
{
    // Non-blocking so that naming a FIFO cannot hang the open; it is refused below.
    int result = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (flags & MMIO_RWMODE) {
    case MMIO_WRITE: result |= O_WRONLY; break;
    case MMIO_READWRITE: result |= O_RDWR; break;
    default: result |= (flags & MMIO_CREATE) ? O_RDWR : O_RDONLY; break;  // truncating needs write access
    }
    if (flags & MMIO_CREATE) result |= O_CREAT | O_TRUNC;
    return result;
}

MMRESULT setUpBuffer(MmioObject& file, const MMIOINFO* info, DWORD flags)
{
    LONG requested = info != nullptr ? info->cchBuffer : 0;
    if (info != nullptr && info->pchBuffer != nullptr && requested > 0)
        return replaceBuffer(file, info->pchBuffer, requested);
    if (flags & MMIO_ALLOCBUF) return replaceBuffer(file, nullptr, requested > 0 ? requested : MMIO_DEFAULTBUFFER);
    return MMSYSERR_NOERROR;
}

HMMIO openFile(LPCSTR fileName, LPMMIOINFO info, DWORD flags)
{
    if ((flags & MMIO_RWMODE) == MMIO_RWMODE) return fail(info, MMSYSERR_INVALFLAG);
    if (info != nullptr) {
        if (info->pIOProc != nullptr || (info->fccIOProc != 0 && info->fccIOProc != FOURCC_DOS))
            return fail(info, MMSYSERR_NOTSUPPORTED);
        if (info->cchBuffer < 0) return fail(info, MMSYSERR_INVALPARAM);
    }
    countSystemCall();
    int fd = ::open(fileName, openFlagsFor(flags), 0666);
    if (fd < 0) return fail(info, errorFromErrno(errno, fileName));
    struct stat status {};
    countSystemCall();
    MMRESULT error = MMSYSERR_NOERROR;
    if (::fstat(fd, &status) != 0)
        error = MMIOERR_CANNOTOPEN;
    else if (S_ISDIR(status.st_mode))
        error = MMIOERR_ACCESSDENIED;
    else if (!S_ISREG(status.st_mode))
        error = MMIOERR_INVALIDFILE;
    std::unique_ptr<MmioObject> file(error == MMSYSERR_NOERROR ? new (std::nothrow) MmioObject : nullptr);
    if (error == MMSYSERR_NOERROR && !file) error = MMIOERR_OUTOFMEMORY;
    if (file) {
        file->fd = fd;
        file->openFlags = flags & (MMIO_RWMODE | MMIO_SHAREMODE | MMIO_CREATE);
        file->canRead = (flags & MMIO_RWMODE) != MMIO_WRITE;
        file->canWrite = (flags & MMIO_RWMODE) != MMIO_READ;
        if (info != nullptr) std::copy(std::begin(info->adwInfo), std::end(info->adwInfo), file->adwInfo);
        error = setUpBuffer(*file, info, flags);
    }
    if (error != MMSYSERR_NOERROR) {
        countSystemCall();
        ::close(fd);
        return fail(info, error);
    }
    return succeed(info, file.release());
}

HMMIO openByFlags(LPCSTR fileName, LPSTR writableName, LPMMIOINFO info, DWORD flags)
{
    if (fileName == nullptr) return fail(info, MMSYSERR_INVALPARAM);
    if (flags & MMIO_PARSE) {
        if (writableName == nullptr) return fail(info, MMSYSERR_INVALPARAM);
        return parseName(writableName, info);
    }
    if (flags & MMIO_DELETE) return deleteFile(fileName, info);
    if (flags & MMIO_EXIST) return fileExists(fileName, info);
    return openFile(fileName, info, flags);
}

// ---- Chunks -------------------------------------------------------------

bool isForm(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

bool matches(const MMCKINFO& found, const MMCKINFO& wanted, UINT flags)
{
    switch (flags & kFindFlags) {
    case MMIO_FINDCHUNK: return found.ckid == wanted.ckid;
    case MMIO_FINDRIFF: return found.ckid == FOURCC_RIFF && found.fccType == wanted.fccType;
    case MMIO_FINDLIST: return found.ckid == FOURCC_LIST && found.fccType == wanted.fccType;
    default: return true;
    }
}

enum class HeaderRead { ok, missing, failed };

// Reads the header of the chunk at `at`, which must end by `limit`; a form
// chunk's type must fit too.
HeaderRead readChunkHeader(MmioObject& file, Offset at, Offset limit, MMCKINFO& found)
{
    unsigned char header[12];
    if (at + 8 > limit || at + 8 > kMaxChunkOffset) return HeaderRead::missing;
    if (!seekTo(file, at)) return HeaderRead::failed;
    LONG got = readBytes(file, reinterpret_cast<char*>(header), 8);
    if (got < 0) return HeaderRead::failed;
    if (got < 8) return HeaderRead::missing;
    found = MMCKINFO{loadDword(header), loadDword(header + 4), 0, static_cast<DWORD>(at + 8), 0};
    if (!isForm(found.ckid)) return HeaderRead::ok;
    if (at + 12 > limit) return HeaderRead::missing;
    got = readBytes(file, reinterpret_cast<char*>(header + 8), 4);
    if (got < 0) return HeaderRead::failed;
    if (got < 4) return HeaderRead::missing;
    found.fccType = loadDword(header + 8);
    return HeaderRead::ok;
}

MMRESULT descend(MmioObject& file, MMCKINFO& ck, const MMCKINFO* parent, UINT flags)
{
    const Offset start = position(file);
    const Offset limit = parent != nullptr ? Offset{parent->dwDataOffset} + parent->cksize : kMaxPosition;
    Offset at = start;
    MMRESULT result = MMIOERR_CHUNKNOTFOUND;
    for (;;) {
        MMCKINFO found{};
        HeaderRead read = readChunkHeader(file, at, limit, found);
        if (read == HeaderRead::failed) result = MMIOERR_CANNOTREAD;
        if (read != HeaderRead::ok) break;
        if (matches(found, ck, flags)) {
            ck = found;
            return MMSYSERR_NOERROR;
        }
        at = Offset{found.dwDataOffset} + found.cksize + (found.cksize & 1);
        if (at > kMaxPosition) break;  // the parent's end is checked with the next header
    }
    seekTo(file, start);
    return result;
}

MMRESULT writeChunkSize(MmioObject& file, MMCKINFO& ck)
{
    const Offset dataStart = ck.dwDataOffset;
    const Offset end = position(file);
    if (dataStart < 8 || end < dataStart || end - dataStart > 0xFFFFFFFF) return MMIOERR_CANNOTSEEK;
    const DWORD size = static_cast<DWORD>(end - dataStart);
    const unsigned char pad = 0;
    if ((size & 1) && !writeAll(file, &pad, 1)) return MMIOERR_CANNOTWRITE;
    unsigned char field[4];
    storeDword(field, size);
    if (!seekTo(file, dataStart - 4)) return MMIOERR_CANNOTSEEK;
    if (!writeAll(file, field, 4)) return MMIOERR_CANNOTWRITE;
    ck.cksize = size;
    ck.dwFlags &= ~MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

MMRESULT ascend(MmioObject& file, MMCKINFO& ck)
{
    if (ck.dwFlags & MMIO_DIRTY) {
        MMRESULT written = writeChunkSize(file, ck);
        if (written != MMSYSERR_NOERROR) return written;
    }
    Offset after = Offset{ck.dwDataOffset} + ck.cksize + (ck.cksize & 1);
    if (after > kMaxPosition || !seekTo(file, after)) return MMIOERR_CANNOTSEEK;
    return MMSYSERR_NOERROR;
}

MMRESULT createChunk(MmioObject& file, MMCKINFO& ck, UINT flags)
{
    if (flags & MMIO_CREATERIFF) ck.ckid = FOURCC_RIFF;
    if (flags & MMIO_CREATELIST) ck.ckid = FOURCC_LIST;
    unsigned char header[12];
    storeDword(header, ck.ckid);
    storeDword(header + 4, ck.cksize);
    storeDword(header + 8, ck.fccType);
    const LONG length = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) ? 12 : 8;
    const Offset start = position(file);
    if (start + 8 > kMaxChunkOffset) return MMIOERR_CANNOTSEEK;
    if (!writeAll(file, header, length)) {
        seekTo(file, start);
        return MMIOERR_CANNOTWRITE;
    }
    ck.dwDataOffset = static_cast<DWORD>(start + 8);
    ck.dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

}  // namespace

// ---- Interface ----------------------------------------------------------

HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags) { return openByFlags(fileName, fileName, info, flags); }

HMMIO mmioOpenA(LPCSTR fileName, LPMMIOINFO info, DWORD flags) { return openByFlags(fileName, nullptr, info, flags); }

MMRESULT mmioClose(HMMIO mmio, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    std::unique_ptr<MmioObject> file(mmio);
    MMRESULT result = flushWindow(*file) ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
    countSystemCall();
    if (::close(file->fd) != 0 && errno != EINTR && result == MMSYSERR_NOERROR) result = MMIOERR_CANNOTCLOSE;
    return result;
}

LONG mmioRead(HMMIO mmio, HPSTR buffer, LONG count) { return isHandle(mmio) ? readBytes(*mmio, buffer, count) : -1; }

LONG mmioWrite(HMMIO mmio, const char* buffer, LONG count)
{
    return isHandle(mmio) ? writeBytes(*mmio, buffer, count) : -1;
}

LONG mmioWriteAt64(HMMIO mmio, LONGLONG offset, const char* buffer, LONG count)
{
    return isHandle(mmio) ? writeBytesAt(*mmio, offset, buffer, count) : -1;
}

namespace {

// The position `offset` from `origin`, or -1 when there is none.
Offset seekTarget(MmioObject& file, Offset offset, int origin)
{
    Offset base = 0;
    switch (origin) {
    case SEEK_SET: break;
    case SEEK_CUR: base = position(file); break;
    case SEEK_END: base = fileEnd(file); break;
    default: return -1;
    }
    if (base < 0 || offset < -kMaxPosition || offset > kMaxPosition) return -1;
    const Offset target = base + offset;
    return target < 0 || target > kMaxPosition ? -1 : target;
}

}  // namespace

LONGLONG mmioSeek64(HMMIO mmio, LONGLONG offset, int origin)
{
    if (!isHandle(mmio)) return -1;
    MmioObject& file = *mmio;
    const Offset target = seekTarget(file, offset, origin);
    if (target < 0 || !seekTo(file, target)) {
        file.lastError = MMIOERR_CANNOTSEEK;
        return -1;
    }
    return target;
}

LONG mmioSeek(HMMIO mmio, LONG offset, int origin)
{
    if (!isHandle(mmio)) return -1;
    MmioObject& file = *mmio;
    const Offset target = seekTarget(file, offset, origin);
    // A position the result cannot hold is refused rather than reported wrong.
    if (target < 0 || target > std::numeric_limits<LONG>::max() || !seekTo(file, target)) {
        file.lastError = MMIOERR_CANNOTSEEK;
        return -1;
    }
    return static_cast<LONG>(target);
}

MMRESULT mmioGetInfo(HMMIO mmio, LPMMIOINFO info, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (info == nullptr) return MMSYSERR_INVALPARAM;
    const MmioObject& file = *mmio;
    *info = MMIOINFO{};
    info->dwFlags = file.openFlags | (file.ownedBuffer ? MMIO_ALLOCBUF : 0) | (isDirty(file) ? MMIO_DIRTY : 0);
    info->fccIOProc = FOURCC_DOS;
    info->wErrorRet = file.lastError;
    info->cchBuffer = file.size;
    if (file.buffer != nullptr) {
        info->pchBuffer = file.buffer;
        info->pchNext = file.buffer + file.next;
        info->pchEndRead = file.buffer + file.valid;
        info->pchEndWrite = file.buffer + file.size;
    }
    info->lBufOffset = file.bufOffset;
    info->lDiskOffset = file.diskOffset;
    std::copy(std::begin(file.adwInfo), std::end(file.adwInfo), info->adwInfo);
    info->hmmio = mmio;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetInfo(HMMIO mmio, const MMIOINFO* info, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (info == nullptr) return MMSYSERR_INVALPARAM;
    MmioObject& file = *mmio;
    if (file.buffer != nullptr) {
        auto offsetIn = [&](const char* pointer) {
            auto delta = reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(file.buffer);
            return delta <= static_cast<std::uintptr_t>(file.size) ? static_cast<Offset>(delta) : Offset{-1};
        };
        const Offset next = offsetIn(info->pchNext);
        const Offset endRead = offsetIn(info->pchEndRead);
        if (next < 0 || endRead < 0) return MMSYSERR_INVALPARAM;
        if (info->dwFlags & MMIO_DIRTY) {
            if (!file.canWrite) return MMIOERR_CANNOTWRITE;
            const Offset valid = std::max<Offset>({file.valid, next, endRead});
            if (file.bufOffset + valid > kMaxPosition) return MMSYSERR_INVALPARAM;
            file.valid = static_cast<LONG>(valid);
            markDirty(file, 0, file.valid);
        }
        file.next = static_cast<LONG>(std::min<Offset>(next, file.valid));
    }
    std::copy(std::begin(info->adwInfo), std::end(info->adwInfo), file.adwInfo);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetBuffer(HMMIO mmio, LPSTR buffer, LONG size, UINT flags)
{
    return isHandle(mmio) ? replaceBuffer(*mmio, buffer, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT mmioFlush(HMMIO mmio, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (!flushWindow(*mmio)) return MMIOERR_CANNOTWRITE;
    if (flags & MMIO_EMPTYBUF) placeWindow(*mmio, position(*mmio));
    return MMSYSERR_NOERROR;
}

MMRESULT mmioDescend(HMMIO mmio, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (ck == nullptr) return MMSYSERR_INVALPARAM;
    UINT find = flags & kFindFlags;
    if (find != 0 && find != MMIO_FINDCHUNK && find != MMIO_FINDRIFF && find != MMIO_FINDLIST)
        return MMSYSERR_INVALFLAG;
    if (parent == nullptr) return descend(*mmio, *ck, nullptr, flags);
    const MMCKINFO parentCopy = *parent;  // ck may be the parent itself
    return descend(*mmio, *ck, &parentCopy, flags);
}

MMRESULT mmioAscend(HMMIO mmio, LPMMCKINFO ck, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (ck == nullptr) return MMSYSERR_INVALPARAM;
    return ascend(*mmio, *ck);
}

MMRESULT mmioCreateChunk(HMMIO mmio, LPMMCKINFO ck, UINT flags)
{
    if (!isHandle(mmio)) return MMSYSERR_INVALHANDLE;
    if (ck == nullptr) return MMSYSERR_INVALPARAM;
    if ((flags & MMIO_CREATERIFF) && (flags & MMIO_CREATELIST)) return MMSYSERR_INVALFLAG;
    return createChunk(*mmio, *ck, flags);
}

FOURCC mmioStringToFOURCCA(LPCSTR text, UINT flags)
{
    char code[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; text != nullptr && i < 4 && text[i] != '\0'; ++i) {
        char ch = text[i];
        if ((flags & MMIO_TOUPPER) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        code[i] = ch;
    }
    return mmioFOURCC(code[0], code[1], code[2], code[3]);
}

ULONGLONG mmioSystemCallCount() { return systemCalls.load(std::memory_order_relaxed); }

}  // namespace win
