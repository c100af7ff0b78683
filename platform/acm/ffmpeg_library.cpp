/*
 * Opens the four libraries once by their major-versioned shared names and binds every listed entry
 * point into one FfmpegLibrary table. Load opens avcodec, avformat, avutil and swresample in turn,
 * then binds each library's name list against that library's own handle. Opener records only the
 * first library or name that failed, and once something is missing it stops calling dlopen, so
 * later failures cannot replace that name. A missing name makes Load report it on standard error
 * and return null.
 */
#include "platform/acm/ffmpeg_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

namespace win::acm {
namespace {

// The run-time name of a library of the major version the program was built
// against: the one whose interface the headers describe.
std::string SharedName(const char* library, int major)
{
    // For example, "avcodec" with major 60 gives libavcodec.so.60.
    return "lib" + std::string(library) + ".so." + std::to_string(major);
}

struct Opener {
    FfmpegLibrary entries;
    std::string missing;  // the first library or entry point not found

    void* Open(const char* library, int major)
    {
        const std::string name = SharedName(library, major);
        // After a failure the remaining libraries are not opened. RTLD_NOW resolves all of a
        // library's symbols at once, so a broken library fails here rather than at a later call.
        void* handle = missing.empty() ? dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (handle == nullptr && missing.empty()) missing = name;
        return handle;
    }

    template <typename Entry>
    void Bind(void* handle, const char* name, Entry& entry)
    {
        // With a null handle the entry stays null. It is reported only if nothing went missing
        // before it.
        if (handle != nullptr) entry = reinterpret_cast<Entry>(dlsym(handle, name));
        if (entry == nullptr && missing.empty()) missing = name;
    }
};

std::unique_ptr<FfmpegLibrary> Load()
{
    Opener opener;
    void* avcodec = opener.Open("avcodec", LIBAVCODEC_VERSION_MAJOR);
    void* avformat = opener.Open("avformat", LIBAVFORMAT_VERSION_MAJOR);
    void* avutil = opener.Open("avutil", LIBAVUTIL_VERSION_MAJOR);
    void* swresample = opener.Open("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
// The lambda captures opener by reference, so every bind in a block writes into the same table and
// the same missing name.
#define NV_FFMPEG_BIND_FROM(handle) [&](const char* name, auto& entry) { opener.Bind(handle, name, entry); }
#define NV_FFMPEG_BIND(name) bind(#name, opener.entries.name);
    {
        auto bind = NV_FFMPEG_BIND_FROM(avcodec);
        NV_FFMPEG_AVCODEC(NV_FFMPEG_BIND)
    }
    {
        auto bind = NV_FFMPEG_BIND_FROM(avformat);
        NV_FFMPEG_AVFORMAT(NV_FFMPEG_BIND)
    }
    {
        auto bind = NV_FFMPEG_BIND_FROM(avutil);
        NV_FFMPEG_AVUTIL(NV_FFMPEG_BIND)
    }
    {
        auto bind = NV_FFMPEG_BIND_FROM(swresample);
        NV_FFMPEG_SWRESAMPLE(NV_FFMPEG_BIND)
    }
#undef NV_FFMPEG_BIND
#undef NV_FFMPEG_BIND_FROM
    if (!opener.missing.empty()) {
        std::fprintf(stderr, "acm: cannot load %s: no compressed formats can be converted\n", opener.missing.c_str());
        return nullptr;
    }
    // Only the entry table is kept. The dlopen handles are dropped without dlclose, so the
    // libraries stay loaded.
    return std::make_unique<FfmpegLibrary>(opener.entries);
}

}  // namespace

// The function-local static runs Load exactly once, even when several threads call at the same
// time. A failed load is remembered as null and is never retried.
const FfmpegLibrary* Ffmpeg()
{
    // Never freed: threads of the program may convert while it exits.
    static const FfmpegLibrary* const library = Load().release();
    return library;
}

}  // namespace win::acm
