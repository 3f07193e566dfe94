// The rules a stored file's name keeps in both storage clients, on the name's UTF-8 bytes: which
// bytes it may hold, and which paths the file layer would fold into another file's. Each client
// adds its own length limit, results and log lines. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink
{
// ASCII letters and digits and ! ' ( ) - . / _.
bool IsStorageFileNameByte(uint8 Byte);

// What the byte-by-byte scan of a caller's name found first.
enum class EStorageNameFault : uint8
{
	None,
	// Null, empty, or starting with "/".
	Empty,
	// A byte still there at index MaxBytes.
	TooLong,
	// A byte that is neither a storage-file-name byte nor the extra byte allowed.
	BadByte,
};

struct FStorageNameScan
{
	EStorageNameFault Fault = EStorageNameFault::None;
	// With BadByte, the index of the byte; with None, the name's length.
	int32 Index = 0;
};

// The one scan of a stored file's (or a tag's) name, on its zero-terminated UTF-8 bytes; each client
// turns the fault into its own result and log line. ExtraByte, when not 0, is allowed as well.
FStorageNameScan ScanStorageName(const char* Name, int32 MaxBytes, char ExtraByte = '\0');

// Whether the first Length bytes of Name (bytes IsStorageFileNameByte accepts) hold an empty, "."
// or ".." segment, or end in "/": the file layer folds those, so the name would reach another
// file's copy.
bool HasFoldingPathSegment(const char* Name, int32 Length);
} // namespace Zelk::Farlink
