// Fixed-width integer and character names used throughout the engine core and the services.
// Text inside the core is UTF-16 (char16_t); wchar_t is 32-bit on Linux and is never used for it.
#pragma once

#include <cstddef>
#include <cstdint>

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using UPTRINT = std::uintptr_t;

// One UTF-16 code unit; every core text is a sequence of these.
using TCHAR = char16_t;
// An 8-bit unit: ASCII, Latin-1 or UTF-8 depending on the conversion that reads it.
using ANSICHAR = char;
using UTF8CHAR = char;

#define QNV_TEXT(x) u##x
