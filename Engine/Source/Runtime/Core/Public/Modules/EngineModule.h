// IEngineModule: an optional service of the engine, created on first request by name through the
// module manager and kept until the library shuts down. FDefaultModule is the module of a name
// whose service needs no start-up or shut-down work of its own.
#pragma once

#include "CoreTypes.h"

class IEngineModule
{
public:
	virtual ~IEngineModule() = default;

	// Called once, right after the module is created.
	virtual void OnStartup() {}
	// Called at shutdown on every module before the first of them is shut down.
	virtual void OnBeforeUnload() {}
	virtual void ReservedHook() {}
	// Called before the module is destroyed.
	virtual void OnShutdown() {}
	virtual bool ReservedQuery() const { return false; }
	// Whether the module takes part in the shutdown at teardown; one that answers false is
	// destroyed with its record, without OnShutdown.
	virtual bool UnloadsAtExit() const { return true; }
	virtual bool ReservedSecondQuery() const { return false; }
};

class FDefaultModule final : public IEngineModule
{
};
