/*
 * Loads the outside encoder wrapper library and keeps its handle and nine resolved entry points in
 * one static record. LoadFhGEncoder first frees any earlier library, reads the name from the
 * registry and refuses long or foldered names. It keeps the library only when every entry point
 * resolves; otherwise the record is reset to empty. FreeFhGEncoder and the accessors work on the
 * same record.
 */
#include "app/encoder_library.h"

#include "app/encoder_registry.h"
#include "app/nv_registry.h"
#include "vcl/application.h"

#include <cstdio>

namespace nv {

namespace {

struct FhGEncoder {
    win::HMODULE library = nullptr;
    // Value-initialised to nulls, so a reset record reports no entry points.
    std::array<win::FARPROC, 9> entryPoints{};
};

FhGEncoder& Loaded()
{
    static FhGEncoder loaded;
    return loaded;
}

std::string ReadLibraryName()
{
    vcl::Variant value;
    RegReadValue(NVRegistryRoot, kEncoderKey, "FhgEncoder", vcl::Variant(kDefaultFhGEncoderLibrary), value);
    return value.AsString();
}

// Why a name is not loaded at all; empty for a name that may be.
std::string RefusalOf(const std::string& Name)
{
    // For example, a 300-character name gives "its name has 300 characters, more than 255".
    if (Name.size() > FhGEncoderNameLimit)
        return "its name has " + std::to_string(Name.size()) + " characters, more than " +
               std::to_string(FhGEncoderNameLimit);
    // A name holding '/' anywhere is refused, so only bare names reach LoadLibraryA.
    if (Name.find('/') != std::string::npos)
        return "it is named with a folder; only a library beside the program or on the system's library path "
               "is loaded";
    return {};
}

}  // namespace

win::HMODULE LoadFhGEncoder()
{
    FreeFhGEncoder();
    FhGEncoder& loaded = Loaded();
    const std::string name = ReadLibraryName();
    if (const std::string refusal = RefusalOf(name); !refusal.empty()) {
        std::fprintf(stderr, "NorvaneAudioRecorder: the encoder library \"%s\" is not loaded: %s.\n", name.c_str(),
                     refusal.c_str());
        return nullptr;
    }
    win::HMODULE library = win::LoadLibraryA(name.c_str());
    // A library that fails to load returns null with no message; the record is already empty from
    // FreeFhGEncoder.
    if (!library) return nullptr;
    bool complete = true;
    for (std::size_t i = 0; i < kFhGEncoderEntryPointNames.size(); ++i) {
        loaded.entryPoints[i] = win::GetProcAddress(library, kFhGEncoderEntryPointNames[i]);
        // Every name is resolved even after a miss, and complete stays false once any entry point
        // comes back null.
        complete = complete && loaded.entryPoints[i];
    }
    if (!complete) {
        vcl::Application->MessageBox(
            "Norvane MP3 Encoder failed to load the file " + name + ".\n\r" + "Please reinstall Norvane MP3 Encoder.",
            vcl::Application->Title(), vcl::MB_OK);
        win::FreeLibrary(library);
        // Drops the entry points resolved from the released library, so none of them are kept.
        loaded = FhGEncoder{};
        return nullptr;
    }
    loaded.library = library;
    return library;
}

void FreeFhGEncoder()
{
    FhGEncoder& loaded = Loaded();
    if (loaded.library) win::FreeLibrary(loaded.library);
    loaded = FhGEncoder{};
}

win::HMODULE FhGEncoderLibrary() { return Loaded().library; }

const std::array<win::FARPROC, 9>& FhGEncoderEntryPoints() { return Loaded().entryPoints; }

}  // namespace nv
