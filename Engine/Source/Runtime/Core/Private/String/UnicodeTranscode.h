// Counted transcoding between UTF-8, UTF-16 and plain 8-bit text, the rules behind the conversion
// buffers. Every routine reads exactly the counted input and never writes beyond the given room, so
// it is safe on any outside bytes. Passing a null destination counts what would be written.
// Reentrant; no shared state.
#pragma once

#include "CoreTypes.h"

struct FUnicodeTranscode
{
	// Decodes SrcLen bytes of UTF-8 into at most DestRoom units. Undecodable input becomes "?";
	// a code point above 0xFFFF needs two units of room, else it too becomes "?". Stops when the
	// room or the input is exhausted. Returns the units written (or, with a null Dest, the units
	// the decoder produces given unlimited room).
	static int64 Utf8ToUtf16(TCHAR* Dest, int64 DestRoom, const UTF8CHAR* Src, int64 SrcLen);

	// Encodes SrcLen UTF-16 units as UTF-8 into at most DestRoom bytes. Lone surrogates, U+FFFE and
	// U+FFFF become "?". Returns the bytes written, or -1 when a code point did not fit (the bytes
	// before it are written). With a null Dest returns the bytes the encoder produces.
	static int64 Utf16ToUtf8(UTF8CHAR* Dest, int64 DestRoom, const TCHAR* Src, int64 SrcLen);

	// One unit per byte; a byte of 0x80 or above becomes "?" (no code page is ever assumed).
	static void NarrowToUtf16(TCHAR* Dest, const ANSICHAR* Src, int64 Count);

	// One byte per unit; a unit of 0x80 or above becomes "?".
	static void Utf16ToNarrow(ANSICHAR* Dest, const TCHAR* Src, int64 Count);
};
