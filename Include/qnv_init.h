/* The library's life in the process: QNV_Initialize before any other call, QNV_Shutdown once the
 * application is done with it, and the version text.
 *
 * Both lifecycle calls come from one application thread (the thread that will tick the
 * platforms) and must not race with each other or with any other call into the library (of
 * threads calling QNV_Initialize at once, one initialises and the others get
 * QNV_AlreadyConfigured). The
 * library can be initialised once per process: after QNV_Shutdown, or after an initialisation that
 * failed past its checks of the options, it stays unusable until the process ends.
 *
 * Every function the application hands in here may be called from any thread of the process, also
 * several at once, and must stay callable until the process ends (memory released during exit
 * still goes to the release function). */
#ifndef QNV_INIT_H
#define QNV_INIT_H

#include "qnv_common.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The language the application calls the interface from; the platform's boot log names it. */
typedef enum QNV_ECallingLanguage QNV_INT32_ENUM
{
	QNV_CL_C = 0,
	QNV_CL_CSharp = 1
} QNV_ECallingLanguage;

/* Memory functions. Alignment is a power of two of at least 16 and Size a multiple of it (0
   possible). The reallocate function gets a null Block for a new allocation and never Size 0 (the
   library releases instead). A null result is handed to the library's caller unchanged. */
typedef void*(QNV_CALL* QNV_AllocateMemoryFunc)(uint64_t Size, uint64_t Alignment);
typedef void*(QNV_CALL* QNV_ReallocateMemoryFunc)(void* Block, uint64_t Size, uint64_t Alignment);
typedef void(QNV_CALL* QNV_ReleaseMemoryFunc)(void* Block);

/* Profiling scope hooks, called on the thread that enters or leaves the scope with its qualified
   name (zero-terminated, alive for the whole process). */
typedef void(QNV_CALL* QNV_BeginScopeFunc)(const char* ScopeName);
typedef void(QNV_CALL* QNV_EndScopeFunc)(const char* ScopeName);

/* Thread hooks, called on a library thread as it starts and as it ends. ThreadName is "|QNV|  "
   followed by the thread's name in UTF-8, valid during the call only. */
typedef void(QNV_CALL* QNV_ThreadStartedFunc)(uint32_t ThreadId, const char* ThreadName);
typedef void(QNV_CALL* QNV_ThreadEndedFunc)(uint32_t ThreadId);

#define QNV_INITIALIZE_TRACEHOOKS_API_LATEST 2
/* Each pair is given whole or not at all. The thread pair exists from ApiVersion 2. */
typedef struct QNV_InitTraceHooks
{
	/* 1 or 2. */
	int32_t ApiVersion;
	QNV_BeginScopeFunc BeginScopeFunction;
	QNV_EndScopeFunc EndScopeFunction;
	QNV_ThreadStartedFunc ThreadStartedFunction;
	QNV_ThreadEndedFunc ThreadEndedFunction;
} QNV_InitTraceHooks;

#define QNV_INITIALIZE_RESERVED_API_LATEST 2
typedef struct QNV_InitReservedOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* A QNV_ECallingLanguage value. */
	int32_t CallingLanguage;
	/* May be null; read from ApiVersion 2. */
	const QNV_InitTraceHooks* TraceHooks;
} QNV_InitReservedOptions;

#define QNV_INITIALIZE_THREADAFFINITY_API_LATEST 2
/* Bit n stands for processor core n. 0 in a field means every core the machine reports. */
typedef struct QNV_InitThreadAffinity
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* The network threads of peer-to-peer and of the real-time library. */
	uint64_t NetworkThreads;
	/* The reader, writer and cache-maintenance threads of cloud storage. */
	uint64_t StorageThreads;
	/* The WebSocket service thread. */
	uint64_t WebSocketIo;
	/* The worker and signalling threads of peer-to-peer. */
	uint64_t PeerThreads;
	/* The HTTP I/O thread, which carries every HTTP exchange. */
	uint64_t HttpRequestIo;
	/* The worker and signalling threads of the real-time library; from ApiVersion 2 (version 1
	   takes the value of PeerThreads). */
	uint64_t VoiceThreads;
} QNV_InitThreadAffinity;

#define QNV_INITIALIZE_API_LATEST 4
typedef struct QNV_InitOptions
{
	/* 1 to 4; later fields are read only when the version has them. */
	int32_t ApiVersion;
	/* All three memory functions or none; none selects the C library's malloc, realloc and free.
	   The memory functions of libcurl, libwebsockets and OpenSSL are process-wide and are left
	   alone: libcurl keeps the C library's (or those the game gave it with curl_global_init_mem
	   before QNV_Initialize), so a libcurl handle may be freed whenever the game likes, also
	   after QNV_Shutdown and libcurl's initialisation again. */
	QNV_AllocateMemoryFunc AllocateFunction;
	QNV_ReallocateMemoryFunc ReallocateFunction;
	QNV_ReleaseMemoryFunc ReleaseFunction;
	/* Required: 1 to 64 bytes of printable ASCII (32 to 127) each. */
	const char* ProductName;
	const char* ProductVersion;
	/* From ApiVersion 2; may be null. */
	const QNV_InitReservedOptions* ReservedOptions;
	/* From ApiVersion 3; platform-specific options, of which this platform has none: must be null. */
	void* SystemOptions;
	/* From ApiVersion 4; may be null. */
	const QNV_InitThreadAffinity* ThreadAffinity;
} QNV_InitOptions;

/* Initialises the library for the process. Results:
   QNV_Success; QNV_AlreadyConfigured when called before (successfully or not past the checks of
   the options); QNV_InvalidParameters for null options, a missing or malformed product name or
   version, a partial set of memory functions or hooks, an unknown calling language or non-null
   SystemOptions; QNV_IncompatibleVersion for an unsupported ApiVersion of any structure;
   QNV_NotConfigured or QNV_UnexpectedError when a part of the library cannot start.
   A failure in the checks of Options, the affinity masks and the memory functions leaves the
   library uninitialised, and the call may be repeated; any later failure ends the library for the
   process as QNV_Shutdown does. The options are not kept. */
QNV_API QNV_EResult QNV_CALL QNV_Initialize(const QNV_InitOptions* Options);

/* Ends the library for the rest of the process. Every platform must be released first.
   QNV_Success; QNV_NotConfigured before QNV_Initialize; QNV_UnexpectedError once shut down;
   QNV_InvalidState (with an Error line) while a platform is not released: the library then stays
   as it was, and the call may be repeated once every platform is released. */
QNV_API QNV_EResult QNV_CALL QNV_Shutdown(void);

/* The library's version: "major.minor.patch-build" with an eight-digit build number. Static text,
   never null, never freed; any thread, at any time. */
QNV_API const char* QNV_CALL QNV_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* QNV_INIT_H */
