// FExecRegistrant: the base of objects that handle console commands. Constructing one appends it to
// the process-wide list of command handlers; destroying it removes every entry equal to it, keeping
// the order of the others. Nothing in the library dispatches commands to the list; a handler's Exec
// is called by whoever holds the handler.
// The list keeps its first 8 entries in static storage, so handlers constructed during static
// initialisation need no allocator; beyond that it moves to the heap. It is made on first use and
// released at process exit, after every handler constructed since; a handler destroyed later than
// that finds the list empty.
// No lock: handlers are made and destroyed by one thread at a time (static initialisation, then
// the thread that initialises and ticks the library).
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"

class FOutputDevice;

class FExecRegistrant
{
public:
	FExecRegistrant();
	virtual ~FExecRegistrant();

	// A handler is registered by its identity: it is neither copied nor moved.
	FExecRegistrant(const FExecRegistrant&) = delete;
	FExecRegistrant& operator=(const FExecRegistrant&) = delete;

	// Handles Command, writing replies to Out; false when the command is not this handler's. The base
	// is never meant to be called: it reports a low-level fatal error and answers false.
	virtual bool Exec(const TCHAR* Command, FOutputDevice& Out);

	// The registered handlers in the order they were added. The view is valid until the next
	// handler is made or destroyed.
	static TArrayView<FExecRegistrant* const> GetHandlers();
};
