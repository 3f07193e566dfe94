// The machine id behind GetMachineId: read from the user's settings store, or made at random and
// stored on first use, then kept. GetMachineId holds the process's one instance; tests make their
// own over a store of their own. Any thread may call Get: the first read or creation happens once.
#pragma once

#include "HAL/RecursiveMutex.h"
#include "Misc/GlobalId.h"
#include "String/FString.h"

class FLinuxUserDefaults;

class FLinuxMachineId
{
public:
	// The id as 32 lower-case hex digits; the empty string while no id could be had. Store is read
	// (and written) only until an id is known.
	FString Get(FLinuxUserDefaults& Store);

	// The stored id when the store holds one that parses (in any text form) and is valid; otherwise
	// a new random id, stored in its 32-digit form. The invalid id when none can be made.
	static FGlobalId LoadOrCreate(FLinuxUserDefaults& Store);

private:
	FRecursiveMutex Mutex;
	FGlobalId Id;
};
