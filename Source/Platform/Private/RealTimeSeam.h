// The seam between the library and the real-time (voice and video) library behind the RTC
// components: everything the library's life asks of it goes through here. The real-time library
// brings no code of its own on this platform; its subsystems plug in here as they arrive.
// - TLS support: the real-time library's SSL layer runs on OpenSSL.
// - Event tracing: the real-time library reports trace events to one installed pair of functions
//   (category-enabled query, add-trace-event), from its own threads.
// - Teardown: real-time subsystems that hold process-wide instances register a hook here, or, as
//   modules linked into the library, a static FRealTimeTeardownRegistration with the engine core
//   (Misc/RealTimeTeardown.h), which the layers under the frame reach without knowing it; the
//   library's teardown runs them once.
// InitializeSsl, CleanupSsl, SetupEventTracer and RunTeardownHooks belong to the library's
// initialisation and teardown (the application's thread, no other library thread running);
// ReportTraceEvent and AddTeardownHook may be called from any thread.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

namespace Zelk::Farlink::RealTime
{
// Starts the real-time library's TLS support; false when OpenSSL could not be initialised.
bool InitializeSsl();
// Ends it. OpenSSL itself stays up: other parts of the process (HTTP, WebSockets) share it.
void CleanupSsl();

// The query gets the category's name and returns a pointer to a byte that is non-zero while the
// category is enabled. The add function gets the phase character ('B' begin, 'E' end, others),
// the query's answer, the event's name (alive for the whole process) and arguments that no
// tracer of this library reads.
using FGetCategoryEnabledFunction = const uint8* (*)(const ANSICHAR* Category);
using FAddTraceEventFunction = void (*)(ANSICHAR Phase, const uint8* CategoryEnabled, const ANSICHAR* Name, uint64 Id,
	int32 NumArgs, const ANSICHAR** ArgNames, const uint8* ArgTypes, const uint64* ArgValues, uint8 Flags);

// Installs the tracer pair; both null removes it (so does either null).
void SetupEventTracer(FGetCategoryEnabledFunction GetCategoryEnabled, FAddTraceEventFunction AddTraceEvent);

// Where real-time code reports a trace event: asks the installed query about the category and,
// when it is enabled, hands the event to the add function. Nothing without a tracer.
void ReportTraceEvent(ANSICHAR Phase, const ANSICHAR* Category, const ANSICHAR* Name);

// Registers a hook that releases a process-wide real-time instance.
void AddTeardownHook(TCallable<void()> Hook);
// Runs the registered hooks, the latest registered first, then the modules' registered teardown
// functions (RunRealTimeTeardownRegistrations), and forgets them all.
void RunTeardownHooks();
} // namespace Zelk::Farlink::RealTime
