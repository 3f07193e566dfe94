// FModuleManager: creates the engine's modules by name, the first time some code loads them, from
// the initialisers registered during start-up, and shuts them down in reverse load order at
// teardown. One process-wide instance (Get); separate instances serve tests.
// Any thread may load: ModulesLock (recursive) guards the records and the initialiser lists; the
// initialisers, the module calls and the event run without it.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Delegates/SingleDelegate.h"
#include "HAL/RecursiveMutex.h"
#include "Misc/ExecRegistrant.h"
#include "Misc/InternedName.h"
#include "Modules/EngineModule.h"
#include "Templates/StrongPtr.h"

#include <atomic>

enum class EModuleLoadResult : int32
{
	Loaded = 0,
	NoInitializer = 1,
	InitializerFailed = 4,
};

// Creates a module; null when it could not.
using FModuleInitializer = TSingleDelegate<IEngineModule*()>;
// (module name, reason): 2 when a record for the name is made, 0 when its module has started.
using FOnModulesChanged = TMultiDelegate<void(FInternedName, int32)>;

// One per known module name. Destroying the record destroys its module.
struct FModuleRecord
{
	IEngineModule* Module = nullptr;
	bool bWasShutdown = false;
	std::atomic<bool> bIsReady{false};
	int32 LoadOrder = 0;

	FModuleRecord() = default;
	~FModuleRecord() { delete Module; }
	FModuleRecord(const FModuleRecord&) = delete;
	FModuleRecord& operator=(const FModuleRecord&) = delete;
};

class FModuleManager : public FExecRegistrant
{
public:
	// The process-wide manager, made on first use and destroyed at process exit.
	static FModuleManager& Get();

	FModuleManager() = default;
	~FModuleManager() override;

	// The manager has no console commands.
	bool Exec(const TCHAR* Command, FOutputDevice& Out) override;

	// Queues an initialiser for the name; the first load moves the queue into the initialiser map,
	// where a later entry of a name replaces an earlier one.
	void AddModuleInitializer(const FDeferredName& Name, const FModuleInitializer& Initializer);

	// The module of the name, created and started on the first call; null when there is no
	// initialiser for it or the initialiser failed (a later call tries again).
	IEngineModule* LoadModule(FInternedName Name);
	IEngineModule* LoadModuleWithReason(FInternedName Name, EModuleLoadResult& OutResult);

	bool HasLoadedModule(FInternedName Name);

	// Shuts one loaded module down and destroys it.
	void ShutdownAndAbandonModule(FInternedName Name);
	// The teardown step: every loaded module that unloads at exit gets OnBeforeUnload, latest
	// started first, and is then shut down in the same order.
	void ShutdownAllModules();
	// The last teardown step: drops every record, destroying the modules still in them (those that
	// do not unload at exit) without OnShutdown. The initialisers stay registered.
	void ForgetModules();

	FOnModulesChanged& OnModulesChanged() { return ModulesChanged; }

private:
	struct FPendingInitializer
	{
		FDeferredName Name;
		FModuleInitializer Initializer;
	};

	TStrongPtr<FModuleRecord> FindRecord(FInternedName Name);
	void MovePendingInitializers();

	THashMap<FInternedName, TStrongPtr<FModuleRecord>> Modules;
	TArray<FPendingInitializer> PendingInitializers;
	THashMap<FInternedName, FModuleInitializer> StaticallyLinkedModuleInitializers;
	FOnModulesChanged ModulesChanged;
	FRecursiveMutex ModulesLock;
	bool bCreated = true;
};
