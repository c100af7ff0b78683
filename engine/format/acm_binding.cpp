/*
 * Loads the optional compression manager library at static start-up, frees it at exit, and fills
 * process-wide entry-point variables that stay empty when loading or binding fails.
 * BindCompressionManager first releases any earlier binding, then binds acmGetVersion alone, and
 * binds the other entry points only when the reported version is usable. ACMAvailable asks that
 * bound function on every call, so it answers false whenever the library or the function is
 * missing.
 */
#include "engine/format/acm_binding.h"

#include <cstdint>

namespace mm {

win::HMODULE ACMLibraryHandle = nullptr;
bool ACMPresent = false;

win::ACMGETVERSIONPROC acmGetVersion = nullptr;
win::ACMFORMATTAGDETAILSAPROC acmFormatTagDetailsA = nullptr;
win::ACMFORMATDETAILSAPROC acmFormatDetailsA = nullptr;
win::ACMFORMATSUGGESTPROC acmFormatSuggest = nullptr;
win::ACMSTREAMOPENPROC acmStreamOpen = nullptr;
win::ACMSTREAMCLOSEPROC acmStreamClose = nullptr;
win::ACMSTREAMSIZEPROC acmStreamSize = nullptr;
win::ACMSTREAMCONVERTPROC acmStreamConvert = nullptr;
win::ACMSTREAMPREPAREHEADERPROC acmStreamPrepareHeader = nullptr;
win::ACMSTREAMUNPREPAREHEADERPROC acmStreamUnprepareHeader = nullptr;

namespace {

constexpr win::DWORD FirstUsableVersion = 0x0200;  // 2.00, in the high word

// Module handles below 32 are error codes, as LoadLibrary has always answered.
bool IsModuleHandle(win::HMODULE module) { return reinterpret_cast<std::uintptr_t>(module) >= 32; }

// The version sits in the high word: 0x01000000 shifts to 0x0100, below 0x0200, so it is unusable,
// while 0x02000000 is the first value accepted.
bool VersionUsable(win::DWORD version) { return (version >> 16) >= FirstUsableVersion; }

// Bind reads ACMLibraryHandle, so the handle must be stored before the first call; a name the
// library lacks leaves the entry empty.
template <typename Proc>
void Bind(Proc& entry, const char* name)
{
    entry = reinterpret_cast<Proc>(win::GetProcAddress(ACMLibraryHandle, name));
}

void ClearEntryPoints()
{
    acmGetVersion = nullptr;
    acmFormatTagDetailsA = nullptr;
    acmFormatDetailsA = nullptr;
    acmFormatSuggest = nullptr;
    acmStreamOpen = nullptr;
    acmStreamClose = nullptr;
    acmStreamSize = nullptr;
    acmStreamConvert = nullptr;
    acmStreamPrepareHeader = nullptr;
    acmStreamUnprepareHeader = nullptr;
}

// The engine's start-up binding and exit release.
struct CompressionManagerUnit {
    CompressionManagerUnit() { BindCompressionManager(); }
    ~CompressionManagerUnit() { ReleaseCompressionManager(); }
};
const CompressionManagerUnit compressionManagerUnit;

}  // namespace

bool ACMAvailable() { return ACMPresent && acmGetVersion != nullptr && VersionUsable(acmGetVersion()); }

void BindCompressionManager()
{
    ReleaseCompressionManager();  // a second binding replaces the first
    // The error mode is changed only around the load, so a missing library fails without a box,
    // and the caller's mode is back before anything else runs.
    const win::UINT previousMode = win::SetErrorMode(win::SEM_NOOPENFILEERRORBOX);
    win::HMODULE module = win::LoadLibraryA(ACMLibraryName);
    win::SetErrorMode(previousMode);
    if (!IsModuleHandle(module)) return;

    ACMLibraryHandle = module;
    Bind(acmGetVersion, "acmGetVersion");
    // Without acmGetVersion the library cannot be checked: it is freed and the handle emptied, and
    // ACMPresent stays false.
    if (acmGetVersion == nullptr) {
        win::FreeLibrary(ACMLibraryHandle);
        ACMLibraryHandle = nullptr;
        return;
    }
    ACMPresent = true;
    // An older library stays loaded and ACMPresent stays true, but only acmGetVersion is bound,
    // and ACMAvailable answers false.
    if (!VersionUsable(acmGetVersion())) return;

    Bind(acmFormatTagDetailsA, "acmFormatTagDetailsA");
    Bind(acmFormatDetailsA, "acmFormatDetailsA");
    Bind(acmFormatSuggest, "acmFormatSuggest");
    Bind(acmStreamOpen, "acmStreamOpen");
    Bind(acmStreamClose, "acmStreamClose");
    Bind(acmStreamSize, "acmStreamSize");
    Bind(acmStreamConvert, "acmStreamConvert");
    Bind(acmStreamPrepareHeader, "acmStreamPrepareHeader");
    Bind(acmStreamUnprepareHeader, "acmStreamUnprepareHeader");
}

void ReleaseCompressionManager()
{
    // With nothing loaded, or on a second release, nothing is freed and only the state is cleared.
    if (IsModuleHandle(ACMLibraryHandle)) win::FreeLibrary(ACMLibraryHandle);
    ACMLibraryHandle = nullptr;
    ACMPresent = false;
    ClearEntryPoints();
}

}  // namespace mm
