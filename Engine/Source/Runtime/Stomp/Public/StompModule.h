// FStompModule: the engine module named "Stomp", the maker of STOMP clients. Its start-up loads the
// "WebSockets" module. Clients are made and used on the ticking thread.
#pragma once

#include "Containers/HashMap.h"
#include "Modules/EngineModule.h"
#include "IStompClient.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

class FStompModule final : public IEngineModule
{
public:
	void StartupModule();
	void ShutdownModule() {}

	void OnStartup() override { StartupModule(); }
	void OnShutdown() override;

	// A client for the wss:// Url (never null), not connected. The upgrade request carries
	// UpgradeHeaders and, when Authorization is not empty, "Authorization: <Authorization>"; it
	// offers the sub-protocols "v10.stomp", "v11.stomp", "v12.stomp".
	TStrongPtr<IStompClient> CreateClient(const FString& Url, const FString& Authorization = FString(),
		const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());
};

// The running "Stomp" module; when none is started, loads it through the module manager first.
FStompModule& LoadStompModule();
