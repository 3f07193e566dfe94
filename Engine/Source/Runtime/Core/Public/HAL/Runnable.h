// FRunnable: the work that a thread object runs. The creator of the thread owns the runnable and
// keeps it alive until the thread object has been destroyed; the thread object never deletes it.
// On a real thread Init, Run and Exit all run on the new thread, and Stop runs on whichever thread
// calls Kill, so Stop must be safe to call while Run is running.
#pragma once

#include "CoreTypes.h"

// One slice of a runnable's work, done by its owner's tick when the process may not use threads.
class FSingleThreadTick
{
public:
	virtual ~FSingleThreadTick() = default;
	virtual void Tick() = 0;
};

class FRunnable
{
public:
	// Runs first, on the new thread, while the creator waits; false skips Run and Exit.
	virtual bool Init() { return true; }
	// The work. Its result is not used.
	virtual uint32 Run() = 0;
	// Asks Run to end early; called by Kill, possibly from another thread.
	virtual void Stop() {}
	// Runs after Run, on the same thread.
	virtual void Exit() {}
	// The object that does the work one slice at a time when no thread can be started, or null
	// when the work can only run on a thread of its own.
	virtual FSingleThreadTick* GetTickInterface() { return nullptr; }

	virtual ~FRunnable() = default;
};
