// The pieces of an address as the core reads it for the URL launcher and for log lines:
// "scheme:" and, when "//" follows, the authority (user information dropped), the path, and
// whether a query and a fragment follow. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"

// The pieces of "scheme://authority/path?query#fragment" as unit offsets into the address.
struct FUrlLayout
{
	int32 SchemeLength = 0;
	bool bHierarchical = false;
	// Where the host begins (after any user information) and where the authority ends.
	int32 HostStart = 0;
	int32 AuthorityEnd = 0;
	int32 PathEnd = 0;
	bool bHasQuery = false;
	bool bHasFragment = false;
};

// False when the text does not start with a scheme and ":".
bool ReadUrlLayout(const TCHAR* Url, FUrlLayout& Out);

// A control character or DEL: what must never start a log line of its own.
bool IsUrlControlUnit(TCHAR Unit);
