/*
 * Keeps the registry that maps names to socket subsystems, and the lifetime of the platform's own
 * one. ISocketSubsystem::Get registers the module's initialiser, has the module manager load the
 * module and asks it for the name. An unknown name makes the registry load a further module, which
 * is expected to register its subsystem while loading.
 */
#include "SocketSubsystemModule.h"

#include "Linux/SocketSubsystemLinux.h"
#include "Logging/LogChannel.h"
#include "Modules/ModuleManager.h"
#include "SocketSubsystem.h"
#include "SocketsLog.h"

namespace
{
const FDeferredName SocketsModuleName("Sockets");
const FDeferredName LinuxSubsystemName("Linux");

// The platform's subsystem, made by the module's start and destroyed by its stop.
FSocketSubsystemLinux* GPlatformSubsystem = nullptr;

struct FSocketsModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FSocketSubsystemModule(); }
};

// Registers the module's initialiser with the module manager once per process: the socket code is
// linked only into the programs that use it, so the registration comes with its first use.
void RegisterSocketsModule()
{
	// Static because the initialiser is bound to its raw address, which has to stay valid as long
	// as the module manager may call it.
	static FSocketsModuleRegistrant Registrant;
	// A function-local static is initialised once even when threads race here; the others wait
	// until the lambda has finished.
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FSocketsModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(SocketsModuleName, Initializer);
		return true;
	}();
	(void)bRegistered;
}

// "Sockets" followed by the subsystem's name, unless the name already starts with "Sockets".
FInternedName ModuleNameOfSubsystem(FInternedName SubsystemName)
{
	// "Linux" gives "SocketsLinux", while a name such as "SocketsLinux" comes back unchanged.
	const FString Name = SubsystemName.ToString();
	if (Name.StartsWith(u"Sockets"))
	{
		return SubsystemName;
	}
	const FString ModuleName = FString(u"Sockets") + Name;
	return FInternedName::FromWide(*ModuleName);
}
} // namespace

FInternedName PlatformSocketSubsystemName()
{
	return LinuxSubsystemName.Resolve();
}

ISocketSubsystem* ISocketSubsystem::Get(FInternedName SubsystemName)
{
	RegisterSocketsModule();
	IEngineModule* Module = FModuleManager::Get().LoadModule(SocketsModuleName.Resolve());
	if (Module == nullptr)
	{
		return nullptr;
	}
	// The cast relies on the registrant, which creates a FSocketSubsystemModule under this module
	// name.
	return static_cast<FSocketSubsystemModule*>(Module)->GetSubsystemByName(SubsystemName);
}

void FSocketSubsystemModule::OnStartup()
{
	if (GPlatformSubsystem == nullptr)
	{
		GPlatformSubsystem = new FSocketSubsystemLinux();
	}
	FString Error;
	// Only an initialised subsystem enters the registry; a failed one is shut down and deleted,
	// and no default name remains.
	if (GPlatformSubsystem->Initialize(Error))
	{
		RegisterSubsystem(PlatformSocketSubsystemName(), GPlatformSubsystem, false);
		DefaultSubsystemName = PlatformSocketSubsystemName();
	}
	else
	{
		GPlatformSubsystem->ShutdownSubsystem();
		delete GPlatformSubsystem;
		GPlatformSubsystem = nullptr;
		DefaultSubsystemName = FInternedName();
	}
}

void FSocketSubsystemModule::OnShutdown()
{
	// The platform's entry goes first, so that the loop below does not meet a pointer deleted
	// here.
	UnregisterSubsystem(PlatformSocketSubsystemName());
	if (GPlatformSubsystem != nullptr)
	{
		GPlatformSubsystem->ShutdownSubsystem();
		delete GPlatformSubsystem;
		GPlatformSubsystem = nullptr;
	}
	// Whatever other modules registered goes down with the registry, each with its module.
	while (!Subsystems.IsEmpty())
	{
		FInternedName Name;
		ISocketSubsystem* Subsystem = nullptr;
		// Takes one entry and then leaves the iteration, because shutting down a subsystem or its
		// module may change the map.
		for (auto& Pair : Subsystems)
		{
			Name = Pair.Key;
			Subsystem = Pair.Value;
			break;
		}
		// Removed before the shutdown calls, so each pass shrinks the map and a module that
		// unregisters itself finds nothing left.
		Subsystems.Remove(Name);
		if (Subsystem != nullptr)
		{
			Subsystem->ShutdownSubsystem();
		}
		const FInternedName ModuleName = ModuleNameOfSubsystem(Name);
		if (FModuleManager::Get().HasLoadedModule(ModuleName))
		{
			FModuleManager::Get().ShutdownAndAbandonModule(ModuleName);
		}
	}
	DefaultSubsystemName = FInternedName();
}

ISocketSubsystem* FSocketSubsystemModule::GetSubsystemByName(FInternedName Name)
{
	if (Name.IsNone())
	{
		Name = DefaultSubsystemName;
	}
	if (ISocketSubsystem* const* Found = Subsystems.Find(Name))
	{
		return *Found;
	}
	const FInternedName ModuleName = ModuleNameOfSubsystem(Name);
	FModuleManager::Get().LoadModule(ModuleName);
	// Looks again because loading may have added the entry; the result of the load itself is not
	// used.
	if (ISocketSubsystem* const* Found = Subsystems.Find(Name))
	{
		return *Found;
	}
	const FString ModuleText = ModuleName.ToString();
	QNV_LOG(LogSockets, Warning, u"Unable to load SocketSubsystem module %s", *ModuleText);
	return nullptr;
}

void FSocketSubsystemModule::RegisterSubsystem(FInternedName Name, ISocketSubsystem* Subsystem, bool bMakeDefault)
{
	// The first registration of a name wins. A repeated one does not replace the pointer, yet can
	// still make the name the default.
	if (Subsystems.Find(Name) == nullptr)
	{
		Subsystems.Put(Name, Subsystem);
	}
	if (bMakeDefault)
	{
		DefaultSubsystemName = Name;
	}
}

void FSocketSubsystemModule::UnregisterSubsystem(FInternedName Name)
{
	// Drops the entry only: the subsystem is not shut down or deleted, and DefaultSubsystemName is
	// unchanged.
	Subsystems.Remove(Name);
}
