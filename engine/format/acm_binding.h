// Binding of the optional audio compression manager ("MSACM32.DLL"): loaded by
// name once at start-up, released at exit. Users test ACMAvailable() before
// every use and check that the entry point they call is bound: a library of
// version 2.00 or later may still lack one.
#pragma once

#include "platform/acm.h"
#include "platform/system.h"

namespace mm {

inline constexpr const char* ACMLibraryName = "MSACM32.DLL";

// Binding state; written only by BindCompressionManager and
// ReleaseCompressionManager, which run while no other engine thread exists.
extern win::HMODULE ACMLibraryHandle;  // none when the library is not loaded
extern bool ACMPresent;                // loaded, and acmGetVersion was found

// Entry points; empty while unbound. Only acmGetVersion is bound for a
// library older than 2.00.
extern win::ACMGETVERSIONPROC acmGetVersion;
extern win::ACMFORMATTAGDETAILSAPROC acmFormatTagDetailsA;
extern win::ACMFORMATDETAILSAPROC acmFormatDetailsA;
extern win::ACMFORMATSUGGESTPROC acmFormatSuggest;
extern win::ACMSTREAMOPENPROC acmStreamOpen;
extern win::ACMSTREAMCLOSEPROC acmStreamClose;
extern win::ACMSTREAMSIZEPROC acmStreamSize;
extern win::ACMSTREAMCONVERTPROC acmStreamConvert;
extern win::ACMSTREAMPREPAREHEADERPROC acmStreamPrepareHeader;
extern win::ACMSTREAMUNPREPAREHEADERPROC acmStreamUnprepareHeader;

// The manager is present and reports version 2.00 or later. Asks the library
// anew on every call.
bool ACMAvailable();

// Loads the library without an error box and binds its entry points. Runs at
// start-up; tests call it again after ReleaseCompressionManager.
void BindCompressionManager();

// Frees the library and empties every binding. Call only once no conversion
// stream is left.
void ReleaseCompressionManager();

}  // namespace mm
