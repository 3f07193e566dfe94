// The build of the engine core this library was compiled from. Path code names per-version user
// directories after its major and minor numbers, and archives store it in their headers. The
// current record is made once, on first use, and never changes; any thread may read it.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

struct FCoreBuildVersion
{
	uint16 Major = 0;
	uint16 Minor = 0;
	uint16 Patch = 0;
	uint32 Changelist = 0;
	FString Branch;

	// The record of this build.
	static const FCoreBuildVersion& Current();

	// "Major.Minor"; with 2 or more components ".Patch"; with 3 or more "-Changelist" (its top bit
	// cleared); with 4 or more "+Branch" when the branch is not empty.
	FString ToString(int32 Components) const;
};
