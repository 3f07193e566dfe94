// Result and state values shared by every platform crypto object. Plain values; any thread.
#pragma once

#include "CoreTypes.h"

// What every crypto operation that can fail returns. A failure has already been logged.
enum class EPlatformCryptoResult : int32
{
	Success = 0,
	Failure = 1,
};

// Where an encryptor or decryptor stands. "Uninitialized" lasts only between allocation and the
// cipher set-up inside the factory; callers only ever see "Initialized" or "Finalized".
enum class ECryptoState : int32
{
	Uninitialized = 0,
	Initialized = 1,
	Finalized = 2,
};
