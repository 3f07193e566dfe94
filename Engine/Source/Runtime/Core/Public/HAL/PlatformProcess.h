// Process-level services: sleeping, whether the process may use threads and whether it runs
// unattended, the calling thread's id, the (unsupported) dynamic-library calls and opening a web
// address in the user's browser. Any thread may call, except where a function says otherwise.
#pragma once

#include "CoreTypes.h"
#include "Delegates/SingleDelegate.h"
#include "String/FString.h"

// Asked by FPlatformProcess::LaunchURL with the address before it is opened; false refuses it.
using FShouldLaunchUrl = TSingleDelegate<bool(const TCHAR* Url)>;

struct FPlatformProcess
{
	// Sleeps for the given seconds; below one microsecond (0 included) it only yields the rest of
	// the calling thread's time slice.
	static void Sleep(float Seconds);

	// Whether the library may start threads and block on events: true until the command line is
	// set; then false when it holds the switch "nothreading", read once.
	static bool SupportsMultithreading();

	// The system's number for the calling thread (the kernel thread id); never 0.
	static uint32 GetCurrentThreadId();

	// Dynamic libraries are not supported: each call writes a fatal line (the process goes on)
	// and the handle and export calls answer null.
	static void* GetDllHandle(const TCHAR* Filename);
	static void* GetDllHandleReference(const TCHAR* Filename);
	static void FreeDllHandle(void* DllHandle);
	static void* GetDllExport(void* DllHandle, const TCHAR* ProcName);

	// The single should-launch check of LaunchURL; unbound, every address may be opened. Bind,
	// unbind and launch on one thread (the ticking thread); LaunchURL calls it on that thread.
	static FShouldLaunchUrl& GetShouldLaunchUrlDelegate();

	// Whether LaunchURL would hand Url to the system (before the should-launch check): an http or
	// https address with a host and without spaces or control characters.
	static bool CanLaunchURL(const TCHAR* Url);

	// Opens Url in the user's web browser: logs "LaunchURL" with the address (its query and
	// fragment redacted), asks the should-launch check (a refusal gives "LaunchURL cancelled by
	// delegate"), then hands the address to the system; only http and https addresses with a host
	// and without spaces or control characters are handed over, and an address the system does not
	// take gives "unable to open url". True when the address was handed over; otherwise false with
	// the reason in OutError (when given). OutError is emptied on success.
	static bool LaunchURL(const TCHAR* Url, FString* OutError);
};

// Whether the command line holds the switch "UNATTENDED" (no one is there to answer questions);
// read once, on the first call. Asked before the command line is set, it writes the command
// line's fatal line and keeps false.
bool IsUnattendedMode();
