// What the core asks of the machine and the process: core count and thread affinity, the
// environment, the last system error and the system version. Any thread may call.
// Texts are written into the caller's buffer of UTF-16 units, always zero-terminated.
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
// variable (or a null name) gives the empty text. Characters outside ASCII become "?". Returns
// false, with the empty text in OutValue, when the value does not fit in OutCount units.
bool GetEnvironmentVariableValue(const TCHAR* Name, TCHAR* OutValue, int32 OutCount);

// The system's text for the current errno: at most min(BufferCount - 1, 1023) units and a zero.
// Returns OutBuffer.
TCHAR* GetLastSystemErrorText(TCHAR* OutBuffer, int32 BufferCount);

// The running system's version (the kernel release), truncated to the buffer; the empty text when
// the system gives none. Returns OutBuffer.
TCHAR* GetIOSVersionString(TCHAR* OutBuffer, int32 BufferCount);

// The id of this machine for this user as 32 lower-case hex digits: read from the user's settings
// store, or made at random and stored there on first use. Kept for the life of the process once
// known; the empty string while no id could be had.
FString GetMachineId();
