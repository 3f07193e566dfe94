// What the core asks of the machine and the process: core count and thread affinity, the
// environment, the last system error and the system version. Any thread may call.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// The number of processor cores (read once; 1 when the system cannot tell).
int32 GetNumberOfCores();

// The affinity that threads get unless their creator says otherwise: the low 2 or 3 bits with 2
// or 3 cores, every bit with any other count. Computed once.
uint64 GetDefaultThreadAffinityMask();

// Restricts the calling thread to the cores whose bits are set in Mask (bit n is core n), among
// the cores the process was allowed when the library loaded; all bits set means all of those.
// Does nothing on a single-core machine or when none of the named cores is allowed.
void SetCurrentThreadAffinityTag(uint64 Mask);

// The value of the environment variable Name, with every "-" in the name read as "_". A missing
// variable (or a null name) gives the empty text. Both are 8-bit texts to the system: characters
// outside ASCII become "?".
FString GetEnvironmentVariableValue(const TCHAR* Name);

// The system's text for the current errno, written into the caller's buffer of UTF-16 units: at
// most min(BufferCount - 1, 1023) units and a zero. Returns OutBuffer.
TCHAR* GetLastSystemErrorText(TCHAR* OutBuffer, int32 BufferCount);

// The running system's version (the kernel release); the empty text when the system gives none.
FString GetIOSVersionString();

// The id of this machine for this user as 32 lower-case hex digits: read from the user's settings
// store, or made at random and stored there on first use. Kept for the life of the process once
// known; the empty string while no id could be had.
FString GetMachineId();
