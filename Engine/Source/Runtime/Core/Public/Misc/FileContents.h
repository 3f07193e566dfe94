// Whole files as text or bytes, through the file manager: saving a text in a chosen encoding,
// loading a text file whatever its byte-order mark, and loading a file's bytes. Configuration and
// localisation code read and write their files this way. Any thread; the calls block while the
// file is read or written.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

enum class EFileTextEncoding : int32
{
	// UTF-16 when a unit is above 127, else one byte per unit.
	EncodingAuto = 0,
	// One byte per unit; units above 127 become "?".
	EncodingAnsi = 1,
	// The mark FF FE, then little-endian UTF-16.
	EncodingUtf16 = 2,
	// The mark EF BB BF, then UTF-8.
	EncodingUtf8WithBom = 3,
	EncodingUtf8 = 4,
};

// Writes Length units of Text (-1: up to its terminator, which is never written) to Filename,
// replacing the file. Length 0 leaves an empty file. False when the file cannot be opened or a write
// fails.
bool SaveStringToFile(const TCHAR* Text, int32 Length, const TCHAR* Filename, EFileTextEncoding Encoding);

// Replaces Result with the text of Filename (see DecodeFileText). False when the file cannot be
// opened or read; an empty file gives an empty text and true.
bool LoadFileToString(FString& Result, const TCHAR* Filename);

// Replaces Result with the bytes of Filename. False, with a warning under LogStreaming, when the
// file cannot be opened; false when it cannot be read.
bool LoadFileToArray(TArray<uint8>& Result, const TCHAR* Filename);

// Decodes a text file's bytes: an even count starting FE FF is big-endian UTF-16, one starting
// FF FE little-endian UTF-16 (the mark dropped); anything else is UTF-8 with a leading EF BB BF
// dropped (undecodable bytes become "?"). A UTF-16 unit is kept as it is, lone surrogates and zero
// units included.
FString DecodeFileText(const uint8* Bytes, int64 Count);
