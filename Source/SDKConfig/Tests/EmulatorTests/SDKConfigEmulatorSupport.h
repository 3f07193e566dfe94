// What the SDK-configuration tests against the emulator share.
#pragma once

#include "CoreTypes.h"
#include "qnv_common.h"

#include <cstdint>

// A random source at its top value, so that every jittered delay takes its longest form.
inline int32 HighRandom()
{
	return 0xFFFFFF;
}

// A stand-in account handle; the fake auth component only compares it.
inline QNV_ZelkAccountId Account(uintptr_t Value)
{
	return reinterpret_cast<QNV_ZelkAccountId>(Value);
}
