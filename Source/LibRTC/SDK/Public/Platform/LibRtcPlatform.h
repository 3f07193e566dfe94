// The game thread of the real-time library: the thread that initialised it. Voice audio, the RTC
// client and the RTCP client ask IsGameThread to decide whether they may call the library directly.
// Any thread; the record is an atomic.
#pragma once

#include "CoreTypes.h"

namespace LibRtc
{
// True on the thread that made the last successful FPlatform::Init, until its Shutdown; false on
// every thread before Init, after Shutdown and after a failed Init.
bool IsGameThread();

// Records the calling thread as the game thread (SetGameThread) or forgets it (ClearGameThread).
void SetGameThread();
void ClearGameThread();

// The calling thread's operating-system id (Private/Linux).
uint64 CurrentOsThreadId();

// The library's own threads, where FPlatform::InvokeOnThread posts work.
enum class EThreadContext : int32
{
	Signaling = 0,
	Network = 1,
	Worker = 2,
};
} // namespace LibRtc
