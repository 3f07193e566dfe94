// FSocketSubsystemModule: the engine module "Sockets", the registry of socket subsystems by name.
// Its start makes this platform's subsystem ("Linux") and makes it the default; its stop destroys
// it and shuts down whatever else is still registered. Used from the thread that loads modules and
// asks for subsystems; no lock.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "Modules/EngineModule.h"

class ISocketSubsystem;

class FSocketSubsystemModule final : public IEngineModule
{
public:
	void OnStartup() override;
	void OnShutdown() override;

	// None means the default name. A name not registered yet loads the module "Sockets<Name>" (or
	// the name itself when it starts with "Sockets") and asks again; null when still unknown.
	ISocketSubsystem* GetSubsystemByName(FInternedName Name);
	// Keeps an earlier registration of the name; bMakeDefault makes the name the default either way.
	void RegisterSubsystem(FInternedName Name, ISocketSubsystem* Subsystem, bool bMakeDefault = false);
	void UnregisterSubsystem(FInternedName Name);
	FInternedName GetDefaultSubsystemName() const { return DefaultSubsystemName; }

private:
	THashMap<FInternedName, ISocketSubsystem*> Subsystems;
	FInternedName DefaultSubsystemName;
};

// The name of this platform's subsystem, "Linux".
FInternedName PlatformSocketSubsystemName();
