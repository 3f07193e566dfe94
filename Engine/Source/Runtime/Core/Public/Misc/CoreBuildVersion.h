// FCoreBuildVersion: the build of the engine core this library was compiled from. Archives carry it
// as their engine version; path code names per-version directories after its major and minor
// numbers. The record is made once, on first use, and any thread may read it.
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

	// The version of this build: 4.28.0, changelist 21924193, branch "++DEVERE+Release-1.15.3".
	static const FCoreBuildVersion& Current();

	// "Major.Minor", then ".Patch" from 2 components, "-Changelist" (top bit cleared) from 3, and
	// "+Branch" from 4 when the branch is not empty.
	FString ToString(int32 Components) const;
};
