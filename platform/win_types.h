// Basic types of the Windows interfaces our stand-ins keep, with their
// documented widths. Everything in this layer lives in namespace win.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FOURCC = DWORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Handles are opaque pointers to objects of this layer.
struct KernelObject;  // events, threads, processes: anything a wait function takes
struct WindowObject;  // message-only windows
struct ModuleObject;  // modules found by name
using HANDLE = KernelObject*;
using HWND = WindowObject*;
using HMODULE = ModuleObject*;
using HINSTANCE = HMODULE;
using HGLOBAL = void*;

inline constexpr HANDLE INVALID_HANDLE_VALUE = nullptr;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

}  // namespace win
