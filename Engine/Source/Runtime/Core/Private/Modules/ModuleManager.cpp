/*
 * Keeps one record per module name and creates modules on demand from initializer functions that
 * were queued earlier. A load finds or adds the record, moves the queue into the lookup table,
 * runs the initializer and then OnStartup. ModulesLock guards the containers, while initializers,
 * OnStartup and OnShutdown run outside it, so module code may call back into the manager. Shutting
 * down follows descending load order and leaves the records in place; ForgetModules drops them as
 * a separate step.
 */
#include "Modules/ModuleManager.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogMessage.h"
#include "Misc/StartupRegistrations.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// Process-wide: each use takes the value and advances it.
std::atomic<int32> GModuleLoadOrderCounter{1};

// Relaxed order is enough because only the distinct values matter, not the visibility of other
// data.
int32 TakeLoadOrder()
{
	return GModuleLoadOrderCounter.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

FModuleManager& FModuleManager::Get()
{
	static FModuleManager Instance;
	return Instance;
}

FModuleManager::~FModuleManager()
{
	bCreated = false;
}

bool FModuleManager::Exec(const TCHAR* /*Command*/, FOutputDevice& /*Out*/)
{
	return false;
}

void FModuleManager::AddModuleInitializer(const FDeferredName& Name, const FModuleInitializer& Initializer)
{
	FScopedMutexLock Lock(ModulesLock);
	PendingInitializers.Add(FPendingInitializer{Name, Initializer});
}

IEngineModule* FModuleManager::LoadModule(FInternedName Name)
{
	EModuleLoadResult Ignored;
	return LoadModuleWithReason(Name, Ignored);
}

// Returns a strong pointer taken under the lock, so the record outlives the lock even if the map
// changes afterwards. Null when the name has no record.
TStrongPtr<FModuleRecord> FModuleManager::FindRecord(FInternedName Name)
{
	FScopedMutexLock Lock(ModulesLock);
	const TStrongPtr<FModuleRecord>* Found = Modules.Find(Name);
	return Found ? *Found : TStrongPtr<FModuleRecord>();
}

void FModuleManager::MovePendingInitializers()
{
	FScopedMutexLock Lock(ModulesLock);
	for (const FPendingInitializer& Pending : PendingInitializers)
	{
		// Deferred names are resolved here, at the first load after queuing, not when the
		// initializer is added.
		StaticallyLinkedModuleInitializers.Put(Pending.Name.Resolve(), FModuleInitializer(Pending.Initializer));
	}
	PendingInitializers.Clear();
}

IEngineModule* FModuleManager::LoadModuleWithReason(FInternedName Name, EModuleLoadResult& OutResult)
{
	// The start-up registrations feed this manager's queue; make sure they have run even when the
	// first load comes before any other start-up code.
	if (this == &Get())
	{
		RegisterStartupObjects();
	}

	OutResult = EModuleLoadResult::Loaded;
	TStrongPtr<FModuleRecord> Record = FindRecord(Name);
	if (Record && Record->Module)
	{
		return Record->Module;
	}
	// The None name gets no record, so it ends in the NoInitializer branch below.
	if (!Record && !Name.IsNone())
	{
		TStrongPtr<FModuleRecord> NewRecord = MakeStrong<FModuleRecord>();
		NewRecord->LoadOrder = TakeLoadOrder();
		{
			FScopedMutexLock Lock(ModulesLock);
			Modules.Put(Name, TStrongPtr<FModuleRecord>(NewRecord));
		}
		ModulesChanged.Broadcast(Name, 2);
		// Looked up again because the broadcast runs outside the lock and a listener may have
		// changed the map.
		Record = FindRecord(Name);
	}

	MovePendingInitializers();

	FModuleInitializer Initializer;
	{
		FScopedMutexLock Lock(ModulesLock);
		if (const FModuleInitializer* Found = StaticallyLinkedModuleInitializers.Find(Name))
		{
			Initializer = *Found;
		}
	}
	// A failed load leaves its new record in the map with a null Module; HasLoadedModule then
	// answers false and a later load tries again.
	if (Initializer.GetBinding() == nullptr || !Record)
	{
		if (LogModuleManager.Allows(EVerbosity::Warning))
		{
			LogMessage(__FILE__, __LINE__, LogModuleManager.GetName(), EVerbosity::Warning,
				u"ModuleManager: Module '%s' not found - its StaticallyLinkedModuleInitializers function is null.",
				*Name.ToString());
		}
		OutResult = EModuleLoadResult::NoInitializer;
		return nullptr;
	}

	IEngineModule* Module = Initializer.Execute();
	delete Record->Module;
	// Stored before OnStartup, so a load of the same name from inside start-up returns this module
	// instead of building a second one. bIsReady stays false until start-up has returned.
	Record->Module = Module;
	if (Module)
	{
		Module->OnStartup();
		// Numbered again after start-up, so modules loaded by OnStartup rank lower and shut down
		// later. If A takes 1 and its OnStartup loads B, B takes 2 and then 3, and A ends with 4:
		// A goes before B.
		Record->LoadOrder = TakeLoadOrder();
		Record->bIsReady.store(true);
		ModulesChanged.Broadcast(Name, 0);
		return Module;
	}

	if (LogModuleManager.Allows(EVerbosity::Warning))
	{
		LogMessage(__FILE__, __LINE__, LogModuleManager.GetName(), EVerbosity::Warning,
			u"ModuleManager: Unable to load module '%s' because InitializeModule function failed (returned nullptr.)",
			*Name.ToString());
	}
	OutResult = EModuleLoadResult::InitializerFailed;
	return nullptr;
}

bool FModuleManager::HasLoadedModule(FInternedName Name)
{
	const TStrongPtr<FModuleRecord> Record = FindRecord(Name);
	return Record && Record->Module != nullptr;
}

void FModuleManager::ShutdownAndAbandonModule(FInternedName Name)
{
	const TStrongPtr<FModuleRecord> Record = FindRecord(Name);
	if (!Record || !Record->Module)
	{
		return;
	}
	// Readiness is withdrawn first, while the pointer stays set until OnShutdown has returned. The
	// record itself remains, so the module can be loaded anew.
	Record->bIsReady.store(false);
	Record->Module->OnShutdown();
	delete Record->Module;
	Record->Module = nullptr;
	Record->bWasShutdown = true;
}

void FModuleManager::ShutdownAllModules()
{
	struct FEntry
	{
		FInternedName Name;
		int32 LoadOrder;
		IEngineModule* Module;
	};
	std::vector<FEntry> Entries;
	{
		FScopedMutexLock Lock(ModulesLock);
		for (const auto& Pair : Modules)
		{
			IEngineModule* Module = Pair.Value->Module;
			if (Module && Module->UnloadsAtExit())
			{
				Entries.push_back(FEntry{Pair.Key, Pair.Value->LoadOrder, Module});
			}
		}
	}
	std::sort(Entries.begin(), Entries.end(), [](const FEntry& A, const FEntry& B) { return A.LoadOrder > B.LoadOrder; });

	// A separate pass, so that OnBeforeUnload runs for all collected modules before the loop below
	// destroys the first of them.
	for (const FEntry& Entry : Entries)
	{
		Entry.Module->OnBeforeUnload();
	}
	for (const FEntry& Entry : Entries)
	{
		if (LogModuleManager.Allows(EVerbosity::Log))
		{
			LogMessage(__FILE__, __LINE__, LogModuleManager.GetName(), EVerbosity::Log,
				u"Shutting down and abandoning module %s (%d)", *Entry.Name.ToString(), Entry.LoadOrder);
		}
		// Goes by name and looks the record up again, so a module already shut down by an earlier
		// one's OnShutdown is skipped.
		ShutdownAndAbandonModule(Entry.Name);
		if (LogModuleManager.Allows(EVerbosity::Verbose))
		{
			LogMessage(__FILE__, __LINE__, LogModuleManager.GetName(), EVerbosity::Verbose, u"Returned from UnloadModule.");
		}
	}
}

void FModuleManager::ForgetModules()
{
	THashMap<FInternedName, TStrongPtr<FModuleRecord>> Forgotten;
	{
		FScopedMutexLock Lock(ModulesLock);
		Forgotten = std::move(Modules);
	}
	// The records, and with them their modules, go here, outside the lock: a module's destructor
	// may ask the manager about other modules.
}
