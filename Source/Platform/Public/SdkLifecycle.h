// The library's process-wide life: the state record that QNV_Initialize fills and QNV_Shutdown
// ends, and the correlation ids of backend requests.
//
// The record is made on first use and lives until the process ends. QNV_Initialize and
// QNV_Shutdown alone write it, on the application's thread, before any library thread exists
// and after the last one is gone; every other thread only reads it, without a lock.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include "qnv_init.h"

#include <atomic>

namespace Zelk::Farlink
{
// 0 never initialised, 1 initialised, 2 shut down (also after an initialisation that failed past
// its checks of the options), 3 while one QNV_Initialize checks its options: the call that moves
// the state from 0 to 3 (a compare-and-swap) is the only one that may initialise; it moves on to 1,
// or back to 0 when it refuses the options. Otherwise only ever moves forward.
enum class ESdkLifecycle : int32
{
	NeverInitialized = 0,
	Initialized = 1,
	ShutDown = 2,
	Initializing = 3,
};

struct FSdkLifecycleState
{
	std::atomic<ESdkLifecycle> State{ESdkLifecycle::NeverInitialized};
	// The value the application passed in its reserved options; 0 when it passed none. Any value
	// other than those of QNV_ECallingLanguage is named "Unknown".
	int32 CallingLanguage = 0;
	FString ProductName;
	FString ProductVersion;

	// Processor-core masks of the library's thread groups (bit n is core n), set by QNV_Initialize
	// before any library thread exists.
	uint64 NetworkThreads = 0;
	uint64 StorageThreads = 0;
	uint64 WebSocketIo = 0;
	uint64 PeerThreads = 0;
	// No HTTP I/O thread exists on this platform; the mask is only kept.
	uint64 HttpRequestIo = 0;
	uint64 VoiceThreads = 0;

	// The platforms the application holds (QNV_Platform_Create to QNV_Platform_Release):
	// QNV_Shutdown refuses to tear the library down under them.
	std::atomic<int32> LivePlatforms{0};
};

// The one record, made on first use (thread-safe).
FSdkLifecycleState& GetSdkLifecycleState();

// "QNV-" and three ids in their 22-character URL-safe Base64 form, joined by "-": the machine's
// id, an id made once per process, and a new random id. The HTTP manager's generator of correlation
// ids from QNV_Initialize on. Any thread.
FString GenerateCorrelationId();
} // namespace Zelk::Farlink
