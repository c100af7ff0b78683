// The settings helper: every registry access of the program goes through
// these three operations. Each normalises the key path and value name, opens
// its own short-lived registry accessor, never lets an error reach its
// caller, and records what it did as one line of the access trace, which is
// saved as "norvane_audio_recorer.log" in the folder that was current when
// the helper initialised.
//
// Values are variants; the kind chooses the stored form (the kind of the
// default for a read):
//   Byte, Smallint, Integer   REG_DWORD                  trace: decimal
//   Boolean                   REG_DWORD 1 or 0           trace: "True"/"False"
//   Single, Double            REG_BINARY, 8-byte double  trace: FloatToStr
//   Currency                  REG_BINARY, amount*10000   trace: FloatToStr
//   Date                      REG_BINARY, 8-byte double  trace: TimeToStr only
//   String, OleStr            REG_SZ (wide as UTF-8)     trace: the text
//   anything else             nothing                    trace: empty
#pragma once

#include "platform/registry.h"
#include "vcl/classes.h"
#include "vcl/variants.h"

#include <string>

namespace nv {

// The root every caller in the program passes.
constexpr win::HKEY NVRegistryRoot = win::HKEY_CURRENT_USER;

constexpr const char* RegAccessLogName = "norvane_audio_recorer.log";

// True when the key can be opened and holds a value of that name (of any
// type). Traces "True" or "False" when the key could be opened.
bool RegValueExists(win::HKEY Root, std::string Key, std::string Name);
// Value becomes the stored value read as the kind of Default chooses, or
// Default when there is none, it cannot be read, or its stored type is not
// that kind's. Traces "Read" with the value's text when the key could be
// opened and nothing failed.
void RegReadValue(win::HKEY Root, std::string Key, std::string Name, vcl::Variant Default, vcl::Variant& Value);
// Writes the value as its kind chooses, creating the key and its parents,
// and traces "Write" with the text of the value read back. Always true.
bool RegWriteValue(win::HKEY Root, std::string Key, std::string Name, const vcl::Variant& Value);

// Removes one trailing and then one leading backslash from a non-empty key
// path, and up to two leading backslashes from the value name.
void NormalizeRegPath(std::string& Key, std::string& Name);

// Start-up: creates the empty trace and takes the current folder as the trace
// folder. Exit: saves the trace to the log file, replacing it (written aside
// and renamed, so a link planted in the folder is replaced, never followed),
// ignores a failure, and frees the trace. Operations outside these two calls
// work but are not traced.
void InitializeNVRegistry();
void FinalizeNVRegistry();

// The trace of this run, null outside InitializeNVRegistry/FinalizeNVRegistry.
const vcl::TStringList* RegAccessTrace();
const std::string& TraceFolder();

}  // namespace nv
