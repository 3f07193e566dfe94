// The rules a stored file's name keeps in both storage clients, on the name's UTF-8 bytes: which
// bytes it may hold, and which paths the file layer would fold into another file's. Each client
// adds its own length limit, results and log lines. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink
{
// ASCII letters and digits and ! ' ( ) - . / _.
bool IsStorageFileNameByte(uint8 Byte);

// Whether the first Length bytes of Name (bytes IsStorageFileNameByte accepts) hold an empty, "."
// or ".." segment, or end in "/": the file layer folds those, so the name would reach another
// file's copy.
bool HasFoldingPathSegment(const char* Name, int32 Length);
} // namespace Zelk::Farlink
