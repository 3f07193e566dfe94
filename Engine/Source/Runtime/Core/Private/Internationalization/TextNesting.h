// Bounds how deeply texts nest inside texts while one thread imports or loads them (transforms,
// format patterns, text arguments). Each level holds a guard; a guard made past
// FText::MaxNestingDepth reports IsTooDeep and the caller fails the import or the archive.
#pragma once

#include "CoreTypes.h"
#include "Internationalization/Text.h"

class FTextNestingGuard
{
public:
	FTextNestingGuard() { ++Depth(); }
	~FTextNestingGuard() { --Depth(); }
	FTextNestingGuard(const FTextNestingGuard&) = delete;
	FTextNestingGuard& operator=(const FTextNestingGuard&) = delete;

	bool IsTooDeep() const { return Depth() > FText::MaxNestingDepth; }

private:
	static int32& Depth()
	{
		static thread_local int32 Value = 0;
		return Value;
	}
};
