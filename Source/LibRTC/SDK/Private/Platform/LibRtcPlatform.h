// The least of the LibRtc platform that the RTCP client needs before the conference layer brings
// the rest: Init records the game thread and starts the RTCP client's threads, Shutdown stops them,
// InvokeOnThread posts to the signalling thread while LibRtc is initialised. Init and Shutdown on
// the game thread; InvokeOnThread and IsGameThread on any thread.
#pragma once

#include "CoreTypes.h"
#include "Results/ResultCodes.h"
#include "Templates/Callable.h"

namespace LibRtc
{
struct FPlatformInitOptions
{
	uint64 NetworkThreadAffinity = 0;
	uint64 WorkerThreadAffinity = 0;
	uint64 SignalingThreadAffinity = 0;
};

class FPlatform
{
public:
	// 1003 when already initialised; 1000 ("Failed to initialize RTCP.") when the RTCP client
	// does not start, with the recorded game thread cleared again; 0 otherwise.
	static EResultCode Init(const FPlatformInitOptions& Options);
	static void Shutdown();
	// 2 before Init; thread type 0 (signalling) posts and gives 0; any other gives 0x7fffffff.
	static EResultCode InvokeOnThread(int32 ThreadType, TCallable<void()> Task);
	static bool IsInitialized();
};

// True on the thread that called the last successful FPlatform::Init. The record is an atomic: audio
// and WebRTC threads ask.
bool IsGameThread();

// The calling thread's operating-system id (Private/Linux).
uint64 CurrentOsThreadId();
} // namespace LibRtc
