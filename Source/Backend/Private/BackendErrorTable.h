// The raw entries of the backend error-code table; LookupBackendErrorCode indexes them once.
#pragma once

#include "CoreTypes.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
struct FBackendErrorEntry
{
	// A literal of the library; never copied.
	const TCHAR* Key;
	QNV_EResult Value;
};

extern const FBackendErrorEntry GBackendErrorEntries[];
extern const int32 GBackendErrorEntryCount;
} // namespace Zelk::Farlink
